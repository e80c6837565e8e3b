// Installing only what a trusted key signed: with --trust (or the trusted
// keys directory) an archive is installed only with a valid signature by one
// of the keys, checked before anything is written, from a file or from the
// archive a self-extracting installer carries; a piped one is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "core/format.h"
#include "tests/harness.h"

using namespace th;

namespace {

const char SCRIPT[] = "i 13 10 54\n@60 @TRKDIR@\n";

// Asks the shell where minisign is; on a zero exit the path is the first line of its output,
// otherwise the result is an empty string, which the minisign test takes as its reason to skip.
std::string minisign_path() {
    RunResult r = run_binary({"/bin/sh", "-c", "command -v minisign"}, "", "/");
    return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "";
}

RunResult tool(const Scratch &s, const std::string &program, const std::vector<std::string> &args,
               const std::string &input = "") {
    // The program comes first and the caller's arguments follow in order; the run starts in the
    // scratch directory, so relative names such as "chat.trv" or "our.pub" resolve there, and
    // input goes to standard input.
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    return run_binary(all, input, s.path);
}

// The key id a public key file names ("untrusted comment: minisign public key
// ID"), as the installer shows it: 16 hex digits (minisign drops leading zeros).
std::string key_id(const Scratch &s, const std::string &pub) {
    std::string text = read_file(s.file(pub));
    std::string line = text.substr(0, text.find('\n'));
    // The id is whatever follows the last space of the first line.
    std::string id = line.substr(line.rfind(' ') + 1);
    // Left-pads to 16 digits: an id "1A2B" of 4 characters gets 12 zeros, giving
    // "0000000000001A2B"; std::min keeps an id of 16 or more characters from making the unsigned
    // count wrap.
    return std::string(16 - std::min<size_t>(16, id.size()), '0') + id;
}

// Sources, a key pair of ours and one of minisign's, and signed archives.
struct Signed {
    // Declared before minisign, so it is built first and the constructor body can write into it.
    Scratch s;
    std::string minisign = minisign_path();
    // Writes the script and a 200000-byte pattern blob, then makes two password-less key pairs;
    // EXPECT rather than ASSERT records a failed keygen without stopping the test.
    Signed() {
        write_file(s.file("setup.scr"), SCRIPT);
        write_file(s.file("blob"), pattern(200000));
        EXPECT_EQ(pack({"keygen", "--no-password", "our.key", "our.pub"}).status, 0);
        EXPECT_EQ(pack({"keygen", "--no-password", "other.key", "other.pub"}).status, 0);
    }
    // Taken by value so the appended entries never reach the caller's vector; every call not
    // starting with "keygen" gets the script and the B.DAT entry after the caller's arguments, so
    // the output name the caller gives comes before them.
    RunResult pack(std::vector<std::string> args) {
        bool entries = args.empty() || args[0] != "keygen";
        if (entries) args.insert(args.end(), {"script:setup.scr", "binary:B.DAT=blob"});
        return tool(s, TARVIK_PACK_BIN, args);
    }
    RunResult install(const std::vector<std::string> &args) { return tool(s, TARVIK_INSTALL_BIN, args); }
};

}  // namespace

// Signs with minisign itself, not the packer, and checks that the installer accepts that
// signature, names the key and prints the trusted comment.
TEST(Trust, SignedByMinisignInstallsWithTrustAndIsReported) {
    Signed t;
    if (t.minisign.empty()) GTEST_SKIP() << "minisign is not installed (scripts/deps.sh installs it)";
    Scratch &s = t.s;
    // Makes a minisign key pair without a password, as ms.pub and ms.key in the scratch directory.
    ASSERT_EQ(tool(s, t.minisign, {"-G", "-W", "-p", "ms.pub", "-s", "ms.key"}).status, 0);
    ASSERT_EQ(t.pack({"chat.trv"}).status, 0);
    // The text after -t is what the installer later prints after the key id.
    ASSERT_EQ(tool(s, t.minisign, {"-S", "-s", "ms.key", "-t", "Tarvik Chat 2.0", "-m", "chat.trv"}).status, 0);
    std::string id = key_id(s, "ms.pub");
    // The second line of the public key file, cut to its first 56 characters, so the loop below
    // passes the key inline as well as by file name.
    std::string base64 = read_file(s.file("ms.pub")).substr(read_file(s.file("ms.pub")).find('\n') + 1, 56);
    for (const std::string &key : {std::string("ms.pub"), base64}) {
        RunResult r = t.install({"--trust", key, "--target", "D", "chat.trv"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Signed by key " + id + ": Tarvik Chat 2.0"), std::string::npos) << r.out;
        EXPECT_EQ(read_file(s.file("D/B.DAT")), pattern(200000));
    }
    // --check and --list both report the checked signature, in the same words.
    RunResult check = t.install({"--check", "--trust", "ms.pub", "chat.trv"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("signature: valid, key " + id + ": Tarvik Chat 2.0"), std::string::npos) << check.out;
    RunResult list = t.install({"--list", "--trust", "ms.pub", "chat.trv"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("signature: valid, key " + id + ": Tarvik Chat 2.0"), std::string::npos) << list.out;
    // Without a trusted key the signature is shown, not taken as checked.
    RunResult unchecked = t.install({"--check", "chat.trv"});
    EXPECT_EQ(unchecked.status, 0);
    EXPECT_NE(unchecked.out.find("signature: by key " + id + ", not checked"), std::string::npos) << unchecked.out;
    // Another trusted key: refused, and --check says so.
    RunResult other = t.install({"--check", "--trust", "our.pub", "chat.trv"});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.out.find("signature: by key " + id + ", which is not trusted"), std::string::npos) << other.out;
}

TEST(Trust, BadOrMissingSignaturesAreRefusedBeforeAnythingIsWritten) {
    Signed t;
    Scratch &s = t.s;
    // Signing writes chat.trv.minisig next to the archive, which the next line reads.
    ASSERT_EQ(t.pack({"--sign", "our.key", "--comment", "Chat", "chat.trv"}).status, 0);
    std::string archive = read_file(s.file("chat.trv")), sig = read_file(s.file("chat.trv.minisig"));
    std::string ours = key_id(s, "our.pub"), other = key_id(s, "other.pub");
    std::string flipped = archive;
    // Flips the lowest bit of the middle byte, so the archive stays the same size but no longer
    // matches its signature.
    flipped[archive.size() / 2] ^= 0x01;
    // A second archive signed by the key that is not trusted, giving a genuine signature by the
    // wrong key.
    ASSERT_EQ(t.pack({"--sign", "other.key", "by_other.trv"}).status, 0);
    struct Case {
        const char *what;
        std::string archive, sig;  // sig "": no signature file
        std::string message;
    } cases[] = {
        {"a flipped byte", flipped, sig, "the archive's signature by key " + ours + " does not match it"},
        {"signed by another key", archive, read_file(s.file("by_other.trv.minisig")),
         "the archive is signed by key " + other + ", which is not trusted (trusted: " + ours + ")"},
        {"unsigned", archive, "", "the archive carries no signature, and only archives signed by the trusted key " + ours},
        {"a truncated signature", archive, sig.substr(0, sig.size() - 30), "the archive's signature is damaged"},
    };
    for (const Case &c : cases) {
        write_file(s.file("test.trv"), c.archive);
        // Removes the previous case's signature file so the "unsigned" case really has none; a
        // failure when the file is absent does not matter.
        unlink(s.file("test.trv.minisig").c_str());
        if (!c.sig.empty()) write_file(s.file("test.trv.minisig"), c.sig);
        RunResult r = t.install({"--trust", "our.pub", "--target", "D", "test.trv"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find("sig: test.trv: " + c.message), std::string::npos) << c.what << ": " << r.err;
        // Refusal must come before anything is written: neither the target directory nor
        // continue.cmd may exist.
        EXPECT_FALSE(exists(s.file("D"))) << c.what;
        EXPECT_FALSE(exists(s.file("continue.cmd"))) << c.what;
        EXPECT_EQ(t.install({"--check", "--trust", "our.pub", "test.trv"}).status, 1) << c.what;
    }
    // The trusted keys directory counts as --trust.
    mkdir(s.file("keys").c_str(), 0755);
    write_file(s.file("keys/ours.pub"), read_file(s.file("our.pub")));
    // A file in the directory that is not a key; the install below still succeeds with it present.
    write_file(s.file("keys/README"), "not a key");
    EXPECT_EQ(t.install({"--trust-dir", "keys", "--target", "K", "chat.trv"}).status, 0);
    // by_other.trv is signed by the other key, which is not in the directory, so it is refused and
    // U is never created.
    RunResult unsigned_dir = t.install({"--trust-dir", "keys", "--target", "U", "by_other.trv"});
    EXPECT_EQ(unsigned_dir.status, 1);
    EXPECT_FALSE(exists(s.file("U")));
    // Keys anyone else may change are not trusted: a group-writable
    // directory or key file is an error.
    chmod(s.file("keys").c_str(), 0775);
    RunResult open_dir = t.install({"--trust-dir", "keys", "--target", "G", "chat.trv"});
    EXPECT_EQ(open_dir.status, 1);
    EXPECT_NE(open_dir.err.find("cannot use the trusted keys directory keys: others may write it"), std::string::npos)
        << open_dir.err;
    // Restores the directory so that only the key file's others-write bit (0646) is left to cause
    // the next refusal.
    chmod(s.file("keys").c_str(), 0755);
    chmod(s.file("keys/ours.pub").c_str(), 0646);
    RunResult open_key = t.install({"--trust-dir", "keys", "--target", "G", "chat.trv"});
    EXPECT_EQ(open_key.status, 1);
    EXPECT_NE(open_key.err.find("the trusted key keys/ours.pub is not safe to trust: others may write it"),
              std::string::npos)
        << open_key.err;
    EXPECT_FALSE(exists(s.file("G")));
    // A key that is not one is an error, not a key less.
    RunResult bad_key = t.install({"--trust", "setup.scr", "--target", "X", "chat.trv"});
    EXPECT_EQ(bad_key.status, 1);
    EXPECT_NE(bad_key.err.find("setup.scr is not a minisign public key"), std::string::npos) << bad_key.err;
}

TEST(Trust, EveryDirectoryAboveTheKeysDirectoryMustBeSafe) {
    Signed t;
    Scratch &s = t.s;
    ASSERT_EQ(t.pack({"--sign", "our.key", "chat.trv"}).status, 0);
    ASSERT_EQ(mkdir(s.file("top").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(s.file("top/etc").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(s.file("top/etc/keys").c_str(), 0755), 0);
    write_file(s.file("top/etc/keys/ours.pub"), read_file(s.file("our.pub")));
    // The installer reports the resolved absolute path, so the TOP placeholder in each refusal is
    // replaced with this before matching.
    std::string top = real_path(s.file("top"));
    const struct {
        mode_t top, etc;
        const char *refusal;  // "" when the keys are used
    } cases[] = {
        {0755, 0755, ""},
        {0755, 0775, "the directory TOP/etc above it: others may write it"},
        {0757, 0755, "the directory TOP above it: others may write it"},
        {01777, 0755, ""},  // sticky: no one else may move the directories in it
    };
    // Counts cases for SCOPED_TRACE and gives each one a fresh target, T0 to T3, so an earlier
    // successful install cannot leave the next target in place.
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(n);
        // Both directories are reset on every case, so one case's modes never carry over into the
        // next.
        chmod(s.file("top").c_str(), c.top);
        chmod(s.file("top/etc").c_str(), c.etc);
        std::string target = "T" + std::to_string(n++);
        RunResult r = t.install({"--trust-dir", "top/etc/keys", "--target", target, "chat.trv"});
        std::string refusal = c.refusal;
        if (refusal.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        refusal.replace(refusal.find("TOP"), 3, top);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot use the trusted keys directory top/etc/keys: " + refusal), std::string::npos)
            << r.err;
        EXPECT_FALSE(exists(s.file(target)));
    }
    // A directory of another user above it: refused too (only root can make one).
    chmod(s.file("top").c_str(), 0755);
    // Runs only as root and only if chown succeeds; otherwise the ownership case is skipped
    // without failing.
    if (geteuid() == 0 && chown(s.file("top/etc").c_str(), 65534, 65534) == 0) {
        RunResult r = t.install({"--trust-dir", "top/etc/keys", "--target", "O", "chat.trv"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("the directory " + top + "/etc above it: it belongs to another user"), std::string::npos)
            << r.err;
        EXPECT_FALSE(exists(s.file("O")));
    }
}

TEST(Trust, SelfExtractingInstallerCarriesItsSignature) {
    Signed t;
    Scratch &s = t.s;
    // A signed, zstd-compressed self-extracting installer built on the stub; the next two lines
    // build an unsigned one and a plain archive to compare against.
    ASSERT_EQ(t.pack({"--sfx", "--zstd=3", "--stub", TARVIK_STUB_BIN, "--sign", "our.key", "--comment",
                      "Tarvik Chat 2.0 setup", "setup"})
                  .status,
              0);
    ASSERT_EQ(t.pack({"--sfx", "--stub", TARVIK_STUB_BIN, "plain-setup"}).status, 0);
    ASSERT_EQ(t.pack({"plain.trv"}).status, 0);
    std::string exe = read_file(s.file("setup"));
    // The last 8 bytes are the trailer's magic: the signed installer ends in version 2, the
    // unsigned one in version 1.
    EXPECT_EQ(exe.substr(exe.size() - 8), "TRVSFX02");
    EXPECT_EQ(read_file(s.file("plain-setup")).substr(read_file(s.file("plain-setup")).size() - 8), "TRVSFX01");
    std::string ours = key_id(s, "our.pub");

    // The installer is run directly; it checks the archive it carries against the trusted key
    // given here.
    RunResult ok = tool(s, "./setup", {"--trust", "our.pub", "--target", "D"});
    ASSERT_EQ(ok.status, 0) << ok.out << ok.err;
    EXPECT_NE(ok.out.find("Signed by key " + ours + ": Tarvik Chat 2.0 setup"), std::string::npos) << ok.out;
    EXPECT_EQ(read_file(s.file("D/B.DAT")), pattern(200000));
    RunResult wrong = tool(s, "./setup", {"--trust", "other.pub", "--target", "W"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("signed by key " + ours + ", which is not trusted"), std::string::npos) << wrong.err;
    EXPECT_FALSE(exists(s.file("W")));
    // The unsigned installer is refused under --trust, and its target never appears.
    RunResult unsigned_sfx = tool(s, "./plain-setup", {"--trust", "our.pub", "--target", "U"});
    EXPECT_EQ(unsigned_sfx.status, 1);
    EXPECT_NE(unsigned_sfx.err.find("carries no signature"), std::string::npos) << unsigned_sfx.err;
    EXPECT_FALSE(exists(s.file("U")));
    // One byte of the archive it carries flipped: refused by the signature.
    std::string flipped = exe;
    // The stub's bytes come first in the file, so indexing 100 past the stub's size changes a byte
    // after the stub code rather than the code itself.
    flipped[read_file(TARVIK_STUB_BIN).size() + 100] ^= 0x01;
    write_file(s.file("flipped"), flipped);
    // The damaged copy is handed to the installer binary as an archive path instead of being run.
    RunResult bad = tool(s, TARVIK_INSTALL_BIN, {"--trust", "our.pub", "--target", "F", "flipped"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("does not match it"), std::string::npos) << bad.err;
    EXPECT_FALSE(exists(s.file("F")));

    // It says what it is under the name it was run by, with its comment, and
    // writes out the archive it carries, decompressed.
    RunResult help = tool(s, "./setup", {"--help"});
    EXPECT_EQ(help.status, 0);
    // The usage line uses "./setup", the name the installer was run by.
    EXPECT_EQ(help.out.substr(0, 24), "Usage: ./setup [OPTION].");
    EXPECT_NE(help.out.find("./setup is a self-extracting installer"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("signature by key " + ours + " (--trust KEY checks it): Tarvik Chat 2.0 setup"),
              std::string::npos)
        << help.out;
    RunResult written = tool(s, "./setup", {"--write-archive", "out.trv"});
    EXPECT_EQ(written.status, 0) << written.err;
    // The compressed installer writes bytes equal to plain.trv, packed without zstd from the same
    // entries, so what it writes is decompressed.
    EXPECT_EQ(read_file(s.file("out.trv")), read_file(s.file("plain.trv")));
    EXPECT_EQ(tool(s, "./plain-setup", {"--write-archive", "out2.trv"}).status, 0);
    EXPECT_EQ(read_file(s.file("out2.trv")), read_file(s.file("plain.trv")));
}

// A piped archive is checked as it streams: refused at once without a
// signature by a trusted key, and installed atomically otherwise, so that
// bytes that do not match the signature put nothing in place.
TEST(Trust, PipedArchivesAreCheckedAsTheyStreamAndInstalledAtomically) {
    Signed t;
    Scratch &s = t.s;
    ASSERT_EQ(t.pack({"--sign", "our.key", "--comment", "Chat", "chat.trv"}).status, 0);
    ASSERT_EQ(t.pack({"--zstd=3", "--sign", "our.key", "--comment", "Chat", "chat.trv.zst"}).status, 0);
    ASSERT_EQ(t.pack({"--sign", "other.key", "other.trv"}).status, 0);
    // Another archive with a digest of its own: re-packed, not damaged.
    write_file(s.file("blob"), pattern(200001));
    ASSERT_EQ(t.pack({"repacked.trv"}).status, 0);
    std::string ours = key_id(s, "our.pub"), other = key_id(s, "other.pub");
    std::string signature = read_file(s.file("chat.trv.minisig")), flipped = read_file(s.file("chat.trv"));
    // The signature with its last 30 bytes cut off, for the damaged-signature case.
    write_file(s.file("cut.minisig"), signature.substr(0, signature.size() - 30));
    flipped[flipped.size() / 2] ^= 0x01;
    write_file(s.file("flipped.trv"), flipped);
    struct Case {
        const char *archive, *sig;  // sig null: no --signature
        int status;
        std::string message;        // on standard error
    } cases[] = {
        {"chat.trv", "chat.trv.minisig", 0, ""},
        {"chat.trv.zst", "chat.trv.zst.minisig", 0, ""},
        {"repacked.trv", "chat.trv.minisig", 1,
         "sig: /dev/stdin: the archive's signature by key " + ours + " does not match it"},
        {"chat.trv.zst", "chat.trv.minisig", 1, "does not match it"},
        {"chat.trv", nullptr, 1, "carries no signature, and only archives signed by the trusted key " + ours +
                                     " are installed (give a piped archive's signature with --signature FILE)"},
        {"other.trv", "other.trv.minisig", 1, "signed by key " + other + ", which is not trusted"},
        {"chat.trv", "cut.minisig", 1, "sig: /dev/stdin: the archive's signature is damaged"},
        {"flipped.trv", "chat.trv.minisig", 1, "sum: the archive does not match its digest"},
    };
    for (const Case &c : cases) {
        // --signature is added only when the case names a signature file.
        std::string sig = c.sig ? std::string(" --signature ") + c.sig : "";
        // The installer's path arrives as "$1" after the "sh" argument that fills $0; cat feeds
        // the archive through a pipe, so the installer reads /dev/stdin as a stream, not as a
        // file.
        RunResult r = run_binary({"/bin/sh", "-c",
                                  std::string("cat ") + c.archive + " | \"$1\" --trust our.pub" + sig +
                                      " --target D /dev/stdin",
                                  "sh", TARVIK_INSTALL_BIN},
                                 "", s.path);
        EXPECT_EQ(r.status, c.status) << c.archive << r.err;
        if (c.status == 0) {
            EXPECT_NE(r.out.find("Signed by key " + ours), std::string::npos) << r.out;
            EXPECT_EQ(read_file(s.file("D/B.DAT")), pattern(200000));
        } else {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.archive << ": " << r.err;
            EXPECT_FALSE(exists(s.file("D"))) << c.archive;
            EXPECT_FALSE(exists(s.file("continue.cmd"))) << c.archive;
        }
        // Removes what a successful case installed, so the next case's checks that nothing exists
        // start clean.
        run_binary({"/bin/rm", "-rf", "D", "continue.cmd"}, "", s.path);
    }
}

// An archive file that changes after its signature was checked (while the
// installer waits at its first question) puts nothing in place: the bytes
// the install reads are checked again, and the install is atomic.
TEST(Trust, AnArchiveChangedAfterItsCheckPutsNothingInPlace) {
    Signed t;
    Scratch &s = t.s;
    ASSERT_EQ(t.pack({"--sign", "our.key", "--comment", "Chat", "chat.trv"}).status, 0);
    std::string bytes = read_file(s.file("chat.trv"));
    // A byte past the reader's first buffer (128 KiB), read only after the answers.
    size_t at = bytes.size() - 100;
    ASSERT_GT(at, size_t(128 * 1024));
    char changed[8];
    // Builds a printf octal escape for the changed byte: a byte 0x41 becomes 0x40 after the flip,
    // giving "\100"; the backslash, three digits and the terminator take 5 of the 8 bytes.
    snprintf(changed, sizeof changed, "\\%03o", unsigned(uint8_t(bytes[at] ^ 0x01)));
    // The installer reads its answers from the fifo in the background; opening fd 3 for writing
    // lets its read-side open finish. Once out.txt shows the signature line, dd rewrites one byte
    // in place without truncating, the answers go through fd 3, and the installer's exit status is
    // saved to a file.
    std::string script = "mkfifo ans; \"$1\" --trust our.pub chat.trv < ans > out.txt 2> err.txt & exec 3> ans; "
                         "until grep -q 'Signed by key' out.txt; do sleep 0.02; done; "
                         "printf '" + std::string(changed) + "' | dd of=chat.trv bs=1 seek=" + std::to_string(at) +
                         " conv=notrunc 2> /dev/null; printf '\\nD\\n' >&3; exec 3>&-; wait $!; echo $? > status";
    // This status is the shell's; the installer's own status is read from the status file below.
    ASSERT_EQ(run_binary({"/bin/sh", "-c", script, "sh", TARVIK_INSTALL_BIN}, "", s.path).status, 0);
    // Confirms that dd really changed the archive on disk.
    EXPECT_NE(read_file(s.file("chat.trv")), bytes);
    EXPECT_EQ(read_file(s.file("status")), "1\n") << read_file(s.file("out.txt"));
    EXPECT_NE(read_file(s.file("err.txt")).find("sig: chat.trv: the archive's signature by key " + key_id(s, "our.pub") +
                                                " does not match it"),
              std::string::npos)
        << read_file(s.file("err.txt"));
    EXPECT_FALSE(exists(s.file("D")));
    EXPECT_FALSE(exists(s.file("continue.cmd")));
}

// Version 1 and version 2 trailers: what locates an archive (and a
// signature after it), and what does not.
TEST(Trust, TrailersOfBothVersionsLocateExactly) {
    struct Case {
        const char *what;
        const char *magic;
        uint64_t offset, length;
        uint32_t sig;         // bytes 16-19
        // Only byte 21 is set from this field; bytes 20, 22 and 23 stay zero.
        unsigned char spare;  // byte 21
        // In the accepted cases this equals offset + length + signature size + 32: 1000 + 500 +
        // 300 + 32 = 1832 for version 2, and 1531 + 1 = 1532 for version 1 without a signature;
        // the 1831 case is refused.
        uint64_t file_size;
        bool ok;
    } cases[] = {
        {"version 1", "TRVSFX01", 1000, 500, 0, 0, 1532, true},
        {"version 1, bytes 16-23 not zero", "TRVSFX01", 1000, 500, 7, 0, 1532, false},
        {"version 2", "TRVSFX02", 1000, 500, 300, 0, 1832, true},
        {"version 2, sizes disagree", "TRVSFX02", 1000, 500, 300, 0, 1831, false},
        {"version 2 without a signature", "TRVSFX02", 1000, 500, 0, 0, 1532, false},
        {"version 2, signature too long", "TRVSFX02", 1000, 500, SFX_SIGNATURE_MAX + 1, 0,
         1532 + SFX_SIGNATURE_MAX + 1, false},
        {"version 2, bytes 20-23 not zero", "TRVSFX02", 1000, 500, 300, 1, 1832, false},
        {"an unknown version", "TRVSFX03", 1000, 500, 0, 0, 1532, false},
        {"offset 0", "TRVSFX02", 0, 500, 300, 0, 832, false},
    };
    for (const Case &c : cases) {
        unsigned char t[SFX_TRAILER_SIZE] = {};
        for (int i = 0; i < 8; i++) {
            // Offset and length are stored lowest byte first, at bytes 0-7 and 8-15.
            t[i] = uint8_t(c.offset >> (8 * i));
            t[8 + i] = uint8_t(c.length >> (8 * i));
        }
        for (int i = 0; i < 4; i++) t[16 + i] = uint8_t(c.sig >> (8 * i));
        t[21] = c.spare;
        // The magic takes the trailer's last 8 bytes, 24 to 31.
        memcpy(t + 24, c.magic, 8);
        uint64_t offset = 0, length = 0;
        uint32_t sig = 0;
        EXPECT_EQ(sfx_trailer_decode(t, c.file_size, &offset, &length, &sig), c.ok) << c.what;
        // For refused trailers only the return value is checked, not the outputs.
        if (!c.ok) continue;
        EXPECT_EQ(offset, c.offset) << c.what;
        EXPECT_EQ(length, c.length) << c.what;
        EXPECT_EQ(sig, c.sig) << c.what;
        // What sfx_trailer writes decodes to the same.
        unsigned char made[SFX_TRAILER_SIZE];
        // For these cases the encoder writes the version 1 magic when the signature size is 0 and
        // version 2 for 300, since all 32 bytes must equal the hand-built trailer.
        sfx_trailer(made, c.offset, c.length, c.sig);
        EXPECT_EQ(memcmp(made, t, sizeof t), 0) << c.what;
    }
}
