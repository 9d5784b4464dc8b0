// Shared by the compression and checksum tests: a small corpus of inputs, callbacks that feed
// the compressor and decompressor in pieces, and zlib (raw streams) as the reference codec.
#pragma once
#include "console/lib/deflate.h"
#include "console/lib/inflate.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

typedef std::vector<uint8_t> BYTES;

struct CORPUS_ITEM {
    std::string name;
    BYTES data;
};

inline BYTES random_bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    BYTES b(n);
    for (auto &c : b) c = (uint8_t)gen();
    return b;
}

// English-like prose: words of a fixed vocabulary in random order, with punctuation.
inline BYTES english_text(size_t n, uint32_t seed) {
    static const char *const WORDS[] = {
        "the",     "console",  "of",      "and",   "a",        "to",      "in",      "screen",
        "is",      "that",     "program", "with",  "for",      "sprite",  "as",      "it",
        "sound",   "on",       "be",      "by",    "which",    "memory",  "user",    "this",
        "written", "compiler", "window",  "every", "palette",  "colour",  "when",    "into",
        "image",   "source",   "line",    "file",  "listing",  "machine", "thread",  "voice",
        "music",   "before",   "after",   "small", "language", "runs",    "appears", "number"};
    std::mt19937 gen(seed);
    std::string s;
    bool start = true;
    while (s.size() < n) {
        std::string w = WORDS[gen() % (sizeof(WORDS) / sizeof(WORDS[0]))];
        if (start) w[0] = (char)(w[0] - 'a' + 'A');
        s += w;
        const uint32_t r = gen() % 16;
        start = r == 0;
        s += r == 0 ? ".\n" : r == 1 ? ", " : " ";
    }
    s.resize(n);
    return BYTES(s.begin(), s.end());
}

// About 1 MB of mixed material: prose, random bytes, runs, counting words.
inline BYTES mixed_megabyte() {
    BYTES m;
    for (int part = 0; m.size() < (1u << 20); part++) {
        BYTES piece;
        switch (part % 4) {
        case 0:
            piece = english_text(70000, part);
            break;
        case 1:
            piece = random_bytes(30000, part);
            break;
        case 2:
            piece.assign(5000 + part * 97, (uint8_t)part);
            break;
        default:
            for (uint32_t i = 0; i < 20000; i++) {
                const uint32_t v = i * 3;
                piece.insert(piece.end(), {(uint8_t)v, (uint8_t)(v >> 8), 0, 0});
            }
        }
        m.insert(m.end(), piece.begin(), piece.end());
    }
    m.resize(1u << 20);
    return m;
}

inline const std::vector<CORPUS_ITEM> &corpus() {
    static const std::vector<CORPUS_ITEM> items = [] {
        std::vector<CORPUS_ITEM> c;
        c.push_back({"empty", {}});
        c.push_back({"one_byte", {'x'}});
        c.push_back({"equal_100", BYTES(100, 'a')});
        c.push_back({"equal_1000", BYTES(1000, 'a')});
        c.push_back({"random", random_bytes(100000, 1)});
        c.push_back({"english", english_text(60000, 2)});
        c.push_back({"mixed_1mb", mixed_megabyte()});
        // Prose long enough that matches cross the block limits of the compressor.
        c.push_back({"block_limits", english_text(32512 + 32768 * 2 + 1000, 3)});
        return c;
    }();
    return items;
}

// The one context of a compression call: a source of bytes handed out in pieces of at most
// `piece` bytes, and a sink that records what it is given.
struct STREAM_IO {
    const BYTES *data;
    size_t at = 0;
    int piece = 1 << 30;
    BYTES out = {};
    std::vector<int> pieces = {};
    long refuse_after = -1; // accept this many bytes in total, then fall short
};

inline int source_read(void *context, uint8_t *buffer, int maximum) {
    STREAM_IO *s = (STREAM_IO *)context;
    size_t n = s->data->size() - s->at;
    if (n > (size_t)maximum) n = maximum;
    if (n > (size_t)s->piece) n = s->piece;
    if (n) memcpy(buffer, s->data->data() + s->at, n);
    s->at += n;
    return (int)n;
}

inline int sink_write(void *context, const uint8_t *bytes, int count) {
    STREAM_IO *s = (STREAM_IO *)context;
    s->pieces.push_back(count);
    int n = count;
    if (s->refuse_after >= 0 && (long)s->out.size() + n > s->refuse_after)
        n = (int)(s->refuse_after - (long)s->out.size());
    s->out.insert(s->out.end(), bytes, bytes + n);
    return n;
}

inline int our_deflate(const BYTES &in, BYTES *out, int piece = 1 << 30) {
    STREAM_IO io{&in, 0, piece};
    const int r = deflate(&io, source_read, sink_write);
    *out = io.out;
    return r;
}

inline int our_inflate(const BYTES &in, BYTES *out, int piece = 1 << 30,
                       INFLATE_REMAINDER *remainder = nullptr) {
    STREAM_IO io{&in, 0, piece};
    const int r = inflate(&io, source_read, sink_write, remainder);
    *out = io.out;
    return r;
}

inline BYTES zlib_deflate(const BYTES &in, int level, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z;
    memset(&z, 0, sizeof(z));
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    BYTES out(deflateBound(&z, in.size()) + 16);
    z.next_in = (Bytef *)in.data();
    z.avail_in = (uInt)in.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// True when zlib decodes the whole stream without error; the bytes go to out.
inline bool zlib_inflate(const BYTES &in, BYTES *out) {
    z_stream z;
    memset(&z, 0, sizeof(z));
    inflateInit2(&z, -15);
    out->clear();
    z.next_in = (Bytef *)in.data();
    z.avail_in = (uInt)in.size();
    int r;
    do {
        uint8_t buf[65536];
        z.next_out = buf;
        z.avail_out = sizeof(buf);
        r = inflate(&z, Z_NO_FLUSH);
        out->insert(out->end(), buf, buf + (sizeof(buf) - z.avail_out));
    } while (r == Z_OK);
    inflateEnd(&z);
    return r == Z_STREAM_END;
}
