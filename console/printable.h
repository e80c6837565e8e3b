// Text from outside the program (a path given on the command line, a name
// from a file) made safe to print on a terminal: no control byte reaches it.
#pragma once

#include <cstddef>

// Copies host text (UTF-8, as the command line gives it) into out: valid
// UTF-8 characters other than controls stay as they are; a control byte
// (below 0x20, 0x7F), a C1 control (U+0080..U+009F) and every byte that is
// not valid UTF-8 (such as a lone 0x9B, the 8-bit CSI) become the glyph of
// that byte in code page 437 (ESC is shown as a left arrow).  Cut where out
// is full; always terminated.  Returns out.
const char *printable_host(const char *text, char *out, size_t size);
// Copies an installer string (CP437 bytes, such as an entry's name) into
// out: printable ASCII as it is, every other byte as its CP437 glyph in
// UTF-8.  Cut where out is full; always terminated.  Returns out.
const char *printable_cp437(const char *text, size_t len, char *out, size_t size);
