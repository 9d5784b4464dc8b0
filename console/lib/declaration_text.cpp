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

// Ignores the case of ASCII letters in the text, so "IMAGE" matches "image"; word itself must be
// given in lower case.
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
    // A line comment is skipped up to its line end but not past it, so that the next round counts
    // the line. A '/' without a second one ends the skipping and becomes a token.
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
    // Looks for whichever comes first, a quote or a line end. There are no escapes, so a backslash
    // before a quote does not keep the string open. On failure *i stays at the opening quote.
    size_t close = s.find_first_of("\"\n", *i + 1);
    if (close == std::string::npos || s[close] != '"') return false;
    *i = close + 1;
    return true;
}

} // namespace

// Yields a whole string, a word or number with an optional trailing '$', or a single character.
// Because comments are skipped and strings come as one token, braces inside either are never seen
// by the callers that look for '{' and '}'. At least one character is consumed each time, so a
// loop over tokens ends.
bool next_source_token(const std::string &s, size_t *at, int *line, SOURCE_TOKEN *t) {
    skip_blank(s, at, line);
    if (*at >= s.size()) return false;
    t->start = *at;
    t->line = *line;
    char c = s[*at];
    if (c == '"') {
        if (!skip_string(s, at)) (*at)++; // an unterminated string: the compiler will say so
    } else if (word_char(c)) {
        while (*at < s.size() && word_char(s[*at])) (*at)++;
        if (*at < s.size() && s[*at] == '$') (*at)++;
    } else {
        (*at)++;
    }
    t->end = *at;
    return true;
}

namespace {

// The next token that is the character c; false when the text ends first.
bool token_to(const std::string &s, size_t *at, int *line, char c, SOURCE_TOKEN *t) {
    while (next_source_token(s, at, line, t))
        if (s[t->start] == c && t->end == t->start + 1) return true;
    return false;
}

} // namespace

// Offsets are half-open: in "data d {1 2}" start is 0, body_start 8, body_end 11 (the closing
// brace) and end 12. They hold only for this exact text, so the list must be made again after an
// edit.
std::vector<DECLARATION> find_declarations(const std::string &s) {
    std::vector<DECLARATION> list;
    size_t i = 0;
    int line = 1, depth = 0;
    SOURCE_TOKEN t;
    while (next_source_token(s, &i, &line, &t)) {
        char c = s[t.start];
        if (c == '{' || c == '}') {
            depth += c == '{' ? 1 : -1;
            continue;
        }
        size_t length = t.end - t.start;
        // Words inside braces are passed over, so a variable named "data" in a function body is
        // not taken for a declaration.
        int kind = !letter(c) || depth != 0                 ? 0
                   : same_word(s, t.start, length, "image") ? DECLARATION_IMAGE
                   : same_word(s, t.start, length, "data")  ? DECLARATION_DATA
                                                            : 0;
        if (!kind) continue;
        DECLARATION d;
        d.kind = kind;
        d.start = t.start;
        d.line = t.line;
        // Looks ahead on copies of the position and line. If no name follows, the scan resumes
        // right after the keyword as if nothing had been tried.
        size_t j = i;
        int l = line;
        SOURCE_TOKEN name, brace;
        if (!next_source_token(s, &j, &l, &name) || !letter(s[name.start])) continue;
        d.name = s.substr(name.start, name.end - name.start);
        // Without the brace the search has run to the end of the text, so nothing further can be
        // found; declarations already listed are kept.
        if (!token_to(s, &j, &l, '{', &brace)) break;
        d.body_start = brace.end;
        // The body ends at the first '}' token, without counting nested braces.
        if (!token_to(s, &j, &l, '}', &brace)) break;
        d.body_end = brace.start;
        d.end = brace.end;
        list.push_back(d);
        // Continues behind the closing brace, so the body's own braces never touch depth.
        i = j;
        line = l;
    }
    return list;
}

// Names are compared with case, and the first of several equal ones wins. The pointer leads into
// list and is valid only while that list is alive and unchanged.
const DECLARATION *find_declaration(const std::vector<DECLARATION> &list, int kind,
                                    const std::string &name) {
    for (const DECLARATION &d : list)
        if (d.kind == kind && d.name == name) return &d;
    return nullptr;
}

// An empty body succeeds with no bytes. On failure, bytes keeps what was read before the faulty
// item, and error names the line reached.
bool data_declaration_bytes(const std::string &s, const DECLARATION &d, std::vector<uint8_t> *bytes,
                            std::string *error) {
    bytes->clear();
    // Decided on the whole source, since a single string may be too short to show which encoding
    // the file uses.
    const bool utf8 = is_utf8_text(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    int line = d.line;
    // The opening brace may stand on a later line than the keyword; adding the line ends between
    // them makes error lines count from the top of the file.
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
            // Strips both quotes: with the opening one at 10 and i at 14 after skipping, 14 - 10 -
            // 2 leaves 2 characters.
            std::string text = s.substr(open + 1, i - open - 2);
            if (utf8) {
                std::vector<char> out(text.size() + 1);
                int n = utf8_to_console(text.c_str(), out.data(), int(out.size()));
                text.assign(out.data(), size_t(n));
            }
            bytes->insert(bytes->end(), text.begin(), text.end());
            continue;
        }
        // Signs and commas are refused here too; items are separated by blanks, line ends or
        // comments.
        if (c < '0' || c > '9') return fail("a data block holds numbers and strings only");
        size_t first = i;
        while (i < d.body_end && word_char(s[i])) i++;
        std::string number = s.substr(first, i - first);
        char *end = nullptr;
        // strtoul sets errno on overflow but does not clear it on success, so an old value would
        // look like an error.
        errno = 0;
        // "0x1F" is read in base 16 from its third character and gives 31. Anything else is
        // decimal, so "010" is 10, and "12ab" fails because *end stops at the 'a'.
        bool hex = number.size() > 2 && (number[1] == 'x' || number[1] == 'X') && number[0] == '0';
        unsigned long v = strtoul(number.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
        if (errno || *end || v > 255) return fail("a number in a data block is 0 to 255");
        bytes->push_back(uint8_t(v));
    }
}

// d must come from this same source, as its offsets are used unchecked; everything outside the
// declaration is carried over byte for byte.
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
        // A partly read text must not pass for the file's contents in the comparison below.
        if (n < 0) now.clear();
    } else {
        close(fd);
        *error = std::string(path) + ": not a regular file";
        return -1;
    }
    close(fd);
    // The offsets in d belong to loaded, so they can be applied only while the file still holds
    // exactly that text.
    if (now != loaded) {
        *error = std::string(path) + " changed since it was read: not saved";
        return -1;
    }
    std::string updated = replace_declaration(loaded, d, text);
    FILE_REPLACEMENT r;
    // The new file is given the permission bits of the old one. The steps run in order and stop at
    // the first that fails.
    if (begin_replacement(&r, path, int(st.st_mode & 07777)) != 0 ||
        write_replacement(&r, updated.data(), updated.size()) != 0 || finish_replacement(&r) != 0) {
        *error = std::string(path) + ": " + strerror(errno);
        // Comes after the message is built, since the cleanup may change errno.
        if (r.file >= 0) abandon_replacement(&r);
        return -1;
    }
    return 0;
}
