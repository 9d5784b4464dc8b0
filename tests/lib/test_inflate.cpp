// Tests of the inflate decompressor: it decodes zlib's streams of every level and strategy and
// our own, hands back the bytes after the stream, and gives each error code on crafted
// streams; on damaged streams it gives the same results as a plain bit-by-bit tree walker.
#include "pack_corpus.h"

#include <gtest/gtest.h>

#include <pthread.h>

namespace {

// Writes test streams: numbers least significant bit first, Huffman codes most significant
// bit first.
struct BIT_WRITER {
    BYTES bytes;
    int used = 8;
    void put(uint32_t value, int n) {
        for (int i = 0; i < n; i++) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= ((value >> i) & 1) << used++;
        }
    }
    void code(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; i--) put((value >> i) & 1, 1);
    }
    void fixed_symbol(int sym) {
        if (sym < 144)
            code(0x30 + sym, 8);
        else if (sym < 256)
            code(0x190 + sym - 144, 9);
        else if (sym < 280)
            code(sym - 256, 7);
        else
            code(0xc0 + sym - 280, 8);
    }
};

struct CL_SYMBOL {
    int sym, extra_bits, extra;
};

const int CL_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A dynamic block header with a complete code-length code (symbols 10 to 15 get 5 bits, the
// others 4), followed by the given code-length symbols.
void dynamic_header(BIT_WRITER *w, int final, int hlit, int hdist,
                    const std::vector<CL_SYMBOL> &symbols) {
    int len[19], code[19];
    for (int s = 0; s < 19; s++) len[s] = s >= 10 && s <= 15 ? 5 : 4;
    int next4 = 0, next5 = 26;
    for (int s = 0; s < 19; s++) code[s] = len[s] == 4 ? next4++ : next5++;
    w->put(final, 1);
    w->put(2, 2);
    w->put(hlit - 257, 5);
    w->put(hdist - 1, 5);
    w->put(15, 4);
    for (int i = 0; i < 19; i++) w->put(len[CL_ORDER[i]], 3);
    for (const CL_SYMBOL &s : symbols) {
        w->code(code[s.sym], len[s.sym]);
        if (s.extra_bits) w->put(s.extra, s.extra_bits);
    }
}

// Code-length symbols that send the lengths one by one.
std::vector<CL_SYMBOL> plain_lengths(const std::vector<int> &lengths) {
    std::vector<CL_SYMBOL> v;
    for (int l : lengths) v.push_back({l, 0, 0});
    return v;
}

std::vector<int> concat(std::vector<int> a, const std::vector<int> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int inflate_code(const BYTES &stream) {
    BYTES out;
    return our_inflate(stream, &out);
}

TEST(Inflate, DecodesZlibAtEveryLevelAndStrategy) {
    struct SETTING {
        int level, strategy;
    };
    std::vector<SETTING> settings;
    for (int level = 0; level <= 9; level++) settings.push_back({level, Z_DEFAULT_STRATEGY});
    for (int strategy : {Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) settings.push_back({6, strategy});
    for (const CORPUS_ITEM &item : corpus()) {
        for (const SETTING &s : settings) {
            SCOPED_TRACE(item.name + " level " + std::to_string(s.level) + " strategy " +
                         std::to_string(s.strategy));
            const BYTES stream = zlib_deflate(item.data, s.level, s.strategy);
            BYTES out;
            ASSERT_EQ(our_inflate(stream, &out), 0);
            EXPECT_TRUE(out == item.data);
        }
    }
}

// The match copy goes in steps of 16, 8 or 4 bytes, or byte by byte, by distance: runs with
// every period from 1 to 40 (overlapping copies among them) and lengths from 3 to 258, each
// period's run between random bytes so that zlib sends it as matches of that distance.
TEST(Inflate, MatchesOfEveryShortDistanceAndLength) {
    BYTES data;
    uint32_t seed = 7;
    auto next = [&seed] { return uint8_t((seed = seed * 1103515245u + 12345u) >> 24); };
    for (int period = 1; period <= 40; period++)
        for (int len : {3, 4, 7, 8, 9, 15, 16, 17, 31, 33, 100, 258, 300}) {
            for (int k = 0; k < 24; k++) data.push_back(next());
            const size_t start = data.size();
            for (int k = 0; k < period; k++) data.push_back(next());
            for (int k = 0; k < len; k++) data.push_back(data[start + size_t(k)]);
        }
    for (int level : {1, 6, 9}) {
        SCOPED_TRACE(level);
        const BYTES stream = zlib_deflate(data, level, Z_DEFAULT_STRATEGY);
        BYTES out;
        ASSERT_EQ(our_inflate(stream, &out), 0);
        EXPECT_TRUE(out == data);
    }
}

TEST(Inflate, DecodesOurOutputInAnyPiecesAndWritesFullBuffers) {
    for (const CORPUS_ITEM &item : corpus()) {
        SCOPED_TRACE(item.name);
        BYTES stream;
        ASSERT_EQ(our_deflate(item.data, &stream), 0);
        for (int piece : {1, 3, 1000, 32768}) {
            if (piece < 10 && stream.size() > 50000) continue;
            STREAM_IO io{&stream, 0, piece};
            ASSERT_EQ(inflate(&io, source_read, sink_write, nullptr), 0) << piece;
            EXPECT_TRUE(io.out == item.data) << piece;
            for (size_t k = 0; k + 1 < io.pieces.size(); k++) EXPECT_EQ(io.pieces[k], 32768);
        }
    }
}

TEST(Inflate, HandsBackTheRestOfTheLastPiece) {
    const BYTES text = english_text(5000, 7);
    BYTES stream;
    ASSERT_EQ(our_deflate(text, &stream), 0);
    const size_t end = stream.size();
    const BYTES trailer = random_bytes(3000, 8);
    stream.insert(stream.end(), trailer.begin(), trailer.end());
    for (int piece : {1, 100, 1024, (int)end, 32768}) {
        STREAM_IO io{&stream, 0, piece};
        INFLATE_REMAINDER *rest = new INFLATE_REMAINDER;
        ASSERT_EQ(inflate(&io, source_read, sink_write, rest), 0);
        EXPECT_TRUE(io.out == text);
        // The piece holding the stream's last byte ends at the next multiple of the piece size.
        const size_t piece_end = std::min(stream.size(), (end + piece - 1) / piece * piece);
        ASSERT_EQ(rest->count, (int)(piece_end - end)) << piece;
        EXPECT_EQ(0, memcmp(rest->bytes, stream.data() + end, rest->count));
        delete rest;
    }
}

TEST(Inflate, LongStoredBlocksInAnyPiecesWithTheRestHandedBack) {
    // zlib's level 0 writes stored blocks of up to 65535 bytes: longer than one read, so the
    // decoder reads them straight into its output, across piece and history boundaries.
    const BYTES data = random_bytes(300000, 31);
    BYTES stream = zlib_deflate(data, 0);
    const size_t end = stream.size();
    const BYTES trailer = random_bytes(100, 32);
    stream.insert(stream.end(), trailer.begin(), trailer.end());
    for (int piece : {1000, 32767, 32768}) {
        STREAM_IO io{&stream, 0, piece};
        INFLATE_REMAINDER *rest = new INFLATE_REMAINDER;
        ASSERT_EQ(inflate(&io, source_read, sink_write, rest), 0) << piece;
        EXPECT_TRUE(io.out == data) << piece;
        for (size_t k = 0; k + 1 < io.pieces.size(); k++) EXPECT_EQ(io.pieces[k], 32768);
        // Whatever was read past the stream's end comes back, and nothing else.
        ASSERT_EQ((size_t)rest->count, io.at - end) << piece;
        EXPECT_EQ(0, memcmp(rest->bytes, stream.data() + end, rest->count));
        delete rest;
    }
}

TEST(Inflate, WindowStartsZeroFilled) {
    // A fixed block: 'a', then a match of 6 at distance 4 reaching 3 bytes before the start.
    BIT_WRITER w;
    w.put(1, 1);
    w.put(1, 2);
    w.fixed_symbol('a');
    w.fixed_symbol(260); // length 6
    w.code(3, 5);        // distance 4
    w.fixed_symbol(256);
    BYTES out;
    ASSERT_EQ(our_inflate(w.bytes, &out), 0);
    EXPECT_EQ(out, (BYTES{'a', 0, 0, 0, 'a', 0, 0}));
}

TEST(Inflate, CraftedStreamsGiveEachErrorCode) {
    struct CASE {
        const char *name;
        BYTES stream;
        int expected;
    };
    std::vector<CASE> cases;
    BIT_WRITER w;

    cases.push_back({"no input", {}, -1});
    w = {};
    w.put(1, 1);
    w.put(3, 2);
    cases.push_back({"block type 3", w.bytes, -4});
    w = {};
    w.put(1, 1);
    w.put(0, 2);
    w.put(5, 16);
    w.put(5, 16);
    w.put(0, 8);
    cases.push_back({"stored length check", w.bytes, -5});

    // Literal/length lengths: 257 codes of 9 bits, an incomplete but usable code.
    const std::vector<int> lit9(257, 9);
    // Distance code: 28 codes of 15 bits, then two of 1 bit (over-subscribed). Inserted in
    // symbol order, the long codes use up the tree's node slots before anything collides.
    std::vector<int> dist_deep(28, 15);
    dist_deep.push_back(1);
    dist_deep.push_back(1);
    w = {};
    dynamic_header(&w, 1, 257, 30, plain_lengths(concat(lit9, dist_deep)));
    cases.push_back({"distance code out of slots", w.bytes, -6});
    // Code-length code: 18 codes of 7 bits, then one of 1 bit.
    w = {};
    w.put(1, 1);
    w.put(2, 2);
    w.put(0, 5);
    w.put(0, 5);
    w.put(15, 4);
    for (int i = 0; i < 19; i++) w.put(i == 2 ? 1 : 7, 3); // order 16 17 18 0 ...: 18 gets 1
    cases.push_back({"code-length code out of slots", w.bytes, -6});
    w = {};
    dynamic_header(&w, 1, 257, 3, plain_lengths(concat(lit9, {1, 1, 1})));
    cases.push_back({"distance codes collide", w.bytes, -7});
    w = {};
    dynamic_header(&w, 1, 257, 1, plain_lengths(concat(std::vector<int>(257, 8), {1})));
    cases.push_back({"literal codes collide", w.bytes, -7});

    w = {};
    w.put(1, 1);
    w.put(1, 2);
    w.fixed_symbol(286);
    cases.push_back({"fixed literal/length 286", w.bytes, -8});
    w = {};
    w.put(1, 1);
    w.put(1, 2);
    w.fixed_symbol('a');
    w.fixed_symbol(257);
    w.code(30, 5);
    cases.push_back({"fixed distance 30", w.bytes, -8});
    // With 257 codes of 9 bits, "11" leads nowhere; the stream ends right there.
    w = {};
    dynamic_header(&w, 1, 257, 1, plain_lengths(concat(lit9, {1})));
    w.put(3, 2);
    cases.push_back({"dynamic code missing", w.bytes, -8});
    w = {};
    dynamic_header(&w, 1, 257, 1, plain_lengths(concat(lit9, {1})));
    // The first bits of the end-of-block code, up to the end of the byte, then nothing.
    const int left = w.used == 8 ? 8 : 8 - w.used;
    w.code(0x100 >> (9 - left), left);
    cases.push_back({"input ends inside a code", w.bytes, -1});

    // Declared counts beyond the alphabets (288 and 32) take part in the code assignment, but
    // like 286 and 287 of the fixed code those symbols have no code. Here the lengths are the
    // fixed code's, so symbols have their fixed codes.
    std::vector<int> fixed_lengths(288, 8);
    for (int sym = 144; sym < 256; sym++) fixed_lengths[sym] = 9;
    for (int sym = 256; sym < 280; sym++) fixed_lengths[sym] = 7;
    for (int sym : {(int)'a', 286}) {
        w = {};
        dynamic_header(&w, 1, 288, 32,
                       plain_lengths(concat(fixed_lengths, std::vector<int>(32, 5))));
        w.fixed_symbol(sym);
        w.fixed_symbol(256);
        cases.push_back({"symbols past the alphabet", w.bytes, sym == 'a' ? 0 : -8});
    }
    w = {};
    dynamic_header(&w, 1, 257, 1, {{16, 2, 0}});
    cases.push_back({"repeat without a length", w.bytes, -9});
    w = {};
    dynamic_header(&w, 1, 257, 1, {{18, 7, 127}, {17, 3, 0}, {18, 7, 127}});
    cases.push_back({"repeat past the counts", w.bytes, -10});
    for (int extra : {31, 30}) {
        // 'a', then length symbol 284 with the extra value, distance 1; 30 means 257.
        w = {};
        w.put(1, 1);
        w.put(1, 2);
        w.fixed_symbol('a');
        w.fixed_symbol(284);
        w.put(extra, 5);
        w.code(0, 5);
        w.fixed_symbol(256);
        cases.push_back({"length 284 with extra 31 or 30", w.bytes, extra == 31 ? -11 : 0});
    }

    for (const CASE &c : cases) EXPECT_EQ(inflate_code(c.stream), c.expected) << c.name;
}

TEST(Inflate, EveryCutOfAStreamEndsTheInput) {
    for (int level : {0, 1, 9}) {
        const BYTES stream = zlib_deflate(english_text(3000, 11), level);
        for (size_t n = 0; n < stream.size(); n++) {
            BYTES cut(stream.begin(), stream.begin() + n);
            EXPECT_EQ(inflate_code(cut), -1) << level << " " << n;
        }
    }
}

TEST(Inflate, WriteFunctionFallingShort) {
    for (size_t size : {100u, 100000u}) {
        const BYTES data = english_text(size, 12);
        const BYTES stream = zlib_deflate(data, 6);
        STREAM_IO io{&stream};
        io.refuse_after = 10;
        EXPECT_EQ(inflate(&io, source_read, sink_write, nullptr), -2) << size;
    }
}

// Both states live off the stack: a thread with a 128 KB stack can compress and decompress.
void *round_trip_on_thread(void *arg) {
    const BYTES &data = *(const BYTES *)arg;
    BYTES packed, unpacked;
    const bool ok =
        our_deflate(data, &packed) == 0 && our_inflate(packed, &unpacked) == 0 && unpacked == data;
    return ok ? arg : nullptr;
}

TEST(Inflate, RoundTripOnASmallStack) {
    const BYTES data = english_text(100000, 15);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 128 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, round_trip_on_thread, (void *)&data), 0);
    void *result = nullptr;
    pthread_join(thread, &result);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(result, (void *)&data);
}

// The decoder as first described: explicit trees of 2n slots walked one bit at a time.
struct REFERENCE {
    const BYTES &in;
    size_t bit = 0;
    BYTES out;

    int get_bit(int *b) {
        if (bit / 8 >= in.size()) return -1;
        *b = (in[bit / 8] >> (bit % 8)) & 1;
        bit++;
        return 0;
    }
    int get(int n, int *v) {
        *v = 0;
        for (int i = 0; i < n; i++) {
            int b;
            if (get_bit(&b)) return -1;
            *v |= b << i;
        }
        return 0;
    }
    struct TREE {
        int n;
        std::vector<int> l[2];
    };
    static int build(TREE *t, int n, const std::vector<int> &lengths) {
        t->n = n;
        t->l[0].assign(2 * n, -1);
        t->l[1].assign(2 * n, -1);
        int bl_count[16] = {0}, next[16];
        for (int len : lengths) bl_count[len]++;
        bl_count[0] = 0;
        int code = 0;
        for (int b = 1; b <= 15; b++) next[b] = code = (code + bl_count[b - 1]) << 1;
        int free_slot = n;
        for (size_t s = 0; s < lengths.size(); s++) {
            if (!lengths[s]) continue;
            const int c = next[lengths[s]]++;
            if ((int)s >= n) continue;
            int node = 2 * n - 1;
            for (int i = lengths[s] - 1; i >= 0; i--) {
                int &slot = t->l[(c >> i) & 1][node];
                if (i == 0) {
                    if (slot != -1) return -7;
                    slot = (int)s;
                } else if (slot == -1) {
                    if (free_slot >= 2 * n - 1) return -6;
                    node = slot = free_slot++;
                } else if (slot < n) {
                    return -7;
                } else {
                    node = slot;
                }
            }
        }
        return 0;
    }
    int decode(const TREE &t) {
        int node = 2 * t.n - 1;
        for (;;) {
            int b;
            if (get_bit(&b)) return -1;
            const int next = t.l[b][node];
            if (next == -1) return -8;
            if (next < t.n) return next;
            node = next;
        }
    }
    int run() {
        static const int LB[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const int DB[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                   33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static const int ORDER[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
        int final = 0;
        while (!final) {
            int type;
            if (get(1, &final) || get(2, &type)) return -1;
            if (type == 3) return -4;
            if (type == 0) {
                bit = (bit + 7) / 8 * 8;
                int len, nlen;
                if (get(16, &len) || get(16, &nlen)) return -1;
                if (nlen != (~len & 0xffff)) return -5;
                for (int i = 0; i < len; i++) {
                    int v;
                    if (get(8, &v)) return -1;
                    out.push_back((uint8_t)v);
                }
                continue;
            }
            TREE lit, dist;
            if (type == 1) {
                std::vector<int> l(288), d(30, 5);
                for (int s = 0; s < 288; s++) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
                build(&lit, 286, l);
                build(&dist, 30, d);
            } else {
                int hlit, hdist, hclen;
                if (get(5, &hlit) || get(5, &hdist) || get(4, &hclen)) return -1;
                hlit += 257, hdist += 1, hclen += 4;
                std::vector<int> cl(19);
                for (int i = 0; i < hclen; i++)
                    if (get(3, &cl[ORDER[i]])) return -1;
                TREE clt;
                if (int r = build(&clt, 19, cl)) return r;
                std::vector<int> lengths;
                int prev = 0;
                while ((int)lengths.size() < hlit + hdist) {
                    const int sym = decode(clt);
                    if (sym < 0) return sym;
                    int rep, value = 0;
                    if (sym < 16) {
                        lengths.push_back(prev = sym);
                        continue;
                    }
                    if (sym == 16) {
                        if (lengths.empty()) return -9;
                        if (get(2, &rep)) return -1;
                        rep += 3;
                        value = prev;
                    } else {
                        if (get(sym == 17 ? 3 : 7, &rep)) return -1;
                        rep += sym == 17 ? 3 : 11;
                        prev = 0;
                    }
                    if ((int)lengths.size() + rep > hlit + hdist) return -10;
                    lengths.insert(lengths.end(), rep, value);
                }
                if (int r =
                        build(&lit, 286, std::vector<int>(lengths.begin(), lengths.begin() + hlit)))
                    return r;
                if (int r =
                        build(&dist, 30, std::vector<int>(lengths.begin() + hlit, lengths.end())))
                    return r;
            }
            for (;;) {
                const int sym = decode(lit);
                if (sym < 0) return sym;
                if (sym < 256) {
                    out.push_back((uint8_t)sym);
                    continue;
                }
                if (sym == 256) break;
                int extra;
                const int e = sym < 265 || sym == 285 ? 0 : (sym - 261) / 4;
                if (get(e, &extra)) return -1;
                if (sym == 284 && extra == 31) return -11;
                const int len = LB[sym - 257] + extra;
                const int dsym = decode(dist);
                if (dsym < 0) return dsym;
                const int de = dsym < 4 ? 0 : dsym / 2 - 1;
                if (get(de, &extra)) return -1;
                const size_t d = DB[dsym] + extra;
                for (int i = 0; i < len; i++)
                    out.push_back(out.size() >= d ? out[out.size() - d] : 0);
            }
        }
        return 0;
    }
};

TEST(Inflate, DamagedStreamsGiveTheTreeWalkersResults) {
    std::vector<BYTES> seeds;
    const BYTES text = english_text(2000, 13);
    BYTES ours;
    our_deflate(text, &ours);
    seeds.push_back(ours);
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY})
        seeds.push_back(zlib_deflate(text, 6, strategy));
    std::mt19937 gen(14);
    int counts[12] = {0};
    for (int round = 0; round < 4000; round++) {
        BYTES s = seeds[round % seeds.size()];
        if (round % 4 == 3) {
            // A random dynamic block: random code-length codes and code lengths.
            s = random_bytes(300, round);
            s[0] = (uint8_t)((s[0] & ~6) | 4);
        }
        // Damage the header area more often: that is where the trees come from.
        const int flips = 1 + (int)(gen() % 4);
        for (int f = 0; f < flips; f++) {
            const size_t span = gen() % 2 ? std::min<size_t>(s.size(), 40) : s.size();
            s[gen() % span] ^= (uint8_t)(1u << (gen() % 8));
        }
        if (gen() % 4 == 0) s.resize(gen() % s.size());
        REFERENCE ref{s, 0, {}};
        const int expected = ref.run();
        BYTES out;
        const int got = our_inflate(s, &out, 1 + (int)(gen() % 600));
        ASSERT_EQ(got, expected) << "round " << round;
        if (expected == 0) {
            ASSERT_TRUE(out == ref.out) << "round " << round;
        }
        counts[-expected]++;
    }
    // The damage reaches the tree-building and decoding failures, not only the end of input.
    for (int code : {1, 6, 7, 8, 9, 10}) EXPECT_GT(counts[code], 0) << code;
}

} // namespace
