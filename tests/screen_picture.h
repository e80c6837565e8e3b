// Screen pictures for tests: build an expected 80x25 screen as text and
// compare it with the console or the shadow, cell by cell.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace scrtest {

// A layer is the first of 2000 cells, row after row: the console (what the
// user sees) or the shadow.  A canvas is an expected screen built by placing
// text as the console would (wrapping after column 80, cut at the last cell).
// Pictures are rows of text in UTF-8: ASCII as it is, the frame and bar
// glyphs as drawn, and '`' for a zero character (a cell never written).
using Canvas = std::vector<uint16_t>;
const uint16_t *console_cells();
const uint16_t *shadow_cells();
Canvas canvas();
Canvas canvas_of(const uint16_t *layer);
void put(Canvas &c, int col, int row, const std::string &cp437, uint8_t attr = 0x0F);
void draw(Canvas &c, int col, int row, const std::vector<std::string> &picture, uint8_t attr = 0x0F);
// CP437 bytes of a picture row.
std::string glyphs(const std::string &utf8);
// A picture row of n copies of utf8.
std::string rep(const std::string &utf8, int n);
::testing::AssertionResult ScreenIs(const uint16_t *layer, const Canvas &expected);
::testing::AssertionResult Shows(const uint16_t *layer, int col, int row, const std::vector<std::string> &picture);
void reset_all();
int exit_status(const std::function<void()> &body);
// Checks the cursor state, and the console cursor (0-based) when the state
// lies on the screen.
void expect_cursor(int col, int row);

}  // namespace scrtest
