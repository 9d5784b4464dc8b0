// Finding and writing declarations in a source text (see source_text.h). The reader follows
// the language's lexical rules where they matter here: // comments, strings in double quotes,
// braces of routines, and the image and data keywords at the outermost level.
#include "console/studio/source_text.h"
#include "console/lib/image_text.h"

#include <cctype>
#include <cstring>

namespace {

// A position in a text it does not own: the text must outlive the reader. Copying a reader copies
// just the position, which is how the callers below try a parse ahead and drop it if it fails.
struct READER {
    const std::string &text;
    size_t at;
};

bool identifier_char(char c) {
    // The cast matters: isalnum is undefined for negative values, which a plain char may have for
    // bytes above 127. Digits count at the start too, so a number is also read as a word.
    return std::isalnum((unsigned char)c) || c == '_' || c == '$';
}

// Skips blanks and comments.
void skip_space(READER &r) {
    while (r.at < r.text.size()) {
        char c = r.text[r.at];
        // Codes up to 32 are blanks, line ends and control characters alike. A comment is skipped
        // up to its line end, which the next pass takes here.
        if ((unsigned char)c <= 32) {
            r.at++;
        } else if (c == '/' && r.at + 1 < r.text.size() && r.text[r.at + 1] == '/') {
            while (r.at < r.text.size() && r.text[r.at] != '\n') r.at++;
        } else {
            // A single '/' is no comment and stays for the caller.
            break;
        }
    }
}

// On failure the blanks are consumed but the character is not, so callers can try one alternative
// after another at the same token.
bool take_char(READER &r, char c) {
    skip_space(r);
    if (r.at < r.text.size() && r.text[r.at] == c) {
        r.at++;
        return true;
    }
    return false;
}

bool take_word(READER &r, std::string *word) {
    skip_space(r);
    size_t start = r.at;
    while (r.at < r.text.size() && identifier_char(r.text[r.at])) r.at++;
    *word = r.text.substr(start, r.at - start);
    return !word->empty();
}

int hex_value(char c) {
    c = char(std::toupper((unsigned char)c));
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// A number as the compiler reads one: decimal, or 0x and up to eight hexadecimal digits (large
// values stay large, so that a check against a limit refuses them).
bool take_number(READER &r, int *value) {
    skip_space(r);
    size_t start = r.at;
    long v = 0;
    const std::string &t = r.text;
    // Needs a hexadecimal digit after the x; otherwise "0x" followed by something else reads as
    // the number 0 and stops before the x.
    if (t.size() - r.at >= 3 && t[r.at] == '0' && (t[r.at + 1] == 'x' || t[r.at + 1] == 'X') &&
        hex_value(t[r.at + 2]) >= 0) {
        r.at += 2;
        // Reading stops once the value reaches 1000000. The largest result is then 999999 * 16 +
        // 15 = 15999999, which fits an int and is still far above the limits the callers check.
        while (r.at < t.size() && hex_value(t[r.at]) >= 0 && v < 1000000)
            v = v * 16 + hex_value(t[r.at++]);
    } else {
        while (r.at < t.size() && std::isdigit((unsigned char)t[r.at]) && v < 1000000)
            v = v * 10 + (t[r.at++] - '0');
    }
    *value = int(v);
    // At least one character was consumed after the blanks; without a digit the value is 0 and the
    // result false.
    return r.at > start;
}

// A string token: its bytes (the language has no escapes in strings).
bool take_string(READER &r, std::string *bytes) {
    skip_space(r);
    if (r.at >= r.text.size() || r.text[r.at] != '"') return false;
    size_t close = r.text.find('"', r.at + 1);
    // Without a closing quote the reader stays on the opening one, which lets skip_string step
    // over it.
    if (close == std::string::npos) return false;
    *bytes = r.text.substr(r.at + 1, close - r.at - 1);
    r.at = close + 1;
    return true;
}

// At a double quote: past the string (or the lone quote of one without its end); true then.
bool skip_string(READER &r) {
    // Does not skip blanks itself: the caller must stand on the token already.
    if (r.at >= r.text.size() || r.text[r.at] != '"') return false;
    std::string ignored;
    // Moving one byte past a lone quote guarantees progress, without which the scanning loops
    // would never end.
    if (!take_string(r, &ignored)) r.at++;
    return true;
}

// The highest colour is written X and refused as a digit, so each value has one spelling. With 16
// colours E is 14 and X is 15; with 4, the characters are blank, 1, 2 and X for 3; with 2, just
// blank and X. Anything else, '0' included, gives -1.
int pixel_value(int colours, char c) {
    c = char(std::toupper((unsigned char)c));
    if (c == ' ') return 0;
    if (c == 'X') return colours - 1;
    int v = c >= '1' && c <= '9' ? c - '0' : c >= 'A' && c <= 'E' ? c - 'A' + 10 : -1;
    return v > 0 && v < colours - 1 ? v : -1;
}

bool read_image(READER &r, DECLARATION *d) {
    // Two colours unless a comma and a count follow the size.
    int w, h, colours = 2;
    if (!take_char(r, '(') || !take_number(r, &w) || !take_char(r, '*') || !take_number(r, &h))
        return false;
    if (take_char(r, ',')) {
        std::string word;
        if (!take_number(r, &colours) || !take_word(r, &word)) return false;
    }
    if (!take_char(r, ')') || !take_char(r, '{')) return false;
    // Checked before the rows are read, so that the sizes computed from w below stay small.
    if (w < 1 || w > 248 || h < 1 || h > 248) return false;
    if (colours != 2 && colours != 4 && colours != 16 && colours != 256) return false;
    std::string row;
    int rows = 0;
    while (take_string(r, &row)) {
        // 256 colours take two characters a pixel: a row 16 wide needs a string of 32.
        size_t need = size_t(w) * (colours == 256 ? 2 : 1);
        if (row.size() != need) return false;
        for (int x = 0; x < w; x++) {
            int v;
            if (colours == 256) {
                char a = row[2 * size_t(x)], b = row[2 * size_t(x) + 1];
                // Two blanks mean 0; one blank beside a digit makes hex_value return -1, and the
                // image is refused.
                v = a == ' ' && b == ' '                   ? 0
                    : hex_value(a) < 0 || hex_value(b) < 0 ? -1
                                                           : hex_value(a) * 16 + hex_value(b);
            } else {
                v = pixel_value(colours, row[size_t(x)]);
            }
            if (v < 0) return false;
            // Pixels are added while the rows are still being checked, so after a failure d is
            // partly filled and must be dropped, as find_declarations does.
            d->pixels.push_back(uint8_t(v));
        }
        rows++;
    }
    // The declared height is one frame's, so the rows must be a whole multiple of it: 32 rows at
    // height 16 are 2 frames.
    if (!take_char(r, '}') || rows == 0 || rows % h != 0) return false;
    d->width = w;
    d->height = h;
    d->colours = colours;
    d->frames = rows / h;
    return true;
}

bool read_data(READER &r, DECLARATION *d) {
    if (!take_char(r, '{')) return false;
    // Numbers and strings may follow each other in any mix; a token that is neither, such as a
    // comma, ends the parse with false.
    for (;;) {
        int v;
        std::string s;
        if (take_char(r, '}')) break;
        if (take_number(r, &v)) {
            if (v > 255) return false;
            d->bytes.push_back(uint8_t(v));
        } else if (take_string(r, &s)) {
            d->bytes.insert(d->bytes.end(), s.begin(), s.end());
        } else {
            return false;
        }
    }
    const std::vector<uint8_t> &b = d->bytes;
    // Judged by shape alone: 2, 3 and six more bytes make 8 = 2 + 2 * 3, a map. Other data that
    // happens to fit counts as one too. The size test comes first, as b[0] and b[1] may not exist.
    d->is_map = b.size() >= 3 && b[0] && b[1] && b.size() == 2 + size_t(b[0]) * b[1];
    return true;
}

} // namespace

std::vector<DECLARATION> find_declarations(const std::string &text) {
    std::vector<DECLARATION> found;
    READER r = {text, 0};
    int depth = 0;
    while (r.at < text.size()) {
        skip_space(r);
        if (r.at >= text.size()) break;
        char c = text[r.at];
        // Strings go before the brace test, so a brace inside one does not change the depth.
        if (skip_string(r)) continue;
        if (c == '{' || c == '}') {
            depth += c == '{' ? 1 : -1;
            // A stray '}' must not push the depth below 0, or the declarations after it would no
            // longer be at level 0 and would be missed.
            if (depth < 0) depth = 0;
            r.at++;
            continue;
        }
        if (!identifier_char(c)) {
            r.at++;
            continue;
        }
        size_t start = r.at;
        std::string word;
        take_word(r, &word);
        // Whole words are compared, so names like data2 do not match, and the same words inside a
        // routine are passed over.
        if (depth != 0 || (word != "image" && word != "data")) continue;
        DECLARATION d = {};
        d.kind = word == "image" ? DECLARATION_IMAGE : DECLARATION_DATA;
        d.start = start;
        if (!take_word(r, &d.name)) continue;
        // Parsing runs on a copy. After a failure r still stands behind the name, and the braces
        // of the bad body are counted by the main loop like others.
        READER body = r;
        bool ok = d.kind == DECLARATION_IMAGE ? read_image(body, &d) : read_data(body, &d);
        if (!ok) continue; // the scan goes on from after the name
        // Jumps past the closing brace, so the depth stays 0 without counting the body's braces.
        r.at = body.at;
        d.end = r.at;
        found.push_back(d);
    }
    return found;
}

std::vector<std::string> names_passed(const std::string &text, const std::string &routine,
                                      int argument) {
    std::vector<std::string> names;
    READER r = {text, 0};
    while (r.at < text.size()) {
        skip_space(r);
        if (r.at >= text.size()) break;
        char c = text[r.at];
        if (skip_string(r)) continue;
        if (!identifier_char(c)) {
            r.at++;
            continue;
        }
        std::string word;
        take_word(r, &word);
        if (word != routine || !take_char(r, '(')) continue;
        // The arguments up to the closing parenthesis: commas at the call's own level.
        READER a = r;
        // depth counts parentheses opened inside the arguments, so the commas of a nested call do
        // not advance index.
        int depth = 0, index = 0;
        std::string only; // the argument's single word, if that is all it is
        bool single = true;
        while (a.at < text.size()) {
            skip_space(a);
            if (a.at >= text.size()) break;
            char k = text[a.at];
            if (skip_string(a)) {
                single = false;
                continue;
            }
            if (depth == 0 && (k == ',' || k == ')')) {
                // In instrument(2, jump) argument 0 fails because "2" does not start with a
                // letter, and argument 1 gives jump. A name passed in several calls is listed once
                // for each.
                if (index == argument && single && !only.empty()) names.push_back(only);
                if (k == ')') break;
                index++;
                only.clear();
                single = true;
                a.at++;
                continue;
            }
            if (k == '(') depth++;
            if (k == ')') depth--;
            // The first word of an argument is kept; a second one, an operator or a parenthesis
            // reaches the line below and clears single, so x + 1 and (jump) give no name.
            if (identifier_char(k) && depth == 0 && only.empty()) {
                take_word(a, &only);
                if (!std::isalpha((unsigned char)only[0])) single = false;
                continue;
            }
            single = false;
            if (identifier_char(k)) {
                std::string ignored;
                take_word(a, &ignored);
            } else {
                a.at++;
            }
        }
    }
    return names;
}

size_t declaration_block_size(const DECLARATION &d) {
    if (d.kind == DECLARATION_DATA) return d.bytes.size();
    int bits = d.colours == 2 ? 1 : d.colours == 4 ? 2 : d.colours == 16 ? 4 : 8;
    // Each row is rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes. A 16 x 16 image of
    // 16 colours and one frame comes to 4 + 8 * 16 = 132.
    size_t row_bytes = size_t((bits * d.width + 7) / 8);
    return 4 + row_bytes * size_t(d.height) * size_t(d.frames);
}

std::string image_declaration_text(const DECLARATION &d) {
    std::string text;
    // The frames lie one below the other, so the writer gets the total row count, height times
    // frames; reading it back divides by the height again.
    append_image_declaration(&text, d.name.c_str(), d.width, d.height, d.colours,
                             d.height * d.frames, d.pixels.data());
    text.pop_back(); // the final line end belongs to what follows the declaration
    return text;
}

// Needs bytes that passed the is_map test, as the size is read from b[0] and b[1] unchecked. Cell
// (x, y) is b[2 + y * width + x]: with width 3, cell (1, 2) is b[9].
std::string map_declaration_text(const DECLARATION &d) {
    const std::vector<uint8_t> &b = d.bytes;
    std::string text =
        "data " + d.name + " {\n  " + std::to_string(b[0]) + " " + std::to_string(b[1]) + "\n";
    for (int y = 0; y < b[1]; y++) {
        text += " ";
        for (int x = 0; x < b[0]; x++) {
            text += ' ';
            text += std::to_string(b[2 + size_t(y) * b[0] + size_t(x)]);
        }
        text += "\n";
    }
    // No line end after the brace, as with the image text, so either can take the place of a range
    // that ends just after its '}'.
    return text + "}";
}

// Needs start <= end <= text.size(). Ranges from find_declarations fit just the text they were
// read from: a longer or shorter replacement shifts those behind it, so they must be found again.
std::string replace_range(const std::string &text, size_t start, size_t end,
                          const std::string &replacement) {
    return text.substr(0, start) + replacement + text.substr(end);
}
