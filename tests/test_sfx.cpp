// Self-extracting installers: tarvik-pack --sfx, the installer finding the
// archive it carries, and everything it reports counting from that archive.
#include <gtest/gtest.h>

#include "core/digest.h"
#include "core/sfx.h"
#include "tests/harness.h"

using namespace th;

namespace {

// Sources of a small install: a script asking for the directory, a binary
// and a text file.
void write_sources(const Scratch &s) {
    write_file(s.file("setup.scr"), "i 1 20 40\n@60 @TRKDIR@\n");
    write_file(s.file("blob"), pattern(70000));
    write_file(s.file("a.ini"), "dir=@TRKDIR@\n");
}

RunResult pack_sfx(const Scratch &s, const std::string &output, const std::string &stub = TARVIK_STUB_BIN) {
    return run_binary({TARVIK_PACK_BIN, "--sfx", "--stub", stub, output, "script:setup.scr", "binary:BIN/B.DAT=blob",
                       "text:A.INI=a.ini"},
                      "", s.path);
}

}  // namespace

TEST(Sfx, InstallsWhatItCarriesChecksItselfAndTakesAnArchiveArgument) {
    Scratch s;
    write_sources(s);
    RunResult packed = pack_sfx(s, "setup");
    ASSERT_EQ(packed.status, 0) << packed.err;
    std::string exe = read_file(s.file("setup"));
    EXPECT_EQ(exe.substr(0, read_file(TARVIK_STUB_BIN).size()), read_file(TARVIK_STUB_BIN));
    EXPECT_EQ(exe.substr(exe.size() - 8), "TRVSFX01");

    // Headless with piped answers: the embedded archive is installed.
    Scratch out;
    RunResult r = run_binary({s.file("setup")}, "\nINST\n", out.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(out.file("INST/BIN/B.DAT")), pattern(70000));
    EXPECT_EQ(read_file(out.file("INST/A.INI")), "dir=INST\r\n");
    EXPECT_EQ(read_file(out.file("continue.cmd")), "@echo off\r\ncd INST\r\n");

    // Options work as with a separate archive: answers by name.
    write_file(out.file("answers"), "@TRKDIR@=NAMED\n");
    RunResult named = run_binary({s.file("setup"), "--answers", "answers"}, "", out.path);
    EXPECT_EQ(named.status, 0) << named.out << named.err;
    EXPECT_EQ(read_file(out.file("NAMED/BIN/B.DAT")), pattern(70000));

    // --check verifies the embedded archive: its own length, not the file's.
    std::string archive_len = std::to_string(70000 + 13 + 23 + 3 * 55);
    RunResult check = run_binary({s.file("setup"), "--check"}, "", out.path);
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out.substr(0, s.file("setup").size() + 9 + archive_len.size()),
              s.file("setup") + ": whole: " + archive_len);

    // Named as the archive, it is the archive it carries, to any installer.
    RunResult named_check = run_binary({TARVIK_INSTALL_BIN, "--check", s.file("setup")}, "", out.path);
    EXPECT_EQ(named_check.status, 0) << named_check.out << named_check.err;
    RunResult named_install = run_binary({TARVIK_INSTALL_BIN, s.file("setup")}, "\nVIA\n", out.path);
    EXPECT_EQ(named_install.status, 0) << named_install.out << named_install.err;
    EXPECT_EQ(read_file(out.file("VIA/A.INI")), "dir=VIA\r\n");

    // With an archive argument it is the plain installer.
    Archive other;
    other.script("@60 @TRKDIR@\n").binary("OTHER.BIN", "other");
    write_file(out.file("other.trv"), other.bytes);
    RunResult plain = run_binary({s.file("setup"), "other.trv"}, "\nOTHER\n", out.path);
    EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
    EXPECT_EQ(read_file(out.file("OTHER/OTHER.BIN")), "other");
    EXPECT_FALSE(exists(out.file("OTHER/A.INI")));
}

TEST(Sfx, DamagedOrCutExecutableInstallsNothing) {
    Scratch s;
    write_sources(s);
    ASSERT_EQ(pack_sfx(s, "setup").status, 0);
    std::string exe = read_file(s.file("setup"));

    // A byte flipped inside the embedded archive: refused by its digest.
    std::string flipped = exe;
    flipped[exe.size() - 32 - 100] ^= 1;
    write_file(s.file("flipped"), flipped);
    chmod(s.file("flipped").c_str(), 0755);
    Scratch out;
    RunResult r = run_binary({s.file("flipped")}, "\nINST\n", out.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("error - the archive is damaged: its bytes do not match its digest!"), std::string::npos)
        << r.out;
    EXPECT_FALSE(exists(out.file("INST")));

    // Cut short, lengthened or with a damaged trailer: the program says it is
    // damaged and installs nothing, rather than acting as a plain installer.
    std::string bad_offset = exe;
    bad_offset[exe.size() - 32] ^= 1;
    std::string bad_signed = exe;  // the signed trailer's magic, but no signature
    bad_signed.replace(exe.size() - 8, 8, "TRVSFX02");
    struct Case {
        std::string bytes, reason;
    } cases[] = {
        {exe.substr(0, exe.size() - 1000), "bytes follow the program, but no trailer locates an archive in them"},
        {exe.substr(0, exe.size() - 1), "bytes follow the program, but no trailer locates an archive in them"},
        {exe + "appended", "bytes follow the program, but no trailer locates an archive in them"},
        {bad_offset, "its trailer does not locate the archive it carries"},
        {bad_signed, "its trailer does not locate the archive it carries"},
    };
    for (const Case &c : cases) {
        write_file(s.file("cut"), c.bytes);
        chmod(s.file("cut").c_str(), 0755);
        RunResult cut = run_binary({s.file("cut")}, "\nINST\n", out.path);
        EXPECT_EQ(cut.status, 1);
        EXPECT_EQ(cut.out, "error - this installer is damaged!\n");
        EXPECT_EQ(cut.err.rfind("tarvik-install: this installer is damaged: ", 0), 0u) << cut.err;
        EXPECT_NE(cut.err.find(c.reason), std::string::npos) << cut.err;
        EXPECT_FALSE(exists(out.file("INST")));
    }
}

TEST(Sfx, PlainInstallerWithoutTrailerBehavesAsBefore) {
    Scratch s;
    RunResult r = run_binary({TARVIK_INSTALL_BIN}, "", s.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Please use TRKINST.CMD to install Tarvik Chat!"), std::string::npos);
    RunResult check = run_binary({TARVIK_INSTALL_BIN, "--check"}, "", s.path);
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, "tarvik-install: --check needs an archive (see --help)\n");
}

// Every reader of archives takes an installer for the archive it carries:
// tarvik-pack check, tarvik-pack --list and tarvik-install --check agree on a
// whole one and on one with a byte changed inside the archive.
TEST(Sfx, EveryReaderChecksTheArchiveAnInstallerCarries) {
    Scratch s;
    write_sources(s);
    ASSERT_EQ(pack_sfx(s, "setup").status, 0);
    std::string exe = read_file(s.file("setup"));
    std::string changed = exe;
    changed[exe.size() - 32 - 100] ^= 1;  // a byte of the binary entry's data
    write_file(s.file("changed"), changed);

    RunResult check = run_binary({TARVIK_PACK_BIN, "check", "setup"}, "", s.path);
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out, "setup: 0 errors, 0 warnings\n");
    RunResult list = run_binary({TARVIK_PACK_BIN, "--list", "setup"}, "", s.path);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("        46  script             -          23  \n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("digest matches: the archive is whole\n"), std::string::npos) << list.out;

    RunResult bad_check = run_binary({TARVIK_PACK_BIN, "check", "changed"}, "", s.path);
    EXPECT_EQ(bad_check.status, 1);
    EXPECT_EQ(bad_check.out,
              "changed: error: damaged: its bytes do not match the digest in its header; the installer refuses it\n"
              "changed: 1 error, 0 warnings\n");
    RunResult bad_list = run_binary({TARVIK_PACK_BIN, "--list", "changed"}, "", s.path);
    EXPECT_EQ(bad_list.status, 1);
    EXPECT_NE(bad_list.err.find("its bytes do not match its digest"), std::string::npos) << bad_list.err;
    RunResult bad_verify = run_binary({TARVIK_INSTALL_BIN, "--check", "changed"}, "", s.path);
    EXPECT_EQ(bad_verify.status, 1);
    EXPECT_EQ(bad_verify.out, "changed: damaged: its bytes do not match its digest\nsignature: none\n");
}

TEST(Sfx, EmbeddedArchiveProgressCountsFromItsOwnStart) {
    // In process: an archive behind 5000 bytes of program and before the
    // trailer ends at 100%, as on its own.
    Scratch s;
    Archive a;
    a.script("i 1 20 40\n@60 @TRKDIR@\n").binary("B.BIN", pattern(3000));
    std::string archive = a.bytes;
    digest_stamp(reinterpret_cast<unsigned char *>(&archive[0]), archive.data() + 46, archive.size() - 46);
    unsigned char trailer[SFX_TRAILER_SIZE];
    sfx_trailer(trailer, 5000, archive.size());
    write_file(s.file("setup"), std::string(5000, '\x7F') + archive + std::string(reinterpret_cast<char *>(trailer), 32));

    uint64_t offset = 0, length = 0;
    FILE *f = fopen(s.file("setup").c_str(), "rb");
    ASSERT_TRUE(sfx_locate(fileno(f), 5000 + archive.size() + 32, &offset, &length));
    EXPECT_FALSE(sfx_locate(fileno(f), 5000 + archive.size() + 31, &offset, &length));  // sizes disagree
    fclose(f);
    EXPECT_EQ(offset, 5000u);
    EXPECT_EQ(length, archive.size());

    RunResult r = run_path(s, s.file("setup").c_str(), "\r\\INST\r");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(s.file("INST/B.BIN")), pattern(3000));
    EXPECT_EQ(row_text(21, 1, 40), std::string(19, '\xDB') + "100%" + std::string(17, '\xDB'));
}

TEST(Sfx, PackRefusesUnusableStubs) {
    Scratch s;
    write_sources(s);
    ASSERT_EQ(pack_sfx(s, "setup").status, 0);
    write_file(s.file("text"), "#!/bin/sh\n");
    struct Case {
        std::string stub, message;
    } cases[] = {
        {s.file("missing"), "tarvik-pack: cannot read the installer stub " + s.file("missing") +
                                ": No such file or directory (build it, or name one with --stub FILE)\n"},
        {s.file("text"), "tarvik-pack: the installer stub " + s.file("text") + " is not a program\n"},
        {s.file("setup"), "tarvik-pack: the installer stub " + s.file("setup") + " already carries an archive\n"},
    };
    for (const Case &c : cases) {
        RunResult r = pack_sfx(s, "out", c.stub);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(exists(s.file("out")));
    }
    RunResult ls = run_binary({"/bin/sh", "-c", "ls | grep -c XXXXXX; ls | grep -c 'out\\.'"}, "", s.path);
    EXPECT_EQ(ls.out, "0\n0\n");  // no temporary files left behind
}

TEST(Sfx, StubIsStaticallyLinked) {
    if (!TARVIK_STUB_STATIC) GTEST_SKIP() << "sanitizer builds cannot link fully static; the stub is tarvik-install";
    RunResult ldd = run_binary({"/bin/sh", "-c", "ldd \"$0\" 2>&1; file \"$0\"", TARVIK_STUB_BIN}, "", "/");
    EXPECT_NE(ldd.out.find("not a dynamic executable"), std::string::npos) << ldd.out;
}
