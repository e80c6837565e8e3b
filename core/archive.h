// Install archive and driver: the archive format, the entry loop, binary
// entries, progress and the closing steps.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "core/block.h"
#include "core/format.h"
#include "core/reader.h"
#include "core/run.h"

// The command file written at the end, in the current directory.
constexpr char CONTINUE_FILE[] = "continue.cmd";

// The title line's texts.
constexpr char TITLE_TEXT[] = "Tarvik Install 2.00";
constexpr char CREDIT_TEXT[] = "installer of the Tarvik Chat package";

// Puts every record of the run back to its start (installer_run does this first).
void installer_reset();

// Opens the run's archive (run.archive) and keeps its header.
ArchiveStream *open_archive(Run &run, const char *path);
// Copies the current binary entry to run.target_path (mode 0755 for an
// executable, else 0644, less the umask).
void extract_binary(Run &run);
// Writes the current text entry to run.target_path with CR LF line ends, or
// LF for Unix text; an executable's file gets mode 0755 (less the umask).
void extract_text(Run &run);
// Draws the progress through the archive and tells the run's listener.
void update_progress(Run &run);
// Writes continue.cmd at an installer path (CONTINUE_FILE: the current
// directory) for the install directory text dir_text (substituted).
void write_continue_file(Run &run, const char *path, const char *dir_text);
// Ends the run with the error code about the current entry (report_error).
[[noreturn]] void run_error(const Run &run, const char *code);
