// Fuzz target: a compressed archive's frame, decoded through the archive
// reader as the installer reads it (layout in fuzz/harness_sig.h).
#include <cstdint>

#include "fuzz/harness_sig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::run_zstd_frame(data, size);
}
