// Key decoding: pure functions over bytes.
//
// Escape sequences are looked up in one table (KEY_SEQUENCES) that holds the
// CSI forms (ESC [ A, ESC [ 5 ~, ESC [ 1 ; 5 A), the SS3 forms (ESC O A,
// ESC O P) and the Linux console's function keys (ESC [ [ A).  Modifier
// parameters are ignored, so Ctrl+Up is Up.  Anything else that starts with
// ESC is dropped whole, up to its final byte.
#include "console/keys.h"

#include "console/charset.h"
#include "console/cp437.h"
#include "console/host_io.h"

// KeySequence: one escape sequence a terminal sends for a key, and the PC
// prefix and scan code it stands for.
struct KeySequence {
    char intro;      // '[' for CSI, 'O' for SS3, 'L' for the Linux console's ESC [ [
    int number;      // first numeric parameter that must match, or KEY_ANY_NUMBER
    char final;      // the sequence's final byte
    uint8_t prefix;  // KEY_PREFIX_EDIT or KEY_PREFIX_FUNCTION
    uint8_t scan;    // PC scan code
};

constexpr int KEY_ANY_NUMBER = -1;
constexpr int KEY_NO_NUMBER = 0;   // sequence without a leading number
constexpr int KEY_NOT_A_KEY = -2;  // sequence that matches no row

#define EDIT(scan) KEY_PREFIX_EDIT, KEY_SCAN_##scan
#define FKEY(n) KEY_PREFIX_FUNCTION, uint8_t(KEY_SCAN_F1 + (n) - 1)

static const KeySequence KEY_SEQUENCES[] = {
    // xterm and most terminals: ESC [ A, also with modifiers ESC [ 1 ; 5 A.
    {'[', KEY_ANY_NUMBER, 'A', EDIT(UP)},
    {'[', KEY_ANY_NUMBER, 'B', EDIT(DOWN)},
    {'[', KEY_ANY_NUMBER, 'C', EDIT(RIGHT)},
    {'[', KEY_ANY_NUMBER, 'D', EDIT(LEFT)},
    {'[', KEY_ANY_NUMBER, 'H', EDIT(HOME)},
    {'[', KEY_ANY_NUMBER, 'F', EDIT(END)},
    {'[', KEY_ANY_NUMBER, 'P', FKEY(1)},  // modified F1..F4: ESC [ 1 ; 2 P
    {'[', KEY_ANY_NUMBER, 'Q', FKEY(2)},
    {'[', KEY_ANY_NUMBER, 'R', FKEY(3)},
    {'[', KEY_ANY_NUMBER, 'S', FKEY(4)},
    // rxvt: Shift+arrows.
    {'[', KEY_ANY_NUMBER, 'a', EDIT(UP)},
    {'[', KEY_ANY_NUMBER, 'b', EDIT(DOWN)},
    {'[', KEY_ANY_NUMBER, 'c', EDIT(RIGHT)},
    {'[', KEY_ANY_NUMBER, 'd', EDIT(LEFT)},
    // VT220 style ESC [ n ~ (rxvt also ends them with ^, @ or $ for modifiers).
    {'[', 1, '~', EDIT(HOME)},
    {'[', 2, '~', EDIT(INS)},
    {'[', 3, '~', EDIT(DEL)},
    {'[', 4, '~', EDIT(END)},
    {'[', 5, '~', EDIT(PGUP)},
    {'[', 6, '~', EDIT(PGDN)},
    {'[', 7, '~', EDIT(HOME)},
    {'[', 8, '~', EDIT(END)},
    {'[', 11, '~', FKEY(1)},
    {'[', 12, '~', FKEY(2)},
    {'[', 13, '~', FKEY(3)},
    {'[', 14, '~', FKEY(4)},
    {'[', 15, '~', FKEY(5)},
    {'[', 17, '~', FKEY(6)},
    {'[', 18, '~', FKEY(7)},
    {'[', 19, '~', FKEY(8)},
    {'[', 20, '~', FKEY(9)},
    {'[', 21, '~', FKEY(10)},
    // Application cursor mode and F1..F4: ESC O A, ESC O P.
    {'O', KEY_ANY_NUMBER, 'A', EDIT(UP)},
    {'O', KEY_ANY_NUMBER, 'B', EDIT(DOWN)},
    {'O', KEY_ANY_NUMBER, 'C', EDIT(RIGHT)},
    {'O', KEY_ANY_NUMBER, 'D', EDIT(LEFT)},
    {'O', KEY_ANY_NUMBER, 'H', EDIT(HOME)},
    {'O', KEY_ANY_NUMBER, 'F', EDIT(END)},
    {'O', KEY_ANY_NUMBER, 'P', FKEY(1)},
    {'O', KEY_ANY_NUMBER, 'Q', FKEY(2)},
    {'O', KEY_ANY_NUMBER, 'R', FKEY(3)},
    {'O', KEY_ANY_NUMBER, 'S', FKEY(4)},
    // rxvt: Ctrl+arrows.
    {'O', KEY_ANY_NUMBER, 'a', EDIT(UP)},
    {'O', KEY_ANY_NUMBER, 'b', EDIT(DOWN)},
    {'O', KEY_ANY_NUMBER, 'c', EDIT(RIGHT)},
    {'O', KEY_ANY_NUMBER, 'd', EDIT(LEFT)},
    // Linux console: F1..F5 are ESC [ [ A..E.
    {'L', KEY_ANY_NUMBER, 'A', FKEY(1)},
    {'L', KEY_ANY_NUMBER, 'B', FKEY(2)},
    {'L', KEY_ANY_NUMBER, 'C', FKEY(3)},
    {'L', KEY_ANY_NUMBER, 'D', FKEY(4)},
    {'L', KEY_ANY_NUMBER, 'E', FKEY(5)},
};

#undef EDIT
#undef FKEY

constexpr uint8_t KEY_ESC = 0x1B;
constexpr uint8_t KEY_CR = 0x0D;
constexpr uint8_t KEY_LF = 0x0A;
constexpr uint8_t KEY_BS = 0x08;
constexpr uint8_t KEY_DEL = 0x7F;

static size_t key_emit1(uint8_t *out, size_t *out_n, uint8_t b) {
    out[0] = b;
    *out_n = 1;
    return 1;
}

// A sequence that is used up without giving a key.
static size_t key_drop(size_t *out_n, size_t used) {
    *out_n = 0;
    return used;
}

// An unfinished sequence of n bytes: wait for more, or drop it when nothing
// more comes or it has grown too long to be a key.
static size_t key_unfinished(size_t n, bool more_may_come, size_t *out_n) {
    *out_n = 0;
    if (more_may_come && n < KEY_SEQ_MAX) return 0;
    return n;
}

// Looks a finished sequence up in KEY_SEQUENCES; used bytes are consumed
// whether it is known or not.
static size_t key_lookup(char intro, int number, uint8_t final, size_t used, uint8_t *out, size_t *out_n) {
    if (number == KEY_NOT_A_KEY) return key_drop(out_n, used);
    if (final == '^' || final == '@' || final == '$') final = '~';
    for (const KeySequence &k : KEY_SEQUENCES) {
        if (k.intro != intro || k.final != char(final)) continue;
        if (k.number != KEY_ANY_NUMBER && k.number != number) continue;
        out[0] = k.prefix;
        out[1] = k.scan;
        *out_n = 2;
        return used;
    }
    return key_drop(out_n, used);
}

static bool key_is_final(uint8_t b) {
    return b >= 0x40 && b <= 0x7E;
}

// ESC [ parameters final.  Parameter and intermediate bytes are 0x20..0x3F;
// the final byte is 0x40..0x7E, or '$' (rxvt's Shift+editing keys).  Any other
// byte ends the sequence early: what came before it is dropped and the byte
// starts the next key.
static size_t key_decode_csi(const uint8_t *in, size_t n, bool more_may_come, uint8_t *out, size_t *out_n) {
    if (n < 3) return key_unfinished(n, more_may_come, out_n);
    if (in[2] == '[') {
        if (n < 4) return key_unfinished(n, more_may_come, out_n);
        if (!key_is_final(in[3])) return key_drop(out_n, 3);
        return key_lookup('L', KEY_ANY_NUMBER, in[3], 4, out, out_n);
    }
    if (in[2] == 'M') {  // an X10 mouse report: ESC [ M and three raw bytes
        if (n < 6) return key_unfinished(n, more_may_come, out_n);
        return key_drop(out_n, 6);
    }
    int number = KEY_NO_NUMBER;
    size_t i = 2;
    for (; i < n && in[i] >= '0' && in[i] <= '9'; i++)
        if (number < 10000) number = number * 10 + (in[i] - '0');
    for (; i < n; i++) {
        uint8_t b = in[i];
        if (key_is_final(b) || b == '$') return key_lookup('[', number, b, i + 1, out, out_n);
        if (b < 0x20 || b > 0x3F) return key_drop(out_n, i);
        // A private marker (< = > ?) or an intermediate byte: a report or a
        // mouse event, never a key.
        if (b < 0x30 || b > 0x3B) number = KEY_NOT_A_KEY;
    }
    return key_unfinished(n, more_may_come, out_n);
}

// ESC O final, with optional modifier digits before the final (ESC O 5 P).
static size_t key_decode_ss3(const uint8_t *in, size_t n, bool more_may_come, uint8_t *out, size_t *out_n) {
    size_t i = 2;
    while (i < n && ((in[i] >= '0' && in[i] <= '9') || in[i] == ';')) i++;
    if (i == n) return key_unfinished(n, more_may_come, out_n);
    if (!key_is_final(in[i])) return key_drop(out_n, i);
    return key_lookup('O', KEY_ANY_NUMBER, in[i], i + 1, out, out_n);
}

// ESC ] (OSC), ESC P (DCS), ESC _ (APC), ESC ^ (PM), ESC X (SOS): a string
// that a terminal sends as a report, never a key, ended by BEL or ESC \.
// Dropped whole; an ESC followed by anything else ends it and starts the next
// key.
static size_t key_decode_string(const uint8_t *in, size_t n, bool more_may_come, size_t *out_n) {
    for (size_t i = 2; i < n; i++) {
        if (in[i] == 0x07) return key_drop(out_n, i + 1);
        if (in[i] != KEY_ESC) continue;
        if (i + 1 == n) break;
        return key_drop(out_n, in[i + 1] == '\\' ? i + 2 : i);
    }
    // Too long to wait for whole: the start is dropped here and the reader
    // skips the rest (key_skip_string).  An ESC at the cut stays, so that
    // the byte after it shows whether it ends the string.
    if (more_may_come && n >= KEY_SEQ_MAX && in[n - 1] == KEY_ESC) return key_drop(out_n, n - 1);
    return key_unfinished(n, more_may_come, out_n);
}

bool key_string_open(const uint8_t *in, size_t n, size_t used) {
    if (used < 2 || in[0] != KEY_ESC) return false;
    if (in[1] != ']' && in[1] != 'P' && in[1] != '_' && in[1] != '^' && in[1] != 'X') return false;
    for (size_t i = 2; i < used; i++)
        if (in[i] == 0x07 || in[i] == KEY_ESC) return false;
    // Cut, not ended: everything was used, or all but an ESC at the very end.
    return used == n || (used + 1 == n && in[used] == KEY_ESC);
}

size_t key_skip_string(const uint8_t *in, size_t n, bool *open) {
    for (size_t i = 0; i < n; i++) {
        if (in[i] == 0x07) {
            *open = false;
            return i + 1;
        }
        if (in[i] != KEY_ESC) continue;
        if (i + 1 == n) return i;  // the next byte decides
        *open = false;
        return in[i + 1] == '\\' ? i + 2 : i;
    }
    return n;
}

static size_t key_decode_escape(const uint8_t *in, size_t n, bool more_may_come, uint8_t *out, size_t *out_n) {
    if (n == 1) {
        if (more_may_come) return key_unfinished(n, more_may_come, out_n);
        return key_emit1(out, out_n, KEY_ESC);
    }
    if (in[1] == KEY_ESC) return key_emit1(out, out_n, KEY_ESC);
    if (in[1] == '[') return key_decode_csi(in, n, more_may_come, out, out_n);
    if (in[1] == 'O') return key_decode_ss3(in, n, more_may_come, out, out_n);
    if (in[1] == ']' || in[1] == 'P' || in[1] == '_' || in[1] == '^' || in[1] == 'X')
        return key_decode_string(in, n, more_may_come, out_n);
    // ESC before another key is that key with Alt (or Meta): dropped whole.
    size_t used = key_decode(in + 1, n - 1, more_may_come, out, out_n);
    if (used == 0) return 0;
    return key_drop(out_n, 1 + used);
}

// One UTF-8 character to its CP437 byte.  Malformed bytes are dropped up to the
// first byte that could start a new key; overlong forms and surrogates count
// as malformed.
static size_t key_decode_utf8(const uint8_t *in, size_t n, bool more_may_come, uint8_t *out, size_t *out_n) {
    uint32_t cp;
    int len = utf8_decode_one(in, n, &cp);
    if (len == 0) return key_unfinished(n, more_may_come, out_n);
    if (len < 0) return key_drop(out_n, size_t(-len));
    int c = cp437_from_codepoint(cp);
    if (c < 0) return key_drop(out_n, size_t(len));
    out[0] = uint8_t(c);
    *out_n = 1;
    return size_t(len);
}

size_t key_decode(const uint8_t *in, size_t n, bool more_may_come, uint8_t *out, size_t *out_n) {
    *out_n = 0;
    if (n == 0) return 0;
    uint8_t b = in[0];
    if (b == KEY_ESC) return key_decode_escape(in, n, more_may_come, out, out_n);
    if (b == KEY_CR) {
        // A terminal that sends CR LF or CR NUL for Enter still gives one Enter.
        if (n >= 2 && (in[1] == KEY_LF || in[1] == 0x00)) {
            key_emit1(out, out_n, KEY_CR);
            return 2;
        }
        return key_emit1(out, out_n, KEY_CR);
    }
    if (b == KEY_LF) return key_emit1(out, out_n, KEY_CR);
    if (b == KEY_DEL || b == KEY_BS) return key_emit1(out, out_n, KEY_BS);
    if (b == 0x00) {
        // The terminal's NUL is Ctrl+@ (or Ctrl+Space); a lone 0x00 would read
        // as the prefix of a function key, so it gets the PC's scan code.
        out[0] = KEY_PREFIX_FUNCTION;
        out[1] = KEY_SCAN_CTRL_AT;
        *out_n = 2;
        return 1;
    }
    if (b < 0x80) return key_emit1(out, out_n, b);
    if (!charset_is_utf8()) return charset_decode(in, n, more_may_come, out, out_n);
    return key_decode_utf8(in, n, more_may_come, out, out_n);
}
