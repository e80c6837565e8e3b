// Archive digests: the header field tarvik-pack writes, verification before
// anything is written (a file archive) or as the bytes stream through (a
// pipe), --check and --no-verify.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <thread>

#include "core/digest.h"
#include "tests/harness.h"

using namespace th;

namespace {

// A small archive that asks for the install directory and writes a binary
// and a text file below it.
std::string small_archive() {
    Archive a;
    a.script("i 1 20 40\n@60 @TRKDIR@\n");
    a.binary("BIN\\DATA.BIN", pattern(300));
    a.text("README.TXT", "dir=@TRKDIR@\nend\n");
    return a.bytes;
}
const char kKeys[] = "\r\\INST\r";

std::string stamped(std::string bytes) {
    digest_stamp(reinterpret_cast<unsigned char *>(&bytes[0]), bytes.data() + 46, bytes.size() - 46);
    return bytes;
}

// Everything below the scratch directory but the archive the test wrote.
std::vector<std::string> written(const Scratch &s) {
    std::vector<std::string> found;
    for (const auto &e : std::filesystem::recursive_directory_iterator(s.path)) {
        std::string rel = e.path().string().substr(s.path.size() + 1);
        if (rel != "archive.trv") found.push_back(rel);
    }
    return found;
}

// Runs the installer in process on the archive fed through a named pipe.
RunResult run_piped(const Scratch &s, const std::string &archive, const std::string &keys) {
    std::string fifo = s.file("pipe.trv");
    mkfifo(fifo.c_str(), 0600);
    std::thread writer([&] {
        FILE *f = fopen(fifo.c_str(), "wb");
        fwrite(archive.data(), 1, archive.size(), f);
        fclose(f);
    });
    RunResult r = run_path(s, fifo.c_str(), keys);
    writer.join();
    return r;
}

}  // namespace

TEST(Digest, FieldRoundTrip) {
    std::string body = pattern(1000);
    std::string bytes = stamped(std::string("TRV200") + std::string(40, '\0') + body);
    const auto *header = reinterpret_cast<const unsigned char *>(bytes.data());
    DigestField field = digest_parse(header);
    EXPECT_EQ(field.state, DIGEST_PRESENT);
    EXPECT_EQ(field.version, 1);
    EXPECT_EQ(field.length, 1000u);
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits(body.data(), body.size()));
    EXPECT_EQ(memcmp(field.digest, canonical.digest, 16), 0);
    EXPECT_EQ(bytes.substr(6, 8), std::string("TVDG\x01\0\0\0", 8));
    EXPECT_EQ(bytes.substr(38, 8), std::string(8, '\0'));

    // Reserved bytes without the marker: no digest; one wrong marker byte or
    // a stray byte where zeros belong: a damaged field, never "no digest".
    struct Case {
        size_t at;
        char value;
        DigestState state;
    } cases[] = {{6, 'X', DIGEST_DAMAGED}, {9, 'g', DIGEST_DAMAGED},  {11, 1, DIGEST_DAMAGED},
                 {45, 1, DIGEST_DAMAGED},  {10, 2, DIGEST_UNKNOWN_VERSION}};
    for (const Case &c : cases) {
        std::string changed = bytes;
        changed[c.at] = c.value;
        EXPECT_EQ(digest_parse(reinterpret_cast<const unsigned char *>(changed.data())).state, c.state) << c.at;
    }
    std::string plain = std::string("TRV200") + std::string(40, '\0');
    EXPECT_EQ(digest_parse(reinterpret_cast<const unsigned char *>(plain.data())).state, DIGEST_ABSENT);
    std::string junk = std::string("TRV200") + "TV" + std::string(38, '\xAB');
    EXPECT_EQ(digest_parse(reinterpret_cast<const unsigned char *>(junk.data())).state, DIGEST_ABSENT);
}

TEST(Digest, PackStampsWhatItWrites) {
    Scratch s;
    write_file(s.file("setup.scr"), "i 1 20 40\n@60 @TRKDIR@\n");
    write_file(s.file("blob"), pattern(70000));
    RunResult packed = run_binary({TARVIK_PACK_BIN, "x.trv", "script:setup.scr", "binary:B=blob"}, "", s.path);
    ASSERT_EQ(packed.status, 0) << packed.err;
    std::string bytes = read_file(s.file("x.trv"));
    DigestField field = digest_parse(reinterpret_cast<const unsigned char *>(bytes.data()));
    ASSERT_EQ(field.state, DIGEST_PRESENT);
    EXPECT_EQ(field.length, bytes.size() - 46);
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits(bytes.data() + 46, bytes.size() - 46));
    EXPECT_EQ(memcmp(field.digest, canonical.digest, 16), 0);
}

TEST(Digest, WholeArchiveInstallsWithTheSameScreenAsWithoutDigest) {
    Scratch plain_dir, digested_dir;
    RunResult plain = run(plain_dir, small_archive(), kKeys);
    ASSERT_EQ(plain.status, 0) << plain.out;
    ConsoleScreen plain_screen = g_console;
    RunResult digested = run(digested_dir, stamped(small_archive()), kKeys);
    ASSERT_EQ(digested.status, 0) << digested.out;
    EXPECT_EQ(digested.out, plain.out);
    EXPECT_EQ(memcmp(&plain_screen, &g_console, sizeof g_console), 0);
    EXPECT_EQ(read_file(digested_dir.file("INST/BIN/DATA.BIN")), pattern(300));
    EXPECT_EQ(read_file(digested_dir.file("INST/README.TXT")), "dir=\\INST\r\nend\r\n");
}

TEST(Digest, EverySingleByteFlipIsRefusedBeforeAnythingIsWritten) {
    const std::string good = stamped(small_archive());
    Scratch s;
    for (size_t at = 0; at < good.size(); at++) {
        std::string bad = good;
        bad[at] = char(bad[at] ^ 0x5A);
        RunResult r = run(s, bad, kKeys);
        EXPECT_EQ(r.status, 1) << "byte " << at;
        EXPECT_EQ(written(s), std::vector<std::string>{}) << "byte " << at;
        bool refused = r.out.find("error - the archive is damaged") != std::string::npos ||
                       r.out.find("error - the archive is cut") != std::string::npos ||
                       r.out.find("error - wrong file or version!") != std::string::npos ||
                       r.out.find("error - the archive is not checkable") != std::string::npos;
        EXPECT_TRUE(refused) << "byte " << at << ": " << r.out;
    }
}

TEST(Digest, CutOrLengthenedArchiveIsRefusedBeforeAnythingIsWritten) {
    const std::string good = stamped(small_archive());
    const size_t body = good.size() - 46;
    struct Case {
        std::string bytes, reason;
    } cases[] = {
        {good.substr(0, 46), "cut: 0 of the " + std::to_string(body) + " bytes its digest covers are there"},
        {good.substr(0, 200), "cut: 154 of the " + std::to_string(body) + " bytes its digest covers are there"},
        {good.substr(0, good.size() - 1),
         "cut: " + std::to_string(body - 1) + " of the " + std::to_string(body) + " bytes its digest covers are there"},
        {good + "xyz", "damaged: 3 bytes more than the " + std::to_string(body) + " its digest covers"},
    };
    for (const Case &c : cases) {
        Scratch s;
        RunResult r = run(s, c.bytes, kKeys);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("error - the archive is " + c.reason + "!\n"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("tarvik-install: sum: " + s.file("archive.trv") + ": the archive is " + c.reason),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(written(s), std::vector<std::string>{});
        // The check's rows below the banner say so.
        EXPECT_EQ(row_text(16, 20, 25), "The archive is not whole.");
    }
}

TEST(Digest, NoVerifyInstallsADamagedArchive) {
    Scratch s;
    std::string bad = stamped(small_archive());
    bad[bad.size() - 30] ^= 1;  // inside the binary entry's data
    write_file(s.file("archive.trv"), bad);
    RunResult r = run_binary({TARVIK_INSTALL_BIN, "--no-verify", "archive.trv"}, "\nINST\n", s.path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(exists(s.file("INST/BIN/DATA.BIN")));
}

TEST(Digest, PipedArchiveIsCheckedAsItStreams) {
    // Whole: installed, status 0.
    Scratch ok;
    RunResult whole = run_piped(ok, stamped(small_archive()), kKeys);
    EXPECT_EQ(whole.status, 0) << whole.out;
    EXPECT_EQ(read_file(ok.file("INST/README.TXT")), "dir=\\INST\r\nend\r\n");
    // The length the digest states gives the pipe a progress bar, as a file
    // has; without a digest a pipe shows none.
    EXPECT_EQ(row_text(21, 1, 40), std::string(19, '\xDB') + "100%" + std::string(17, '\xDB'));
    Scratch plain;
    ASSERT_EQ(run_piped(plain, small_archive(), kKeys).status, 0);
    EXPECT_EQ(row_text(21, 1, 40), std::string(40, '\0'));

    // A flipped byte in the last entry: what was written stays, the run ends
    // with the digest's error code instead of the completion line.
    Scratch s;
    std::string bad = stamped(small_archive());
    bad[bad.size() - 3] = 'X';  // the text entry's "end" becomes "eXd"
    RunResult r = run_piped(s, bad, std::string(kKeys) + "\r");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(row_text(21, 1, 12), "error [sum] ");
    EXPECT_NE(r.err.find("sum: the archive does not match its digest"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(s.file("INST/README.TXT")), "dir=\\INST\r\neXd\r\n");
    EXPECT_FALSE(exists(s.file("continue.cmd")));
}

TEST(Digest, CheckReportsAndInstallsNothing) {
    Scratch s;
    const std::string good = stamped(small_archive());
    std::string flipped = good;
    flipped[100] ^= 1;
    std::string version = good;
    version[10] = 9;
    XXH128_canonical_t c;
    XXH128_canonicalFromHash(&c, XXH3_128bits(good.data() + 46, good.size() - 46));
    char hex[33];
    digest_hex(reinterpret_cast<const uint8_t(&)[16]>(c.digest), hex);
    const std::string body = std::to_string(good.size() - 46);
    struct Case {
        std::string bytes;
        int status;
        std::string out;
    } cases[] = {
        {good, 0, "whole: " + body + " bytes match the digest XXH3-128 " + std::string(hex)},
        {small_archive(), 2, "carries no digest; nothing proves it whole"},
        {flipped, 1, "damaged: its bytes do not match its digest"},
        {good.substr(0, 100), 1, "cut: 54 of the " + body + " bytes its digest covers are there"},
        {version, 1, "not checkable: its digest is of version 9, which this installer does not know"},
    };
    for (const Case &k : cases) {
        write_file(s.file("a.trv"), k.bytes);
        RunResult r = run_binary({TARVIK_INSTALL_BIN, "--check", "a.trv"}, "", s.path);
        EXPECT_EQ(r.status, k.status) << k.out;
        EXPECT_EQ(r.out, "a.trv: " + k.out + "\nsignature: none\n");
        // From a pipe, the same verdict.
        RunResult piped = run_binary({"/bin/sh", "-c", "cat a.trv | \"$0\" --check /dev/stdin", TARVIK_INSTALL_BIN}, "",
                                     s.path);
        EXPECT_EQ(piped.status, k.status) << k.out;
    }
    RunResult missing = run_binary({TARVIK_INSTALL_BIN, "--check", "nope.trv"}, "", s.path);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tarvik-install: cannot open nope.trv: No such file or directory\n");
    write_file(s.file("not.trv"), "hello");
    RunResult other = run_binary({TARVIK_INSTALL_BIN, "--check", "not.trv"}, "", s.path);
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.err, "tarvik-install: not.trv is not a Tarvik install archive\n");
    EXPECT_EQ(written(s).size(), 2u);  // a.trv and not.trv: nothing installed
}

namespace {

// A change made to the archive file once its check has passed: at the first
// key the installer reads (the check comes before any question).
struct LateChange {
    std::string path;
    long offset;  // -1: appended
    std::string bytes;
    bool done;
};
LateChange g_change;

void change_archive() {
    if (g_change.done) return;
    g_change.done = true;
    FILE *f = fopen(g_change.path.c_str(), "r+b");
    if (g_change.offset < 0) fseek(f, 0, SEEK_END);
    else fseek(f, g_change.offset, SEEK_SET);
    fwrite(g_change.bytes.data(), 1, g_change.bytes.size(), f);
    fclose(f);
}

}  // namespace

// Only the bytes the digest covers are installed, and they are hashed again
// as they are: an archive file changed after its check, or a pipe that goes
// on past the stated length, installs nothing unchecked, and a mismatch names
// the files written from the archive.
TEST(Digest, InstallsOnlyTheBytesItsDigestCovers) {
    Archive a;
    a.script("i 1 20 40\n@60 @TRKDIR@\n").binary("BIG.BIN", pattern(300000)).text("README.TXT", "dir=@TRKDIR@\n");
    const std::string good = stamped(a.bytes);
    Archive evil;
    evil.binary("EVIL.BIN", "not covered by the digest");
    const std::string extra = evil.bytes.substr(46);
    struct Case {
        const char *what;
        bool piped;
        std::string archive;
        long offset;  // a file changed after its check: where (-1: appended)
        std::string change;
        int status;
        const char *reason;  // after the digest's message, before the files
    } cases[] = {
        {"entry appended after the check", false, good, -1, extra, 0, ""},
        // Past the reader's first buffer (128 KiB): read only after the answer.
        {"bytes rewritten past the first read after the check", false, good, 250000, "\x01\x02", 1, ""},
        {"pipe that goes on past the stated length", true, good + extra, 0, "", 1,
         " (damaged: it goes on after the " },
    };
    for (const Case &c : cases) {
        Scratch s;
        RunResult r;
        if (c.piped) {
            r = run_piped(s, c.archive, std::string(kKeys) + "\r");
        } else {
            g_change = LateChange{s.file("archive.trv"), c.offset, c.change, false};
            console_set_key_hook(change_archive);
            r = run_options(s, c.archive, {"--log", s.file("install.log")}, std::string(kKeys) + "\r", false);
            console_set_key_hook(nullptr);
            EXPECT_TRUE(g_change.done) << c.what;
        }
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_FALSE(exists(s.file("INST/EVIL.BIN"))) << c.what;
        EXPECT_TRUE(exists(s.file("INST/BIG.BIN"))) << c.what;
        if (c.status == 0) continue;
        EXPECT_EQ(row_text(21, 1, 12), "error [sum] ") << c.what;
        EXPECT_EQ(row_text(20, 1, 40), "damaged: 2 files written stay" + std::string(11, ' ')) << c.what;
        const std::string message = "sum: the archive does not match its digest: it is damaged or cut";
        const std::string files = "the 2 files written from it stay: " + s.path + "/INST/BIG.BIN, " + s.path +
                                  "/INST/README.TXT\n";
        size_t at = r.err.find(message);
        ASSERT_NE(at, std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.substr(at + message.size(), strlen(c.reason)), c.reason) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("; " + files), std::string::npos) << c.what << ": " << r.err;
        EXPECT_FALSE(exists(s.file("continue.cmd"))) << c.what;
    }
}

// --check reads a pipe no further than the length its digest states, and a
// byte more: a stream that never ends is refused.  (timeout only keeps a
// hang from stalling the suite: it turns one into a wrong status.)
TEST(Digest, CheckStopsAtTheStatedLength) {
    Scratch s;
    write_file(s.file("a.trv"), stamped(small_archive()));
    RunResult endless = run_binary({"/usr/bin/timeout", "120", "/bin/sh", "-c",
                                    "(cat a.trv; yes) | \"$0\" --check /dev/stdin", TARVIK_INSTALL_BIN},
                                   "", s.path);
    EXPECT_EQ(endless.status, 1);
    EXPECT_NE(endless.out.find("damaged: it goes on after the " + std::to_string(stamped(small_archive()).size() - 46) +
                               " bytes its digest covers"),
              std::string::npos)
        << endless.out;
}
