// Tests of the deflate compressor: zlib decodes everything it writes, the output does not depend
// on how the input arrives, and the blocks it emits have the shapes its fixed choices imply
// (checked with a small independent stream parser).
#include "console/lib/deflate_internal.h"
#include "pack_corpus.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// One symbol of a parsed block: a literal (dist 0) or a match.
struct PARSED_SYMBOL {
    int literal_or_len;
    int dist;
    bool operator==(const PARSED_SYMBOL &o) const {
        return literal_or_len == o.literal_or_len && dist == o.dist;
    }
};

struct PARSED_BLOCK {
    int final = 0;
    int type = 0;
    size_t covered = 0; // uncompressed bytes produced by the block
    int dist_codes = 0; // dynamic blocks: distance symbols with a non-zero code length
    std::vector<PARSED_SYMBOL> symbols;
};

// Minimal RFC 1951 parser, bit by bit, with canonical codes decoded by counting.
struct PARSER {
    const BYTES &in;
    size_t bit = 0;
    bool bad = false;

    int get(int n) {
        int v = 0;
        for (int i = 0; i < n; i++, bit++) {
            if (bit / 8 >= in.size()) {
                bad = true;
                return 0;
            }
            v |= ((in[bit / 8] >> (bit % 8)) & 1) << i;
        }
        return v;
    }
    // Decodes with the canonical code (the counting decoder of RFC 1951 readers).
    int decode(const struct CANONICAL &c);
};

struct CANONICAL {
    int count[16] = {0};
    std::vector<int> order; // symbols by code length, then by value
    explicit CANONICAL(const std::vector<int> &lengths) {
        for (int l : lengths) count[l]++;
        count[0] = 0;
        for (int len = 1; len <= 15; len++)
            for (size_t s = 0; s < lengths.size(); s++)
                if (lengths[s] == len) order.push_back((int)s);
    }
};

int PARSER::decode(const CANONICAL &c) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; len++) {
        code |= get(1);
        if (bad) return -1;
        if (code - c.count[len] < first) return c.order[index + (code - first)];
        index += c.count[len];
        first = (first + c.count[len]) << 1;
        code <<= 1;
    }
    bad = true;
    return -1;
}

const int LBASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int LEXT[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int DBASE[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                       33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int DEXT[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Parses a whole stream; false when it is malformed.
bool parse_stream(const BYTES &in, std::vector<PARSED_BLOCK> *blocks) {
    PARSER p{in};
    blocks->clear();
    for (;;) {
        PARSED_BLOCK b;
        b.final = p.get(1);
        b.type = p.get(2);
        if (p.bad || b.type == 3) return false;
        if (b.type == 0) {
            p.bit = (p.bit + 7) / 8 * 8;
            const int len = p.get(16), nlen = p.get(16);
            if (p.bad || nlen != (~len & 0xffff)) return false;
            p.bit += 8 * (size_t)len;
            if (p.bit > 8 * in.size()) return false;
            b.covered = len;
        } else {
            std::vector<int> lit(288), dist(30);
            if (b.type == 1) {
                for (int s = 0; s < 288; s++) lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
                std::fill(dist.begin(), dist.end(), 5);
            } else {
                const int hlit = p.get(5) + 257, hdist = p.get(5) + 1, hclen = p.get(4) + 4;
                static const int ORDER[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                              11, 4,  12, 3, 13, 2, 14, 1, 15};
                std::vector<int> cl(19);
                for (int i = 0; i < hclen; i++) cl[ORDER[i]] = p.get(3);
                const CANONICAL cl_code(cl);
                std::vector<int> lengths;
                while ((int)lengths.size() < hlit + hdist) {
                    const int sym = p.decode(cl_code);
                    if (p.bad) return false;
                    if (sym < 16) {
                        lengths.push_back(sym);
                    } else if (sym == 16) {
                        if (lengths.empty()) return false;
                        const int prev = lengths.back();
                        lengths.insert(lengths.end(), 3 + p.get(2), prev);
                    } else {
                        lengths.insert(lengths.end(), sym == 17 ? 3 + p.get(3) : 11 + p.get(7), 0);
                    }
                }
                if ((int)lengths.size() != hlit + hdist) return false;
                lit.assign(lengths.begin(), lengths.begin() + hlit);
                dist.assign(lengths.begin() + hlit, lengths.end());
                for (int l : dist) b.dist_codes += l != 0;
            }
            const CANONICAL lit_code(lit), dist_code(dist);
            for (;;) {
                const int sym = p.decode(lit_code);
                if (p.bad) return false;
                if (sym < 256) {
                    b.symbols.push_back({sym, 0});
                    b.covered++;
                } else if (sym == 256) {
                    break;
                } else {
                    const int len = LBASE[sym - 257] + p.get(LEXT[sym - 257]);
                    const int dsym = p.decode(dist_code);
                    if (p.bad || dsym >= 30) return false;
                    const int d = DBASE[dsym] + p.get(DEXT[dsym]);
                    b.symbols.push_back({len, d});
                    b.covered += len;
                }
            }
        }
        blocks->push_back(b);
        if (b.final) return true;
    }
}

TEST(Deflate, ZlibDecodesEveryOutputAndPiecesDoNotMatter) {
    for (const CORPUS_ITEM &item : corpus()) {
        SCOPED_TRACE(item.name);
        BYTES packed;
        ASSERT_EQ(our_deflate(item.data, &packed), 0);
        BYTES unpacked;
        ASSERT_TRUE(zlib_inflate(packed, &unpacked));
        EXPECT_TRUE(unpacked == item.data);
        for (int piece : {1, 777, 32768}) {
            if (piece == 1 && item.data.size() > 100000) continue;
            BYTES again;
            ASSERT_EQ(our_deflate(item.data, &again, piece), 0);
            EXPECT_TRUE(again == packed) << "piece " << piece;
        }
    }
}

TEST(Deflate, BlocksFollowTheEncoderChoices) {
    for (const CORPUS_ITEM &item : corpus()) {
        SCOPED_TRACE(item.name);
        BYTES packed;
        ASSERT_EQ(our_deflate(item.data, &packed), 0);
        std::vector<PARSED_BLOCK> blocks;
        ASSERT_TRUE(parse_stream(packed, &blocks));
        size_t end = 0;
        for (size_t k = 0; k < blocks.size(); k++) {
            const PARSED_BLOCK &b = blocks[k];
            EXPECT_EQ(b.final, k + 1 == blocks.size());
            // Block ends: 32512 bytes, then every 32768, plus the tail of a match.
            end += b.covered;
            if (k + 1 < blocks.size()) {
                const size_t limit = 32512 + 32768 * k;
                EXPECT_GE(end, limit);
                EXPECT_LT(end, limit + 258);
            }
            if (b.type == 2) {
                EXPECT_GE(b.dist_codes, 2);
            }
            for (const PARSED_SYMBOL &s : b.symbols) {
                if (s.dist) {
                    EXPECT_LE(s.dist, 32512);
                    EXPECT_GE(s.literal_or_len, 3);
                }
            }
        }
        EXPECT_EQ(end, item.data.size());
    }
}

// The encoder's choices fix the output size. These sizes were reproduced byte for byte by a
// separate, literal model of the match finder and block encoder.
TEST(Deflate, SizesAreThoseOfTheEncoderChoices) {
    const std::map<std::string, size_t> expected = {
        {"empty", 2},       {"one_byte", 3},    {"equal_100", 5},      {"equal_1000", 10},
        {"random", 100020}, {"english", 16605}, {"mixed_1mb", 452888}, {"block_limits", 27049}};
    for (const CORPUS_ITEM &item : corpus()) {
        BYTES packed;
        ASSERT_EQ(our_deflate(item.data, &packed), 0);
        EXPECT_EQ(packed.size(), expected.at(item.name)) << item.name;
    }
    // Runs whose length is a block limit or a window size (sizes from the same model).
    const std::pair<size_t, size_t> runs[] = {{32512, 49}, {32768, 50}, {65536, 95}, {98048, 139}};
    for (const auto &[n, size] : runs) {
        BYTES packed, unpacked;
        ASSERT_EQ(our_deflate(BYTES(n, 'a'), &packed), 0);
        EXPECT_EQ(packed.size(), size) << n;
        ASSERT_TRUE(zlib_inflate(packed, &unpacked));
        EXPECT_EQ(unpacked, BYTES(n, 'a'));
    }
}

TEST(Deflate, EdgeCasesOnTheBitStream) {
    BYTES packed;
    std::vector<PARSED_BLOCK> blocks;

    // Empty input: one final fixed block with only the end-of-block code (10 bits).
    ASSERT_EQ(our_deflate({}, &packed), 0);
    EXPECT_EQ(packed, (BYTES{0x03, 0x00}));

    struct RUN_CASE {
        size_t n;
        std::vector<PARSED_SYMBOL> expected;
    };
    const RUN_CASE runs[] = {
        {100, {{'a', 0}, {99, 1}}},
        {1000, {{'a', 0}, {258, 1}, {258, 1}, {258, 1}, {225, 1}}},
    };
    for (const RUN_CASE &c : runs) {
        ASSERT_EQ(our_deflate(BYTES(c.n, 'a'), &packed), 0);
        ASSERT_TRUE(parse_stream(packed, &blocks));
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_TRUE(blocks[0].symbols == c.expected) << c.n;
    }

    // Incompressible input: stored blocks only, 5 bytes of overhead each.
    const BYTES noise = random_bytes(100000, 9);
    ASSERT_EQ(our_deflate(noise, &packed), 0);
    ASSERT_TRUE(parse_stream(packed, &blocks));
    for (const PARSED_BLOCK &b : blocks) EXPECT_EQ(b.type, 0);
    EXPECT_EQ(blocks.size(), 4u);
    EXPECT_EQ(packed.size(), noise.size() + 5 * blocks.size());

    // Skewed bytes without any repeated three-byte sequence: a dynamic block of literals only,
    // which still sends a distance code with at least two lengths.
    std::mt19937 gen(5);
    BYTES sparse = {0, 0};
    std::map<int, bool> seen;
    while (sparse.size() < 1500) {
        const int a = sparse[sparse.size() - 2], b = sparse.back();
        int tries = 0, c;
        do c = (int)(gen() % 16);
        while (seen[a * 256 * 256 + b * 256 + c] && ++tries < 100);
        if (tries == 100) break;
        seen[a * 256 * 256 + b * 256 + c] = true;
        sparse.push_back((uint8_t)c);
    }
    ASSERT_EQ(our_deflate(sparse, &packed), 0);
    ASSERT_TRUE(parse_stream(packed, &blocks));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].type, 2);
    EXPECT_EQ(blocks[0].dist_codes, 2);
    for (const PARSED_SYMBOL &s : blocks[0].symbols) EXPECT_EQ(s.dist, 0);
}

// Code lengths for frequencies that would make a deeper tree than allowed, and ties; the
// expected lengths were worked out separately from the construction's description.
TEST(Deflate, LengthLimitedCodes) {
    struct CASE {
        int max_bits;
        std::vector<uint32_t> freq;
        std::vector<int> expected;
    };
    std::vector<uint32_t> fib = {1, 1};
    while (fib.size() < 30) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
    const CASE cases[] = {
        {7,
         std::vector<uint32_t>(fib.begin(), fib.begin() + 19),
         {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 3, 2, 1}},
        {15, fib, {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                   15, 14, 14, 13, 12, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1}},
        {7,
         {1, 1, 0, 50, 2, 2, 1, 0, 0, 0, 2, 3, 1, 0, 1, 3, 3, 1, 1},
         {6, 5, 0, 1, 4, 5, 5, 0, 0, 0, 5, 4, 5, 0, 5, 4, 4, 5, 6}},
        {15, std::vector<uint32_t>(30, 0), std::vector<int>()}, // no symbols: two get 1 bit
    };
    for (const CASE &c : cases) {
        const int n = (int)c.freq.size();
        uint8_t lengths[LIT_SYMBOLS];
        build_code_lengths(c.freq.data(), n, c.max_bits, lengths);
        if (!c.expected.empty()) {
            EXPECT_EQ(std::vector<int>(lengths, lengths + n), c.expected);
        }
        // Always a complete code within the limit.
        double kraft = 0;
        for (int s = 0; s < n; s++) {
            EXPECT_LE(lengths[s], c.max_bits);
            if (lengths[s]) kraft += 1.0 / (1 << lengths[s]);
        }
        EXPECT_EQ(kraft, 1.0);
    }
}

int fail_read(void *, uint8_t *, int) {
    return -3;
}
int greedy_read(void *, uint8_t *, int maximum) {
    return maximum + 1;
}

TEST(Deflate, ReadAndWriteFailures) {
    STREAM_IO io{nullptr};
    EXPECT_EQ(deflate(&io, fail_read, sink_write), -1);
    EXPECT_EQ(deflate(&io, greedy_read, sink_write), -1);
    const BYTES &noise = corpus()[4].data;
    for (long room : {0L, 1L, 1000L, 32768L}) {
        STREAM_IO short_io{&noise};
        short_io.refuse_after = room;
        EXPECT_EQ(deflate(&short_io, source_read, sink_write), -2) << room;
    }
}

} // namespace
