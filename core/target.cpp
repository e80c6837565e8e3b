// Target files.
#include "core/target.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "console/console.h"

// Zero at start (no target open): its buffer takes no room in the program file.
TargetFile g_target;

int target_open(const char *path) {
    g_target.fd = console_create_file(path);
    g_target.open = g_target.fd >= 0;
    g_target.len = 0;
    const TargetWatch &w = g_target.watch;
    if (g_target.fd >= 0 && w.opened) w.opened(w.context, path);
    return g_target.fd;
}

void target_set_watch(const TargetWatch &watch) {
    g_target.watch = watch;
}

ByteTap target_tap() {
    return g_target.watch.written;
}

void target_whole_file(const char *installer_path, const void *data, size_t len) {
    const TargetWatch &w = g_target.watch;
    if (w.opened) w.opened(w.context, installer_path);
    tap_give(w.written, data, len);
    if (w.done) w.done(w.context);
}

bool target_write_all(int fd, const void *data, size_t len, size_t *written) {
    const char *bytes = static_cast<const char *>(data);
    *written = 0;
    while (*written < len) {
        ssize_t n = write(fd, bytes + *written, len - *written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        *written += size_t(n);
    }
    return true;
}

// Writes the buffer out; false (errno set) when a write fails.
static bool target_flush() {
    size_t written;
    bool ok = target_write_all(g_target.fd, g_target.buf, g_target.len, &written);
    tap_give(g_target.watch.written, g_target.buf, written);
    g_target.len = 0;
    return ok;
}

bool target_put_text(const char *text, size_t len) {
    const char *end = text + len;
    while (text < end) {
        // Room for the worst case of this step: every byte an LF.
        if (TARGET_BUFFER_SIZE - g_target.len < 2 && !target_flush()) return false;
        size_t room = (TARGET_BUFFER_SIZE - g_target.len) / 2;
        size_t n = size_t(end - text) < room ? size_t(end - text) : room;
        char *out = g_target.buf + g_target.len;
        const char *stop = text + n;
        while (text < stop) {
            const char *lf = static_cast<const char *>(memchr(text, '\n', size_t(stop - text)));
            size_t run = lf ? size_t(lf - text) : size_t(stop - text);
            memcpy(out, text, run);
            out += run;
            text += run;
            if (!lf) break;
            *out++ = '\r';
            *out++ = '\n';
            text++;
        }
        g_target.len = size_t(out - g_target.buf);
    }
    return true;
}

bool target_put_line(const char *text, size_t len, bool newline) {
    if (TARGET_BUFFER_SIZE - g_target.len < len + 2 && !target_flush()) return false;
    char *out = g_target.buf + g_target.len;
    memcpy(out, text, len);
    out += len;
    if (newline) {
        if (len == 0 || text[len - 1] != '\r') *out++ = '\r';
        *out++ = '\n';
    }
    g_target.len = size_t(out - g_target.buf);
    return true;
}

TargetEnd target_close() {
    bool written = target_flush();
    g_target.open = false;
    bool closed = close(g_target.fd) == 0;
    if (!written) return TARGET_WRITE_FAILED;
    if (!closed) return TARGET_CLOSE_FAILED;
    const TargetWatch &w = g_target.watch;
    if (w.done) w.done(w.context);  // the one place a whole file is known written
    return TARGET_CLOSED;
}

void target_abandon() {
    if (!g_target.open) return;
    target_close();
}
