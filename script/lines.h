// Entry blocks and lines: the block that holds a whole text or script entry,
// the line buffer that holds one line of it, and the line cutter.  The driver
// fills the block (core/block.h); the script interpreter and the text writer
// take their lines from it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t BLOCK_SIZE = 50000;  // largest text or script entry; binary copy chunk
constexpr size_t LINE_LIMIT = 5000;     // most characters cut into one line
// Room of the line buffer: a cut line needs LINE_LIMIT + 2 bytes (newline and
// terminator); the rest is room for substitution to grow the line into.
constexpr size_t LINE_ROOM = 16384;

// BlockBuffer: one entry's data as read from the archive and a NUL after it;
// read_pos is the next byte the line cutter looks at.
struct BlockBuffer {
    char data[BLOCK_SIZE + 1];
    size_t read_pos;
};
extern BlockBuffer g_block;

// LineBuffer: one NUL-terminated line of a text or script entry.
using LineBuffer = char[LINE_ROOM];
extern LineBuffer g_line;

enum LineMode {
    LINE_TEXT,    // a line cut at a newline keeps one LF
    LINE_SCRIPT,  // a line cut at a newline keeps none
};

// Cuts the next line of the block into the line buffer; false when none is left.
bool next_line(LineMode mode);
