// The host I/O module: writes that the kernel interrupts, shortens or refuses
// (through the fault-injection shim, preloaded into a small program that
// drives the module), replacing a file, hashing a file, decoding UTF-8.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/host_io.h"
#include "harness.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// The bytes the probe writes.
std::string probe_bytes(size_t n) {
    // Byte i is i * 7 + 3 with only its low 8 bits kept, so byte 40 is 283 - 256 = 27; a file cut
    // short must then equal a prefix of this string, which is what the write tests compare
    // against.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = char(i * 7 + 3);
    return s;
}

// Runs the probe in the scratch directory with the case's fault settings first and the shim
// settings appended, so the shim sees both.
th::RunResult probe(const th::Scratch &s, const std::vector<std::string> &args, Env env) {
    env.push_back({"LD_PRELOAD", TARVIK_FAULT_SHIM});
    env.push_back({"TARVIK_FAULT_DIR", s.path});
    // The caller's ASan options are kept and verify_asan_link_order=0 is added, because under ASan
    // a library preloaded ahead of the ASan runtime would otherwise stop the probe at start-up.
    env.push_back({"ASAN_OPTIONS",
                   std::string(getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") + ":verify_asan_link_order=0"});
    std::vector<std::string> argv = {TARVIK_HOST_IO_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    return th::run_binary(argv, "", s.path, env);
}

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    // A directory that cannot be opened yields an empty list. The filter drops only "." and "..",
    // so names such as ".tmp" or "..x" are still listed and would show up as a leftover temporary.
    while (dirent *e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.' || (e->d_name[1] && (e->d_name[1] != '.' || e->d_name[2]))) names.push_back(e->d_name);
    if (d) closedir(d);
    // readdir gives no fixed order, so the names are sorted before being compared with an expected
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(HostIo, WriteAllThroughInterruptedShortAndRefusedWrites) {
    const size_t kSize = 100000;
    // status is the probe's exit status, and stored is both the byte count in the "written" line
    // and the length of the expected prefix on disk; for example, a 5000-byte limit fed in
    // 1000-byte writes leaves exactly 5000 bytes.
    struct Case {
        const char *what;
        Env faults;
        int status;
        size_t stored;  // bytes on disk afterwards
        const char *error;
    } cases[] = {
        {"plain", {}, 0, kSize, nullptr},
        {"short writes", {{"TARVIK_FAULT_SHORT", "999"}}, 0, kSize, nullptr},
        {"interrupted writes", {{"TARVIK_FAULT_EINTR", "1"}}, 0, kSize, nullptr},
        {"interrupted short writes", {{"TARVIK_FAULT_EINTR", "1"}, {"TARVIK_FAULT_SHORT", "333"}}, 0, kSize, nullptr},
        {"a write that takes nothing", {{"TARVIK_FAULT_ZERO", "1"}}, 1, 0, "No space left on device"},
        {"a full disk part way", {{"TARVIK_FAULT_BYTES", "5000"}, {"TARVIK_FAULT_SHORT", "1000"}}, 1, 5000,
         "No space left on device"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        th::Scratch s;
        th::RunResult r = probe(s, {"write", s.file("out"), std::to_string(kSize)}, c.faults);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(th::read_file(s.file("out")), probe_bytes(c.stored));
        // The probe always prints the count it reached, and on failure it prints the error text on
        // a second line; a write that takes nothing is reported the same way as a full disk.
        std::string expect = "written " + std::to_string(c.stored) + "\n";
        if (c.error) expect += std::string("error ") + c.error + "\n";
        EXPECT_EQ(r.out, expect);
    }
}

TEST(HostIo, CloseEachClosesTheGivenDescriptorsAndNoneBetween) {
    // Seven descriptors in a row; four given out of order (two runs), the
    // one between the runs, the one before them and the last kept.
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    int fds[7];
    for (int i = 0; i < 7; i++) {
        fds[i] = 900 + i;  // numbers in a row, whatever the process holds
        // F_GETFD fails on a number that is not open, so each of the seven is checked free before
        // dup3 places a copy of /dev/null there.
        ASSERT_LT(fcntl(fds[i], F_GETFD), 0) << fds[i] << " is taken";
        ASSERT_EQ(dup3(null, fds[i], O_CLOEXEC), fds[i]);
    }
    close(null);
    int closing[] = {fds[4], fds[1], fds[5], fds[2]};
    host_close_each(closing, 4);
    const bool closed[7] = {false, true, true, false, true, true, false};
    for (int i = 0; i < 7; i++) {
        bool open_now = fcntl(fds[i], F_GETFD) >= 0;
        EXPECT_EQ(open_now, !closed[i]) << "descriptor " << i;
        // Descriptors still open are closed here, so a failed expectation does not leave them to
        // later tests.
        if (open_now) close(fds[i]);
    }
    host_close_each(nullptr, 0);  // nothing held: nothing happens
}

TEST(HostIo, ReplaceFileIsWholeOrNothing) {
    const size_t kSize = 70000;
    struct Case {
        const char *what;
        Env faults;
        bool directory;  // the name is taken by a directory
        const char *error;
    } cases[] = {
        {"replaced", {{"TARVIK_FAULT_SHORT", "4096"}, {"TARVIK_FAULT_EINTR", "1"}}, false, nullptr},
        {"full disk", {{"TARVIK_FAULT_BYTES", "1000"}}, false, "No space left on device"},
        {"a write that takes nothing", {{"TARVIK_FAULT_ZERO", "1"}}, false, "No space left on device"},
        {"closing fails", {{"TARVIK_FAULT_CLOSE", "1"}}, false, "No space left on device"},
        {"a directory in the way", {}, true, "Is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        th::Scratch s;
        if (c.directory) {
            ASSERT_EQ(mkdir(s.file("file").c_str(), 0755), 0);
        } else {
            th::write_file(s.file("file"), "the old contents\n");
        }
        // The arguments are the target, the byte count and the mode in octal.
        th::RunResult r = probe(s, {"replace", s.file("file"), std::to_string(kSize), "640"}, c.faults);
        EXPECT_EQ(names_in(s.path), std::vector<std::string>{"file"});  // no temporary behind
        struct stat st;
        // lstat reports what now holds the name itself, so a directory left in the way is seen as
        // a directory.
        ASSERT_EQ(lstat(s.file("file").c_str(), &st), 0);
        if (!c.error) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(th::read_file(s.file("file")), probe_bytes(kSize));
            // Masking with 07777 drops the file-type bits, so the permission bits must be exactly
            // 0640.
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, std::string("error ") + c.error + "\n");
            if (!c.directory) {
                EXPECT_EQ(th::read_file(s.file("file")), "the old contents\n");
            }
            EXPECT_EQ(S_ISDIR(st.st_mode), c.directory);
        }
    }
    th::Scratch s;  // a directory that is not there: nothing is made
    th::RunResult r = probe(s, {"replace", s.file("none/file"), "10", "600"}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "error No such file or directory\n");
    EXPECT_TRUE(names_in(s.path).empty());
}

TEST(HostIo, HashFileReadsTheRangeAndTellsAShortFile) {
    th::Scratch s;
    std::string data = th::pattern(200000);
    th::write_file(s.file("f"), data);
    int fd = open(s.file("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    unsigned char whole[16], part[16], again[16];
    uint64_t last = 0;
    // seen is static so that the lambda can write it without a capture; after the call it holds
    // the last progress count reported, which must be the whole length.
    static uint64_t seen;
    seen = 0;
    EXPECT_EQ(host_hash_file(fd, 0, data.size(), whole, [](uint64_t done, uint64_t) { seen = done; }), HOST_HASH_OK);
    last = seen;
    EXPECT_EQ(last, data.size());
    // Hashing from offset 100 must differ from the whole-file digest, yet match a separate file
    // holding only those bytes, so the digest depends on the bytes in the range and not on where
    // the range starts.
    EXPECT_EQ(host_hash_file(fd, 100, data.size() - 100, part), HOST_HASH_OK);
    EXPECT_NE(memcmp(whole, part, 16), 0);
    th::write_file(s.file("g"), data.substr(100));
    int gd = open(s.file("g").c_str(), O_RDONLY);
    EXPECT_EQ(host_hash_file(gd, 0, data.size() - 100, again), HOST_HASH_OK);
    EXPECT_EQ(memcmp(part, again, 16), 0);
    // Asking for 200000 bytes from a 199900-byte file reports a short file rather than a digest.
    EXPECT_EQ(host_hash_file(gd, 0, data.size(), again), HOST_HASH_SHORT);
    close(gd);
    close(fd);
    EXPECT_EQ(host_hash_file(-1, 0, 1, again), HOST_HASH_READ_FAILED);
}

// A positive result is the length of the character, and 0 means the bytes end before the character
// does. Negative results mark invalid bytes: in these cases -2 and -3 cover exactly the bytes
// before the one that starts something new. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
TEST(HostIo, DecodeOneUtf8Character) {
    struct Case {
        const char *bytes;
        size_t n;
        int result;
        uint32_t cp;
    } cases[] = {
        {"A", 1, 1, 'A'},
        {"\xC3\xA9", 2, 2, 0xE9},
        {"\xE2\x94\x80x", 4, 3, 0x2500},
        {"\xF0\x9F\x98\x80", 4, 4, 0x1F600},
        {"\xF4\x8F\xBF\xBF", 4, 4, 0x10FFFF},
        {"\xE2\x94", 2, 0, 0},          // cut off
        {"\xC3", 1, 0, 0},              // cut off
        {"\x80", 1, -1, 0},             // a stray continuation byte
        {"\xC0\x81", 2, -1, 0},         // overlong
        {"\xE0\x80\x80", 3, -1, 0},     // overlong
        {"\xED\xA0\x80", 3, -1, 0},     // a surrogate
        {"\xF4\x90\x80\x80", 4, -1, 0}, // past U+10FFFF
        {"\xF5\x80", 2, -1, 0},
        {"\xE2\x94x", 3, -2, 0},        // the third byte starts something else
        {"\xF0\x9F\x98" "A", 4, -3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        uint32_t cp = 0;
        EXPECT_EQ(utf8_decode_one(reinterpret_cast<const unsigned char *>(c.bytes), c.n, &cp), c.result);
        // The code point is compared only when a character was decoded.
        if (c.result > 0) {
            EXPECT_EQ(cp, c.cp);
        }
    }
}

}  // namespace
