// tarvik-pack check: bad archives built here, and the error or warning
// check gives for each with its entry and line; the demo archive is clean.
#include <gtest/gtest.h>

#include "core/digest.h"
#include "tests/harness.h"

using namespace th;

namespace {

// A first script that does everything right: progress area, install directory.
const char GOOD[] = "i 13 10 54\nx 13 8\n@60 @TRKDIR@\n";

// Checks the archive with a digest stamped in (as tarvik-pack writes it)
// when its header is whole, unless raw.
RunResult check(const Scratch &s, const std::string &archive, const std::vector<std::string> &options = {},
                bool raw = false) {
    // The stamp goes into a copy, so the caller's archive stays as built. Stamping writes the
    // digest into the first 46 bytes (the header) and covers every byte after them; a 100-byte
    // archive, for example, has a digest over its last 54 bytes.
    std::string stamped = archive;
    // Only a whole header that starts with TRV200 is stamped. The "bad magic" case (TRV100 plus 40
    // zeros, 46 bytes) and the "short header" case (16 bytes) are written as they stand, so check
    // reports their header fault rather than a digest one. Passing raw leaves even a good header
    // unstamped, for tests that need the bytes exactly as built.
    if (!raw && stamped.size() >= 46 && stamped.compare(0, 6, "TRV200") == 0)
        digest_stamp(reinterpret_cast<unsigned char *>(&stamped[0]), stamped.data() + 46, stamped.size() - 46);
    // Every case writes the same name in the scratch directory, overwriting the previous archive,
    // which is why each expected line starts with "x.trv: ".
    write_file(s.file("x.trv"), stamped);
    // Options go between "check" and the archive name, so {"--strict"} runs "check --strict
    // x.trv".
    std::vector<std::string> args = {TARVIK_PACK_BIN, "check"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("x.trv");
    // The name is relative, so the run's working directory must be the scratch directory; no input
    // is fed.
    return run_binary(args, "", s.path);
}

}  // namespace

// The demo archive is given by its full path and run from "/", so the summary line echoes that
// path and no relative name could resolve by accident.
TEST(Check, DemoArchiveIsClean) {
    RunResult r = run_binary({TARVIK_PACK_BIN, "check", TARVIK_DEMO_ARCHIVE}, "", "/");
    EXPECT_EQ(r.status, 0);
    // A clean archive prints only the summary line, with status 0.
    EXPECT_EQ(r.out, std::string(TARVIK_DEMO_ARCHIVE) + ": 0 errors, 0 warnings\n");
}

// Each archive has one mistake; check reports exactly that one line (besides
// the summary), and its status says whether it is an error.
TEST(Check, ReportsEachMistakeWithItsEntryAndLine) {
    // One scratch directory serves all cases, since check() overwrites x.trv each time.
    Scratch s;
    // One byte over the 50000 a text entry may hold, so the "oversized text" case gets exactly
    // that limit in its message.
    const std::string big(50001, 'x');
    // The size of an archive holding only GOOD is the offset where a second entry's header starts,
    // which the "unknown kind" message reports. The case appends the kind-7 entry to a copy, and
    // the offset is taken before that.
    Archive cut_kind;
    cut_kind.script(GOOD);
    const std::string kind_offset = std::to_string(cut_kind.bytes.size());
    struct Case {
        std::string what;
        std::string archive;
        // The finding without the "x.trv: " prefix, which the loop adds.
        std::string line;  // the one finding, as printed
    } cases[] = {
        {"bad magic", "TRV100" + std::string(40, '\0'), "error: not a Tarvik install archive: it does not start with TRV200"},
        {"short header", "TRV200" + std::string(10, '\0'), "error: cut short: the archive header has 16 of its 46 bytes"},
        {"unknown kind", Archive(cut_kind).entry(7, "K", "data").bytes,
         "error: entry 2 'K': unknown kind 7 at offset " + kind_offset +
             " (0 binary, 1 text, 2 script, with the marks 128 executable and 64 Unix text): the installer stops "
             "here with 'type'"},
        {"cut data", Archive().script(GOOD).header(0, "A", 100).bytes + "0123456789",
         "error: binary entry 2 'A': cut short: 10 of its 100 bytes are there; the installer stops here with eo0"},
        {"cut header", Archive().script(GOOD).bytes + std::string(20, '\1'),
         "error: entry 2: cut short: 20 bytes at offset " + std::to_string(Archive().script(GOOD).bytes.size()) +
             " are less than an entry header (55 bytes); the installer ignores them"},
        {"unsafe name", Archive().script(GOOD).binary("..\\X", "x").bytes,
         "error: binary entry 2 '..\\X': name has a '.' or '..' part: names stay below the install directory: the "
         "installer stops here with nm0"},
        {"absolute script directory", Archive().script(GOOD).script("r", "\\S\\X").bytes,
         "error: script entry 2 '\\S\\X': name is absolute: names are relative to the install directory (write "
         "'S\\X'): the installer stops here with nm2"},
        {"oversized text", Archive().script(GOOD).text("T", big).bytes,
         "error: text entry 2 'T': is 50001 bytes; a text entry holds at most 50000: the installer stops here"},
        {"deep name", Archive().script(GOOD).binary("A\\B\\C", "x").bytes,
         "error: binary entry 2 'A\\B\\C': directory 'A\\B' is created by nothing before this entry (the installer "
         "creates only 'A'), so the install fails with op0 unless it exists: ask for it with a '$' command first, or "
         "use a name at most one directory deep"},
        {"deep name after a $", Archive().script(std::string(GOOD) + "$60 @DATA@\n").text("A\\B\\C", "x").bytes,
         "warning: text entry 2 'A\\B\\C': directory 'A\\B' is created by nothing before this entry (the installer "
         "creates only 'A'), so the install fails with op1 unless it exists or a '$' answer created it"},
        {"file before @", Archive().script("i 13 10 54\n").binary("A", "x").script("@60 @TRKDIR@").bytes,
         "warning: binary entry 2 'A': comes before any script asks for the install directory ('@'): it will be "
         "written below the current directory"},
        {"upper case", Archive().script(std::string(GOOD) + "c 15 1\nX 13 7\n").bytes,
         "warning: script entry 1, line 5: 'X' is not a command (commands are lower case), so 'X 13 7' is ignored: "
         "did you mean 'x'?"},
        {"stray space", Archive().script(std::string(GOOD) + " |Hello\n").bytes,
         "warning: script entry 1, line 4: ' |Hello' starts with a space, so its command '|' is ignored: remove the "
         "space (start a comment with '#')"},
        {"unknown letter", Archive().script("# comment\n\n" + std::string(GOOD) + "?\n").bytes,
         "warning: script entry 1, line 6: '?' is not a command, so '?' is ignored (the commands are irlbcx>|<$@; "
         "start a comment with '#')"},
        {"input without name", Archive().script(std::string(GOOD) + "x 13 9\n<20\n").bytes,
         "warning: script entry 1, line 5: input command '<20' has no variable name: the answer is read but nothing "
         "can use it; write it as <20 @NAME@"},
        {"input without length", Archive().script(std::string(GOOD) + "$ @DATA@\n").bytes,
         "warning: script entry 1, line 4: input command '$ @DATA@' has no maximum length, so its name is not read "
         "either: write it as $20 @NAME@"},
        {"undelimited name", Archive().script(std::string(GOOD) + "<20 NICK\n").bytes,
         "warning: script entry 1, line 4: variable name NICK is not delimited like the archive's other names "
         "(@...@): a text entry's NICK is replaced wherever it occurs, even inside words; write @NICK@"},
        {"long name", Archive().script(std::string(GOOD) + "<20 @A_VERY_LONG_NAME_X@\n").bytes,
         "warning: script entry 1, line 4: variable name @A_VERY_LONG_NAME_X@ is 20 characters: the installer keeps "
         "@A_VERY_LONG_NAME_X (19), so @A_VERY_LONG_NAME_X@ in a text entry is not replaced"},
        {"undefined in text", Archive().script(GOOD).text("A.INI", "[a]\nhome=@DIR@\n").bytes,
         "warning: text entry 2 'A.INI', line 2: @DIR@ is used but no input command asks for it: it is written as it "
         "stands"},
        {"defined too late", Archive().script(GOOD).text("A.INI", "n=@NICK@").script("<20 @NICK@").bytes,
         "warning: text entry 2 'A.INI', line 1: @NICK@ is asked for only after this entry (or beyond the 20 "
         "variables kept): it is written as it stands"},
        {"no @TRKDIR@", Archive().script("i 13 10 54\n@60 @DIR@\n").bytes,
         "warning: no input command asks for @TRKDIR@: continue.cmd will say 'cd @TRKDIR@'; name the install "
         "directory's variable @TRKDIR@ (@60 @TRKDIR@)"},
        {"no i", Archive().script("@60 @TRKDIR@\n").bytes,
         "warning: no script has an 'i' command: file entries show no status line or progress bar, and the "
         "completion line is not shown (add for example 'i 13 10 54')"},
        {"wide bar", Archive().script("i 1 10 90\n@60 @TRKDIR@\n").bytes,
         "warning: script entry 1, line 1: progress bar width 90 is above 79: only 79 cells are drawn"},
        {"bar off screen", Archive().script("i 40 25 30\n@60 @TRKDIR@\n").bytes,
         "warning: script entry 1, line 1: progress bar runs off the 80x25 screen: status line at column 40 of row "
         "25, 30 bar cells on row 26"},
        {"title cut", Archive().script(std::string(GOOD) + "b 0 10 4 60 8 Chat Setup\n").bytes,
         "warning: script entry 1, line 4: box title is cut at its first space: only 'Chat' is shown (a title is one "
         "word; write it with '_' or '-' between words)"},
        {"title too wide", Archive().script(std::string(GOOD) + "b 0 10 4 8 3 Installation\n").bytes,
         "warning: script entry 1, line 4: box title '[ Installation ]' is wider than the box's top edge (7 cells): "
         "it covers the corners"},
        {"box off screen", Archive().script(std::string(GOOD) + "b 0 30 20 60 8 Setup\n").bytes,
         "warning: script entry 1, line 4: box runs off the 80x25 screen: its corners are at columns 30 and 90, rows "
         "20 and 28"},
        {"box missing numbers keeps earlier ones", Archive().script("l 1 1 79 24\nb 0 10 4\n" + std::string(GOOD)).bytes,
         "warning: script entry 1, line 2: box runs off the 80x25 screen: its corners are at columns 10 and 89, rows "
         "4 and 28"},
        {"text past column 80", Archive().script("x 70 3\n|Install directory:\n" + std::string(GOOD)).bytes,
         "warning: script entry 1, line 2: text runs past column 80 (18 characters from column 70): it wraps onto "
         "row 4"},
        {"text off screen", Archive().script("x 10 30\n|Hello\n" + std::string(GOOD)).bytes,
         "warning: script entry 1, line 2: text starts off the 80x25 screen (column 10, row 30): it is not shown"},
        {"banner's black cells", Archive().script("c 15 1\nl 1 1 79 24\nx 20 11\n|" + std::string(44, 'x') + "\n" + GOOD).bytes,
         "warning: script entry 1, line 7: this first input takes the banner away and shows 132 black cells in "
         "columns 20 to 63, rows 12 to 14: the script only blanked them ('l' or a clearing 'b') while the banner "
         "covered them, and the banner's removal shows what was written there; write text over them (blanks in the "
         "fill's colour with '|') before the first input, or draw that part after it"},
        {"packed twice", Archive().script(GOOD).binary("A.EXE", "x").text("A.EXE", "y").bytes,
         "warning: text entry 3 'A.EXE': is packed twice: entry 2 'A.EXE', so it replaces that file: pack each "
         "target once"},
        {"default too long", Archive().script("#default @TRKDIR@ /opt/a/long/path\ni 13 10 54\nx 13 8\n@8 @TRKDIR@\n").bytes,
         "warning: script entry 1, line 4: the default of @TRKDIR@ is 16 characters and the question takes 8: only "
         "its first 8 fill the field"},
        {"default nobody asks for", Archive().script(std::string(GOOD) + "#default @TRKDIR@ /opt/a\n").bytes,
         "warning: script entry 1, line 4: a default is given for @TRKDIR@ but no question after it asks for that "
         "name: nothing uses it"},
        {"default without a value", Archive().script("#default @TRKDIR@\n" + std::string(GOOD)).bytes,
         "warning: script entry 1, line 1: '#default @TRKDIR@' gives no value, so no question gets a default from "
         "it: write it as #default @NAME@ VALUE"},
        {"> below the screen", Archive().script("x 1 25\n>Bye\n" + std::string(GOOD)).bytes,
         "warning: script entry 1, line 2: '>' on row 25 goes below the screen: '>Bye' is not shown"},
    };
    for (const Case &c : cases) {
        RunResult r = check(s, c.archive);
        // The text up to and including the first newline. Without any newline, find gives npos,
        // npos + 1 wraps to 0, and first is empty, so the comparison fails with the output shown
        // instead of throwing.
        std::string first = r.out.substr(0, r.out.find('\n') + 1);
        EXPECT_EQ(first, "x.trv: " + c.line + "\n") << c.what << "\n" << r.out;
        // The finding's first word picks both the expected summary and the expected status.
        bool error = c.line.compare(0, 6, "error:") == 0;
        // Whatever follows the first line must be the summary alone, so a second finding of any
        // kind fails the case.
        EXPECT_EQ(r.out.substr(first.size()), std::string("x.trv: ") + (error ? "1 error, 0 warnings" : "0 errors, 1 warning") + "\n")
            << c.what << "\n" << r.out;
        // Without --strict an error gives status 1 and a lone warning leaves status 0.
        EXPECT_EQ(r.status, error ? 1 : 0) << c.what;
    }
}

// An archive without a digest installs, but nothing proves it whole.
TEST(Check, NoDigestIsAWarning) {
    Scratch s;
    // raw is set, so the archive really lacks a digest; stamping it would make it clean.
    RunResult r = check(s, Archive().script(GOOD).bytes, {}, true);
    EXPECT_EQ(r.status, 0);
    // The missing digest is the only finding, and the summary counts it as a warning.
    EXPECT_EQ(r.out,
              "x.trv: warning: the archive carries no digest, so a damaged or cut copy installs without a word "
              "(tarvik-install --check says nothing proves it whole, status 2): build it with tarvik-pack, which adds "
              "one\nx.trv: 0 errors, 1 warning\n");
}

// Errors come before warnings; more than 20 inputs warn from the 21st on;
// --strict makes a warning fail the check.
TEST(Check, ErrorsFirstManyInputsAndStrict) {
    Scratch s;
    std::string script = GOOD;
    for (int i = 1; i <= 20; i++) script += "<20 @V" + std::to_string(i) + "@\n";
    // The deep binary name is an error. It is printed before the input warning although its entry
    // comes after the script.
    RunResult r = check(s, Archive().script(script).binary("A\\B\\C", "x").bytes);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "x.trv: error: binary entry 2 'A\\B\\C': directory 'A\\B' is created by nothing before this entry (the "
              "installer creates only 'A'), so the install fails with op0 unless it exists: ask for it with a '$' "
              "command first, or use a name at most one directory deep\n"
              "x.trv: warning: script entry 1, line 23: input 21: the installer keeps 20 variables, so this answer is "
              "read but never substituted\n"
              "x.trv: 1 error, 1 warning\n");

    // A script with no 'i' command draws exactly one warning, which alone leaves status 0.
    RunResult lenient = check(s, Archive().script("@60 @TRKDIR@\n").bytes);
    EXPECT_EQ(lenient.status, 0);
    // --strict turns the same warning into status 1 and leaves the printed report unchanged.
    RunResult strict = check(s, Archive().script("@60 @TRKDIR@\n").bytes, {"--strict"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.out, lenient.out);

    // The binary runs directly here, since check() would write the file first. An unreadable
    // archive is reported like any finding, with the system's error text, and counted as one
    // error.
    RunResult missing = run_binary({TARVIK_PACK_BIN, "check", "none.trv"}, "", s.path);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "none.trv: error: cannot read none.trv: No such file or directory\nnone.trv: 1 error, 0 warnings\n");
}

// A packed archive carries a digest: check finds a changed byte even where
// the entries still read well.
TEST(Check, DigestMismatchIsDamage) {
    Scratch s;
    // The demo archive as packed already carries its digest.
    std::string archive = read_file(TARVIK_DEMO_ARCHIVE);
    archive[archive.size() - 3] ^= 0x20;  // inside the last text entry
    // raw keeps the changed bytes from being stamped again, which would give them a matching
    // digest and hide the damage.
    RunResult r = check(s, archive, {}, true);
    EXPECT_EQ(r.status, 1);
    // The entries still parse, so the digest mismatch is the only finding, and it counts as an
    // error.
    EXPECT_EQ(r.out,
              "x.trv: error: damaged: its bytes do not match the digest in its header; the installer refuses it\n"
              "x.trv: 1 error, 0 warnings\n");
}
