// Install log and verbose list.
#include "core/install_log.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "console/console.h"
#include "console/host_files.h"

InstallLog g_install_log = {-1, nullptr, false, false, {}, 0, {}};

namespace {

// The absolute, link-free form of a host path, escaped.
void log_path(const char *host, char *out, size_t size) {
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

// Directories the console created: only those that did not exist.
void dir_created(const char *host) {
    if (g_install_log.fd < 0) return;
    char line[PATH_MAX * 4 + 16];
    memcpy(line, "dir ", 4);
    log_path(host, line + 4, sizeof line - 5);
    strcat(line, "\n");
    log_line(line);
}

}  // namespace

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
    g_install_log.fd = -1;
    g_install_log.verbose = false;
    g_install_log.in_file = false;
    console_on_created_dir(nullptr);
}

void install_log_start(const char *log_file, bool verbose, const char *archive_path) {
    g_install_log.verbose = verbose && !console_has_terminal();
    if (!log_file) return;
    g_install_log.name = log_file;
    g_install_log.fd = host_create_log(log_file);
    if (g_install_log.fd < 0) console_fail("cannot create install log %s: %s", log_file, strerror(errno));
    console_on_created_dir(dir_created);
    char line[PATH_MAX * 4 + 64];
    int n = snprintf(line, sizeof line, "%s\narchive ", INSTALL_LOG_MAGIC);
    log_path(archive_path, line + n, sizeof line - size_t(n) - 1);
    strcat(line, "\n");
    log_line(line);
}

namespace {

void file_open(void *, const char *installer_path) {
    snprintf(g_install_log.path, sizeof g_install_log.path, "%s", installer_path);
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
    if (g_install_log.verbose) console_print("%s\n", host);
    if (g_install_log.fd < 0) return;
    XXH128_canonical_t digest;
    XXH128_canonicalFromHash(&digest, XXH3_128bits_digest(&g_install_log.state));
    char line[PATH_MAX * 4 + 80];
    int n = snprintf(line, sizeof line, "file %llu ", static_cast<unsigned long long>(g_install_log.size));
    for (unsigned char byte : digest.digest) n += snprintf(line + n, sizeof line - size_t(n), "%02x", byte);
    line[n++] = ' ';
    log_path(host, line + n, sizeof line - size_t(n) - 1);
    strcat(line, "\n");
    log_line(line);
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
    g_install_log.fd = -1;
    console_on_created_dir(nullptr);
}
