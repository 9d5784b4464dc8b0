// Cartridges: an application shared as one PNG picture. The picture is the game's label (its
// screen at some frame); a private ancillary chunk carries the title, the source and the .run
// bytes, so that every PNG reader shows the label and skips the rest.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The chunk type: ancillary (c), private (a), reserved bit clear (R), safe to copy (t).
constexpr char CARTRIDGE_CHUNK[5] = "caRt";
constexpr uint32_t CARTRIDGE_VERSION = 1;

// What a cartridge carries. source_name is the source's file name without its folder (empty,
// with an empty source, for an application exported from a .run file alone).
struct CARTRIDGE {
    std::string title, source_name, source, run;
};

// The chunk's payload: "CART", the version, then title, source name, source and .run bytes,
// each as a 32-bit length and its bytes, then the CRC-32 of everything before it; numbers
// big-endian as in the rest of a PNG.
std::string cartridge_payload(const CARTRIDGE &cartridge);
// The fields of a payload; null when it is whole, else what is wrong with it.
const char *cartridge_from_payload(const uint8_t *bytes, size_t size, CARTRIDGE *cartridge);

// The cartridge inside the bytes of a PNG file: null, or why there is none (not a PNG, no
// cartridge chunk, a damaged one).
const char *cartridge_from_png(const uint8_t *bytes, size_t size, CARTRIDGE *cartridge);
// The PNG label with the cartridge's chunk put in before its end; empty when label is no PNG
// that this can extend.
std::string png_with_cartridge(const std::string &label, const CARTRIDGE &cartridge);

// True when path names a PNG file by its extension (.png in any case).
bool is_cartridge_path(const char *path);
// Reads the cartridge of the file at path: 0, or -1 with *why set (a static text, or the
// system's reason for a file that cannot be read).
int read_cartridge(const char *path, CARTRIDGE *cartridge, const char **why);
