// The CP437 character table: every one of the 256 byte values has a printable
// glyph; the same table, read backwards, turns typed characters into CP437
// bytes.  Pure functions, no state.
#pragma once

#include <cstdint>

// The glyph of a CP437 byte as a NUL-terminated UTF-8 string: 0x00 is a space,
// 0x01 is U+263A, 0x7F is U+2302, 0xB3 is U+2502 and so on.  No glyph holds a
// control byte (below 0x20, or 0x7F).
const char *cp437_utf8(uint8_t c);
// The Unicode code point of that glyph.
uint32_t cp437_codepoint(uint8_t c);
// The CP437 byte whose glyph is the code point cp, or -1 when CP437 has none.
// Printable ASCII maps to itself; control characters have no glyph here.
int cp437_from_codepoint(uint32_t cp);
