// Install archive format.
#include "core/format.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Digest field: where its parts are, within the field.
constexpr size_t MARKER_AT = 0, VERSION_AT = 4, LENGTH_AT = 8, DIGEST_AT = 16;
// Field offsets that must hold zero in version 1: the three bytes after the version and the eight
// after the 16-byte digest (header bytes 11-13 and 38-45).
constexpr size_t ZERO_AT[] = {5, 6, 7, 32, 33, 34, 35, 36, 37, 38, 39};  // zero in version 1

// Entry header: where its fields are.
constexpr size_t KIND_AT = 0, NAME_AT = 1, SIZE_AT = 51;

// Sfx trailer: where its fields are.
constexpr size_t OFFSET_AT = 0, TRAILER_LENGTH_AT = 8, ZERO_FROM = 16, SIGNATURE_LENGTH_AT = 16, MAGIC_AT = 24;

const char *const KIND_NAMES[ENTRY_KINDS] = {"binary", "text", "script"};

// Builds the value from the highest byte down; bytes 34 12 with width 2 give 0x1234.
uint64_t get_le(const unsigned char *p, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

void put_le(unsigned char *p, uint64_t v, int width) {
    for (int i = 0; i < width; i++) p[i] = uint8_t(v >> (8 * i));
}

bool is_separator(unsigned char c) {
    return c == '\\' || c == '/';
}

}  // namespace

// --- Archive header ---------------------------------------------------------

void archive_header_encode(unsigned char (&header)[ARCHIVE_HEADER_SIZE]) {
    // Zero reserved bytes carry no marker, so until digest_field_encode writes one, digest_parse
    // reads the field as DIGEST_ABSENT.
    memset(header, 0, sizeof header);
    memcpy(header, ARCHIVE_MAGIC, ARCHIVE_MAGIC_SIZE);
}

HeaderVerdict archive_header_verdict(const unsigned char *header, size_t got) {
    // The magic is judged first: fewer than 6 bytes or another magic is WRONG_MAGIC, while 20
    // bytes starting with the magic is SHORT.
    if (got < ARCHIVE_MAGIC_SIZE || memcmp(header, ARCHIVE_MAGIC, ARCHIVE_MAGIC_SIZE) != 0) return HEADER_WRONG_MAGIC;
    return got < ARCHIVE_HEADER_SIZE ? HEADER_SHORT : HEADER_OK;
}

ArchiveStream *archive_open(ArchiveReader &reader, const char *path, ArchiveHeader *header, HeaderVerdict *verdict) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    bool known = fstat(fd, &st) == 0;
    // A directory can be opened read-only, so it is refused here; EISDIR is set after close so
    // close cannot overwrite it.
    if (known && S_ISDIR(st.st_mode)) {  // opens, but is no file
        close(fd);
        errno = EISDIR;
        return nullptr;
    }
    // A self-extracting installer: the archive it carries.
    uint64_t offset = 0, length = UINT64_MAX;
    // Only a regular file of known size is searched for a trailer; otherwise, or when none is
    // found, the input is read from offset 0 with no length limit.
    if (known && S_ISREG(st.st_mode)) sfx_locate(fd, uint64_t(st.st_size), &offset, &length);
    ArchiveStream *archive = reader_attach(reader, fd, offset, length);
    // Reading through the reader leaves the archive positioned after the header; a short read is
    // kept in got and judged by the verdict.
    header->got = reader_read(archive, header->bytes, ARCHIVE_HEADER_SIZE);
    *verdict = archive_header_verdict(header->bytes, header->got);
    return archive;
}

// --- Digest field -----------------------------------------------------------

DigestField digest_parse(const unsigned char *header) {
    const unsigned char *f = header + DIGEST_FIELD_OFFSET;
    DigestField field{};
    int same = 0;
    // Three of four matching marker bytes still count as a marker, so one damaged byte makes the
    // field damaged, not absent; below three the value-initialised field returns as DIGEST_ABSENT.
    for (int i = 0; i < 4; i++) same += f[MARKER_AT + i] == uint8_t(DIGEST_MARKER[i]);
    if (same < 3) return field;
    field.version = f[VERSION_AT];
    field.length = get_le(f + LENGTH_AT, 8);
    memcpy(field.digest, f + DIGEST_AT, DIGEST_SIZE);
    bool zeros = true;
    for (size_t i : ZERO_AT) zeros = zeros && f[i] == 0;
    // A wrong marker byte outranks everything, an unknown version is reported without checking the
    // zero bytes, and only version 1 with all its zeros is PRESENT.
    field.state = same < 4                          ? DIGEST_DAMAGED
                  : field.version != DIGEST_VERSION ? DIGEST_UNKNOWN_VERSION
                  : zeros                           ? DIGEST_PRESENT
                                                    : DIGEST_DAMAGED;
    return field;
}

void digest_field_encode(unsigned char *header, uint64_t length, const uint8_t (&digest)[DIGEST_SIZE]) {
    unsigned char *f = header + DIGEST_FIELD_OFFSET;
    memset(f, 0, DIGEST_FIELD_SIZE);
    memcpy(f + MARKER_AT, DIGEST_MARKER, 4);
    f[VERSION_AT] = DIGEST_VERSION;
    put_le(f + LENGTH_AT, length, 8);
    memcpy(f + DIGEST_AT, digest, DIGEST_SIZE);
}

// --- Entry header -----------------------------------------------------------

const char *entry_kind_name(unsigned kind) {
    return kind < ENTRY_KINDS ? KIND_NAMES[kind] : nullptr;
}

const char *entry_kind_label(unsigned kind, uint8_t marks, char (&out)[16]) {
    const char *name = entry_kind_name(kind);
    // Example: kind 1 with both marks gives "text+unix+exec", 15 bytes with the NUL; an unknown
    // kind prints "?".
    snprintf(out, sizeof out, "%s%s%s", name ? name : "?", marks & MARK_UNIX_TEXT ? "+unix" : "",
             marks & MARK_EXECUTABLE ? "+exec" : "");
    return out;
}

unsigned entry_file_mode(uint8_t marks) {
    return marks & MARK_EXECUTABLE ? 0755 : 0644;
}

bool entry_kind_byte(unsigned kind, uint8_t marks, uint8_t *byte) {
    // Marks each kind may carry: binary only the executable mark, text both, script none.
    static const uint8_t ALLOWED[ENTRY_KINDS] = {MARK_EXECUTABLE, MARKS, 0};
    if (kind >= ENTRY_KINDS || (marks & ~ALLOWED[kind]) != 0) return false;
    *byte = uint8_t(kind | marks);
    return true;
}

void entry_header_decode(const unsigned char (&raw)[ENTRY_HEADER_SIZE], EntryHeader *header) {
    uint8_t byte = raw[KIND_AT], known;
    // Bits 0-5 are tried as the kind; an invalid byte is kept whole, and since it has a kind above
    // 2 or a mark, it is at least 3: 0x42 (script with the Unix mark) becomes kind 66.
    bool valid = entry_kind_byte(byte & ~MARKS, byte & MARKS, &known);
    header->kind = valid ? uint8_t(byte & ~MARKS) : byte;
    header->marks = valid ? uint8_t(byte & MARKS) : 0;
    // All 50 bytes are copied as they stand, NUL or not; the name checks bound it with strnlen.
    memcpy(header->name, raw + NAME_AT, ENTRY_NAME_SIZE);
    header->size = uint32_t(get_le(raw + SIZE_AT, 4));
}

void entry_header_encode(unsigned char (&raw)[ENTRY_HEADER_SIZE], uint8_t kind, const char *name, size_t len,
                         uint32_t size) {
    memset(raw, 0, sizeof raw);
    raw[KIND_AT] = kind;
    // At most 49 name bytes are copied, so the cleared field always keeps a NUL after the name.
    memcpy(raw + NAME_AT, name, len < ENTRY_NAME_SIZE ? len : ENTRY_NAME_SIZE - 1);
    put_le(raw + SIZE_AT, size, 4);
}

size_t entry_read(ArchiveStream *archive, EntryHeader *header) {
    unsigned char raw[ENTRY_HEADER_SIZE];
    size_t got = reader_read(archive, raw, sizeof raw);
    if (got == sizeof raw) entry_header_decode(raw, header);
    return got;
}

bool entry_peek(const ArchiveStream *archive, uint64_t at, EntryHeader *header) {
    const uint8_t *bytes = reader_buffered(archive, at, ENTRY_HEADER_SIZE);
    if (!bytes) return false;
    unsigned char raw[ENTRY_HEADER_SIZE];
    memcpy(raw, bytes, sizeof raw);
    entry_header_decode(raw, header);
    return true;
}

uint64_t entry_read_data(ArchiveStream *archive, uint64_t n, void *buf, size_t room) {
    uint64_t done = 0;
    while (done < n) {
        // Example: n 100000 with room 65536 reads 65536, then 34464 into the start of buf; a read
        // shorter than asked means the archive ended.
        size_t want = n - done < room ? size_t(n - done) : room;
        size_t got = reader_read(archive, buf, want);
        done += got;
        if (got < want) break;
    }
    return done;
}

// --- Entry names ------------------------------------------------------------

NameVerdict entry_name_check(const char *name, size_t len) {
    if (len == 0) return {NAME_EMPTY, 0};
    // A name filling all 50 bytes leaves no room for its NUL; the fault is placed at 49.
    if (len >= ENTRY_NAME_SIZE) return {NAME_TOO_LONG, ENTRY_NAME_SIZE - 1};
    if (is_separator(static_cast<unsigned char>(name[0]))) return {NAME_ABSOLUTE, 0};
    size_t start = 0;
    // Runs one step past the last byte and treats that end like a separator, so the final part is
    // checked too.
    for (size_t i = 0; i <= len; i++) {
        bool end = i == len;
        unsigned char c = end ? '\0' : static_cast<unsigned char>(name[i]);
        if (!end && !is_separator(c)) {
            if (c < 0x20 || c == 0x7F) return {NAME_CONTROL, i};
            // A ':' is refused only while start is 0, that is in the first part: "A:B" fails at 1,
            // "A/B:C" passes.
            if (c == ':' && start == 0) return {NAME_DRIVE, i};
            continue;
        }
        size_t n = i - start;
        // Example: "A//B" reaches the second '/' at 2 with start 2, an empty part; "A/" ends the
        // same way.
        if (n == 0) return {NAME_EMPTY_PART, i};
        // Only exactly "." or ".." is refused; "..." or ".x" is an ordinary part.
        if (name[start] == '.' && (n == 1 || (n == 2 && name[start + 1] == '.'))) return {NAME_DOT_PART, start};
        start = i + 1;
    }
    return {NAME_SAFE, len};
}

bool entry_name_safe(const char (&name)[ENTRY_NAME_SIZE]) {
    return entry_name_check(name, strnlen(name, ENTRY_NAME_SIZE)).fault == NAME_SAFE;
}

bool entry_name_is_path(uint8_t kind, const char *name, size_t len) {
    // A script name with no separator is not a path, so its name is not held to the rule.
    return kind != ENTRY_SCRIPT || memchr(name, '\\', len) || memchr(name, '/', len);
}

const char *entry_name_reason(NameVerdict verdict, const char *name, size_t len, char *out, size_t size) {
    if (size == 0) return out;
    out[0] = '\0';
    size_t at = verdict.at < len ? verdict.at : len;
    switch (verdict.fault) {
    case NAME_SAFE:
        break;
    case NAME_EMPTY:
        snprintf(out, size, "is empty");
        break;
    case NAME_TOO_LONG:
        snprintf(out, size, "is longer than 49 bytes");
        break;
    case NAME_ABSOLUTE: {
        size_t rest = 0;
        while (rest < len && is_separator(static_cast<unsigned char>(name[rest]))) rest++;
        snprintf(out, size, "is absolute: names are relative to the install directory (write '%.*s')",
                 int(len - rest), name + rest);
        break;
    }
    case NAME_CONTROL:
        snprintf(out, size, "holds the control byte 0x%02X", at < len ? static_cast<unsigned char>(name[at]) : 0u);
        break;
    case NAME_DRIVE:
        // Quotes the name up to and including the ':', so "C:FOO" with at 1 shows 'C:'.
        snprintf(out, size, "has a drive ('%.*s'): names are relative to the install directory",
                 int(at < len ? at + 1 : len), name);
        break;
    case NAME_EMPTY_PART:
        snprintf(out, size, "has an empty part (a doubled or trailing separator)");
        break;
    case NAME_DOT_PART:
        snprintf(out, size, "has a '.' or '..' part: names stay below the install directory");
        break;
    }
    return out;
}

// --- Entries as a whole -------------------------------------------------------

EntryFault entry_fault(const EntryHeader &header, NameVerdict *name) {
    size_t len = strnlen(header.name, ENTRY_NAME_SIZE);
    *name = entry_name_check(header.name, len);
    if (header.kind >= ENTRY_KINDS) return ENTRY_BAD_KIND;
    if (entry_name_is_path(header.kind, header.name, len) && name->fault != NAME_SAFE) return ENTRY_BAD_NAME;
    // Binary entries may exceed BLOCK_SIZE; only text and script data are held to it.
    if (header.kind != ENTRY_BINARY && header.size > BLOCK_SIZE) return ENTRY_TOO_LARGE;
    return ENTRY_SOUND;
}

// --- Self-extracting installer trailer ----------------------------------------

bool sfx_trailer_decode(const unsigned char (&trailer)[SFX_TRAILER_SIZE], uint64_t file_size, uint64_t *offset,
                        uint64_t *length, uint32_t *signature_length) {
    if (file_size < SFX_TRAILER_SIZE) return false;
    // The magic chooses the layout: version 1 has 8 zero bytes from 16, version 2 a signature
    // length at 16 and 4 zero bytes from 20.
    bool v1 = memcmp(trailer + MAGIC_AT, SFX_MAGIC, 8) == 0, v2 = memcmp(trailer + MAGIC_AT, SFX_MAGIC_SIGNED, 8) == 0;
    if (!v1 && !v2) return false;
    uint64_t sig_len = v2 ? get_le(trailer + SIGNATURE_LENGTH_AT, 4) : 0;
    for (size_t i = v2 ? SIGNATURE_LENGTH_AT + 4 : ZERO_FROM; i < MAGIC_AT; i++)
        if (trailer[i] != 0) return false;
    if (v2 && (sig_len == 0 || sig_len > SFX_SIGNATURE_MAX)) return false;
    uint64_t at = get_le(trailer + OFFSET_AT, 8), len = get_le(trailer + TRAILER_LENGTH_AT, 8);
    // The archive, then the signature, lie between the program and the
    // trailer, exactly.
    uint64_t room = file_size - SFX_TRAILER_SIZE;
    // Each test keeps the next subtraction from wrapping: at is within room before room - at, and
    // sig_len within room - at before it is taken off; a 1000-byte file with offset 600 and no
    // signature needs length 368.
    if (at == 0 || at > room || sig_len > room - at || len != room - at - sig_len) return false;
    *offset = at;
    *length = len;
    // Outputs are written only on success, so archive_open's defaults survive a failed search.
    if (signature_length) *signature_length = uint32_t(sig_len);
    return true;
}

bool sfx_locate(int fd, uint64_t file_size, uint64_t *offset, uint64_t *length, uint32_t *signature_length) {
    unsigned char t[SFX_TRAILER_SIZE];
    // The size test comes first so file_size - 32 cannot wrap; pread leaves the file position
    // unmoved.
    return file_size >= SFX_TRAILER_SIZE &&
           pread(fd, t, sizeof t, off_t(file_size - SFX_TRAILER_SIZE)) == ssize_t(sizeof t) &&
           sfx_trailer_decode(t, file_size, offset, length, signature_length);
}

void sfx_trailer(unsigned char (&out)[SFX_TRAILER_SIZE], uint64_t offset, uint64_t length, uint32_t signature_length) {
    memset(out, 0, sizeof out);
    put_le(out + OFFSET_AT, offset, 8);
    put_le(out + TRAILER_LENGTH_AT, length, 8);
    // Signature length 0 writes version 1, leaving bytes 16-23 zero as its decoding requires.
    if (signature_length) put_le(out + SIGNATURE_LENGTH_AT, signature_length, 4);
    memcpy(out + MAGIC_AT, signature_length ? SFX_MAGIC_SIGNED : SFX_MAGIC, 8);
}
