// Random generator: a deterministic AES-128 chain for random_range and an entropy pool that
// the window layer stirs and random_bytes hashes. Also the AES-128 block cipher itself.
#include "console/lib/random.h"
#include "console/lib/byte_order.h"

#include <cstring>
#include <mutex>

#include "console/lib/check.h"

namespace {

// ---- AES-128 (FIPS-197), encryption only ------------------------------------------------

constexpr uint8_t xtime(uint8_t x) {
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

constexpr uint8_t gf_multiply(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b != 0) {
        if (b & 1) product ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return product;
}

constexpr uint8_t rotate_byte(uint8_t x, int n) {
    return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

// The S-box is the multiplicative inverse in GF(2^8) (x^254, with 0 mapping to 0) followed by
// the affine transform; computing it keeps a 256-entry table of magic numbers out of the code.
struct SBOX {
    uint8_t s[256];
    constexpr SBOX() : s() {
        for (int x = 0; x < 256; ++x) {
            uint8_t inverse = 1;
            uint8_t power = static_cast<uint8_t>(x);
            for (int e = 254; e != 0; e >>= 1) {
                if (e & 1) inverse = gf_multiply(inverse, power);
                power = gf_multiply(power, power);
            }
            if (x == 0) inverse = 0;
            s[x] =
                static_cast<uint8_t>(inverse ^ rotate_byte(inverse, 1) ^ rotate_byte(inverse, 2) ^
                                     rotate_byte(inverse, 3) ^ rotate_byte(inverse, 4) ^ 0x63);
        }
    }
};

constexpr SBOX SBOX_TABLE;

// One round table: SubBytes and MixColumns of one input byte, as a column word whose byte 0 is
// row 0. The other three row positions are byte rotations of it.
struct ROUND_TABLE {
    uint32_t t[256];
    constexpr ROUND_TABLE() : t() {
        for (int x = 0; x < 256; ++x) {
            uint8_t s = SBOX_TABLE.s[x];
            uint8_t s2 = xtime(s);
            uint8_t s3 = static_cast<uint8_t>(s2 ^ s);
            t[x] = static_cast<uint32_t>(s2) | static_cast<uint32_t>(s) << 8 |
                   static_cast<uint32_t>(s) << 16 | static_cast<uint32_t>(s3) << 24;
        }
    }
};

constexpr ROUND_TABLE ROUND;

inline uint32_t rotl32(uint32_t x, unsigned n) {
    n &= 31;
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}

inline uint32_t sub_word(uint32_t w) {
    return static_cast<uint32_t>(SBOX_TABLE.s[w & 0xFF]) |
           static_cast<uint32_t>(SBOX_TABLE.s[(w >> 8) & 0xFF]) << 8 |
           static_cast<uint32_t>(SBOX_TABLE.s[(w >> 16) & 0xFF]) << 16 |
           static_cast<uint32_t>(SBOX_TABLE.s[w >> 24]) << 24;
}

// Words hold one state column each, row 0 in the low byte, so that loading the 16 bytes in
// order gives the columns of FIPS-197's state layout.
struct AES_KEY {
    uint32_t round_key[44];
};

void expand_key(const uint8_t key[16], AES_KEY *k) {
    for (int i = 0; i < 4; ++i) k->round_key[i] = load_le32(key + 4 * i);
    uint8_t rcon = 1;
    for (int i = 4; i < 44; ++i) {
        uint32_t w = k->round_key[i - 1];
        if (i % 4 == 0) {
            w = sub_word(rotl32(w, 24)) ^ rcon; // RotWord moves byte 1 into row 0
            rcon = xtime(rcon);
        }
        k->round_key[i] = k->round_key[i - 4] ^ w;
    }
}

void encrypt_block(const AES_KEY *k, const uint8_t in[16], uint8_t out[16]) {
    const uint32_t *rk = k->round_key;
    uint32_t s[4], t[4];
    for (int c = 0; c < 4; ++c) s[c] = load_le32(in + 4 * c) ^ rk[c];
    for (int round = 1; round < 10; ++round) {
        rk += 4;
        for (int c = 0; c < 4; ++c) {
            // ShiftRows: row r of column c comes from column c + r.
            t[c] = ROUND.t[s[c] & 0xFF] ^ rotl32(ROUND.t[(s[(c + 1) & 3] >> 8) & 0xFF], 8) ^
                   rotl32(ROUND.t[(s[(c + 2) & 3] >> 16) & 0xFF], 16) ^
                   rotl32(ROUND.t[s[(c + 3) & 3] >> 24], 24) ^ rk[c];
        }
        memcpy(s, t, sizeof s);
    }
    rk += 4;
    for (int c = 0; c < 4; ++c) {
        uint32_t w = static_cast<uint32_t>(SBOX_TABLE.s[s[c] & 0xFF]) |
                     static_cast<uint32_t>(SBOX_TABLE.s[(s[(c + 1) & 3] >> 8) & 0xFF]) << 8 |
                     static_cast<uint32_t>(SBOX_TABLE.s[(s[(c + 2) & 3] >> 16) & 0xFF]) << 16 |
                     static_cast<uint32_t>(SBOX_TABLE.s[s[(c + 3) & 3] >> 24]) << 24;
        store_le32(out + 4 * c, w ^ rk[c]);
    }
}

// ---- Chain generator --------------------------------------------------------------------

// The fixed start of the chain: any value works, it only has to be the same in every run.
struct CHAIN {
    uint8_t key[16], block[16];
};
const CHAIN CHAIN_START = {{0x43, 0x6F, 0x6E, 0x73, 0x6F, 0x6C, 0x65, 0x20, 0x63, 0x68, 0x61, 0x69,
                            0x6E, 0x20, 0x6B, 0x79},
                           {0x9E, 0x37, 0x79, 0xB9, 0x7F, 0x4A, 0x7C, 0x15, 0xF3, 0x9C, 0xC0, 0x60,
                            0x5C, 0xED, 0xC8, 0x34}};
std::mutex chain_lock;
CHAIN chain = CHAIN_START;
uint8_t *const chain_key = chain.key;
uint8_t *const chain_block = chain.block;

// ---- Entropy pool -------------------------------------------------------------------------

const int POOL_WORDS = 64;

struct POOL {
    uint32_t word[POOL_WORDS];
    uint32_t index;
    uint32_t rotation;
};

// The pool need not be secret; it starts from multiples of the golden-ratio constant so that
// no two words are alike before the first stir.
struct POOL_START {
    POOL pool;
    constexpr POOL_START() : pool() {
        for (int i = 0; i < POOL_WORDS; ++i)
            pool.word[i] = static_cast<uint32_t>(i + 1) * 0x9E3779B9u;
        pool.index = 0;
        pool.rotation = 0;
    }
};

// The window layer stirs on its thread while the VM thread hashes; the lock keeps each stir
// and each hash-and-store whole.
std::mutex pool_lock;
POOL pool = POOL_START().pool;
bool pool_seeded = false; // pool lock

} // namespace

void aes128_encrypt(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
    AES_KEY k;
    expand_key(key, &k);
    encrypt_block(&k, in, out);
}

int32_t random_range(int32_t first, int32_t last) {
    LIB_ASSERT(first <= last);
    uint32_t u;
    {
        std::lock_guard<std::mutex> guard(chain_lock);
        uint8_t next[16];
        aes128_encrypt(chain_key, chain_block, next);
        memcpy(chain_block, next, 16);
        memcpy(chain_key, next, 16);
        u = load_le32(chain_block);
    }
    uint32_t span = static_cast<uint32_t>(last) - static_cast<uint32_t>(first) + 1u;
    // The full int32 range has 2^32 values, which wraps the span to 0: every u is then a
    // result by itself (a remainder by 0 would be undefined).
    uint32_t offset = span == 0 ? u : u % span;
    return static_cast<int32_t>(static_cast<uint32_t>(first) + offset);
}

void random_bytes(uint8_t *destination, int n) {
    if (n > 16) n = 16;
    uint8_t mac[16];
    {
        std::lock_guard<std::mutex> guard(pool_lock);
        uint8_t bytes[POOL_WORDS * 4];
        for (int i = 0; i < POOL_WORDS; ++i) store_le32(bytes + 4 * i, pool.word[i]);
        AES_KEY k;
        expand_key(bytes + 240, &k);
        memset(mac, 0, sizeof mac);
        for (int b = 0; b < POOL_WORDS * 4; b += 16) {
            for (int i = 0; i < 16; ++i) mac[i] ^= bytes[b + i];
            encrypt_block(&k, mac, mac);
        }
        for (int i = 0; i < 4; ++i) pool.word[i] = load_le32(mac + 4 * i);
    }
    if (n > 0) memcpy(destination, mac, static_cast<size_t>(n));
}

void random_seed(uint64_t seed) {
    uint8_t s[8];
    for (int i = 0; i < 8; ++i) s[i] = static_cast<uint8_t>(seed >> (8 * i));
    {
        std::lock_guard<std::mutex> guard(chain_lock);
        chain = CHAIN_START;
        for (int i = 0; i < 8; ++i) chain.key[i] ^= s[i];
        aes128_encrypt(chain.key, CHAIN_START.block, chain.block);
    }
    std::lock_guard<std::mutex> guard(pool_lock);
    pool = POOL_START().pool;
    pool.word[0] ^= load_le32(s);
    pool.word[1] ^= load_le32(s + 4);
    pool_seeded = true;
}

void stir_pool(uint32_t w) {
    std::lock_guard<std::mutex> guard(pool_lock);
    if (pool_seeded) return;
    w = rotl32(w, pool.rotation & 31);
    pool.index -= 1;
    uint32_t i = pool.index & 63;
    pool.rotation += i == 0 ? 14 : 7;
    w ^= pool.word[(i - 2) & 63] ^ pool.word[(i - 26) & 63] ^ pool.word[(i + 10) & 63] ^
         pool.word[(i + 6) & 63] ^ pool.word[(i + 1) & 63] ^ pool.word[i];
    pool.word[i] = rotl32(w, 1);
}

void random_state(void *out) {
    static_assert(sizeof(CHAIN) == 32 && sizeof(POOL) == 64 * 4 + 8, "the state's layout");
    uint8_t *o = static_cast<uint8_t *>(out);
    {
        std::lock_guard<std::mutex> guard(chain_lock);
        memcpy(o, &chain, sizeof chain);
    }
    std::lock_guard<std::mutex> guard(pool_lock);
    memcpy(o + 32, &pool, sizeof pool);
    uint32_t seeded = pool_seeded;
    memcpy(o + 32 + sizeof pool, &seeded, 4);
}

void set_random_state(const void *in) {
    const uint8_t *i = static_cast<const uint8_t *>(in);
    {
        std::lock_guard<std::mutex> guard(chain_lock);
        memcpy(&chain, i, sizeof chain);
    }
    std::lock_guard<std::mutex> guard(pool_lock);
    memcpy(&pool, i + 32, sizeof pool);
    uint32_t seeded;
    memcpy(&seeded, i + 32 + sizeof pool, 4);
    pool_seeded = seeded != 0;
}

void copy_pool(uint32_t words[64], uint32_t *index, uint32_t *rotation) {
    std::lock_guard<std::mutex> guard(pool_lock);
    memcpy(words, pool.word, sizeof pool.word);
    *index = pool.index;
    *rotation = pool.rotation;
}
