// Verifying an archive against its digest.
#include "core/verify.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "console/console.h"
#include "core/archive.h"
#include "core/digest.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/reader.h"
#include "core/summary.h"
#include "core/trust.h"
#include "console/printable.h"
#include <sys/stat.h>
#include "screen/overlay.h"
#include "screen/widgets.h"
#include "script/answers.h"

namespace {

// The check's two rows below the banner (0-based rows 15 and 16, columns 19
// to 60): "Checking the archive" with its percentage, and a bar.  They are
// drawn on the console only, saved before and put back after a check that
// passes, so the install's own screen is the same with or without one.
constexpr int CHECK_ROW = 15;
constexpr int CHECK_COL = 19;
constexpr int CHECK_WIDTH = 42;
constexpr uint8_t CHECK_ATTR = 0x0F;

// CheckView: the cells under the check's rows and the percentage shown.
struct CheckView {
    uint16_t saved[2][CHECK_WIDTH];
    int percent;
};
CheckView g_view;

void view_row(int row, const char *text) {
    char cells[CHECK_WIDTH];
    size_t n = strlen(text);
    if (n > sizeof cells) n = sizeof cells;
    memset(cells, ' ', sizeof cells);
    memcpy(cells, text, n);
    VioWrtCharStrAtt(cells, CHECK_WIDTH, CHECK_ROW + row, CHECK_COL, &CHECK_ATTR);
}

void view_percent(int percent) {
    g_view.percent = percent;
    char text[CHECK_WIDTH + 1];
    snprintf(text, sizeof text, "Checking the archive  %3d%%", percent);
    view_row(0, text);
    char bar[CHECK_WIDTH + 1];
    for (int i = 0; i < CHECK_WIDTH; i++) bar[i] = i * 100 < percent * CHECK_WIDTH ? '\xDB' : '\xB0';
    bar[CHECK_WIDTH] = '\0';
    view_row(1, bar);
}

// The signature's key and trusted comment, on two rows under the banner
// while it is up: centred, the comment in CP437 where it has such
// characters, else its ASCII with '?' for each other character.
void view_signed(const char *key_id, const char *comment) {
    char rows[2][BANNER_WIDTH];
    char text[BANNER_WIDTH + 1];
    int n = snprintf(text, sizeof text, "Signed by key %s", key_id);
    uint32_t bad = 0;
    char line[BANNER_WIDTH - 2];
    long got = answer_to_cp437(comment, strlen(comment), line, int32_t(sizeof line), &bad);
    if (got < 0) {
        got = 0;
        for (const char *c = comment; *c && size_t(got) < sizeof line; c++) {
            unsigned char b = static_cast<unsigned char>(*c);
            if (b >= 0x80 && b < 0xC0) continue;
            line[got++] = b >= 0x20 && b < 0x7F ? char(b) : '?';
        }
    }
    const char *texts[2] = {text, line};
    int lens[2] = {n, int(got)};
    for (int r = 0; r < 2; r++) {
        memset(rows[r], ' ', BANNER_WIDTH);
        memcpy(rows[r] + (BANNER_WIDTH - lens[r]) / 2, texts[r], size_t(lens[r]));
    }
    show_banner_note(rows[0], rows[1]);
}

void view_open() {
    for (int r = 0; r < 2; r++) console_save_cells(CHECK_ROW + r, CHECK_COL, CHECK_WIDTH, g_view.saved[r]);
    view_percent(0);
    console_flush();
}

void view_progress(uint64_t done, uint64_t total) {
    int percent = int(done * 100 / total);  // total > 0: progress comes after a block
    if (percent != g_view.percent) view_percent(percent);
    console_tick();
}

void view_close() {
    for (int r = 0; r < 2; r++) console_restore_cells(CHECK_ROW + r, CHECK_COL, CHECK_WIDTH, g_view.saved[r]);
}

// Why an archive is not proven whole, to follow "the archive is " (or "PATH: ").
void describe(const DigestField &field, DigestResult result, uint64_t available, int error, char *out, size_t size) {
    if (field.state == DIGEST_DAMAGED) {
        snprintf(out, size, "damaged: its digest field is broken");
    } else if (field.state == DIGEST_UNKNOWN_VERSION) {
        snprintf(out, size, "not checkable: its digest is of version %u, which this installer does not know",
                 field.version);
    } else if (result == DIGEST_MISMATCH) {
        snprintf(out, size, "damaged: its bytes do not match its digest");
    } else if (result == DIGEST_CUT && available == UINT64_MAX) {
        snprintf(out, size, "cut: it ends before the %" PRIu64 " bytes its digest covers", field.length);
    } else if (result == DIGEST_CUT) {
        snprintf(out, size, "cut: %" PRIu64 " of the %" PRIu64 " bytes its digest covers are there", available,
                 field.length);
    } else if (result == DIGEST_LONG && available == UINT64_MAX) {
        snprintf(out, size, "damaged: it goes on after the %" PRIu64 " bytes its digest covers", field.length);
    } else if (result == DIGEST_LONG) {
        snprintf(out, size, "damaged: %" PRIu64 " bytes more than the %" PRIu64 " its digest covers",
                 available - field.length, field.length);
    } else {
        snprintf(out, size, "unreadable: %s", strerror(error));
    }
}

// Ends a run before its first entry: the reason on the check's row, the
// message on standard output and one line on standard error.
[[noreturn]] void refuse(const char *path, const char *reason) {
    view_row(0, "The archive is not whole.");
    console_print("error - the archive is %s!\n", reason);
    console_fail("%s: %s: the archive is %s", ERR_DIGEST, path, reason);
}

// A compressed archive in a file, positioned after its header: decoded to its
// end with the digest running (the frame's own soundness is checked even
// without one), then started again for the install, so nothing is written
// from a damaged one.  The bar counts the compressed bytes.
void check_compressed(DigestRecord &record, ArchiveStream *archive, const unsigned char *header,
                      const DigestField &field, const char *path) {
    bool digest = field.state == DIGEST_PRESENT;
    if (digest) reader_tap(archive, digest_stream_start(record));
    view_open();
    static uint8_t buf[DIGEST_READ_BLOCK];
    while (reader_read(archive, buf, sizeof buf) > 0) {
        uint64_t length = reader_length(archive);
        if (length > 0) view_progress(archive->fetched < length ? archive->fetched : length, length);
    }
    int error = errno;
    DigestResult result = archive->read_failed ? DIGEST_READ_FAILED : digest ? digest_stream_result(record) : DIGEST_MATCH;
    record.streaming = false;
    reader_tap(archive, ByteTap{});
    char reason[200];
    if (const char *damage = reader_damage(archive)) refuse(path, damage);
    if (result != DIGEST_MATCH) {
        describe(field, result, UINT64_MAX, error, reason, sizeof reason);
        refuse(path, reason);
    }
    unsigned char again[ARCHIVE_HEADER_SIZE];
    // The install reads the file again from its first byte: so does a
    // signature's running hash (the taken tap's context is its hasher, the
    // run's PipedSignature::hasher, see verify_signature_start).
    if (archive->taken.take) signature_stream_start(*static_cast<SigHasher *>(archive->taken.context));
    if (!reader_rewind(archive) || reader_read(archive, again, sizeof again) != sizeof again ||
        memcmp(again, header, sizeof again) != 0)
        refuse(path, "unreadable: it changed while it was checked");
    view_close();
}

// Checks the signature of an archive open in a regular file: the one a
// self-extracting installer carries after its archive, or PATH.minisig.
void archive_signature(ArchiveStream *archive, const char *path, const TrustKeys &keys, SignatureCheck *check) {
    struct stat st;
    if (fstat(archive->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        check->state = SIGNATURE_UNREADABLE;
        check->why = "the archive is not a file";
        return;
    }
    uint64_t offset = 0, length = uint64_t(st.st_size);
    uint32_t carried = 0;
    static char sig_path[4096 + 8];
    SignatureSource src{sig_path, 0, 0};
    if (archive->base > 0 && sfx_locate(archive->fd, uint64_t(st.st_size), &offset, &length, &carried) &&
        offset == archive->base) {
        src = SignatureSource{nullptr, offset + length, carried};
    } else {
        offset = 0;
        length = uint64_t(st.st_size);
        snprintf(sig_path, sizeof sig_path, "%s.minisig", path);
    }
    if (keys.signature) src = SignatureSource{keys.signature, 0, 0};
    signature_check(archive->fd, offset, length, src, keys, check);
}

// The trusted keys' ids, for messages: "ID, ID".
void key_ids(const TrustKeys &keys, char *out, size_t size) {
    size_t at = 0;
    out[0] = '\0';
    for (int i = 0; i < keys.count && at + 20 < size; i++) {
        char hex[2 * SIG_KEY_ID_SIZE + 1];
        sig_key_id_hex(keys.keys[i].id, hex);
        at += size_t(snprintf(out + at, size - at, "%s%s", i ? ", " : "", hex));
    }
}

[[noreturn]] void refuse_signature(const char *path, const char *reason) {
    console_print("error - %s!\n", reason);
    console_fail("%s: %s: %s", ERR_SIGNATURE, path, reason);
}

}  // namespace

// Ends the run for a signature check that did not find the archive signed
// by a trusted key, naming the keys.
[[noreturn]] static void refuse_check(const char *shown, const TrustKeys &keys, const SignatureCheck &check,
                                      bool piped) {
    char ids[TRUST_KEYS_MAX * 20], reason[2048];
    key_ids(keys, ids, sizeof ids);
    switch (check.state) {
    case SIGNATURE_NONE:
        snprintf(reason, sizeof reason,
                 "the archive carries no signature, and only archives signed by the trusted key %s are installed%s",
                 ids, piped && !keys.signature ? " (give a piped archive's signature with --signature FILE)" : "");
        break;
    case SIGNATURE_UNTRUSTED:
        snprintf(reason, sizeof reason, "the archive is signed by key %s, which is not trusted (trusted: %s)",
                 check.key_id, ids);
        break;
    case SIGNATURE_INVALID:
        snprintf(reason, sizeof reason,
                 "the archive's signature by key %s does not match it: the archive or its signature is damaged or "
                 "forged%s",
                 check.key_id, piped ? "; nothing was installed" : "");
        break;
    case SIGNATURE_UNREADABLE:
        snprintf(reason, sizeof reason, "the archive's signature cannot be checked: %s", check.why);
        break;
    default:
        snprintf(reason, sizeof reason, "the archive's signature is damaged: %s", check.why ? check.why : "");
        break;
    }
    refuse_signature(shown, reason);
}

void verify_signature_start(PipedSignature &piped, ArchiveReader &reader, const TrustKeys *trust) {
    piped.key = nullptr;
    reader_tap_taken(reader, trust && trust->count > 0 ? signature_stream_start(piped.hasher) : ByteTap{});
}

bool verify_signature(PipedSignature &piped, ArchiveStream *archive, const char *path, const TrustKeys *trust) {
    if (!trust || trust->count == 0) return false;
    const TrustKeys &keys = *trust;
    char shown[1024];
    printable_host(path, shown, sizeof shown);
    static char comment[4 * SIG_TRUSTED_MAX + 1];
    if (!archive->seekable && !archive->rewindable) {
        // A pipe: refused now unless its signature is by a trusted key; its
        // bytes are checked against it as they stream, and the install is
        // atomic, so that nothing is put in place unless they match.
        SignatureCheck &check = piped.check;
        check.state = SIGNATURE_NONE;
        piped.key = keys.signature ? signature_load(-1, SignatureSource{keys.signature, 0, 0}, keys, &check) : nullptr;
        if (!piped.key) refuse_check(shown, keys, check, true);
        snprintf(piped.shown, sizeof piped.shown, "%s", shown);
        printable_host(check.sig.trusted, comment, sizeof comment);
        console_print("  Signed by key %s (checked as it is read; nothing is put in place unless it matches): %s\n\n",
                      check.key_id, comment);
        view_signed(check.key_id, check.sig.trusted);
        return true;
    }
    SignatureCheck &check = piped.check;
    archive_signature(archive, path, keys, &check);
    if (check.state != SIGNATURE_VALID) refuse_check(shown, keys, check, false);
    // Checked; the bytes the install reads are checked again as they pass,
    // in case the file changed since, and nothing is put in place unless
    // they are the same.
    for (int i = 0; i < keys.count; i++)
        if (memcmp(keys.keys[i].id, check.sig.id, SIG_KEY_ID_SIZE) == 0) piped.key = &keys.keys[i];
    snprintf(piped.shown, sizeof piped.shown, "%s", shown);
    printable_host(check.sig.trusted, comment, sizeof comment);
    console_print("  Signed by key %s: %s\n\n", check.key_id, comment);
    view_signed(check.key_id, check.sig.trusted);
    return true;
}

void verify_signature_end(PipedSignature &piped, ArchiveReader &reader, const TrustKeys *trust) {
    reader_tap_taken(reader, ByteTap{});
    if (!piped.key) return;
    const SigPublicKey &key = *piped.key;
    piped.key = nullptr;
    signature_stream_finish(piped.hasher, key, &piped.check);
    if (piped.check.state != SIGNATURE_VALID) refuse_check(piped.shown, *trust, piped.check, true);
}

bool verify_signature_line(ArchiveStream *archive, const char *path, const TrustKeys *trust, char *line,
                           size_t size) {
    static const TrustKeys NONE = {};
    const TrustKeys &keys = trust ? *trust : NONE;
    if (!archive->seekable && !archive->rewindable) {
        snprintf(line, size, "signature: not checked (the archive is read from a pipe; install it with --trust and --signature)");
        return keys.count == 0;
    }
    static SignatureCheck check;
    archive_signature(archive, path, keys, &check);
    signature_describe(check, line, size);
    return keys.count == 0 ? check.state != SIGNATURE_MALFORMED : check.state == SIGNATURE_VALID;
}

void verify_before_install(DigestRecord &digest, ArchiveStream *archive, const unsigned char *header, const char *path,
                           bool no_verify, bool atomic) {
    digest.field = digest_parse(header);
    const DigestField &field = digest.field;
    // The length a digest states gives a piped archive its progress figure
    // (a compressed pipe counts its compressed bytes, which no digest states).
    if (field.state == DIGEST_PRESENT && !archive->compressed)
        reader_state_length(archive, ARCHIVE_HEADER_SIZE + field.length);
    if (no_verify) return;
    char reason[200];
    if (field.state == DIGEST_DAMAGED || field.state == DIGEST_UNKNOWN_VERSION) {
        describe(field, DIGEST_MATCH, 0, 0, reason, sizeof reason);
        refuse(path, reason);
    }
    if (atomic) {
        // Checked as it is installed, in one pass: nothing is put in place
        // unless every byte matched (a compressed file's frame is found
        // sound or not as it is decoded).  A plain file's length is known.
        uint64_t available = archive->seekable ? archive->length - ARCHIVE_HEADER_SIZE : field.length;
        if (field.state == DIGEST_PRESENT && available != field.length) {
            describe(field, available < field.length ? DIGEST_CUT : DIGEST_LONG, available, 0, reason, sizeof reason);
            refuse(path, reason);
        }
    } else if (archive->rewindable) {  // a compressed file: decoded whole once here
        check_compressed(digest, archive, header, field, path);
    } else if (field.state == DIGEST_PRESENT && archive->seekable) {  // a file: checked whole here
        uint64_t available = archive->length - ARCHIVE_HEADER_SIZE;
        view_open();
        DigestResult result =
            digest_check_file(archive->fd, archive->base + archive->position, available, field, view_progress);
        if (result != DIGEST_MATCH) {
            describe(field, result, available, errno, reason, sizeof reason);
            refuse(path, reason);
        }
        view_close();
    }
    if (field.state != DIGEST_PRESENT) return;
    // The bytes installed are the ones the digest covers and no others: the
    // archive is read no further than the length it states, and hashed again
    // as it is installed (a file may change after its check; a pipe is
    // checked only as it streams).  A pipe whose first read already went
    // past that length is refused before anything is written.  A file whose
    // bytes a trusted key's signature check hashes again as they are read
    // (verify_signature: the install is atomic, put in place only when they
    // match) is hashed again by that alone.
    reader_bound(archive, ARCHIVE_HEADER_SIZE + field.length);
    if (archive->beyond) {
        describe(field, DIGEST_LONG, UINT64_MAX, 0, reason, sizeof reason);
        refuse(path, reason);
    }
    bool file = archive->seekable || archive->rewindable;
    if (!(file && archive->taken.take)) reader_tap(archive, digest_stream_start(digest));
}

bool verify_after_install(DigestRecord &digest, ArchiveStream *archive, char *reason, size_t size) {
    reason[0] = '\0';
    if (!digest.streaming) return true;
    digest.streaming = false;
    DigestResult result = archive->read_failed ? DIGEST_READ_FAILED : digest_stream_result(digest);
    if (result == DIGEST_MATCH && reader_beyond_bound(archive)) result = DIGEST_LONG;
    if (result == DIGEST_MATCH) return true;
    int error = errno;
    if (result != DIGEST_MISMATCH) describe(digest.field, result, UINT64_MAX, error, reason, size);
    return false;
}

void verify_list_start(DigestRecord &digest, ArchiveStream *archive, const unsigned char *header, bool say) {
    digest.field = digest_parse(header);
    const DigestField &field = digest.field;
    if (!say) {
        if (field.state == DIGEST_PRESENT) reader_tap(archive, digest_stream_start(digest));
        return;
    }
    if (field.state == DIGEST_PRESENT) {
        char hex[2 * DIGEST_SIZE + 1];
        digest_hex(field.digest, hex);
        printf("digest XXH3-128 %s over the %" PRIu64 " bytes after the header\n", hex, field.length);
        reader_tap(archive, digest_stream_start(digest));
    } else if (field.state == DIGEST_ABSENT) {
        printf("no digest\n");
    } else {
        printf("digest field damaged or of an unknown version\n");
    }
}

bool verify_list_end(DigestRecord &digest, char *damage, size_t size, bool say) {
    const DigestField &field = digest.field;
    bool streamed = digest.streaming;
    digest.streaming = false;
    DigestResult result = streamed ? digest_stream_result(digest) : DIGEST_MATCH;
    if (field.state == DIGEST_ABSENT || (field.state == DIGEST_PRESENT && result == DIGEST_MATCH)) {
        if (streamed && say) printf("digest matches: the archive is whole\n");
        return true;
    }
    char reason[200];
    describe(field, result, UINT64_MAX, 0, reason, sizeof reason);
    const char *text = strncmp(reason, "damaged: ", 9) == 0 ? reason + 9 : reason;
    snprintf(damage, size, "%s", text);
    return false;
}

int verify_check(const char *path, const TrustKeys *trust, bool json) {
    ArchiveHeader header;
    HeaderVerdict verdict;
    static ArchiveReader reader;  // --check's own
    ArchiveStream *archive = archive_open(reader, path, &header, &verdict);
    if (!archive) {
        const char *why = strerror(errno);
        fprintf(stderr, "tarvik-install: cannot open %s: %s\n", path, why);
        return json ? check_json(path, "error", "open", why, nullptr, 1) : 1;
    }
    if (verdict != HEADER_OK && reader_damage(archive)) {
        if (json) check_json(path, "damaged", "compressed", reader_damage(archive), nullptr, 1);
        else printf("%s: %s\n", path, reader_damage(archive));
        reader_close(archive);
        return 1;
    }
    if (verdict != HEADER_OK) {
        reader_close(archive);
        fprintf(stderr, "tarvik-install: %s is not a Tarvik install archive\n", path);
        return json ? check_json(path, "error", "not-archive", "not a Tarvik install archive", nullptr, 1) : 1;
    }
    static char signature[4 * SIG_TRUSTED_MAX + 200];
    bool signature_ok = verify_signature_line(archive, path, trust, signature, sizeof signature);
    DigestRecord digest{};
    digest.field = digest_parse(header.bytes);
    const DigestField &field = digest.field;
    DigestResult result = DIGEST_MATCH;
    uint64_t available = UINT64_MAX;
    if (field.state == DIGEST_PRESENT) {
        if (archive->seekable) {
            available = archive->length - ARCHIVE_HEADER_SIZE;
            result = digest_check_file(archive->fd, archive->base + archive->position, available, field, nullptr);
        } else {
            // Read as far as the digest says, and a byte further to tell a
            // longer stream (one that never ends, too).
            reader_bound(archive, ARCHIVE_HEADER_SIZE + field.length);
            reader_tap(archive, digest_stream_start(digest));
            while (reader_read(archive, g_block.data, BLOCK_SIZE) > 0) {}
            digest.streaming = false;
            result = archive->read_failed ? DIGEST_READ_FAILED : digest_stream_result(digest);
            if (result == DIGEST_MATCH && reader_beyond_bound(archive)) result = DIGEST_LONG;
        }
    } else if (archive->compressed) {  // the frame proven sound, at least
        while (reader_read(archive, g_block.data, BLOCK_SIZE) > 0) {}
    }
    int error = errno;
    if (const char *damage = reader_damage(archive)) {
        reader_close(archive);
        if (json) return check_json(path, "damaged", "compressed", damage, signature, 1);
        printf("%s: %s\n", path, damage);
        return 1;
    }
    reader_close(archive);
    if (field.state == DIGEST_ABSENT) {
        if (json)
            return check_json(path, signature_ok ? "no-digest" : "error", signature_ok ? "no-digest" : "signature",
                              "carries no digest; nothing proves it whole", signature, signature_ok ? CHECK_NO_DIGEST : 1);
        printf("%s: carries no digest; nothing proves it whole\n%s\n", path, signature);
        return signature_ok ? CHECK_NO_DIGEST : 1;
    }
    if (field.state == DIGEST_PRESENT && result == DIGEST_MATCH) {
        char hex[2 * DIGEST_SIZE + 1];
        digest_hex(field.digest, hex);
        if (json)
            return check_json(path, signature_ok ? "ok" : "error", signature_ok ? nullptr : "signature", "whole",
                              signature, signature_ok ? 0 : 1);
        printf("%s: whole: %" PRIu64 " bytes match the digest XXH3-128 %s\n%s\n", path, field.length, hex, signature);
        return signature_ok ? 0 : 1;
    }
    char reason[200];
    describe(field, result, available, error, reason, sizeof reason);
    if (json) return check_json(path, "damaged", "digest", reason, signature, 1);
    printf("%s: %s\n%s\n", path, reason, signature);
    return 1;
}
