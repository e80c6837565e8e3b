// XXH3-128 update in AVX-512 code (built with -mavx512f; see console/hash_wide.inc).
#define HASH_WIDE_UPDATE hash_update_avx512
#define HASH_WIDE_VECTOR XXH_AVX512
#include "console/hash_wide.inc"
