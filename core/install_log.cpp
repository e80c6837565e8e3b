// Install log and verbose list.
#include "core/install_log.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/console.h"
#include "console/host_files.h"

// The absolute, link-free form of a host path, escaped.
void install_log_path(const char *host, char *out, size_t size) {
    char canonical[PATH_MAX];
    char absolute[PATH_MAX];
    const char *path = host;
    if (host_canonical(host, canonical, sizeof canonical)) {
        path = canonical;
    } else if (host[0] != '/' && getcwd(absolute, sizeof absolute)) {
        size_t n = strlen(absolute);
        snprintf(absolute + n, sizeof absolute - n, "/%s", host);
        path = absolute;
    }
    install_log_escape(path, out, size);
}

namespace {

// install_log_path, with the canonical form of the path's directory taken
// from the log's table when it was looked up before.
void log_path(InstallLog &log, const char *host, char *out, size_t size) {
    const char *slash = strrchr(host, '/');
    size_t n = slash ? size_t(slash - host) : 0;
    if (n == 0 || n >= sizeof log.dirs[0].host) {
        install_log_path(host, out, size);
        return;
    }
    const char *last = slash + 1;
    char path[PATH_MAX];
    for (int i = 0; i < log.dirs_used; i++) {
        const LogDir &dir = log.dirs[i];
        if (memcmp(dir.host, host, n) != 0 || dir.host[n] != '\0') continue;
        if (snprintf(path, sizeof path, "%s/%s", dir.real, last) >= int(sizeof path)) break;
        install_log_escape(path, out, size);
        return;
    }
    if (!host_canonical(host, path, sizeof path)) {
        install_log_path(host, out, size);
        return;
    }
    // path is the directory's canonical form, '/' (none after the root) and last.
    size_t real = strlen(path) - strlen(last) - 1;
    if (real < sizeof log.dirs[0].real) {
        LogDir &dir = log.dirs[log.dirs_next];
        log.dirs_next = (log.dirs_next + 1) % LOG_DIRS;
        if (log.dirs_used < LOG_DIRS) log.dirs_used++;
        memcpy(dir.host, host, n);
        dir.host[n] = '\0';
        memcpy(dir.real, path, real);
        dir.real[real] = '\0';
    }
    install_log_escape(path, out, size);
}

void log_line(InstallLog &log, const char *line) {
    if (log.fd < 0) return;
    size_t len = strlen(line);
    if (!host_write_all(log.fd, line, len)) {
        int err = errno;
        close(log.fd);
        log.fd = -1;
        console_fail("cannot write install log %s: %s", log.name, strerror(err));
    }
}

}  // namespace

// Directories the console created: only those that did not exist.
void install_log_dir(InstallLog &log, const char *host) {
    if (log.fd < 0) return;
    char line[PATH_MAX * 4 + 16];
    memcpy(line, "dir ", 4);
    log_path(log, host, line + 4, sizeof line - 5);
    strcat(line, "\n");
    log_line(log, line);
}

size_t install_log_escape(const char *path, char *out, size_t size) {
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p && n + 5 < size; p++) {
        if (*p == '\\') n += size_t(snprintf(out + n, size - n, "\\\\"));
        else if (*p < 0x20 || *p == 0x7F) n += size_t(snprintf(out + n, size - n, "\\x%02X", *p));
        else out[n++] = char(*p);
    }
    out[n] = '\0';
    return n;
}

void install_log_reset(InstallLog &log) {
    if (log.fd >= 0) close(log.fd);
    // An atomic install that did not complete leaves the earlier log alone.
    host_replace_abandon(&log.replace);
    log.deferred = false;
    log.fd = -1;
    log.verbose = false;
    log.in_file = false;
    log.also[0] = '\0';
    log.dirs_used = log.dirs_next = 0;
}

bool install_log_unescape(char *path) {
    char *out = path;
    for (char *p = path; *p; p++) {
        if (*p != '\\') {
            *out++ = *p;
            continue;
        }
        if (p[1] == '\\') {
            *out++ = '\\';
            p++;
        } else if (p[1] == 'x' && isxdigit(static_cast<unsigned char>(p[2])) &&
                   isxdigit(static_cast<unsigned char>(p[3]))) {
            char hex[3] = {p[2], p[3], '\0'};
            *out++ = char(strtol(hex, nullptr, 16));
            p += 3;
        } else {
            return false;
        }
    }
    *out = '\0';
    return true;
}

namespace {

// An earlier install log at the path the new log takes, open for reading
// (null when there is none): its directories are the product's as well.
FILE *open_earlier_log(const char *path) {
    // Only a log nobody else could have written is carried over; a FIFO at
    // the name is never waited on.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    char why[160];
    if (fd >= 0 && !install_log_trusted(fd, why, sizeof why)) {
        close(fd);
        fd = -1;
    }
    FILE *file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        if (fd >= 0) close(fd);
        return nullptr;
    }
    char first[sizeof INSTALL_LOG_MAGIC + 1];
    if (!fgets(first, sizeof first, file) || strncmp(first, INSTALL_LOG_MAGIC, sizeof INSTALL_LOG_MAGIC - 1) != 0 ||
        first[sizeof INSTALL_LOG_MAGIC - 1] != '\n') {
        fclose(file);
        return nullptr;
    }
    return file;
}

// Copies the earlier log's dir lines whose directories are still there (not
// links) into the new log: a repeated install finds them made, and they are
// still the product's to remove.
void carry_dirs(InstallLog &log, FILE *earlier) {
    static char line[PATH_MAX * 4 + 64];
    static char path[PATH_MAX * 4 + 64];
    while (fgets(line, sizeof line, earlier)) {
        size_t len = strlen(line);
        if (len == 0 || line[len - 1] != '\n' || strncmp(line, "dir ", 4) != 0) continue;
        memcpy(path, line + 4, len - 5);
        path[len - 5] = '\0';
        struct stat st;
        if (install_log_unescape(path) && path[0] == '/' && lstat(path, &st) == 0 && S_ISDIR(st.st_mode))
            log_line(log, line);
    }
}

}  // namespace

void install_log_start(InstallLog &log, const char *log_file, bool verbose, const char *archive_path,
                       bool deferred) {
    log.verbose = verbose && !console_has_terminal();
    console_progress_lines(!log.verbose);
    if (!log_file) return;
    log.name = log_file;
    mode_t mask = umask(0);  // read, and put back at once
    umask(mask);
    log.umask = unsigned(mask);
    // The log never takes the archive's place.
    struct stat at_log, at_archive;
    if (archive_path && stat(log_file, &at_log) == 0 && stat(archive_path, &at_archive) == 0 &&
        at_log.st_dev == at_archive.st_dev && at_log.st_ino == at_archive.st_ino)
        console_fail("cannot create install log %s: it is the archive being installed", log_file);
    // The log is always a new file, readable by its owner only: made under a
    // temporary name beside it (exclusively, never through a link) and
    // renamed into place once it has what it carries over from an earlier
    // log (an atomic install: at its end).  A link, FIFO or another file at
    // the name is replaced, never opened.
    FILE *earlier = open_earlier_log(log_file);
    log.deferred = deferred;
    log.replace = HostReplace{};
    int err = host_replace_open(&log.replace, AT_FDCWD, log_file, 0600);
    log.fd = err ? -1 : fcntl(log.replace.fd, F_DUPFD_CLOEXEC, 0);
    if (!err && log.fd < 0) err = errno;
    if (err) {
        host_replace_abandon(&log.replace);
        if (earlier) fclose(earlier);
        console_fail("cannot create install log %s: %s", log_file, strerror(err));
    }
    snprintf(log.fresh, sizeof log.fresh, "%s", log.replace.temp);
    char line[PATH_MAX * 4 + 64];
    int n = snprintf(line, sizeof line, "%s\narchive ", INSTALL_LOG_MAGIC);
    install_log_path(archive_path, line + n, sizeof line - size_t(n) - 1);
    strcat(line, "\n");
    log_line(log, line);
    if (earlier) {
        carry_dirs(log, earlier);
        fclose(earlier);
    }
    if (log.deferred) return;
    // In place at once: a run that fails leaves its partial log at the name.
    err = host_replace_commit(&log.replace);
    log.fresh[0] = '\0';
    if (err) {
        close(log.fd);
        log.fd = -1;
        console_fail("cannot create install log %s: %s", log_file, strerror(err));
    }
}

void install_log_also(InstallLog &log, const char *installer_path) {
    snprintf(log.also, sizeof log.also, "%s", installer_path);
}

namespace {

void file_open(void *context, const char *installer_path, unsigned mode) {
    InstallLog &log = *static_cast<InstallLog *>(context);
    snprintf(log.path, sizeof log.path, "%s", installer_path);
    log.mode = mode & ~log.umask;
    log.in_file = true;
    log.size = 0;
    XXH3_128bits_reset(&log.state);
}

void file_data(void *context, const void *data, size_t n) {
    InstallLog &log = *static_cast<InstallLog *>(context);
    if (!log.in_file) return;
    log.size += n;
    XXH3_128bits_update(&log.state, data, n);
}

void file_done(void *context) {
    InstallLog &log = *static_cast<InstallLog *>(context);
    if (!log.in_file) return;
    log.in_file = false;
    char host[PATH_MAX];
    if (!console_host_path(log.path, host, sizeof host)) return;
    if (log.verbose) console_print_line(host);
    if (log.fd < 0) return;
    XXH128_canonical_t digest;
    XXH128_canonicalFromHash(&digest, XXH3_128bits_digest(&log.state));
    char line[PATH_MAX * 4 + 80];
    int n = snprintf(line, sizeof line, "file %llu ", static_cast<unsigned long long>(log.size));
    for (unsigned char byte : digest.digest) n += snprintf(line + n, sizeof line - size_t(n), "%02x", byte);
    n += snprintf(line + n, sizeof line - size_t(n), " %04o ", log.mode);
    int head = n;
    log_path(log, host, line + n, sizeof line - size_t(n) - 1);
    strcat(line, "\n");
    log_line(log, line);
    if (log.also[0] == '\0') return;
    if (console_host_path(log.also, host, sizeof host)) {
        log_path(log, host, line + head, sizeof line - size_t(head) - 1);
        strcat(line, "\n");
        log_line(log, line);
    }
    log.also[0] = '\0';
}

}  // namespace

TargetWatch install_log_watch(InstallLog &log) {
    if (!log.verbose && log.fd < 0) return TargetWatch{};
    ByteTap written{};
    if (log.fd >= 0) written = ByteTap{file_data, &log};
    return TargetWatch{file_open, written, file_done, &log};
}

void install_log_end(InstallLog &log) {
    log_line(log, "end\n");
    int err = log.fd >= 0 && log.deferred ? host_replace_commit(&log.replace) : 0;
    if (log.fd >= 0) close(log.fd);
    log.deferred = false;
    log.fd = -1;
    if (err) console_fail("cannot write install log %s: %s", log.name, strerror(err));
}

bool install_log_trusted(int fd, char *why, size_t size) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        snprintf(why, size, "%s", strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        snprintf(why, size, "it is a directory, not an install log");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        snprintf(why, size, "it is not a regular file, so not an install log");
        return false;
    }
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        snprintf(why, size, "it belongs to user %u, neither you nor root: it is not trusted", unsigned(st.st_uid));
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        snprintf(why, size, "it may be written by %s: it is not trusted (chmod go-w it if it is yours)",
                 (st.st_mode & S_IWOTH) ? "others" : "its group");
        return false;
    }
    return true;
}

void log_reader_start(LogReader &reader, int fd) {
    reader.fd = fd;
    reader.offset = 0;
    reader.pos = reader.len = 0;
}

uint64_t log_reader_tell(const LogReader &reader) {
    return reader.offset - (reader.len - reader.pos);
}

bool log_reader_next(LogReader &r, char *out, size_t size) {
    size_t n = 0;
    bool fits = true;
    for (;;) {
        if (r.pos == r.len) {
            ssize_t got = pread(r.fd, r.buf, sizeof r.buf, off_t(r.offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            r.offset += uint64_t(got);
            r.pos = 0;
            r.len = size_t(got);
        }
        char c = r.buf[r.pos++];
        if (c == '\n') {
            if (!fits) {
                n = 0;
                fits = true;
                continue;
            }
            out[n] = '\0';
            return true;
        }
        if (n + 1 < size) out[n++] = c;
        else fits = false;
    }
}

bool install_log_file_line(char *line, uint64_t *size, unsigned char *digest, int *mode, char **path) {
    if (strncmp(line, "file ", 5) != 0) return false;
    char *end;
    errno = 0;
    *size = strtoull(line + 5, &end, 10);
    if (end == line + 5 || *end != ' ' || errno) return false;
    for (int i = 0; i < 16; i++) {
        char hex[3] = {end[1 + 2 * i], end[2 + 2 * i], '\0'};
        if (!isxdigit(static_cast<unsigned char>(hex[0])) || !isxdigit(static_cast<unsigned char>(hex[1]))) return false;
        digest[i] = static_cast<unsigned char>(strtol(hex, nullptr, 16));
    }
    if (end[33] != ' ') return false;
    *path = end + 34;
    // The mode, four octal digits, in logs that record it.
    *mode = -1;
    if (strspn(*path, "01234567") == 4 && (*path)[4] == ' ') {
        *mode = int(strtol(*path, nullptr, 8));
        *path += 5;
    }
    return install_log_unescape(*path) && (*path)[0] == '/';
}
