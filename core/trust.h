// Trusted signing keys and the check of an archive's signature against them,
// before anything of it is written.
//
// Keys come from --trust (a minisign public key file, or its base64 line) and
// from the *.pub files of the trusted-keys directory (TRUST_DIR_DEFAULT, or
// the one --trust-dir names).  Key files and that directory must belong to
// root or to the user running the installer and must not be writable by
// group or others: anyone who can change them chooses what is trusted.  So
// must every directory above it (/etc/tarvik, /etc, /), where whoever may
// write could put another keys directory in its place; a sticky directory
// (/tmp) others may write is fine.
// With any trusted key, an install needs a signature by one of them: the
// file --signature names, else the detached ARCHIVE.minisig beside an
// archive file, or the one a self-extracting installer carries in its
// trailer.  The signature covers the archive's bytes as stored (the
// compressed ones for a compressed archive), hashed with BLAKE2b-512.  A file
// is checked before anything is read from it; the bytes an install reads (a
// pipe's, and a file's once more, in case it changed after its check) are
// hashed as they stream past and checked at the end, before an atomic
// install renames anything into place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/signature.h"
#include "core/tap.h"

constexpr char TRUST_DIR_DEFAULT[] = "/etc/tarvik/trusted-keys";
constexpr int TRUST_KEYS_MAX = 32;

// TrustKeys: the keys a run trusts, and where the signature is when the
// command line says so.
struct TrustKeys {
    SigPublicKey keys[TRUST_KEYS_MAX];
    int count;
    const char *signature;  // --signature FILE; null: ARCHIVE.minisig or the one an installer carries
};

// Adds the key given on the command line (a key file's path, or the base64
// key itself) and the keys of dir (null: none; a missing directory holds
// none).  False with the reason in error.
bool trust_add(TrustKeys *keys, const char *given, char *error, size_t size);
bool trust_add_dir(TrustKeys *keys, const char *dir, char *error, size_t size);

enum SignatureState : uint8_t {
    SIGNATURE_NONE,       // the archive carries none
    SIGNATURE_UNCHECKED,  // there is one, but no trusted key to check it
    SIGNATURE_VALID,      // made by a trusted key over these bytes
    SIGNATURE_UNTRUSTED,  // made by a key that is not trusted
    SIGNATURE_INVALID,    // a trusted key's id, but bytes or comment differ
    SIGNATURE_MALFORMED,  // not a signature file (cut, damaged, legacy form)
    SIGNATURE_UNREADABLE, // the archive or its signature could not be read
};

// SignatureCheck: what the check found.
struct SignatureCheck {
    SignatureState state;
    char key_id[2 * SIG_KEY_ID_SIZE + 1];  // the signature's key, when it has one
    const char *why;                        // for MALFORMED and UNREADABLE
    SigSignature sig;                       // its trusted comment in sig.trusted
};

// Where an archive's signature is: in a self-extracting installer (text at
// file offset sig_at, sig_len bytes), else in the file sig_path (a missing
// file: none).
struct SignatureSource {
    const char *sig_path;
    uint64_t sig_at;
    uint32_t sig_len;
};

// Reads the signature src locates (fd: the file it is carried in) and finds
// its key among keys: the key, or null with check->state saying why there is
// none to check it with (NONE, MALFORMED, UNREADABLE, UNCHECKED, UNTRUSTED).
const SigPublicKey *signature_load(int fd, const SignatureSource &src, const TrustKeys &keys,
                                   SignatureCheck *check);
// Checks the length bytes at file offset base of fd (read with pread) against
// the signature src locates.
void signature_check(int fd, uint64_t base, uint64_t length, const SignatureSource &src, const TrustKeys &keys,
                     SignatureCheck *check);

// A piped archive: its bytes hashed as the reader takes them.  Start before
// the archive is opened; the tap, which hashes into hasher, is handed to the
// reader (reader_tap_taken).  Starting again empties the hash.
ByteTap signature_stream_start(SigHasher &hasher);
// The hash of every byte given to the tap against the signature check->sig
// by key: check->state becomes VALID or INVALID.
void signature_stream_finish(SigHasher &hasher, const SigPublicKey &key, SignatureCheck *check);
// One line for --check and --list: "signature: none", "signature: valid,
// key ID: COMMENT", ...  (the comment as printable text).
void signature_describe(const SignatureCheck &check, char *out, size_t size);
