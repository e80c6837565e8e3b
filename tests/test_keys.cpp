// Key decoder and CP437 table: terminal byte strings in, PC keystroke bytes out.
//
// The decoder cases are fed as a reader feeds them: chunk by chunk with more
// bytes possibly to come, then once more after the wait for the rest of a
// sequence has run out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keys.h"

using namespace std::string_literals;

namespace {

#define ESC "\x1b"

// Decodes every complete key in buf, appending its bytes to keys; stops at an
// unfinished key when more_may_come.  Checks the decoder's promises on the way.
void drain(std::string &buf, bool more_may_come, std::string &keys) {
    while (!buf.empty()) {
        uint8_t out[KEY_OUT_MAX] = {0xAA, 0xAA};
        size_t out_n = 99;
        size_t used = key_decode(reinterpret_cast<const uint8_t *>(buf.data()), buf.size(), more_may_come,
                                 out, &out_n);
        EXPECT_LE(used, buf.size());
        EXPECT_LE(out_n, KEY_OUT_MAX);
        if (used == 0) {
            EXPECT_TRUE(more_may_come) << "nothing used although no more bytes come";
            EXPECT_EQ(out_n, 0u);
            return;
        }
        keys.append(reinterpret_cast<const char *>(out), out_n);
        buf.erase(0, used);
    }
}

// Keys from chunks as a reader sees them; held is how many bytes wait for
// more when the input stops, before the wait runs out.
struct Decoded {
    std::string keys;
    size_t held;
};

Decoded decode_chunks(const std::vector<std::string> &chunks) {
    std::string buf;
    Decoded d{"", 0};
    for (const std::string &chunk : chunks) {
        buf += chunk;
        drain(buf, true, d.keys);
    }
    d.held = buf.size();
    drain(buf, false, d.keys);
    EXPECT_TRUE(buf.empty());
    return d;
}

std::string hex(const std::string &s) {
    std::string h;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02X ", c);
        h += b;
    }
    return h;
}

struct DecodeCase {
    const char *what;
    std::vector<std::string> chunks;
    std::string keys;  // every key byte, after the wait has run out
    size_t held;       // bytes still waiting when the input stopped
};

void check_cases(const std::vector<DecodeCase> &cases) {
    for (const DecodeCase &c : cases) {
        Decoded d = decode_chunks(c.chunks);
        EXPECT_EQ(hex(d.keys), hex(c.keys)) << c.what;
        EXPECT_EQ(d.held, c.held) << c.what;
    }
}

TEST(KeyDecode, PlainBytesAndControls) {
    check_cases({
        {"printable ASCII passes", {"az AZ~09"}, "az AZ~09", 0},
        {"CR is Enter", {"\r"}, "\r", 0},
        {"LF is Enter", {"\n"}, "\r", 0},
        {"CR LF is one Enter", {"\r\n"}, "\r", 0},
        {"CR NUL is one Enter", {"\r\0"s}, "\r", 0},
        {"two CRs are two Enters", {"\r\r"}, "\r\r", 0},
        {"LF CR is two Enters", {"\n\r"}, "\r\r", 0},
        {"DEL is Backspace", {"\x7f"}, "\x08", 0},
        {"BS is Backspace", {"\x08"}, "\x08", 0},
        {"Tab", {"\t"}, "\t", 0},
        {"Ctrl+A and Ctrl+Z pass", {"\x01\x1a"}, "\x01\x1a", 0},
        {"Ctrl+backslash passes", {"\x1c"}, "\x1c", 0},
        {"NUL is Ctrl+@, never a lone prefix", {"\0"s "a"}, "\0\x03"s "a", 0},
    });
}

TEST(KeyDecode, Escape) {
    check_cases({
        {"lone ESC waits, then is Esc", {ESC}, ESC, 1},
        {"ESC ESC: first is Esc at once", {ESC ESC}, ESC ESC, 1},
        {"ESC then the rest of a sequence", {ESC, "[A"}, "\xe0\x48", 0},
        {"Alt+letter dropped whole", {ESC "a" "b"}, "b", 0},
        {"Alt+Enter dropped whole", {ESC "\r"}, "", 0},
        {"Alt+UTF-8 character dropped whole", {ESC "\xc3\xa9" "x"}, "x", 0},
        {"Alt+UTF-8 split waits for the character", {ESC "\xc3", "\xa9"}, "", 0},
        {"ESC [ then nothing is dropped", {ESC "["}, "", 2},
        {"ESC O then nothing is dropped", {ESC "O"}, "", 2},
        {"unfinished CSI dropped", {ESC "[1;"}, "", 4},
        {"unfinished Linux F-key dropped", {ESC "[["}, "", 3},
    });
}

TEST(KeyDecode, CursorAndEditingKeys) {
    check_cases({
        {"CSI arrows", {ESC "[A" ESC "[B" ESC "[C" ESC "[D"}, "\xe0\x48\xe0\x50\xe0\x4d\xe0\x4b", 0},
        {"SS3 arrows", {ESC "OA" ESC "OB" ESC "OC" ESC "OD"}, "\xe0\x48\xe0\x50\xe0\x4d\xe0\x4b", 0},
        {"Home End as H F", {ESC "[H" ESC "[F" ESC "OH" ESC "OF"}, "\xe0\x47\xe0\x4f\xe0\x47\xe0\x4f", 0},
        {"Home End as 1~ 4~ 7~ 8~", {ESC "[1~" ESC "[4~" ESC "[7~" ESC "[8~"}, "\xe0\x47\xe0\x4f\xe0\x47\xe0\x4f", 0},
        {"Ins Del PgUp PgDn", {ESC "[2~" ESC "[3~" ESC "[5~" ESC "[6~"}, "\xe0\x52\xe0\x53\xe0\x49\xe0\x51", 0},
        {"modifiers ignored", {ESC "[1;5A" ESC "[1;2H" ESC "[3;5~" ESC "[1;3D"}, "\xe0\x48\xe0\x47\xe0\x53\xe0\x4b", 0},
        {"rxvt modified forms", {ESC "[2^" ESC "[3$" ESC "[5@" ESC "[a" ESC "Od"}, "\xe0\x52\xe0\x53\xe0\x49\xe0\x48\xe0\x4b", 0},
        {"sequence split byte by byte", {ESC, "[", "1", ";", "5", "A"}, "\xe0\x48", 0},
        {"keys back to back with text", {"a" ESC "[Cb" ESC "OBc"}, "a\xe0\x4d" "b\xe0\x50" "c", 0},
    });
}

TEST(KeyDecode, FunctionKeys) {
    check_cases({
        {"F1-F4 SS3", {ESC "OP" ESC "OQ" ESC "OR" ESC "OS"}, "\0\x3b\0\x3c\0\x3d\0\x3e"s, 0},
        {"F1-F5 VT220", {ESC "[11~" ESC "[12~" ESC "[13~" ESC "[14~" ESC "[15~"}, "\0\x3b\0\x3c\0\x3d\0\x3e\0\x3f"s, 0},
        {"F6-F10 VT220", {ESC "[17~" ESC "[18~" ESC "[19~" ESC "[20~" ESC "[21~"}, "\0\x40\0\x41\0\x42\0\x43\0\x44"s, 0},
        {"F1-F5 Linux console", {ESC "[[A" ESC "[[B" ESC "[[C" ESC "[[D" ESC "[[E"}, "\0\x3b\0\x3c\0\x3d\0\x3e\0\x3f"s, 0},
        {"modified F1 forms", {ESC "[1;2P" ESC "O5Q" ESC "[15;5~"}, "\0\x3b\0\x3c\0\x3f"s, 0},
        {"number split across reads", {ESC "[1", "5~"}, "\0\x3f"s, 0},
    });
}

TEST(KeyDecode, UnknownSequencesDroppedWhole) {
    check_cases({
        {"F11 F12", {ESC "[23~" ESC "[24~" "x"}, "x", 0},
        {"Shift+Tab", {ESC "[Z" "x"}, "x", 0},
        {"tilde without number", {ESC "[~" "x"}, "x", 0},
        {"unknown number", {ESC "[99~" "x"}, "x", 0},
        {"device report ending in a key's letter", {ESC "[?1;2c" ESC "[>0;1;0c" "x"}, "x", 0},
        {"intermediate byte makes it no key", {ESC "[1 A" "x"}, "x", 0},
        {"bracketed paste marks around text", {ESC "[200~" "ab" ESC "[201~"}, "ab", 0},
        {"SGR mouse report", {ESC "[<0;10;5M" "x"}, "x", 0},
        {"unknown SS3", {ESC "Ox" "y"}, "y", 0},
        {"Linux console unknown letter", {ESC "[[Z" "x"}, "x", 0},
        {"huge number does not wrap to a key", {ESC "[4294967298~" "x"}, "x", 0},
        {"control byte ends a CSI early and counts", {ESC "[1\r"}, "\r", 0},
        {"ESC inside a CSI starts a new sequence", {ESC "[1" ESC "[A"}, "\xe0\x48", 0},
        {"byte above 0x7F ends a CSI early", {ESC "[1\xc3\xa9"}, "\x82", 0},
        {"OSC ended by BEL", {ESC "]0;title\x07" "x"}, "x", 0},
        {"OSC ended by ST", {ESC "]11;rgb:0000/0000/0000" ESC "\\" "x"}, "x", 0},
        {"DCS reply", {ESC "P1$r0m" ESC "\\" "x"}, "x", 0},
        {"APC, PM and SOS", {ESC "_a" ESC "\\" ESC "^b" ESC "\\" ESC "Xc" ESC "\\" "x"}, "x", 0},
        {"ESC inside a string ends it and starts a key", {ESC "]0;t" ESC "[A"}, "\xe0\x48", 0},
        {"X10 mouse report with raw bytes", {ESC "[M !!" "x", ESC "[M\xff\xc3\xa9" "x"}, "xx", 0},
    });
}

TEST(KeyDecode, Utf8ToCp437) {
    check_cases({
        {"e acute", {"\xc3\xa9"}, "\x82", 0},
        {"u umlaut and full block", {"\xc3\xbc\xe2\x96\x88"}, "\x81\xdb", 0},
        {"graphic glyphs give low bytes", {"\xe2\x98\xba\xe2\x86\x90"}, "\x01\x1b", 0},
        {"no-break space", {"\xc2\xa0"}, "\xff", 0},
        {"character split across reads", {"\xe2", "\x96", "\x88"}, "\xdb", 0},
        {"euro sign is not CP437", {"\xe2\x82\xac" "x"}, "x", 0},
        {"4-byte emoji is not CP437", {"\xf0\x9f\x98\x80" "x"}, "x", 0},
        {"stray continuation byte", {"\x80" "x"}, "x", 0},
        {"invalid lead byte", {"\xff" "x"}, "x", 0},
        {"lead byte then ASCII keeps the ASCII", {"\xc3" "x"}, "x", 0},
        {"overlong slash", {"\xc0\xaf" "x"}, "x", 0},
        {"overlong 3-byte form", {"\xe0\x80\xaf" "x"}, "x", 0},
        {"surrogate half", {"\xed\xa0\x80" "x"}, "x", 0},
        {"above U+10FFFF", {"\xf4\x90\x80\x80" "x"}, "x", 0},
        {"unfinished character dropped after the wait", {"\xe2\x96"}, "", 2},
    });
}

// A reader with a buffer of KEY_SEQ_MAX bytes or more must always progress,
// even while more bytes may come.
TEST(KeyDecode, LongUnfinishedSequenceIsDropped) {
    for (std::string seq : {ESC "[" + std::string(KEY_SEQ_MAX, '1'), ESC "[" + std::string(KEY_SEQ_MAX, ';'),
                            ESC "O" + std::string(KEY_SEQ_MAX, '5')}) {
        seq.resize(KEY_SEQ_MAX);
        uint8_t out[KEY_OUT_MAX];
        size_t out_n = 99;
        size_t used = key_decode(reinterpret_cast<const uint8_t *>(seq.data()), seq.size(), true, out, &out_n);
        EXPECT_EQ(used, KEY_SEQ_MAX) << hex(seq);
        EXPECT_EQ(out_n, 0u);
    }
}

// Every input of up to three bytes from an alphabet of sequence pieces: the
// decoder progresses when no more bytes come, and a prefix byte 0x00 always
// comes with its scan code (the reader holds the scan code back).
TEST(KeyDecode, ShortInputsKeepTheRules) {
    const uint8_t alphabet[] = {0x1B, '[', 'O', '1', ';', '~', 'A', 'P', 0x00, 0x0D, 0x0A, 0x7F, 0xC3, 0xA9, 0xE2, 0x80, 0xFF};
    const size_t k = sizeof alphabet;
    for (size_t len = 1; len <= 3; len++) {
        size_t total = 1;
        for (size_t i = 0; i < len; i++) total *= k;
        for (size_t code = 0; code < total; code++) {
            uint8_t in[3];
            size_t rest = code;
            for (size_t i = 0; i < len; i++, rest /= k) in[i] = alphabet[rest % k];
            for (bool more : {false, true}) {
                uint8_t out[KEY_OUT_MAX];
                size_t out_n = 99;
                size_t used = key_decode(in, len, more, out, &out_n);
                std::string what = hex(std::string(reinterpret_cast<char *>(in), len)) + (more ? "more" : "end");
                ASSERT_LE(used, len) << what;
                ASSERT_LE(out_n, KEY_OUT_MAX) << what;
                if (!more) {
                    ASSERT_GT(used, 0u) << what;
                }
                if (out_n == 2) {
                    ASSERT_TRUE(out[0] == KEY_PREFIX_FUNCTION || out[0] == KEY_PREFIX_EDIT) << what;
                }
                if (out_n >= 1 && out[0] == KEY_PREFIX_FUNCTION) {
                    ASSERT_EQ(out_n, 2u) << what;
                }
            }
        }
    }
}

TEST(Cp437, WellKnownGlyphs) {
    struct {
        uint8_t c;
        const char *glyph;
    } cases[] = {
        {0x00, " "},          {0x01, u8"\u263A"}, {0x08, u8"\u25D8"}, {0x0A, u8"\u25D9"},
        {0x0D, u8"\u266A"},   {0x1B, u8"\u2190"}, {0x1F, u8"\u25BC"}, {0x20, " "},
        {0x41, "A"},          {0x7E, "~"},        {0x7F, u8"\u2302"}, {0x80, u8"\u00C7"},
        {0x82, u8"\u00E9"},   {0x9E, u8"\u20A7"}, {0xB0, u8"\u2591"}, {0xB3, u8"\u2502"},
        {0xC9, u8"\u2554"},   {0xDB, u8"\u2588"}, {0xE1, u8"\u00DF"}, {0xFE, u8"\u25A0"},
        {0xFF, u8"\u00A0"},
    };
    for (const auto &c : cases) EXPECT_STREQ(cp437_utf8(c.c), c.glyph) << "byte " << int(c.c);
}

// No byte of the screen can reach the terminal as a control character.
TEST(Cp437, GlyphsHoldNoControlBytes) {
    for (int c = 0; c < 256; c++) {
        const char *g = cp437_utf8(uint8_t(c));
        ASSERT_NE(g[0], '\0') << "byte " << c;
        for (const char *p = g; *p; p++) {
            unsigned char b = static_cast<unsigned char>(*p);
            EXPECT_TRUE(b >= 0x20 && b != 0x7F) << "byte " << c;
        }
    }
}

// Typing a glyph gives back its byte, through the same path as a keystroke;
// the blank of 0x00 comes back as a space.
TEST(Cp437, EveryGlyphTypedGivesItsByte) {
    for (int c = 0; c < 256; c++) {
        Decoded d = decode_chunks({cp437_utf8(uint8_t(c))});
        std::string want(1, char(c == 0x00 ? 0x20 : c));
        EXPECT_EQ(hex(d.keys), hex(want)) << "byte " << c;
        EXPECT_EQ(cp437_from_codepoint(cp437_codepoint(uint8_t(c))), c == 0x00 ? 0x20 : c) << "byte " << c;
    }
}

TEST(Cp437, CodePointsWithoutAByte) {
    for (uint32_t cp : {0x00u, 0x0Au, 0x1Bu, 0x7Fu, 0x80u, 0x9Fu, 0x20ACu, 0x03B2u, 0x1F600u, 0x110000u})
        EXPECT_EQ(cp437_from_codepoint(cp), -1) << std::hex << cp;
}

}  // namespace

// A string longer than a reader holds: its start is dropped by key_decode,
// which says so through key_string_open, and the rest by key_skip_string up
// to the string's end, whatever the chunks.
TEST(KeyDecode, LongStringSkippedToItsEnd) {
    const std::string body(3 * KEY_SEQ_MAX, 'a');
    struct Case {
        const char *what;
        std::string bytes;
        std::string keys;
    };
    const Case cases[] = {
        {"OSC ended by BEL", ESC "]0;" + body + "\x07" "xy", "xy"},
        {"DCS ended by ST", ESC "P" + body + ESC "\\" "xy", "xy"},
        {"ESC before a key ends it and the key counts", ESC "]" + body + ESC "[A", "\xe0\x48"},
    };
    for (const Case &c : cases) {
        for (size_t chunk : {size_t(1), size_t(7), KEY_SEQ_MAX, size_t(1000)}) {
            std::string pending, keys;
            bool open = false;
            for (size_t at = 0; at < c.bytes.size(); at += chunk) {
                pending += c.bytes.substr(at, chunk);
                for (;;) {  // as the terminal's key reader does while more may come
                    const uint8_t *in = reinterpret_cast<const uint8_t *>(pending.data());
                    size_t used;
                    if (open) {
                        used = key_skip_string(in, pending.size(), &open);
                        if (!open && used == 0) continue;  // an ESC that ends it starts the next key
                    } else {
                        uint8_t out[KEY_OUT_MAX];
                        size_t out_n = 0;
                        used = pending.empty() ? 0 : key_decode(in, pending.size(), true, out, &out_n);
                        keys.append(reinterpret_cast<const char *>(out), out_n);
                        open = used > 0 && out_n == 0 && key_string_open(in, pending.size(), used);
                    }
                    if (used == 0) break;
                    pending.erase(0, used);
                }
            }
            EXPECT_EQ(hex(keys), hex(c.keys)) << c.what << ", chunks of " << chunk;
            EXPECT_FALSE(open) << c.what;
        }
    }
    // Short strings never leave the reader skipping.
    const std::string osc = ESC "]0;t\x07";
    EXPECT_FALSE(key_string_open(reinterpret_cast<const uint8_t *>(osc.data()), osc.size(), osc.size()));
}
