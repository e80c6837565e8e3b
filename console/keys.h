// Key decoding.
//
// A terminal sends keys as bytes: plain characters, UTF-8 sequences (or the
// characters of the locale's set, see charset.h) and escape sequences (ESC [ ... for CSI, ESC O x for SS3).  The installer expects the
// bytes of a PC keyboard: CR for Enter, BS for Backspace, ESC for Esc, 0xE0
// then a scan code for cursor and editing keys, 0x00 then a scan code for
// F1..F10, and CP437 bytes for characters.  key_decode turns the one into the
// other, one key at a time, without touching any file or terminal, so that it
// can be tested on byte strings alone.
//
// Typed characters become CP437 bytes through the table in cp437.h, read
// backwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/cp437.h"

// PC scan codes of the keys the terminal can send.  Cursor and editing keys
// come after the 0xE0 prefix, function keys after the 0x00 prefix.
constexpr uint8_t KEY_PREFIX_EDIT = 0xE0;
constexpr uint8_t KEY_PREFIX_FUNCTION = 0x00;
constexpr uint8_t KEY_SCAN_CTRL_AT = 0x03;  // Ctrl+@ (the terminal's NUL byte)
constexpr uint8_t KEY_SCAN_F1 = 0x3B;       // F1..F10 are 0x3B..0x44
constexpr uint8_t KEY_SCAN_HOME = 0x47;
constexpr uint8_t KEY_SCAN_UP = 0x48;
constexpr uint8_t KEY_SCAN_PGUP = 0x49;
constexpr uint8_t KEY_SCAN_LEFT = 0x4B;
constexpr uint8_t KEY_SCAN_RIGHT = 0x4D;
constexpr uint8_t KEY_SCAN_END = 0x4F;
constexpr uint8_t KEY_SCAN_DOWN = 0x50;
constexpr uint8_t KEY_SCAN_PGDN = 0x51;
constexpr uint8_t KEY_SCAN_INS = 0x52;
constexpr uint8_t KEY_SCAN_DEL = 0x53;

// Most bytes one key decodes to (prefix and scan code).
constexpr size_t KEY_OUT_MAX = 2;
// Longest escape sequence waited for.  An unfinished sequence this long is
// dropped, so a reader with a buffer of at least this size always progresses.
constexpr size_t KEY_SEQ_MAX = 32;

// Decodes the first key in in[0..n): writes its PC bytes to out (0 to
// KEY_OUT_MAX of them, count in *out_n) and returns how many input bytes it
// used.  A key that is dropped (an unrecognised escape sequence, a character
// CP437 lacks, malformed UTF-8) uses its bytes and gives *out_n = 0.
//
// Returns 0 only when in holds the start of a longer key and more_may_come is
// true: the caller reads more bytes and decodes again.  With more_may_come
// false (the caller waited and nothing came) a lone ESC is the Esc key and any
// other unfinished sequence is dropped.  Never returns 0 when n >= KEY_SEQ_MAX.
size_t key_decode(const uint8_t *in, size_t n, bool more_may_come, uint8_t *out, size_t *out_n);

// A string a terminal sends (OSC, DCS, APC, PM, SOS) may be longer than a
// reader holds.  key_string_open tells whether the used bytes key_decode just
// dropped from in[0..n) were the start of such a string, cut before its end; the reader
// then passes what follows through key_skip_string until *open turns false.
bool key_string_open(const uint8_t *in, size_t n, size_t used);
// Drops the rest of an open string from in[0..n): every byte up to and with
// its end (BEL, or ESC \); an ESC before anything else ends it and stays to
// start the next key.  Returns the bytes used; *open becomes false at the end.
// A last byte ESC is not used: the byte after it decides.
size_t key_skip_string(const uint8_t *in, size_t n, bool *open);
