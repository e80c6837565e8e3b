// Harness of the fuzz target for the install log reader, shared with the
// regression replay in the unit tests.  The input is the log's bytes; the
// reader acts on nothing here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "core/log_read.h"

namespace fuzz {

// A digest of one parsed line, to compare the lines read each way.
inline uint64_t line_mark(const LogLine &line) {
    uint64_t h = 1469598103934665603ull ^ line.kind;
    for (const char *p = line.path; *p; p++) h = (h ^ uint8_t(*p)) * 1099511628211ull;
    return h ^ line.size ^ (line.dev << 1) ^ (line.ino << 2) ^ uint64_t(line.sec) ^ uint64_t(line.mode + 7);
}

// Checks the log, then reads its lines front to back and back to front:
// both must hand out the same lines, as many as the check counted, and
// every path they give must be plain.  Returns how many lines were read
// (-1: the log was refused).
inline long run_log(const uint8_t *data, size_t size) {
    int fd = memfd_create("fuzz-log", MFD_CLOEXEC);
    if (fd < 0 || (size > 0 && write(fd, data, size) != ssize_t(size))) abort();
    static LogRead log;
    static LogLine line;
    static uint64_t marks[4096];
    char why[PATH_MAX + 200];
    long count = -1;
    if (log_read_check(log, fd, "fuzz", why, sizeof why)) {
        if (log.version != 1 && log.version != 2) abort();
        size_t forward = 0;
        while (log_read_forward(log, line)) {
            bool names_path = line.kind == LOG_ROOT || line.kind == LOG_DIR || line.kind == LOG_NEW || line.kind == LOG_FILE;
            if (names_path && !log_path_plain(line.path)) abort();
            if (forward < 4096) marks[forward] = line_mark(line);
            forward++;
        }
        if (forward + 1 != log.lines) abort();  // the magic is not handed out
        log_read_from_end(log);
        size_t backward = 0;
        while (log_read_backward(log, line)) {
            size_t at = forward - 1 - backward;
            if (backward >= forward || (at < 4096 && marks[at] != line_mark(line))) abort();
            backward++;
        }
        if (backward != forward) abort();
        count = long(forward);
    } else if (strncmp(why, "fuzz", 4) != 0) {
        abort();  // a refusal names the log
    }
    close(fd);
    return count;
}

// The same as a fuzz target's entry point.
inline int run_log_input(const uint8_t *data, size_t size) {
    run_log(data, size);
    return 0;
}

}  // namespace fuzz
