// Host side of the files the install writes.
#pragma once

#include <cstddef>
#include <sys/stat.h>

// Files the install writes (console/targets.cpp).  Below the install
// directory no symbolic link is ever followed, at the target or at any
// directory part of its name; an existing file, link, FIFO, socket or device
// at the target is replaced by a new regular file (its other hard links keep
// their content), and opening never blocks.
//
// The install directory for the paths that follow: an installer path (BaseDir,
// empty for the current directory) that is the user's own, links included.
// Cheap when unchanged; the directory is opened when a file is next created.
void console_set_install_dir(const char *dir);
// Creates the installer path (the install directory followed by a relative
// name) as a new regular file for writing, with mode less the umask (a file
// replaced gets the new mode).  Returns the file descriptor, or -1
// with errno set: ELOOP when a directory part of the name is a symbolic link,
// ETXTBSY when the target is the file given to console_protect_file,
// ENAMETOOLONG when the host path does not fit, else the system's reason.
// With replace false, what is already there is left alone and the call fails
// with EEXIST.
int console_create_file(const char *path, unsigned mode, bool replace);
// Creates name (installer form, relative) below the directory dirfd as
// console_create_file does, what is there replaced: for a directory of the
// run's own, held open.
int console_create_below(int dirfd, const char *name, unsigned mode);
// Opens what is at an installer path below the install directory for
// reading, never following a link and never waiting (a FIFO), and fills *st.
// -1 with errno set: ETXTBSY for the file given to console_protect_file.
int console_open_existing(const char *path, struct stat *st);
// The install directory's descriptor for an installer path, with the host
// name below it in name (room bytes): -1 with errno set.  Together with
// console_open_below, what console_open_existing does in two steps, so that
// the second may run on another thread (it touches nothing shared).
int console_target_dir(const char *path, char *name, size_t room);
// Opens name (host form) below dirfd for reading, as console_open_existing
// does, and fills *st: no link followed on the way or at the end, never
// waiting.  -1 with errno set; ENOSYS where a name of several parts needs
// the kernel's openat2 and it has none (console_open_existing walks then).
// The archive is not told apart here: see console_protected.
int console_open_below(int dirfd, const char *name, struct stat *st);
// Whether st is the file given to console_protect_file (the archive).
bool console_protected(const struct stat &st);
// The file no target may replace (the archive being read), by its descriptor;
// -1 forgets it.
void console_protect_file(int fd);
// Writes a small file whole at an installer path: a new file beside it, then
// renamed into place, so a link or special file there is replaced, never
// followed.  False with errno set when any step fails (nothing is left then).
bool console_write_file(const char *path, const char *data, size_t len);
// True when a regular file at an installer path (not a link) holds exactly
// len bytes of data (at most 4096) with the mode a new file gets.
bool console_file_holds(const char *path, const char *data, size_t len);

// What is at an installer path below the install directory, looked at the
// way console_create_file would meet it, for a plan that writes nothing.
enum TargetProbe {
    PROBE_FILE,      // a regular file there, opened for reading in *fd
    PROBE_OTHER,     // something else there (a link, FIFO, device, directory...): *st tells
    PROBE_NONE,      // nothing at the name; its directory is there
    PROBE_NO_DIR,    // a directory part of the name is missing (or no directory)
    PROBE_LINK_DIR,  // a directory part of the name is a symbolic link
    PROBE_ARCHIVE,   // the file given to console_protect_file
    PROBE_ERROR,     // it cannot be looked at (errno set; ENAMETOOLONG: the host path does not fit)
};
// Looks at path without following a link, opening only a regular file (and
// never waiting).  *writable: whether a file could be created or replaced in
// its directory (write and search permission there), when the directory is there.
TargetProbe console_probe_target(const char *path, struct stat *st, int *fd, bool *writable);

// Closes the install directory's descriptor and forgets the protected file,
// so that the next file created opens the directory afresh (a new run, a new
// path prefix).  The console services call it.
void targets_forget();
