// Test harness: builds install archives in memory, runs the installer in
// process (headless, keys fed, every file below a scratch directory) or as a
// subprocess, and reads the in-memory screen back as text and attributes.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "console/console.h"

namespace th {

// An install archive under construction.
struct Archive {
    std::string bytes = std::string("TRV200") + std::string(40, '\0');
    Archive &entry(int kind, const std::string &name, const std::string &data);
    Archive &binary(const std::string &name, const std::string &data) { return entry(0, name, data); }
    Archive &text(const std::string &name, const std::string &data) { return entry(1, name, data); }
    Archive &script(const std::string &data, const std::string &name = "") { return entry(2, name, data); }
    // An entry header whose size field says size, without data.
    Archive &header(int kind, const std::string &name, uint32_t size);
};

// A fresh scratch directory, removed at destruction.
struct Scratch {
    std::string path;
    Scratch();
    ~Scratch();
    std::string file(const std::string &relative) const { return path + "/" + relative; }
};

std::string read_file(const std::string &path);  // "" when missing
bool exists(const std::string &path);
void write_file(const std::string &path, const std::string &data);

// Result of an in-process run.
struct RunResult {
    int status;
    std::string out;  // standard output
    std::string err;  // standard error
};
// Runs the installer headless on the archive bytes with the keys fed; all
// files go below scratch (continue.cmd too).
RunResult run(const Scratch &scratch, const std::string &archive, const std::string &keys = "");
// Runs it on an archive path (or none).
RunResult run_path(const Scratch &scratch, const char *archive_path, const std::string &keys = "");

// Runs the installer headless with command-line options (before the archive
// path), the keys fed as piped standard input when piped is true.
RunResult run_options(const Scratch &scratch, const std::string &archive, const std::vector<std::string> &options,
                      const std::string &keys, bool piped = true);

// Result of running the real binary as a subprocess with no controlling
// terminal, standard input from a string, extra environment variables set.
RunResult run_binary(const std::vector<std::string> &args, const std::string &stdin_data, const std::string &cwd,
                     const std::vector<std::pair<std::string, std::string>> &env = {});

// Starts the program command[0] (a path) with argv command in a child that
// works in dir; setup (may be null) runs in the child first.  Returns the
// child's pid; it exits 126 when it cannot enter dir, 127 when the program
// cannot be run.
pid_t start_in(const std::string &dir, const std::vector<const char *> &command, void (*setup)() = nullptr);

// What a Python program prints about a JSON document: the program runs with
// the document parsed into d (json.load of standard input, json and sys
// imported).  When Python fails (the document is no JSON, a field is
// missing), what it printed to standard error and the document instead, so
// that a comparison of the output shows why.
std::string python_json(const std::string &document, const std::string &program);

// path with every link resolved (path itself when it does not resolve).
std::string real_path(const std::string &path);

// Runs the installer with these options on an archive fed through a pipe from
// the scratch directory: the first `first` bytes, then waits until path exists
// and sends sig (0: feeds the rest).  Returns the wait status.
int install_piped(const Scratch &s, const std::vector<std::string> &options, const std::string &archive,
                  size_t first, const std::string &path, int sig);

// Limits the size of files this process writes (as `ulimit -f` does) while
// it lives: a write beyond the limit fails with EFBIG, since the installer
// ignores SIGXFSZ.
struct FileSizeLimit {
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();
    unsigned long saved_soft;
};

// n bytes of a pattern that covers every byte value and repeats only after
// long stretches: file contents that show a lost, doubled or moved byte.
std::string pattern(size_t n);

// The in-memory console (what the user sees), 1-based row and columns.
std::string row_text(int row, int col = 1, int len = 80);  // characters as bytes
uint8_t attr_at(int col, int row);
uint8_t char_at(int col, int row);

}  // namespace th
