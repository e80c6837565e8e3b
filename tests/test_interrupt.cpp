// Ctrl+C and Ctrl+Z in the long loops: an archive's digest checked before the
// install, --check, and tarvik-pack waiting for a source's bytes.  Each run
// stops on SIGTSTP, goes on after SIGCONT and ends on SIGINT as that signal
// ends a program (status 130 in the shell), long before its loop would end.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/format.h"
#include "tests/harness.h"

using namespace th;

namespace {

// An archive whose digest covers a terabyte of sparse zeros after its
// entries: checking it reads far longer than any test waits.
void sparse_archive(const std::string &path) {
    Archive a;
    a.script("@60 @TRKDIR@\n").binary("A.BIN", "a");
    const uint64_t length = uint64_t(1) << 40;
    uint8_t digest[DIGEST_SIZE] = {};
    digest_field_encode(reinterpret_cast<unsigned char *>(&a.bytes[0]), length, digest);
    write_file(path, a.bytes);
    ASSERT_EQ(truncate(path.c_str(), off_t(ARCHIVE_HEADER_SIZE + length)), 0);
}

// Waits up to 30 s for the child to change state as options asks (WUNTRACED,
// WCONTINUED or 0); true when it did, with its status.
bool wait_for(pid_t pid, int options, int *status) {
    for (int i = 0; i < 3000; i++) {
        pid_t got = waitpid(pid, status, options | WNOHANG);
        if (got == pid) return true;
        usleep(10000);
    }
    return false;
}

}  // namespace

TEST(Interrupt, LongLoopsStopResumeAndEndOnSignals) {
    Scratch s;
    sparse_archive(s.file("big.trv"));
    write_file(s.file("s.scr"), "@60 @TRKDIR@\ni 3 10 50\n");
    ASSERT_EQ(mkfifo(s.file("pipe").c_str(), 0666), 0);
    // The FIFO's write end is held open and nothing is written: the pack
    // waits for its bytes.
    int writer = open(s.file("pipe").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::vector<std::vector<const char *>> commands = {
        {TARVIK_INSTALL_BIN, "--headless", "--target", "I", "big.trv"},
        {TARVIK_INSTALL_BIN, "--check", "big.trv"},
        {TARVIK_INSTALL_BIN, "--plan", "--target", "I", "big.trv"},
        {TARVIK_PACK_BIN, "out.trv", "script:s.scr", "binary:P=pipe"},
    };
    for (const std::vector<const char *> &command : commands) {
        std::string what = std::string(command[0]).substr(std::string(command[0]).rfind('/') + 1) + " " + command[1];
        pid_t pid = start_in(s.path, command, [] {
            // A job of its own under this process, as a shell runs it: a
            // process group with no parent outside it (an orphaned one) has
            // SIGTSTP discarded by the kernel, where the shell's never does.
            // Nor does it start with Ctrl+C ignored, as a job started in the
            // background of a script does (and keeps ignored, as nohup's).
            setpgid(0, 0);
            for (int sig : {SIGINT, SIGTSTP, SIGCONT}) signal(sig, SIG_DFL);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        });
        usleep(500000);  // well inside its loop
        int status = 0;
        kill(pid, SIGTSTP);
        ASSERT_TRUE(wait_for(pid, WUNTRACED, &status)) << what;
        EXPECT_TRUE(WIFSTOPPED(status)) << what;
        kill(pid, SIGCONT);
        ASSERT_TRUE(wait_for(pid, WCONTINUED, &status)) << what;
        EXPECT_TRUE(WIFCONTINUED(status)) << what;
        usleep(200000);
        kill(pid, SIGINT);
        bool ended = wait_for(pid, 0, &status);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(ended) << what << ": still running after Ctrl+C";
        bool interrupted = (WIFEXITED(status) && WEXITSTATUS(status) == 130) ||
                           (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
        EXPECT_TRUE(interrupted) << what << ": status " << status;
    }
    close(writer);
    EXPECT_FALSE(exists(s.file("I/A.BIN")));
    EXPECT_FALSE(exists(s.file("out.trv")));
}
