// The studio's view of a source text: where its image and data declarations stand (byte ranges)
// and what they hold, read without the compiler so that a source with errors elsewhere still
// opens; the declaration texts the studio writes back (images as pixeltext writes them, maps as
// a grid of numbers); and the replacement of one range with everything else kept byte for byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum DECLARATION_KIND { DECLARATION_IMAGE, DECLARATION_DATA };

struct DECLARATION {
    DECLARATION_KIND kind;
    std::string name;
    size_t start, end; // the declaration's bytes: from its keyword to after its '}'
    // image: the declared width and height of a frame, the colour count, the frames, and one
    // value a pixel, frames one below the other (width x height x frames values)
    int width, height, colours, frames;
    std::vector<uint8_t> pixels;
    // data: the bytes; a map when they are width, height and width x height cells
    std::vector<uint8_t> bytes;
    bool is_map;
};

// The declarations of text in source order (declarations that do not parse are left out).
std::vector<DECLARATION> find_declarations(const std::string &text);

// The names written alone as argument number `argument` (from 0) of the calls to routine in
// text (outside comments and strings): `instrument(2, jump)` gives jump for instrument, 1.
std::vector<std::string> names_passed(const std::string &text, const std::string &routine,
                                      int argument);

// The bytes the compiler stores for a declaration (the block's size in the data zone).
size_t declaration_block_size(const DECLARATION &d);

// The text of an image declaration (as pixeltext writes it) and of a map (data NAME { W H and
// one line of cells a row }).
std::string image_declaration_text(const DECLARATION &d);
std::string map_declaration_text(const DECLARATION &d);

// text with bytes start..end - 1 replaced by replacement.
std::string replace_range(const std::string &text, size_t start, size_t end,
                          const std::string &replacement);
