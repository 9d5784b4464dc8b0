// TIFF fax decoder: bi-level pictures of the first image directory, compressed with modified
// Huffman, Group 3 one-dimensional or Group 4 coding. Runs are decoded bit by bit through code
// trees and written straight into the caller's buffer, strip after strip.
#include "console/pixeltext/picture.h"
#include "console/lib/allocation.h"
#include "console/lib/byte_order.h"
#include "console/lib/check.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Decoder results besides the shared PICTURE_ codes. read_entry also returns the literals -11 to
// -32 for malformed fields, so a new value here must stay clear of that range.
enum {
    TIFF_BAD_CODE = -10,
    TIFF_BAD_GROUP4_WIDTH = -33,
    TIFF_FIELD_MISSING = -34,
    TIFF_NOT_BILEVEL = -35,
    TIFF_BAD_PLANAR = -36,
    TIFF_BAD_COMPRESSION = -37,
    TIFF_BAD_OPTIONS = -38,
    TIFF_BAD_FILL_ORDER = -39,
};

const int MAX_ENTRIES = 682;
// Also sizes the stack array in read_values (16383 * 4 = 65532 bytes), so an entry's count has to
// be tested against it before its values are read.
const int MAX_STRIPS = 16383;
// Marks a changing element where black begins; the low 15 bits hold its column. This is why setup
// limits the width of Group 4 pictures.
const uint16_t BLACK_BIT = 0x8000;

// ---- Code trees ----

// A link above 0 is an internal node, below 0 the leaf -(value + 1), 0 no code.
struct CODE_TREE {
    // Indexed by node and then by bit. Node 0 is the root, and since no link leads back to it, 0
    // is free to mean "no code".
    int16_t next[600][2];
    int nodes;
};

// A non-empty string of '0' and '1' characters and the value it stands for: a run length, or a
// mode in MODE_CODES.
struct RUN_CODE {
    const char *bits;
    int16_t run;
};

// ITU-T T.4 terminating (0..63) and make-up codes.
const RUN_CODE WHITE_CODES[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},
    {"1011", 4},         {"1100", 5},         {"1110", 6},         {"1111", 7},
    {"10011", 8},        {"10100", 9},        {"00111", 10},       {"01000", 11},
    {"001000", 12},      {"000011", 13},      {"110100", 14},      {"110101", 15},
    {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},
    {"0101000", 24},     {"0101011", 25},     {"0010011", 26},     {"0100100", 27},
    {"0011000", 28},     {"00000010", 29},    {"00000011", 30},    {"00011010", 31},
    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},    {"00010100", 35},
    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},
    {"00101101", 44},    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},
    {"00001011", 48},    {"01010010", 49},    {"01010011", 50},    {"01010100", 51},
    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},    {"01011000", 55},
    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},
    {"11011", 64},       {"10010", 128},      {"010111", 192},     {"0110111", 256},
    {"00110110", 320},   {"00110111", 384},   {"01100100", 448},   {"01100101", 512},
    {"01101000", 576},   {"01100111", 640},   {"011001100", 704},  {"011001101", 768},
    {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664},    {"010011011", 1728},
};

const RUN_CODE BLACK_CODES[] = {
    {"0000110111", 0},
    {"010", 1},
    {"11", 2},
    {"10", 3},
    {"011", 4},
    {"0011", 5},
    {"0010", 6},
    {"00011", 7},
    {"000101", 8},
    {"000100", 9},
    {"0000100", 10},
    {"0000101", 11},
    {"0000111", 12},
    {"00000100", 13},
    {"00000111", 14},
    {"000011000", 15},
    {"0000010111", 16},
    {"0000011000", 17},
    {"0000001000", 18},
    {"00001100111", 19},
    {"00001101000", 20},
    {"00001101100", 21},
    {"00000110111", 22},
    {"00000101000", 23},
    {"00000010111", 24},
    {"00000011000", 25},
    {"000011001010", 26},
    {"000011001011", 27},
    {"000011001100", 28},
    {"000011001101", 29},
    {"000001101000", 30},
    {"000001101001", 31},
    {"000001101010", 32},
    {"000001101011", 33},
    {"000011010010", 34},
    {"000011010011", 35},
    {"000011010100", 36},
    {"000011010101", 37},
    {"000011010110", 38},
    {"000011010111", 39},
    {"000001101100", 40},
    {"000001101101", 41},
    {"000011011010", 42},
    {"000011011011", 43},
    {"000001010100", 44},
    {"000001010101", 45},
    {"000001010110", 46},
    {"000001010111", 47},
    {"000001100100", 48},
    {"000001100101", 49},
    {"000001010010", 50},
    {"000001010011", 51},
    {"000000100100", 52},
    {"000000110111", 53},
    {"000000111000", 54},
    {"000000100111", 55},
    {"000000101000", 56},
    {"000001011000", 57},
    {"000001011001", 58},
    {"000000101011", 59},
    {"000000101100", 60},
    {"000001011010", 61},
    {"000001100110", 62},
    {"000001100111", 63},
    {"0000001111", 64},
    {"000011001000", 128},
    {"000011001001", 192},
    {"000001011011", 256},
    {"000000110011", 320},
    {"000000110100", 384},
    {"000000110101", 448},
    {"0000001101100", 512},
    {"0000001101101", 576},
    {"0000001001010", 640},
    {"0000001001011", 704},
    {"0000001001100", 768},
    {"0000001001101", 832},
    {"0000001110010", 896},
    {"0000001110011", 960},
    {"0000001110100", 1024},
    {"0000001110101", 1088},
    {"0000001110110", 1152},
    {"0000001110111", 1216},
    {"0000001010010", 1280},
    {"0000001010011", 1344},
    {"0000001010100", 1408},
    {"0000001010101", 1472},
    {"0000001011010", 1536},
    {"0000001011011", 1600},
    {"0000001100100", 1664},
    {"0000001100101", 1728},
};

// Make-up codes 1792..2560, shared by both colours.
const RUN_CODE EXTENDED_CODES[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// Vertical offsets run from -3 to 3 and so give the values 2 to 8, clear of the pass and
// horizontal modes.
enum { MODE_PASS, MODE_HORIZONTAL, MODE_VERTICAL_0 = 5 }; // vertical d: MODE_VERTICAL_0 + d

const RUN_CODE MODE_CODES[] = {
    {"0001", MODE_PASS},          {"001", MODE_HORIZONTAL},        {"1", MODE_VERTICAL_0},
    {"011", MODE_VERTICAL_0 + 1}, {"000011", MODE_VERTICAL_0 + 2}, {"0000011", MODE_VERTICAL_0 + 3},
    {"010", MODE_VERTICAL_0 - 1}, {"000010", MODE_VERTICAL_0 - 2}, {"0000010", MODE_VERTICAL_0 - 3},
};

// Walks each code from the root, adding nodes as needed, and hangs the leaf on the last bit. The
// first white code, 00110101, creates nodes 1 to 7 and stores its run 0 as link -1 in next[7][1].
void add_codes(CODE_TREE *tree, const RUN_CODE *codes, size_t count) {
    for (size_t i = 0; i < count; i++) {
        int node = 0;
        const char *bits = codes[i].bits;
        for (; bits[1]; bits++) {
            int16_t &link = tree->next[node][*bits - '0'];
            if (link == 0) link = int16_t(tree->nodes++);
            // A negative link here would mean that a shorter code is the beginning of this one.
            LIB_ASSERT(link > 0 && tree->nodes <= 600); // the tables form a prefix code
            node = link;
        }
        // The last slot must be empty, or this code would duplicate another or be the beginning of
        // a longer one.
        LIB_ASSERT(tree->next[node][*bits - '0'] == 0);
        tree->next[node][*bits - '0'] = int16_t(-(codes[i].run + 1));
    }
}

struct CODE_TREES {
    CODE_TREE white, black, modes;
};

CODE_TREES *build_trees() {
    // Static storage starts zeroed, so each link means "no code" until add_codes fills it.
    static CODE_TREES trees;
    // Node 0 is taken by the root, so counting starts at 1; this must happen before the first
    // add_codes.
    trees.white.nodes = trees.black.nodes = trees.modes.nodes = 1;
    add_codes(&trees.white, WHITE_CODES, sizeof WHITE_CODES / sizeof *WHITE_CODES);
    add_codes(&trees.white, EXTENDED_CODES, sizeof EXTENDED_CODES / sizeof *EXTENDED_CODES);
    add_codes(&trees.black, BLACK_CODES, sizeof BLACK_CODES / sizeof *BLACK_CODES);
    add_codes(&trees.black, EXTENDED_CODES, sizeof EXTENDED_CODES / sizeof *EXTENDED_CODES);
    add_codes(&trees.modes, MODE_CODES, sizeof MODE_CODES / sizeof *MODE_CODES);
    return &trees;
}

const CODE_TREES *code_trees() {
    // The local static is initialised on the first call, so the trees are built once; building
    // them again would trip the assertions in add_codes.
    static const CODE_TREES *trees = build_trees();
    return trees;
}

// ---- Stream ----

struct TIFF_STREAM {
    // Must stay the first member, because PICTURE_STREAM pointers are cast to TIFF_STREAM and
    // back. Fields such as pending_count, rows_decoded and coding_count are read before anything
    // here assigns them, so the object has to start zeroed.
    PICTURE_STREAM common;
    uint8_t big_endian;
    int bits, compression, photometric, fill_order, samples, planar;
    uint32_t rows_per_strip, t4_options, t6_options;
    int32_t x_resolution, y_resolution;
    // strip_counts stays null when the directory has no tag 279; both arrays are indexed by strip.
    uint32_t *strip_offsets, *strip_counts;
    int strip_count;
    uint8_t offsets_seen, counts_seen, colour_map_seen;
    // strip buffer and bit reader
    uint8_t *buffer;
    // Capacity of the buffer, number of valid bytes in it, and index of the next byte to take.
    int buffer_size, fill, position;
    // The strip index is -1 before the first row. strip_rows_decoded, like rows_decoded, counts a
    // row when it is started, not when it is finished.
    int strip, strip_rows_decoded, strip_rows;
    int rows_decoded;
    // The current byte, shifted after each bit so that the next one is at the end next_bit looks
    // at.
    uint8_t byte;
    int bits_left;
    // run-length and mode decoding
    int run_node, zeros, mode_node;
    // Set once eight zeros have led out of the run tree; run_bit then only counts zeros until a
    // one arrives.
    uint8_t in_eol;
    int colour; // 0 white, 1 black
    // Pixels of the row decoded so far, including those still pending; in Group 4 this is also the
    // position a0.
    int row_pixels;
    uint8_t new_row;
    // The part of the last run that did not fit the caller's buffer, kept for the next read.
    int pending_count, pending_colour;
    // Group 4 changing-element lines
    uint16_t *reference, *coding;
    // reference_count includes the three closing entries, while coding_count gets them only in
    // start_row. reference_hint is the index where the search for b1 resumes.
    int reference_count, coding_count, reference_hint;
    // Zero while a0 is still the imaginary element just before the first pixel of the row.
    uint8_t a0_started;
    // 0 while mode codes are read, 1 and 2 while the first and second run of a horizontal mode are
    // read.
    int horizontal_step;
    // output of the current read
    uint8_t *out;
    // Counted in pixels of four bytes, not in bytes.
    size_t out_left;
};

int tiff_read(PICTURE_STREAM *stream, uint8_t *buffer, size_t byte_count);
int tiff_info(PICTURE_STREAM *stream, PICTURE_INFO *info);
int tiff_close(PICTURE_STREAM **handle);

const PICTURE_OPERATIONS TIFF_OPERATIONS = {
    picture_common_size, tiff_read, nullptr, tiff_info, nullptr, nullptr, tiff_close,
};

// Frees what the stream owns and then the stream itself, so the pointer must not be used
// afterwards.
void free_tiff(TIFF_STREAM *tiff) {
    if (tiff->common.file >= 0) close(tiff->common.file);
    release(tiff->strip_offsets);
    release(tiff->strip_counts);
    release(tiff->buffer);
    release(tiff->reference);
    release(tiff->coding);
    release(tiff);
}

// Follows the byte-order mark of the header, so read_directory has to set big_endian before
// calling it.
uint32_t get16(const TIFF_STREAM *tiff, const uint8_t *p) {
    return tiff->big_endian ? load_be16(p) : load_le16(p);
}

uint32_t get32(const TIFF_STREAM *tiff, const uint8_t *p) {
    return tiff->big_endian ? load_be32(p) : load_le32(p);
}

// Offsets count from the start of the file, and a short read is a failure. The file position ends
// just after the bytes read, which read_directory relies on.
int read_at(TIFF_STREAM *tiff, uint32_t offset, void *buffer, size_t count) {
    if (lseek(tiff->common.file, off_t(offset), SEEK_SET) < 0) return PICTURE_CANNOT_READ;
    long got = picture_read_file(tiff->common.file, buffer, count);
    return got == long(count) ? 0 : PICTURE_CANNOT_READ;
}

// Bytes per value, indexed by TIFF field type. read_directory skips types outside 1 to 12, which
// keeps the index in range.
const int TYPE_SIZES[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

enum { TYPE_SHORT = 3, TYPE_LONG = 4, TYPE_RATIONAL = 5 };

// value points into the entry table that read_directory frees after its loop, so an entry must not
// be kept longer than that.
struct TIFF_ENTRY {
    int tag, type;
    uint32_t count;
    const uint8_t *value; // the 4-byte value-or-offset field
};

// Reads count values (16 or 32 bits) of an entry, from the entry itself or from its offset.
int read_values(TIFF_STREAM *tiff, const TIFF_ENTRY &e, uint32_t *values, uint32_t count) {
    // Callers have already limited the type to 16 or 32 bits and count to MAX_STRIPS; neither is
    // tested again here.
    int size = TYPE_SIZES[e.type];
    uint8_t stored[MAX_STRIPS * 4];
    const uint8_t *bytes = e.value;
    // The entry's own count decides where the values lie, even if fewer are wanted: three 16-bit
    // values take 6 bytes and so sit at an offset, two fit in the entry. The product is 64 bits
    // wide because a count of 0x80000001 times 2 would wrap to 2 in 32 bits and look as if it
    // fitted.
    if (uint64_t(e.count) * size > 4) {
        int result = read_at(tiff, get32(tiff, e.value), stored, size_t(count) * size);
        if (result) return result;
        bytes = stored;
    }
    for (uint32_t i = 0; i < count; i++)
        values[i] = size == 2 ? get16(tiff, bytes + i * 2) : get32(tiff, bytes + i * 4);
    return 0;
}

bool short_or_long(const TIFF_ENTRY &e) {
    return e.type == TYPE_SHORT || e.type == TYPE_LONG;
}

int read_strip_array(TIFF_STREAM *tiff, const TIFF_ENTRY &e, uint32_t **array) {
    *array = static_cast<uint32_t *>(picture_alloc(size_t(e.count) * sizeof(uint32_t)));
    // The array belongs to the stream from here on, so if reading its values fails it is left for
    // free_tiff.
    if (!*array) return PICTURE_NO_MEMORY;
    return read_values(tiff, e, *array, e.count);
}

// The first value of a 16- or 32-bit entry: in the entry itself, or at its offset when all its
// values take more than four bytes (0 for other types).
int first_value(TIFF_STREAM *tiff, const TIFF_ENTRY &e, uint32_t *value) {
    *value = 0;
    return short_or_long(e) ? read_values(tiff, e, value, 1) : 0;
}

// Stores one directory entry in the stream. Tags not listed are ignored; whether the stored values
// can be decoded together is judged by setup, once the whole directory has been read.
int read_entry(TIFF_STREAM *tiff, const TIFF_ENTRY &e) {
    uint32_t value = 0;
    bool is_short = e.type == TYPE_SHORT;
    // Values are read only after the entry's type has passed its field's test, so that a
    // wrong type is reported as such and not as an unreadable offset.
    int result = 0;
    switch (e.tag) {
    case 256:
    case 257:
        // A wrong type or an empty entry leaves the size unset, and a value above 31 bits is
        // stored as 0. Either way setup reports TIFF_FIELD_MISSING.
        if (!short_or_long(e) || e.count < 1) return 0;
        if ((result = first_value(tiff, e, &value))) return result;
        (e.tag == 256 ? tiff->common.width : tiff->common.height) =
            value > 0x7FFFFFFF ? 0 : int32_t(value);
        return 0;
    case 258: {
        if (!is_short) return -11;
        if (e.count == 1) {
            if ((result = first_value(tiff, e, &value))) return result;
            tiff->bits = int(value);
        } else if (e.count == 3) {
            uint32_t bits[3];
            result = read_values(tiff, e, bits, 3);
            if (result) return result;
            // Three samples of one bit each count as 1. Any other mix, such as 8, 8, 8, becomes 0,
            // which setup refuses as not bi-level.
            tiff->bits = bits[0] == 1 && bits[1] == 1 && bits[2] == 1 ? 1 : 0;
        } else {
            return -12;
        }
        return 0;
    }
    case 259:
        if (!is_short) return -13;
        if ((result = first_value(tiff, e, &value))) return result;
        tiff->compression = int(value);
        return 0;
    case 262:
        if (!is_short) return -14;
        if ((result = first_value(tiff, e, &value))) return result;
        tiff->photometric = int(value);
        return 0;
    case 266:
        if (!is_short) return -15;
        if ((result = first_value(tiff, e, &value))) return result;
        tiff->fill_order = int(value);
        return 0;
    case 273:
        if (!short_or_long(e)) return -16;
        // A second offsets entry would overwrite the pointer to the first array and lose it.
        if (tiff->offsets_seen) return -17;
        if (e.count > MAX_STRIPS) return -18;
        tiff->offsets_seen = 1;
        tiff->strip_count = int(e.count);
        return read_strip_array(tiff, e, &tiff->strip_offsets);
    case 277:
        if (!is_short) return -19;
        if ((result = first_value(tiff, e, &value))) return result;
        // 3 is a valid field value and passes here, but setup accepts only 1 and answers
        // TIFF_NOT_BILEVEL.
        if (value != 1 && value != 3) return -20;
        tiff->samples = int(value);
        return 0;
    case 278:
        if (!short_or_long(e)) return -21;
        if ((result = first_value(tiff, e, &value))) return result;
        tiff->rows_per_strip = value;
        return 0;
    case 279:
        if (!short_or_long(e)) return -22;
        if (tiff->counts_seen) return -23;
        // The offsets have to come first, as they do in a directory sorted by tag. The counts must
        // match because start_row uses one strip index for both arrays.
        if (!tiff->offsets_seen || e.count != uint32_t(tiff->strip_count)) return -24;
        tiff->counts_seen = 1;
        return read_strip_array(tiff, e, &tiff->strip_counts);
    case 282:
    case 283: {
        if (e.type != TYPE_RATIONAL || e.count != 1) return 0;
        uint8_t rational[8];
        result = read_at(tiff, get32(tiff, e.value), rational, 8);
        if (result) return result;
        uint32_t numerator = get32(tiff, rational), denominator = get32(tiff, rational + 4);
        // The quotient drops its fraction: 2045 / 10 gives 204. Denominators 0 and 1 both yield
        // the numerator, which avoids a division by zero.
        uint32_t resolution = denominator > 1 ? numerator / denominator : numerator;
        (e.tag == 282 ? tiff->x_resolution : tiff->y_resolution) = int32_t(resolution & 0x7FFFFFFF);
        return 0;
    }
    case 284:
        if (!is_short) return -25;
        if ((result = first_value(tiff, e, &value))) return result;
        tiff->planar = int(value);
        return 0;
    case 292:
        if (e.type != TYPE_LONG) return -26;
        if ((result = first_value(tiff, e, &value))) return result;
        tiff->t4_options = value;
        return 0;
    case 293:
        if (e.type != TYPE_LONG) return -27;
        if ((result = first_value(tiff, e, &value))) return result;
        tiff->t6_options = value;
        return 0;
    case 317:
        // Only the type is tested; the value is not read and does not affect decoding.
        if (!is_short) return -28;
        return 0;
    case 320:
        if (!is_short) return -29;
        if (tiff->colour_map_seen) return -30;
        // A colour map holds equally many red, green and blue values. Its shape is checked, but
        // its contents are not read.
        if (e.count < 3 || e.count % 3) return -31;
        if (e.count > MAX_STRIPS) return -32;
        tiff->colour_map_seen = 1;
        return 0;
    }
    return 0;
}

// Reads the header and the first directory, then passes the entries to read_entry in file order.
// The link to a following directory is not read.
int read_directory(TIFF_STREAM *tiff) {
    uint8_t header[8];
    long got = picture_read_file(tiff->common.file, header, 8);
    if (got != 8) return PICTURE_CANNOT_READ;
    if (header[0] == 'I' && header[1] == 'I') {
        tiff->big_endian = 0;
    } else if (header[0] == 'M' && header[1] == 'M') {
        tiff->big_endian = 1;
    } else {
        return PICTURE_NOT_THIS_FORMAT;
    }
    // The number 42 is stored in the file's own byte order, so big_endian must be known by now.
    if (get16(tiff, header + 2) != 42) return PICTURE_NOT_THIS_FORMAT;
    uint8_t count_bytes[2];
    int result = read_at(tiff, get32(tiff, header + 4), count_bytes, 2);
    if (result) return result;
    int count = int(get16(tiff, count_bytes));
    if (count > MAX_ENTRIES) return PICTURE_NOT_THIS_FORMAT;
    uint8_t *entries = static_cast<uint8_t *>(picture_alloc(size_t(count) * 12));
    if (!entries) return PICTURE_NO_MEMORY;
    // There is no seek: the position is still just behind the entry count that read_at fetched,
    // where the first entry begins.
    if (picture_read_file(tiff->common.file, entries, size_t(count) * 12) != count * 12) {
        release(entries);
        return PICTURE_CANNOT_READ;
    }
    // Values for fields the directory leaves out; they must be set before the loop, whose entries
    // overwrite them. Compression 1 is not decodable here, so a file without that tag is refused
    // by setup.
    tiff->bits = 1;
    tiff->compression = 1;
    tiff->photometric = 1;
    tiff->fill_order = 1;
    tiff->samples = 1;
    tiff->planar = 1;
    for (int i = 0; i < count && !result; i++) {
        const uint8_t *p = entries + i * 12;
        TIFF_ENTRY e = {int(get16(tiff, p)), int(get16(tiff, p + 2)), get32(tiff, p + 4), p + 8};
        if (e.type < 1 || e.type > 12) continue;
        result = read_entry(tiff, e);
    }
    release(entries);
    return result;
}

// Checks that the collected fields describe a picture this decoder can handle, then allocates the
// buffers and prepares the state for the first start_row.
int setup(TIFF_STREAM *tiff) {
    int width = tiff->common.width, height = tiff->common.height;
    if (width <= 0 || height <= 0 || !tiff->offsets_seen || tiff->strip_count == 0)
        return TIFF_FIELD_MISSING;
    if (tiff->samples != 1 || tiff->bits != 1) return TIFF_NOT_BILEVEL;
    if (tiff->planar != 1) return TIFF_BAD_PLANAR;
    if (tiff->compression < 2 || tiff->compression > 4) return TIFF_BAD_COMPRESSION;
    // Group 3 may have no options or bit 2 alone, which announces fill bits before an end of line;
    // run_bit takes these as extra zeros. Bit 0, two-dimensional coding, is refused.
    if ((tiff->compression == 3 && tiff->t4_options != 0 && tiff->t4_options != 4) ||
        (tiff->compression == 4 && tiff->t6_options != 0))
        return TIFF_BAD_OPTIONS;
    if (tiff->fill_order != 1 && tiff->fill_order != 2) return TIFF_BAD_FILL_ORDER;
    int size = 8192;
    if (tiff->strip_counts) {
        uint32_t largest = 0;
        for (int i = 0; i < tiff->strip_count; i++)
            if (tiff->strip_counts[i] > largest) largest = tiff->strip_counts[i];
        // Large enough for the biggest strip, within 16 to 32768 bytes: a largest strip of 1200
        // bytes gives 1200, one of 100000 gives 32768 and is then read in pieces by next_bit.
        size = largest < 16 ? 16 : largest > 32768 ? 32768 : int(largest);
    }
    tiff->buffer_size = size;
    tiff->buffer = static_cast<uint8_t *>(picture_alloc(size_t(size)));
    if (!tiff->buffer) return PICTURE_NO_MEMORY;
    if (tiff->compression == 4) {
        // Admits widths up to 32764 (32764 * 2 + 6 = 65534), so that each column fits in the 15
        // bits below BLACK_BIT.
        if (long(width) * 2 + 6 > 65534) return TIFF_BAD_GROUP4_WIDTH;
        // Room for at most width changing elements, a limit kept by emit_to, and the three entries
        // added by close_line.
        tiff->reference = static_cast<uint16_t *>(picture_alloc(size_t(width + 3) * 2));
        tiff->coding = static_cast<uint16_t *>(picture_alloc(size_t(width + 3) * 2));
        if (!tiff->reference || !tiff->coding) return PICTURE_NO_MEMORY;
    }
    // start_row increments the index before using it, so -1 makes the first row load strip 0.
    tiff->strip = -1;
    tiff->new_row = 1;
    return 0;
}

// ---- Decoding ----

int next_bit(TIFF_STREAM *tiff) {
    // Returns 0 or 1, or a negative code when no more data can be read. A refill continues at the
    // current file position, so nothing else may move it while a strip is being decoded.
    if (tiff->bits_left == 0) {
        if (tiff->position >= tiff->fill) {
            long got =
                picture_read_file(tiff->common.file, tiff->buffer, size_t(tiff->buffer_size));
            if (got <= 0) return PICTURE_CANNOT_READ;
            tiff->fill = int(got);
            tiff->position = 0;
        }
        tiff->byte = tiff->buffer[tiff->position++];
        tiff->bits_left = 8;
    }
    tiff->bits_left--;
    int bit;
    // Order 1 takes the highest bit first, order 2 the lowest. The code 00110101 is therefore
    // stored as 0x35 in order 1 and as 0xAC in order 2.
    if (tiff->fill_order == 1) {
        bit = tiff->byte >> 7;
        tiff->byte = uint8_t(tiff->byte << 1);
    } else {
        bit = tiff->byte & 1;
        tiff->byte >>= 1;
    }
    return bit;
}

void write_pixels(TIFF_STREAM *tiff, int colour, size_t count) {
    // Colour 1 stands for bit value 1, which photometric 1 displays as white. With photometric 1 a
    // run of colour 1 becomes 255; with 0 it becomes 0.
    uint8_t value = uint8_t((colour == 1) == (tiff->photometric == 1) ? 255 : 0);
    uint8_t pixel[4] = {value, value, value, 0};
    uint32_t word;
    memcpy(&word, pixel, 4);
    uint8_t *out = tiff->out;
    // memcpy lets the caller's buffer have any alignment. The count must not exceed out_left;
    // emit_run sees to that.
    for (size_t i = 0; i < count; i++) memcpy(out + i * 4, &word, 4);
    tiff->out = out + count * 4;
    tiff->out_left -= count;
}

// Hands out a run; what the current request cannot take stays pending.
void emit_run(TIFF_STREAM *tiff, int colour, int count) {
    // With 300 pixels still wanted, a run of 1000 writes 300 and leaves 700 pending. Any earlier
    // pending run is overwritten, so tiff_read drains it before decoding further.
    size_t n = size_t(count) < tiff->out_left ? size_t(count) : tiff->out_left;
    write_pixels(tiff, colour, n);
    tiff->pending_count = count - int(n);
    tiff->pending_colour = colour;
}

// Group 4: emits pixels of the current colour up to position target, noting a colour change.
int emit_to(TIFF_STREAM *tiff, int target) {
    int count = target - tiff->row_pixels;
    // A target left of a0 or beyond the row can only come from damaged data; stopping here keeps
    // the count from going negative.
    if (count < 0 || target > tiff->common.width) return TIFF_BAD_CODE;
    // An empty run records no changing element, so the runs on either side of it merge if they
    // share a colour.
    if (count == 0) return 0;
    int c = tiff->colour;
    // A row is taken to begin white, so only a black start is recorded there; later an element is
    // added when the colour differs from the last one recorded. White 10, black 5, white gives 10
    // with BLACK_BIT, then 15.
    bool change = tiff->coding_count == 0
                      ? c == 1
                      : ((tiff->coding[tiff->coding_count - 1] & BLACK_BIT) != 0) != (c == 1);
    if (change) {
        // Keeps three slots free for close_line.
        if (tiff->coding_count >= tiff->common.width) return TIFF_BAD_CODE;
        // row_pixels is still the start of the run here, so this has to precede its update.
        tiff->coding[tiff->coding_count++] = uint16_t(tiff->row_pixels | (c ? BLACK_BIT : 0));
    }
    tiff->row_pixels = target;
    emit_run(tiff, c, count);
    return 0;
}

// Ends a line with white, black and white entries at the width, so a search finds b1 of either
// colour, and b2 after it, without leaving the array.
void close_line(uint16_t *line, int *count, int width) {
    line[(*count)++] = uint16_t(width);
    line[(*count)++] = uint16_t(width | BLACK_BIT);
    line[(*count)++] = uint16_t(width);
}

// b1: the first changing element right of a0 whose colour is not the current one; b2 follows it.
void find_b1_b2(TIFF_STREAM *tiff, int *b1, int *b2) {
    const uint16_t *ref = tiff->reference;
    int n = tiff->reference_count, i = tiff->reference_hint;
    // At the start of a row a0 is -1, so that an element in column 0 still counts as lying to its
    // right.
    int a0 = tiff->a0_started ? tiff->row_pixels : -1;
    while (i < n - 1 && (ref[i] & ~BLACK_BIT) <= a0) i++;
    // Saved before the colour step below, because the element skipped there may be the one needed
    // after the colour changes. Since a0 does not move left within a row, the search can resume
    // here.
    tiff->reference_hint = i;
    // Elements alternate in colour up to the closing ones, which share one column, so a single
    // step is enough. With elements 10 black and 15 white and a0 at 12, current black gives b1 =
    // 15, while current white moves on to the next element.
    if (((ref[i] & BLACK_BIT) != 0) == (tiff->colour == 1) && i < n - 1) i++;
    *b1 = ref[i] & ~BLACK_BIT;
    *b2 = ref[i + 1 < n ? i + 1 : i] & ~BLACK_BIT;
}

// Resets the row state, makes the finished Group 4 row the reference line, and loads the next
// strip when the current one has no rows left.
int start_row(TIFF_STREAM *tiff) {
    // Tested before new_row is cleared, so further reads after the last row keep returning
    // PICTURE_PAST_END.
    if (tiff->rows_decoded >= tiff->common.height) return PICTURE_PAST_END;
    tiff->new_row = 0;
    tiff->row_pixels = 0;
    tiff->colour = 0;
    tiff->run_node = tiff->zeros = tiff->mode_node = 0;
    tiff->in_eol = 0;
    if (tiff->compression == 2) tiff->bits_left = 0; // rows start on a byte boundary
    int width = tiff->common.width;
    if (tiff->compression == 4) {
        close_line(tiff->coding, &tiff->coding_count, width);
        // The two buffers trade places: the row just closed becomes the reference, and the old
        // reference is reused for the new row.
        uint16_t *swap = tiff->reference;
        tiff->reference = tiff->coding;
        tiff->reference_count = tiff->coding_count;
        tiff->coding = swap;
        tiff->coding_count = 0;
        tiff->reference_hint = 0;
        tiff->a0_started = 0;
        tiff->horizontal_step = 0;
    }
    if (tiff->strip_rows_decoded >= tiff->strip_rows) {
        int s = ++tiff->strip;
        if (s >= tiff->strip_count) return PICTURE_PAST_END;
        size_t size = size_t(tiff->buffer_size);
        // Keeps the first read within the strip's byte count; a larger strip just fills the
        // buffer.
        if (tiff->strip_counts && tiff->strip_counts[s] < size) size = tiff->strip_counts[s];
        if (lseek(tiff->common.file, off_t(tiff->strip_offsets[s]), SEEK_SET) < 0)
            return PICTURE_CANNOT_READ;
        long got = picture_read_file(tiff->common.file, tiff->buffer, size);
        if (got <= 0) return PICTURE_CANNOT_READ;
        tiff->fill = int(got);
        tiff->position = 0;
        tiff->bits_left = 0;
        uint32_t rows = tiff->rows_per_strip;
        uint32_t remaining = uint32_t(tiff->common.height - tiff->rows_decoded);
        // The last strip takes whatever rows are left, as does a strip without a usable row count.
        // With height 100 and 40 rows per strip, the strips hold 40, 40 and 20 rows.
        if (rows == 0 || rows > remaining || s == tiff->strip_count - 1) rows = remaining;
        tiff->strip_rows = int(rows);
        tiff->strip_rows_decoded = 0;
        if (tiff->compression == 4) {
            // Each strip is coded on its own and starts against an all-white line, so the
            // reference set up by the swap above is replaced.
            tiff->reference_count = 0;
            close_line(tiff->reference, &tiff->reference_count, width);
        }
    }
    tiff->strip_rows_decoded++;
    tiff->rows_decoded++;
    return 0;
}

// One bit through the run-length tree of the current colour: 0, or a code.
int run_bit(TIFF_STREAM *tiff, int bit) {
    int width = tiff->common.width;
    if (tiff->in_eol) {
        // Eleven or more zeros and a one: an end of line, fill bits included.
        if (bit == 0) {
            tiff->zeros++;
            return 0;
        }
        // An end of line may precede a row's runs and is skipped, leaving the row to begin in
        // white. Group 4 has no such code between runs, so there it is an error.
        if (tiff->zeros < 11 || tiff->compression == 4) return TIFF_BAD_CODE;
        tiff->in_eol = 0;
        tiff->zeros = 0;
        tiff->run_node = 0;
        tiff->colour = 0;
        return 0;
    }
    const CODE_TREE &tree = tiff->colour ? code_trees()->black : code_trees()->white;
    int link = tree.next[tiff->run_node][bit];
    // Counts the zeros a code begins with. A one pushes the count far below zero, so that later
    // zeros in the same code cannot reach 8.
    tiff->zeros = bit ? -1000 : tiff->zeros + 1;
    if (link == 0) {
        // No run code starts with eight zeros, so the tree gives out exactly there and only an end
        // of line can follow.
        if (bit == 0 && tiff->zeros >= 8) {
            tiff->in_eol = 1;
            return 0;
        }
        return TIFF_BAD_CODE;
    }
    if (link > 0) {
        tiff->run_node = link;
        return 0;
    }
    tiff->run_node = 0;
    tiff->zeros = 0;
    int run = -link - 1;
    // Checked before anything is written, so that a run cannot spill over into the next row.
    if (run > width - tiff->row_pixels) return TIFF_BAD_CODE;
    if (tiff->compression == 4) {
        int result = emit_to(tiff, tiff->row_pixels + run);
        if (result) return result;
    } else {
        tiff->row_pixels += run;
        emit_run(tiff, tiff->colour, run);
    }
    // White 200 arrives as 192 and then 8, and the colour flips only after the 8. Returning here
    // also means that a row filled by a make-up code still reads its terminating code, 0 if need
    // be, before it ends.
    if (run >= 64) return 0; // make-up code: the same colour continues
    tiff->colour ^= 1;
    if (tiff->compression == 4) {
        // The first run raises the step to 2 and the second to 3, which returns control to the
        // mode codes. The colour has then flipped twice and is back to what it was.
        if (++tiff->horizontal_step < 3) return 0;
        tiff->horizontal_step = 0;
        tiff->a0_started = 1;
    }
    if (tiff->row_pixels == width) tiff->new_row = 1;
    return 0;
}

// Takes one bit through the mode tree. A completed pass or vertical mode emits pixels at once,
// while a horizontal mode hands the following bits to run_bit.
int mode_bit(TIFF_STREAM *tiff, int bit) {
    int link = code_trees()->modes.next[tiff->mode_node][bit];
    if (link == 0) return TIFF_BAD_CODE; // extension, end of line or no code
    if (link > 0) {
        tiff->mode_node = link;
        return 0;
    }
    tiff->mode_node = 0;
    int mode = -link - 1;
    if (mode == MODE_HORIZONTAL) {
        tiff->horizontal_step = 1;
        tiff->run_node = tiff->zeros = 0;
        return 0;
    }
    int b1, b2;
    find_b1_b2(tiff, &b1, &b2);
    // Pass extends the current colour to b2; vertical ends it at b1 plus the offset. Code 011 is
    // mode 6, so with b1 = 20 the run ends at 20 + 6 - 5 = 21.
    int result = emit_to(tiff, mode == MODE_PASS ? b2 : b1 + mode - MODE_VERTICAL_0);
    if (result) return result;
    tiff->a0_started = 1;
    // After a pass the same colour continues below b2, so only vertical modes flip it.
    if (mode != MODE_PASS) tiff->colour ^= 1;
    if (tiff->row_pixels == tiff->common.width) tiff->new_row = 1;
    return 0;
}

// Fills the buffer with four-byte pixels, decoding bit by bit until it is full. All decoding state
// lives in the stream, so a request may end in the middle of a run and the next one carries on
// there. On failure, pixels already written stay in the buffer.
int tiff_read(PICTURE_STREAM *stream, uint8_t *buffer, size_t byte_count) {
    if (!stream || stream->kind != KIND_TIFF) return PICTURE_BAD_STREAM;
    if (byte_count % 4) return PICTURE_BAD_COUNT;
    TIFF_STREAM *tiff = reinterpret_cast<TIFF_STREAM *>(stream);
    tiff->out = buffer;
    tiff->out_left = byte_count / 4;
    while (tiff->out_left) {
        // Must come before the new_row test: the last run of a row can set new_row while part of
        // it is still waiting to be written.
        if (tiff->pending_count) {
            emit_run(tiff, tiff->pending_colour, tiff->pending_count);
            continue;
        }
        int result;
        if (tiff->new_row && (result = start_row(tiff))) return result;
        int bit = next_bit(tiff);
        if (bit < 0) return bit;
        // The same bit stream feeds two trees: Group 4 reads mode codes except within a horizontal
        // mode, and the other compressions read run codes throughout.
        if (tiff->compression == 4 && tiff->horizontal_step == 0) {
            result = mode_bit(tiff, bit);
        } else {
            result = run_bit(tiff, bit);
        }
        if (result) return result;
    }
    return 0;
}

int tiff_info(PICTURE_STREAM *stream, PICTURE_INFO *info) {
    if (!stream || stream->kind != KIND_TIFF) return PICTURE_BAD_STREAM;
    TIFF_STREAM *tiff = reinterpret_cast<TIFF_STREAM *>(stream);
    // Fields of the result other than the two resolutions are reported as zero.
    memset(info, 0, sizeof *info);
    info->x_resolution = tiff->x_resolution;
    info->y_resolution = tiff->y_resolution;
    return 0;
}

int tiff_close(PICTURE_STREAM **handle) {
    if (!handle || !*handle || (*handle)->kind != KIND_TIFF) return PICTURE_BAD_STREAM;
    free_tiff(reinterpret_cast<TIFF_STREAM *>(*handle));
    *handle = nullptr;
    return 0;
}

// Frees nothing on failure: the open file and any arrays stay recorded in the stream, where
// free_tiff can find them.
int open_tiff(PICTURE_STREAM *stream, const char *path) {
    TIFF_STREAM *tiff = reinterpret_cast<TIFF_STREAM *>(stream);
    tiff->common.file = picture_open_file(path);
    if (tiff->common.file < 0) return PICTURE_CANNOT_OPEN;
    int result = read_directory(tiff);
    return result ? result : setup(tiff);
}

} // namespace

int tiff_open(PICTURE_STREAM **handle, const char *path) {
    // The size passed must be that of the whole TIFF_STREAM, since open_tiff casts the stream it
    // receives to that type.
    return picture_open_stream(handle, sizeof(TIFF_STREAM), KIND_TIFF, &TIFF_OPERATIONS, path,
                               open_tiff);
}
