// Verifying an archive against its digest: before the first entry when the
// archive is a file (the screen shows the check and its progress, and a
// damaged or cut archive ends the run before anything is written), as the
// bytes stream through when it comes from a pipe or the install is atomic (a
// mismatch ends the run after the last entry; an atomic install then puts
// nothing in place), and on demand with --check.
#pragma once

#include "core/block.h"
#include "core/digest.h"
#include "core/trust.h"

// Exit status of --check for an archive without a digest: it may be whole,
// but nothing proves it.
constexpr int CHECK_NO_DIGEST = 2;

// Called with the archive positioned just after its header (the 46 bytes at
// header).  Unless no_verify: a file archive with a digest is checked whole
// here, unless the install is atomic (nothing it writes is put in place
// before the bytes installed have matched; a plain file's length is compared
// with the digest's here, so a cut or longer one is still refused at once);
// either way the archive is then read no further than the length its digest
// states, and its running digest takes every byte installed.
void verify_before_install(DigestRecord &digest, ArchiveStream *archive, const unsigned char *header, const char *path,
                           bool no_verify, bool atomic);
// PipedSignature: an archive under trusted keys: the key its signature is by
// (null: no such check pending), the check of the bytes the install reads (a
// pipe's, or a file's once more) with their running hash, finished once the
// archive has been read, and the path as shown in messages.
struct PipedSignature {
    const SigPublicKey *key;
    SignatureCheck check;
    SigHasher hasher;
    char shown[1024];
};
// Called before the archive is opened: with trusted keys, the bytes the
// reader takes are hashed from the first one, for a piped archive.
void verify_signature_start(PipedSignature &piped, ArchiveReader &reader, const TrustKeys *trust);
// Called with the archive open, before anything is written: with trusted
// keys (trust not null, count > 0), an archive without a valid signature by
// one of them ends the run, naming the key; a valid one's trusted comment is
// shown.  An archive read from a pipe needs its signature file
// (trust->signature) by a trusted key now.  Then the bytes the install reads
// (a file's again, in case it changed after its check) are checked against
// it at the end, and true is returned: the install must be atomic so that
// nothing is put in place before they are.
bool verify_signature(PipedSignature &piped, ArchiveStream *archive, const char *path, const TrustKeys *trust);
// Called after the last entry, before anything is put in place: an archive
// whose bytes as read do not match its signature ends the run.
void verify_signature_end(PipedSignature &piped, ArchiveReader &reader, const TrustKeys *trust);
// --check and --list: writes the line "signature: ..." (none, valid by key
// ID, by an untrusted key, invalid) into line.  False when trusted keys are
// given and it is not valid, or when it is malformed.
bool verify_signature_line(ArchiveStream *archive, const char *path, const TrustKeys *trust, char *line,
                           size_t size);
// Called after the last entry: false when the bytes installed (from a pipe,
// or from a file again) did not match the archive's digest, or a pipe goes on
// past the length it states.  reason then says why when it is not plainly
// other bytes ("cut: ...", "damaged: it goes on after ..."), else is empty.
bool verify_after_install(DigestRecord &digest, ArchiveStream *archive, char *reason, size_t size);
// Listing: prints whether the archive (its 46-byte header at header)
// carries a digest and starts checking its bytes as the listing reads them.
// (say: false prints nothing, for a caller with output of its own.)
void verify_list_start(DigestRecord &digest, ArchiveStream *archive, const unsigned char *header, bool say = true);
// Listing, after it has read the archive to its end: false with the reason
// in damage when the digest does not match (or its field is damaged).
bool verify_list_end(DigestRecord &digest, char *damage, size_t size, bool say = true);
// --check: verifies the archive and prints one line on standard output.
// Returns the exit status: 0 for a whole archive whose digest matches,
// CHECK_NO_DIGEST for one without a digest, 1 for anything else.
// json: the same as one JSON document (check_json) instead.
int verify_check(const char *path, const TrustKeys *trust, bool json = false);
