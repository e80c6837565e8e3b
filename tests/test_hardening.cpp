// Hostile archives and failing disks: unsafe entry names, target paths that
// do not fit, archives cut short anywhere, writes and closes that fail, and
// the inputs the fuzzers keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fuzz/harness.h"
#include "fuzz/harness_log.h"
#include "fuzz/harness_sig.h"
#include "tests/harness.h"

using namespace th;

namespace {

// Every path below dir, relative to it, directories included.
void list_into(const std::string &dir, const std::string &prefix, std::set<std::string> &out) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        out.insert(prefix + name);
        struct stat st;
        if (lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            list_into(dir + "/" + name, prefix + name + "/", out);
    }
    closedir(d);
}
std::set<std::string> tree(const Scratch &s) {
    std::set<std::string> out;
    list_into(s.path, "", out);
    return out;
}

const char *const KIND_NAMES[3] = {"binary", "text", "script"};
const char *const STATUS_PREFIX[3] = {"writing  ", "creating ", "script   "};

std::string code(const char *prefix, int kind) {
    return "error [" + std::string(prefix) + char('0' + kind) + "] ";
}

// Archive data that shows on screen when a script entry runs.
const std::string kRanScript = "x 1 5\n|RAN\n";

std::string entry_data(int kind) {
    return kind == 2 ? kRanScript : "data\n";
}

}  // namespace

// ---- entry names ----------------------------------------------------------

struct BadName {
    const char *what;
    std::string name;
};

TEST(Hardening, UnsafeNamesAreRefusedBeforeAnythingIsCreated) {
    const std::vector<BadName> names = {
        {"empty", ""},
        {"absolute", "\\ABS.BIN"},
        {"absolute with slash", "/ABS.BIN"},
        {"drive", "C:X.BIN"},
        {"drive and directory", "C:\\X.BIN"},
        {"drive later in the first part", "DIR:\\X.BIN"},
        {"dot", "."},
        {"dot dot", ".."},
        {"dot part", "A\\.\\X"},
        {"parent part", "A\\..\\..\\X"},
        {"parent part with slash", "A/../X"},
        {"mixed separators", "A/..\\X"},
        {"empty part", "A\\\\X"},
        {"trailing separator", "A\\"},
        {"control byte", "A\x01X"},
        {"line feed", "A\nX"},
        {"carriage return", "A\\X\r"},
        {"delete", "A\x7FX"},
        {"control byte in a directory", "D\x1F\\X"},
        {"no NUL among 50 bytes", std::string(50, 'N')},
        {"no NUL, with a directory", "DIR\\" + std::string(46, 'N')},
    };
    for (const BadName &bad : names) {
        bool has_separator = bad.name.find_first_of("\\/") != std::string::npos;
        for (int kind = 0; kind <= 2; kind++) {
            SCOPED_TRACE(std::string(bad.what) + ", " + KIND_NAMES[kind]);
            Scratch s;
            Archive a;
            a.script("i 1 20 60\n").entry(kind, bad.name, entry_data(kind));
            RunResult r = run(s, a.bytes, "\r");
            if (kind == 2 && !has_separator) {
                // A script entry's name is only a path when it names a directory.
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(row_text(5, 1, 3), "RAN");
                EXPECT_EQ(tree(s), (std::set<std::string>{"archive.trv", "continue.cmd"}));
                continue;
            }
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(row_text(21, 1, 12), code("nm", kind));
            // The status line shows the name, every byte as its glyph.
            EXPECT_EQ(row_text(20, 1, 9), STATUS_PREFIX[kind]);
            EXPECT_EQ(row_text(20, 10, int(bad.name.size())), bad.name);
            EXPECT_EQ(row_text(20, 10 + int(bad.name.size()), 1), " ");
            EXPECT_NE(row_text(5, 1, 3), "RAN");
            EXPECT_EQ(tree(s), std::set<std::string>{"archive.trv"});
        }
    }
}

TEST(Hardening, RefusedNameIsShownAfterTheInstallDirectory) {
    Scratch s;
    Archive a;
    a.script("i 3 20 60\n@40 @TRKDIR@\n").binary("..\\OUT\\X", "data");
    RunResult r = run(s, a.bytes, "\rINST\r\r");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(row_text(20, 3, 9 + 14 + 27), "writing  INST\\..\\OUT\\X" + std::string(28, ' '));
    EXPECT_EQ(row_text(21, 3, 12), "error [nm0] ");
    EXPECT_EQ(tree(s), (std::set<std::string>{"archive.trv", "INST"}));
}

TEST(Hardening, SafeNamesWithEitherSeparatorAreInstalled) {
    Scratch s;
    Archive a;
    a.script("i 1 20 60\n")
        .binary("DIR/A.BIN", "binary")
        .text("DIR\\B.TXT", "text\n")
        .binary("A..B.BIN", "dots")
        .binary("...", "three dots")
        .binary("DIR\\X:Y", "colon after the first part")
        .script(kRanScript, "SUB\\S.SCR")
        .script("r\n", "..");  // no directory in it: not a path
    RunResult r = run(s, a.bytes);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(s.file("DIR/A.BIN")), "binary");
    EXPECT_EQ(read_file(s.file("DIR/B.TXT")), "text\r\n");
    EXPECT_EQ(read_file(s.file("A..B.BIN")), "dots");
    EXPECT_EQ(read_file(s.file("...")), "three dots");
    EXPECT_EQ(read_file(s.file("DIR/X:Y")), "colon after the first part");
    EXPECT_TRUE(exists(s.file("SUB")));  // the script's first-level directory
    EXPECT_EQ(row_text(5, 1, 3), "RAN");
}

// ---- target paths over 99 characters --------------------------------------

TEST(Hardening, TargetPathOver99CharactersIsRefused) {
    struct Case {
        size_t dir;   // install directory typed; BaseDir adds a backslash
        size_t name;  // entry name, "L\NNN..."
    };
    // TargetPath of 99, 100 and 148 characters.
    const std::vector<Case> cases = {{59, 39}, {59, 40}, {98, 49}};
    for (int kind = 0; kind <= 2; kind++) {
        for (const Case &c : cases) {
            size_t length = c.dir + 1 + c.name;
            SCOPED_TRACE(std::string(KIND_NAMES[kind]) + ", " + std::to_string(length));
            std::string dir(c.dir, 'D');
            std::string name = "L\\" + std::string(c.name - 2, 'N');
            Scratch s;
            Archive a;
            a.script("i 1 20 60\n@98 @TRKDIR@\n").entry(kind, name, entry_data(kind));
            RunResult r = run(s, a.bytes, "\r" + dir + "\r\r");
            if (length <= 99) {
                EXPECT_EQ(r.status, 0);
                if (kind == 2) {
                    EXPECT_EQ(row_text(5, 1, 3), "RAN");
                } else {
                    EXPECT_EQ(read_file(s.file(dir + "/L/" + name.substr(2))), kind == 1 ? "data\r\n" : "data\n");
                }
                continue;
            }
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(row_text(21, 1, 12), code("ln", kind));
            // Shortened at its start to the status line's 60 columns, from
            // a separator when one is among the last characters.
            std::string shown = c.name == 40 ? "...\\L\\" + std::string(38, 'N') + " " : "..." + std::string(47, 'N') + " ";
            EXPECT_EQ(row_text(20, 1, 9 + int(shown.size())), STATUS_PREFIX[kind] + shown);
            EXPECT_FALSE(exists(s.file(dir + "/L")));  // not even the first level
            EXPECT_NE(row_text(5, 1, 3), "RAN");
        }
    }
}

// ---- archives cut short ---------------------------------------------------

TEST(Hardening, ArchiveCutAtEveryLengthEndsCleanly) {
    struct Entry {
        int kind;
        std::string name, data;
    };
    const std::vector<Entry> entries = {
        {2, "", "i 1 20 60\n@40 @TRKDIR@\n"},
        {0, "BIN\\DATA.BIN", pattern(300)},
        {1, "CFG.TXT", "dir=@TRKDIR@\nsecond line\nthird\n"},
        {2, "SCR\\NEXT", "x 1 5\n|MARK\n<20 @NAME@\n"},
    };
    Archive a;
    std::vector<size_t> starts;  // where each entry's header begins
    for (const Entry &e : entries) {
        starts.push_back(a.bytes.size());
        a.entry(e.kind, e.name, e.data);
    }
    starts.push_back(a.bytes.size());
    const std::string keys = "\rINST\rnm\r\r";
    const std::set<std::string> allowed = {"archive.trv", "INST",         "INST/BIN", "INST/BIN/DATA.BIN",
                                           "INST/CFG.TXT", "INST/SCR", "continue.cmd"};
    auto text_file = [](std::string data) {
        std::string out;
        for (size_t p; (p = data.find("@TRKDIR@")) != std::string::npos;) data.replace(p, 8, "INST");
        for (char c : data) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };

    Scratch s;
    for (size_t length = 0; length <= a.bytes.size(); length++) {
        SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
        fuzz::ScratchRoot::remove_below(s.path);
        RunResult r = run(s, a.bytes.substr(0, length), keys);
        std::set<std::string> files = tree(s);
        for (const std::string &f : files) EXPECT_TRUE(allowed.count(f)) << f;
        if (length < 46) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find("error - wrong file or version!\n"), std::string::npos);
            EXPECT_EQ(files, std::set<std::string>{"archive.trv"});
            continue;
        }
        size_t i = 0;  // entries complete in this prefix
        while (i < entries.size() && starts[i + 1] <= length) i++;
        size_t rest = length - starts[i];
        bool complete = i == entries.size() || rest < 55;
        if (complete) {
            EXPECT_EQ(r.status, 0);
            if (i > 0) {
                EXPECT_EQ(row_text(20, 1, 36), "Installation completed successfully!");
            }
            EXPECT_TRUE(exists(s.file("continue.cmd")));
            if (i > 1) {
                EXPECT_EQ(read_file(s.file("INST/BIN/DATA.BIN")), entries[1].data);
            }
            if (i > 2) {
                EXPECT_EQ(read_file(s.file("INST/CFG.TXT")), text_file(entries[2].data));
            }
            EXPECT_EQ(row_text(5, 1, 4) == "MARK", i > 3);
            continue;
        }
        // Cut inside entry i's data.
        const Entry &cut = entries[i];
        std::string got = cut.data.substr(0, rest - 55);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(exists(s.file("continue.cmd")));
        EXPECT_NE(row_text(20, 1, 36), "Installation completed successfully!");
        if (i > 0) {
            EXPECT_EQ(row_text(21, 1, 12), code("eo", cut.kind));  // the first script places the bar
        }
        if (cut.kind == 0) {
            EXPECT_EQ(read_file(s.file("INST/BIN/DATA.BIN")), got);
        }
        if (cut.kind == 1) {
            EXPECT_EQ(read_file(s.file("INST/CFG.TXT")), text_file(got));
        }
        if (cut.kind == 2) {
            // Not run at all: no screen of its own, no question asked.
            EXPECT_NE(row_text(5, 1, 4), "MARK");
        }
    }
}

// ---- failing writes and closes, in process --------------------------------

// A file-size limit of 0 (`ulimit -f 0`): opening succeeds, every write that
// reaches the file fails with EFBIG.  Binary data is written as it comes;
// text waits in the writer's buffer and fails only when the file is closed,
// unless its CR LF lines outgrow the buffer.
TEST(Hardening, WriteAndCloseFailuresOfTargetsAreReported) {
    struct Case {
        int kind;
        size_t size;
        size_t line;  // a line end after every line bytes
        const char *code;
    };
    const std::vector<Case> cases = {
        {0, 10, 80, "wr0"},
        {0, 120000, 80, "wr0"},
        {1, 12, 80, "cl1"},
        {1, 50000, 80, "cl1"},
        {1, 50000, 1, "fp1"},  // 100000 bytes of CR LF
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.code) + ", " + std::to_string(c.size) + " bytes");
        Scratch s;
        std::string data(c.size, 'x');
        for (size_t i = c.line - 1; i < data.size(); i += c.line) data[i] = '\n';
        Archive a;
        a.script("i 1 20 60\n").entry(c.kind, "FULL", data).binary("AFTER.BIN", "not reached");
        write_file(s.file("archive.trv"), a.bytes);
        RunResult r;
        {
            FileSizeLimit limit(0);
            r = run_path(s, s.file("archive.trv").c_str(), "\r");
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(row_text(21, 1, 12), "error [" + std::string(c.code) + "] ");
        EXPECT_EQ(row_text(20, 1, 13), std::string(STATUS_PREFIX[c.kind]) + "FULL");
        EXPECT_FALSE(exists(s.file("AFTER.BIN")));
        EXPECT_FALSE(exists(s.file("continue.cmd")));
    }
}

// ---- a disk that fills up, the real program -------------------------------

TEST(Hardening, FullDiskEndsTheRealProgramWithStatus1) {
    struct Case {
        const char *what;
        const char *bytes;  // room on the disk; "" unlimited
        const char *close_fails;
        int status;
        size_t big_size;    // what BIG.BIN holds afterwards
        const char *text;   // what T.TXT holds afterwards; null: not created
        const char *error;  // the line on standard error, before the path
        const char *file;   // the path it names, below the install directory
    };
    const std::string big = pattern(200000);
    const std::vector<Case> cases = {
        {"room for all", "", "0", 0, 200000, "hello\r\n", nullptr, nullptr},
        {"full in the first write", "120000", "0", 1, 120000, nullptr, "wr0: cannot write ", "BIG.BIN"},
        {"full while the rest is copied inside the kernel", "180000", "0", 1, 180000, nullptr, "wr0: cannot write ",
         "BIG.BIN"},
        {"full at the first chunk", "0", "0", 1, 0, nullptr, "wr0: cannot write ", "BIG.BIN"},
        {"full while the text waits in its buffer", "200005", "0", 1, 200000, "hello", "cl1: cannot finish writing ",
         "T.TXT"},
        {"closing fails", "", "1", 1, 200000, nullptr, "cl0: cannot finish writing ", "BIG.BIN"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        Archive a;
        a.script("i 1 20 60\n@90 @TRKDIR@\n").binary("BIG.BIN", big).text("T.TXT", "hello\n");
        write_file(s.file("archive.trv"), a.bytes);
        std::vector<std::pair<std::string, std::string>> env = {
            {"LD_PRELOAD", TARVIK_FAULT_SHIM},
            {"TARVIK_FAULT_DIR", s.path + "/INST"},
            {"TARVIK_FAULT_BYTES", c.bytes},
            {"TARVIK_FAULT_CLOSE", c.close_fails},
            // A sanitizer runtime in the installer need not come first.
            {"ASAN_OPTIONS", std::string(getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") +
                                 ":verify_asan_link_order=0"},
        };
        RunResult r = run_binary({TARVIK_SHIMMED_INSTALL_BIN, "--headless", s.file("archive.trv")},
                                   "\n" + s.path + "/INST\n\n", s.path, env);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(exists(s.file("continue.cmd")), c.status == 0);
        EXPECT_EQ(read_file(s.file("INST/BIG.BIN")), big.substr(0, c.big_size));
        if (c.text) {
            EXPECT_EQ(read_file(s.file("INST/T.TXT")), c.text);
        }
        else EXPECT_FALSE(exists(s.file("INST/T.TXT")));
        // The error ends the run at once (no key is waited for) and names itself.
        if (c.error) {
            EXPECT_EQ(r.err, "tarvik-install: " + std::string(c.error) + s.path + "/INST/" + c.file +
                                 ": No space left on device\n");
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
}

// ---- inputs the fuzzers keep ----------------------------------------------

namespace {

std::vector<std::string> inputs_in(const std::string &dir) {
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Sends standard output and error to /dev/null while it lives.
struct Quiet {
    int saved_out = dup(1), saved_err = dup(2);
    Quiet() {
        fflush(nullptr);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    ~Quiet() {
        fflush(nullptr);
        dup2(saved_out, 1);
        dup2(saved_err, 2);
        close(saved_out);
        close(saved_err);
    }
};

// Replays every seed and every regression input of one fuzz target through
// the fuzzers' own harness; a fault aborts or trips a sanitizer.
size_t replay(const std::string &target, int (*harness)(const uint8_t *, size_t)) {
    size_t count = 0;
    for (const char *kind : {"corpus", "regressions"}) {
        for (const std::string &file : inputs_in(std::string(TARVIK_FUZZ_DIR) + "/" + kind + "/" + target)) {
            SCOPED_TRACE(file);
            std::string data = read_file(file);
            Quiet quiet;
            harness(reinterpret_cast<const uint8_t *>(data.data()), data.size());
            count++;
        }
    }
    return count;
}

}  // namespace

TEST(Hardening, FuzzInputsReplayThroughTheFuzzHarness) {
    EXPECT_GT(replay("fuzz_install", fuzz::run_install), 0u);
    EXPECT_GT(replay("fuzz_script", fuzz::run_script_text), 0u);
    EXPECT_GT(replay("fuzz_substitute", fuzz::run_substitute), 0u);
    EXPECT_GT(replay("fuzz_zstd", fuzz::run_zstd_frame), 0u);
    EXPECT_GT(replay("fuzz_signature", fuzz::run_signature_text), 0u);
    EXPECT_GT(replay("fuzz_sfx", fuzz::run_sfx_file), 0u);
    EXPECT_GT(replay("fuzz_log", fuzz::run_log_input), 0u);

    // The demo seed is a complete install through the harness: the fuzzer
    // starts from runs that reach the end.
    std::string demo = read_file(std::string(TARVIK_FUZZ_DIR) + "/corpus/fuzz_install/demo");
    ASSERT_FALSE(demo.empty());
    int status;
    {
        Quiet quiet;
        status = fuzz::run_install(reinterpret_cast<const uint8_t *>(demo.data()), demo.size());
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(row_text(10, 13, 36), "Installation completed successfully!");
}
