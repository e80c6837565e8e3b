// Ending errors described for standard error.
#include "core/error_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/printable.h"
#include "core/errors.h"
#include "screen/widgets.h"
#include "script/script.h"

namespace {

// What each code's line says.  The subject is the current entry's target
// path on the host (or, where the path was refused, BaseDir and the entry's
// name as the installer holds them); the reason is errno's text.
enum Subject { SUBJECT_TARGET, SUBJECT_NAME, SUBJECT_KIND, SUBJECT_NONE };
// One row per error code: what is the printf format, subject picks what fills its %s, and reason
// says whether errno's text is appended after it.
struct ErrorText {
    const char *code;
    const char *what;  // printf format with one %s for the subject
    Subject subject;
    bool reason;
};
// Rows are found by comparing the code's text with strcmp, so the string must match, not its
// address; a code with no row is described by its subject alone, taken as the target path.
const ErrorText ERROR_TEXTS[] = {
    {ERR_KIND, "entry %s has an unknown kind", SUBJECT_KIND, false},
    {ERR_OPEN_BINARY, "cannot create %s", SUBJECT_TARGET, true},
    {ERR_OPEN_TEXT, "cannot create %s", SUBJECT_TARGET, true},
    {ERR_WRITE_TEXT, "cannot write %s", SUBJECT_TARGET, true},
    {ERR_WRITE_BINARY, "cannot write %s", SUBJECT_TARGET, true},
    {ERR_CLOSE_BINARY, "cannot finish writing %s", SUBJECT_TARGET, true},
    {ERR_CLOSE_TEXT, "cannot finish writing %s", SUBJECT_TARGET, true},
    {ERR_CUT_BINARY, "the archive ends inside the data of %s", SUBJECT_TARGET, false},
    {ERR_CUT_TEXT, "the archive ends inside the data of %s", SUBJECT_TARGET, false},
    {ERR_CUT_SCRIPT, "the archive ends inside the data of script entry %s", SUBJECT_KIND, false},
    {ERR_NAME_BINARY, "unsafe entry name in %s", SUBJECT_NAME, false},
    {ERR_NAME_TEXT, "unsafe entry name in %s", SUBJECT_NAME, false},
    {ERR_NAME_SCRIPT, "unsafe entry name in %s", SUBJECT_NAME, false},
    {ERR_PATH_BINARY, "path longer than 99 characters: %s", SUBJECT_NAME, false},
    {ERR_PATH_TEXT, "path longer than 99 characters: %s", SUBJECT_NAME, false},
    {ERR_PATH_SCRIPT, "path longer than 99 characters: %s", SUBJECT_NAME, false},
    {ERR_DIGEST, "the archive does not match its digest: it is damaged or cut%s", SUBJECT_NONE, false},
    {ERR_LINK_BINARY, "a directory in %s is a symbolic link", SUBJECT_TARGET, false},
    {ERR_LINK_TEXT, "a directory in %s is a symbolic link", SUBJECT_TARGET, false},
    {ERR_SELF_BINARY, "%s is the archive being read", SUBJECT_TARGET, false},
    {ERR_SELF_TEXT, "%s is the archive being read", SUBJECT_TARGET, false},
    {ERR_CONTINUE, "cannot write %s", SUBJECT_TARGET, true},
    {ERR_COMPRESSED, "the compressed archive is damaged or cut%s", SUBJECT_NONE, false},
    {ERR_SUBSTITUTE, "substituting the answers into %s makes a line too long or never ends", SUBJECT_TARGET, false},
};

}  // namespace

// Returns len unchanged once out is full; otherwise the glyphs are written from len on and the new
// length is measured with strlen.
size_t error_put_glyphs(char *out, size_t len, size_t size, const char *text, size_t n) {
    if (len >= size) return len;
    printable_cp437(text, n, out + len, size - len);
    return len + strlen(out + len);
}

void error_describe(const char *code, int err, const ErrorSubject &about, char *out, size_t size) {
    const ErrorText *text = nullptr;
    // The loop does not stop at a match, so were a code listed twice its last row would be used.
    for (const ErrorText &t : ERROR_TEXTS)
        if (strcmp(t.code, code) == 0) text = &t;

    // Left empty for SUBJECT_NONE, so a format such as ERR_DIGEST's that ends in %s prints nothing
    // after "cut".
    char subject[512] = "";
    Subject kind = text ? text->subject : SUBJECT_TARGET;
    if (kind == SUBJECT_TARGET) {
        // A target path that cannot be shown as a host path falls back to BaseDir followed by the
        // name, with no separator inserted between them.
        if (!console_host_path(about.target_path, subject, sizeof subject)) kind = SUBJECT_NAME;
    }
    if (kind == SUBJECT_NAME) {
        size_t n = error_put_glyphs(subject, 0, sizeof subject, about.base_dir, strlen(about.base_dir));
        error_put_glyphs(subject, n, sizeof subject, about.name, about.name_len);
    } else if (kind == SUBJECT_KIND) {
        size_t n = error_put_glyphs(subject, 0, sizeof subject, "\"", 1);
        n = error_put_glyphs(subject, n, sizeof subject, about.name, about.name_len);
        // Example: name FOO and kind 7 give "FOO" (kind 7); where the glyphs already filled
        // subject, the size passed is 0 and nothing more is written.
        snprintf(subject + n, sizeof subject - n, "\" (kind %u)", unsigned(about.kind));
    }

    char what[640];
    if (text) snprintf(what, sizeof what, text->what, subject);
    else snprintf(what, sizeof what, "%s", subject);
    // Example: op0 with err ENOENT gives "op0: cannot create <host path>: No such file or
    // directory"; err 0, or a row without a reason, leaves off the last part.
    if (text && text->reason && err != 0) snprintf(out, size, "%s: %s: %s", code, what, strerror(err));
    else snprintf(out, size, "%s: %s", code, what);
}

void report_error(const char *code, const ErrorSubject &subject) {
    // errno is taken before anything else is called, since the path conversion and formatting that
    // follow may change it.
    int err = errno;
    char line[768];
    error_describe(code, err, subject, line, sizeof line);
    show_error(code, line);
}
