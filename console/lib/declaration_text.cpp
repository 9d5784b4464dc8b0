// Declarations as text: a small scanner that knows just enough of the language (comments,
// strings, braces, words) to find the top-level `image` and `data` declarations, read a data
// body as the compiler stores it, and swap one declaration's text for another.
#include "console/lib/declaration_text.h"
#include "console/lib/file_replacement.h"
#include "console/lib/utf8.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool word_char(char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '_';
}

bool same_word(const std::string &s, size_t at, size_t length, const char *word) {
    if (length != strlen(word)) return false;
    for (size_t k = 0; k < length; k++) {
        char c = s[at + k];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != word[k]) return false;
    }
    return true;
}

// Skips blanks, line ends and comments from *i, counting lines.
void skip_blank(const std::string &s, size_t *i, int *line) {
    while (*i < s.size()) {
        char c = s[*i];
        if (c == '\n') {
            (*line)++;
            (*i)++;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            (*i)++;
        } else if (c == '/' && *i + 1 < s.size() && s[*i + 1] == '/') {
            while (*i < s.size() && s[*i] != '\n') (*i)++;
        } else {
            return;
        }
    }
}

// At a double quote: past the closing one (strings end on their line); false when it is
// missing.
bool skip_string(const std::string &s, size_t *i) {
    size_t close = s.find_first_of("\"\n", *i + 1);
    if (close == std::string::npos || s[close] != '"') return false;
    *i = close + 1;
    return true;
}

// From *i to the character c at this level (skipping comments and strings), *i then just past
// it; false when the text ends first.
bool skip_to(const std::string &s, size_t *i, int *line, char c) {
    for (;;) {
        skip_blank(s, i, line);
        if (*i >= s.size()) return false;
        if (s[*i] == '"') {
            if (!skip_string(s, i)) return false;
            continue;
        }
        if (s[(*i)++] == c) return true;
    }
}

} // namespace

std::vector<DECLARATION> find_declarations(const std::string &s) {
    std::vector<DECLARATION> list;
    size_t i = 0;
    int line = 1, depth = 0;
    for (;;) {
        skip_blank(s, &i, &line);
        if (i >= s.size()) break;
        char c = s[i];
        if (c == '"') {
            if (!skip_string(s, &i)) i++; // an unterminated string: the compiler will say so
            continue;
        }
        if (c == '{' || c == '}') {
            depth += c == '{' ? 1 : -1;
            i++;
            continue;
        }
        if (!word_char(c)) {
            i++;
            continue;
        }
        size_t word = i;
        while (i < s.size() && word_char(s[i])) i++;
        if (depth != 0 || !letter(s[word])) continue;
        int kind = same_word(s, word, i - word, "image")  ? DECLARATION_IMAGE
                   : same_word(s, word, i - word, "data") ? DECLARATION_DATA
                                                          : 0;
        if (!kind) continue;
        DECLARATION d;
        d.kind = kind;
        d.start = word;
        d.line = line;
        skip_blank(s, &i, &line);
        size_t name = i;
        if (i >= s.size() || !letter(s[i])) continue;
        while (i < s.size() && word_char(s[i])) i++;
        d.name = s.substr(name, i - name);
        if (!skip_to(s, &i, &line, '{')) break;
        d.body_start = i;
        if (!skip_to(s, &i, &line, '}')) break;
        d.body_end = i - 1;
        d.end = i;
        list.push_back(d);
    }
    return list;
}

const DECLARATION *find_declaration(const std::vector<DECLARATION> &list, int kind,
                                    const std::string &name) {
    for (const DECLARATION &d : list)
        if (d.kind == kind && d.name == name) return &d;
    return nullptr;
}

bool data_declaration_bytes(const std::string &s, const DECLARATION &d, std::vector<uint8_t> *bytes,
                            std::string *error) {
    bytes->clear();
    const bool utf8 = is_utf8_text(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    int line = d.line;
    for (size_t k = d.start; k < d.body_start; k++) line += s[k] == '\n';
    size_t i = d.body_start;
    auto fail = [&](const char *reason) {
        *error = "line " + std::to_string(line) + ": " + reason;
        return false;
    };
    for (;;) {
        skip_blank(s, &i, &line);
        if (i >= d.body_end) return true;
        char c = s[i];
        if (c == '"') {
            size_t open = i;
            if (!skip_string(s, &i) || i > d.body_end) return fail("string without its end");
            std::string text = s.substr(open + 1, i - open - 2);
            if (utf8) {
                std::vector<char> out(text.size() + 1);
                int n = utf8_to_console(text.c_str(), out.data(), int(out.size()));
                text.assign(out.data(), size_t(n));
            }
            bytes->insert(bytes->end(), text.begin(), text.end());
            continue;
        }
        if (c < '0' || c > '9') return fail("a data block holds numbers and strings only");
        size_t first = i;
        while (i < d.body_end && word_char(s[i])) i++;
        std::string number = s.substr(first, i - first);
        char *end = nullptr;
        errno = 0;
        bool hex = number.size() > 2 && (number[1] == 'x' || number[1] == 'X') && number[0] == '0';
        unsigned long v = strtoul(number.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
        if (errno || *end || v > 255) return fail("a number in a data block is 0 to 255");
        bytes->push_back(uint8_t(v));
    }
}

std::string replace_declaration(const std::string &source, const DECLARATION &d,
                                const std::string &text) {
    return source.substr(0, d.start) + text + source.substr(d.end);
}

int save_declaration(const char *path, const std::string &loaded, const DECLARATION &d,
                     const std::string &text, std::string *error) {
    // The file as it is now: a change made elsewhere since it was read is not overwritten.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string(path) + ": " + strerror(errno);
        return -1;
    }
    struct stat st;
    std::string now;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[65536];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) now.append(buffer, size_t(n));
        if (n < 0) now.clear();
    } else {
        close(fd);
        *error = std::string(path) + ": not a regular file";
        return -1;
    }
    close(fd);
    if (now != loaded) {
        *error = std::string(path) + " changed since it was read: not saved";
        return -1;
    }
    std::string updated = replace_declaration(loaded, d, text);
    FILE_REPLACEMENT r;
    if (begin_replacement(&r, path, int(st.st_mode & 07777)) != 0 ||
        write_replacement(&r, updated.data(), updated.size()) != 0 || finish_replacement(&r) != 0) {
        *error = std::string(path) + ": " + strerror(errno);
        if (r.file >= 0) abandon_replacement(&r);
        return -1;
    }
    return 0;
}
