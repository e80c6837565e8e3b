// --status-fd N: the run's events as lines on a descriptor, in order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "tests/harness.h"

using namespace th;

namespace {

// Runs the installer headless in scratch with descriptor 3 open on a file;
// returns the run and (in *events) the lines it wrote there.
RunResult run_with_fd3(const Scratch &s, const std::string &args, std::string *events) {
    std::string cmd = std::string(TARVIK_INSTALL_BIN) + " --headless --status-fd 3 " + args + " 3>events </dev/null";
    RunResult r = run_binary({"/bin/sh", "-c", cmd}, "", s.path);
    *events = read_file(s.file("events"));
    return r;
}

}  // namespace

TEST(StatusFd, EventsOfAnInstallInOrder) {
    Scratch s;
    Archive a;
    a.script("@60 @TRKDIR@\n@60 @USER@\n").binary("SUB\\A.BIN", pattern(300000)).text("C.TXT", "user @USER@\n");
    write_file(s.file("a.trv"), a.bytes);
    std::string events;
    RunResult r = run_with_fd3(s, "--target I --set @USER@=ops --no-continue-cmd a.trv", &events);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string dir = real_path(s.path) + "/I";
    // Percent lines come as the archive is read, each figure once and rising;
    // the rest in the order the install does it.
    std::string without_percent;
    int last = -1;
    size_t at = 0;
    for (size_t nl; (nl = events.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string line = events.substr(at, nl - at);
        if (line.compare(0, 8, "percent ") == 0) {
            int n = atoi(line.c_str() + 8);
            EXPECT_GT(n, last) << events;
            last = n;
        } else {
            without_percent += line + "\n";
        }
    }
    EXPECT_EQ(last, 100) << events;
    EXPECT_EQ(without_percent, "question @TRKDIR@\n"
                               "question @USER@\n"
                               "start 300000 " + dir + "/SUB/A.BIN\n"
                               "done 300000 " + dir + "/SUB/A.BIN\n"
                               "start 12 " + dir + "/C.TXT\n"
                               "done 12 " + dir + "/C.TXT\n"
                               "end 0\n");
    EXPECT_LT(events.find("start 300000"), events.find("percent")) << events;
}

TEST(StatusFd, AnErrorNamesItsCodeAndPathThenTheEnd) {
    Scratch s;
    Archive a;
    a.script("@60 @TRKDIR@\n").binary("A.BIN", "a").binary("B\\C.BIN", "c");
    write_file(s.file("a.trv"), a.bytes);
    mkdir(s.file("I").c_str(), 0755);
    mkdir(s.file("I/A.BIN").c_str(), 0755);  // a directory where the file goes
    std::string events;
    RunResult r = run_with_fd3(s, "--target I a.trv", &events);
    EXPECT_EQ(r.status, 1);
    std::string dir = real_path(s.path) + "/I";
    EXPECT_EQ(events, "question @TRKDIR@\n"
                      "start 1 " + dir + "/A.BIN\n"
                      "error op0 " + dir + "/A.BIN\n"
                      "end 1\n");

    // No answer for a question: no code, but the end says how it went.
    Archive q;
    q.script("@60 @TRKDIR@\n");
    write_file(s.file("q.trv"), q.bytes);
    r = run_with_fd3(s, "--set @OTHER@=x q.trv", &events);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(events, "question @TRKDIR@\nend 1\n");
}

TEST(StatusFd, RefusesADescriptorThatIsNotOpen) {
    Scratch s;
    for (const char *bad : {"9", "x", "-1", "''"}) {
        // 9 closed here: a caller (a lock holder) may have passed it on.
        std::string cmd = std::string("exec 9>&-; ") + TARVIK_INSTALL_BIN + " --status-fd " + bad + " a.trv";
        RunResult r = run_binary({"/bin/sh", "-c", cmd}, "", s.path);
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.err.find("--status-fd"), std::string::npos) << r.err;
    }
}
