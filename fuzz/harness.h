// Harness shared by the fuzz targets and the regression replay in the unit
// tests: each function takes one raw input and runs one piece of the
// installer on it, headless, with every file it writes kept below a scratch
// root that is wiped before each run.
//
// Input layouts:
//   install:    [k] [k key bytes] [archive bytes]           (k is the first byte)
//   script:     [k] [k key bytes] [script text]
//   substitute: [n] [extra] name NUL value NUL ... (n pairs) line
//
// The installer treats the keys as typed keystrokes; when they run out the
// run ends as it does for exhausted standard input.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/console.h"
#include "core/archive.h"
#include "core/block.h"
#include "script/script.h"
#include "script/variables.h"

namespace fuzz {

[[noreturn]] inline void harness_fail(const char *what) {
    fprintf(stderr, "harness: %s: %s\n", what, strerror(errno));
    abort();
}

// The scratch root: a chain of directories DEPTH levels below a fresh
// temporary directory.  An install directory typed as a run of "..\" parts
// (at most 98 characters, so at most 33 levels up) still lands inside the
// temporary directory.
struct ScratchRoot {
    static constexpr int DEPTH = 40;
    std::string top;   // the temporary directory
    std::string root;  // the chain's last directory: every run's root

    ScratchRoot() {
        const char *tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvik-fuzz-XXXXXX";
        if (!mkdtemp(&tmpl[0])) harness_fail("mkdtemp");
        top = tmpl;
        root = top;
        for (int i = 0; i < DEPTH; i++) root += "/d";
    }
    ~ScratchRoot() {
        remove_below(top);
        rmdir(top.c_str());
    }
    // Removes everything below dir (files, directories, whatever a run made).
    static void remove_below(const std::string &dir) {
        nftw(
            dir.c_str(),
            [](const char *path, const struct stat *, int, struct FTW *ftw) {
                if (ftw->level > 0) remove(path);
                return 0;
            },
            16, FTW_DEPTH | FTW_PHYS);
    }
    // An empty root, ready for the next run.  Only a typed ".." can reach
    // above the root (typed as it stands, or made with a backspace), so
    // without either emptying the root is enough.
    void fresh(const uint8_t *input, size_t size) {
        if (built && !memmem(input, size, "..", 2) && !memchr(input, '\b', size)) {
            remove_below(root);
            return;
        }
        remove_below(top);
        std::string dir = top;
        for (int i = 0; i < DEPTH; i++) {
            dir += "/d";
            if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) harness_fail("mkdir");
        }
        built = true;
    }

  private:
    bool built = false;
};

inline ScratchRoot &scratch() {
    static ScratchRoot root;
    return root;
}

// Splits [k] [k keys] [rest]; the keys may be cut short by the input's end.
struct Split {
    const char *keys;
    size_t key_count;
    const uint8_t *rest;
    size_t rest_size;
};
inline Split split_keys(const uint8_t *data, size_t size) {
    Split s{nullptr, 0, data, 0};
    if (size == 0) return s;
    size_t k = data[0];
    if (k > size - 1) k = size - 1;
    s.keys = reinterpret_cast<const char *>(data + 1);
    s.key_count = k;
    s.rest = data + 1 + k;
    s.rest_size = size - 1 - k;
    return s;
}

// The archive lives in a memory file reached by its /proc path: the installer
// opens it by name like any archive, and nothing of it touches the disk.
inline int archive_fd() {
    static int fd = memfd_create("tarvik-archive", 0);
    if (fd < 0) harness_fail("memfd_create");
    return fd;
}

inline void write_archive(const uint8_t *bytes, size_t size) {
    int fd = archive_fd();
    if (ftruncate(fd, 0) != 0) harness_fail("ftruncate");
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, bytes + done, size - done, off_t(done));
        if (n <= 0) harness_fail("pwrite");
        done += size_t(n);
    }
}

// One whole installer run on an archive.  Returns the exit status.
inline int run_install(const uint8_t *data, size_t size) {
    Split s = split_keys(data, size);
    write_archive(s.rest, s.rest_size);
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", archive_fd());

    scratch().fresh(data, size);
    console_set_root(scratch().root.c_str());
    console_feed_keys(s.keys ? s.keys : "", s.key_count);
    RunSettings settings;
    settings.archive = path;
    settings.mode = CONSOLE_HEADLESS;
    int status = installer_run(settings);
    console_feed_keys(nullptr, 0);
    console_set_root("");
    if (status != 0 && status != 1) {
        fprintf(stderr, "harness: installer_run returned %d\n", status);
        abort();
    }
    return status;
}

// The script interpreter alone on one script entry, from the state a run
// starts in.  Returns 1 when the script ended the run, else 0.
inline int run_script_text(const uint8_t *data, size_t size) {
    Split s = split_keys(data, size);
    if (s.rest_size == 0 || s.rest_size > BLOCK_SIZE) return 0;
    // The entry is read from a file of its own here; one that starts like a
    // zstd frame would be taken for a compressed archive, which no script
    // entry inside an archive ever is.
    if (s.rest_size >= 4 && memcmp(s.rest, "\x28\xB5\x2F\xFD", 4) == 0) return 0;

    installer_reset();
    scratch().fresh(data, size);
    console_set_root(scratch().root.c_str());
    console_feed_keys(s.keys ? s.keys : "", s.key_count);
    console_open(CONSOLE_HEADLESS);

    write_archive(s.rest, s.rest_size);
    static ArchiveReader reader;
    ArchiveStream *file = reader_attach(reader, dup(archive_fd()), 0, UINT64_MAX);
    if (file->fd < 0) harness_fail("dup");
    int ended = 0;
    try {
        if (read_block(file, uint32_t(s.rest_size)) < s.rest_size) {
            fprintf(stderr, "harness: the script entry was cut short\n");
            abort();
        }
        static AnswerTable answers;  // none by name: the keys fed answer
        answers_reset(answers);
        run_script(answers);
    } catch (const ConsoleExit &) {
        ended = 1;
    }
    reader_close(file);
    console_close();
    console_feed_keys(nullptr, 0);
    console_set_root("");

    // What the run left behind must still be well-formed records.
    if (g_vars.count < 0 || g_vars.count > VAR_LIMIT) abort();
    for (int i = 0; i < g_vars.count; i++) {
        if (strnlen(g_vars.records[i].name, NAME_SIZE) == NAME_SIZE) abort();
        if (strnlen(g_vars.records[i].value, VALUE_SIZE) == VALUE_SIZE) abort();
    }
    size_t base = strnlen(g_base_dir, PATH_SIZE);
    if (base == PATH_SIZE || (base > 0 && g_base_dir[base - 1] != '\\')) abort();
    if (strnlen(g_args.arg_title, TITLE_SIZE) == TITLE_SIZE) abort();
    return ended;
}

// The reference substitution: after every replacement the search starts
// again at the line's start.  Gives up (false) after limit replacements.
inline bool substitute_naive(std::string &line, size_t room, const std::string &name, const std::string &value,
                             SubstResult *result, size_t limit) {
    *result = SUBST_NONE;
    for (size_t done = 0;; done++) {
        size_t p = line.find(name);
        if (p == std::string::npos) return true;
        if (done == limit) return false;
        if (line.size() - name.size() + value.size() + 1 > room) {
            *result = SUBST_NO_ROOM;
            return true;
        }
        line.replace(p, name.size(), value);
        *result = SUBST_DONE;
    }
}

// The variable table filled from the input, then one line substituted in a
// buffer of exactly its room, so that any write past the room is caught.
// Every record is also checked alone against the reference where the
// reference's plain restart is well defined (non-empty name, value without
// the name).
inline int run_substitute(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    int pairs = data[0] % (VAR_LIMIT + 1);
    size_t extra = data[1];
    const char *p = reinterpret_cast<const char *>(data + 2);
    const char *end = reinterpret_cast<const char *>(data + size);
    auto field = [&](size_t cap) {
        const char *stop = static_cast<const char *>(memchr(p, '\0', size_t(end - p)));
        if (!stop) stop = end;
        std::string text(p, size_t(stop - p) < cap ? size_t(stop - p) : cap);
        p = stop < end ? stop + 1 : end;
        return text;
    };

    variables_reset();
    for (int i = 0; i < pairs && p < end; i++) {
        std::string name = field(NAME_SIZE - 1);
        std::string value = field(VALUE_SIZE - 1);
        memcpy(g_vars.records[i].name, name.c_str(), name.size() + 1);
        memcpy(g_vars.records[i].value, value.c_str(), value.size() + 1);
        g_vars.count = i + 1;
    }
    std::string line(p, size_t(end - p));
    line = line.c_str();  // the line ends at its first NUL
    if (line.size() >= LINE_ROOM) line.resize(LINE_ROOM - 1);
    // extra 255 stands for the real line buffer's room.
    size_t room = extra == 255 ? LINE_ROOM : line.size() + 1 + extra;
    if (room > LINE_ROOM) room = LINE_ROOM;

    char *buffer = static_cast<char *>(malloc(room));
    memcpy(buffer, line.c_str(), line.size() + 1);
    bool ok = substitute_all(buffer, room);
    if (strnlen(buffer, room) == room) abort();
    (void)ok;

    for (int i = 0; i < g_vars.count; i++) {
        const Variable &var = g_vars.records[i];
        std::string name = var.name, value = var.value;
        if (name.empty() || value.find(name) != std::string::npos) continue;
        memcpy(buffer, line.c_str(), line.size() + 1);
        SubstResult got = substitute(buffer, room, var.name, var.value);
        std::string expect = line;
        SubstResult want;
        if (!substitute_naive(expect, room, name, value, &want, 4096)) continue;
        if (got != want || expect != buffer) {
            fprintf(stderr, "harness: substitute differs from the reference for name '%s' value '%s' room %zu\n",
                    name.c_str(), value.c_str(), room);
            abort();
        }
    }
    free(buffer);
    return 0;
}

}  // namespace fuzz
