// The image declaration text shared by pixeltext and the studio (see image_text.h).
#include "console/lib/image_text.h"

#include <cstdio>

namespace {
const char HEX[] = "0123456789ABCDEF";
// Needs no entry for 15, which as the highest of 16 colours becomes X before the table is read.
const char LOW_COLOUR_CHARACTERS[] = " 123456789ABCDE";
} // namespace

char image_pixel_character(int colours, int value) {
    value %= colours;
    if (value == 0) return ' ';
    // With 4 colours, 1 and 2 go on to the table and 3 gives X; with 2 colours the table is never
    // reached.
    if (value == colours - 1) return 'X';
    return LOW_COLOUR_CHARACTERS[value];
}

void append_image_declaration(std::string *out, const char *name, int width, int height,
                              int colours, int rows, const uint8_t *values) {
    // Holds only the three numbers and fixed text; the name, of any length, is appended
    // separately.
    char size[80];
    snprintf(size, sizeof size, " (%d * %d, %d colors)\n{\n", width, height, colours);
    *out += "image ";
    *out += name;
    *out += size;
    int per_pixel = colours == 256 ? 2 : 1;
    // The 5 extra bytes are two blanks, both quotes and the line end; each row overwrites every
    // pixel position, so one buffer serves all.
    std::string line(size_t(width) * size_t(per_pixel) + 5, ' ');
    line[0] = ' ';
    line[1] = ' ';
    line[2] = '"';
    for (int y = 0; y < rows; y++) {
        char *p = &line[3];
        const uint8_t *row = values + size_t(y) * size_t(width);
        for (int x = 0; x < width; x++) {
            int v = row[x];
            // 10 becomes 0A but 0 two blanks, keeping two characters a pixel.
            if (colours == 256) {
                *p++ = v ? HEX[v >> 4] : ' ';
                *p++ = v ? HEX[v & 15] : ' ';
            } else {
                *p++ = image_pixel_character(colours, v);
            }
        }
        *p++ = '"';
        *p++ = '\n';
        *out += line;
    }
    *out += "}\n";
}
