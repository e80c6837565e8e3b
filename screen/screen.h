// Screen writer: the installer's own model of the 80x25 text screen (cursor,
// current colour, and a shadow copy of every cell written through it), and the
// two operations that all installer text goes through.
#pragma once

#include <cstdint>

constexpr int SCREEN_COLS = 80;
constexpr int SCREEN_ROWS = 25;

// ShadowScreen: what screen_write last recorded for each cell, row after row.
// A cell is the CP437 character in the low byte and the attribute in the high
// byte; a zero cell shows as a black blank.
using ShadowScreen = uint16_t[SCREEN_ROWS][SCREEN_COLS];

// ScreenState: the cursor (1-based, not range-checked), the current attribute
// and the shadow.  The only notion of the cursor the installer has: it is
// never read back from the console.
struct ScreenState {
    int32_t cursor_col;
    int32_t cursor_row;
    uint8_t attr;
    ShadowScreen shadow;
};
extern ScreenState g_screen;

// Back to the start: cursor 1,1, attribute 0x0F, shadow all zero.
void screen_reset();
// Moves the cursor (state and console) to a 1-based position, unchecked.
void screen_goto(int32_t col, int32_t row);
// Writes a NUL-terminated CP437 string at the cursor in the current attribute.
// CR, LF and BS are controls; every other byte is a character.
void screen_write(const char *text);
// The same for a string of n bytes that may hold NULs (as characters).
void screen_write_n(const char *text, int64_t n);
// Writes a one-character string times times, as that many screen_write calls
// would, without taking time in proportion to a huge count.
void screen_write_repeat(const char *one, int64_t times);
// Writes n bytes at the cursor as characters only: CR, LF and BS show as
// their glyphs instead of acting as controls.
void screen_write_glyphs(const char *text, int64_t n);
