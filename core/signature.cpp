// Ed25519 signatures in minisign's formats.
#include "core/signature.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char UNTRUSTED[] = "untrusted comment: ";
constexpr char TRUSTED[] = "trusted comment: ";
constexpr uint8_t ALG_ED[2] = {'E', 'd'};        // key algorithm; legacy signatures
constexpr uint8_t ALG_PREHASHED[2] = {'E', 'D'};
constexpr uint8_t KDF_SCRYPT[2] = {'S', 'c'};
constexpr uint8_t KDF_NONE[2] = {0, 0};
constexpr uint8_t CHK_BLAKE2B[2] = {'B', '2'};

// A public key's blob: the 2-byte algorithm, the key id, then the key.
constexpr size_t PUBLIC_BLOB = 2 + SIG_KEY_ID_SIZE + SIG_PUBLIC_SIZE;
constexpr size_t SEALED_SIZE = SIG_KEY_ID_SIZE + SIG_SECRET_SIZE + SIG_CHECKSUM_SIZE;
// A secret key's blob: algorithm, derivation and checksum tags (2 bytes each), the salt, opslimit
// and memlimit (8 bytes each, little-endian), then the sealed id, secret key and checksum.
constexpr size_t SECRET_BLOB = 2 + 2 + 2 + SIG_SALT_SIZE + 8 + 8 + SEALED_SIZE;
constexpr size_t SIGNATURE_BLOB = 2 + SIG_KEY_ID_SIZE + SIG_BYTES;

void start() {
    // Idempotent and cheap after the first call; fails only without a
    // random source, which key generation then reports as an abort.
    if (sodium_init() < 0) {
        fprintf(stderr, "libsodium cannot start (no random source)\n");
        abort();
    }
}

// Lines of a file text: each next_line call gives the next one without its
// line end (LF, or CR LF).
struct Lines {
    const char *text;
    size_t n;
    size_t at;
};

// Splits on LF and strips one CR before it: "ab\r\ncd" gives "ab" and then "cd", and a text ending
// in "\n" yields no empty last line, because at then equals n.
bool next_line(Lines &lines, const char **line, size_t *len) {
    if (lines.at >= lines.n) return false;
    const char *begin = lines.text + lines.at;
    const char *end = static_cast<const char *>(memchr(begin, '\n', lines.n - lines.at));
    size_t length = end ? size_t(end - begin) : lines.n - lines.at;
    lines.at += length + (end ? 1 : 0);
    if (length > 0 && begin[length - 1] == '\r') length--;
    *line = begin;
    *len = length;
    return true;
}

// Only blank lines may follow a file's last line.
bool rest_blank(Lines &lines) {
    const char *line;
    size_t len;
    // Consumes every remaining line; any character other than space or tab fails.
    while (next_line(lines, &line, &len))
        for (size_t i = 0; i < len; i++)
            if (line[i] != ' ' && line[i] != '\t') return false;
    return true;
}

bool has_prefix(const char *line, size_t len, const char *prefix) {
    size_t p = strlen(prefix);
    // Checks the length first so memcmp never reads past the line.
    return len >= p && memcmp(line, prefix, p) == 0;
}

// Takes the untrusted comment line a secret key or signature file starts
// with, its comment at most most bytes.  False with *why set.
bool untrusted_line(Lines &lines, size_t most, const char **why) {
    const char *line;
    size_t len;
    if (!next_line(lines, &line, &len) || !has_prefix(line, len, UNTRUSTED)) {
        *why = "it does not start with an untrusted comment line";
        return false;
    }
    // has_prefix already guaranteed len covers the prefix, so this subtraction cannot wrap;
    // SIZE_MAX as most means no limit.
    if (len - strlen(UNTRUSTED) > most) {
        *why = "its untrusted comment is too long";
        return false;
    }
    return true;
}

// Decodes a base64 line into exactly n bytes (blanks around it allowed).
bool decode(const char *line, size_t len, uint8_t *out, size_t n) {
    while (len > 0 && (line[len - 1] == ' ' || line[len - 1] == '\t')) len--;
    while (len > 0 && (*line == ' ' || *line == '\t')) line++, len--;
    // The macro counts the terminating NUL, hence the - 1; a line must have exactly the padded
    // length for n bytes, e.g. 10 bytes need 16 characters.
    if (len == 0 || len != sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL) - 1) return false;
    size_t got = 0;
    const char *end = nullptr;
    // got == n and end at the line's end together reject short output and characters left
    // undecoded.
    return sodium_base642bin(out, n, line, len, nullptr, &got, &end, sodium_base64_VARIANT_ORIGINAL) == 0 &&
           got == n && end == line + len;
}

// Appends text to out (at *at, within size); false when it does not fit.
bool put(char *out, size_t size, size_t *at, const char *text, size_t n) {
    // The + 1 keeps room for the NUL, so a successful put leaves out terminated; on failure out
    // and *at are untouched.
    if (*at + n + 1 > size) return false;
    memcpy(out + *at, text, n);
    *at += n;
    out[*at] = '\0';
    return true;
}

bool put_str(char *out, size_t size, size_t *at, const char *text) {
    return put(out, size, at, text, strlen(text));
}

bool put_base64(char *out, size_t size, size_t *at, const uint8_t *bin, size_t n) {
    // Sized for the secret-key blob's encoding, including the NUL that sodium_bin2base64 writes.
    char line[sodium_base64_ENCODED_LEN(SECRET_BLOB, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(line, sizeof line, bin, n, sodium_base64_VARIANT_ORIGINAL);
    return put_str(out, size, at, line) && put_str(out, size, at, "\n");
}

// The two lines that start a public key and a signature file: the untrusted
// comment (what, then the key id in hex) and the base64 of the algorithm, the
// key id and n bytes of payload (the key or the signature).
bool put_id_blob(char *out, size_t size, size_t *at, const char *what, const uint8_t (&alg)[2],
                 const uint8_t (&id)[SIG_KEY_ID_SIZE], const uint8_t *payload, size_t n) {
    uint8_t blob[SIGNATURE_BLOB];
    static_assert(PUBLIC_BLOB <= SIGNATURE_BLOB, "a key's blob fits a signature's");
    // Refuses a payload that would overflow the signature-sized blob.
    if (2 + SIG_KEY_ID_SIZE + n > sizeof blob) return false;
    memcpy(blob, alg, 2);
    memcpy(blob + 2, id, SIG_KEY_ID_SIZE);
    memcpy(blob + 2 + SIG_KEY_ID_SIZE, payload, n);
    char hex[2 * SIG_KEY_ID_SIZE + 1];
    sig_key_id_hex(id, hex);
    return put_str(out, size, at, UNTRUSTED) && put_str(out, size, at, what) && put_str(out, size, at, hex) &&
           put_str(out, size, at, "\n") && put_base64(out, size, at, blob, 2 + SIG_KEY_ID_SIZE + n);
}

uint64_t get64(const uint8_t *p) {
    uint64_t v = 0;
    // Little-endian: bytes 01 02 00 00 00 00 00 00 give 0x0201, 513.
    for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

void put64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i));
}

// An unkeyed BLAKE2b of the algorithm tag "Ed", the key id and the secret key, SIG_CHECKSUM_SIZE
// bytes long.
void secret_checksum(const uint8_t *id, const uint8_t *secret, uint8_t (&out)[SIG_CHECKSUM_SIZE]) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, SIG_CHECKSUM_SIZE);
    crypto_generichash_update(&state, ALG_ED, 2);
    crypto_generichash_update(&state, id, SIG_KEY_ID_SIZE);
    crypto_generichash_update(&state, secret, SIG_SECRET_SIZE);
    crypto_generichash_final(&state, out, SIG_CHECKSUM_SIZE);
}

// The scrypt stream that seals a protected key.
bool derive(const char *password, size_t password_len, const uint8_t *salt, uint64_t opslimit, uint64_t memlimit,
            uint8_t (&stream)[SEALED_SIZE]) {
    // The scrypt output is as long as the sealed part and is XORed over it, so the same call both
    // seals and opens a key.
    return crypto_pwhash_scryptsalsa208sha256(stream, sizeof stream, password, password_len, salt,
                                              static_cast<unsigned long long>(opslimit), size_t(memlimit)) == 0;
}

bool comment_ok(const char *text, size_t n) {
    // A comment must stay on one line of the file, so line breaks and NUL are refused.
    for (size_t i = 0; i < n; i++)
        if (text[i] == '\n' || text[i] == '\r' || text[i] == '\0') return false;
    return true;
}

// The message the global signature covers: the signature, then the comment.
struct GlobalMessage {
    uint8_t bytes[SIG_BYTES + SIG_TRUSTED_MAX];
    size_t n;
};

void global_message(const SigSignature &sig, GlobalMessage *m) {
    memcpy(m->bytes, sig.sig, SIG_BYTES);
    memcpy(m->bytes + SIG_BYTES, sig.trusted, sig.trusted_len);
    m->n = SIG_BYTES + sig.trusted_len;
}

}  // namespace

void sig_key_id_hex(const uint8_t (&id)[SIG_KEY_ID_SIZE], char (&out)[2 * SIG_KEY_ID_SIZE + 1]) {
    static const char HEX[] = "0123456789ABCDEF";
    for (size_t i = 0; i < SIG_KEY_ID_SIZE; i++) {
        // Writes the id from its last byte to its first, i.e. as a little-endian number in
        // uppercase hex.
        uint8_t b = id[SIG_KEY_ID_SIZE - 1 - i];
        out[2 * i] = HEX[b >> 4];
        out[2 * i + 1] = HEX[b & 15];
    }
    out[2 * SIG_KEY_ID_SIZE] = '\0';
}

bool sig_public_parse(const char *text, size_t n, SigPublicKey *key, const char **why) {
    start();
    Lines lines{text, n, 0};
    const char *line;
    size_t len;
    if (!next_line(lines, &line, &len)) {
        *why = "it is empty";
        return false;
    }
    // The comment line is optional for a public key; if absent, the first line must be the key
    // itself.
    if (has_prefix(line, len, UNTRUSTED)) {
        if (!next_line(lines, &line, &len)) {
            *why = "it ends after its comment line";
            return false;
        }
    }
    uint8_t blob[PUBLIC_BLOB];
    if (!decode(line, len, blob, sizeof blob)) {
        *why = "it is not a minisign public key";
        return false;
    }
    if (!rest_blank(lines)) {
        *why = "it has lines after the key";
        return false;
    }
    // Only "Ed" is accepted for keys; "ED" is a signature-only tag.
    if (memcmp(blob, ALG_ED, 2) != 0) {
        *why = "its algorithm is not Ed25519";
        return false;
    }
    memcpy(key->id, blob + 2, SIG_KEY_ID_SIZE);
    memcpy(key->key, blob + 2 + SIG_KEY_ID_SIZE, SIG_PUBLIC_SIZE);
    return true;
}

size_t sig_public_format(const SigPublicKey &key, char *out, size_t size) {
    start();
    size_t at = 0;
    return put_id_blob(out, size, &at, "minisign public key ", ALG_ED, key.id, key.key, SIG_PUBLIC_SIZE) ? at : 0;
}

bool sig_secret_parse(const char *text, size_t n, SigSecretFile *file, const char **why) {
    start();
    Lines lines{text, n, 0};
    const char *line;
    size_t len;
    // A secret key's untrusted comment may be of any length.
    if (!untrusted_line(lines, SIZE_MAX, why)) return false;
    uint8_t blob[SECRET_BLOB];
    if (!next_line(lines, &line, &len) || !decode(line, len, blob, sizeof blob) || !rest_blank(lines)) {
        *why = "it is not a minisign secret key";
        // The buffer may hold part of a decoded secret, so it is wiped on every way out.
        sodium_memzero(blob, sizeof blob);
        return false;
    }
    const uint8_t *p = blob;
    bool ok = true;
    if (memcmp(p, ALG_ED, 2) != 0) {
        *why = "its algorithm is not Ed25519";
        ok = false;
    } else if (memcmp(p + 2, KDF_SCRYPT, 2) != 0 && memcmp(p + 2, KDF_NONE, 2) != 0) {
        *why = "its key derivation is not scrypt";
        ok = false;
    } else if (memcmp(p + 4, CHK_BLAKE2B, 2) != 0) {
        *why = "its checksum is not BLAKE2b";
        ok = false;
    }
    if (ok) {
        // A KDF_NONE key is stored unsealed; salt and limits are still copied but not used when
        // opening it.
        file->protected_ = memcmp(p + 2, KDF_SCRYPT, 2) == 0;
        p += 6;
        memcpy(file->salt, p, SIG_SALT_SIZE);
        p += SIG_SALT_SIZE;
        file->opslimit = get64(p);
        file->memlimit = get64(p + 8);
        p += 16;
        memcpy(file->sealed, p, SEALED_SIZE);
        // Checked before any derivation runs, so a hostile file cannot make sig_secret_open spend
        // unbounded memory or time; unprotected keys skip the check because they derive nothing.
        if (file->protected_ && (file->memlimit > SIG_KDF_MEMLIMIT_MAX || file->opslimit > 4 * SIG_KDF_OPSLIMIT)) {
            *why = "its key derivation asks for more memory or time than minisign ever uses";
            ok = false;
        }
    }
    sodium_memzero(blob, sizeof blob);
    return ok;
}

bool sig_secret_open(const SigSecretFile &file, const char *password, size_t password_len, SigSecretKey *key,
                     const char **why) {
    start();
    uint8_t plain[SEALED_SIZE];
    // Works on a copy so the file record stays sealed and can be opened again with another
    // password.
    memcpy(plain, file.sealed, SEALED_SIZE);
    if (file.protected_) {
        uint8_t stream[SEALED_SIZE];
        if (!derive(password, password_len, file.salt, file.opslimit, file.memlimit, stream)) {
            *why = "deriving the key from the password failed (out of memory?)";
            sodium_memzero(plain, sizeof plain);
            return false;
        }
        for (size_t i = 0; i < SEALED_SIZE; i++) plain[i] ^= stream[i];
        sodium_memzero(stream, sizeof stream);
    }
    // Layout after unsealing: key id, secret key, checksum.
    const uint8_t *id = plain, *secret = plain + SIG_KEY_ID_SIZE, *sum = secret + SIG_SECRET_SIZE;
    uint8_t expected[SIG_CHECKSUM_SIZE];
    secret_checksum(id, secret, expected);
    // minisign leaves the checksum of a plain key zero.
    static const uint8_t ZERO[SIG_CHECKSUM_SIZE] = {};
    // sodium_memcmp compares in constant time; the all-zero exception applies only to unprotected
    // keys, so a wrong password cannot pass by decrypting to zeros.
    bool sum_ok = sodium_memcmp(expected, sum, SIG_CHECKSUM_SIZE) == 0 ||
                  (!file.protected_ && memcmp(sum, ZERO, SIG_CHECKSUM_SIZE) == 0);
    // The secret key's second half is its public key: a key that does not
    // derive it is damaged whatever its checksum says.
    uint8_t pk[SIG_PUBLIC_SIZE], sk[SIG_SECRET_SIZE];
    // Regenerates the pair from the secret's first half (its seed); the regenerated key equals the
    // stored one only if the stored second half is that seed's public key.
    crypto_sign_seed_keypair(pk, sk, secret);
    bool pair_ok = sodium_memcmp(sk, secret, SIG_SECRET_SIZE) == 0;
    sodium_memzero(sk, sizeof sk);
    if (sum_ok && pair_ok) {
        memcpy(key->id, id, SIG_KEY_ID_SIZE);
        memcpy(key->key, secret, SIG_SECRET_SIZE);
    } else {
        *why = file.protected_ ? "wrong password (or a damaged key file)" : "the key file is damaged";
    }
    sodium_memzero(plain, sizeof plain);
    return sum_ok && pair_ok;
}

size_t sig_secret_format(const SigSecretKey &key, const char *password, size_t password_len, char *out, size_t size) {
    start();
    // Zero-initialised, so an unprotected key writes zero salt and limits.
    uint8_t blob[SECRET_BLOB] = {};
    uint8_t *p = blob;
    memcpy(p, ALG_ED, 2);
    memcpy(p + 2, password ? KDF_SCRYPT : KDF_NONE, 2);
    memcpy(p + 4, CHK_BLAKE2B, 2);
    p += 6;
    uint8_t *salt = p;
    p += SIG_SALT_SIZE;
    if (password) {
        // A fresh salt each time, so formatting the same key twice with one password gives
        // different files.
        randombytes_buf(salt, SIG_SALT_SIZE);
        put64(p, SIG_KDF_OPSLIMIT);
        put64(p + 8, SIG_KDF_MEMLIMIT);
    }
    p += 16;
    uint8_t *sealed = p;
    memcpy(sealed, key.id, SIG_KEY_ID_SIZE);
    memcpy(sealed + SIG_KEY_ID_SIZE, key.key, SIG_SECRET_SIZE);
    uint8_t sum[SIG_CHECKSUM_SIZE];
    secret_checksum(key.id, key.key, sum);
    memcpy(sealed + SIG_KEY_ID_SIZE + SIG_SECRET_SIZE, sum, SIG_CHECKSUM_SIZE);
    bool ok = true;
    if (password) {
        uint8_t stream[SEALED_SIZE];
        ok = derive(password, password_len, salt, SIG_KDF_OPSLIMIT, SIG_KDF_MEMLIMIT, stream);
        for (size_t i = 0; i < SEALED_SIZE; i++) sealed[i] ^= stream[i];
        sodium_memzero(stream, sizeof stream);
    }
    size_t at = 0;
    // A failed derivation has already set ok false, and nothing is written; the result is then 0.
    ok = ok && put_str(out, size, &at, UNTRUSTED) &&
         put_str(out, size, &at, password ? "minisign encrypted secret key\n" : "minisign unencrypted secret key\n") &&
         put_base64(out, size, &at, blob, sizeof blob);
    sodium_memzero(blob, sizeof blob);
    // The length written, not counting the NUL; 0 when out was too small or sealing failed.
    return ok ? at : 0;
}

void sig_keypair(SigPublicKey *pub, SigSecretKey *secret) {
    start();
    // The key id is random and independent of the key itself.
    randombytes_buf(secret->id, SIG_KEY_ID_SIZE);
    crypto_sign_keypair(pub->key, secret->key);
    memcpy(pub->id, secret->id, SIG_KEY_ID_SIZE);
}

void sig_public_of(const SigSecretKey &secret, SigPublicKey *pub) {
    start();
    memcpy(pub->id, secret.id, SIG_KEY_ID_SIZE);
    // The public key is read from the secret key's second half rather than recomputed from the
    // seed.
    crypto_sign_ed25519_sk_to_pk(pub->key, secret.key);
}

void sig_wipe(void *secret, size_t n) {
    sodium_memzero(secret, n);
}

bool sig_signature_parse(const char *text, size_t n, SigSignature *sig, const char **why) {
    start();
    Lines lines{text, n, 0};
    const char *line;
    size_t len;
    // Unlike a secret key, a signature's untrusted comment is bounded by SIG_UNTRUSTED_MAX.
    if (!untrusted_line(lines, SIG_UNTRUSTED_MAX, why)) return false;
    uint8_t blob[SIGNATURE_BLOB];
    if (!next_line(lines, &line, &len) || !decode(line, len, blob, sizeof blob)) {
        *why = "its signature line is not a minisign signature";
        return false;
    }
    if (memcmp(blob, ALG_PREHASHED, 2) != 0 && memcmp(blob, ALG_ED, 2) != 0) {
        *why = "its algorithm is not Ed25519";
        return false;
    }
    // "ED" marks a signature over the BLAKE2b hash of the data; "Ed" is a legacy signature over
    // the data itself.
    sig->prehashed = memcmp(blob, ALG_PREHASHED, 2) == 0;
    memcpy(sig->id, blob + 2, SIG_KEY_ID_SIZE);
    memcpy(sig->sig, blob + 2 + SIG_KEY_ID_SIZE, SIG_BYTES);
    if (!next_line(lines, &line, &len) || !has_prefix(line, len, TRUSTED)) {
        *why = "it has no trusted comment line";
        return false;
    }
    // The prefix matched, so len is at least its length and comment cannot wrap.
    size_t comment = len - strlen(TRUSTED);
    if (comment > SIG_TRUSTED_MAX || !comment_ok(line + strlen(TRUSTED), comment)) {
        *why = comment > SIG_TRUSTED_MAX ? "its trusted comment is too long" : "its trusted comment holds a NUL";
        return false;
    }
    memcpy(sig->trusted, line + strlen(TRUSTED), comment);
    sig->trusted[comment] = '\0';
    sig->trusted_len = comment;
    // The fourth line is the global signature over the signature and trusted comment.
    if (!next_line(lines, &line, &len) || !decode(line, len, sig->global, SIG_BYTES)) {
        *why = "its comment signature line is missing or not base64";
        return false;
    }
    if (!rest_blank(lines)) {
        *why = "it has lines after the signature";
        return false;
    }
    return true;
}

size_t sig_signature_format(const SigSignature &sig, char *out, size_t size) {
    start();
    size_t at = 0;
    // Writes the same four lines sig_signature_parse reads, so a formatted signature parses back
    // to the same fields.
    bool ok = put_id_blob(out, size, &at, "signature from tarvik-pack secret key ",
                          sig.prehashed ? ALG_PREHASHED : ALG_ED, sig.id, sig.sig, SIG_BYTES) &&
              put_str(out, size, &at, TRUSTED) &&
              put(out, size, &at, sig.trusted, sig.trusted_len) && put_str(out, size, &at, "\n") &&
              put_base64(out, size, &at, sig.global, SIG_BYTES);
    return ok ? at : 0;
}

void sig_hash_start(SigHasher *hasher) {
    start();
    // Hashes are BLAKE2b of SIG_HASH_SIZE bytes; call start, then add any number of times, then
    // finish once.
    crypto_generichash_init(&hasher->state, nullptr, 0, SIG_HASH_SIZE);
}

void sig_hash_add(SigHasher *hasher, const void *bytes, size_t n) {
    crypto_generichash_update(&hasher->state, static_cast<const unsigned char *>(bytes), n);
}

void sig_hash_finish(SigHasher *hasher, uint8_t (&hash)[SIG_HASH_SIZE]) {
    crypto_generichash_final(&hasher->state, hash, SIG_HASH_SIZE);
}

bool sig_sign(const SigSecretKey &secret, const uint8_t (&hash)[SIG_HASH_SIZE], const char *trusted, size_t trusted_len,
              SigSignature *sig) {
    start();
    // A bad comment is refused before sig is touched.
    if (trusted_len > SIG_TRUSTED_MAX || !comment_ok(trusted, trusted_len)) return false;
    // Only the hash is signed, so every signature made here carries the prehashed tag.
    sig->prehashed = true;
    memcpy(sig->id, secret.id, SIG_KEY_ID_SIZE);
    crypto_sign_detached(sig->sig, nullptr, hash, SIG_HASH_SIZE, secret.key);
    memcpy(sig->trusted, trusted, trusted_len);
    sig->trusted[trusted_len] = '\0';
    sig->trusted_len = trusted_len;
    static GlobalMessage message;
    global_message(*sig, &message);
    // The global signature binds the trusted comment to the data signature: changing either
    // invalidates it.
    crypto_sign_detached(sig->global, nullptr, message.bytes, message.n, secret.key);
    return true;
}

SigVerdict sig_verify(const SigSignature &sig, const SigPublicKey &key, const uint8_t (&hash)[SIG_HASH_SIZE]) {
    start();
    // A signature from another key id is reported before any cryptography runs.
    if (memcmp(sig.id, key.id, SIG_KEY_ID_SIZE) != 0) return SIG_OTHER_KEY;
    // A legacy signature covers the raw data, which this function never sees, so it cannot be
    // checked against the hash and is reported as legacy.
    if (!sig.prehashed) return SIG_LEGACY;
    // Both signatures must verify: first the data hash, then the signature with its trusted
    // comment.
    if (crypto_sign_verify_detached(sig.sig, hash, SIG_HASH_SIZE, key.key) != 0) return SIG_BAD;
    static GlobalMessage message;
    global_message(sig, &message);
    return crypto_sign_verify_detached(sig.global, message.bytes, message.n, key.key) == 0 ? SIG_VALID : SIG_BAD;
}
