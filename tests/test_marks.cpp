// Programs and Unix text: the kind byte's marks, the modes files get, LF
// line ends, how tarvik-pack writes the marks and check warns of programs
// packed without them, and the widget product installed and run.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

#include "core/digest.h"
#include "core/format.h"
#include "tests/harness.h"

using namespace th;

namespace {

// Short names for the two marks, so the tables below read as kind | marks; the "kind 160" expected
// below for 0x20 | EXEC puts EXEC at the 0x80 bit.
constexpr int EXEC = MARK_EXECUTABLE, UNIX = MARK_UNIX_TEXT;

unsigned mode_of(const std::string &path) {
    struct stat st;
    // Keeps the permission bits with setuid, setgid and sticky (07777) and drops the file type; a
    // path that cannot be stat'ed reads as 0, which no expected mode equals.
    return stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

// Sets the umask while it lives.
struct Umask {
    // umask returns the mask it replaces, so the constructor saves it and the destructor puts it
    // back, and the next case or test runs under the earlier mask.
    explicit Umask(mode_t mask) : saved(umask(mask)) {}
    ~Umask() { umask(saved); }
    mode_t saved;
};

// The installer of before the marks took a kind byte of 0, 1 or 2 and
// stopped with "type" at any other.  Walks an archive's entries by that rule:
// the index of the first entry it refuses, and whether it would have written
// a file before it.
struct OldWalk {
    // Index of the first refused entry, or -1 when every entry would have been taken.
    int refused = -1;
    bool wrote_before = false;
};
// Entries start at byte 46, and each is a 55-byte header followed by its data, as the --list
// offsets below bear out: the 23-byte script at 46 puts the next entry at 46 + 55 + 23 = 124. The
// kind is the header's first byte and the data size its bytes 51 to 54.
OldWalk walk_as_before(const std::string &archive) {
    OldWalk walk;
    size_t at = 46;
    // A header that no longer fits in what is left ends the walk, so a truncated archive stops
    // quietly with refused still -1.
    for (int index = 0; at + 55 <= archive.size(); index++) {
        unsigned char kind = static_cast<unsigned char>(archive[at]);
        uint32_t size = 0;
        // Reads the size little-endian: i runs from 3 down to 0, so byte 54 ends up highest; bytes
        // 10 00 00 00 at 51..54 give 16.
        for (int i = 3; i >= 0; i--) size = size << 8 | static_cast<unsigned char>(archive[at + 51 + size_t(i)]);
        if (kind > 2) {
            walk.refused = index;
            return walk;
        }
        // A kind-2 entry counts as nothing written under this rule, so wrote_before stays false
        // when only kind-2 entries come before the refused one.
        if (kind != 2) walk.wrote_before = true;
        // A size running past the archive's end makes the next loop test fail and ends the walk.
        at += 55 + size;
    }
    return walk;
}

}  // namespace

// Decodes all 256 first bytes, each alone in an otherwise zero header, and checks that only the
// seven listed bytes give a known kind and marks and encode back to themselves.
TEST(Marks, KindByteRule) {
    // Every byte: the kinds with the marks each may carry, and no other.
    struct Valid {
        int byte, kind, marks;
    };
    const std::vector<Valid> valid = {{0x00, 0, 0},    {0x80, 0, EXEC}, {0x01, 1, 0},          {0x41, 1, UNIX},
                                      {0x81, 1, EXEC}, {0xC1, 1, EXEC | UNIX}, {0x02, 2, 0}};
    for (int byte = 0; byte < 256; byte++) {
        unsigned char raw[ENTRY_HEADER_SIZE] = {static_cast<unsigned char>(byte)};
        EntryHeader header;
        entry_header_decode(raw, &header);
        const Valid *known = nullptr;
        // The table holds no byte twice, so at most one row matches.
        for (const Valid &v : valid)
            if (v.byte == byte) known = &v;
        SCOPED_TRACE(byte);
        if (known) {
            EXPECT_EQ(header.kind, known->kind);
            EXPECT_EQ(header.marks, known->marks);
            uint8_t encoded = 0;
            EXPECT_TRUE(entry_kind_byte(header.kind, header.marks, &encoded));
            EXPECT_EQ(encoded, byte);
        } else {
            // The unknown byte passes whole into the kind with no marks split off, so 0xC0 decodes
            // as kind 192 rather than kind 0 with both marks.
            EXPECT_EQ(header.kind, byte);  // an unknown kind: the installer stops with "type"
            EXPECT_EQ(header.marks, 0);
        }
        // A marked byte is one the installer of before refuses.
        if (known && known->marks) {
            // The old rule took only 0, 1 and 2, so each marked byte (0x41, 0x80, 0x81, 0xC1) lies
            // above it and an old installer stops rather than write the file unmarked.
            EXPECT_GT(byte, 2);
        }
    }
    uint8_t byte;
    // Pairs outside the table are refused by the encoder too: a script takes no execute mark and a
    // binary no Unix-text mark.
    EXPECT_FALSE(entry_kind_byte(ENTRY_SCRIPT, EXEC, &byte));
    EXPECT_FALSE(entry_kind_byte(ENTRY_BINARY, UNIX, &byte));
}

TEST(Marks, ModesFollowTheMarksLessTheUmask) {
    struct Case {
        mode_t umask;
        unsigned program, data;
    };
    // Each mode is the archive's 0755 or 0644 less the umask: 077 gives 0755 & ~077 = 0700 and
    // 0644 & ~077 = 0600, while 002 clears no bit of either.
    for (const Case &c : std::vector<Case>{{022, 0755, 0644}, {077, 0700, 0600}, {002, 0755, 0644}}) {
        SCOPED_TRACE(c.umask);
        // Made before the Scratch, so the mask covers the whole pass and is restored when the pass
        // ends.
        Umask mask(c.umask);
        Scratch s;
        mkdir(s.file("inst").c_str(), 0755);
        // A program, a data file, a start script and a text; the old files
        // at the targets (the first with a mode set by hand) are replaced
        // and take the archive's modes.
        write_file(s.file("inst/PROG"), "old program");
        // Hand-set modes the opposite way round from the archive's, so a file that kept its old
        // mode fails the checks below.
        chmod(s.file("inst/PROG").c_str(), 0600);
        write_file(s.file("inst/DATA"), "old data");
        chmod(s.file("inst/DATA").c_str(), 0755);
        Archive a;
        a.script("@60 @TRKDIR@\n")
            .entry(EXEC, "PROG", "\x7F" "ELF")
            .binary("DATA", "data")
            .entry(1 | UNIX | EXEC, "start.sh", "#!/bin/sh\r\necho @TRKDIR@\r\n")
            .text("CFG", "dir=@TRKDIR@\n");
        // The first Enter passes the opening screen, then /inst is typed into the
        // install-directory question and confirmed.
        RunResult r = run(s, a.bytes, "\r/inst\r");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(s.file("inst/PROG")), "\x7F" "ELF");
        EXPECT_EQ(mode_of(s.file("inst/PROG")), c.program);
        EXPECT_EQ(mode_of(s.file("inst/DATA")), c.data);
        EXPECT_EQ(mode_of(s.file("inst/start.sh")), c.program);
        EXPECT_EQ(mode_of(s.file("inst/CFG")), c.data);
        // The Unix-text mark turns each CR LF into LF, while @TRKDIR@ becomes the typed directory.
        EXPECT_EQ(read_file(s.file("inst/start.sh")), "#!/bin/sh\necho /inst\n");
    }
}

TEST(Marks, ARepeatedInstallComparesTheModeAndVerifyChecksIt) {
    Umask mask(022);
    Archive a;
    a.script("@60 @TRKDIR@\n")
        .entry(EXEC, "PROG", "\x7F" "ELF")
        .binary("DATA", "data")
        .entry(1 | UNIX | EXEC, "start.sh", "#!/bin/sh\necho @TRKDIR@\n");
    // A plain and an --atomic install must both compare modes on the second run.
    for (bool atomic : {false, true}) {
        SCOPED_TRACE(atomic);
        Scratch s;
        std::vector<std::string> options = {"--target", "I", "--log", s.file("i.log")};
        if (atomic) options.insert(options.begin(), "--atomic");
        ASSERT_EQ(run_options(s, a.bytes, options, "").status, 0);
        // Same bytes, other modes: the two files are written again with the
        // archive's modes; the script (and continue.cmd) are left as they are.
        chmod(s.file("I/PROG").c_str(), 0644);
        chmod(s.file("I/DATA").c_str(), 0755);
        RunResult again = run_options(s, a.bytes, options, "");
        ASSERT_EQ(again.status, 0) << again.err;
        // Four files are counted: PROG and DATA are rewritten because only their modes differ,
        // while start.sh and continue.cmd are unchanged.
        EXPECT_NE(again.out.find("2 written, 2 unchanged, 0 kept"), std::string::npos) << again.out;
        EXPECT_EQ(mode_of(s.file("I/PROG")), 0755u);
        EXPECT_EQ(mode_of(s.file("I/DATA")), 0644u);
        EXPECT_EQ(mode_of(s.file("I/start.sh")), 0755u);

        // The log records each file's mode, so verify passes straight after the install and fails
        // once PROG becomes 0700, naming the mode and counting one file as differing.
        RunResult clean = run_binary({TARVIK_INSTALL_BIN, "--verify", s.file("i.log")}, "", s.path);
        EXPECT_EQ(clean.status, 0) << clean.out;
        chmod(s.file("I/PROG").c_str(), 0700);
        RunResult r = run_binary({TARVIK_INSTALL_BIN, "--verify", s.file("i.log")}, "", s.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("mode "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("/I/PROG\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" match, 1 differ"), std::string::npos) << r.out;
    }
}

// The Unix mark drops only the CR of a CR LF pair; the unmarked text D gets CR LF after every
// line, as the expected strings show.
TEST(Marks, UnixTextKeepsLfEnds) {
    struct Case {
        std::string data, unix_text, dos_text;
    };
    // A lone CR stays in both forms, and of CR CR LF only the CR next to the LF goes, so
    // "cc\r\r\n" becomes "cc\r\n"; a last line without an end gets none.
    const std::vector<Case> cases = {
        {"a\nb\n", "a\nb\n", "a\r\nb\r\n"},
        {"a\r\nb\r\n", "a\nb\n", "a\r\nb\r\n"},
        {"port=@PORT@\r\nhome=@TRKDIR@\n", "port=8080\nhome=/inst\n", "port=8080\r\nhome=/inst\r\n"},
        {"lone\rcr\n", "lone\rcr\n", "lone\rcr\r\n"},
        {"cc\r\r\n", "cc\r\n", "cc\r\r\n"},
        {"last", "last", "last"},
        {"\n\r\n", "\n\n", "\r\n\r\n"},
        {"a\nb\0after", "a\nb", "a\r\nb"},
        {std::string(6000, 'x') + "@PORT@\r\n", std::string(6000, 'x') + "8080\n", std::string(6000, 'x') + "8080\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data.substr(0, 30));
        Scratch s;
        Archive a;
        // U and X carry the Unix mark (X also executable) and must come out alike; D is plain
        // text.
        a.script("@60 @TRKDIR@\n<5 @PORT@\n").entry(1 | UNIX, "U", c.data).entry(1 | UNIX | EXEC, "X", c.data).text("D", c.data);
        // Keys: Enter past the opening screen, /inst for @TRKDIR@, 8080 for @PORT@.
        RunResult r = run(s, a.bytes, "\r/inst\r8080\r");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(s.file("inst/U")), c.unix_text);
        EXPECT_EQ(read_file(s.file("inst/X")), c.unix_text);
        EXPECT_EQ(read_file(s.file("inst/D")), c.dos_text);
    }
}

TEST(Marks, AnInstallerThatKnowsNoMarksRefusesThemWithType) {
    // The widget archive by the rule of before: its first file entry, the
    // program, is refused, so nothing would be written.
    std::string widget = read_file(TARVIK_WIDGET_ARCHIVE);
    ASSERT_GT(widget.size(), 46u);
    OldWalk old = walk_as_before(widget);
    // Index 1 refused with nothing written before it means entry 0 was of kind 2 under that rule.
    EXPECT_EQ(old.refused, 1);
    EXPECT_FALSE(old.wrote_before);
    // The same mechanism today: a mark this installer does not know (bit 5)
    // ends the run with "type" before anything of the entry is written.
    Scratch s;
    Archive a;
    // 0x20 is a bit no byte in the table uses, so the entry is refused whole; LATER behind it
    // shows the run stops rather than skipping to the next entry.
    a.script("i 1 20 40\n@60 @TRKDIR@\n").entry(0x20 | EXEC, "PROG", "program").binary("LATER", "x");
    RunResult r = run(s, a.bytes, "\r/inst\r\r");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(row_text(21, 1, 13), "error [type] ");
    // The reported kind is the whole byte, 160 = 0x20 | 0x80, just as unknown bytes decode in
    // KindByteRule.
    EXPECT_NE(r.err.find("(kind 160) has an unknown kind"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(s.file("inst/PROG")));
    EXPECT_FALSE(exists(s.file("inst/LATER")));
}

TEST(Marks, PackListAndLogShowTheMarks) {
    Scratch s;
    write_file(s.file("setup.scr"), "i 1 20 40\n@60 @TRKDIR@\n");
    // The literal is split so the hex escape ends at 7F; written as "\x7FELF", the E would be read
    // as one more hex digit.
    write_file(s.file("prog"), "\x7F" "ELF program");
    chmod(s.file("prog").c_str(), 0755);
    write_file(s.file("data"), "data");
    write_file(s.file("start.sh"), "#!/bin/sh\necho @TRKDIR@\n");
    write_file(s.file("list"),
               "script:setup.scr\n"
               "binary:bin/prog=prog\n"          // an execute bit: a program
               "binary+noexec:bin/copy=prog\n"   // said otherwise
               "binary+exec:bin/data=data\n"
               "text+unix+exec:start.sh=start.sh\n"
               "text+unix:unix.txt=start.sh\n"
               "text+exec:dos.cmd=start.sh\n");
    RunResult packed = run_binary({TARVIK_PACK_BIN, "a.trv", "@list"}, "", s.path);
    ASSERT_EQ(packed.status, 0) << packed.err;
    // The copy of the program and the text named *.txt are warned of.
    EXPECT_EQ(packed.err,
              "tarvik-pack: list:3: warning: binary entry 3 'bin/copy': is an ELF program but is not marked "
              "executable, so it is installed without its execute bit: pack it as binary+exec\n"
              "tarvik-pack: list:6: warning: text entry 6 'unix.txt': starts with '#!' but is not marked executable, "
              "so it is installed without its execute bit: pack it as text+unix+exec\n"
              "tarvik-pack: list:7: warning: text entry 7 'dos.cmd': starts with '#!' but is written with CR LF line "
              "ends, so a shell cannot run it ('#!/bin/sh\\r'): pack it as text+unix (text+unix+exec for a program)\n");
    RunResult listed = run_binary({TARVIK_INSTALL_BIN, "--list", "a.trv"}, "", s.path);
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Compares only the entry table, from its heading line up to the digest line.
    std::string entries = listed.out.substr(listed.out.find("    offset"));
    // Offsets follow 46 + 55 + size: 46 + 55 + 23 = 124, then 124 + 55 + 12 = 191. Names are
    // listed with backslashes.
    EXPECT_EQ(entries.substr(0, entries.find("digest")),
              "    offset  kind            mode        size  name\n"
              "        46  script             -          23  \n"
              "            question @TRKDIR@, at most 60 characters, the install directory\n"
              "       124  binary+exec     0755          12  bin\\prog\n"
              "       191  binary          0644          12  bin\\copy\n"
              "       258  binary+exec     0755           4  bin\\data\n"
              "       317  text+unix+exec  0755          24  start.sh\n"
              "       396  text+unix       0644          24  unix.txt\n"
              "       475  text+exec       0755          24  dos.cmd\n");

    // Under 027 the 0755 entries install as 0750 and the 0644 ones as 0640, and both the log and
    // the files must show it.
    Umask mask(027);
    RunResult installed =
        run_binary({TARVIK_INSTALL_BIN, "--target", s.file("inst"), "--log", "log", "--no-continue-cmd", "a.trv"}, "",
                   s.path);
    ASSERT_EQ(installed.status, 0) << installed.err;
    std::string log = read_file(s.file("log"));
    // Each file's log line holds " mode path"; dos.cmd is not checked here.
    for (const char *file : {"bin/prog 0750", "bin/copy 0640", "bin/data 0750", "start.sh 0750", "unix.txt 0640"}) {
        std::string name = std::string(file).substr(0, std::string(file).find(' '));
        std::string mode = std::string(file).substr(name.size() + 1);
        EXPECT_NE(log.find(" " + mode + " " + s.file("inst/" + name) + "\n"), std::string::npos) << file << "\n" << log;
        EXPECT_EQ(mode_of(s.file("inst/" + name)), unsigned(std::stoul(mode, nullptr, 8))) << file;
    }
    // The log with modes is undone as any other.
    RunResult undone = run_binary({TARVIK_INSTALL_BIN, "--uninstall", "log"}, "", s.path);
    EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
    EXPECT_FALSE(exists(s.file("inst")));

    // Marks a kind cannot carry are refused, naming the line.
    for (const char *bad : {"script+exec:setup.scr", "binary+unix:x=data", "text+fast:x=data"}) {
        // Each bad list holds one line, so the message must name bad.list:1.
        write_file(s.file("bad.list"), std::string(bad) + "\n");
        RunResult refused = run_binary({TARVIK_PACK_BIN, "b.trv", "@bad.list"}, "", s.path);
        EXPECT_EQ(refused.status, 1) << bad;
        EXPECT_NE(refused.err.find("bad.list:1: '"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("is no mark of a"), std::string::npos) << refused.err;
    }
}

TEST(Marks, CheckWarnsOfProgramsPackedWithoutTheirMarks) {
    struct Case {
        int kind;
        std::string name, data;
        std::string warning;  // "" none
    };
    const std::string not_exec = "is not marked executable, so it is installed without its execute bit: pack it as ";
    const std::string crlf = "but is written with CR LF line ends, so a shell cannot run it ('#!/bin/sh\\r'): pack it "
                             "as text+unix (text+unix+exec for a program)";
    // ELF needs all four magic bytes at the start: "\x7F" "EL" is too short and "ELF\x7F" has them
    // out of order. A *.sh name warns only without the Unix mark, and lib.sh needs no exec mark,
    // having no '#!'.
    const std::vector<Case> cases = {
        {0, "widgetd", "\x7F" "ELF\x02\x01", "binary entry 2 'widgetd': is an ELF program but " + not_exec + "binary+exec"},
        {0, "run", "#!/bin/sh\n", "binary entry 2 'run': starts with '#!' but " + not_exec + "binary+exec"},
        {EXEC, "widgetd", "\x7F" "ELF\x02\x01", ""},
        {0, "ELF", "\x7F" "EL", ""},
        {0, "data.bin", "ELF\x7F", ""},
        {1 | EXEC, "start", "#!/bin/sh\n", "text entry 2 'start': starts with '#!' " + crlf},
        {1, "setup.sh", "echo hi\n", "text entry 2 'setup.sh': is named *.sh " + crlf},
        {1 | UNIX, "start", "#!/bin/sh\n", "text entry 2 'start': starts with '#!' but " + not_exec + "text+unix+exec"},
        {1 | UNIX | EXEC, "start.sh", "#!/bin/sh\n", ""},
        {1 | UNIX, "lib.sh", "f() { :; }\n", ""},
        {1, "README", "# not a script\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        Archive a;
        // The script is entry 1, so the case's entry is entry 2 in every warning.
        a.script("i 13 10 54\nx 13 8\n@60 @TRKDIR@\n").entry(c.kind, c.name, c.data);
        // With a digest, as tarvik-pack writes it: the finding is the entry's alone.
        std::string stamped = a.bytes;
        // Stamps the archive, passing its start and every byte from the first entry at 46 on.
        digest_stamp(reinterpret_cast<unsigned char *>(&stamped[0]), stamped.data() + 46, stamped.size() - 46);
        write_file(s.file("x.trv"), stamped);
        RunResult r = run_binary({TARVIK_PACK_BIN, "check", "x.trv"}, "", s.path);
        // Warnings leave check's status at 0.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.warning.empty() ? "x.trv: 0 errors, 0 warnings\n"
                                           : "x.trv: warning: " + c.warning + "\nx.trv: 0 errors, 1 warning\n");
    }
}

TEST(Marks, WidgetRunsAfterAHeadlessInstall) {
    Scratch s;
    // Headless: stdin gives Enter past the first screen, the directory, then 8080 for the port.
    RunResult r = run_binary({TARVIK_INSTALL_BIN, TARVIK_WIDGET_ARCHIVE}, "\n" + s.file("widget") + "\n8080\n", s.path);
    ASSERT_EQ(r.status, 0) << r.err;
    // Runs the installed script directly, so it starts only with its execute bit and LF ends; 2>&1
    // folds its errors into out.
    FILE *run = popen((s.file("widget/start.sh") + " 2>&1").c_str(), "r");
    ASSERT_NE(run, nullptr);
    std::string out;
    char buf[256];
    // Reads until fread returns 0 at end of output.
    for (size_t n; (n = fread(buf, 1, sizeof buf, run)) > 0;) out.append(buf, n);
    // pclose returns the script's wait status, which is 0 only for a normal exit with status 0.
    EXPECT_EQ(pclose(run), 0) << out;
    EXPECT_EQ(out, "starting widgetd in " + s.file("widget") + "\nwidgetd: listening on port [8080], home [" +
                       s.file("widget") + "]\n");
}
