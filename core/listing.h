// Archive listing (tarvik-install --list, tarvik-pack --list): reads the
// whole archive without writing anything and prints one line per entry
// (offset, kind, size, name) and, below each script, the questions it asks.
// Damage (a cut entry, a bad kind, an unsafe name, an oversized text or
// script) is reported at its offset on standard error.
#pragma once

#include "core/trust.h"

// Lists the archive at path on standard output; messages go to standard
// error after "program: ".  Returns 0 for a sound archive, 1 otherwise.
// trust: the trusted keys to check the archive's signature against (null:
// none; the signature is then reported, not checked).
int list_archive(const char *path, const char *program, const TrustKeys *trust = nullptr, bool json = false);
// --write-archive: writes the archive at path as the installer reads it (the
// one a self-extracting installer carries, decompressed) to out, through a
// temporary file renamed into place once its digest matched.  Returns the
// exit status: 0 when written, 1 (with a message) otherwise.
int write_archive_copy(const char *path, const char *out, const char *program);
