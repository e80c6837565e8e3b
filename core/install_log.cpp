// Install log and verbose list.
#include "core/install_log.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "console/console.h"
#include "console/host_files.h"
#include "core/atomic.h"

InstallLog g_install_log = {-1, nullptr, false, false, {}, 0, 0, 0, {}, {}, false, {}};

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

void log_path(const char *host, char *out, size_t size) {
    install_log_path(host, out, size);
}

void log_line(const char *line) {
    if (g_install_log.fd < 0) return;
    size_t len = strlen(line);
    if (!host_write_all(g_install_log.fd, line, len)) {
        int err = errno;
        close(g_install_log.fd);
        g_install_log.fd = -1;
        console_fail("cannot write install log %s: %s", g_install_log.name, strerror(err));
    }
}

}  // namespace

// Directories the console created: only those that did not exist.
void install_log_dir(const char *host) {
    if (g_install_log.fd < 0) return;
    char line[PATH_MAX * 4 + 16];
    memcpy(line, "dir ", 4);
    log_path(host, line + 4, sizeof line - 5);
    strcat(line, "\n");
    log_line(line);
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

void install_log_reset() {
    if (g_install_log.fd >= 0) close(g_install_log.fd);
    // An atomic install that did not complete leaves the earlier log alone.
    if (g_install_log.fd >= 0 && g_install_log.deferred) unlink(g_install_log.fresh);
    g_install_log.deferred = false;
    g_install_log.fd = -1;
    g_install_log.verbose = false;
    g_install_log.in_file = false;
    g_install_log.also[0] = '\0';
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
    FILE *file = fopen(path, "rbe");
    if (!file) return nullptr;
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
void carry_dirs(FILE *earlier) {
    static char line[PATH_MAX * 4 + 64];
    static char path[PATH_MAX * 4 + 64];
    while (fgets(line, sizeof line, earlier)) {
        size_t len = strlen(line);
        if (len == 0 || line[len - 1] != '\n' || strncmp(line, "dir ", 4) != 0) continue;
        memcpy(path, line + 4, len - 5);
        path[len - 5] = '\0';
        struct stat st;
        if (install_log_unescape(path) && path[0] == '/' && lstat(path, &st) == 0 && S_ISDIR(st.st_mode))
            log_line(line);
    }
}

}  // namespace

void install_log_start(const char *log_file, bool verbose, const char *archive_path) {
    g_install_log.verbose = verbose && !console_has_terminal();
    console_progress_lines(!g_install_log.verbose);
    if (!log_file) return;
    g_install_log.name = log_file;
    mode_t mask = umask(0);  // read, and put back at once
    umask(mask);
    g_install_log.umask = unsigned(mask);
    // The new log is made beside the old one and takes its place once it has
    // what it carries over from it (an atomic install: at its end).
    char fresh[PATH_MAX];
    if (snprintf(fresh, sizeof fresh, "%s.tarvik-new", log_file) >= int(sizeof fresh))
        console_fail("cannot create install log %s: %s", log_file, strerror(ENAMETOOLONG));
    FILE *earlier = open_earlier_log(log_file);
    g_install_log.deferred = atomic_on();
    if (g_install_log.deferred) memcpy(g_install_log.fresh, fresh, sizeof fresh);
    g_install_log.fd = host_create_log(earlier || g_install_log.deferred ? fresh : log_file);
    if (g_install_log.fd < 0) {
        int err = errno;
        if (earlier) fclose(earlier);
        console_fail("cannot create install log %s: %s", log_file, strerror(err));
    }
    char line[PATH_MAX * 4 + 64];
    int n = snprintf(line, sizeof line, "%s\narchive ", INSTALL_LOG_MAGIC);
    log_path(archive_path, line + n, sizeof line - size_t(n) - 1);
    strcat(line, "\n");
    log_line(line);
    if (!earlier) return;
    carry_dirs(earlier);
    fclose(earlier);
    if (!g_install_log.deferred && rename(fresh, log_file) != 0) {
        int err = errno;
        unlink(fresh);
        console_fail("cannot create install log %s: %s", log_file, strerror(err));
    }
}

void install_log_also(const char *installer_path) {
    snprintf(g_install_log.also, sizeof g_install_log.also, "%s", installer_path);
}

namespace {

void file_open(void *, const char *installer_path, unsigned mode) {
    snprintf(g_install_log.path, sizeof g_install_log.path, "%s", installer_path);
    g_install_log.mode = mode & ~g_install_log.umask;
    g_install_log.in_file = true;
    g_install_log.size = 0;
    XXH3_128bits_reset(&g_install_log.state);
}

void file_data(void *, const void *data, size_t n) {
    if (!g_install_log.in_file) return;
    g_install_log.size += n;
    XXH3_128bits_update(&g_install_log.state, data, n);
}

void file_done(void *) {
    if (!g_install_log.in_file) return;
    g_install_log.in_file = false;
    char host[PATH_MAX];
    if (!console_host_path(g_install_log.path, host, sizeof host)) return;
    if (g_install_log.verbose) console_print_line(host);
    if (g_install_log.fd < 0) return;
    XXH128_canonical_t digest;
    XXH128_canonicalFromHash(&digest, XXH3_128bits_digest(&g_install_log.state));
    char line[PATH_MAX * 4 + 80];
    int n = snprintf(line, sizeof line, "file %llu ", static_cast<unsigned long long>(g_install_log.size));
    for (unsigned char byte : digest.digest) n += snprintf(line + n, sizeof line - size_t(n), "%02x", byte);
    n += snprintf(line + n, sizeof line - size_t(n), " %04o ", g_install_log.mode);
    int head = n;
    log_path(host, line + n, sizeof line - size_t(n) - 1);
    strcat(line, "\n");
    log_line(line);
    if (g_install_log.also[0] == '\0') return;
    if (console_host_path(g_install_log.also, host, sizeof host)) {
        log_path(host, line + head, sizeof line - size_t(head) - 1);
        strcat(line, "\n");
        log_line(line);
    }
    g_install_log.also[0] = '\0';
}

}  // namespace

TargetWatch install_log_watch() {
    if (!g_install_log.verbose && g_install_log.fd < 0) return TargetWatch{};
    ByteTap written{};
    if (g_install_log.fd >= 0) written = ByteTap{file_data, nullptr};
    return TargetWatch{file_open, written, file_done, nullptr};
}

void install_log_end() {
    log_line("end\n");
    if (g_install_log.fd >= 0) close(g_install_log.fd);
    if (g_install_log.fd >= 0 && g_install_log.deferred && rename(g_install_log.fresh, g_install_log.name) != 0)
        console_fail("cannot write install log %s: %s", g_install_log.name, strerror(errno));
    g_install_log.deferred = false;
    g_install_log.fd = -1;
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
