// Tests of the checksums against zlib's adler32 and crc32: whole inputs of the corpus, the same
// inputs fed in uneven pieces, and the known values.
#include "console/lib/adler32.h"
#include "console/lib/crc.h"
#include "pack_corpus.h"

#include <gtest/gtest.h>

namespace {

TEST(Checksum, KnownValues) {
    uint32_t a = 1;
    adler32(&a, nullptr, 0);
    EXPECT_EQ(a, 1u);
    adler32(&a, (const uint8_t *)"abc", 3);
    EXPECT_EQ(a, 0x024D0127u);
    EXPECT_EQ(crc_update(0, nullptr, 0), 0u);
    EXPECT_EQ(crc_update(0, (const uint8_t *)"123456789", 9), 0xCBF43926u);
}

TEST(Checksum, MatchZlibOverTheCorpusInAnyPieces) {
    std::vector<CORPUS_ITEM> items = corpus();
    items.push_back({"all_ff", BYTES(200000, 0xff)}); // the largest sums per byte
    for (const CORPUS_ITEM &item : items) {
        SCOPED_TRACE(item.name);
        const BYTES &d = item.data;
        const uint32_t want_adler = (uint32_t)::adler32(1, d.data(), (uInt)d.size());
        const uint32_t want_crc = (uint32_t)::crc32(0, d.data(), (uInt)d.size());
        for (size_t piece : {(size_t)1 << 30, (size_t)5552, (size_t)5553, (size_t)997}) {
            uint32_t a = 1, c = 0;
            for (size_t at = 0; at < d.size(); at += piece) {
                const int n = (int)std::min(piece, d.size() - at);
                adler32(&a, d.data() + at, n);
                c = crc_update(c, d.data() + at, n);
            }
            EXPECT_EQ(a, want_adler) << piece;
            EXPECT_EQ(c, want_crc) << piece;
        }
    }
}

} // namespace
