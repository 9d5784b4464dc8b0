// CRC-32 of PNG chunks: the reflected polynomial EDB88320 with a 256-entry table made on the
// first call and kept for the life of the process.
#include "console/lib/crc.h"
#include "console/lib/check.h"

#include <cstdlib>

static uint32_t *make_crc_table() {
    uint32_t *crc_table = (uint32_t *)malloc(256 * sizeof(uint32_t));
    LIB_ASSERT(crc_table != NULL);
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
    return crc_table;
}

uint32_t crc_update(uint32_t running, const uint8_t *bytes, int length) {
    // Made once even when several threads make the first call together.
    static const uint32_t *const crc_table = make_crc_table();
    uint32_t c = ~running;
    for (int i = 0; i < length; i++) c = crc_table[(c ^ bytes[i]) & 0xff] ^ (c >> 8);
    return ~c;
}
