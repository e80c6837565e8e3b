// The terminal's character set: glyphs in a non-UTF-8 locale (ASCII with the
// line-drawing set, Latin-1) and typed bytes decoded in it.  The Latin-1
// locale is compiled into a scratch directory with localedef.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "console/charset.h"
#include "console/keys.h"
#include "tests/harness.h"

// glibc's newlocale keeps the list it splits LOCPATH into (a leak of the C
// library, once per call with LOCPATH set): not reported in sanitizer builds.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:__argz_add_sep\n";
}

namespace {

// The bytes the terminal gets for a row of CP437 characters, frame end included.
std::string shown(const std::string &cp437) {
    std::string out;
    for (unsigned char c : cp437) {
        char glyph[CHARSET_GLYPH_MAX];
        out.append(glyph, charset_glyph(c, glyph));
    }
    return out + charset_frame_end();
}

// Decodes typed bytes into CP437 keys, as the terminal reader does.
std::string typed(const std::string &bytes) {
    std::string keys;
    size_t i = 0;
    while (i < bytes.size()) {
        uint8_t out[KEY_OUT_MAX];
        size_t n = 0;
        size_t used = key_decode(reinterpret_cast<const uint8_t *>(bytes.data()) + i, bytes.size() - i, false, out, &n);
        if (used == 0) break;
        keys.append(reinterpret_cast<char *>(out), n);
        i += used;
    }
    return keys;
}

class Charset : public ::testing::Test {
  protected:
    void TearDown() override { charset_use(nullptr); }
};

}  // namespace

// In plain ASCII every glyph is one printable ASCII character: box lines,
// corners and shades from the line-drawing set (switched in and out only
// where needed, and out again at the end of the frame), double lines as
// single ones, the rest as look-alikes.
TEST_F(Charset, AsciiUsesLineDrawingAndLookAlikes) {
    charset_use("C");
    EXPECT_FALSE(charset_is_utf8());
    EXPECT_EQ(shown("\xD5\xCD\xCD\xB8 A\xB3"), "\x1b(0lqqk\x1b(B A\x1b(0x\x1b(B");
    EXPECT_EQ(shown("\xDB\xDB\xB0\xB0" "42%"), "##\x1b(0aa\x1b(B" "42%");
    EXPECT_EQ(shown(std::string("M\x81ller \x82t\x82 \xE0\x01\x7F\x00", 15)), "Muller ete ao^ ");
    for (int c = 0; c < 256; c++) {
        std::string s = shown(std::string(1, char(c)));
        if (s.size() > 1) s = s.substr(3, 1);  // inside the switches
        ASSERT_EQ(s.size(), 1u) << c;
        EXPECT_TRUE(s[0] >= 0x20 && s[0] < 0x7F) << c;
    }
    EXPECT_EQ(typed("a\xE9" "b\x1b[D"), "ab\xE0\x4B");  // bytes outside ASCII are no characters
}

// In Latin-1 the letters and signs Latin-1 has go out as its bytes and are
// decoded from them; box lines still come from the line-drawing set.
TEST_F(Charset, Latin1LettersBothWays) {
    th::Scratch s;
    std::string cmd = "localedef -i en_US -f ISO-8859-1 " + s.path + "/en_US.ISO-8859-1 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << "localedef failed (scripts/deps.sh installs the locales package)";
    setenv("LOCPATH", s.path.c_str(), 1);
    charset_use("en_US.ISO-8859-1");
    unsetenv("LOCPATH");
    ASSERT_FALSE(charset_is_utf8());
    EXPECT_EQ(shown("M\x81ller \x82\xE1 \xF8\xF1\x9C \xB3\xC4"), "M\xFCller \xE9\xDF \xB0\xB1\xA3 \x1b(0xq\x1b(B");
    EXPECT_EQ(shown("\x01\xE0"), "oa");  // neither Latin-1 nor line drawing: look-alikes
    EXPECT_EQ(typed("M\xFCller \xE9\xA4\xDF\x1b[D"), "M\x81ller \x82\xE1\xE0\x4B");  // ¤: CP437 lacks it
}

// UTF-8 is the default: no locale set, a UTF-8 locale, or one that is not
// installed but says UTF-8.  Another locale that is not installed is ASCII.
TEST_F(Charset, WhichLocale) {
    struct Case {
        const char *name;
        bool utf8;
    } cases[] = {{nullptr, true}, {"", true}, {"C.UTF-8", true}, {"xx_YY.utf8", true},
                 {"C", false}, {"POSIX", false}, {"xx_YY.ISO-8859-1", false}};
    for (const Case &c : cases) {
        charset_use(c.name);
        EXPECT_EQ(charset_is_utf8(), c.utf8) << (c.name ? c.name : "null");
    }
    charset_use(nullptr);
    EXPECT_EQ(shown("\xB3\x82"), "\xE2\x94\x82\xC3\xA9");

    // LC_ALL before LC_CTYPE before LANG; an empty one does not count.
    const char *vars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; i++) {
        const char *v = getenv(vars[i]);
        had[i] = v != nullptr;
        if (v) saved[i] = v;
    }
    struct Env {
        const char *lc_all, *lc_ctype, *lang;
        bool utf8;
    } envs[] = {{nullptr, nullptr, nullptr, true}, {"", "C", "C.UTF-8", false},
                {"C.UTF-8", "C", "C", true}, {nullptr, nullptr, "POSIX", false}};
    for (const Env &e : envs) {
        const char *values[] = {e.lc_all, e.lc_ctype, e.lang};
        for (int i = 0; i < 3; i++) values[i] ? setenv(vars[i], values[i], 1) : unsetenv(vars[i]);
        charset_init();
        EXPECT_EQ(charset_is_utf8(), e.utf8) << (e.lang ? e.lang : "no LANG");
    }
    for (int i = 0; i < 3; i++) had[i] ? setenv(vars[i], saved[i].c_str(), 1) : unsetenv(vars[i]);
}
