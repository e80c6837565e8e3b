// Variable substitution: every occurrence of a name replaced by its value, in
// place, within the room of the caller's buffer; the table applied in the
// order the variables were defined.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "script/variables.h"

namespace {

const char kGuard = '\x5A';

struct Substituted {
    std::string line;
    SubstResult result;
};

// Runs substitute on line in a buffer of room bytes followed by guard bytes,
// and checks that nothing was written behind the room.
Substituted subst(const std::string &line, size_t room, const char *name, const char *value) {
    std::vector<char> buf(room + 32, kGuard);
    memcpy(buf.data(), line.c_str(), line.size() + 1);
    SubstResult result = substitute(buf.data(), room, name, value);
    for (size_t i = room; i < buf.size(); i++) {
        if (buf[i] != kGuard) {
            ADD_FAILURE() << "byte " << i << " written behind a room of " << room;
            break;
        }
    }
    EXPECT_NE(memchr(buf.data(), '\0', room), nullptr) << "line left unterminated";
    return {std::string(buf.data()), result};
}

void define(const char *name, const char *value) {
    Variable &v = g_vars.records[g_vars.count++];
    snprintf(v.name, sizeof v.name, "%s", name);
    snprintf(v.value, sizeof v.value, "%s", value);
}

std::string subst_all(const std::string &line, size_t room = 256, bool *ok = nullptr) {
    std::vector<char> buf(room + 32, kGuard);
    memcpy(buf.data(), line.c_str(), line.size() + 1);
    bool fits = substitute_all(buf.data(), room);
    if (ok) *ok = fits;
    for (size_t i = room; i < buf.size(); i++) EXPECT_EQ(buf[i], kGuard) << "byte " << i;
    return std::string(buf.data());
}

const char *result_name(SubstResult r) {
    return r == SUBST_NONE ? "NONE" : r == SUBST_DONE ? "DONE" : "NO_ROOM";
}

}  // namespace

TEST(Substitute, ReplacesEveryOccurrenceIncludingNewlyFormedOnes) {
    struct Case {
        const char *line, *name, *value, *expected;
        SubstResult result;
    };
    const Case cases[] = {
        // growth: the tail, newline and terminator included, moves right
        {"LOG=@TRKDIR@\\LOG\n", "@TRKDIR@", "D:\\APPS\\CHAT", "LOG=D:\\APPS\\CHAT\\LOG\n", SUBST_DONE},
        // shrinking to nothing
        {"[D]x[D]", "[D]", "", "x", SUBST_DONE},
        // overlapping and newly formed occurrences
        {"AAA", "AA", "B", "BA", SUBST_DONE},
        {"AAAA", "AA", "A", "A", SUBST_DONE},
        {"abb", "ab", "a", "a", SUBST_DONE},
        {"aab", "ab", "ba", "baa", SUBST_DONE},  // equal length, rescanned to the left
        {"aaa", "a", "b", "bbb", SUBST_DONE},
        // case-sensitive, byte exact
        {"name", "NAME", "x", "name", SUBST_NONE},
        {"NAME name NAMe", "NAME", "x", "x name NAMe", SUBST_DONE},
        {"\x80\xff\x80", "\xff", "\x01", "\x80\x01\x80", SUBST_DONE},
        // no occurrence: the line as it was
        {"abc", "zz", "y", "abc", SUBST_NONE},
        {"", "a", "b", "", SUBST_NONE},
        {"ab", "abc", "", "ab", SUBST_NONE},
        // an empty name takes no part
        {"abc", "", "z", "abc", SUBST_NONE},
        // a value that holds its own name: the search goes on behind it
        {"xax", "a", "aa", "xaax", SUBST_DONE},
        {"aXa", "a", "[a]", "[a]X[a]", SUBST_DONE},
        {"cd @T@", "@T@", "C:\\@T@", "cd C:\\@T@", SUBST_DONE},
        {"abab", "ab", "ab", "abab", SUBST_DONE},
    };
    for (const Case &c : cases) {
        Substituted s = subst(c.line, 256, c.name, c.value);
        EXPECT_EQ(s.line, c.expected) << c.line << " / " << c.name << " / " << c.value;
        EXPECT_EQ(s.result, c.result) << c.line << " / " << c.name << " / " << c.value;
    }
}

TEST(Substitute, GrowthIsBoundedByTheRoom) {
    // "aaa" -> "bbbbbb" needs 7 bytes with the terminator: it fits exactly.
    Substituted exact = subst("aaa", 7, "a", "bb");
    EXPECT_EQ(exact.line, "bbbbbb");
    EXPECT_EQ(exact.result, SUBST_DONE);

    // One more occurrence does not fit: the line is as far as it got.
    Substituted over = subst("aaaa", 8, "a", "bb");
    EXPECT_EQ(over.result, SUBST_NO_ROOM);
    EXPECT_EQ(over.line, "bbbbbba");

    // The first replacement already does not fit.
    Substituted first = subst("xax", 4, "a", "aa");
    EXPECT_EQ(first.result, SUBST_NO_ROOM);
    EXPECT_EQ(first.line, "xax");

    // Shrinking and equal-length rewrites need no room beyond the line's own.
    EXPECT_EQ(subst("aaaa", 5, "a", "").line, "");
    Substituted same = subst("abab", 5, "ab", "ba");
    EXPECT_EQ(same.line, "bbaa");
    EXPECT_EQ(same.result, SUBST_DONE);

    // A long line near a large room.
    std::string near(16380, 'x');
    near += "@D@";
    Substituted big = subst(near, 16384, "@D@", "abcd");
    EXPECT_EQ(big.result, SUBST_NO_ROOM);
    EXPECT_EQ(subst(near, 16385, "@D@", "abcd").line, std::string(16380, 'x') + "abcd");
}

// The search after a replacement may resume ln - 1 characters before the
// replacement's start instead of at the start of the line; that must give
// exactly what searching again from the start gives, including where the room
// runs out.
TEST(Substitute, ResumingNearTheReplacementMatchesSearchingFromTheStart) {
    auto naive = [](std::string line, size_t room, const std::string &name, const std::string &value) {
        SubstResult result = SUBST_NONE;
        for (size_t passes = 64 * room; passes > 0; passes--) {
            size_t p = line.find(name);
            if (p == std::string::npos) return Substituted{line, result};
            if (line.size() - name.size() + value.size() + 1 > room) return Substituted{line, SUBST_NO_ROOM};
            line.replace(p, name.size(), value);
            result = SUBST_DONE;
        }
        return Substituted{line, SUBST_NO_ROOM};
    };
    std::mt19937 rng(20240611);
    auto word = [&](const std::string &alphabet, size_t lo, size_t hi) {
        std::string w(std::uniform_int_distribution<size_t>(lo, hi)(rng), ' ');
        for (char &ch : w) ch = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
        return w;
    };
    int seen[3] = {0, 0, 0};
    for (int i = 0; i < 20000; i++) {
        std::string alphabet = i % 2 ? "ab" : "abc";
        std::string line = word(alphabet, 0, 10);
        std::string name = word(alphabet, 1, 3);
        std::string value = word(alphabet, 0, 4);
        if (value.find(name) != std::string::npos) continue;
        size_t room = line.size() + 1 + std::uniform_int_distribution<size_t>(0, 8)(rng);
        Substituted want = naive(line, room, name, value);
        Substituted got = subst(line, room, name.c_str(), value.c_str());
        seen[want.result]++;
        if (got.line != want.line || got.result != want.result) {
            ADD_FAILURE() << "line '" << line << "' name '" << name << "' value '" << value << "' room " << room
                          << ": got '" << got.line << "' " << result_name(got.result) << ", want '" << want.line
                          << "' " << result_name(want.result);
            break;
        }
    }
    // The draw reaches every outcome.
    EXPECT_GT(seen[SUBST_NONE], 100);
    EXPECT_GT(seen[SUBST_DONE], 100);
    EXPECT_GT(seen[SUBST_NO_ROOM], 100);
}

TEST(SubstituteAll, AppliesTheTableInOrderOfDefinition) {
    variables_reset();
    EXPECT_EQ(subst_all("cd @TRKDIR@\n"), "cd @TRKDIR@\n");  // empty table

    // Two records of one name: the earlier one wins.
    variables_reset();
    define("@TRKDIR@", "C:\\A");
    define("@TRKDIR@", "D:\\B");
    EXPECT_EQ(subst_all("@TRKDIR@;@TRKDIR@\n"), "C:\\A;C:\\A\n");

    // A later name inside an earlier value is replaced ...
    variables_reset();
    define("[A]", "x[B]y");
    define("[B]", "z");
    EXPECT_EQ(subst_all("[A]"), "xzy");
    // ... an earlier name inside a later value is not.
    variables_reset();
    define("[B]", "z");
    define("[A]", "x[B]y");
    EXPECT_EQ(subst_all("[A]"), "x[B]y");

    // A record with an empty name (an input command without its name word)
    // takes no part and the rest still apply.
    variables_reset();
    define("", "junk");
    define("N", "v");
    bool ok = false;
    EXPECT_EQ(subst_all("N-N", 256, &ok), "v-v");
    EXPECT_TRUE(ok);
    variables_reset();
}

TEST(SubstituteAll, ReportsALineThatOutgrowsItsRoom) {
    variables_reset();
    define("A", "long value");
    define("B", "b");
    bool ok = true;
    subst_all("AAAAAA B", 32, &ok);
    EXPECT_FALSE(ok);
    std::string fits = subst_all("A B", 32, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(fits, "long value b");
    variables_reset();
}
