// Entry blocks, the line cutter and text entries: what a text entry's data
// becomes on disk (CR LF line ends, variables replaced line by line), and the
// failures a text entry reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/block.h"
#include "core/target.h"
#include "core/text.h"
#include "script/variables.h"
#include "tests/harness.h"

using namespace th;
using namespace std::string_literals;

namespace {

// Loads data into the block through read_block, as an entry of that size.
void load_block(const std::string &data) {
    FILE *f = tmpfile();
    fwrite(data.data(), 1, data.size(), f);
    fflush(f);
    static ArchiveReader reader;
    ArchiveStream *archive = reader_attach(reader, dup(fileno(f)), 0, UINT64_MAX);
    fclose(f);
    EXPECT_EQ(read_block(archive, uint32_t(data.size())), data.size());
    EXPECT_EQ(archive->position, data.size());  // consumed whole, NULs included
    reader_close(archive);
}

// Every line the cutter yields in one mode.
std::vector<std::string> cut_lines(const std::string &data, LineMode mode) {
    load_block(data);
    std::vector<std::string> lines;
    while (next_line(mode)) lines.push_back(g_line);
    return lines;
}

std::string repeat(const std::string &piece, size_t times) {
    std::string out;
    while (times-- > 0) out += piece;
    return out;
}

std::string name_of(size_t i) {
    char name[32];
    snprintf(name, sizeof name, "T%02zu.TXT", i);
    return name;
}

// A script that defines NAME (Joe), @TRKDIR@ (C:\T) and EMPTY (empty) and
// places the progress area at column 1 of row 20; the keys that answer it.
const std::string kDefine = "i 1 20 40\n<20 NAME\n<20 @TRKDIR@\n<20 EMPTY\n";
const std::string kAnswers = "\r" "Joe\r" "C:\\T\r" "\r";

}  // namespace

TEST(NextLine, CutsOneLineInEachMode) {
    struct Case {
        std::string data, text, script;
        size_t pos_after;
    };
    const Case cases[] = {
        {"abc\ndef", "abc\n", "abc", 4},
        {"abc\r\ndef", "abc\n", "abc", 5},
        {"\ndef", "\n", "", 1},
        {"\r\ndef", "\n", "", 2},
        {"abc", "abc", "abc", 3},
        {"abc\r", "abc\r", "abc\r", 4},
        {"a\r\r\n", "a\r\n", "a\r", 4},
        {"a\rb\nc", "a\rb\n", "a\rb", 4},
        {"ab\0cd\n"s, "ab", "ab", 2},
        {std::string(5001, 'x') + "\n", std::string(5000, 'x'), std::string(5000, 'x'), 5000},
        {std::string(5000, 'x') + "\n", std::string(5000, 'x') + "\n", std::string(5000, 'x'), 5001},
        {std::string(5000, 'x') + "\r\n", std::string(5000, 'x'), std::string(5000, 'x'), 5000},
        {std::string(4999, 'x') + "\r\n", std::string(4999, 'x') + "\n", std::string(4999, 'x'), 5001},
    };
    for (const Case &c : cases) {
        for (LineMode mode : {LINE_TEXT, LINE_SCRIPT}) {
            load_block(c.data);
            ASSERT_TRUE(next_line(mode));
            EXPECT_EQ(std::string(g_line), mode == LINE_TEXT ? c.text : c.script) << c.data.substr(0, 12);
            EXPECT_EQ(g_block.read_pos, c.pos_after) << c.data.substr(0, 12);
        }
    }
}

TEST(NextLine, CutsAWholeBlock) {
    EXPECT_TRUE(cut_lines("", LINE_TEXT).empty());
    // After a NUL nothing more comes, and the cutter stays on it.
    EXPECT_EQ(cut_lines("ab\nc\0d\ne\n"s, LINE_TEXT), (std::vector<std::string>{"ab\n", "c"}));
    EXPECT_EQ(g_block.read_pos, 4u);
    EXPECT_FALSE(next_line(LINE_TEXT));
    EXPECT_EQ(g_block.read_pos, 4u);
    EXPECT_TRUE(cut_lines("\0abc"s, LINE_SCRIPT).empty());

    // A line longer than the limit comes in pieces that add up to it.
    std::string longline;
    for (int i = 0; i < 12000; i++) longline += char('a' + i % 26);
    std::vector<std::string> pieces = cut_lines(longline + "\r\nz", LINE_TEXT);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0], longline.substr(0, 5000));
    EXPECT_EQ(pieces[1], longline.substr(5000, 5000));
    EXPECT_EQ(pieces[2], longline.substr(10000) + "\n");
    EXPECT_EQ(pieces[3], "z");

    // 5000 characters and CR LF: the line, then an empty one.
    EXPECT_EQ(cut_lines(std::string(5000, 'q') + "\r\n", LINE_SCRIPT),
              (std::vector<std::string>{std::string(5000, 'q'), ""}));
    EXPECT_EQ(cut_lines(std::string(5000, 'q') + "\r\n", LINE_TEXT),
              (std::vector<std::string>{std::string(5000, 'q'), "\n"}));

    // The largest block.
    std::string full(BLOCK_SIZE, 'm');
    full[BLOCK_SIZE - 1] = '\n';
    std::vector<std::string> lines = cut_lines(full, LINE_SCRIPT);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[9], std::string(4999, 'm'));
}

TEST(ReadBlock, SizeLimitEndToEnd) {
    Scratch s;
    // A text entry and a script entry of exactly 50000 bytes are accepted.
    std::string text;
    while (text.size() < BLOCK_SIZE) text += "0123456789abcdefghi\n";
    text.resize(BLOCK_SIZE);
    std::string script = "i 3 7 20\n";
    script += std::string(BLOCK_SIZE - script.size(), 'r');  // pieces of an 'r' line: nothing to do
    Archive ok;
    ok.script(script).text("BIG.TXT", text);
    RunResult r = run(s, ok.bytes);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string expected;
    for (char c : text) expected += c == '\n' ? "\r\n" : std::string(1, c);
    EXPECT_EQ(read_file(s.file("BIG.TXT")), expected);
    EXPECT_EQ(row_text(7, 3, 36), "Installation completed successfully!");

    // One byte more ends the run before anything of it is read; the text
    // entry's target was already created.
    struct Over {
        int kind;
        uint32_t size;
        const char *message;
    };
    for (Over o : {Over{1, 50001, "--- internal error #BA [50001]\n"}, Over{2, 50001, "--- internal error #BA [50001]\n"},
                   Over{1, 4294967295u, "--- internal error #BA [-1]\n"}}) {
        Scratch t;
        Archive a;
        a.header(o.kind, o.kind == 1 ? "OVER.TXT" : "", o.size).bytes += std::string(60000, 'a');
        RunResult over = run(t, a.bytes);
        EXPECT_EQ(over.status, 1);
        ASSERT_GE(over.out.size(), strlen(o.message));
        EXPECT_EQ(over.out.substr(over.out.size() - strlen(o.message)), o.message);
        if (o.kind == 1) {
            EXPECT_TRUE(exists(t.file("OVER.TXT")));
            EXPECT_EQ(read_file(t.file("OVER.TXT")), "");
        }
        EXPECT_FALSE(exists(t.file("continue.cmd")));
    }
}

TEST(TextEntry, FileContentsFollowTheData) {
    std::string piece_straddle = std::string(4998, 'x') + "NAME\n";   // NA | ME across the 5000 mark
    std::string piece_inside = std::string(4996, 'x') + "NAME\n";     // ends exactly at the mark
    std::string piece_next = std::string(5000, 'x') + "NAME\n";       // starts the second piece
    std::string long_line;
    for (int i = 0; i < 12000; i++) long_line += char('a' + i % 7);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc\ndef\n", "abc\r\ndef\r\n"},
        {"abc\r\ndef\r\n", "abc\r\ndef\r\n"},
        {"abc\ndef", "abc\r\ndef"},
        {"\n", "\r\n"},
        {"\r\n", "\r\n"},
        {"a\n\nb\n", "a\r\n\r\nb\r\n"},
        {"a\rb\n", "a\rb\r\n"},
        {"abc\r", "abc\r"},
        {"a\r\r\n", "a\r\r\n"},
        {"ab\0cd\nef\n"s, "ab"},
        {"\0abc\n"s, ""},
        {"", ""},
        {"\x01\x1b\x7f\x80\xe0\xff\t\n", "\x01\x1b\x7f\x80\xe0\xff\t\r\n"},
        {"Hi NAME, NAME!\n", "Hi Joe, Joe!\r\n"},
        {"name NAMe\n", "name NAMe\r\n"},
        {"LOG=@TRKDIR@\\LOG\n", "LOG=C:\\T\\LOG\r\n"},
        {"[EMPTY]\n", "[]\r\n"},
        {"a\nEMPTY", "a\r\n"},    // last line, only a variable with an empty value
        {"EMPTY", ""},
        {"EMPTY\n", "\r\n"},
        {piece_straddle, std::string(4998, 'x') + "NAME\r\n"},
        {piece_inside, std::string(4996, 'x') + "Joe\r\n"},
        {piece_next, std::string(5000, 'x') + "Joe\r\n"},
        {long_line + "\n", long_line + "\r\n"},
        {std::string(5000, 'x') + "\r\n", std::string(5000, 'x') + "\r\n"},
        {std::string(4999, 'x') + "\r\nz", std::string(4999, 'x') + "\r\nz"},
        {"NANAME NNAME\n", "NAJoe NJoe\r\n"},  // a name right after a part of one
        // More CR LF text than the writer holds at once: it goes out in pieces.
        {std::string(50000, '\n'), repeat("\r\n", 50000)},
        {repeat("a\n", 25000), repeat("a\r\n", 25000)},
    };
    Scratch s;
    Archive a;
    a.script(kDefine);
    for (size_t i = 0; i < cases.size(); i++) a.text(name_of(i), cases[i].first);
    RunResult r = run(s, a.bytes, kAnswers);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (size_t i = 0; i < cases.size(); i++) {
        ASSERT_TRUE(exists(s.file(name_of(i)))) << name_of(i);
        std::string got = read_file(s.file(name_of(i)));
        EXPECT_EQ(got.size(), cases[i].second.size()) << name_of(i) << ": " << cases[i].first.substr(0, 20);
        EXPECT_TRUE(got == cases[i].second) << name_of(i) << ": " << cases[i].first.substr(0, 20) << " gave "
                                             << got.substr(0, 40);
    }
    EXPECT_EQ(read_file(s.file("continue.cmd")), "@echo off\r\nC:\r\ncd C:\\T\r\n");
}

TEST(TextEntry, EmptyEntryCreatesAnEmptyFileAndUpdatesProgress) {
    Scratch s;
    Archive a;
    a.script("i 1 20 40\n").text("E.TXT", "");
    RunResult r = run(s, a.bytes);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(exists(s.file("E.TXT")));
    EXPECT_EQ(read_file(s.file("E.TXT")), "");
    // Only the text entry draws the bar: full, with 100% at column 1 + 20 - 1.
    EXPECT_EQ(row_text(21, 1, 19), std::string(19, '\xDB'));
    EXPECT_EQ(row_text(21, 20, 4), "100%");
    EXPECT_EQ(row_text(21, 24, 17), std::string(17, '\xDB'));

    // Stopped by a bad entry after it, the status line is still there.
    Scratch t;
    a.entry(9, "X", "");
    RunResult stopped = run(t, a.bytes, "\r");
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(row_text(20, 1, 50), "creating E.TXT" + std::string(36, ' '));
}

TEST(TextEntry, TableStateAtTheTimeOfTheEntryCounts) {
    Scratch s;
    Archive a;
    a.text("PRE.TXT", "NAME @TRKDIR@\n")
        .script("<20 NAME\n")
        .text("MID.TXT", "NAME @TRKDIR@\n")
        .script("@20 @TRKDIR@\n")
        .text("POST.TXT", "NAME @TRKDIR@\n")
        .text("POST.TXT", "short\n");  // the same target again: truncated
    RunResult r = run(s, a.bytes, "\r" "Joe\r" "\\OUT\r");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(s.file("PRE.TXT")), "NAME @TRKDIR@\r\n");
    EXPECT_EQ(read_file(s.file("MID.TXT")), "Joe @TRKDIR@\r\n");
    EXPECT_EQ(read_file(s.file("OUT/POST.TXT")), "short\r\n");
}

TEST(TextEntry, SubstitutionThatOutgrowsTheLineIsReported) {
    // With a 99-character value, 47 + 165 x 99 characters and the newline
    // fill the 16384-byte line room exactly; one character more does not fit.
    const std::string value(99, 'y');
    const std::string keys = "\r" + value + "\r" + "\r";
    const std::string vars(165, 'V');
    Scratch s;
    Archive a;
    a.script("i 1 20 40\n<99 V\n")
        .text("OK.TXT", std::string(47, 'x') + vars + "\n")
        .text("BAD.TXT", "ok\n" + std::string(48, 'x') + vars + "\nafter\n");
    RunResult r = run(s, a.bytes, keys);
    EXPECT_EQ(r.status, 1);
    std::string full;
    for (int i = 0; i < 165; i++) full += value;
    EXPECT_TRUE(read_file(s.file("OK.TXT")) == std::string(47, 'x') + full + "\r\n");
    EXPECT_EQ(read_file(s.file("BAD.TXT")), "ok\r\n");
    EXPECT_EQ(row_text(21, 1, 12), "error [sub] ");
    EXPECT_EQ(row_text(20, 1, 50), "creating BAD.TXT" + std::string(34, ' '));
    EXPECT_EQ(row_text(25, 74, 5), "     ");  // the key prompt came and went
    EXPECT_FALSE(exists(s.file("continue.cmd")));
}

TEST(TextEntry, TargetThatCannotBeCreatedIsReported) {
    Scratch s;
    Archive a;
    a.script("i 1 20 40\n").binary("D", "file").text("D\\X.TXT", "hello\n");
    RunResult r = run(s, a.bytes, "\r");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(row_text(20, 1, 50), "creating D\\X.TXT" + std::string(34, ' '));
    EXPECT_EQ(row_text(21, 1, 12), "error [op1] ");
    EXPECT_EQ(read_file(s.file("D")), "file");
    EXPECT_FALSE(exists(s.file("continue.cmd")));
}

TEST(TextEntry, WriteAndCloseFailuresAreReported) {
    struct Case {
        std::string data;
        const char *message;
    };
    // A short file fails only when it is closed; one whose CR LF lines
    // outgrow the writer's buffer while it is written.
    for (const Case &c : {Case{"hi\n", "error [cl1] "}, Case{std::string(50000, '\n'), "error [fp1] "}}) {
        Scratch s;
        Archive a;
        a.script("i 1 20 40\n").text("FULL.TXT", c.data);
        write_file(s.file("archive.trv"), a.bytes);
        RunResult r;
        {
            FileSizeLimit limit(0);  // every write to a file fails
            r = run_path(s, s.file("archive.trv").c_str(), "\r");
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(row_text(21, 1, 12), c.message);
    }
}

namespace {

// What a text entry's data becomes, line by line: each line cut, substituted
// and written with CR LF, one at a time.  False when a line does not fit.
bool by_lines(const std::string &data, std::string *out) {
    load_block(data);
    out->clear();
    while (next_line(LINE_TEXT)) {
        if (!substitute_all(g_line, sizeof g_line)) return false;
        for (const char *c = g_line; *c; c++) *out += *c == '\n' ? "\r\n" : std::string(1, *c);
    }
    return true;
}

// The same data through the entry writer into a file.
TextResult whole(const Scratch &s, const std::string &data, std::string *out) {
    load_block(data);
    static TargetFile target;
    target_reset(target);
    target.fd = open(s.file("OUT.TXT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    target.open = true;
    TextResult result = text_put_block(target, ENDS_CRLF);
    target_close(target);
    *out = read_file(s.file("OUT.TXT"));
    return result;
}

}  // namespace

// The entry writer copies lines no name can touch straight from the block:
// random texts of names, parts of names, CRs, LFs, NULs and lines longer than
// the cutter's limit come out byte for byte as the line-by-line way makes them.
TEST(TextEntry, WholeEntryWriterMatchesLineByLine) {
    struct Table {
        std::vector<std::pair<const char *, const char *>> vars;
    };
    const Table tables[] = {
        {{}},
        {{{"@TRKDIR@", "C:\\APPS"}, {"@USER@", "joe"}, {"@HOST@", "chat.example.org"}}},
        {{{"NAME", "Joe"}, {"N", ""}, {"AA", "A"}, {"", "never"}, {"@", "@@"}}},
        {{{"ab", "a"}, {"x\r", "CR"}, {"\r", "<cr>"}, {"\n", "<lf>"}, {"b", "ab"}}},
    };
    const char *pieces[] = {"a", "b", "x", "@", "NAME", "@TRKDIR@", "@USER", "AA", "\r", "\n", "\r\n", " "};
    std::mt19937 rng(21);
    Scratch s;
    for (const Table &t : tables) {
        variables_reset();
        for (auto &v : t.vars) {
            Variable &r = g_vars.records[g_vars.count++];
            snprintf(r.name, sizeof r.name, "%s", v.first);
            snprintf(r.value, sizeof r.value, "%s", v.second);
        }
        for (int round = 0; round < 150; round++) {
            std::string data;
            size_t size = rng() % 4 == 0 ? BLOCK_SIZE - rng() % 100 : rng() % 400;
            while (data.size() < size) {
                unsigned pick = rng() % 100;
                if (pick < 3) data += std::string(4990 + rng() % 30, 'x');  // around the cutter's limit
                else if (pick < 4 && round % 5 == 0) data += '\0';
                else data += pieces[rng() % (sizeof pieces / sizeof *pieces)];
            }
            data.resize(size);
            std::string expected, got;
            bool fits = by_lines(data, &expected);
            TextResult result = whole(s, data, &got);
            ASSERT_EQ(result, fits ? TEXT_DONE : TEXT_NO_ROOM) << "table " << (&t - tables) << " round " << round;
            if (!fits) continue;
            ASSERT_EQ(got.size(), expected.size()) << "table " << (&t - tables) << " round " << round;
            ASSERT_TRUE(got == expected) << "table " << (&t - tables) << " round " << round;
        }
    }
    variables_reset();
}
