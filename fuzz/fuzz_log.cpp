// Fuzz target: the install log reader (check, then both directions) on any
// bytes as a log (fuzz/harness_log.h).
#include <cstdint>

#include "fuzz/harness_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::run_log_input(data, size);
}
