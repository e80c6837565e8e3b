// XXH3-128 on the widest vector unit there is.
#include "console/hash.h"

#include <cstring>

#include "console/hash_state.h"

// The wide units are handed the state as a plain pointer and work on their own copy of its layout,
// so a size or alignment that differs from that layout stops the build instead of corrupting a
// state at run time.
static_assert(sizeof(XXH3_state_t) == HASH_STATE_SIZE && alignof(XXH3_state_t) == HASH_STATE_ALIGN,
              "the library's state is the one the wide units were built for");

namespace {

// Gives the library's update the same signature as the wide units, so all three can sit in one
// table.
void update_sse2(void *state, const void *bytes, size_t n) {
    XXH3_128bits_update(static_cast<XXH3_state_t *>(state), bytes, n);
}

using Update = void (*)(void *state, const void *bytes, size_t n);
// Indexed by HashUnit, so the order here must follow the enum's order.
constexpr Update UPDATES[HASH_UNITS] = {update_sse2, hash_update_avx2, hash_update_avx512};

bool has_unit(HashUnit unit) {
    // Loads the CPU feature data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    switch (unit) {
    case HASH_SSE2: return true;
    // The checks include the operating system's saving of the wide registers.
    case HASH_AVX2: return __builtin_cpu_supports("avx2");
    case HASH_AVX512: return __builtin_cpu_supports("avx512f");
    // HASH_UNITS is no unit, so it falls through to false.
    case HASH_UNITS: break;
    }
    return false;
}

HashUnit pick() {
    if (has_unit(HASH_AVX512)) return HASH_AVX512;
    if (has_unit(HASH_AVX2)) return HASH_AVX2;
    return HASH_SSE2;
}

// Chosen by the first update of a run.
HashUnit g_unit = HASH_UNITS;

}  // namespace

// HASH_UNITS in g_unit means not chosen yet; the first call picks, and every later call returns
// the same unit.
HashUnit hash_unit() {
    if (g_unit == HASH_UNITS) g_unit = pick();
    return g_unit;
}

const char *hash_unit_name(HashUnit unit) {
    static const char *const NAMES[HASH_UNITS] = {"sse2", "avx2", "avx512"};
    // Any value outside the three units, HASH_UNITS included, is named "none".
    return unit < HASH_UNITS ? NAMES[unit] : "none";
}

void hash_reset(XXH3_state_t &state) {
    XXH3_128bits_reset(&state);
}

void hash_update(XXH3_state_t &state, const void *bytes, size_t n) {
    UPDATES[hash_unit()](&state, bytes, n);
}

bool hash_update_on(HashUnit unit, XXH3_state_t &state, const void *bytes, size_t n) {
    // Checks the CPU even for a named unit, so a caller can try every unit in turn and skip the
    // ones this CPU lacks.
    if (unit >= HASH_UNITS || !has_unit(unit)) return false;
    UPDATES[unit](&state, bytes, n);
    return true;
}

void hash_digest(const XXH3_state_t &state, unsigned char digest[16]) {
    XXH128_canonical_t canonical;
    // The canonical form is big-endian, so the 16 bytes are the same on any host.
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&state));
    memcpy(digest, canonical.digest, sizeof canonical.digest);
}

void hash_bytes(const void *bytes, size_t n, unsigned char digest[16]) {
    // One state kept across calls and reset at the start of each.
    static XXH3_state_t state;
    hash_reset(state);
    hash_update(state, bytes, n);
    hash_digest(state, digest);
}
