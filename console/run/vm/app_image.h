// The application image and the .run file that holds it: header layout, storage flag, size
// limits and the header checksum. The compiler writes them, the loader checks them; the
// numbers are the stored format and never change.
#pragma once
#include <cstdint>

#include "console/lib/adler32.h"
#include "console/lib/byte_order.h"

// Application image: a 64-byte header of little-endian words, followed by the code,
// string-constant and data zones. The two variable zones follow the data zone in machine
// memory but are not stored.
constexpr uint32_t APP_MAGIC = 0x14C276A6;
constexpr uint32_t APP_VERSION = 2;
constexpr uint32_t APP_HEADER_SIZE = 64;
constexpr uint32_t APP_OFFSET_MAGIC = 0;
constexpr uint32_t APP_OFFSET_VERSION = 4;
constexpr uint32_t APP_OFFSET_CHECKSUM = 8; // Adler-32 of bytes 0..7, 12..63, then the body
constexpr uint32_t APP_OFFSET_ENTRY = 12;
constexpr uint32_t APP_OFFSET_CODE_END = 16;
constexpr uint32_t APP_OFFSET_STRING_CONSTANT_END = 20;
constexpr uint32_t APP_OFFSET_DATA_END = 24;
constexpr uint32_t APP_OFFSET_INTEGER_VARIABLE_END = 28;
constexpr uint32_t APP_OFFSET_STRING_VARIABLE_END = 32;
constexpr uint32_t APP_OFFSET_RESERVED = 36; // 28 bytes, zero
constexpr uint32_t APP_RESERVED_SIZE = 28;

// .run file: one storage flag byte, then the image (stored) or a raw DEFLATE stream.
constexpr uint8_t APP_STORED = 0;
constexpr uint8_t APP_DEFLATED = 1;
constexpr uint32_t APP_FILE_MAX = 32768;      // largest file the compiler writes
constexpr uint32_t APP_LOADER_BUFFER = 65536; // files of this size or more are refused

inline uint32_t app_header_word(const uint8_t *header, uint32_t offset) {
    return load_le32(header + offset);
}

// The checksum of a header and the body (code, string constants, data) that follows it in the
// image or, in the loader, lies elsewhere; the checksum field itself is skipped.
inline uint32_t app_checksum(const uint8_t *header, const uint8_t *body, uint32_t body_size) {
    uint32_t sum = 1;
    adler32(&sum, header, (int)APP_OFFSET_CHECKSUM);
    adler32(&sum, header + APP_OFFSET_CHECKSUM + 4,
            (int)(APP_HEADER_SIZE - APP_OFFSET_CHECKSUM - 4));
    adler32(&sum, body, (int)body_size);
    return sum;
}
