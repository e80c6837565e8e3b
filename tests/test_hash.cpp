// XXH3-128 on the wide vector units: the same digests as the library's
// one-shot XXH3_128bits, for lengths around every internal boundary of the
// algorithm and for updates split anywhere, on each unit this CPU has and
// with the units taking turns on one state.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "console/hash.h"

namespace {

std::vector<unsigned char> noise(size_t n) {
    std::vector<unsigned char> bytes(n);
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (auto &b : bytes) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        b = (unsigned char)(x >> 24);
    }
    return bytes;
}

std::vector<unsigned char> library_digest(const unsigned char *p, size_t n) {
    XXH128_canonical_t c;
    XXH128_canonicalFromHash(&c, XXH3_128bits(p, n));
    return {c.digest, c.digest + 16};
}

// Adds p[0..n) in pieces of the sizes given (cycled), the i-th piece on
// units[i % units.size()].
std::vector<unsigned char> pieces_digest(const unsigned char *p, size_t n, const std::vector<size_t> &sizes,
                                         const std::vector<HashUnit> &units) {
    alignas(64) static XXH3_state_t state;
    hash_reset(state);
    size_t done = 0;
    for (size_t i = 0; done < n; i++) {
        size_t piece = std::min(sizes[i % sizes.size()], n - done);
        EXPECT_TRUE(hash_update_on(units[i % units.size()], state, p + done, piece));
        done += piece;
    }
    std::vector<unsigned char> d(16);
    hash_digest(state, d.data());
    return d;
}

std::vector<HashUnit> units_here() {
    std::vector<HashUnit> units;
    XXH3_state_t probe;
    hash_reset(probe);
    for (int u = 0; u < HASH_UNITS; u++)
        if (hash_update_on(HashUnit(u), probe, "", 0)) units.push_back(HashUnit(u));
    return units;
}

}  // namespace

TEST(Hash, EveryUnitGivesTheLibrarysDigest) {
    std::vector<HashUnit> units = units_here();
    ASSERT_EQ(units.front(), HASH_SSE2);
    EXPECT_EQ(hash_unit(), units.back()) << "the widest unit there is runs the updates";
    for (HashUnit u : units) printf("unit %s\n", hash_unit_name(u));

    // Short-input paths end at 3, 8, 16, 128 and 240 bytes; the streaming
    // state buffers 256 bytes; a stripe is 64 bytes and a block 16 stripes.
    const size_t lengths[] = {0,    1,    3,    4,    8,    9,    16,   17,    63,    64,   65,
                              128,  129,  240,  241,  255,  256,  257,  511,   512,   513,  1023,
                              1024, 1025, 1088, 2047, 2048, 2049, 16383, 16384, 65537, 3 * 1024 * 1024 + 7};
    const std::vector<std::vector<size_t>> splits = {
        {SIZE_MAX}, {1}, {7}, {63}, {64}, {255}, {256}, {257}, {1000, 3, 24, 65536 + 3}, {131072}};
    std::vector<unsigned char> data = noise(3 * 1024 * 1024 + 7);
    for (size_t n : lengths) {
        std::vector<unsigned char> want = library_digest(data.data(), n);
        for (const auto &sizes : splits) {
            if (sizes[0] < 64 && n > 70000) continue;  // enough small pieces below that
            for (HashUnit u : units)
                EXPECT_EQ(pieces_digest(data.data(), n, sizes, {u}), want)
                    << hash_unit_name(u) << ", " << n << " bytes in pieces of " << sizes[0];
            EXPECT_EQ(pieces_digest(data.data(), n, sizes, units), want)
                << "units taking turns, " << n << " bytes in pieces of " << sizes[0];
        }
        unsigned char once[16];
        hash_bytes(data.data(), n, once);
        EXPECT_EQ(std::vector<unsigned char>(once, once + 16), want) << n << " bytes at once";
    }
}
