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
// Opens the absolute directory path without following a symbolic link in
// any of its parts: one openat2 call where the kernel has it, else a walk
// from "/" one part at a time.  -1 with errno set (ELOOP or ENOTDIR when a
// part is a link or no directory; ENAMETOOLONG when it does not fit).
int host_open_dir(const char *path);
// Directories kept open for the paths a run reads or acts on, so that the
// paths of a few directories cost no open each: each opened as host_open_dir
// opens it (no symbolic link followed) and looked up by its path.  The
// table's size bounds them, the oldest replaced first; a path too long for
// it gets the spare.  A directory once opened is taken to stay where it was
// for as long as the table holds it.
constexpr int HOST_DIRS_OPEN = 64;
struct HostDir {
    int fd;
    uint32_t hash;  // of path (host_path_hash), to pass over the others at a glance
    uint32_t len;
    char path[500];
};
struct HostDirs {
    HostDir dir[HOST_DIRS_OPEN];
    int used = 0;
    int next = 0;
    int spare = -1;  // the last directory whose path did not fit; -1: none
};
// The directory path[0..n) (n 0: "/"), from the table or opened now and
// kept; -1 with errno set (as host_open_dir).  Not closed by the caller.
int host_dirs_open(HostDirs &dirs, const char *path, size_t n);
// The directory that holds the absolute path's last component, as
// host_dirs_open gives it, and *last that component; -1 with errno set
// (EINVAL: no '/' in path).
int host_dirs_parent(HostDirs &dirs, const char *path, const char **last);
// The directory at path was removed: its descriptor is closed and not used again.
void host_dirs_forget(HostDirs &dirs, const char *path);
// Closes every directory the table holds; it is empty again.
void host_dirs_close(HostDirs &dirs);
// Examines name in dir: a regular file whose size and XXH3-128 digest (16
// bytes, canonical) are those given matches.  progress (may be null) hears
// of every block hashed, so a caller can act on signals while a large file is
// read.
HostFileState host_check_file(int dir, const char *name, uint64_t size, const unsigned char *digest,
                              HostHashProgress progress = nullptr);
// Removes the file (or the empty directory) name in dir.  False with errno set.
bool host_remove(int dir, const char *name, bool directory);
