// Fuzz target: the key decoder on any bytes a terminal could send (escape
// sequences and strings of every kind, UTF-8, stray bytes).  Every call must
// make progress on a full buffer or when nothing more comes, never use more
// bytes than it has, and give at most one key's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "console/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    bool more = data[0] & 1;  // the first byte says whether more may come
    const uint8_t *in = data + 1;
    size_t n = size - 1;
    while (n > 0) {
        uint8_t out[KEY_OUT_MAX + 1];
        size_t out_n = 99;
        size_t window = n < 2 * KEY_SEQ_MAX ? n : 2 * KEY_SEQ_MAX;  // the reader's buffer
        size_t used = key_decode(in, window, more, out, &out_n);
        if (used > window || out_n > KEY_OUT_MAX) abort();
        if (used == 0) {
            if (!more || window >= KEY_SEQ_MAX) abort();  // must progress
            more = false;                                  // the reader waits, nothing comes
            continue;
        }
        in += used;
        n -= used;
    }
    return 0;
}
