// Ed25519 signatures in minisign's formats, on libsodium: public keys, secret
// keys (password-protected with scrypt, or stored plain), and detached
// signatures.  An archive is signed by its BLAKE2b-512 hash ("ED",
// prehashed, as minisign signs by default), and a second signature over the
// first one and a trusted comment binds that comment to it.  Nothing here
// touches a file: callers read and write the texts.
//
// Public key: "untrusted comment: ..." line, then base64 of
//   "Ed" | key id (8) | Ed25519 public key (32)
// Secret key: "untrusted comment: ..." line, then base64 of
//   "Ed" | kdf ("Sc" scrypt, or two zero bytes: plain) | "B2" | salt (32) |
//   opslimit (8, LE) | memlimit (8, LE) |
//   [ key id (8) | Ed25519 secret key (64) | checksum (32) ] xor scrypt output
//   where checksum is BLAKE2b-256 of "Ed" | key id | secret key
// Signature: "untrusted comment: ..." line, base64 of
//   "ED" | key id (8) | Ed25519 signature of BLAKE2b-512(file) (64),
//   "trusted comment: TEXT" line, base64 of the Ed25519 signature of
//   (the 64-byte signature | TEXT).
// Key ids are shown as minisign shows them: the 8 bytes read as a
// little-endian number, 16 upper-case hex digits.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sodium.h>

constexpr size_t SIG_KEY_ID_SIZE = 8;
constexpr size_t SIG_PUBLIC_SIZE = 32;   // crypto_sign_PUBLICKEYBYTES
constexpr size_t SIG_SECRET_SIZE = 64;   // crypto_sign_SECRETKEYBYTES
constexpr size_t SIG_BYTES = 64;         // crypto_sign_BYTES
constexpr size_t SIG_HASH_SIZE = 64;     // BLAKE2b-512 of the signed file
constexpr size_t SIG_SALT_SIZE = 32;
constexpr size_t SIG_CHECKSUM_SIZE = 32;
// Longest comments read: minisign's own limits.
constexpr size_t SIG_UNTRUSTED_MAX = 1024;
constexpr size_t SIG_TRUSTED_MAX = 8192;
// Largest key or signature file read: its comments at their longest, base64
// lines and line ends.
constexpr size_t SIG_FILE_MAX = 2 * (20 + SIG_UNTRUSTED_MAX) + 18 + SIG_TRUSTED_MAX + 400;
// The scrypt cost minisign gives a new protected key (libsodium's
// "sensitive" limits: about 1 GiB of memory and a few seconds); a key file
// asking for more than this memory is refused, not obeyed.
constexpr uint64_t SIG_KDF_OPSLIMIT = 33554432;
constexpr uint64_t SIG_KDF_MEMLIMIT = 1073741824;
constexpr uint64_t SIG_KDF_MEMLIMIT_MAX = 2 * SIG_KDF_MEMLIMIT;

struct SigPublicKey {
    uint8_t id[SIG_KEY_ID_SIZE];
    uint8_t key[SIG_PUBLIC_SIZE];
};

struct SigSecretKey {
    uint8_t id[SIG_KEY_ID_SIZE];
    uint8_t key[SIG_SECRET_SIZE];
};

// A secret key file as decoded, before its password opens it.
struct SigSecretFile {
    bool protected_;   // scrypt-encrypted: needs a password
    uint8_t salt[SIG_SALT_SIZE];
    uint64_t opslimit;
    uint64_t memlimit;
    uint8_t sealed[SIG_KEY_ID_SIZE + SIG_SECRET_SIZE + SIG_CHECKSUM_SIZE];
};

struct SigSignature {
    bool prehashed;                 // "ED"; false: minisign's legacy "Ed", not read further
    uint8_t id[SIG_KEY_ID_SIZE];
    uint8_t sig[SIG_BYTES];
    uint8_t global[SIG_BYTES];
    size_t trusted_len;
    char trusted[SIG_TRUSTED_MAX + 1];  // the trusted comment, NUL-terminated
};

enum SigVerdict : uint8_t {
    SIG_VALID,        // made by this key over these bytes, comment included
    SIG_OTHER_KEY,    // made by another key
    SIG_BAD,          // this key's id, but the bytes or the comment differ
    SIG_LEGACY,       // a legacy (not prehashed) signature: not accepted
};

// Texts: every *_format writes a NUL-terminated file text into out and
// returns its length (0 when out is too small).  Every *_parse takes a whole
// file's text (n bytes, no NUL needed) and returns false with a short reason
// in *why when it is not one.

// A public key file, or its base64 line alone (as given on a command line).
bool sig_public_parse(const char *text, size_t n, SigPublicKey *key, const char **why);
size_t sig_public_format(const SigPublicKey &key, char *out, size_t size);
// A key id as 16 upper-case hex digits.
void sig_key_id_hex(const uint8_t (&id)[SIG_KEY_ID_SIZE], char (&out)[2 * SIG_KEY_ID_SIZE + 1]);

bool sig_secret_parse(const char *text, size_t n, SigSecretFile *file, const char **why);
// Opens a parsed secret key file with its password (ignored for a plain
// key).  False with *why "wrong password" (or the file's fault).
bool sig_secret_open(const SigSecretFile &file, const char *password, size_t password_len, SigSecretKey *key,
                     const char **why);
// A secret key file: protected by password (minisign's scrypt cost) when
// password is not null, else plain.  0 when out is too small or the key
// derivation fails (out of memory).
size_t sig_secret_format(const SigSecretKey &key, const char *password, size_t password_len, char *out, size_t size);

// A new key pair with a random id.
void sig_keypair(SigPublicKey *pub, SigSecretKey *secret);
void sig_public_of(const SigSecretKey &secret, SigPublicKey *pub);
// Wipes a secret from memory.
void sig_wipe(void *secret, size_t n);

bool sig_signature_parse(const char *text, size_t n, SigSignature *sig, const char **why);
size_t sig_signature_format(const SigSignature &sig, char *out, size_t size);

// The hash a prehashed signature covers, taken as the bytes stream.
struct SigHasher {
    crypto_generichash_state state;
};
void sig_hash_start(SigHasher *hasher);
void sig_hash_add(SigHasher *hasher, const void *bytes, size_t n);
void sig_hash_finish(SigHasher *hasher, uint8_t (&hash)[SIG_HASH_SIZE]);

// Signs a file's hash with a trusted comment (one line: no CR, LF or NUL;
// at most SIG_TRUSTED_MAX bytes, else false).
bool sig_sign(const SigSecretKey &secret, const uint8_t (&hash)[SIG_HASH_SIZE], const char *trusted, size_t trusted_len,
              SigSignature *sig);
SigVerdict sig_verify(const SigSignature &sig, const SigPublicKey &key, const uint8_t (&hash)[SIG_HASH_SIZE]);
