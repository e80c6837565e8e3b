// Text from outside the program made safe to print on a terminal.
#include "console/printable.h"

#include <cstdint>
#include <cstring>

#include "console/cp437.h"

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
    unsigned char c = p[0];
    size_t n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    for (size_t i = 1; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    static const uint32_t MIN[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < MIN[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;  // overlong, surrogate
    if (cp < 0xA0) return 0;                                                       // C1 controls
    return n;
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
