// Archive listing (tarvik-install --list, tarvik-pack --list): reads the
// whole archive without writing anything and prints one line per entry
// (offset, kind, size, name) and, below each script, the questions it asks.
// Damage (a cut entry, a bad kind, an unsafe name, an oversized text or
// script) is reported at its offset on standard error.
#pragma once

// Lists the archive at path on standard output; messages go to standard
// error after "program: ".  Returns 0 for a sound archive, 1 otherwise.
int list_archive(const char *path, const char *program);
