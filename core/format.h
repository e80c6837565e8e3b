// Install archive format: the one place that knows the archive's bytes.  It
// decodes and encodes the 46-byte archive header, the digest field in its
// reserved bytes, the 55-byte entry header and the self-extracting
// installer's trailer; it holds the rule for entry names and the names of the
// entry kinds; and it opens an archive (the one a self-extracting installer
// carries, too), checks its magic and walks its entries on the shared reader.
// The installer, its listing and check, and every tarvik-pack command go
// through here, so they read an archive the same way.  docs/format.md
// describes the bytes for people.
//
// Archive header (46 bytes):  0 6 magic "TRV200"; 6 40 reserved (the digest field).
// Entry header (55 bytes):    0 1 kind; 1 50 name, NUL-terminated; 51 4 data size.
// Kind byte: bits 0-5 the kind (0 binary, 1 text, 2 script); bit 7 marks an
// executable (binary or text), bit 6 Unix text (LF line ends).  Any other
// byte is an unknown kind, so an installer that knows no marks refuses a
// marked entry ("type") instead of installing a program as data.
// Digest field (offsets in the archive header):
//    6  4  marker "TVDG"
//   10  1  version, 1
//   11  3  zero
//   14  8  length: the number of archive bytes after the 46-byte header
//   22 16  XXH3-128 (seed 0) of those bytes, canonical form (big-endian, as
//          xxh128sum prints it)
//   38  8  zero
// Sfx trailer (the executable's last 32 bytes), version 1, unsigned:
//    0  8  offset of the archive's first byte from the start of the file
//    8  8  length of the archive in bytes
//   16  8  zero
//   24  8  magic "TRVSFX01"
// The archive ends where the trailer begins: offset + length + 32 is the size
// of the file, and offset is not 0.
// Version 2, signed: the archive is followed by its minisign signature file
// (its text, 1 to SFX_SIGNATURE_MAX bytes), then the trailer:
//    0  8  offset;  8  8  length (of the archive alone)
//   16  4  length of the signature text
//   20  4  zero
//   24  8  magic "TRVSFX02"
// offset + length + signature length + 32 is the size of the file.  Numbers are little-endian, except the
// digest itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/block.h"
#include "core/reader.h"

// --- Archive header ---------------------------------------------------------

constexpr size_t ARCHIVE_HEADER_SIZE = 46;
constexpr size_t ARCHIVE_MAGIC_SIZE = 6;
constexpr char ARCHIVE_MAGIC[] = "TRV200";

// The header of a new archive: the magic and 40 zero bytes.
void archive_header_encode(unsigned char (&header)[ARCHIVE_HEADER_SIZE]);

// What the first bytes of a file say.
enum HeaderVerdict : uint8_t {
    HEADER_OK,           // 46 bytes starting with the magic
    HEADER_WRONG_MAGIC,  // another magic, or fewer than its 6 bytes
    HEADER_SHORT,        // the magic, but fewer than 46 bytes
};
// The verdict on got bytes read of a header.
HeaderVerdict archive_header_verdict(const unsigned char *header, size_t got);

// ArchiveHeader: an archive's header as read, and how many of its bytes were there.
struct ArchiveHeader {
    unsigned char bytes[ARCHIVE_HEADER_SIZE];
    size_t got;
};

// Opens the archive at path (a self-extracting installer stands for the
// archive it carries) and reads its header into *header.  Null, errno set,
// when it cannot be opened; otherwise the archive, positioned after what was
// read, with *verdict set (the caller closes it whatever the verdict).  It
// is read through reader (reader_attach).
ArchiveStream *archive_open(ArchiveReader &reader, const char *path, ArchiveHeader *header, HeaderVerdict *verdict);

// --- Digest field -----------------------------------------------------------

constexpr size_t DIGEST_FIELD_OFFSET = 6;
constexpr size_t DIGEST_FIELD_SIZE = 40;
constexpr char DIGEST_MARKER[] = "TVDG";
constexpr uint8_t DIGEST_VERSION = 1;
constexpr size_t DIGEST_SIZE = 16;

enum DigestState : uint8_t {
    DIGEST_ABSENT,          // no marker: an archive as made before digests
    DIGEST_PRESENT,         // marker and a version this program reads
    DIGEST_UNKNOWN_VERSION, // marker with a version this program does not know
    DIGEST_DAMAGED,         // the field itself is damaged
};

// DigestField: what an archive header's reserved bytes say.  Reserved bytes
// without the marker (fewer than three of its four bytes in place) mean the
// archive carries no digest.  A marker with one wrong byte, or version 1 with
// a non-zero byte where zeros belong, is a damaged field: the archive is
// refused, never taken for one without a digest.
struct DigestField {
    DigestState state;
    uint8_t version;
    uint64_t length;               // archive bytes after the header
    uint8_t digest[DIGEST_SIZE];   // canonical XXH3-128
};

// Reads the field from a 46-byte archive header.
DigestField digest_parse(const unsigned char *header);
// Writes a version 1 field for length bytes with the canonical digest into a
// 46-byte header.
void digest_field_encode(unsigned char *header, uint64_t length, const uint8_t (&digest)[DIGEST_SIZE]);

// --- Entry header -----------------------------------------------------------

constexpr size_t ENTRY_HEADER_SIZE = 55;
constexpr size_t ENTRY_NAME_SIZE = 50;

enum EntryKind : uint8_t {
    ENTRY_BINARY = 0,
    ENTRY_TEXT = 1,
    ENTRY_SCRIPT = 2,
};
constexpr unsigned ENTRY_KINDS = 3;

// Marks in the kind byte's high bits.
constexpr uint8_t MARK_EXECUTABLE = 0x80;  // binary or text: installed as a program (0755)
constexpr uint8_t MARK_UNIX_TEXT = 0x40;   // text: written with LF line ends
constexpr uint8_t MARKS = MARK_EXECUTABLE | MARK_UNIX_TEXT;

// "binary", "text" or "script"; null for a kind byte that is none of them.
const char *entry_kind_name(unsigned kind);
// The kind and its marks as tarvik-pack's list writes them: "binary",
// "binary+exec", "text+unix", "text+unix+exec", ...  out needs 16 bytes.
const char *entry_kind_label(unsigned kind, uint8_t marks, char (&out)[16]);
// The mode an entry's file is created with, before the umask: 0755 for an
// executable, 0644 for any other file.
unsigned entry_file_mode(uint8_t marks);

// EntryHeader: one entry's 55-byte header as stored (kind byte, NUL-
// terminated name relative to BaseDir, little-endian data size), the kind
// byte split: kind is 0, 1 or 2 with marks its valid marks, or, for a byte
// that is no known kind with marks it may carry, the whole byte (above 2)
// with no marks.
struct EntryHeader {
    uint8_t kind;
    uint8_t marks;
    char name[ENTRY_NAME_SIZE];
    uint32_t size;
};

// The kind byte of a kind with marks; false when the kind may not carry them
// (a script carries none, a binary entry no Unix text mark).
bool entry_kind_byte(unsigned kind, uint8_t marks, uint8_t *byte);

void entry_header_decode(const unsigned char (&raw)[ENTRY_HEADER_SIZE], EntryHeader *header);
// The header of an entry of size data bytes named by the len bytes at name
// (len below ENTRY_NAME_SIZE; the rest of the field is zero); kind is the
// whole kind byte (entry_kind_byte).
void entry_header_encode(unsigned char (&raw)[ENTRY_HEADER_SIZE], uint8_t kind, const char *name, size_t len,
                         uint32_t size);

// Reads the next entry header of the archive into *header.  Returns the bytes
// read: ENTRY_HEADER_SIZE for a whole header, fewer (0 at the archive's end)
// when the archive ends first; *header is decoded only for a whole one.
size_t entry_read(ArchiveStream *archive, EntryHeader *header);
// The header of an entry further on, at archive position at (as
// ArchiveReader::position counts), decoded into *header without reading
// anything: true only when its bytes are all in the reader's buffer already.
bool entry_peek(const ArchiveStream *archive, uint64_t at, EntryHeader *header);
// Reads n bytes of entry data into buf, at most room bytes at a time, so data
// of up to room bytes is left whole in buf.  Returns the bytes the archive
// had: fewer than n only where it ends.
uint64_t entry_read_data(ArchiveStream *archive, uint64_t n, void *buf, size_t room);

// --- Entry names ------------------------------------------------------------

// Why a name is not a safe relative path below the install directory.
enum NameFault : uint8_t {
    NAME_SAFE,
    NAME_EMPTY,          // no bytes
    NAME_TOO_LONG,       // no NUL within its 50 bytes
    NAME_ABSOLUTE,       // starts with '\' or '/'
    NAME_CONTROL,        // a byte below 0x20 or 0x7F
    NAME_DRIVE,          // ':' in its first part
    NAME_EMPTY_PART,     // a doubled or trailing separator
    NAME_DOT_PART,       // a "." or ".." part
};
// NameVerdict: the first fault of a name and the byte offset where it is.
struct NameVerdict {
    NameFault fault;
    size_t at;
};
// The rule for the len bytes at name: not empty, shorter than 50 bytes, no
// leading separator, no drive (':' in the first part), no empty, "." or ".."
// part (parts split on '\' and '/'), no byte below 0x20 and no 0x7F.
NameVerdict entry_name_check(const char *name, size_t len);
// The rule for a name field as stored (its bytes up to the NUL).
bool entry_name_safe(const char (&name)[ENTRY_NAME_SIZE]);
// Whether an entry's name is a path the installer forms and checks: every
// binary and text entry's, and a script's only when it names a directory.
bool entry_name_is_path(uint8_t kind, const char *name, size_t len);
// The reason for a fault in words, to follow "name " ("is absolute: names are
// relative to the install directory (write 'A\B')"), written to out (size
// bytes, cut to fit).  Returns out.
const char *entry_name_reason(NameVerdict verdict, const char *name, size_t len, char *out, size_t size);

// --- Entries as a whole -------------------------------------------------------

// What an entry's header alone shows will stop the install there.
enum EntryFault : uint8_t {
    ENTRY_SOUND,
    ENTRY_BAD_KIND,   // a kind byte that is none of the three
    ENTRY_BAD_NAME,   // a name that is a path, and not a safe one
    ENTRY_TOO_LARGE,  // text or script data larger than the block (BLOCK_SIZE)
};
// The first fault of an entry header, in the order the installer meets them;
// *name gets the name's verdict.
EntryFault entry_fault(const EntryHeader &header, NameVerdict *name);

// --- Self-extracting installer trailer ----------------------------------------

constexpr size_t SFX_TRAILER_SIZE = 32;
constexpr char SFX_MAGIC[] = "TRVSFX01";
constexpr char SFX_MAGIC_SIGNED[] = "TRVSFX02";
constexpr uint32_t SFX_SIGNATURE_MAX = 16384;

// Decodes a trailer of a file of file_size bytes.  True with offset and
// length when it is well formed and locates an archive between the program
// and itself exactly.
bool sfx_trailer_decode(const unsigned char (&trailer)[SFX_TRAILER_SIZE], uint64_t file_size, uint64_t *offset,
                        uint64_t *length, uint32_t *signature_length = nullptr);
// Reads the trailer of an open file of file_size bytes.  True with offset
// and length when it holds a well-formed one.
// signature_length (may be null) gets the length of the signature text that
// follows the archive (0: none).
bool sfx_locate(int fd, uint64_t file_size, uint64_t *offset, uint64_t *length, uint32_t *signature_length = nullptr);
// Writes the 32-byte trailer: version 1 without a signature, version 2 with
// one of signature_length bytes after the archive.
void sfx_trailer(unsigned char (&out)[SFX_TRAILER_SIZE], uint64_t offset, uint64_t length,
                 uint32_t signature_length = 0);
