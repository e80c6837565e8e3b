// The files a run writes for its operator at the end (saved answers,
// continue.cmd) or all along (the install log): no target of the install may
// be one of them, or the one would replace the other.  Each target is checked
// when it is opened, before a byte of it is written.
#pragma once

#include <climits>

constexpr int OWN_FILES_MAX = 3;

// OwnFile: one of them: what names it (the option) and its path as given,
// and the host path it is written at.
struct OwnFile {
    const char *what;
    const char *given;
    char host[PATH_MAX];
    const char *leaf;  // the host path's last part
};

struct OwnFiles {
    OwnFile files[OWN_FILES_MAX];
    int count;
};

void own_files_reset(OwnFiles &own);
// Adds a file: what names it, its path as given (null: none), and its host
// path (null: the path given is one).
void own_files_add(OwnFiles &own, const char *what, const char *given, const char *host = nullptr);
// The operator's file that the target at host_path would be, or null: the
// same name in the same directory (the one would replace the other), or the
// same file (device and inode) under the same name elsewhere.
const OwnFile *own_files_at(const OwnFiles &own, const char *host_path);
