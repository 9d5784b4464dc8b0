// CRC-32 as PNG uses it (reflected polynomial EDB88320, preset and final complement).
#pragma once
#include <cstdint>

// running starts at 0; the result is the CRC-32 of all bytes given so far.
uint32_t crc_update(uint32_t running, const uint8_t *bytes, int length);
