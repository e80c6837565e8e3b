// Fuzz target: the parsers of signature, public key and secret key files
// (layout in fuzz/harness_sig.h).
#include <cstdint>

#include "fuzz/harness_sig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::run_signature_text(data, size);
}
