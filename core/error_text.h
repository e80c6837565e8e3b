// The one line on standard error that names an ending error: what failed, on
// which path, and the system's reason where there is one, e.g.
//   op0: cannot create /srv/chat/BIN/CHAT.EXE: No such file or directory
#pragma once

#include <cstddef>
#include <cstdint>

// ErrorSubject: what an error is about: the entry's header fields and the
// target path formed from them (empty when none was formed), and BaseDir.
struct ErrorSubject {
    const char *target_path;
    const char *base_dir;
    const char *name;    // the entry's name, name_len bytes
    size_t name_len;
    uint8_t kind;
};

// Describes the error code in out (without the program's name), about
// subject, with err, the errno of the failure (0 for none).
void error_describe(const char *code, int err, const ErrorSubject &subject, char *out, size_t size);
// The driver's error policy: the code on the screen and its line on standard
// error, about subject, with errno as it is on the call; ends the run with
// status 1.
[[noreturn]] void report_error(const char *code, const ErrorSubject &subject);
// Appends the bytes of an installer string (CP437) to out as they show on
// screen: printable ASCII as it is, every other byte as its glyph in UTF-8.
// Returns the new length; stops where out is full.
size_t error_put_glyphs(char *out, size_t len, size_t size, const char *text, size_t n);
