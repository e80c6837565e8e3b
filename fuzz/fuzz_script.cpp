// Fuzz target: the script interpreter alone on one script entry and keystrokes taken from the input.
// Input layout: see fuzz/harness.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::run_script_text(data, size);
    return 0;
}
