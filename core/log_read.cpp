// Reading an install log back.
#include "core/log_read.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Unescapes in place: each escape is longer than the byte it yields, so out never passes p. For
// example, "a\x0Ab" becomes a, LF, b. Any other escape, or "\x00", is refused.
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
            char byte = char(strtol(hex, nullptr, 16));
            if (byte == '\0') return false;  // a NUL has no place in a path
            *out++ = byte;
            p += 3;
        } else {
            return false;
        }
    }
    *out = '\0';
    return true;
}

// An absolute path with no empty, "." or ".." part. "/" alone passes; "/a//b" and "/a/" fail at
// their empty part.
bool log_path_plain(const char *path) {
    if (path[0] != '/') return false;
    if (path[1] == '\0') return true;
    for (const char *p = path + 1;;) {
        const char *slash = strchr(p, '/');
        size_t n = slash ? size_t(slash - p) : strlen(p);
        if (n == 0) return false;
        if (p[0] == '.' && (n == 1 || (n == 2 && p[1] == '.'))) return false;
        if (!slash) return true;
        p = slash + 1;
    }
}

namespace {

// "N " in decimal at *text, moving past it.
bool number(const char **text, uint64_t *out) {
    // A leading digit is required because strtoull would also take blanks and signs; an overflow
    // sets errno, so the number is refused.
    if (!isdigit(static_cast<unsigned char>(**text))) return false;
    char *end;
    errno = 0;
    unsigned long long n = strtoull(*text, &end, 10);
    if (errno || *end != ' ') return false;
    *out = n;
    *text = end + 1;
    return true;
}

// 32 hex digits and a blank at *text, moving past them.
bool hex_digest(const char **text, unsigned char *digest) {
    // 16 bytes, each from two hex digits with the high digit first: "0a" gives 10. A blank must
    // follow the 32 digits.
    const char *t = *text;
    for (int i = 0; i < 16; i++) {
        if (!isxdigit(static_cast<unsigned char>(t[2 * i])) || !isxdigit(static_cast<unsigned char>(t[2 * i + 1])))
            return false;
        char hex[3] = {t[2 * i], t[2 * i + 1], '\0'};
        digest[i] = static_cast<unsigned char>(strtol(hex, nullptr, 16));
    }
    if (t[32] != ' ') return false;
    *text = t + 33;
    return true;
}

// A word of printable ASCII without blanks: a time, a version, a code.
bool word(const char *text) {
    if (!*text) return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
        if (*p <= ' ' || *p >= 0x7F) return false;
    return true;
}

// The kind must be followed by exactly one blank, so "dirx" does not match "dir", and neither does
// a bare "dir".
bool starts(const char *line, const char *kind, const char **rest) {
    size_t n = strlen(kind);
    if (strncmp(line, kind, n) != 0 || line[n] != ' ') return false;
    *rest = line + n + 1;
    return true;
}

const char *root_of(const LogRead &log, int i) {
    return log.root_text + log.root_at[i];
}

// A root one byte long is "/", so every path lies below it. Otherwise the byte after the prefix
// must be '/' or the end, so "/opt/ab" is not below "/opt/a".
bool below_root(const LogRead &log, const char *path) {
    for (int i = 0; i < log.roots; i++) {
        const char *root = root_of(log, i);
        size_t n = strlen(root);
        if (n == 1) return true;  // "/"
        if (strncmp(path, root, n) == 0 && (path[n] == '\0' || path[n] == '/')) return true;
    }
    return false;
}

// Parses a line (without its LF) of a log of the reader's format into out.
// Null when it is a line of that format, else the reason.
const char *parse(const LogRead &log, const char *line, LogLine &out) {
    // Every field is reset first, so a line never keeps values from an earlier line parsed into
    // the same out.
    bool v2 = log.version == 2;
    const char *rest = nullptr;
    out.size = out.dev = out.ino = 0;
    out.sec = 0;
    out.nsec = 0;
    out.mode = -1;
    out.has_id = false;
    out.carried = false;
    out.status = -1;
    // The bare "end" of format 1; in format 2, "end" must carry a time and a status.
    if (strcmp(line, "end") == 0 && !v2) {
        out.kind = LOG_END;
        out.path[0] = '\0';
        return nullptr;
    }
    bool names_path = true;
    if (starts(line, "archive", &rest)) {
        out.kind = LOG_ARCHIVE;
    } else if (starts(line, "dir", &rest)) {
        out.kind = LOG_DIR;
        if (v2) {
            // Format 2 dir lines: device, inode, then "made" or "carried" before the path.
            if (!number(&rest, &out.dev) || !number(&rest, &out.ino)) return "a dir line without its device and inode";
            out.has_id = true;
            if (strncmp(rest, "made ", 5) == 0) rest += 5;
            else if (strncmp(rest, "carried ", 8) == 0) out.carried = true, rest += 8;
            else return "a dir line that says neither made nor carried";
        }
    } else if (starts(line, "file", &rest)) {
        out.kind = LOG_FILE;
        if (!number(&rest, &out.size) || !hex_digest(&rest, out.digest)) return "a malformed file line";
        // The mode is four octal digits and a blank: optional in format 1, required in format 2.
        if (strspn(rest, "01234567") == 4 && rest[4] == ' ') {
            out.mode = int(strtol(rest, nullptr, 8));
            rest += 5;
        } else if (v2) {
            return "a file line without its mode";
        }
    } else if (v2 && starts(line, "root", &rest)) {
        out.kind = LOG_ROOT;
    } else if (v2 && starts(line, "new", &rest)) {
        out.kind = LOG_NEW;
        uint64_t sec, nsec;
        const char *dot = strchr(rest, '.');
        // SEC.NSEC: digits up to the dot, then exactly nine digits and a blank. For example,
        // "12.345678901 /a" gives sec 12, nsec 345678901.
        if (!isdigit(static_cast<unsigned char>(*rest)) || !dot || strspn(rest, "0123456789") != size_t(dot - rest))
            return "a malformed new line";
        errno = 0;
        sec = strtoull(rest, nullptr, 10);
        rest = dot + 1;
        if (errno || sec > uint64_t(INT64_MAX) || strspn(rest, "0123456789") != 9 || !number(&rest, &nsec))
            return "a malformed new line";
        out.sec = int64_t(sec);
        out.nsec = long(nsec);
    } else if (v2 && starts(line, "answer", &rest)) {
        out.kind = LOG_ANSWER;
        names_path = false;
    } else if (v2 && (starts(line, "digest", &rest) || starts(line, "version", &rest) || starts(line, "start", &rest) ||
                      starts(line, "error", &rest))) {
        // All four of these kinds matched through starts above, and their first letters differ, so
        // the first letter tells them apart.
        out.kind = line[0] == 'd' ? LOG_DIGEST : line[0] == 'v' ? LOG_VERSION : line[0] == 's' ? LOG_START : LOG_ERROR;
        if (!word(rest)) return "a malformed line";
        snprintf(out.path, sizeof out.path, "%s", rest);
        return nullptr;
    } else if (v2 && starts(line, "end", &rest)) {
        // end TIME STATUS
        out.kind = LOG_END;
        const char *blank = strchr(rest, ' ');
        // The time must be one word that fits in path; the status is 1 to 3 digits, at most 255.
        // For example, "end T 7" gives path "T" and status 7.
        if (!blank || blank == rest || size_t(blank - rest) >= sizeof out.path) return "a malformed end line";
        const char *digits = blank + 1;
        size_t n = strspn(digits, "0123456789");
        if (n == 0 || n > 3 || digits[n] != '\0' || atoi(digits) > 255) return "a malformed end line";
        out.status = atoi(digits);
        snprintf(out.path, sizeof out.path, "%.*s", int(blank - rest), rest);
        return word(out.path) ? nullptr : "a malformed end line";
    } else {
        return "an unknown line";
    }
    // The path is checked for length before it is copied, and then unescaped in place.
    if (strlen(rest) >= sizeof out.path) return "a path too long";
    strcpy(out.path, rest);
    if (!install_log_unescape(out.path)) return "a malformed escape in its path";
    if (!names_path) return out.path[0] ? nullptr : "an answer without its name";
    // The archive's path is not held to the plain-path or root rules.
    if (out.kind == LOG_ARCHIVE) return nullptr;  // where it was read from; nothing acts on it
    if (!log_path_plain(out.path)) return "a path that is not absolute or holds an empty, '.' or '..' part";
    // During log_read_check, roots are added only after their line is parsed, so a path must lie
    // below a root from an earlier line.
    if (v2 && out.kind != LOG_ROOT && !below_root(log, out.path)) return "a path below none of the log's roots";
    return nullptr;
}

// Fills the window with the log's bytes from offset start on, no further than
// limit.  A read error ends the bytes there, as the end of the file does.
void fill(LogRead &log, uint64_t start, uint64_t limit) {
    // At most one buffer, and never past limit; a short read or an error ends the window where the
    // bytes stopped.
    size_t room = sizeof log.buf;
    size_t want = limit - start < room ? size_t(limit - start) : room;
    size_t got = 0;
    while (got < want) {
        ssize_t n = pread(log.fd, log.buf + got, want - got, off_t(start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    log.win_start = start;
    log.win_len = got;
}

enum Next { NEXT_LINE, NEXT_END, NEXT_CUT, NEXT_LONG, NEXT_NUL };

// The next line front to back, no further than limit, its LF made a NUL.
Next next_forward(LogRead &log, char **line, uint64_t limit) {
    uint64_t at = log.next;
    if (at >= limit) return NEXT_END;
    // The window is refilled only when at lies outside it, so consecutive lines are served from
    // one read.
    if (at < log.win_start || at >= log.win_start + log.win_len) {
        fill(log, at, limit);
        if (log.win_len == 0) return NEXT_END;
    }
    size_t from = size_t(at - log.win_start);
    char *lf = static_cast<char *>(memchr(log.buf + from, '\n', log.win_len - from));
    // The window may hold only the start of the line. Refilling from that start gives the line a
    // whole buffer before it counts as too long.
    if (!lf && from > 0) {  // the line starts inside the window: read again from its start
        fill(log, at, limit);
        from = 0;
        lf = static_cast<char *>(memchr(log.buf, '\n', log.win_len));
    }
    // No LF in the window: a window that holds no more than LOG_LINE_MAX bytes means the file
    // ended inside the line (cut); a larger one means the line is too long.
    if (!lf) return log.win_len <= LOG_LINE_MAX ? NEXT_CUT : NEXT_LONG;
    if (size_t(lf - (log.buf + from)) > LOG_LINE_MAX) return NEXT_LONG;
    *lf = '\0';
    *line = log.buf + from;
    // The next line starts just past this LF, as an offset in the file.
    log.next = log.win_start + uint64_t(lf - log.buf) + 1;
    // A NUL before the LF is reported apart from the line, since the text would end early at it.
    return memchr(*line, '\0', size_t(lf - *line)) ? NEXT_NUL : NEXT_LINE;
}

// Whether the log's bytes from offset at to its end are what a run killed
// while it wrote leaves after its last whole line: zero bytes (the file was
// grown ahead of its lines), after a line cut short or not.  No LF among them,
// so no line can hide there.  TAIL_NONE when there is an LF or no NUL.
enum Tail { TAIL_NONE, TAIL_ZEROS, TAIL_CUT };

// Reads on to the end of the file even after both kinds of byte are seen, because any LF there
// gives TAIL_NONE.
Tail zero_tail(LogRead &log, uint64_t at) {
    bool nul = false, text = false;
    for (;;) {
        fill(log, at, UINT64_MAX);
        if (log.win_len == 0) break;
        if (memchr(log.buf, '\n', log.win_len)) return TAIL_NONE;
        // Each byte marks nul or text; the scan of a window stops once both are marked.
        for (size_t i = 0; i < log.win_len && !(nul && text); i++) (log.buf[i] ? text : nul) = true;
        at += log.win_len;
    }
    return !nul ? TAIL_NONE : text ? TAIL_CUT : TAIL_ZEROS;
}

}  // namespace

// Every field is reset, so one LogRead can be checked again for another log.
bool log_read_check(LogRead &log, int fd, const char *name, char *why, size_t size) {
    log.fd = fd;
    log.version = 0;
    log.lines = 0;
    log.cut_line = 0;
    log.complete = false;
    log.roots = 0;
    log.roots_used = 0;
    log.next = 0;
    log.win_start = log.win_len = 0;
    char *text;
    for (size_t number = 1;; number++) {
        uint64_t start = log.next;
        Next got = next_forward(log, &text, UINT64_MAX);
        const char *wrong = nullptr;
        if (got == NEXT_END) {
            if (number == 1) {
                snprintf(why, size, "%s is empty, not an install log", name);
                return false;
            }
            break;
        }
        // After the magic, a bad line followed by nothing but zero bytes ends the log: "end T 0"
        // then zeros leaves cut_line at 0, while a partial "file 12" then zeros sets it. A
        // NEXT_CUT line without zeros also counts as cut.
        if (got != NEXT_LINE && number > 1) {
            // A write the run could not finish, or the zero bytes a killed
            // run leaves after its lines: the lines before them stand.
            Tail tail = zero_tail(log, start);
            if (tail != TAIL_NONE || got == NEXT_CUT) {
                if (tail != TAIL_ZEROS) log.cut_line = number;
                log.next = start;
                break;
            }
        }
        // Here a cut or long line is the magic line, or a long line with no zero tail after it:
        // either way the file is refused.
        if (got == NEXT_CUT || got == NEXT_LONG) {
            snprintf(why, size, "%s:%zu: a line longer than %zu bytes: not an install log", name, number, LOG_LINE_MAX);
            return false;
        }
        if (got == NEXT_NUL) {
            snprintf(why, size, "%s:%zu: the line holds a NUL byte: not an install log", name, number);
            return false;
        }
        if (number == 1) {
            // Both magics are accepted; the version then decides what parse allows.
            log.version = strcmp(text, INSTALL_LOG_MAGIC_2) == 0 ? 2 : strcmp(text, INSTALL_LOG_MAGIC_1) == 0 ? 1 : 0;
            if (log.version == 0) {
                snprintf(why, size, "%s:1: not an install log (it does not start with \"%s\")", name,
                         INSTALL_LOG_MAGIC_2);
                return false;
            }
            log.lines = 1;
            continue;
        }
        wrong = parse(log, text, log.line);
        if (wrong) {
            snprintf(why, size, "%s:%zu: %s: not an install log", name, number, wrong);
            return false;
        }
        if (log.line.kind == LOG_ROOT) {
            size_t len = strlen(log.line.path) + 1;
            // Roots are kept as NUL-ended strings in root_text, with each start in root_at;
            // overflowing either is refused.
            if (log.roots == LOG_ROOTS_MAX || log.roots_used + len > sizeof log.root_text) {
                snprintf(why, size, "%s:%zu: more roots than an install log records", name, number);
                return false;
            }
            log.root_at[log.roots++] = uint16_t(log.roots_used);
            memcpy(log.root_text + log.roots_used, log.line.path, len);
            log.roots_used += len;
        }
        log.lines = number;
        // Reset on every line, so only a last line that is an end counts: -1 from a format 1 end,
        // 0 from a format 2 end with status 0.
        log.complete = log.line.kind == LOG_END && log.line.status <= 0;
    }
    // length ends after the last whole line; no later read passes it, so the zero tail and a cut
    // line are never seen again.
    log.length = log.next;
    log_read_rewind(log);
    return true;
}

void log_read_rewind(LogRead &log) {
    log.next = 0;
    log.win_start = log.win_len = 0;
    char *text;
    // The first line is the magic, so the read starts past it.
    if (next_forward(log, &text, log.length) != NEXT_LINE) log.next = log.length;  // the magic
}

// Reading backward starts at the end of the checked lines; the window is emptied so the first
// backward read fills it.
void log_read_from_end(LogRead &log) {
    log.next = log.length;
    log.win_start = log.win_len = 0;
}

bool log_read_forward(LogRead &log, LogLine &out) {
    char *text;
    if (next_forward(log, &text, log.length) != NEXT_LINE) return false;
    if (parse(log, text, out) == nullptr) return true;
    // A line that passed the check but fails now means the file changed, so reading stops at the
    // end.
    log.next = log.length;  // the log changed since its check
    return false;
}

// Starting from the LF just before next, the search goes back to the previous LF. If the line may
// begin before the window, a window ending at that LF is read, and the search is tried once more.
bool log_read_backward(LogRead &log, LogLine &out) {
    if (log.next == 0) return false;
    uint64_t lf_at = log.next - 1;  // the line's LF
    for (int attempt = 0; attempt < 2; attempt++) {
        if (lf_at >= log.win_start && lf_at < log.win_start + log.win_len && log.buf[lf_at - log.win_start] == '\n') {
            size_t end = size_t(lf_at - log.win_start);
            size_t start = end;
            while (start > 0 && log.buf[start - 1] != '\n') start--;
            // The line starts inside the window, or the window begins the file, so the line is
            // whole here.
            if (start > 0 || log.win_start == 0) {
                log.next = log.win_start + start;
                // Going back to offset 0 reaches the magic line, which is never returned.
                if (log.next == 0) return false;  // the magic
                if (memchr(log.buf + start, '\0', end - start)) break;
                log.buf[end] = '\0';
                const char *wrong = parse(log, log.buf + start, out);
                // The LF is put back so that the next backward call can find this line's start
                // boundary.
                log.buf[end] = '\n';  // the window may be read again
                if (wrong) break;
                return true;
            }
        }
        // A window that ends with the line's LF.
        uint64_t from = lf_at + 1 > sizeof log.buf ? lf_at + 1 - sizeof log.buf : 0;
        fill(log, from, lf_at + 1);
        // A short fill means the file shrank below what was checked.
        if (log.win_len != size_t(lf_at + 1 - from)) break;  // the log shrank
    }
    // next is set to 0, so every later backward call returns false at once.
    log.next = 0;  // the log no longer reads as checked
    return false;
}

uint64_t log_read_tell(const LogRead &log) {
    return log.next;
}

void log_read_seek(LogRead &log, uint64_t at) {
    log.next = at;
}

// Searches from the current position to the end, then from the start up to that position, so each
// line is tried once; a match leaves next just past it.
bool log_read_find(LogRead &log, LogKind kind, const char *path, LogLine &out) {
    uint64_t start = log.next;
    for (int round = 0; round < 2; round++) {
        while (!(round == 1 && log.next >= start) && log_read_forward(log, out))
            if (out.kind == kind && strcmp(out.path, path) == 0) return true;
        if (round == 0) log_read_rewind(log);
    }
    return false;
}
