// Verifying an install against its log.
#include "core/install_verify.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "console/host_files.h"
#include "core/install_log.h"

namespace {

// One finding: what is wrong with a listed path.
void finding(bool json, bool *first, const char *kind, const char *state, const char *path) {
    // Text form: the state word, then the path escaped as the log writes it, so a path holding an
    // LF or a control byte still takes one line of output.
    if (!json) {
        char shown[PATH_MAX * 4];
        install_log_escape(path, shown, sizeof shown);
        printf("%s %s\n", state, shown);
        return;
    }
    nlohmann::json item = {{"path", path}, {"kind", kind}, {"state", state}};
    // JSON form: each finding is one object in the "problems" array that install_verify opened,
    // and first keeps the comma off the first object; the replace handler stops bytes that are not
    // UTF-8 from throwing.
    printf("%s%s", *first ? "" : ",", item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    *first = false;
}

// With json, a whole error document goes to standard output, because no array has been opened yet;
// the message goes to standard error either way, and the exit status is 1.
int fail(bool json, const char *log_path, const char *code, const char *message) {
    if (json) {
        nlohmann::json doc = {{"command", "verify"}, {"log", log_path}, {"status", "error"}, {"code", code},
                              {"message", message}};
        printf("%s\n", doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    fprintf(stderr, "tarvik-install: %s\n", message);
    return 1;
}

}  // namespace

int install_verify(const char *log_path, bool json) {
    char message[PATH_MAX + 200];
    int fd = open(log_path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);  // a FIFO never waits
    if (fd < 0) {
        snprintf(message, sizeof message, "cannot read install log %s: %s", log_path, strerror(errno));
        return fail(json, log_path, "log", message);
    }
    // Static, so their storage lies outside the stack frame and each call reuses it.
    static LogRead log;
    static LogLine line;
    static HostDirs dirs;  // the listed files' directories, kept open while they are read
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        snprintf(message, sizeof message, "%s is not a regular file, so not an install log", log_path);
        return fail(json, log_path, "log", message);
    }
    // The whole log is checked before anything is printed, so a malformed log gives one error and
    // no partial report.
    if (!log_read_check(log, fd, log_path, message, sizeof message)) {
        close(fd);
        return fail(json, log_path, "log", message);
    }
    if (log.cut_line)
        fprintf(stderr, "tarvik-install: %s:%zu: the last line is cut short: it is skipped\n", log_path, log.cut_line);
    // The head is printed by hand so that findings can go out as they are found; the path is
    // dumped through json only to be quoted.
    if (json) {
        nlohmann::json head = log_path;
        printf("{\"command\":\"verify\",\"log\":%s,\"problems\":[",
               head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    bool first = true;
    unsigned long matched = 0, differ = 0;
    // Only file and dir lines are checked; every other kind of line is passed over.
    while (log_read_forward(log, line)) {
        if (line.kind == LOG_FILE) {
            const char *name;
            int dir = host_dirs_parent(dirs, line.path, &name);
            HostFileState state = dir < 0 ? (errno == ENOENT ? HOST_FILE_GONE : HOST_FILE_OTHER)
                                          : host_check_file(dir, name, line.size, line.digest);
            // The bytes are right: so must the permissions be, where the log
            // records them.
            bool mode_differs = state == HOST_FILE_MATCHES && line.mode >= 0 &&
                                fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                int(st.st_mode & 07777) != line.mode;
            // A mode difference is named only when the bytes match. A state other than the four
            // named here reads as "not-a-file", e.g. HOST_FILE_OTHER when the parent directory
            // fails with an errno other than ENOENT.
            const char *what = mode_differs                  ? "mode"
                               : state == HOST_FILE_MATCHES ? nullptr
                               : state == HOST_FILE_GONE    ? "missing"
                               : state == HOST_FILE_CHANGED ? "changed"
                               : state == HOST_FILE_ERROR   ? "unreadable"
                                                            : "not-a-file";
            if (!what) matched++;
            else differ++, finding(json, &first, "file", what, line.path);
        } else if (line.kind == LOG_DIR) {
            // lstat does not follow links, so a symbolic link where a directory was logged counts
            // as missing.
            if (lstat(line.path, &st) == 0 && S_ISDIR(st.st_mode)) matched++;
            else differ++, finding(json, &first, "dir", "missing", line.path);
        }
    }
    host_dirs_close(dirs);
    close(fd);
    if (json) {
        printf("],\"matched\":%lu,\"differ\":%lu,\"status\":\"%s\",\"code\":%s}\n", matched, differ,
               differ ? "differ" : "ok", differ ? "\"differ\"" : "null");
    } else {
        printf("%s: %lu match, %lu differ\n", differ ? "Verify found differences" : "Verified", matched, differ);
    }
    // Any difference gives exit status 1, the same as a log that cannot be read.
    return differ ? 1 : 0;
}
