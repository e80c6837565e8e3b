// Text entries' data into their target: the block cut into lines, each line
// with the variables substituted, written with CR LF line ends (or, for Unix
// text, LF).
#pragma once

#include "core/target.h"

enum TextResult {
    TEXT_DONE,          // every line is in the target
    TEXT_NO_ROOM,       // a line's substitution outgrew the line buffer
    TEXT_WRITE_FAILED,  // the target could not take the text
};

// Writes the lines of the block, from its read position to its end, to the
// open target, exactly as cutting each line with next_line (LINE_TEXT),
// substituting it with substitute_all and writing it with target_put_text
// would.  Lines where no name can occur are copied straight from the block;
// the others go through the line buffer.
TextResult text_put_block(TargetFile &target, LineEnds ends);
