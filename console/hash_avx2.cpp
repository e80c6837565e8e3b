// XXH3-128 update in AVX2 code (built with -mavx2; see console/hash_wide.inc).
#define HASH_WIDE_UPDATE hash_update_avx2
#define HASH_WIDE_VECTOR XXH_AVX2
#include "console/hash_wide.inc"
