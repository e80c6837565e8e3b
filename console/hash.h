// XXH3-128, the digest of the archive and of installed files, with the
// widest vector unit this CPU has.  The sums are Debian's libxxhash's
// (XXH3_128bits, seed 0) to the bit: only the inner loop of an update runs
// as AVX-512 or AVX2 code, chosen once per run from the CPU's features, and
// the library's own SSE2 code where neither is there.  A state is the
// library's XXH3_state_t, so either code may continue what the other began.
#pragma once

#include <cstddef>

#define XXH_STATIC_LINKING_ONLY  // XXH3_state_t as a plain record
#include <xxhash.h>

// The vector units an update can run on, widest last.
enum HashUnit { HASH_SSE2, HASH_AVX2, HASH_AVX512, HASH_UNITS };

// Starts a digest (seed 0).
void hash_reset(XXH3_state_t &state);
// Adds n bytes, on the unit chosen for this CPU.
void hash_update(XXH3_state_t &state, const void *bytes, size_t n);
// The digest of the bytes added so far, canonical (big-endian), 16 bytes.
void hash_digest(const XXH3_state_t &state, unsigned char digest[16]);
// The digest of n bytes at once.
void hash_bytes(const void *bytes, size_t n, unsigned char digest[16]);

// The unit hash_update runs on, and its name ("avx512", "avx2", "sse2").
HashUnit hash_unit();
const char *hash_unit_name(HashUnit unit);
// Adds n bytes on the given unit: false, adding nothing, when this CPU lacks it.
bool hash_update_on(HashUnit unit, XXH3_state_t &state, const void *bytes, size_t n);
