// Host files the command line names (answers files, install logs): read whole,
// written privately and atomically, appended line by line.  Paths here are the
// host's own, never translated like the installer's paths.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/host_io.h"

// Writes data to path through a temporary file in the same directory, created
// with mode 0600, and renames it into place.  False with errno set on failure
// (nothing is left behind then).
bool host_write_private(const char *path, const char *data, size_t len);
// The absolute path of a host path's directory part without symbolic links,
// followed by its last component: out receives it.  False when the directory
// cannot be resolved or the result does not fit.
bool host_canonical(const char *path, char *out, size_t size);
// True when a and b name the same file: the same device and inode when both
// exist (through links, under any of their names), else the same link-free
// absolute path (a file one of them would create at the other's name).
bool host_same_file(const char *a, const char *b);
// A hash of a path's first n bytes (FNV-1a), for tables of paths to pass
// over the entries that differ at a glance.
uint32_t host_path_hash(const char *path, size_t n);

// Uninstall's file-system steps, which never follow a symbolic link.
enum HostFileState {
    HOST_FILE_MATCHES,   // a regular file of that size and digest
    HOST_FILE_CHANGED,   // a regular file with other contents
    HOST_FILE_GONE,      // nothing there
    HOST_FILE_LINK,      // a symbolic link
    HOST_FILE_OTHER,     // a directory, device, ...
    HOST_FILE_ERROR,     // cannot be read (errno set)
};
// Opens the directory that holds the absolute path's last component, walking
// from "/" one component at a time without following symbolic links.
// Returns its descriptor and points *last at the last component, or -1 with
// errno set (ELOOP or ENOTDIR when a component is a link or no directory).
int host_open_parent(const char *path, const char **last);
// Opens the absolute directory path itself as host_open_parent opens a
// parent (no symbolic link followed, the last part included): one openat2
// call where the kernel has it.  -1 with errno set (ELOOP or ENOTDIR as
// there; ENAMETOOLONG when it does not fit).
int host_open_dir(const char *path);
// Examines name in dir: a regular file whose size and XXH3-128 digest (16
// bytes, canonical) are those given matches.  progress (may be null) hears
// of every block hashed, so a caller can act on signals while a large file is
// read.
HostFileState host_check_file(int dir, const char *name, uint64_t size, const unsigned char *digest,
                              HostHashProgress progress = nullptr);
// Removes the file (or the empty directory) name in dir.  False with errno set.
bool host_remove(int dir, const char *name, bool directory);
