// Test harness implementation.
#include "tests/harness.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/archive.h"
#include "tools/capture.h"
#include "tools/options.h"

namespace th {

// Appends a header sized from the data, then the data itself; a data size above the 32-bit range
// is cut to its low 32 bits.
Archive &Archive::entry(int kind, const std::string &name, const std::string &data) {
    header(kind, name, uint32_t(data.size()));
    bytes += data;
    return *this;
}

// Builds a 55-byte header: the kind in byte 0, up to 50 name bytes from byte 1 (zero-padded, so a
// 50-byte name has no terminator), and the size little-endian in bytes 51 to 54. For example, size
// 0x01020304 gives the bytes 04 03 02 01.
Archive &Archive::header(int kind, const std::string &name, uint32_t size) {
    std::string h(55, '\0');
    h[0] = char(kind);
    for (size_t i = 0; i < name.size() && i < 50; i++) h[1 + i] = name[i];
    for (int i = 0; i < 4; i++) h[51 + i] = char(size >> (8 * i));
    bytes += h;
    return *this;
}

// mkdtemp rewrites the XXXXXX in tmpl to make a fresh directory name, which path keeps.
Scratch::Scratch() {
    char tmpl[] = "/tmp/tarvik-test-XXXXXX";
    path = mkdtemp(tmpl);
}

// Removes the directory and everything left in it through the shell; the path is single-quoted for
// the command.
Scratch::~Scratch() {
    std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) perror("rm");
}

// A file that cannot be opened reads as "", the same result as an empty file.
std::string read_file(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return "";
    std::string data;
    char buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, got);
    fclose(f);
    return data;
}

bool exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

// Creates or truncates the file and writes data in binary mode.
void write_file(const std::string &path, const std::string &data) {
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// Roots the console at the scratch directory and queues the keys. It captures descriptors 1 and 2
// only while the installer runs headless. It then clears the keys and root so the next run starts
// from nothing.
RunResult run_path(const Scratch &scratch, const char *archive_path, const std::string &keys) {
    console_set_root(scratch.path.c_str());
    console_feed_keys(keys.data(), keys.size());
    StreamCapture out(1), err(2);
    RunSettings settings;
    settings.archive = archive_path;
    settings.mode = CONSOLE_HEADLESS;
    int status = installer_run(settings);
    RunResult result{status, out.finish(), err.finish()};
    console_feed_keys(nullptr, 0);
    console_set_root("");
    return result;
}

RunResult run(const Scratch &scratch, const std::string &archive, const std::string &keys) {
    std::string path = scratch.path + "/archive.trv";
    write_file(path, archive);
    return run_path(scratch, path.c_str(), keys);
}

// Parses the options as the installer's command line would, with the archive path last. A negative
// parse status means the run goes ahead. Any other status is returned as it is, with empty output.
RunResult run_options(const Scratch &scratch, const std::string &archive, const std::vector<std::string> &options,
                      const std::string &keys, bool piped) {
    std::string path = scratch.path + "/archive.trv";
    write_file(path, archive);
    std::vector<std::string> args = {"tarvik-install"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    std::vector<char *> argv;
    // These pointers point into args, which stays unchanged while argv is in use.
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    InstallOptions parsed;
    RunResult result{options_parse(int(args.size()), argv.data(), &parsed), "", ""};
    if (result.status < 0) {
        console_set_root(scratch.path.c_str());
        console_feed_keys(keys.data(), keys.size(), piped);
        StreamCapture out(1), err(2);
        RunSettings settings = options_run_settings(parsed);
        settings.mode = CONSOLE_HEADLESS;
        int status = installer_run(settings);
        result = RunResult{status, out.finish(), err.finish()};
        console_feed_keys(nullptr, 0);
        console_set_root("");
    }
    return result;
}

// The child reads stdin from the file "in" and writes stdout and stderr to files that are read
// back after it ends. It exits 126 when chdir fails and 127 when execv fails.
RunResult run_binary(const std::vector<std::string> &args, const std::string &stdin_data, const std::string &cwd,
                     const std::vector<std::pair<std::string, std::string>> &env) {
    Scratch io;
    write_file(io.file("in"), stdin_data);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();  // no controlling terminal: the run is headless
        if (chdir(cwd.c_str()) != 0) _exit(126);
        for (const auto &v : env) setenv(v.first.c_str(), v.second.c_str(), 1);
        int in = open(io.file("in").c_str(), O_RDONLY);
        int out = open(io.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A signal death maps to 128 plus its number, so SIGKILL (9) gives 137.
    int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return RunResult{status, read_file(io.file("out")), read_file(io.file("err"))};
}

// The parent gets the pid at once and must wait for the child itself. In the child, setup runs
// before chdir and exec.
pid_t start_in(const std::string &dir, const std::vector<const char *> &command, void (*setup)()) {
    std::vector<char *> argv;
    for (const char *a : command) argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (setup) setup();
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
}

// The document goes to python3 on stdin and is parsed into d before program runs. A failure
// returns a description with the status, stderr and document instead of output.
std::string python_json(const std::string &document, const std::string &program) {
    RunResult py = run_binary({"/usr/bin/python3", "-c", "import json, sys\nd = json.load(sys.stdin)\n" + program},
                              document, "/");
    if (py.status == 0) return py.out;
    return "python3 exited " + std::to_string(py.status) + ": " + py.err + "on the document:\n" + document;
}

// Falls back to the path as given when realpath fails, for example when the file does not exist.
std::string real_path(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : path;
}

// Sends the first `first` bytes of the archive through a pipe to the installer binary, which reads
// /dev/stdin. With sig set, it waits for path to appear (at most 2000 × 5 ms, 10 s) and then
// signals the child. Otherwise it sends the rest. The raw waitpid status is returned.
int install_piped(const Scratch &s, const std::vector<std::string> &options, const std::string &archive,
                  size_t first, const std::string &path, int sig) {
    int in[2];
    if (pipe(in) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(in[0], 0);
        // The child closes both pipe ends so that only the parent holds the write end; otherwise
        // the installer would never see end of input.
        close(in[0]);
        close(in[1]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(s.path.c_str()) != 0) _exit(126);
        std::vector<std::string> args = {TARVIK_INSTALL_BIN};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("/dev/stdin");
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    // With SIGPIPE ignored, writing after the child has gone fails with an error instead of
    // killing the test process.
    signal(SIGPIPE, SIG_IGN);
    size_t n = first < archive.size() ? first : archive.size();
    for (size_t done = 0; done < n;) {
        ssize_t w = write(in[1], archive.data() + done, n - done);
        if (w <= 0) break;
        done += size_t(w);
    }
    if (sig) {
        for (int i = 0; i < 2000 && !exists(path); i++) usleep(5000);
        EXPECT_TRUE(exists(path)) << path;
        kill(pid, sig);
    } else {
        for (size_t done = n; done < archive.size();) {
            ssize_t w = write(in[1], archive.data() + done, archive.size() - done);
            if (w <= 0) break;
            done += size_t(w);
        }
    }
    // Closing the write end gives the child end of input.
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Lowers only the soft file-size limit and keeps the old soft value; the hard limit is left as it
// was.
FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    saved_soft = limit.rlim_cur;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

// Restores the saved soft limit.
FileSizeLimit::~FileSizeLimit() {
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = saved_soft;
    setrlimit(RLIMIT_FSIZE, &limit);
}

// Deterministic test bytes, for example i = 7 gives (917 + 1) & 0xFF = 150. The i / 7 term keeps
// the sequence from repeating every 256 bytes: i = 256 gives 36, not 0.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = char((i * 131 + i / 7) & 0xFF);
    return s;
}

// Columns and rows count from 1; text stops at column CONSOLE_COLS.
std::string row_text(int row, int col, int len) {
    std::string text;
    for (int c = col; c < col + len && c <= CONSOLE_COLS; c++) text += char(char_at(c, row));
    return text;
}

// Each cell holds the character in its low byte and the attribute in its high byte. Row 2, column
// 1 is index CONSOLE_COLS.
uint8_t char_at(int col, int row) {
    return uint8_t(g_console.cells[(row - 1) * CONSOLE_COLS + (col - 1)] & 0xFF);
}

uint8_t attr_at(int col, int row) {
    return uint8_t(g_console.cells[(row - 1) * CONSOLE_COLS + (col - 1)] >> 8);
}

}  // namespace th
