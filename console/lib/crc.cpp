// CRC-32 of PNG chunks: the reflected polynomial EDB88320, eight bytes a step through eight
// 256-entry tables (slicing) made on the first call and kept for the life of the process.
#include "console/lib/crc.h"

namespace {

// entries[k][n]: the CRC of byte n followed by k zero bytes, so that eight bytes are folded in
// with eight independent lookups instead of a chain of eight.
struct CRC_TABLE {
    uint32_t entries[8][256];
};

CRC_TABLE make_crc_table() {
    CRC_TABLE table;
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table.entries[0][n] = c;
    }
    for (int k = 1; k < 8; k++)
        for (int n = 0; n < 256; n++) {
            const uint32_t c = table.entries[k - 1][n];
            table.entries[k][n] = table.entries[0][c & 0xff] ^ (c >> 8);
        }
    return table;
}

uint32_t load_le32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

} // namespace

uint32_t crc_update(uint32_t running, const uint8_t *bytes, int length) {
    // Made once even when several threads make the first call together.
    static const CRC_TABLE table = make_crc_table();
    const uint32_t(*t)[256] = table.entries;
    uint32_t c = ~running;
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        const uint32_t a = c ^ load_le32(bytes + i);
        const uint32_t b = load_le32(bytes + i + 4);
        c = t[7][a & 0xff] ^ t[6][(a >> 8) & 0xff] ^ t[5][(a >> 16) & 0xff] ^ t[4][a >> 24] ^
            t[3][b & 0xff] ^ t[2][(b >> 8) & 0xff] ^ t[1][(b >> 16) & 0xff] ^ t[0][b >> 24];
    }
    for (; i < length; i++) c = t[0][(c ^ bytes[i]) & 0xff] ^ (c >> 8);
    return ~c;
}
