// Text from outside the program made safe to print on a terminal.
#include "console/printable.h"

#include <cstdint>
#include <cstring>

#include "console/cp437.h"
#include "console/host_io.h"

namespace {

// Appends n bytes at out[*len] when they fit with a terminator.
bool put(char *out, size_t size, size_t *len, const char *bytes, size_t n) {
    if (*len + n >= size) return false;
    memcpy(out + *len, bytes, n);
    *len += n;
    return true;
}

// Length of the valid, non-control UTF-8 character at p (0 when there is none).
size_t utf8_char(const unsigned char *p) {
    uint32_t cp;
    int n = utf8_decode_one(p, 4, &cp);  // stops at the NUL, which continues nothing
    if (n <= 0 || cp < 0xA0) return 0;  // malformed, cut off, or C1 controls
    return size_t(n);
}

}  // namespace

const char *printable_host(const char *text, char *out, size_t size) {
    size_t len = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        size_t n = *p >= 0x20 && *p < 0x7F ? 1 : *p >= 0x80 ? utf8_char(p) : 0;
        const char *bytes = reinterpret_cast<const char *>(p);
        if (n == 0) {
            bytes = cp437_utf8(*p);
            if (!put(out, size, &len, bytes, strlen(bytes))) break;
            p++;
            continue;
        }
        if (!put(out, size, &len, bytes, n)) break;
        p += n;
    }
    if (size > 0) out[len] = '\0';
    return out;
}

const char *printable_cp437(const char *text, size_t len, char *out, size_t size) {
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char ascii[2] = {static_cast<char>(c), '\0'};
        const char *glyph = c >= 0x20 && c < 0x7F ? ascii : cp437_utf8(c);
        if (!put(out, size, &n, glyph, strlen(glyph))) break;
    }
    if (size > 0) out[n] = '\0';
    return out;
}
