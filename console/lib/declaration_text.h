// The `image` and `data` declarations of a console-language source as text: where each one
// lies, the bytes a data declaration holds, and a source with one declaration's text replaced
// and saved atomically, every other byte of the file as it was. For the studio's editors.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum DECLARATION_KIND : int {
    DECLARATION_IMAGE = 1,
    DECLARATION_DATA = 2,
};

struct DECLARATION {
    int kind;
    std::string name;
    size_t start, end;           // the keyword's first byte .. one past the closing brace
    size_t body_start, body_end; // just inside the braces
    int line;                    // of the keyword, from 1
};

// The declarations at the top level of source (outside routines, comments and strings), in
// order. A declaration without its closing brace ends the list.
std::vector<DECLARATION> find_declarations(const std::string &source);
// The first declaration of that kind and name, or null.
const DECLARATION *find_declaration(const std::vector<DECLARATION> &list, int kind,
                                    const std::string &name);

// The bytes a data declaration holds, as the compiler stores them: numbers 0 to 255 (decimal
// or hexadecimal) and the characters of strings (8-bit console text; a UTF-8 source is read
// as characters). False, with the reason and its line in *error, for anything else.
bool data_declaration_bytes(const std::string &source, const DECLARATION &d,
                            std::vector<uint8_t> *bytes, std::string *error);

// One token of source text: a word (letters, digits and underscores, with a name's `$`), a
// string with its quotes, or one other character; blanks, line ends and comments are skipped.
struct SOURCE_TOKEN {
    size_t start, end;
    int line;
};
// The token at or after *at (moved past it; *line counts the line ends passed), false at the
// end of the text.
bool next_source_token(const std::string &source, size_t *at, int *line, SOURCE_TOKEN *t);

// source with the text of d (start .. end) replaced by text.
std::string replace_declaration(const std::string &source, const DECLARATION &d,
                                const std::string &text);

// Replaces declaration d of the file at path by text, atomically (a whole new file renamed
// over the old one). The file must still hold loaded, the source d was found in: when it
// changed meanwhile nothing is written. 0, or -1 with the reason in *error.
int save_declaration(const char *path, const std::string &loaded, const DECLARATION &d,
                     const std::string &text, std::string *error);
