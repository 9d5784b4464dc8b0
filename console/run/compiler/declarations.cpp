// Image and data declarations: parses the two block syntaxes the converters write, checks the
// pixel letters and packs the rows (most significant bits first) into the data zone.
#include "console/run/compiler/declarations.h"

#include <cstring>
#include <strings.h>

#include "console/run/compiler/emit.h"
#include "console/run/compiler/scanner.h"
#include "console/run/compiler/symbols.h"

namespace {

// Turns the tokens of an image or data declaration straight into data zone bytes, with no
// intermediate form. Both entry points declare the name before they append anything, so that it
// stands for the place where their bytes begin. An image puts a four-byte header before its rows,
// a data block has none. The steps share the scanner's current_token, which must be checked or
// used before next_token() replaces it. A negative result ends the parse at once, and nothing here
// takes back bytes already appended. The side limit is a multiple of 8, so a width rounded up to
// whole bytes still fits the header's single byte.
constexpr int MAX_IMAGE_SIDE = 248;

// The name after `image` or `data`, declared as a block at the current end of the data zone.
int declare_block(const char *missing_name_message) {
    if (next_token() < 0) return -1;
    if (current_token.kind != TOKEN_IDENTIFIER)
        return set_compile_error("%s", missing_name_message);
    if (type_of_name(current_token.text) == TYPE_STRING)
        return set_compile_error("$ is not allowed for an image name");
    // The kind of the variable found does not matter: a name in use for anything else is refused
    // as well.
    if (find_variable(current_token.text) != nullptr)
        return set_name_error_at(current_token.position, current_token.text,
                                 "identifier is declared twice");
    VARIABLE *v;
    return declare_variable(current_token.text, VARIABLE_BLOCK, 0, current_token.position,
                            current_token.position, &v);
}

int upper(int c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// Expects letters already raised by upper(); a blank gives -1 too, so the caller must tell it from
// a wrong character.
int hex_digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Pixel value of one character, or -1 when the colour count does not allow it.
int pixel_value(int colors, int c) {
    if (c == ' ') return 0;
    // X is the highest colour of each format: 1, 3 or 15. With 16 colours it takes the place of F,
    // which is refused, as is the digit 0, because a blank stands for 0.
    if (c == 'X') return colors - 1;
    if (colors == 4 && (c == '1' || c == '2')) return c - '0';
    if (colors == 16) {
        if (c >= '1' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'E') return c - 'A' + 10;
    }
    return -1;
}

// The default serves 16 colours only, since pack_row reports 256-colour errors itself.
const char *pixel_message(int colors) {
    switch (colors) {
    case 2:
        return "only X pixels allowed for 2 color images";
    case 4:
        return "only 1, 2 or X pixels allowed for 4 color images";
    default:
        return "only 1..9, A..E or X pixels allowed for 16 color images";
    }
}

// Packs the current row string into row (already cleared).
int pack_row(int colors, int bits, int width, uint8_t *row) {
    const char *text = current_token.text;
    if (colors == 256) {
        // Two characters make one pixel here, so a row of width 10 needs a string of 20.
        if (current_token.length != 2 * width)
            return set_compile_error("%d pixels of form XX expected here", width);
        for (int i = 0; i < width; i++) {
            int high = upper((unsigned char)text[2 * i]);
            int low = upper((unsigned char)text[2 * i + 1]);
            int high_value = hex_digit(high);
            int low_value = hex_digit(low);
            // Wrong characters are reported before half-blank pairs: "G " gets this message, "7 "
            // the one about alignment.
            if ((high_value < 0 && high != ' ') || (low_value < 0 && low != ' '))
                return set_compile_error("only 00..FF pixels allowed for 256 color images");
            if ((high == ' ') != (low == ' ')) return set_compile_error("misaligned pixel data");
            row[i] = high == ' ' ? 0 : (uint8_t)(high_value << 4 | low_value);
        }
        return 0;
    }
    if (current_token.length != width) return set_compile_error("%d pixels expected here", width);
    for (int i = 0; i < width; i++) {
        int value = pixel_value(colors, upper((unsigned char)text[i]));
        if (value < 0) return set_compile_error("%s", pixel_message(colors));
        // With 4 colours, pixel 5 starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4, so an X
        // (3) sets 0x30.
        int bit = i * bits;
        row[bit / 8] |= (uint8_t)(value << (8 - bits - bit % 8));
    }
    return 0;
}

// A number token from 1 to 248 (width or height), else the message.
int read_side(int *side, const char *message) {
    // Moves on to the number itself and leaves it current, so the caller advances once more
    // afterwards.
    if (next_token() < 0) return -1;
    if (current_token.kind != TOKEN_NUMBER || current_token.value < 1 ||
        current_token.value > MAX_IMAGE_SIDE)
        return set_compile_error("%s", message);
    *side = current_token.value;
    return 0;
}

} // namespace

int compile_image() {
    if (declare_block("image identifier expected") < 0) return -1;
    if (next_token() < 0) return -1;
    if (current_token.kind != TOKEN_LEFT_PAREN) return set_compile_error("'(' expected");
    int width = 0, height = 0;
    if (read_side(&width, "width 1 .. 248 expected") < 0) return -1;
    if (next_token() < 0) return -1;
    if (current_token.kind != TOKEN_STAR) return set_compile_error("'*' expected");
    if (read_side(&height, "height 1 .. 248 expected") < 0) return -1;
    if (next_token() < 0) return -1;
    int colors = 2;
    if (current_token.kind == TOKEN_COMMA) {
        if (next_token() < 0) return -1;
        int v = current_token.value;
        if (current_token.kind != TOKEN_NUMBER || (v != 2 && v != 4 && v != 16 && v != 256))
            return set_compile_error("2, 4, 16 or 256 colors expected");
        colors = v;
        if (next_token() < 0) return -1;
        // The word is required after each count, even 2, and in any letter case.
        if (current_token.kind != TOKEN_IDENTIFIER || strcasecmp(current_token.text, "colors") != 0)
            return set_compile_error("'colors' expected");
        if (next_token() < 0) return -1;
    }
    if (current_token.kind != TOKEN_RIGHT_PAREN) return set_compile_error("')' expected");
    if (next_token() < 0) return -1;
    if (current_token.kind != TOKEN_LEFT_BRACE) return set_compile_error("'{' expected");
    if (next_token() < 0) return -1;

    int bits = colors == 2 ? 1 : colors == 4 ? 2 : colors == 16 ? 4 : 8;
    // Rounds the width up to the pixels that fill whole bytes: 10 pixels at 2 bits take 20 bits,
    // so 3 bytes and a row width of 12.
    int row_width = (bits * width + 7) / 8 * 8 / bits;
    int row_bytes = bits * row_width / 8;
    // The header holds the padded width, not the declared one, so that the row length in bytes
    // follows from it.
    uint8_t header[4] = {(uint8_t)row_width, (uint8_t)height, (uint8_t)bits, 0};
    append_data(header, sizeof header);
    int rows = 0;
    while (current_token.kind == TOKEN_STRING) {
        rows++;
        // Cleared anew for each row, because pack_row ORs pixels in and leaves the padding
        // untouched. The widest row, 248 pixels of 8 bits, fits.
        uint8_t row[256] = {};
        if (pack_row(colors, bits, width, row) < 0) return -1;
        append_data(row, row_bytes);
        if (next_token() < 0) return -1;
    }
    // A multiple of the height is accepted: 16 rows at height 8 are two pictures in sequence under
    // one header.
    if (rows == 0 || rows % height != 0)
        return set_compile_error("image has incorrect number of lines");
    if (current_token.kind != TOKEN_RIGHT_BRACE) return set_compile_error("'}' expected");
    return next_token();
}

int compile_data() {
    if (declare_block("data identifier expected") < 0) return -1;
    if (next_token() < 0) return -1;
    if (current_token.kind != TOKEN_LEFT_BRACE) return set_compile_error("'{' expected");
    for (;;) {
        if (next_token() < 0) return -1;
        if (current_token.kind == TOKEN_NUMBER) {
            if (current_token.value < 0 || current_token.value > 255)
                return set_compile_error("number must be in range 0 .. 255");
            uint8_t byte = (uint8_t)current_token.value;
            append_data(&byte, 1);
        } else if (current_token.kind == TOKEN_STRING) {
            // Appends just the characters of the string, with no length or end mark; numbers and
            // strings may be mixed freely.
            append_data(current_token.text, current_token.length);
        } else if (current_token.kind == TOKEN_RIGHT_BRACE) {
            return next_token();
        } else {
            // A comma between items ends up here too, as items simply follow one another.
            return set_compile_error("'}' expected");
        }
    }
}
