// Fuzz target: a self-extracting installer's trailer (both versions), the
// archive and the signature it locates (layout in fuzz/harness_sig.h).
#include <cstdint>

#include "fuzz/harness_sig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::run_sfx_file(data, size);
}
