// First-level directories: the directories the entry loop has made (or found
// made) in this run, so that the entries that follow in them cost no further
// directory call.
#pragma once

#include <cstddef>

constexpr size_t MADE_DIRS_LIMIT = 64;    // directories remembered; the oldest gives way beyond
constexpr size_t MADE_DIR_SIZE = 100;     // a TargetPath prefix: at most 99 characters

// MadeDirs: the remembered directories as installer paths (BaseDir + the
// name's first part), filled round the ring.
struct MadeDirs {
    char paths[MADE_DIRS_LIMIT][MADE_DIR_SIZE];
    size_t lens[MADE_DIRS_LIMIT];
    size_t count;  // slots filled
    size_t next;   // slot the next directory takes
};

void made_dirs_reset(MadeDirs &dirs);
// Creates the directory path (len characters) unless this run made it or
// found it already; directory creation's failures are ignored as ever.
void made_dirs_create(MadeDirs &dirs, const char *path, size_t len);
