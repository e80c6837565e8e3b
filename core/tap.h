// Byte taps: a second destination for bytes on their way somewhere else (the
// archive's running digest, the install log's digest of a file written).  A
// tap is chosen once, before the first entry; the copy loops hand it every
// byte without asking what is listening.
#pragma once

#include <cstddef>

// ByteTap: a function and its context, or none (take null).
struct ByteTap {
    void (*take)(void *context, const void *bytes, size_t n);
    void *context;
};

inline void tap_give(const ByteTap &tap, const void *bytes, size_t n) {
    if (tap.take) tap.take(tap.context, bytes, n);
}
