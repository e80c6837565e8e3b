// Fuzz target: substitution with a variable table taken from the input, checked against a
// plain restart-from-the-start reference.
// Input layout: see fuzz/harness.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::run_substitute(data, size);
    return 0;
}
