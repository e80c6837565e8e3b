// Verifying an install against its log (--verify LOG, --json).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/harness.h"

using namespace th;

namespace {

// What Python's json module reads in a document: its status, code and each
// problem as "state kind path", one per line.
std::string parsed(const std::string &document) {
    return python_json(document, "print(d['command'], d['status'], d['code'], d['matched'], d['differ'])\n"
                                 "for p in d['problems']: print(p['state'], p['kind'], p['path'])\n");
}

}  // namespace

TEST(VerifyInstall, ReportsWhatIsMissingOrChangedAsJsonToo) {
    Scratch s;
    Archive a;
    a.script("@60 @TRKDIR@\n").binary("A.BIN", pattern(5000)).binary("SUB\\B.BIN", pattern(10)).text("C.TXT", "c\n");
    std::string log = s.file("i.log");
    ASSERT_EQ(run_options(s, a.bytes, {"--target", "I", "--log", log}, "").status, 0);

    RunResult clean = run_binary({TARVIK_INSTALL_BIN, "--verify", log}, "", s.path);
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.out, "Verified: 6 match, 0 differ\n");  // 4 files, 2 directories
    EXPECT_EQ(parsed(run_binary({TARVIK_INSTALL_BIN, "--verify", log, "--json"}, "", s.path).out),
              "verify ok None 6 0\n");

    std::string root = real_path(s.path);
    std::string changed = pattern(5000);
    changed[4000] ^= 1;  // one byte, same size
    write_file(s.file("I/A.BIN"), changed);
    unlink(s.file("I/SUB/B.BIN").c_str());
    rmdir(s.file("I/SUB").c_str());
    write_file(s.file("I/C.TXT"), "c\r\nmore\r\n");
    RunResult r = run_binary({TARVIK_INSTALL_BIN, "--verify", log}, "", s.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "changed " + root + "/I/A.BIN\n"
                     "missing " + root + "/I/SUB\n"
                     "missing " + root + "/I/SUB/B.BIN\n"
                     "changed " + root + "/I/C.TXT\n"
                     "Verify found differences: 2 match, 4 differ\n");
    RunResult j = run_binary({TARVIK_INSTALL_BIN, "--verify", log, "--json"}, "", s.path);
    EXPECT_EQ(j.status, 1);
    EXPECT_EQ(parsed(j.out), "verify differ differ 2 4\n"
                             "changed file " + root + "/I/A.BIN\n"
                             "missing dir " + root + "/I/SUB\n"
                             "missing file " + root + "/I/SUB/B.BIN\n"
                             "changed file " + root + "/I/C.TXT\n");

    // A link where a listed directory was, to one holding the same bytes:
    // nothing is read through it.
    mkdir(s.file("elsewhere").c_str(), 0755);
    write_file(s.file("elsewhere/B.BIN"), pattern(10));
    ASSERT_EQ(symlink(s.file("elsewhere").c_str(), s.file("I/SUB").c_str()), 0);
    RunResult link = run_binary({TARVIK_INSTALL_BIN, "--verify", log}, "", s.path);
    EXPECT_NE(link.out.find("missing " + root + "/I/SUB\n"
                            "not-a-file " + root + "/I/SUB/B.BIN\n"),
              std::string::npos)
        << link.out;

    // No log: an error, with its code in the document.
    RunResult none = run_binary({TARVIK_INSTALL_BIN, "--verify", s.file("none.log"), "--json"}, "", s.path);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(python_json(none.out, "print(d['status'], d['code'])"), "error log\n");
}
