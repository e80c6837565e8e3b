// The one line on standard error that names an ending error: what failed, on
// which path, and the system's reason where there is one, e.g.
//   op0: cannot create /srv/chat/BIN/CHAT.EXE: No such file or directory
#pragma once

#include <cstddef>

// Describes the error code in out (without the program's name), from the
// driver's current entry and err, the errno of the failure (0 for none).
void error_describe(const char *code, int err, char *out, size_t size);
// Appends the bytes of an installer string (CP437) to out as they show on
// screen: printable ASCII as it is, every other byte as its glyph in UTF-8.
// Returns the new length; stops where out is full.
size_t error_put_glyphs(char *out, size_t len, size_t size, const char *text, size_t n);
