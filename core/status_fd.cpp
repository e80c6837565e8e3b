// --status-fd N: run events as lines on a descriptor.
#include "core/status_fd.h"

#include <cinttypes>
#include <climits>
#include <cstdio>

#include "console/host_io.h"
#include "console/host_paths.h"
#include "core/install_log.h"

namespace {

// An installer path as the install log writes it: absolute, without links,
// escaped ("" for none).
void shown_path(const char *installer_path, char *out, size_t size) {
    // Left empty when the path is null, empty, or console_host_path fails, so the line then ends
    // with an empty PATH field.
    char host[PATH_MAX];
    out[0] = '\0';
    if (installer_path && installer_path[0] && console_host_path(installer_path, host, sizeof host))
        install_log_path(host, out, size);
}

void take(void *context, const RunEvent &event) {
    StatusFd &status = *static_cast<StatusFd *>(context);
    // A descriptor of -1, set at the start or after a failed write, drops every event.
    if (status.fd < 0) return;
    // Four times PATH_MAX leaves room for escaping, which can turn one byte into up to four, as
    // \xNN does.
    char path[PATH_MAX * 4];
    char line[sizeof path + 64];
    int n = 0;
    switch (event.kind) {
    case EVENT_START:
    case EVENT_DONE:
        shown_path(event.path, path, sizeof path);
        n = snprintf(line, sizeof line, "%s %" PRIu64 " %s\n", event.kind == EVENT_START ? "start" : "done",
                     event.bytes, path);
        break;
    case EVENT_PERCENT:
        // A value equal to the last one written is skipped, so a line appears only when the whole
        // number changes; the -1 set in status_fd_tap makes the first percent always go out.
        if (event.number == status.percent) return;
        status.percent = event.number;
        n = snprintf(line, sizeof line, "percent %d\n", event.number);
        break;
    case EVENT_QUESTION:
        install_log_escape(event.text, path, sizeof path);
        n = snprintf(line, sizeof line, "question %s\n", path);
        break;
    case EVENT_ERROR:
        shown_path(event.path, path, sizeof path);
        n = snprintf(line, sizeof line, "error %s %s\n", event.text, path);
        break;
    case EVENT_END:
        n = snprintf(line, sizeof line, "end %d\n", event.number);
        break;
    }
    // snprintf returns the untruncated length, so an overlong line is cut to what the buffer
    // holds; a failed write sets fd to -1, which ends the lines but not the run.
    if (n > 0 && !host_write_all(status.fd, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1))
        status.fd = -1;
}

}  // namespace

EventTap status_fd_tap(StatusFd &status, int fd) {
    status.fd = fd;
    status.percent = -1;
    return fd < 0 ? EventTap{} : EventTap{take, &status};
}
