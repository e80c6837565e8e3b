// The terminal's character set.  By default (a UTF-8 locale, or no locale
// set at all) CP437 glyphs go out as UTF-8 and typed UTF-8 is decoded.  When
// the locale's character set is something else, every glyph goes out as one
// character that set can show: the set's own character where it has the
// glyph (Latin-1 letters in a Latin-1 locale), else a box, block or symbol
// character of the terminal's DEC line-drawing set, else an ASCII look-alike.
// Typed bytes are then decoded in that set.
#pragma once

#include <cstddef>
#include <cstdint>

// Most bytes charset_glyph writes: a charset switch (3 bytes) and a glyph.
constexpr size_t CHARSET_GLYPH_MAX = 8;

// Takes the character set from the environment (LC_ALL, then LC_CTYPE, then
// LANG; the first one set).  Called when the terminal is taken.
void charset_init();
// Takes the character set of the locale named (as LC_ALL would name it;
// null or "" is the UTF-8 default, and so is a name that says UTF-8).  Any
// other locale that is not installed counts as "C" (plain ASCII).
void charset_use(const char *locale_name);
bool charset_is_utf8();
// Writes the bytes that show CP437 character c into out (at most
// CHARSET_GLYPH_MAX, no NUL) and returns their count.  The line-drawing set
// is switched in and out as needed; the switch state is kept between calls
// and put back to ASCII by charset_frame_end.
size_t charset_glyph(uint8_t c, char *out);
// What ends a frame: the switch back to ASCII when line drawing is in, else "".
const char *charset_frame_end();
// Decodes one typed character of the non-UTF-8 set from in[0..n) (in[0] is
// 0x80 or above): its CP437 byte in out[0], *out_n 1, or *out_n 0 when CP437
// has no such character or the bytes are not a character.  Returns the bytes
// used, or 0 when in holds the start of a longer character and more_may_come.
size_t charset_decode(const uint8_t *in, size_t n, bool more_may_come, uint8_t *out, size_t *out_n);
