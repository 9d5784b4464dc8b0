// Cartridges: the payload of the cartridge chunk, finding it among a PNG's chunks with every
// length and both checks (the chunk's CRC and the payload's own) verified, and putting it into
// a label picture before the picture's end.
#include "console/run/cartridge.h"
#include "console/lib/byte_order.h"
#include "console/lib/crc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const char MAGIC[4] = {'C', 'A', 'R', 'T'};
// The longest file read as a cartridge: far more than an 8 MB machine can load.
const size_t LARGEST_FILE = 64u << 20;

void put_be32(std::string *out, uint32_t value) {
    uint8_t b[4];
    store_be32(b, value);
    out->append((const char *)b, 4);
}

// crc_update is handed its length as an int, so the bytes go in pieces of at most 1 << 30, each
// continuing from the CRC of the piece before. No bytes give 0.
uint32_t crc_of(const uint8_t *bytes, size_t n) {
    uint32_t crc = 0;
    for (size_t at = 0; at < n;) {
        int part = n - at > (1u << 30) ? 1 << 30 : int(n - at);
        crc = crc_update(crc, bytes + at, part);
        at += size_t(part);
    }
    return crc;
}

// The length field counts the data alone, while the CRC covers type and data: it starts 4 bytes
// into out, past the length, and runs for data.size() + 4.
std::string chunk(const char *type, const std::string &data) {
    std::string out;
    put_be32(&out, uint32_t(data.size()));
    out.append(type, 4);
    out += data;
    put_be32(&out, crc_of((const uint8_t *)out.data() + 4, data.size() + 4));
    return out;
}

} // namespace

// The order of the fields must stay that of cartridge_from_payload, since nothing in the payload
// names them. A title "AB", a one-byte run and two empty fields give 8 + 6 + 4 + 4 + 5 + 4 = 31
// bytes.
std::string cartridge_payload(const CARTRIDGE &c) {
    std::string out(MAGIC, 4);
    put_be32(&out, CARTRIDGE_VERSION);
    for (const std::string *field : {&c.title, &c.source_name, &c.source, &c.run}) {
        put_be32(&out, uint32_t(field->size()));
        out += *field;
    }
    // The CRC is worked out before put_be32 appends it, so it covers the payload up to here and
    // not itself.
    put_be32(&out, crc_of((const uint8_t *)out.data(), out.size()));
    return out;
}

// Fields are assigned as they are read, so after a failure c may hold some of them. The 12 bytes
// asked for first are magic, version and CRC, which also keeps size - 4 from wrapping.
const char *cartridge_from_payload(const uint8_t *bytes, size_t size, CARTRIDGE *c) {
    if (size < 12 || memcmp(bytes, MAGIC, 4) != 0) return "the cartridge chunk holds no cartridge";
    if (crc_of(bytes, size - 4) != load_be32(bytes + size - 4))
        return "the cartridge's own check (CRC-32 of its payload) does not match";
    if (load_be32(bytes + 4) != CARTRIDGE_VERSION)
        return "the cartridge is of a version this run does not know";
    size_t at = 8, end = size - 4;
    std::string *fields[4] = {&c->title, &c->source_name, &c->source, &c->run};
    for (std::string *field : fields) {
        // at never passes end, so end - at cannot wrap; comparing n with what is left, rather than
        // at + n with end, avoids an overflowing sum.
        if (end - at < 4) return "the cartridge's fields do not fit its chunk";
        uint32_t n = load_be32(bytes + at);
        at += 4;
        if (n > end - at) return "the cartridge's fields do not fit its chunk";
        field->assign((const char *)bytes + at, n);
        at += n;
    }
    if (at != end) return "the cartridge's fields do not fill its chunk";
    if (c->run.empty()) return "the cartridge carries no application";
    // The name is later appended to a folder's path, where a slash or ".." would lead out of that
    // folder. An empty name passes: it means no source is carried.
    if (c->source_name.find('/') != std::string::npos || c->source_name == "." ||
        c->source_name == "..")
        return "the cartridge's source name is not a file name";
    return nullptr;
}

const char *cartridge_from_png(const uint8_t *bytes, size_t size, CARTRIDGE *c) {
    if (size < 8 || memcmp(bytes, SIGNATURE, 8) != 0) return "not a PNG file";
    size_t at = 8;
    bool found = false;
    for (;;) {
        // 12 bytes are the length, type and CRC of a chunk without data.
        if (size - at < 12) return "the PNG ends inside a chunk (the file is cut short)";
        uint32_t n = load_be32(bytes + at);
        if (n > 0x7FFFFFFFu || n > size - at - 12)
            return "the PNG ends inside a chunk (the file is cut short)";
        const uint8_t *type = bytes + at + 4;
        // Other chunks are stepped over by their length, their CRCs unread.
        if (memcmp(type, CARTRIDGE_CHUNK, 4) == 0) {
            if (found) return "the PNG holds two cartridge chunks";
            if (crc_of(type, size_t(n) + 4) != load_be32(type + 4 + n))
                return "the cartridge chunk's CRC does not match (the file is damaged)";
            if (const char *why = cartridge_from_payload(type + 4, n, c)) return why;
            found = true;
        }
        at += 12 + size_t(n);
        // Tested after the step, so IEND must itself fit; bytes behind it are ignored.
        if (memcmp(type, "IEND", 4) == 0) break;
    }
    return found ? nullptr : "a picture without a cartridge (no caRt chunk)";
}

std::string png_with_cartridge(const std::string &label, const CARTRIDGE &c) {
    // The label is this program's own PNG: IEND is its last 12 bytes.
    static const uint8_t END[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    if (label.size() < 8 + 12 || memcmp(label.data(), SIGNATURE, 8) != 0 ||
        memcmp(label.data() + label.size() - 12, END, 12) != 0)
        return "";
    // A label of 1000 bytes gives its first 988, the new chunk, then its 12 bytes of IEND.
    return label.substr(0, label.size() - 12) + chunk(CARTRIDGE_CHUNK, cartridge_payload(c)) +
           label.substr(label.size() - 12);
}

bool is_cartridge_path(const char *path) {
    size_t n = strlen(path);
    // A bare ".png" is refused, having no name before the extension.
    return n > 4 && strcasecmp(path + n - 4, ".png") == 0;
}

int read_cartridge(const char *path, CARTRIDGE *c, const char **why) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        *why = strerror(errno);
        return -1;
    }
    std::string bytes;
    char buffer[65536];
    size_t n;
    // Stops once the limit is passed, so bytes outgrows it by one buffer at most and the size test
    // below can tell.
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0 && bytes.size() <= LARGEST_FILE)
        bytes.append(buffer, n);
    // errno is kept before fclose, which may change it.
    int error = ferror(f) ? errno : 0;
    fclose(f);
    if (error) {
        *why = strerror(error);
        return -1;
    }
    if (bytes.size() > LARGEST_FILE) {
        *why = "larger than 64 MB, more than any cartridge holds";
        return -1;
    }
    *why = cartridge_from_png((const uint8_t *)bytes.data(), bytes.size(), c);
    return *why ? -1 : 0;
}
