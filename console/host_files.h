// Host files the command line names (answers files, install logs): read whole,
// written privately and atomically, appended line by line.  Paths here are the
// host's own, never translated like the installer's paths.
#pragma once

#include <cstddef>

// Reads the whole file into buf (at most size - 1 bytes, NUL-terminated).
// Returns its length, -1 with errno set when it cannot be read, or -2 when
// it is larger than the buffer.
long host_read_file(const char *path, char *buf, size_t size);
// Writes data to path through a temporary file in the same directory, created
// with mode 0600, and renames it into place.  False with errno set on failure
// (nothing is left behind then).
bool host_write_private(const char *path, const char *data, size_t len);
// Creates or truncates path for appending lines.  Returns the descriptor, or
// -1 with errno set.
int host_create_log(const char *path);
// Writes the whole of data to fd.  False with errno set on failure.
bool host_write_all(int fd, const char *data, size_t len);
// The absolute path of a host path's directory part without symbolic links,
// followed by its last component: out receives it.  False when the directory
// cannot be resolved or the result does not fit.
bool host_canonical(const char *path, char *out, size_t size);
