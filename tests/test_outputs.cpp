// tarvik-pack's own outputs and the preview's files are created new: a link
// planted at an output's name is replaced (or, where the tool never replaces,
// refused), never written through; a preview DIR is new, empty or an earlier
// preview's, and the caller's.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/harness.h"

using namespace th;

namespace {

const char VICTIM[] = "the victim's bytes";

bool is_link(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_file(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

TEST(Outputs, PackOutputsReplaceALinkPlantedAtTheirName) {
    struct Case {
        const char *what;
        std::vector<std::string> args;  // after tarvik-pack
        const char *planted;            // the output name a link is planted at
        int status;
        bool replaced;                  // a file in place of the link (else the link is left, refused)
    };
    const std::string entries[] = {"script:s.scr", "binary:A.BIN=a.bin"};
    const Case cases[] = {
        {"archive", {"out.trv", entries[0], entries[1]}, "out.trv", 0, true},
        {"self-extracting installer", {"--sfx", "--stub", TARVIK_STUB_BIN, "out.run", entries[0], entries[1]},
         "out.run", 0, true},
        {"compressed archive", {"--zstd", "out.trv.zst", entries[0], entries[1]}, "out.trv.zst", 0, true},
        {"signature", {"--sign", "k.key", "out.trv", entries[0], entries[1]}, "out.trv.minisig", 0, true},
        {"secret key", {"keygen", "--no-password", "new.key", "new.pub"}, "new.key", 1, false},
        {"public key", {"keygen", "--no-password", "new.key", "new.pub"}, "new.pub", 1, false},
        {"secret key, --force", {"keygen", "--no-password", "--force", "new.key", "new.pub"}, "new.key", 0, true},
        {"public key, --force", {"keygen", "--no-password", "--force", "new.key", "new.pub"}, "new.pub", 0, true},
    };
    Scratch s;
    write_file(s.file("s.scr"), "@60 @TRKDIR@\ni 3 10 50\n");
    write_file(s.file("a.bin"), pattern(3000));
    std::vector<std::string> keygen = {TARVIK_PACK_BIN, "keygen", "--no-password", "k.key", "k.pub"};
    ASSERT_EQ(run_binary(keygen, "", s.path).status, 0);
    for (const Case &c : cases) {
        std::string victim = s.file("victim"), planted = s.file(c.planted);
        write_file(victim, VICTIM);
        ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0) << c.what;
        std::vector<std::string> args = {TARVIK_PACK_BIN};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_binary(args, "", s.path);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(read_file(victim), VICTIM) << c.what;
        if (c.replaced) EXPECT_TRUE(is_file(planted)) << c.what;
        else EXPECT_TRUE(is_link(planted)) << c.what;
        unlink(planted.c_str());
        for (const char *left : {"out.trv", "out.run", "out.trv.zst", "out.trv.minisig", "new.key", "new.pub"})
            unlink(s.file(left).c_str());
    }
}

TEST(Outputs, PreviewWritesItsFilesNewInADirectoryOfItsOwn) {
    Scratch s;
    write_file(s.file("victim"), VICTIM);
    const std::vector<std::string> preview = {TARVIK_PACK_BIN, "preview", TARVIK_DEMO_ARCHIVE, "--keys", ""};

    // Links planted in an earlier preview's DIR are replaced, never followed.
    ASSERT_EQ(mkdir(s.file("out").c_str(), 0755), 0);
    for (const char *name : {"run.txt", "preview.html", "screen-01.txt", "screen-05.txt"})
        ASSERT_EQ(symlink(s.file("victim").c_str(), s.file(std::string("out/") + name).c_str()), 0);
    std::vector<std::string> args = preview;
    args.insert(args.end(), {"--out", "out"});
    RunResult r = run_binary(args, "", s.path);
    EXPECT_EQ(r.status, 1) << r.err;  // the run's own status: the keys ran out
    EXPECT_EQ(read_file(s.file("victim")), VICTIM);
    for (const char *name : {"run.txt", "preview.html", "screen-01.txt"})
        EXPECT_TRUE(is_file(s.file(std::string("out/") + name))) << name;
    EXPECT_FALSE(is_link(s.file("out/screen-05.txt")));  // an earlier preview's screen, gone

    // A DIR that is a link, holds other files or is another user's is refused.
    ASSERT_EQ(mkdir(s.file("real").c_str(), 0755), 0);
    ASSERT_EQ(symlink("real", s.file("link").c_str()), 0);
    ASSERT_EQ(mkdir(s.file("full").c_str(), 0755), 0);
    write_file(s.file("full/notes.txt"), "mine");
    ASSERT_EQ(mkdir(s.file("theirs").c_str(), 0755), 0);
    ASSERT_EQ(chown(s.file("theirs").c_str(), 65534, 65534), 0);
    struct Case {
        const char *dir;
        const char *why;
    };
    for (const Case &c : {Case{"link", "it is not a directory"}, Case{"full", "it holds notes.txt, which no preview wrote"},
                          Case{"theirs", "it belongs to another user"}}) {
        args = preview;
        args.insert(args.end(), {"--out", c.dir});
        r = run_binary(args, "", s.path);
        EXPECT_EQ(r.status, 1) << c.dir;
        EXPECT_NE(r.err.find(std::string("cannot use ") + c.dir + ": " + c.why), std::string::npos) << r.err;
    }
    EXPECT_FALSE(exists(s.file("real/run.txt")));
    EXPECT_FALSE(exists(s.file("full/root")));
    EXPECT_FALSE(exists(s.file("theirs/root")));
}
