// --json: one document on standard output, as Python's json module reads it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/harness.h"

using namespace th;

namespace {

// The fields Python reads from a document, in a fixed order, one line.
std::string parsed(const std::string &document, const std::string &fields) {
    // Each field is printed through repr and joined with spaces, so strings show quoted and a null
    // shows as None; field names are split on whitespace. Example: "status code" on an ok document
    // gives "'ok' None".
    return python_json(document, "print(' '.join(repr(d[f]) for f in '" + fields + "'.split()))\n");
}

}  // namespace

TEST(Json, InstallSummaryCountsAndErrorCode) {
    Scratch s;
    Archive a;
    a.script("@60 @TRKDIR@\n").binary("A.BIN", pattern(5000)).text("B\\C.TXT", "c\n");
    write_file(s.file("a.trv"), a.bytes);
    // The summary's counts are read in this order after the command, status, code and exit fields.
    const std::string fields = "command status code exit written unchanged kept";
    RunResult r = run_binary({TARVIK_INSTALL_BIN, "--json", "--target", "I", "--no-continue-cmd", "a.trv"}, "", s.path);
    EXPECT_EQ(r.status, 0) << r.err;
    // The first run writes both files into an empty target: written 2.
    EXPECT_EQ(parsed(r.out, fields), "'install' 'ok' None 0 2 0 0\n");
    r = run_binary({TARVIK_INSTALL_BIN, "--json", "--target", "I", "--no-continue-cmd", "a.trv"}, "", s.path);
    // A second run over the same target finds both files as the archive has them: unchanged 2,
    // nothing written.
    EXPECT_EQ(parsed(r.out, fields), "'install' 'ok' None 0 0 2 0\n");

    // An error: its code, and what was written before it.
    unlink(s.file("I/B/C.TXT").c_str());
    // A directory where B/C.TXT must go makes that write fail with code op1. A.BIN, altered to
    // other bytes, is written again before the failure, so written is 1 and kept is 0.
    mkdir(s.file("I/B/C.TXT").c_str(), 0755);
    write_file(s.file("I/A.BIN"), "other");
    r = run_binary({TARVIK_INSTALL_BIN, "--json", "--target", "I", "--no-continue-cmd", "a.trv"}, "", s.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("op1"), std::string::npos) << r.err;
    EXPECT_EQ(parsed(r.out, fields), "'install' 'error' 'op1' 1 1 0 0\n");

    // An error without a code: none in the document either.
    r = run_binary({TARVIK_INSTALL_BIN, "--json", "--set", "@X@=1", "a.trv"}, "", s.path);
    // This error comes before any file is written: exit 1, every count 0 and a null code.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(parsed(r.out, fields), "'install' 'error' None 1 0 0 0\n");
}

TEST(Json, ListEntriesQuestionsAndDamage) {
    Scratch s;
    Archive a;
    a.script("#default @USER@ ops\n@60 @TRKDIR@\n<20 @USER@\n").binary("A.BIN", "ab").text("B\\C.TXT", "c\n");
    write_file(s.file("a.trv"), a.bytes);
    RunResult r = run_binary({TARVIK_INSTALL_BIN, "--list", "--json", "a.trv"}, "", s.path);
    EXPECT_EQ(r.status, 0) << r.err;
    // Offsets 46, 145 and 202 are where each entry starts. The script entry has no mode and an
    // empty name; its questions give kind, max length and default, with None where there is no
    // default.
    EXPECT_EQ(python_json(r.out, "print(d['command'], d['status'], d['code'], d['digest'], d['damage'])\n"
                                 "for e in d['entries']:\n"
                                 "  print(e['offset'], e['kind'], e['mode'], e['size'], e['name'])\n"
                                 "  for q in e.get('questions', []):\n"
                                 "    print(' ', q['name'], q['kind'], q['max'], q['default'])\n"),
              "list ok None none None\n"
                      "46 script None 44 \n"
                      "  @TRKDIR@ install-dir 60 None\n"
                      "  @USER@ text 20 ops\n"
                      "145 binary 0644 2 A.BIN\n"
                      "202 text 0644 2 B\\C.TXT\n");

    // Cut inside the last entry's data: the entries up to it, and where.
    write_file(s.file("cut.trv"), a.bytes.substr(0, a.bytes.size() - 1));
    // Dropping the final byte leaves the last entry's data short, so the listing ends as damaged,
    // with the damage at offset 202, where that entry starts.
    r = run_binary({TARVIK_INSTALL_BIN, "--list", "--json", "cut.trv"}, "", s.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(parsed(r.out, "status code"), "'damaged' 'damaged'\n") << r.out;
    EXPECT_NE(r.out.find("\"damage\":{\"offset\":202,"), std::string::npos) << r.out;

    // A missing archive is an error with code open, not damage.
    r = run_binary({TARVIK_INSTALL_BIN, "--list", "--json", "missing.trv"}, "", s.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(parsed(r.out, "command status code"), "'list' 'error' 'open'\n");
}

TEST(Json, CheckStatusAndCode) {
    Scratch s;
    std::string demo = read_file(TARVIK_DEMO_ARCHIVE);
    std::string flipped = demo;
    // One bit flipped in the middle breaks the digest: status damaged, exit 1.
    flipped[demo.size() / 2] ^= 1;
    Archive bare;
    bare.binary("A.BIN", "a");
    write_file(s.file("demo.trv"), demo);
    write_file(s.file("flipped.trv"), flipped);
    // bare.trv is expected to carry no digest, which gives exit 2, apart from both success and
    // damage.
    write_file(s.file("bare.trv"), bare.bytes);
    // This text is long enough to fill a header yet is not an archive, so the code is not-archive
    // rather than damage.
    write_file(s.file("other.trv"), "not an archive at all, but long enough for a header............");
    const struct {
        const char *file;
        int exit;
        const char *fields;
    } cases[] = {
        {"demo.trv", 0, "'check' 'ok' None 0\n"},
        {"flipped.trv", 1, "'check' 'damaged' 'digest' 1\n"},
        {"bare.trv", 2, "'check' 'no-digest' 'no-digest' 2\n"},
        {"other.trv", 1, "'check' 'error' 'not-archive' 1\n"},
        {"missing.trv", 1, "'check' 'error' 'open' 1\n"},
    };
    // Each case checks the process status against the exit field in the document.
    for (const auto &c : cases) {
        RunResult r = run_binary({TARVIK_INSTALL_BIN, "--check", "--json", c.file}, "", s.path);
        EXPECT_EQ(r.status, c.exit) << c.file;
        EXPECT_EQ(parsed(r.out, "command status code exit"), c.fields) << c.file;
    }
}
