// The terminal's character set: one table from CP437 to the bytes that show
// each glyph, built once from the locale through the C library's own
// conversion (wcrtomb under that locale), and decoding of typed bytes
// (mbrtowc under that locale).  The process's own locale is never changed.
#include "console/charset.h"

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <langinfo.h>
#include <strings.h>

#include "console/cp437.h"

namespace {

// Charset: the terminal's character set and how each CP437 byte is shown in
// it.  In the UTF-8 default the table is unused.
struct Charset {
    bool utf8;
    locale_t locale;         // the locale, while it is not the UTF-8 default
    char glyph[256];         // the byte sent for each CP437 character
    bool line_drawing[256];  // glyph is a character of the DEC line-drawing set
    bool drawing_in;         // the terminal has the line-drawing set in now
};
Charset g_charset = {true, nullptr, {}, {}, false};

const char SWITCH_TO_DRAWING[] = "\x1b(0";
const char SWITCH_TO_ASCII[] = "\x1b(B";

// DecGlyph: a Unicode character and the DEC line-drawing character that
// shows it (double lines as single ones, every shade as the checkerboard).
struct DecGlyph {
    uint16_t cp;
    char dec;
};
const DecGlyph DEC_GLYPHS[] = {
    {0x2500, 'q'}, {0x2550, 'q'}, {0x2502, 'x'}, {0x2551, 'x'},
    {0x250C, 'l'}, {0x2552, 'l'}, {0x2553, 'l'}, {0x2554, 'l'},
    {0x2510, 'k'}, {0x2555, 'k'}, {0x2556, 'k'}, {0x2557, 'k'},
    {0x2514, 'm'}, {0x2558, 'm'}, {0x2559, 'm'}, {0x255A, 'm'},
    {0x2518, 'j'}, {0x255B, 'j'}, {0x255C, 'j'}, {0x255D, 'j'},
    {0x251C, 't'}, {0x255E, 't'}, {0x255F, 't'}, {0x2560, 't'},
    {0x2524, 'u'}, {0x2561, 'u'}, {0x2562, 'u'}, {0x2563, 'u'},
    {0x252C, 'w'}, {0x2564, 'w'}, {0x2565, 'w'}, {0x2566, 'w'},
    {0x2534, 'v'}, {0x2567, 'v'}, {0x2568, 'v'}, {0x2569, 'v'},
    {0x253C, 'n'}, {0x256A, 'n'}, {0x256B, 'n'}, {0x256C, 'n'},
    {0x2591, 'a'}, {0x2592, 'a'}, {0x2593, 'a'}, {0x2666, '`'},
    {0x00B0, 'f'}, {0x00B1, 'g'}, {0x2264, 'y'}, {0x2265, 'z'},
    {0x03C0, '{'}, {0x00A3, '}'}, {0x00B7, '~'}, {0x2219, '~'},
    {0x2022, '~'},
};

// ASCII look-alikes of the CP437 characters, for those that neither the set
// nor the line-drawing set has: rows of 16 from 0x00 (0x20..0x7E are ASCII
// itself).
const char ASCII_LIKE[] =
    " oo*****#oooodd*"  // 00 smileys, card suits, notes
    "><|!PS-|^v><L-^v"  // 10 triangles, arrows
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~^"
    "CueaaaaceeeiiiAA"  // 80 accented letters
    "EaAooouuyOUcLYPf"  // 90
    "aiounNao?--%%!<>"  // A0
    "###|++++++|+++++"  // B0 shades, box drawing
    "++++-++++++++-++"  // C0
    "+++++++++++#_||-"  // D0 blocks
    "aBGnSsutFOOdofen"  // E0 Greek, mathematics
    "=+><()/~o..vn2# "; // F0
static_assert(sizeof ASCII_LIKE == 257, "one look-alike for each CP437 byte");

// The one byte that shows code point cp in the locale, or -1 when the set has
// no such character, needs more than one byte for it, or would send a control
// byte (C1 controls included: terminals in an 8-bit set may act on them).
int locale_byte(uint32_t cp) {
    char bytes[MB_LEN_MAX];
    mbstate_t state{};
    locale_t old = uselocale(g_charset.locale);
    size_t n = wcrtomb(bytes, wchar_t(cp), &state);
    uselocale(old);
    if (n != 1) return -1;
    uint8_t b = uint8_t(bytes[0]);
    if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0)) return -1;
    return b;
}

void build_table() {
    for (int c = 0; c < 256; c++) {
        uint32_t cp = cp437_codepoint(uint8_t(c));
        g_charset.line_drawing[c] = false;
        int b = locale_byte(cp);
        if (b >= 0) {
            g_charset.glyph[c] = char(b);
            continue;
        }
        g_charset.glyph[c] = ASCII_LIKE[c];
        for (const DecGlyph &d : DEC_GLYPHS) {
            if (d.cp != cp) continue;
            g_charset.glyph[c] = d.dec;
            g_charset.line_drawing[c] = true;
            break;
        }
    }
}

bool names_utf8(const char *name) {
    return strcasestr(name, "utf-8") || strcasestr(name, "utf8");
}

}  // namespace

void charset_use(const char *locale_name) {
    if (g_charset.locale) freelocale(g_charset.locale);
    g_charset = Charset{true, nullptr, {}, {}, false};
    // A name that says UTF-8 is taken at its word: a statically linked
    // installer cannot load locale data and would be told ASCII.
    if (!locale_name || locale_name[0] == '\0' || names_utf8(locale_name)) return;
    locale_t loc = newlocale(LC_CTYPE_MASK, locale_name, locale_t(0));
    if (!loc) {
        loc = newlocale(LC_CTYPE_MASK, "C", locale_t(0));
        if (!loc) return;
    }
    if (names_utf8(nl_langinfo_l(CODESET, loc))) {
        freelocale(loc);
        return;
    }
    g_charset.utf8 = false;
    g_charset.locale = loc;
    build_table();
}

void charset_init() {
    static const char *const VARS[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    const char *name = nullptr;
    for (const char *var : VARS) {
        name = getenv(var);
        if (name && name[0] != '\0') break;
    }
    charset_use(name);
}

bool charset_is_utf8() {
    return g_charset.utf8;
}

size_t charset_glyph(uint8_t c, char *out) {
    if (g_charset.utf8) {
        const char *s = cp437_utf8(c);
        size_t n = strlen(s);
        memcpy(out, s, n);
        return n;
    }
    size_t n = 0;
    if (g_charset.line_drawing[c] != g_charset.drawing_in) {
        const char *sw = g_charset.line_drawing[c] ? SWITCH_TO_DRAWING : SWITCH_TO_ASCII;
        memcpy(out, sw, 3);
        n = 3;
        g_charset.drawing_in = g_charset.line_drawing[c];
    }
    out[n++] = g_charset.glyph[c];
    return n;
}

const char *charset_frame_end() {
    if (!g_charset.drawing_in) return "";
    g_charset.drawing_in = false;
    return SWITCH_TO_ASCII;
}

size_t charset_decode(const uint8_t *in, size_t n, bool more_may_come, uint8_t *out, size_t *out_n) {
    *out_n = 0;
    wchar_t wc;
    mbstate_t state{};
    locale_t old = uselocale(g_charset.locale ? g_charset.locale : LC_GLOBAL_LOCALE);
    size_t used = mbrtowc(&wc, reinterpret_cast<const char *>(in), n, &state);
    uselocale(old);
    if (used == size_t(-2)) return more_may_come && n < MB_LEN_MAX ? 0 : n;
    if (used == size_t(-1) || used == 0) return 1;
    int c = cp437_from_codepoint(uint32_t(wc));
    if (c >= 0) {
        out[0] = uint8_t(c);
        *out_n = 1;
    }
    return used;
}
