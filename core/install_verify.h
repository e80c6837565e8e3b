// Verifying an install against its log (--verify LOG), as dpkg -V does: each
// file the log lists is checked for its size and digest, each directory for
// being there.  Nothing is changed.
#pragma once

// Prints each file that is missing or changed and each directory that is
// missing, then the counts (or, with json, one JSON document); returns 0 when
// everything matches, 1 otherwise or when the log cannot be read.
int install_verify(const char *log_path, bool json);
