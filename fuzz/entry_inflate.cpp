// Inflate on fuzzer bytes. zlib's raw inflate is the oracle: whatever it decodes, ours must
// decode to the same bytes (the one deliberate difference, length 258 coded as symbol 284 with
// extra value 31, is refused with -11), and the bytes after the stream must match its unused
// input.
#include "fuzz/fuzz_entries.h"

#include <cstring>
#include <vector>
#include <zlib.h>

#include "console/lib/inflate.h"

namespace {

// Output beyond this is not compared (the ratio of DEFLATE bounds it anyway).
const size_t OUTPUT_LIMIT = size_t(64) << 20;

struct SOURCE {
    const uint8_t *data;
    size_t left;
    size_t piece; // largest piece handed out per read call
};

int read_source(void *context, uint8_t *buffer, int maximum) {
    SOURCE *s = static_cast<SOURCE *>(context);
    size_t n = s->left < s->piece ? s->left : s->piece;
    if (n > size_t(maximum)) n = size_t(maximum);
    memcpy(buffer, s->data, n);
    s->data += n;
    s->left -= n;
    return int(n);
}

int write_sink(void *context, const uint8_t *bytes, int count) {
    std::vector<uint8_t> *out = static_cast<std::vector<uint8_t> *>(context);
    if (out->size() < OUTPUT_LIMIT) out->insert(out->end(), bytes, bytes + count);
    return count;
}

struct OURS {
    SOURCE source;
    std::vector<uint8_t> out;
};

int read_ours(void *context, uint8_t *buffer, int maximum) {
    return read_source(&static_cast<OURS *>(context)->source, buffer, maximum);
}
int write_ours(void *context, const uint8_t *bytes, int count) {
    return write_sink(&static_cast<OURS *>(context)->out, bytes, count);
}

// zlib's raw inflate over the whole stream: Z_STREAM_END with the output and unused input
// count, or another zlib code.
int zlib_inflate(const uint8_t *data, size_t size, std::vector<uint8_t> *out, size_t *unused) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) return Z_MEM_ERROR;
    z.next_in = const_cast<uint8_t *>(data);
    z.avail_in = uInt(size);
    uint8_t buffer[16384];
    int r;
    do {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        r = inflate(&z, Z_NO_FLUSH);
        size_t got = sizeof buffer - z.avail_out;
        if (out->size() < OUTPUT_LIMIT) out->insert(out->end(), buffer, buffer + got);
    } while (r == Z_OK);
    *unused = z.avail_in;
    inflateEnd(&z);
    return r;
}

} // namespace

int fuzz_inflate(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks how the stream is handed out: whole, or in small pieces that make
    // the decoder refill its input in the middle of codes.
    static const size_t PIECES[4] = {32768, 1, 7, 300};
    size_t piece = PIECES[data[0] & 3];
    data++;
    size--;

    OURS ours = {{data, size, piece}, {}};
    static INFLATE_REMAINDER remainder;
    remainder.count = -1;
    int r = inflate(&ours, read_ours, write_ours, &remainder);

    std::vector<uint8_t> expected;
    size_t unused = 0;
    int z = zlib_inflate(data, size, &expected, &unused);
    if (z != Z_STREAM_END) return 0; // zlib refuses: ours may refuse or accept (see above)
    if (r == -11) return 0;
    if (r != 0) return 1;
    size_t n = expected.size() < ours.out.size() ? expected.size() : ours.out.size();
    if (expected.size() != ours.out.size() && n < OUTPUT_LIMIT) return 2;
    if (n > 0 && memcmp(expected.data(), ours.out.data(), n) != 0) return 3;
    // The remainder is what was left of the last piece read; with the whole stream in one
    // piece that is exactly zlib's unused input.
    if (remainder.count < 0 || remainder.count > int(sizeof remainder.bytes)) return 4;
    if (piece >= size && size <= sizeof remainder.bytes) {
        if (size_t(remainder.count) != unused) return 5;
        if (unused > 0 && memcmp(remainder.bytes, data + size - unused, unused) != 0) return 6;
    }
    return 0;
}
