// Install logs read back: what a log must be before uninstall acts on it,
// what a killed run leaves and how it is undone, logs of the earlier format,
// and uninstall's JSON document.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/signals.h"
#include "core/digest.h"
#include "core/install_log.h"
#include "fuzz/harness_log.h"
#include "tests/harness.h"

using namespace th;

namespace {

std::string product() {
    Archive a;
    a.script("@60 @TRKDIR@\n").binary("A.BIN", pattern(500)).binary("DOC\\B.BIN", pattern(50));
    return a.bytes;
}

std::string hex_digest(const std::string &bytes) {
    XXH128_canonical_t c;
    XXH128_canonicalFromHash(&c, XXH3_128bits(bytes.data(), bytes.size()));
    char hex[33];
    for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", c.digest[i]);
    return hex;
}

std::string file_line(const std::string &bytes, const std::string &path) {
    return "file " + std::to_string(bytes.size()) + " " + hex_digest(bytes) + " 0644 " + path + "\n";
}

int count_lines(const std::string &text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

RunResult uninstall(const Scratch &s, const std::string &log, bool json = false) {
    std::vector<std::string> args = {TARVIK_INSTALL_BIN, "--uninstall", log};
    if (json) args.push_back("--json");
    return run_binary(args, "", s.path);
}

// Starts the installer in scratch with args, without a terminal: standard
// input from the pipe in (whose reading end is closed here), standard error
// to the file err.
pid_t start_install(const Scratch &s, const int (&in)[2], const std::string &err, std::vector<std::string> args) {
    args.insert(args.begin(), TARVIK_INSTALL_BIN);
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(in[0], 0);
        close(in[1]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        int to = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(to, 2);
        if (chdir(s.path.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    return pid;
}

}  // namespace

// Issue-style reproducers against a genuine log of the caller's own (so the
// trust checks pass): a line naming a path through "..", outside the log's
// roots, hidden behind a NUL, unknown or over-long refuses the whole log,
// naming the line, and nothing is removed; a directory replaced since the
// install is kept.  Whatever the case, the file outside the install
// directory and the log itself stay as they were.
TEST(LogFormat, AForgedOrDamagedLogIsRefusedOrActsOnlyWhereItMay) {
    struct Case {
        const char *label;
        std::string (*add)(const std::string &root, const std::string &victim);  // lines added at the end
        const char *error;  // in the refusal; null: the log is acted on
        bool cut = true;    // acted on: a last line cut short is reported
    };
    const std::string victim_bytes = "root:x:0:0::/root:/bin/sh\n";
    const Case cases[] = {
        {"a path through ..",
         [](const std::string &root, const std::string &) {
             return file_line("root:x:0:0::/root:/bin/sh\n", root + "/INST/../victim/passwd");
         },
         "holds an empty, '.' or '..' part"},
        {"a path outside the roots",
         [](const std::string &, const std::string &victim) {
             return file_line("root:x:0:0::/root:/bin/sh\n", victim);
         },
         "below none of the log's roots"},
        {"a NUL hiding a line",
         [](const std::string &, const std::string &victim) {
             return std::string("answer X\0", 9) + file_line("root:x:0:0::/root:/bin/sh\n", victim);
         },
         "holds a NUL byte"},
        {"an unknown line", [](const std::string &, const std::string &) { return std::string("rm -rf /\n"); },
         "an unknown line"},
        {"an over-long line",
         [](const std::string &root, const std::string &) { return "dir 1 2 made " + root + "/INST/" + std::string(40000, 'x') + "\n"; },
         "a line longer than"},
        {"a dir line without its identity",
         [](const std::string &root, const std::string &) { return "dir " + root + "/INST\n"; },
         "without its device and inode"},
        {"a cut last line (acted on)",
         [](const std::string &root, const std::string &) { return "file 12 abc " + root + "/INST/A.B"; }, nullptr},
        // What a killed run leaves: the file grown ahead of its lines.
        {"zero bytes after the last line (acted on)",
         [](const std::string &, const std::string &) { return std::string(5000, '\0'); }, nullptr, false},
        {"a cut last line and zero bytes beyond the window (acted on)",
         [](const std::string &root, const std::string &) {
             return "file 12 abc " + root + "/INST/A.B" + std::string(100000, '\0');
         },
         nullptr},
        {"zero bytes, then a line",
         [](const std::string &, const std::string &victim) {
             return std::string(100, '\0') + file_line("root:x:0:0::/root:/bin/sh\n", victim);
         },
         "holds a NUL byte"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        std::string log = s.file("install.log");
        mkdir(s.file("victim").c_str(), 0755);
        write_file(s.file("victim/passwd"), victim_bytes);
        ASSERT_EQ(run_options(s, product(), {"--target", "INST", "--log", log, "--no-continue-cmd"}, "").status, 0);
        std::string root = real_path(s.path);
        std::string text = read_file(log) + c.add(root, root + "/victim/passwd");
        write_file(log, text);
        chmod(log.c_str(), 0600);
        int number = count_lines(text) + (text.back() == '\n' ? 0 : 1);

        RunResult r = uninstall(s, log);
        EXPECT_EQ(read_file(s.file("victim/passwd")), victim_bytes);
        EXPECT_EQ(read_file(log), text);  // no record lost
        if (c.error) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(log + ":" + std::to_string(number) + ": "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
            EXPECT_EQ(read_file(s.file("INST/A.BIN")), pattern(500));  // nothing acted on
        } else {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out.find("line " + std::to_string(number) + " is cut short; it is skipped") != std::string::npos,
                      c.cut)
                << r.out;
            EXPECT_FALSE(exists(s.file("INST")));
        }
    }
}

// A directory the install made, replaced since by another of the same name
// (another inode), is not the install's to remove, empty or not.
TEST(LogFormat, OnlyTheDirectoryTheRunMadeIsRemoved) {
    Scratch s;
    std::string log = s.file("install.log");
    ASSERT_EQ(run_options(s, product(), {"--target", "INST", "--log", log, "--no-continue-cmd"}, "").status, 0);
    ASSERT_EQ(mkdir(s.file("NEWDOC").c_str(), 0755), 0);
    ASSERT_EQ(unlink(s.file("INST/DOC/B.BIN").c_str()), 0);
    ASSERT_EQ(rmdir(s.file("INST/DOC").c_str()), 0);
    ASSERT_EQ(rename(s.file("NEWDOC").c_str(), s.file("INST/DOC").c_str()), 0);
    RunResult r = uninstall(s, log);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("kept " + real_path(s.path) + "/INST/DOC: not the directory the install made\n"), std::string::npos)
        << r.out;
    EXPECT_TRUE(exists(s.file("INST/DOC")));
    EXPECT_FALSE(exists(s.file("INST/A.BIN")));
}

// As root: a log file another user planted at the name before the install
// (world-writable, in a shared directory) is replaced by the operator's own,
// so that user cannot append a line naming a file of root's afterwards; and
// a log of that user's is never acted on.
TEST(LogFormat, AnotherUsersLinesNeverReachTheOperatorsLog) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Scratch s;
    chmod(s.path.c_str(), 01777);
    std::string log = s.file("shared.log");
    write_file(log, "");
    chmod(log.c_str(), 0666);
    ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
    write_file(s.file("hosts"), "127.0.0.1 localhost\n");
    ASSERT_EQ(run_options(s, product(), {"--target", "INST", "--log", log, "--no-continue-cmd"}, "").status, 0);
    std::string text = read_file(log);
    std::string line = file_line("127.0.0.1 localhost\n", real_path(s.file("hosts")));
    RunResult append = run_binary({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh",
                                   "-c", "printf '%s' \"$1\" >> \"$2\"", "sh", line, log},
                                  "", "/");
    EXPECT_NE(append.status, 0);
    EXPECT_EQ(read_file(log), text);
    RunResult r = uninstall(s, log);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(s.file("hosts")), "127.0.0.1 localhost\n");
    EXPECT_FALSE(exists(s.file("INST")));

    // The same line in a log of that user's own is not acted on.
    std::string forged = s.file("forged.log");
    write_file(forged, "tarvik-install log 2\nroot " + real_path(s.path) + "\n" + line);
    ASSERT_EQ(chown(forged.c_str(), 65534, 65534), 0);
    RunResult refused = uninstall(s, forged);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("belongs to user 65534"), std::string::npos) << refused.err;
    EXPECT_EQ(read_file(s.file("hosts")), "127.0.0.1 localhost\n");
}

// A run killed while it writes a file leaves that file behind, named by the
// line written before it was created.  Uninstall removes it while it is what
// the run left (a regular file with one link, of the install's user, made
// and last changed after that line), and keeps it otherwise.
TEST(LogFormat, AKilledRunsUnfinishedFileIsRemovedWhileItIsWhatTheRunLeft) {
    Archive a;
    a.script("@60 @TRKDIR@\n").binary("A.BIN", pattern(500)).binary("BIG.BIN", pattern(4 * 1024 * 1024));
    struct Case {
        const char *label;
        void (*after)(const Scratch &s);
        const char *outcome;
    };
    const Case cases[] = {
        {"as the run left it", [](const Scratch &) {}, "removed %s: left unfinished by the install\n"},
        {"changed to an older time",
         [](const Scratch &s) {
             struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
             utimensat(AT_FDCWD, s.file("INST/BIG.BIN").c_str(), old, 0);
         },
         "kept %s: left unfinished by the install, but not as the install left it\n"},
        {"linked elsewhere",
         [](const Scratch &s) { link(s.file("INST/BIG.BIN").c_str(), s.file("keep.bin").c_str()); },
         "kept %s: left unfinished by the install, but not as the install left it\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        std::string log = s.file("install.log");
        int status = install_piped(s, {"--target", "INST", "--log", log}, a.bytes, a.bytes.size() - 1000000,
                                   s.file("INST/BIG.BIN"), SIGKILL);
        ASSERT_TRUE(WIFSIGNALED(status));
        // The file was grown ahead of its lines: zero bytes follow the last.
        std::string text = read_file(log);
        text.resize(text.find_last_not_of('\0') + 1);
        ASSERT_EQ(text.find('\0'), std::string::npos);
        std::string big = real_path(s.path) + "/INST/BIG.BIN";
        ASSERT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1, 4), "new ") << text;
        ASSERT_NE(text.find(" " + big + "\n"), std::string::npos) << text;
        c.after(s);
        RunResult r = uninstall(s, log);
        char want[600];
        snprintf(want, sizeof want, c.outcome, big.c_str());
        EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("removed " + real_path(s.path) + "/INST/A.BIN\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("the install did not complete"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("cut short"), std::string::npos) << r.out;
        EXPECT_FALSE(exists(s.file("INST/A.BIN")));
    }
}

// Logs written before this format (no roots, no directory identities) still
// uninstall, verify and serve as an upgrade's baseline; their paths must
// still be plain.
TEST(LogFormat, LogsOfTheEarlierFormatAreStillRead) {
    Scratch s;
    ASSERT_EQ(run_options(s, product(), {"--target", "INST", "--no-continue-cmd"}, "").status, 0);
    std::string root = real_path(s.path) + "/INST";
    std::string v1 = "tarvik-install log 1\narchive " + real_path(s.path) + "/archive.trv\ndir " + root + "\n" +
                     file_line(pattern(500), root + "/A.BIN") + "dir " + root + "/DOC\n" + "file 50 " +
                     hex_digest(pattern(50)) + " " + root + "/DOC/B.BIN\nend\n";
    std::string log = s.file("old.log");
    write_file(log, v1);
    chmod(log.c_str(), 0600);

    RunResult verify = run_binary({TARVIK_INSTALL_BIN, "--verify", log}, "", s.path);
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out, "Verified: 4 match, 0 differ\n");

    // An upgrade from it: the edited file is kept, its directories carried.
    write_file(s.file("INST/A.BIN"), "edited");
    RunResult up = run_options(s, product(), {"--target", "INST", "--log", log, "--no-continue-cmd"}, "");
    ASSERT_EQ(up.status, 0) << up.err;
    EXPECT_NE(up.out.find("kept " + root + "/A.BIN: changed since the earlier install"), std::string::npos) << up.out;
    std::string v2 = read_file(log);
    EXPECT_EQ(v2.rfind("tarvik-install log 2\n", 0), 0u);
    EXPECT_NE(v2.find(" carried " + root + "/DOC\n"), std::string::npos) << v2;

    // Uninstall of a format 1 log says so, and removes its directories when empty.
    write_file(log, v1);
    chmod(log.c_str(), 0600);
    unlink(s.file("INST/A.BIN.tarvik-new").c_str());
    write_file(s.file("INST/A.BIN"), pattern(500));
    RunResult un = uninstall(s, log);
    EXPECT_EQ(un.status, 0) << un.out << un.err;
    EXPECT_NE(un.out.find("an install log of format 1"), std::string::npos) << un.out;
    EXPECT_FALSE(exists(s.file("INST")));

    write_file(log, "tarvik-install log 1\nfile 3 " + hex_digest("abc") + " /tmp/../etc/passwd\n");
    RunResult dotdot = uninstall(s, log);
    EXPECT_EQ(dotdot.status, 1);
    EXPECT_NE(dotdot.err.find(log + ":2: a path that is not absolute"), std::string::npos) << dotdot.err;
}

// --uninstall --json: one document, read by Python's json, with every path's
// outcome (missing ones too), the counts, the status and the code; a log that
// cannot be used gives the error document.
TEST(LogFormat, UninstallAsJson) {
    Scratch s;
    std::string log = s.file("install.log");
    ASSERT_EQ(run_options(s, product(), {"--target", "INST", "--log", log, "--no-continue-cmd"}, "").status, 0);
    write_file(s.file("INST/A.BIN"), "edited");
    unlink(s.file("INST/DOC/B.BIN").c_str());
    RunResult r = uninstall(s, log, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(python_json(r.out, "print(d['command'], d['format'], d['notes'], d['status'], d['code'], d['exit'], "
                                 "d['removed'], d['missing'], d['kept'])\n"
                                 "for p in d['paths']: print(p['kind'], p['state'], p['path'].split('/')[-1], p['reason'])\n"),
              "uninstall 2 [] kept kept 1 1 1 2\n"
              "file missing B.BIN None\n"
              "file kept A.BIN changed since the install\n"
              "dir removed DOC None\n"
              "dir kept INST not empty\n");

    write_file(s.file("bad.log"), "tarvik-install log 2\nbogus\n");
    chmod(s.file("bad.log").c_str(), 0600);
    RunResult bad = uninstall(s, s.file("bad.log"), true);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(python_json(bad.out, "print(d['status'], d['code'], d['exit'], d['message'])"),
              "error log 1 " + s.file("bad.log") + ":2: an unknown line: not an install log\n")
        << bad.out;
}

// The fuzz target's seeds through its harness: what the reader accepts is
// read the same both ways (how many lines after the magic); -1 is a refusal.
TEST(LogFormat, FuzzSeedsReadTheSameBothWays) {
    const std::pair<const char *, long> seeds[] = {
        {"genuine", 16}, {"format1", 5}, {"cut", 2}, {"dotdot", -1}, {"nul", -1}};
    for (const auto &seed : seeds) {
        std::string data = read_file(std::string(TARVIK_FUZZ_DIR) + "/corpus/fuzz_log/" + seed.first);
        ASSERT_FALSE(data.empty()) << seed.first;
        EXPECT_EQ(fuzz::run_log(reinterpret_cast<const uint8_t *>(data.data()), data.size()), seed.second) << seed.first;
    }
}

// A finished file's line may go out with the next file's new line, so a run
// killed after one file is closed and before the next is opened leaves that
// file named by its new line alone: it reads as one the run never finished.
// Uninstall removes it as such; an install again with the same log (an
// upgrade) takes it over, and uninstall after that leaves nothing.
TEST(LogFormat, AFileWhoseLineAKilledRunHeldBackIsUndoneAsUnfinished) {
    for (bool again : {false, true}) {
        SCOPED_TRACE(again ? "installed again first" : "uninstalled");
        Scratch s;
        std::string log = s.file("install.log");
        const std::vector<std::string> options = {"--target", "INST", "--log", log, "--no-continue-cmd"};
        ASSERT_EQ(run_options(s, product(), options, "").status, 0);
        std::string text = read_file(log);
        std::string b = real_path(s.path) + "/INST/DOC/B.BIN";
        size_t at = text.find(" " + b + "\n");
        ASSERT_NE(at, std::string::npos) << text;
        ASSERT_EQ(text.compare(text.rfind('\n', at) + 1, 4, "new "), 0) << text;
        write_file(log, text.substr(0, at + b.size() + 2));  // as the kill leaves it
        chmod(log.c_str(), 0600);
        if (again) {
            RunResult up = run_options(s, product(), options, "");
            ASSERT_EQ(up.status, 0) << up.out << up.err;
            EXPECT_NE(read_file(log).find(file_line(pattern(50), b)), std::string::npos) << read_file(log);
        }
        RunResult r = uninstall(s, log);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("removed " + b + (again ? "\n" : ": left unfinished by the install\n")), std::string::npos)
            << r.out;
        EXPECT_FALSE(exists(s.file("INST"))) << r.out;
    }
}

// A script that waits for an answer never holds back the line of the file
// written before it: a run killed while it waits leaves a log naming that
// file whole.
TEST(LogFormat, TheLineOfAFileBeforeAScriptIsWrittenBeforeTheScriptWaits) {
    Scratch s;
    Archive a;
    a.script("@60 @TRKDIR@\n").binary("A.BIN", pattern(500)).script("i 1 20 60\n<20 @USER@\n").binary("B.BIN", "b");
    write_file(s.file("a.trv"), a.bytes);
    std::string log = s.file("install.log");
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    pid_t pid = start_install(s, in, "/dev/null", {"--target", "INST", "--log", log, "a.trv"});
    std::string a_line = file_line(pattern(500), real_path(s.path) + "/INST/A.BIN");
    for (int i = 0; i < 2000 && read_file(log).find(a_line) == std::string::npos; i++) usleep(5000);
    kill(pid, SIGKILL);
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_NE(read_file(log).find(a_line), std::string::npos) << read_file(log);
    EXPECT_FALSE(exists(s.file("INST/B.BIN")));
}

// The log's file cut short from outside while the run writes it: the next
// line's store meets no file (SIGBUS), and the run ends with the error,
// status 1, before it makes another file.
TEST(LogFormat, ALogCutShortFromOutsideEndsTheRunWithAnError) {
    Scratch s;
    Archive a;
    a.script("@60 @TRKDIR@\n").binary("A.BIN", pattern(500)).binary("BIG.BIN", pattern(4 * 1024 * 1024)).binary("C.BIN", "c");
    std::string log = s.file("install.log");
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    pid_t pid = start_install(s, in, s.file("err"), {"--target", "INST", "--log", log, "/dev/stdin"});
    signal(SIGPIPE, SIG_IGN);
    size_t first = a.bytes.size() - 1000000;
    for (size_t done = 0; done < first;) {
        ssize_t w = write(in[1], a.bytes.data() + done, first - done);
        if (w <= 0) break;
        done += size_t(w);
    }
    for (int i = 0; i < 2000 && !exists(s.file("INST/BIG.BIN")); i++) usleep(5000);
    ASSERT_EQ(truncate(log.c_str(), 0), 0);
    for (size_t done = first; done < a.bytes.size();) {
        ssize_t w = write(in[1], a.bytes.data() + done, a.bytes.size() - done);
        if (w <= 0) break;
        done += size_t(w);
    }
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(read_file(s.file("err")).find("cannot write install log " + log +
                                            ": its file was cut short from outside, or its disk failed"),
              std::string::npos)
        << read_file(s.file("err"));
    EXPECT_FALSE(exists(s.file("INST/C.BIN")));
}

// The log's next window is made present on a thread of its own: a fault in
// a guarded mapping is caught on whichever thread meets it, marks only the
// guard of the mapping it fell in, and leaves the other mappings the file's.
// With no mapping guarded, SIGBUS has its earlier action again.
TEST(LogFormat, AFaultInAGuardedMappingIsCaughtOnAnyThread) {
    Scratch s;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    int fd = open(s.file("mapped").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(2 * page)), 0);
    auto map = [&](off_t at) {
        return static_cast<char *>(mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, at));
    };
    char *first = map(0), *second = map(off_t(page));
    ASSERT_NE(first, MAP_FAILED);
    ASSERT_NE(second, MAP_FAILED);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &before), 0);
    int guard_first = signals_guard_mapping(first, page), guard_second = signals_guard_mapping(second, page);
    ASSERT_GE(guard_first, 0);
    ASSERT_GE(guard_second, 0);
    ASSERT_EQ(ftruncate(fd, off_t(page)), 0);  // the second mapping's page is gone
    std::thread([second] {
        (void)*static_cast<volatile char *>(second);
        *static_cast<volatile char *>(second) = 'y';
    }).join();
    EXPECT_TRUE(signals_guard_faulted(guard_second));
    EXPECT_FALSE(signals_guard_faulted(guard_first));
    first[0] = 'x';
    signals_guard_drop(guard_first);
    signals_guard_drop(guard_second);
    munmap(first, page);
    munmap(second, page);
    close(fd);
    EXPECT_EQ(read_file(s.file("mapped")), "x" + std::string(page - 1, '\0'));
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// A log on a disk that fills up (a small tmpfs of its own): room is taken
// ahead of the lines, and where none is left the lines go out as written
// until the disk is full.  The run then ends with the error, status 1, no
// crash; the log names every file the run made, and uninstall removes them.
TEST(LogFormat, ALogOnAFullDiskEndsTheRunAndStillUndoesIt) {
    Scratch s;
    Archive a;
    a.script("@60 @TRKDIR@\n");
    for (int i = 0; i < 800; i++) a.binary("F" + std::to_string(i) + ".BIN", "file " + std::to_string(i));
    write_file(s.file("a.trv"), a.bytes);
    mkdir(s.file("small").c_str(), 0700);
    // 96 KiB: room for the first windows of the log, not for all its lines.
    std::string script = "mount -t tmpfs -o size=96k,mode=0700 tmpfs small || exit 99\n"
                         "'" TARVIK_INSTALL_BIN "' --target INST --log small/install.log --no-continue-cmd a.trv\n"
                         "echo $? > status\n"
                         "cp small/install.log copied.log\n";
    RunResult r = run_binary({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script}, "", s.path);
    if (r.status == 99 || r.status == 127 || (r.status == 1 && !exists(s.file("status"))))
        GTEST_SKIP() << "no tmpfs of its own can be mounted here: " << r.err;
    EXPECT_EQ(read_file(s.file("status")), "1\n") << r.err;
    EXPECT_NE(r.err.find("cannot write install log small/install.log: No space left on device"), std::string::npos)
        << r.err;
    EXPECT_TRUE(exists(s.file("INST/F0.BIN")));
    EXPECT_FALSE(exists(s.file("INST/F799.BIN")));
    std::string text = read_file(s.file("copied.log"));
    EXPECT_GT(text.size(), size_t(LOG_MAP_WINDOW)) << "the lines went out as written when no room was left";
    EXPECT_EQ(text.find('\0'), std::string::npos);
    RunResult u = uninstall(s, s.file("copied.log"));
    EXPECT_NE(u.out.find("the install did not complete"), std::string::npos) << u.out << u.err;
    EXPECT_FALSE(exists(s.file("INST"))) << u.out << u.err;
}
