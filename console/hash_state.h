// The record the library's XXH3 code and the wide units' share (console/hash).
#pragma once

#include <stddef.h>

// XXH3_state_t of xxhash 0.8: checked against the library's declaration and
// against each wide unit's inlined copy of it.
#define HASH_STATE_SIZE 576
#define HASH_STATE_ALIGN 64

void hash_update_avx2(void *state, const void *bytes, size_t n);
void hash_update_avx512(void *state, const void *bytes, size_t n);
