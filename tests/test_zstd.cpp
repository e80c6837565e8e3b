// Compressed archives: a zstd frame around a whole archive installs, lists
// and checks as the plain archive does, from a file, a pipe or a
// self-extracting installer; a damaged frame is an error with nothing
// written from a file, never a crash or a hang.
#include <gtest/gtest.h>

#include <zstd.h>

#include "tests/harness.h"

using namespace th;

namespace {

const char SCRIPT[] = "i 13 10 54\n@60 @TRKDIR@\n";

// Compressible and incompressible bytes, a few MiB in all.
std::string payload() {
    std::string text;
    for (int i = 0; text.size() < 3 * 1024 * 1024; i++) text += "line " + std::to_string(i % 977) + " of the manual\n";
    return pattern(300000) + text;
}

void write_sources(const Scratch &s) {
    write_file(s.file("setup.scr"), SCRIPT);
    write_file(s.file("big.dat"), payload());
    write_file(s.file("a.ini"), "dir=@TRKDIR@\n");
}

RunResult pack(const Scratch &s, const std::vector<std::string> &args) {
    std::vector<std::string> all{TARVIK_PACK_BIN};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"script:setup.scr", "binary:BIN/BIG.DAT=big.dat", "text:A.INI=a.ini"});
    return run_binary(all, "", s.path);
}

RunResult install(const std::vector<std::string> &args, const std::string &cwd, const std::string &input = "") {
    std::vector<std::string> all{TARVIK_INSTALL_BIN};
    all.insert(all.end(), args.begin(), args.end());
    return run_binary(all, input, cwd);
}

// Installs the archive file piped to the installer's standard input.
RunResult install_piped(const std::string &archive, const std::string &cwd) {
    return run_binary({"/bin/sh", "-c", "cat \"$1\" | \"$2\" --target P /dev/stdin", "sh", archive, TARVIK_INSTALL_BIN},
                      "", cwd);
}

std::string compress(const std::string &bytes, int window_log = 0) {
    ZSTD_CCtx *ctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, 1);
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 1);
    if (window_log) ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, window_log);
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    size_t n = ZSTD_compress2(ctx, &out[0], out.size(), bytes.data(), bytes.size());
    ZSTD_freeCCtx(ctx);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

}  // namespace

TEST(Zstd, CompressedArchiveInstallsListsAndChecksAsThePlainOne) {
    Scratch s;
    write_sources(s);
    ASSERT_EQ(pack(s, {"plain.trv"}).status, 0);
    RunResult packed = pack(s, {"--zstd=3", "chat.trv.zst"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    ASSERT_EQ(pack(s, {"--zstd", "best.trv.zst"}).status, 0);
    std::string plain = read_file(s.file("plain.trv")), zst = read_file(s.file("chat.trv.zst"));
    EXPECT_LT(zst.size() * 4, plain.size());
    EXPECT_LE(read_file(s.file("best.trv.zst")).size(), zst.size());
    EXPECT_EQ(zst.substr(0, 4), "\x28\xB5\x2F\xFD");

    for (const char *archive : {"chat.trv.zst", "best.trv.zst"}) {
        Scratch out;
        RunResult r = install({"--target", "D", s.file(archive)}, out.path);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_file(out.file("D/BIN/BIG.DAT")), payload()) << archive;
        EXPECT_EQ(read_file(out.file("D/A.INI")), "dir=D\r\n");
        RunResult piped = install_piped(s.file(archive), out.path);
        ASSERT_EQ(piped.status, 0) << piped.out << piped.err;
        EXPECT_EQ(read_file(out.file("P/BIN/BIG.DAT")), payload()) << archive;
    }

    // --check and --list see the archive inside: the plain one's digest and
    // offsets, and a line saying it was compressed.
    RunResult check_plain = install({"--check", "plain.trv"}, s.path);
    RunResult check = install({"--check", "chat.trv.zst"}, s.path);
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.substr(check.out.find(':')), check_plain.out.substr(check_plain.out.find(':')));
    RunResult list_plain = install({"--list", "plain.trv"}, s.path);
    RunResult list = install({"--list", "chat.trv.zst"}, s.path);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "compressed: a zstd frame, decoded as it is read\n" + list_plain.out);
    RunResult pack_check = run_binary({TARVIK_PACK_BIN, "check", "chat.trv.zst"}, "", s.path);
    EXPECT_EQ(pack_check.status, 0) << pack_check.out << pack_check.err;

    // A compressed self-extracting installer.
    ASSERT_EQ(pack(s, {"--sfx", "--zstd=3", "--stub", TARVIK_STUB_BIN, "setup"}).status, 0);
    EXPECT_LT(read_file(s.file("setup")).size(), read_file(TARVIK_STUB_BIN).size() + zst.size() + 100);
    Scratch out;
    RunResult sfx = run_binary({s.file("setup"), "--target", "S"}, "", out.path);
    ASSERT_EQ(sfx.status, 0) << sfx.out << sfx.err;
    EXPECT_EQ(read_file(out.file("S/BIN/BIG.DAT")), payload());
    EXPECT_EQ(run_binary({s.file("setup"), "--check"}, "", out.path).status, 0);
}

TEST(Zstd, ProgressReachesItsEndOnTheScreen) {
    Scratch s;
    Archive a;
    a.script("i 1 20 40\n").binary("BIG.DAT", std::string(2 << 20, 'x')).binary("SMALL.DAT", pattern(70000));
    RunResult r = run(s, compress(a.bytes));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(row_text(21, 1, 19), std::string(19, '\xDB'));
    EXPECT_EQ(row_text(21, 20, 4), "100%");
    EXPECT_EQ(read_file(s.file("BIG.DAT")), std::string(2 << 20, 'x'));
    EXPECT_EQ(read_file(s.file("SMALL.DAT")), pattern(70000));
}

TEST(Zstd, DamagedFramesAreErrorsAndAFileWritesNothing) {
    Scratch s;
    write_sources(s);
    ASSERT_EQ(pack(s, {"--zstd=3", "good.zst"}).status, 0);
    std::string good = read_file(s.file("good.zst"));
    std::string flipped = good;
    flipped[good.size() / 2] ^= 0x10;
    Archive huge;  // more than the 8 MiB window the installer allows
    huge.script(SCRIPT).binary("HUGE", std::string(9 << 20, 'h'));
    struct Case {
        const char *what;
        std::string bytes;
        const char *message;  // on standard error
    } cases[] = {
        {"a byte flipped", flipped, "zstd frame is broken"},
        {"cut in the middle", good.substr(0, good.size() / 2), "frame ends early"},
        {"cut in the frame header", good.substr(0, 6), "frame ends early"},
        {"cut before the checksum", good.substr(0, good.size() - 2), "frame ends early"},
        {"garbage after the frame", good + "garbage!", "zstd frame is broken"},
        {"a window over 8 MiB", compress(huge.bytes, 24), "window larger than 8 MiB"},
    };
    for (const Case &c : cases) {
        write_file(s.file("bad.zst"), c.bytes);
        Scratch out;
        RunResult r = install({"--target", "D", s.file("bad.zst")}, out.path);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_FALSE(exists(out.file("D"))) << c.what;
        EXPECT_FALSE(exists(out.file("continue.cmd"))) << c.what;
        RunResult check = install({"--check", s.file("bad.zst")}, out.path);
        EXPECT_EQ(check.status, 1) << c.what;
        EXPECT_NE(check.out.find(c.message), std::string::npos) << c.what << ": " << check.out;
        EXPECT_EQ(install({"--list", s.file("bad.zst")}, out.path).status, 1) << c.what;
        // From a pipe the bytes before the damage are installed; the run
        // ends with the error, never with continue.cmd.
        RunResult piped = install_piped(s.file("bad.zst"), out.path);
        EXPECT_EQ(piped.status, 1) << c.what;
        EXPECT_NE(piped.err.find("zst: "), std::string::npos) << c.what << ": " << piped.err;
        EXPECT_FALSE(exists(out.file("continue.cmd"))) << c.what;
    }
}

TEST(Zstd, PackRefusesLevelsItDoesNotTake) {
    Scratch s;
    write_sources(s);
    for (const char *level : {"--zstd=0", "--zstd=20", "--zstd=x", "--zstd="}) {
        RunResult r = pack(s, {level, "a.zst"});
        EXPECT_EQ(r.status, 1) << level;
        EXPECT_NE(r.err.find("--zstd=LEVEL takes a level from 1 to 19"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(s.file("a.zst")));
    }
}

namespace {

// A zstd block header (RFC 8878): size, type, last flag.
std::string block_header(size_t size, int type, bool last) {
    uint32_t h = uint32_t(size << 3) | uint32_t(type << 1) | (last ? 1u : 0u);
    return std::string{char(h & 0xFF), char((h >> 8) & 0xFF), char((h >> 16) & 0xFF)};
}

}  // namespace

// A frame cut where the decoder still holds bytes it has not handed out when
// the file ends: those bytes come out, and the frame is still found cut (the
// whole archive inside decodes, but its checksum is missing).
TEST(Zstd, AFrameCutWhileTheDecoderStillHoldsBytesIsCut) {
    const std::string content(270000, 'x');
    Archive a;
    a.script("i 1 20 40\n").binary("BIG.DAT", content);
    size_t at = a.bytes.find(content);
    ASSERT_NE(at, std::string::npos);
    // Header: no content size, a checksum, an 8 MiB window.  The content's
    // first 200,000 bytes as two run-length blocks, everything around it raw;
    // the last block's output is larger than the room a read leaves after the
    // blocks before it, and the checksum is left off.
    std::string frame = std::string("\x28\xB5\x2F\xFD\x04\x68", 6);
    frame += block_header(at, 0, false) + a.bytes.substr(0, at);
    for (int i = 0; i < 2; i++) frame += block_header(100000, 1, false) + "x";
    std::string tail = a.bytes.substr(at + 200000);
    ASSERT_LT(tail.size(), size_t(128 * 1024));
    frame += block_header(tail.size(), 0, true) + tail;
    Scratch s;
    RunResult r = run(s, frame);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("frame ends early"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(s.file("continue.cmd")));
    Scratch out;
    write_file(out.file("cut.zst"), frame);
    RunResult check = install({"--check", out.file("cut.zst")}, out.path);
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_NE(check.out.find("frame ends early"), std::string::npos) << check.out;
}
