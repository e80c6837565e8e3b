// Install log and verbose list.
#include "core/install_log.h"

#include <cctype>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/console.h"
#include "console/hash.h"
#include "console/host_files.h"
#include "console/signals.h"
#include "core/archive.h"
#include "script/answers.h"
#include "script/script.h"

namespace {

// The absolute, link-free form of a host path (empty when it does not fit).
void canonical_path(const char *host, char *out, size_t size) {
    if (host_canonical(host, out, size)) return;
    char cwd[PATH_MAX];
    int n = host[0] != '/' && getcwd(cwd, sizeof cwd) ? snprintf(out, size, "%s/%s", cwd, host)
                                                      : snprintf(out, size, "%s", host);
    if (n < 0 || size_t(n) >= size) out[0] = '\0';
}

}  // namespace

void install_log_canonical(const char *host, char *out, size_t size) {
    canonical_path(host, out, size);
}

// The absolute, link-free form of a host path, escaped.
void install_log_path(const char *host, char *out, size_t size) {
    char path[PATH_MAX];
    canonical_path(host, path, sizeof path);
    install_log_escape(path, out, size);
}

namespace {

// Puts a directory's canonical form (real, real_len characters) in the
// table under its host name (host, n characters).
void remember_dir(InstallLog &log, const char *host, size_t n, uint32_t hash, const char *real, size_t real_len) {
    if (n >= sizeof log.dirs[0].host || real_len >= sizeof log.dirs[0].real) return;
    LogDir &dir = log.dirs[log.dirs_next];
    log.dirs_next = (log.dirs_next + 1) % LOG_DIRS;
    if (log.dirs_used < LOG_DIRS) log.dirs_used++;
    dir.hash = hash;
    dir.len = uint32_t(n);
    memcpy(dir.host, host, n);
    dir.host[n] = '\0';
    memcpy(dir.real, real, real_len);
    dir.real[real_len] = '\0';
}

// The canonical form of a host path (as canonical_path), the directory's
// taken from the log's table when it was looked up before.
void log_canonical(InstallLog &log, const char *host, char *path, size_t size) {
    const char *slash = strrchr(host, '/');
    size_t n = slash ? size_t(slash - host) : 0;
    if (n == 0 || n >= sizeof log.dirs[0].host) {
        canonical_path(host, path, size);
        return;
    }
    const char *last = slash + 1;
    uint32_t hash = host_path_hash(host, n);
    for (int i = 0; i < log.dirs_used; i++) {
        const LogDir &dir = log.dirs[i];
        if (dir.hash != hash || dir.len != n || memcmp(dir.host, host, n) != 0) continue;
        size_t real = strlen(dir.real), rest = strlen(last);
        if (real + 1 + rest >= size) break;
        memcpy(path, dir.real, real);
        path[real] = '/';
        memcpy(path + real + 1, last, rest + 1);
        return;
    }
    if (host_canonical(host, path, size)) {
        // path is the directory's canonical form, '/' (none after the root) and last.
        remember_dir(log, host, n, hash, path, strlen(path) - strlen(last) - 1);
        return;
    }
    // The directory is not at its name yet (an atomic install fills a new
    // directory under another name): the nearest directory above it that is
    // there gives the canonical form, the parts below it are taken as named.
    char dir[PATH_MAX];
    memcpy(dir, host, n);
    dir[n] = '\0';
    for (char *cut = strrchr(dir, '/'); cut && cut != dir; cut = strrchr(dir, '/')) {
        *cut = '\0';
        if (!host_canonical(dir, path, size)) continue;
        size_t real = strlen(path), rest = strlen(host + (cut - dir));
        if (real + rest >= size) break;
        memcpy(path + real, host + (cut - dir), rest + 1);
        remember_dir(log, host, n, hash, path, real + (n - size_t(cut - dir)));
        return;
    }
    canonical_path(host, path, size);
}

// Lets go of the window (its stores stay in the file) at once, and of
// whatever the keeper was asked for.
void unmap(const InstallLog &log) {
    window_unmap(log.window);
    window_settle(log.keeper);
}

// The mapping given up: the lines go out with write(2) from the end of
// those in the file on.  False with errno set when the file cannot be told
// where that is.
bool stop_mapping(const InstallLog &log) {
    unmap(log);
    log.mapping = false;
    return lseek(log.fd, off_t(log.length), SEEK_SET) >= 0;
}

// Moves on to the window that holds the log's end (the keeper's, when it
// has mapped it), and asks the keeper for the one after it; false when it
// cannot be mapped (the mapping is given up then).  The filled window is
// the keeper's to let go of.
bool map_window(const InstallLog &log) {
    static const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    if (page > LOG_MAP_WINDOW / 4) return false;
    window_retire(log.keeper, log.window);
    log.window = LogWindow{};
    uint64_t at = log.length - log.length % page;
    if (!window_take(log.keeper, at, &log.window) && !window_map(log.fd, at, LOG_MAP_WINDOW, &log.window))
        return false;
    log.grown = true;
    window_ask(log.keeper, log.fd, at + LOG_MAP_WINDOW, LOG_MAP_WINDOW);
    return true;
}

// Stores n bytes of lines at the log's end through the window.  Each line's
// LF is stored after its other bytes, so that a run killed in the middle of
// a copy leaves no line that looks whole with bytes missing.  False with
// errno set when they did not reach the file.
bool map_put(const InstallLog &log, const char *data, size_t n) {
    while (n > 0) {
        LogWindow &window = log.window;
        if ((!window.map || log.length >= window.at + window.size) && !map_window(log)) {
            if (!stop_mapping(log) || !host_write_all(log.fd, data, n)) return false;
            log.length += n;
            return true;
        }
        size_t room = size_t(window.at + window.size - log.length);
        size_t take = n < room ? n : room;
        char *to = window.map + (log.length - window.at);
        for (size_t done = 0; done < take;) {
            const char *lf = static_cast<const char *>(memchr(data + done, '\n', take - done));
            size_t part = lf ? size_t(lf - (data + done)) : take - done;
            memcpy(to + done, data + done, part);
            done += part;
            if (lf) {
                std::atomic_signal_fence(std::memory_order_seq_cst);
                *static_cast<volatile char *>(to + done) = '\n';
                done++;
            }
        }
        if (signals_guard_faulted(window.guard)) {
            // The file was cut short from outside or its disk failed: these
            // bytes went to memory of the run's own, not to the file.
            log.faulted = true;
            errno = EIO;
            return false;
        }
        log.length += take;
        data += take;
        n -= take;
    }
    return true;
}

// Writes out the held lines (in one write, or through the mapping); false
// with errno set when that failed.  They are gone either way: a log that
// cannot be written ends the run.
bool write_held(const InstallLog &log) {
    size_t n = log.held_len;
    log.held_len = 0;
    if (n == 0) return true;
    if (log.mapping) return map_put(log, log.held, n);
    if (!host_write_all(log.fd, log.held, n)) return false;
    log.length += n;
    return true;
}

// The file cut back to its lines (it was grown ahead of them); false with
// errno set when that failed.
bool cut_back(const InstallLog &log) {
    unmap(log);
    if (!log.grown || log.faulted) return true;
    log.grown = false;
    return ftruncate(log.fd, off_t(log.length)) == 0;
}

[[noreturn]] void write_failed(InstallLog &log) {
    int err = errno;
    bool faulted = log.faulted;
    cut_back(log);
    close(log.fd);
    log.fd = -1;
    log.held_len = 0;
    if (faulted)
        console_fail("cannot write install log %s: its file was cut short from outside, or its disk failed", log.name);
    console_fail("cannot write install log %s: %s", log.name, strerror(err));
}

// Room for one more line at the end of the held ones (written out first
// when it is short).
char *line_room(InstallLog &log) {
    if (log.held_len + LOG_WRITTEN_MAX > sizeof log.held && !write_held(log)) write_failed(log);
    return log.held + log.held_len;
}

// The line of len bytes just put at line_room's place: held back when wait
// (and the log holds lines back), else written out with the lines before it.
void line_done(InstallLog &log, size_t len, bool wait) {
    log.held_len += len;
    if ((!wait || !log.hold || log.mapping) && !write_held(log)) write_failed(log);
}

void log_line(InstallLog &log, const char *line) {
    if (log.fd < 0) return;
    size_t len = strlen(line);
    if (len >= LOG_WRITTEN_MAX) len = LOG_WRITTEN_MAX - 1;
    memcpy(line_room(log), line, len);
    line_done(log, len, false);
}

// Writes "KIND FIELDS PATH" (fields end in a blank or are empty).
void log_path_line(InstallLog &log, const char *kind, const char *fields, const char *path) {
    if (log.fd < 0) return;
    char *line = line_room(log);
    int n = snprintf(line, LOG_WRITTEN_MAX, "%s %s", kind, fields);
    size_t len = n > 0 ? size_t(n) : 0;
    len += install_log_escape(path, line + len, LOG_WRITTEN_MAX - len - 1);
    line[len++] = '\n';
    line_done(log, len, false);
}

bool at_or_below(const char *path, const char *root) {
    size_t n = strlen(root);
    if (n == 1 && root[0] == '/') return true;
    return strncmp(path, root, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

void add_root(InstallLog &log, const char *root) {
    for (int i = 0; i < log.roots; i++)
        if (at_or_below(root, log.root[i])) return;
    log_path_line(log, "root", "", root);
    int slot = log.roots < INSTALL_LOG_ROOTS ? log.roots++ : INSTALL_LOG_ROOTS - 1;
    snprintf(log.root[slot], sizeof log.root[slot], "%s", root);
}

// Before a path is logged: a root line for it unless it lies below one
// written already.  The root is the install directory when the path lies
// below it; else a directory the run makes is its own root (the install
// directory made while its question is answered), and a file's is the
// directory that holds it (continue.cmd's, or one a question named outside
// the install directory).
void ensure_root(InstallLog &log, const char *path, bool directory) {
    for (int i = 0; i < log.roots; i++)
        if (at_or_below(path, log.root[i])) return;
    char root[PATH_MAX] = "";
    char host[PATH_MAX];
    if (log.base_dir && log.base_dir[0] && console_host_path(log.base_dir, host, sizeof host)) {
        canonical_path(host, root, sizeof root);
        size_t n = strlen(root);
        while (n > 1 && root[n - 1] == '/') root[--n] = '\0';
        if (!at_or_below(path, root)) root[0] = '\0';
    }
    if (!root[0]) {
        snprintf(root, sizeof root, "%s", path);
        char *slash = strrchr(root, '/');
        if (directory) slash = nullptr;
        if (slash == root) slash[1] = '\0';
        else if (slash) *slash = '\0';
    }
    add_root(log, root);
}

// A "dir DEV INO HOW PATH" line for the directory at path, as it is now.
// look: where the directory is now, when not yet at path (staged).
void log_dir(InstallLog &log, const char *path, const char *how, const char *look = nullptr) {
    struct stat st;
    if (lstat(look ? look : path, &st) != 0 || !S_ISDIR(st.st_mode)) return;
    ensure_root(log, path, true);
    char fields[80];
    snprintf(fields, sizeof fields, "%llu %llu %s ", static_cast<unsigned long long>(st.st_dev),
             static_cast<unsigned long long>(st.st_ino), how);
    log_path_line(log, "dir", fields, path);
}

// The time now as "YYYY-MM-DDTHH:MM:SSZ".
void utc_now(char (&out)[32]) {
    time_t now = time(nullptr);
    struct tm tm;
    if (!gmtime_r(&now, &tm) || strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
        snprintf(out, sizeof out, "%lld", static_cast<long long>(now));
}

}  // namespace

// Directories the console created: only those that did not exist, with the
// device and inode that tell them from another made at the same path later.
void install_log_dir(InstallLog &log, const char *host) {
    if (log.fd < 0) return;
    char path[PATH_MAX];
    log_canonical(log, host, path, sizeof path);
    if (path[0]) log_dir(log, path, "made");
}

void install_log_dir_staged(InstallLog &log, const char *host, const char *staged) {
    if (log.fd < 0) return;
    char path[PATH_MAX];
    log_canonical(log, host, path, sizeof path);
    if (!path[0]) return;
    log_dir(log, path, "made", staged);
    // The files below it are logged by this name while it cannot be looked up.
    size_t n = strlen(host);
    remember_dir(log, host, n, host_path_hash(host, n), path, strlen(path));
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
    signals_on_stop(nullptr, nullptr);
    if (log.fd >= 0) {
        if (!log.deferred) {
            write_held(log);  // a failure was reported by the line that met it
            cut_back(log);
        }
        unmap(log);
        close(log.fd);
    }
    log.held_len = 0;
    log.hold = false;
    log.creating[0] = '\0';
    // An atomic install that did not complete leaves the earlier log alone.
    host_replace_abandon(&log.replace);
    log.deferred = false;
    log.fd = -1;
    log.verbose = false;
    log.in_file = false;
    log.also[0] = '\0';
    log.dirs_used = log.dirs_next = 0;
}

namespace {

// Carries an earlier log at the path the new log takes over: its roots, and
// its dir lines whose directories are still there (not links) and, where it
// records them, still the same directories (device and inode), as carried:
// a repeated install finds them made, and they are still the product's to
// remove.  Only a log nobody else could have written, and that reads whole as
// an install log, is carried over; a FIFO at the name is never waited on.
void carry_dirs(InstallLog &log, const char *path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    static LogRead earlier;
    static LogLine line;
    char why[PATH_MAX + 160];
    if (install_log_trusted(fd, why, sizeof why) && log_read_check(earlier, fd, path, why, sizeof why)) {
        while (log_read_forward(earlier, line)) {
            struct stat st;
            if (line.kind == LOG_ROOT) {
                add_root(log, line.path);
            } else if (line.kind == LOG_DIR && lstat(line.path, &st) == 0 && S_ISDIR(st.st_mode) &&
                       (!line.has_id || (uint64_t(st.st_dev) == line.dev && uint64_t(st.st_ino) == line.ino))) {
                log_dir(log, line.path, "carried");
            }
        }
    }
    close(fd);
}

// The identity lines: the archive, its digest, this installer, the time and
// the names of the answers given.
void log_identity(InstallLog &log, const char *archive_path, const DigestField *field, const AnswerTable *answers) {
    char path[PATH_MAX];
    canonical_path(archive_path, path, sizeof path);
    log_path_line(log, "archive", "", path);
    char line[160];
    if (field && field->state == DIGEST_PRESENT) {
        char hex[2 * DIGEST_SIZE + 1];
        digest_hex(field->digest, hex);
        snprintf(line, sizeof line, "digest %s\n", hex);
    } else {
        snprintf(line, sizeof line, "digest none\n");
    }
    log_line(log, line);
    const char *version = strrchr(TITLE_TEXT, ' ');
    snprintf(line, sizeof line, "version %s\n", version ? version + 1 : TITLE_TEXT);
    log_line(log, line);
    char now[32];
    utc_now(now);
    snprintf(line, sizeof line, "start %s\n", now);
    log_line(log, line);
    char name[ANSWER_NAME_SHOWN + 1];
    for (int i = 0; answers && i < answers->given_count; i++) {
        const GivenAnswer &given = answers->given[i];
        snprintf(name, sizeof name, "%.*s", int(given.name_len), given.name);
        log_path_line(log, "answer", "", name[0] ? name : "\\");
    }
    if (answers && answers->target) log_line(log, "answer --target\n");
}

}  // namespace

namespace {

// Before the run stops for Ctrl+Z: the held lines out, so that a run killed
// while stopped leaves a log that names every file it finished.
void write_before_stop(void *context) {
    InstallLog &log = *static_cast<InstallLog *>(context);
    if (log.fd >= 0 && !write_held(log)) write_failed(log);
}

}  // namespace

void install_log_start(InstallLog &log, const char *log_file, bool verbose, const char *archive_path,
                       bool archive_file, bool deferred, const DigestField *field, const AnswerTable *answers) {
    log.verbose = verbose && !console_has_terminal();
    console_progress_lines(!log.verbose);
    if (!log_file) return;
    log.name = log_file;
    log.roots = 0;
    log.base_dir = g_base_dir;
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
    log.deferred = deferred;
    log.replace = HostReplace{};
    int err = host_replace_open(&log.replace, AT_FDCWD, log_file, 0600);
    log.fd = err ? -1 : fcntl(log.replace.fd, F_DUPFD_CLOEXEC, 0);
    if (!err && log.fd < 0) err = errno;
    if (err) {
        host_replace_abandon(&log.replace);
        console_fail("cannot create install log %s: %s", log_file, strerror(err));
    }
    snprintf(log.fresh, sizeof log.fresh, "%s", log.replace.temp);
    log.mapping = true;
    log.window = LogWindow{};
    log.length = 0;
    log.grown = false;
    log.faulted = false;
    log_line(log, INSTALL_LOG_MAGIC);
    log_line(log, "\n");
    log_identity(log, archive_path, field, answers);
    carry_dirs(log, log_file);
    // A finished file's line waits for the next file's only while reading
    // the next entry cannot wait: the archive is a regular file.
    log.hold = archive_file;
    if (log.hold) signals_on_stop(write_before_stop, &log);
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
    size_t n = strnlen(installer_path, sizeof log.path - 1);
    memcpy(log.path, installer_path, n);
    log.path[n] = '\0';
    log.mode = mode & ~log.umask;
    log.in_file = true;
    log.size = 0;
    XXH3_128bits_reset(&log.state);
}

void file_data(void *context, const void *data, size_t n) {
    InstallLog &log = *static_cast<InstallLog *>(context);
    if (!log.in_file) return;
    log.size += n;
    hash_update(log.state, data, n);
}

constexpr char HEX[] = "0123456789abcdef";

// Puts the decimal digits of value at out; returns their count.
size_t put_decimal(char *out, uint64_t value) {
    char digits[20];
    size_t n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    for (size_t i = 0; i < n; i++) out[i] = digits[n - 1 - i];
    return n;
}

// The logged form of a host path (absolute, link-free, escaped) at out (room
// LOG_WRITTEN_MAX), a root line first when it lies below none yet; its length,
// 0 when it cannot be told.
size_t logged_path(InstallLog &log, const char *host, char *out) {
    char path[PATH_MAX];
    log_canonical(log, host, path, sizeof path);
    if (!path[0]) return 0;
    ensure_root(log, path, false);
    return install_log_escape(path, out, LOG_WRITTEN_MAX - 128);
}

// Holds "file SIZE DIGEST MODE PATH" (fields: "SIZE DIGEST MODE ", n bytes)
// back for the next file's new line.
void hold_file_line(InstallLog &log, const char *fields, size_t n, const char *path, size_t len) {
    char *line = line_room(log);
    memcpy(line, "file ", 5);
    memcpy(line + 5, fields, n);
    memcpy(line + 5 + n, path, len);
    line[5 + n + len] = '\n';
    line_done(log, 5 + n + len + 1, true);
}

void file_done(void *context) {
    InstallLog &log = *static_cast<InstallLog *>(context);
    if (!log.in_file) return;
    log.in_file = false;
    char host[PATH_MAX];
    bool told = log.fd >= 0 && strcmp(log.path, log.creating) == 0;  // its path is logged already
    if ((log.verbose || !told) && !console_host_path(log.path, host, sizeof host)) return;
    if (log.verbose) console_print_line(host);
    if (log.fd < 0) return;
    XXH128_canonical_t digest;
    XXH128_canonicalFromHash(&digest, XXH3_128bits_digest(&log.state));
    char fields[80];
    size_t n = put_decimal(fields, log.size);
    fields[n++] = ' ';
    for (unsigned char byte : digest.digest) {
        fields[n++] = HEX[byte >> 4];
        fields[n++] = HEX[byte & 15];
    }
    fields[n++] = ' ';
    for (int shift = 9; shift >= 0; shift -= 3) fields[n++] = char('0' + ((log.mode >> shift) & 7));
    fields[n++] = ' ';
    static char path[LOG_WRITTEN_MAX];
    size_t len = told ? log.creating_len : logged_path(log, host, path);
    if (len == 0) return;
    hold_file_line(log, fields, n, told ? log.creating_path : path, len);
    if (log.also[0] == '\0') return;
    if (console_host_path(log.also, host, sizeof host) && (len = logged_path(log, host, path)) != 0)
        hold_file_line(log, fields, n, path, len);
    log.also[0] = '\0';
}

// Before a target is created: its "new" line, with the time from which on a
// file there is the one this run made (the coarse clock, the one file times
// are kept by).  The lines held back go out with it.
void file_creating(void *context, const char *installer_path) {
    InstallLog &log = *static_cast<InstallLog *>(context);
    if (log.fd < 0) return;
    log.creating[0] = '\0';
    char host[PATH_MAX];
    size_t name = strlen(installer_path);
    if (name >= sizeof log.creating || !console_host_path(installer_path, host, sizeof host)) return;
    log.creating_len = logged_path(log, host, log.creating_path);
    if (log.creating_len == 0) return;
    memcpy(log.creating, installer_path, name + 1);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    char *line = line_room(log);
    memcpy(line, "new ", 4);
    size_t n = 4 + put_decimal(line + 4, uint64_t(now.tv_sec));
    line[n++] = '.';
    for (long ns = now.tv_nsec, div = 100000000; div > 0; div /= 10) line[n++] = char('0' + ns / div % 10);
    line[n++] = ' ';
    memcpy(line + n, log.creating_path, log.creating_len);
    n += log.creating_len;
    line[n++] = '\n';
    line_done(log, n, false);
}

}  // namespace

TargetWatch install_log_watch(InstallLog &log) {
    if (!log.verbose && log.fd < 0) return TargetWatch{};
    ByteTap written{};
    if (log.fd >= 0) written = ByteTap{file_data, &log};
    return TargetWatch{file_open, written, file_done, &log, log.fd >= 0 ? file_creating : nullptr};
}

namespace {

void end_line(InstallLog &log, int status) {
    char now[32], line[64];
    utc_now(now);
    snprintf(line, sizeof line, "end %s %d\n", now, status);
    log_line(log, line);
}

}  // namespace

void install_log_error(const InstallLog &log, const char *code) {
    if (log.fd < 0 || !code) return;
    char line[64];
    int n = snprintf(line, sizeof line, "error %s\n", code);
    // A failure to write shows at the end line, which reports it.
    if (n <= 0 || size_t(n) >= sizeof line) return;
    // After the held lines, the way they go (through the mapping or by
    // write(2)); they go first on their own when the line does not fit.
    if (log.held_len + size_t(n) > sizeof log.held && !write_held(log)) return;
    memcpy(log.held + log.held_len, line, size_t(n));
    log.held_len += size_t(n);
    write_held(log);
}

void install_log_flush(InstallLog &log) {
    if (log.fd >= 0 && !write_held(log)) write_failed(log);
}

void install_log_failed(InstallLog &log, int status) {
    if (log.fd < 0 || log.deferred) return;  // an unfinished atomic log is never put in place
    try {
        end_line(log, status);
    } catch (const ConsoleExit &) {
        // The run already ends with an error of its own.
    }
}

void install_log_end(InstallLog &log) {
    signals_on_stop(nullptr, nullptr);
    end_line(log, 0);
    int err = log.fd >= 0 && !cut_back(log) ? errno : 0;
    if (!err && log.fd >= 0 && log.deferred) err = host_replace_commit(&log.replace);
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
