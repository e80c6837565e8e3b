// tarvik-pack: the authoring tool that builds, lists, checks and previews
// install archives.
//
//   tarvik-pack [--strict|--force] OUTPUT ENTRY...  build an archive
//   tarvik-pack --list ARCHIVE               list an archive's entries
//   tarvik-pack check [--strict] ARCHIVE     report mistakes (tools/check.cpp)
//   tarvik-pack --sfx [--stub FILE] OUTPUT ENTRY...
//                                            build a self-extracting installer
//   tarvik-pack preview ARCHIVE ...          screens as pages (tools/preview.cpp)
//
// An ENTRY is KIND:NAME=FILE or KIND:FILE (empty name, scripts only), KIND
// one of script, text, binary, with marks after '+': binary+exec (a program;
// the default when FILE has an execute bit), binary+noexec, text+unix (LF
// line ends), text+exec, text+unix+exec; or @LIST, a file of such entries, one a line
// ('#' starts a comment line), whose FILE paths are relative to the list
// file.  Entries go into the archive in the order given.  Names use backslash
// or '/' as separator and are stored with backslashes.
//
// The archive is written to a temporary file beside OUTPUT, its digest
// stamped into the header, and renamed onto OUTPUT only when complete, so a
// failed or interrupted build leaves OUTPUT as it was.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console/host_io.h"
#include "console/printable.h"
#include "core/archive.h"
#include "core/listing.h"
#include "core/block.h"
#include "core/digest.h"
#include "core/format.h"
#include "tools/check.h"
#include "tools/compress.h"
#include "tools/pack_list.h"
#include "tools/preview.h"
#include "tools/sfx_pack.h"
#include "tools/signing.h"
#include "tools/temp_files.h"

namespace {

using pack::fail;
using pack::looks_like_option;
using pack::PackEntry;

const char USAGE[] =
    "Usage: tarvik-pack [--strict | --force] OUTPUT ENTRY...\n"
    "       tarvik-pack --sfx [--stub FILE] [--strict | --force] OUTPUT ENTRY...\n"
    "       tarvik-pack --zstd[=LEVEL] [--sfx] OUTPUT ENTRY...\n"
    "       tarvik-pack --sign SECRET [--comment TEXT] [--sfx] OUTPUT ENTRY...\n"
    "       tarvik-pack keygen [--no-password | --password-fd N] SECRET PUBLIC\n"
    "       tarvik-pack --list ARCHIVE\n"
    "       tarvik-pack check [--strict] ARCHIVE\n"
    "       tarvik-pack preview ARCHIVE --keys KEYS --out DIR\n"
    "\n"
    "Builds a Tarvik install archive from entries, in the order given:\n"
    "  script:FILE  or  script:NAME=FILE   an install script (at most 50000 bytes)\n"
    "  text:NAME=FILE                      a text file, written with CR LF line ends\n"
    "                                      and the user's values substituted\n"
    "                                      (at most 50000 bytes)\n"
    "  binary:NAME=FILE                    a file copied byte for byte; a program\n"
    "                                      (installed 0755) when FILE has an\n"
    "                                      execute bit\n"
    "  binary+exec:  binary+noexec:        a program, or not, whatever FILE's mode\n"
    "  text+unix:NAME=FILE                 a text file that keeps LF line ends\n"
    "  text+exec:  text+unix+exec:         a text file installed as a program\n"
    "                                      (a start script: text+unix+exec)\n"
    "  @LIST                               entries read from LIST, one a line; their\n"
    "                                      FILEs are relative to LIST's directory\n"
    "NAME is the target path below the install directory (at most 49 bytes,\n"
    "relative, no '.' or '..' parts, no control characters).  The built archive\n"
    "is checked as 'check' does: an error keeps it from being written, a warning\n"
    "is shown.  A finding in a script or text file names that file, its line and\n"
    "column (setup.scr:3:5: error: ...), and the list line it came from.\n"
    "\n"
    "  check ARCHIVE     reports the archive's errors and warnings (with the entry\n"
    "                    and the script line), without installing anything\n"
    "  preview ARCHIVE   runs the installer on ARCHIVE with the keys given and\n"
    "                    writes every screen to DIR (see 'tarvik-pack preview --help')\n"
    "\n"
    "Options:\n"
    "  --strict          warnings count as errors (no archive is written)\n"
    "  --force           write the archive even when check finds errors in it\n"
    "  --sfx             write OUTPUT as one executable installer: the statically\n"
    "                    linked installer followed by the archive; run without an\n"
    "                    archive argument, it installs what it carries\n"
    "  --stub FILE       the installer program for --sfx (default: tarvik-sfx-stub\n"
    "                    beside tarvik-pack)\n"
    "  --zstd[=LEVEL]    compress OUTPUT as one zstd frame (name it .trv.zst; level\n"
    "                    1 to 19, default 19); the installer decodes it as it\n"
    "                    reads, in at most 8 MiB of window.  With --sfx: a\n"
    "                    compressed self-extracting installer\n"
    "  --sign SECRET     sign OUTPUT with the secret key in SECRET (made by\n"
    "                    'tarvik-pack keygen' or minisign -G): the signature goes\n"
    "                    to OUTPUT.minisig, which minisign -V checks too\n"
    "  --comment TEXT    the signature's trusted comment, one line (for example\n"
    "                    the product and its version); default: the time and\n"
    "                    OUTPUT's name\n"
    "  --password-fd N   read the secret key's password from descriptor N, not\n"
    "                    from the terminal\n"
    "  keygen            make a signing key pair (see 'tarvik-pack keygen --help')\n"
    "  --list ARCHIVE    list an archive's entries\n"
    "  -h, --help        show this help and exit\n"
    "  --version         show the version and exit\n"
    "  --                end of options (for an OUTPUT whose name starts with '-')\n"
    "An OUTPUT named check, preview or keygen is written as ./check, ./preview\n"
    "or ./keygen.\n"
    "\n"
    "Archives carry a digest of their bytes, which the installer checks.\n"
    "\n"
    "Exit status: 0 on success (with --force: an archive with errors written),\n"
    "1 on any error, one check finds included (OUTPUT is then left as it was);\n"
    "check: 0 when no errors are found, 1 when there are (or warnings, with --strict).\n";


// Most bytes an entry of each kind holds: a text or script entry is read
// into one block; a binary entry's size field has 32 bits.
constexpr uint64_t BINARY_MAX = 0xFFFFFFFFu;

std::string too_large(const PackEntry &entry, const std::string &size_text) {
    if (entry.kind == ENTRY_BINARY)
        return entry.file + " is " + size_text + " bytes; a binary entry holds at most " + std::to_string(BINARY_MAX) +
               " (4 GiB less one byte): split the file";
    std::string fix = entry.kind == ENTRY_TEXT
                          ? "pack it as binary:" + entry.typed_name + "=FILE if it needs no values substituted"
                          : "split it into several script entries";
    return entry.file + " is " + size_text + " bytes; a " + (entry.kind == ENTRY_TEXT ? "text" : "script") +
           " entry holds at most 50000: " + fix;
}

// Writes one entry (header and data) to the archive being built, reading the
// source in pieces of 64 KiB.  A regular file's size is known before its
// header; anything else (a pipe, a device) is copied first, up to the most
// the entry holds, and its header written after.
bool write_entry(int out, const PackEntry &entry) {
    int in = open(entry.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(entry.origin, "cannot read " + entry.file + ": " + strerror(errno));
    struct stat st;
    if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(in);
        return fail(entry.origin, "cannot read " + entry.file + ": " + strerror(error));
    }
    uint64_t most = entry.kind == ENTRY_BINARY ? BINARY_MAX : BLOCK_SIZE;
    bool known = S_ISREG(st.st_mode);
    uint64_t size = known ? uint64_t(st.st_size) : 0;
    if (known && size > most) {
        close(in);
        return fail(entry.origin, too_large(entry, std::to_string(size)));
    }
    off_t at = lseek(out, 0, SEEK_CUR);
    // A binary file with an execute bit is a program, as tar keeps modes,
    // unless the list says otherwise.
    uint8_t marks = entry.marks;
    if (entry.kind == ENTRY_BINARY && !entry.exec_given && (st.st_mode & 0111)) marks |= MARK_EXECUTABLE;
    uint8_t kind = 0;
    entry_kind_byte(unsigned(entry.kind), marks, &kind);
    unsigned char header[ENTRY_HEADER_SIZE];
    entry_header_encode(header, kind, entry.name.data(), entry.name.size(), uint32_t(size));
    bool ok = at >= 0 && host_write_all(out, header, sizeof header);
    // A regular file is copied to the size taken (bytes it gains meanwhile
    // are not the file measured); a stream to its end, one byte past the most
    // telling that it is too large.
    uint64_t want = known ? size : most + 1;
    uint64_t copied = 0;
    ssize_t got = 1;
    char buf[65536];
    while (ok && copied < want) {
        size_t ask = want - copied < sizeof buf ? size_t(want - copied) : sizeof buf;
        got = read(in, buf, ask);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        ok = host_write_all(out, buf, size_t(got));
        copied += uint64_t(got);
    }
    int error = errno;
    close(in);
    if (!ok) return fail(entry.origin, std::string("cannot write the archive: ") + strerror(error));
    if (got < 0) return fail(entry.origin, "cannot read " + entry.file + ": " + strerror(error));
    if (known && copied < size) return fail(entry.origin, "cannot read " + entry.file + ": it shrank while being packed");
    if (!known && copied > most) return fail(entry.origin, too_large(entry, "more than " + std::to_string(most)));
    if (!known) {
        entry_header_encode(header, kind, entry.name.data(), entry.name.size(), uint32_t(copied));
        if (pwrite(out, header, sizeof header, at) != ssize_t(sizeof header))
            return fail(entry.origin, std::string("cannot write the archive: ") + strerror(errno));
    }
    return true;
}

// Writes the digest of everything after the header into the header's
// reserved bytes.
bool stamp_digest(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return fail("", std::string("cannot read the archive back: ") + strerror(errno));
    size_t size = size_t(st.st_size);
    void *map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return fail("", std::string("cannot read the archive back: ") + strerror(errno));
    unsigned char header[ARCHIVE_HEADER_SIZE];
    memcpy(header, map, sizeof header);
    digest_stamp(header, static_cast<const unsigned char *>(map) + ARCHIVE_HEADER_SIZE, size - ARCHIVE_HEADER_SIZE);
    munmap(map, size);
    return pwrite(fd, header, sizeof header, 0) == ssize_t(sizeof header) ||
           fail("", std::string("cannot write the archive: ") + strerror(errno));
}

// BuildRules: what pack does with what check finds in the new archive.
struct BuildRules {
    bool strict;  // warnings count as errors
    bool force;   // write the archive whatever is found
};

// Prints what check finds in the built archive, each where the author made
// it: a script's or text's own file, line and column as compilers name them
// ("setup.scr:3:5: error: ...", then the list line the entry came from), or
// the list line of the entry.  True when the archive may be kept: no errors
// (warnings count with strict), or force.
bool report_findings(const char *path, const std::vector<PackEntry> &entries, BuildRules rules) {
    std::vector<Finding> findings;
    check_archive(path, findings);
    int refused = 0;
    for (const Finding &f : findings) {
        const PackEntry *entry = f.entry >= 0 && size_t(f.entry) < entries.size() ? &entries[size_t(f.entry)] : nullptr;
        bool error = f.level == CHECK_ERROR || rules.strict;
        refused += error ? 1 : 0;
        const char *level = error ? "error: " : "warning: ";
        if (entry && f.line > 0) {
            std::string from = entry->origin.empty() ? "" : " (from " + entry->origin + ")";
            fprintf(stderr, "%s:%d:%d: %s%s%s\n", printable_text(entry->file).c_str(), f.line, f.col, level,
                    printable_text(f.message).c_str(), printable_text(from).c_str());
            continue;
        }
        std::string where = entry ? entry->origin : "";
        std::string what = finding_text(f, entry ? entry->typed_name.c_str() : nullptr);
        // Parts of the name quoted in the message, spelt as typed ('/' stays '/').
        for (size_t k = entry ? entry->name.size() : 0; k > 0; k--) {
            std::string stored = "'" + entry->name.substr(0, k) + "'";
            for (size_t at = 0; (at = what.find(stored, at)) != std::string::npos; at += stored.size())
                what.replace(at, stored.size(), "'" + entry->typed_name.substr(0, k) + "'");
        }
        fail(where, level + what);
    }
    if (refused > 0 && rules.force)
        fprintf(stderr, "tarvik-pack: %d error%s: the archive is written all the same (--force)\n", refused,
                refused == 1 ? "" : "s");
    else if (refused > 0)
        fprintf(stderr, "tarvik-pack: %d error%s: no archive is written (--force writes it all the same)\n", refused,
                refused == 1 ? "" : "s");
    return refused == 0 || rules.force;
}

// SignRequest: --sign's key and trusted comment, and the signature made.
struct SignRequest {
    const SigSecretKey *key;  // null: no signature
    std::string comment;
    std::string text;         // the signature file's text, once made
};

// Signs the file at path as req asks; true without a key.
bool sign_request(SignRequest *req, const char *path) {
    std::string error;
    return !req || !req->key || sign_file(*req->key, path, req->comment, req->text, error) || fail("", error);
}

// Writes OUTPUT.minisig beside a signed OUTPUT.
bool write_signature(const SignRequest *req, const std::string &output) {
    if (!req || !req->key) return true;
    mode_t mask = umask(0);
    umask(mask);
    std::string error;
    if (!write_file_atomic(output + ".minisig", req->text, 0666 & ~mask, true, error)) return fail("", error);
    char hex[2 * SIG_KEY_ID_SIZE + 1];
    sig_key_id_hex(req->key->id, hex);
    fprintf(stderr, "tarvik-pack: signed by key %s: %s.minisig\n", hex, printable_text(output).c_str());
    return true;
}

bool build(const std::string &output, const std::vector<PackEntry> &entries, BuildRules rules,
           SignRequest *sign = nullptr) {
    struct stat st;
    if (stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return fail("", output + " is a directory; give the archive's file name");
    mode_t mask = umask(0);
    umask(mask);
    static HostReplace file;
    int err = temp_open(&file, output.c_str(), 0666 & ~mask);
    if (err == ENAMETOOLONG) return fail("", "the name " + output + " is too long");
    if (err != 0) return fail("", "cannot write beside " + output + ": " + strerror(err));
    int out = file.fd;

    unsigned char header[ARCHIVE_HEADER_SIZE];
    archive_header_encode(header);
    bool ok = host_write_all(out, header, sizeof header) ||
              fail("", std::string("cannot write the archive: ") + strerror(errno));
    for (size_t i = 0; ok && i < entries.size(); i++) ok = write_entry(out, entries[i]);
    ok = ok && stamp_digest(out);
    err = host_replace_close(&file);  // flushed to the disk
    if (err != 0 && ok) ok = fail("", std::string("cannot write the archive: ") + strerror(err));
    ok = ok && report_findings(file.temp, entries, rules);
    ok = ok && sign_request(sign, file.temp);
    if (ok && (err = temp_commit(&file)) != 0) ok = fail("", "cannot write " + output + ": " + strerror(err));
    temp_abandon(&file);
    if (!ok) fprintf(stderr, "tarvik-pack: %s was left as it was\n", printable_text(output).c_str());
    return ok && write_signature(sign, output);
}

int usage_error(const std::string &message) {
    fail("", message + " (see --help)");
    return 1;
}

// Opens r, an empty temporary file beside output named after it with suffix
// (removed on every way out until it is committed), or false with the
// message shown.
bool temp_beside(HostReplace *r, const std::string &output, const char *suffix, mode_t mode) {
    int err = temp_open(r, (output + suffix).c_str(), mode);
    if (err == 0) err = host_replace_close(r);
    if (err == 0) return true;
    temp_abandon(r);
    return fail("", "cannot write beside " + output + ": " + strerror(err));
}

// The archive built in a temporary file beside OUTPUT, compressed when
// zstd_level is not 0, then put behind the installer stub.
bool build_sfx(const std::string &output, const std::vector<PackEntry> &entries, BuildRules rules, const std::string &stub,
               int zstd_level, SignRequest *sign) {
    static HostReplace archive, packed;
    if (!temp_beside(&archive, output, ".trv", 0600)) return false;
    std::string error;
    // The archive it carries is signed too, its signature carried with it.
    std::string carried;
    const char *carry = zstd_level ? packed.temp : archive.temp;
    bool ok = (!zstd_level || temp_beside(&packed, output, ".zst", 0600)) && build(archive.temp, entries, rules) &&
              (!zstd_level || zstd_compress_file(archive.temp, packed.temp, zstd_level, error) || fail("", error)) &&
              sign_request(sign, carry) && ((carried = sign ? sign->text : std::string()), true) &&
              (sfx_write(stub, carry, output, error, carried) || fail("", error));
    temp_abandon(&archive);
    temp_abandon(&packed);
    // The installer as a whole is signed for minisign -V.
    return ok && sign_request(sign, output.c_str()) && write_signature(sign, output);
}

// The archive built in a temporary file, compressed into another that is
// signed and renamed onto OUTPUT.
bool build_zstd(const std::string &output, const std::vector<PackEntry> &entries, BuildRules rules, int level,
                SignRequest *sign) {
    struct stat st;
    if (stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return fail("", output + " is a directory; give the archive's file name");
    static HostReplace archive, packed;
    mode_t mask = umask(0);
    umask(mask);
    if (!temp_beside(&archive, output, ".trv", 0600)) return false;
    std::string error;
    int err = 0;
    bool ok = temp_beside(&packed, output, "", 0666 & ~mask) && build(archive.temp, entries, rules) &&
              (zstd_compress_file(archive.temp, packed.temp, level, error) || fail("", error)) &&
              sign_request(sign, packed.temp) &&
              ((err = temp_commit(&packed)) == 0 || fail("", "cannot write " + output + ": " + strerror(err)));
    temp_abandon(&archive);
    temp_abandon(&packed);
    if (!ok) fprintf(stderr, "tarvik-pack: %s was left as it was\n", printable_text(output).c_str());
    return ok && write_signature(sign, output);
}

// tarvik-pack [--sfx] [--stub FILE] [--strict] OUTPUT ENTRY...
int pack_main(int argc, char **argv) {
    BuildRules rules{false, false};
    bool options_done = false, sfx = false, comment_given = false;
    std::string stub, secret_path, comment;
    int password_fd = -1, zstd_level = 0;
    const char *output = nullptr;
    std::vector<PackEntry> entries;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (!options_done && looks_like_option(arg)) {
            if (arg == "--") options_done = true;
            else if (arg == "--strict") rules.strict = true;
            else if (arg == "--force") rules.force = true;
            else if (arg == "--sfx") sfx = true;
            else if (arg.compare(0, 7, "--stub=") == 0) stub = arg.substr(7);
            else if (arg == "--stub" && i + 1 < argc) stub = argv[++i];
            else if (arg == "--stub") return usage_error("--stub needs a FILE");
            else if (arg == "--zstd") zstd_level = ZSTD_PACK_LEVEL_DEFAULT;
            else if (arg.compare(0, 7, "--zstd=") == 0) {
                std::string level = arg.substr(7);
                zstd_level = level.size() <= 2 && !level.empty() &&
                                     level.find_first_not_of("0123456789") == std::string::npos
                                 ? atoi(level.c_str())
                                 : 0;
                if (zstd_level < ZSTD_PACK_LEVEL_MIN || zstd_level > ZSTD_PACK_LEVEL_MAX)
                    return usage_error("--zstd=LEVEL takes a level from " + std::to_string(ZSTD_PACK_LEVEL_MIN) +
                                       " to " + std::to_string(ZSTD_PACK_LEVEL_MAX));
            } else if (arg == "--sign" || arg.compare(0, 7, "--sign=") == 0) {
                if (arg.size() == 6 && i + 1 >= argc) return usage_error("--sign needs a SECRET key file");
                secret_path = arg.size() > 6 ? arg.substr(7) : argv[++i];
            } else if (arg == "--comment" || arg.compare(0, 10, "--comment=") == 0) {
                if (arg.size() == 9 && i + 1 >= argc) return usage_error("--comment needs a TEXT");
                comment = arg.size() > 9 ? arg.substr(10) : argv[++i];
                comment_given = true;
            } else if (arg == "--password-fd" || arg.compare(0, 14, "--password-fd=") == 0) {
                if (arg.size() == 13 && i + 1 >= argc) return usage_error("--password-fd needs a descriptor number");
                password_fd = password_fd_arg(arg.size() > 13 ? arg.substr(14) : argv[++i]);
                if (password_fd < 0) return usage_error("--password-fd needs a descriptor number");
            }
            else return usage_error("unknown option " + arg);
            continue;
        }
        if (!output) {
            output = argv[i];
            continue;
        }
        bool ok = arg[0] == '@' ? pack::parse_list(arg.substr(1), entries) : pack::parse_entry(arg, "", "", entries);
        if (!ok) return 1;
    }
    if (!output) return usage_error("no OUTPUT given");
    if (entries.empty())
        return usage_error(std::string("no entries for ") + output + ": give at least one ENTRY; " + output +
                           " was left as it was");
    if (!stub.empty() && !sfx) return usage_error("--stub goes with --sfx");
    if (secret_path.empty() && (comment_given || password_fd >= 0))
        return usage_error(comment_given ? "--comment goes with --sign" : "--password-fd goes with --sign");
    if (comment_given && (comment.empty() || comment.find_first_of("\r\n") != std::string::npos ||
                          comment.size() > SIG_TRUSTED_MAX))
        return usage_error("--comment takes one non-empty line of at most " + std::to_string(SIG_TRUSTED_MAX) +
                           " bytes");
    // The key is opened (its password asked) before anything is built.
    static SigSecretKey key;
    SignRequest sign{nullptr, comment_given ? comment : default_trusted_comment(output), ""};
    if (!secret_path.empty()) {
        std::string error;
        if (!secret_key_load(secret_path, password_fd, &key, error)) {
            fail("", error);
            fprintf(stderr, "tarvik-pack: %s was left as it was\n", printable_text(output).c_str());
            return 1;
        }
        sign.key = &key;
    }
    bool ok = sfx          ? build_sfx(output, entries, rules, stub.empty() ? sfx_default_stub() : stub, zstd_level,
                                         &sign)
              : zstd_level ? build_zstd(output, entries, rules, zstd_level, &sign)
                           : build(output, entries, rules, &sign);
    sig_wipe(&key, sizeof key);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fputs(USAGE, stderr);
        return 1;
    }
    std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        fputs(USAGE, stdout);
        return 0;
    }
    if (first == "--version") {
        printf("tarvik-pack (%s)\n", TITLE_TEXT);
        return 0;
    }
    if (first == "--list") {
        if (argc != 3) return usage_error("--list takes one ARCHIVE");
        return list_archive(argv[2], "tarvik-pack");
    }
    if (first == "check") return check_main(argc - 1, argv + 1);
    if (first == "keygen") return keygen_main(argc - 1, argv + 1);
    if (first == "preview") return preview_main(argc - 1, argv + 1);
    return pack_main(argc, argv);
}
