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
    if (!json) {
        char shown[PATH_MAX * 4];
        install_log_escape(path, shown, sizeof shown);
        printf("%s %s\n", state, shown);
        return;
    }
    nlohmann::json item = {{"path", path}, {"kind", kind}, {"state", state}};
    printf("%s%s", *first ? "" : ",", item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    *first = false;
}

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
    char message[PATH_MAX + 128];
    int fd = open(log_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        snprintf(message, sizeof message, "cannot read install log %s: %s", log_path, strerror(errno));
        return fail(json, log_path, "log", message);
    }
    static LogReader reader;
    static char line[PATH_MAX * 4 + 64];
    log_reader_start(reader, fd);
    if (!log_reader_next(reader, line, sizeof line) || strcmp(line, INSTALL_LOG_MAGIC) != 0) {
        close(fd);
        snprintf(message, sizeof message, "%s is not an install log", log_path);
        return fail(json, log_path, "log", message);
    }
    if (json) {
        nlohmann::json head = log_path;
        printf("{\"command\":\"verify\",\"log\":%s,\"problems\":[",
               head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    bool first = true;
    unsigned long matched = 0, differ = 0;
    while (log_reader_next(reader, line, sizeof line)) {
        uint64_t size;
        unsigned char digest[16];
        int mode;
        char *path;
        if (install_log_file_line(line, &size, digest, &mode, &path)) {
            const char *name;
            int dir = host_open_parent(path, &name);
            HostFileState state = dir < 0 ? (errno == ENOENT ? HOST_FILE_GONE : HOST_FILE_OTHER)
                                          : host_check_file(dir, name, size, digest);
            // The bytes are right: so must the permissions be, where the log
            // records them.
            struct stat st;
            bool mode_differs = state == HOST_FILE_MATCHES && mode >= 0 &&
                                fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && int(st.st_mode & 07777) != mode;
            if (dir >= 0) close(dir);
            const char *what = mode_differs ? "mode"
                               : state == HOST_FILE_MATCHES ? nullptr
                               : state == HOST_FILE_GONE  ? "missing"
                               : state == HOST_FILE_CHANGED ? "changed"
                               : state == HOST_FILE_ERROR   ? "unreadable"
                                                            : "not-a-file";
            if (!what) matched++;
            else differ++, finding(json, &first, "file", what, path);
        } else if (strncmp(line, "dir ", 4) == 0) {
            path = line + 4;
            struct stat st;
            if (!install_log_unescape(path)) continue;
            if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) matched++;
            else differ++, finding(json, &first, "dir", "missing", path);
        }
    }
    close(fd);
    if (json) {
        printf("],\"matched\":%lu,\"differ\":%lu,\"status\":\"%s\",\"code\":%s}\n", matched, differ,
               differ ? "differ" : "ok", differ ? "\"differ\"" : "null");
    } else {
        printf("%s: %lu match, %lu differ\n", differ ? "Verify found differences" : "Verified", matched, differ);
    }
    return differ ? 1 : 0;
}
