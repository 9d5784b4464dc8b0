// The text of an image declaration as the compiler reads it, from one pixel value a pixel: the
// one writer behind pixeltext's conversions and the studio's saved images, so that both give
// the same text for the same picture.
#pragma once
#include <cstdint>
#include <string>

// The characters of pixel values 0..colours-1 for 2, 4 and 16 colours (blank 0, X the highest);
// 256-colour pixels are two hexadecimal digits, two blanks for 0.
char image_pixel_character(int colours, int value);

// Appends to out the declaration
//     image NAME (WIDTH * HEIGHT, COLOURS colors)
//     {
//       "row"
//       ...
//     }
// with one line per row of values (width x rows values, rows a multiple of height for several
// frames). colours is 2, 4, 16 or 256; values beyond the colour count are taken modulo it.
void append_image_declaration(std::string *out, const char *name, int width, int height,
                              int colours, int rows, const uint8_t *values);
