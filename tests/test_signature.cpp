// Signing keys and signatures: the files tarvik-pack writes are minisign's
// (minisign reads our keys and checks our signatures, and we read its), and
// a signature holds only for the bytes, the key and the comment it was made
// for.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/signature.h"
#include "tests/harness.h"

using namespace th;

namespace {

const char SCRIPT[] = "i 13 10 54\n@60 @TRKDIR@\n";

std::string hash_of(const std::string &bytes, uint8_t (&hash)[SIG_HASH_SIZE]) {
    SigHasher hasher;
    sig_hash_start(&hasher);
    sig_hash_add(&hasher, bytes.data(), bytes.size());
    sig_hash_finish(&hasher, hash);
    return bytes;
}

// Verdict of our verifier for a signature file text over bytes, with the
// public key file text.  "malformed: WHY" when a file does not parse.
std::string verdict(const std::string &sig_text, const std::string &pub_text, const std::string &bytes) {
    static SigSignature sig;
    SigPublicKey key;
    const char *why = "";
    if (!sig_public_parse(pub_text.data(), pub_text.size(), &key, &why)) return std::string("bad key: ") + why;
    if (!sig_signature_parse(sig_text.data(), sig_text.size(), &sig, &why)) return std::string("malformed: ") + why;
    uint8_t hash[SIG_HASH_SIZE];
    hash_of(bytes, hash);
    switch (sig_verify(sig, key, hash)) {
    case SIG_VALID: return "valid: " + std::string(sig.trusted);
    case SIG_OTHER_KEY: return "other key";
    case SIG_BAD: return "bad";
    case SIG_LEGACY: return "legacy";
    }
    return "?";
}

// minisign's path, "" when it is not installed.
std::string minisign_path() {
    RunResult r = run_binary({"/bin/sh", "-c", "command -v minisign"}, "", "/");
    return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "";
}

bool have_minisign() {
    return !minisign_path().empty();
}

RunResult minisign(const Scratch &s, const std::vector<std::string> &args, const std::string &input = "") {
    std::vector<std::string> all{minisign_path()};
    all.insert(all.end(), args.begin(), args.end());
    return run_binary(all, input, s.path);
}

RunResult pack(const Scratch &s, const std::vector<std::string> &args, const std::string &input = "") {
    std::vector<std::string> all{TARVIK_PACK_BIN};
    all.insert(all.end(), args.begin(), args.end());
    return run_binary(all, input, s.path);
}

}  // namespace

TEST(Signature, MadeAndCheckedHereHoldsOnlyForItsBytesKeyAndComment) {
    SigPublicKey pub, other_pub;
    SigSecretKey secret, other_secret;
    sig_keypair(&pub, &secret);
    sig_keypair(&other_pub, &other_secret);
    static char pub_text[SIG_FILE_MAX], other_text[SIG_FILE_MAX], sig_text[SIG_FILE_MAX];
    ASSERT_GT(sig_public_format(pub, pub_text, sizeof pub_text), 0u);
    ASSERT_GT(sig_public_format(other_pub, other_text, sizeof other_text), 0u);
    std::string bytes = pattern(100000);
    uint8_t hash[SIG_HASH_SIZE];
    hash_of(bytes, hash);
    static SigSignature sig;
    ASSERT_TRUE(sig_sign(secret, hash, "Chat 2.0", 8, &sig));
    ASSERT_GT(sig_signature_format(sig, sig_text, sizeof sig_text), 0u);
    std::string text = sig_text;

    std::string flipped = bytes;
    flipped[54321] ^= 0x01;
    std::string comment_changed = text;
    comment_changed.replace(comment_changed.find("Chat 2.0"), 8, "Chat 9.0");
    // The base64 key line alone is a key as well as the file.
    std::string key_line = pub_text;
    key_line = key_line.substr(key_line.find('\n') + 1);
    struct Case {
        const char *what;
        std::string sig, pub, bytes, expected;
    } cases[] = {
        {"as made", text, pub_text, bytes, "valid: Chat 2.0"},
        {"key given as its base64 line", text, key_line, bytes, "valid: Chat 2.0"},
        {"one bit of the file flipped", text, pub_text, flipped, "bad"},
        {"file cut", text, pub_text, bytes.substr(0, bytes.size() - 1), "bad"},
        {"trusted comment changed", comment_changed, pub_text, bytes, "bad"},
        {"another key", text, other_text, bytes, "other key"},
    };
    for (const Case &c : cases) EXPECT_EQ(verdict(c.sig, c.pub, c.bytes), c.expected) << c.what;

    // The same key id with another key's bytes: the signature is bad.
    SigPublicKey forged = other_pub;
    memcpy(forged.id, pub.id, SIG_KEY_ID_SIZE);
    EXPECT_EQ(sig_verify(sig, forged, hash), SIG_BAD);

    // The trusted comment is one line.
    EXPECT_FALSE(sig_sign(secret, hash, "two\nlines", 9, &sig));
}

TEST(Signature, MalformedFilesAreRefusedWithAReason) {
    SigPublicKey pub;
    SigSecretKey secret;
    sig_keypair(&pub, &secret);
    uint8_t hash[SIG_HASH_SIZE] = {};
    static SigSignature sig;
    static char buf[SIG_FILE_MAX];
    ASSERT_TRUE(sig_sign(secret, hash, "c", 1, &sig));
    std::string good(buf, sig_signature_format(sig, buf, sizeof buf));
    size_t line2 = good.find('\n') + 1, line3 = good.find('\n', line2) + 1, line4 = good.find('\n', line3) + 1;
    std::string legacy = good;
    legacy[line2 + 1] = 'W';  // "RUS..." -> "RWS...": the bytes "Ed"
    const std::string cases[] = {
        "",
        good.substr(0, line2),                        // comment line only
        good.substr(0, line3),                        // no trusted comment
        good.substr(0, line4),                        // no comment signature
        good.substr(0, good.size() - 5),              // comment signature cut
        good.substr(1),                               // first line damaged
        good.substr(0, line2) + "!" + good.substr(line2 + 1),  // not base64
        good.substr(0, line2 + 10) + good.substr(line2 + 14),  // signature line cut
        good.substr(0, line3) + "trusted: x\n" + good.substr(line4),
        good + "more\n",
        good.substr(0, line3) + "trusted comment: " + std::string(SIG_TRUSTED_MAX + 1, 'x') + "\n" + good.substr(line4),
    };
    for (const std::string &text : cases) {
        const char *why = nullptr;
        EXPECT_FALSE(sig_signature_parse(text.data(), text.size(), &sig, &why)) << text;
        EXPECT_NE(why, nullptr);
    }
    // A legacy signature parses, and is never taken as valid.
    const char *why = nullptr;
    ASSERT_TRUE(sig_signature_parse(legacy.data(), legacy.size(), &sig, &why)) << why;
    EXPECT_EQ(sig_verify(sig, pub, hash), SIG_LEGACY);
    // Blank lines after the last one are fine (a text editor's newline).
    std::string padded = good + "\n\n";
    EXPECT_TRUE(sig_signature_parse(padded.data(), padded.size(), &sig, &why)) << why;

    // Key files.
    static char pub_text[SIG_FILE_MAX];
    std::string pub_good(pub_text, sig_public_format(pub, pub_text, sizeof pub_text));
    const std::string bad_keys[] = {"", pub_good.substr(0, pub_good.size() - 3), pub_good + "x\n", "untrusted comment: x\n",
                                    good};
    SigPublicKey parsed;
    for (const std::string &text : bad_keys)
        EXPECT_FALSE(sig_public_parse(text.data(), text.size(), &parsed, &why)) << text;
    SigSecretFile file;
    for (const std::string &text : {std::string(), pub_good, good})
        EXPECT_FALSE(sig_secret_parse(text.data(), text.size(), &file, &why)) << text;
}

TEST(Signature, UnprotectedKeysAndSignaturesInteroperateWithMinisign) {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed (scripts/deps.sh installs it)";
    Scratch s;
    write_file(s.file("setup.scr"), SCRIPT);
    write_file(s.file("blob"), pattern(300000));

    // Our key pair: the secret key only its owner's, both files minisign's.
    RunResult gen = pack(s, {"keygen", "--no-password", "our.key", "our.pub"});
    ASSERT_EQ(gen.status, 0) << gen.err;
    struct stat st;
    ASSERT_EQ(stat(s.file("our.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string id = read_file(s.file("our.pub")).substr(39, 16);  // "untrusted comment: minisign public key ID"
    EXPECT_NE(gen.out.find("key id " + id), std::string::npos) << gen.out;

    // tarvik-pack signs; minisign verifies, and shows our trusted comment.
    RunResult signed_pack = pack(s, {"--sign", "our.key", "--comment", "Tarvik Chat 2.0 (build 7)", "chat.trv",
                                     "script:setup.scr", "binary:B.DAT=blob"});
    ASSERT_EQ(signed_pack.status, 0) << signed_pack.err;
    EXPECT_NE(signed_pack.err.find("signed by key " + id), std::string::npos) << signed_pack.err;
    RunResult v = minisign(s, {"-V", "-p", "our.pub", "-m", "chat.trv"});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_NE(v.out.find("Trusted comment: Tarvik Chat 2.0 (build 7)"), std::string::npos) << v.out;
    // minisign signs with our secret key too.
    write_file(s.file("other"), "other bytes");
    EXPECT_EQ(minisign(s, {"-S", "-s", "our.key", "-m", "other"}).status, 0);
    EXPECT_EQ(verdict(read_file(s.file("other.minisig")), read_file(s.file("our.pub")), "other bytes").substr(0, 6),
              "valid:");

    // minisign's key pair: our verifier accepts what minisign signs, and our
    // signer takes minisign's secret key.
    ASSERT_EQ(minisign(s, {"-G", "-W", "-p", "ms.pub", "-s", "ms.key"}).status, 0);
    ASSERT_EQ(minisign(s, {"-S", "-s", "ms.key", "-t", "signed by minisign", "-m", "chat.trv"}).status, 0);
    EXPECT_EQ(verdict(read_file(s.file("chat.trv.minisig")), read_file(s.file("ms.pub")), read_file(s.file("chat.trv"))),
              "valid: signed by minisign");
    EXPECT_EQ(verdict(read_file(s.file("chat.trv.minisig")), read_file(s.file("our.pub")), read_file(s.file("chat.trv"))),
              "other key");
    ASSERT_EQ(pack(s, {"--sign", "ms.key", "again.trv", "script:setup.scr"}).status, 0);
    RunResult v2 = minisign(s, {"-V", "-p", "ms.pub", "-m", "again.trv"});
    EXPECT_EQ(v2.status, 0) << v2.out << v2.err;
    EXPECT_NE(v2.out.find("file:again.trv"), std::string::npos) << v2.out;  // the default trusted comment

    // A self-extracting installer is signed as a whole for minisign.
    ASSERT_EQ(pack(s, {"--sfx", "--stub", TARVIK_STUB_BIN, "--sign", "our.key", "setup", "script:setup.scr"}).status, 0);
    EXPECT_EQ(minisign(s, {"-V", "-p", "our.pub", "-m", "setup"}).status, 0);
}

TEST(Signature, PasswordProtectedKeysInteroperateWithMinisign) {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed (scripts/deps.sh installs it)";
    Scratch s;
    write_file(s.file("setup.scr"), SCRIPT);
    // The password from a descriptor (here standard input), never the command line.
    RunResult gen = pack(s, {"keygen", "--password-fd", "0", "pw.key", "pw.pub"}, "correct horse\n");
    ASSERT_EQ(gen.status, 0) << gen.err;
    EXPECT_EQ(read_file(s.file("pw.key")).find("correct"), std::string::npos);
    // minisign opens it with the password, so it is sealed as minisign seals.
    write_file(s.file("f"), "data");
    RunResult ms = minisign(s, {"-S", "-s", "pw.key", "-m", "f"}, "correct horse\n");
    ASSERT_EQ(ms.status, 0) << ms.out << ms.err;
    EXPECT_EQ(verdict(read_file(s.file("f.minisig")), read_file(s.file("pw.pub")), "data").substr(0, 6), "valid:");
    // tarvik-pack opens it with the right password only; a wrong one leaves
    // no archive.
    ASSERT_EQ(pack(s, {"--sign", "pw.key", "--password-fd", "0", "a.trv", "script:setup.scr"}, "correct horse\n").status,
              0);
    EXPECT_EQ(minisign(s, {"-V", "-p", "pw.pub", "-m", "a.trv"}).status, 0);
    RunResult wrong = pack(s, {"--sign", "pw.key", "--password-fd", "0", "b.trv", "script:setup.scr"}, "wrong\n");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("wrong password"), std::string::npos) << wrong.err;
    EXPECT_FALSE(exists(s.file("b.trv")));
    EXPECT_FALSE(exists(s.file("b.trv.minisig")));
}

TEST(Signature, KeygenAndSignRefuseWhatWouldLoseOrLeakASecret) {
    Scratch s;
    write_file(s.file("setup.scr"), SCRIPT);
    write_file(s.file("old.key"), "old secret");
    struct Case {
        std::vector<std::string> args;
        std::string input, message;
    } cases[] = {
        // An existing key is never replaced without --force.
        {{"keygen", "--no-password", "old.key", "new.pub"}, "", "old.key exists already"},
        // No terminal and no descriptor: no password can be asked.
        {{"keygen", "k.key", "k.pub"}, "", "no terminal to ask for the password"},
        {{"keygen", "--password-fd", "0", "k.key", "k.pub"}, "\n", "the password is empty"},
        {{"keygen", "--password-fd", "x", "k.key", "k.pub"}, "", "--password-fd needs a descriptor number"},
        {{"keygen", "k.key"}, "", "give the SECRET and the PUBLIC key file"},
        {{"--sign", "missing.key", "a.trv", "script:setup.scr"}, "", "cannot read missing.key"},
        {{"--sign", "setup.scr", "a.trv", "script:setup.scr"}, "", "setup.scr is not a secret key"},
        {{"--comment", "c", "a.trv", "script:setup.scr"}, "", "--comment goes with --sign"},
    };
    for (const Case &c : cases) {
        RunResult r = pack(s, c.args, c.input);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(read_file(s.file("old.key")), "old secret");
    for (const char *left : {"new.pub", "k.key", "k.pub", "a.trv"}) EXPECT_FALSE(exists(s.file(left))) << left;
    // --force replaces a key pair.
    ASSERT_EQ(pack(s, {"keygen", "--no-password", "--force", "old.key", "new.pub"}).status, 0);
    EXPECT_NE(read_file(s.file("old.key")), "old secret");
}
