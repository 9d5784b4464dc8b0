// CRC-32 of PNG chunks: the reflected polynomial EDB88320 with a 256-entry table made on the
// first call and kept for the life of the process.
#include "console/lib/crc.h"

namespace {

struct CRC_TABLE {
    uint32_t entries[256];
};

CRC_TABLE make_crc_table() {
    CRC_TABLE table;
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table.entries[n] = c;
    }
    return table;
}

} // namespace

uint32_t crc_update(uint32_t running, const uint8_t *bytes, int length) {
    // Made once even when several threads make the first call together.
    static const CRC_TABLE table = make_crc_table();
    const uint32_t *crc_table = table.entries;
    uint32_t c = ~running;
    for (int i = 0; i < length; i++) c = crc_table[(c ^ bytes[i]) & 0xff] ^ (c >> 8);
    return ~c;
}
