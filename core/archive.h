// Install archive and driver: the archive format, the entry loop, binary
// entries, progress and the closing steps.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "core/block.h"
#include "core/format.h"
#include "core/reader.h"
#include "core/run.h"

// Driver state for the run: the open archive, the current entry header and
// the target path of the current entry.  (The target file being written is
// g_target, core/target.h; every way out closes both.)
struct DriverState {
    ArchiveStream *archive;
    EntryHeader header;
    char target_path[100];  // at most 99 characters
    unsigned char archive_header[ARCHIVE_HEADER_SIZE];  // as read, for the digest check
};
extern DriverState g_driver;

// The command file written at the end, in the current directory.
constexpr char CONTINUE_FILE[] = "continue.cmd";

// The title line's texts.
constexpr char TITLE_TEXT[] = "Tarvik Install 2.00";
constexpr char CREDIT_TEXT[] = "installer of the Tarvik Chat package";

// Puts every record of the run back to its start (installer_run does this first).
void installer_reset();

ArchiveStream *open_archive(const char *path);
// Copies one binary entry to the target path (mode 0755 for an executable,
// else 0644, less the umask).
void extract_binary(ArchiveStream *archive, const EntryHeader &header, const char *target);
// Writes one text entry to the target path with CR LF line ends, or LF for
// Unix text; an executable's file gets mode 0755 (less the umask).
void extract_text(ArchiveStream *archive, uint32_t size, const char *target, uint8_t marks);
void update_progress(ArchiveStream *archive);
// Writes continue.cmd at an installer path (CONTINUE_FILE: the current
// directory) for the install directory text dir_text (substituted).
void write_continue_file(const char *path, const char *dir_text);
// Writes text to the open target with every LF as CR LF.  False when a write fails.
bool write_text(const char *text);
