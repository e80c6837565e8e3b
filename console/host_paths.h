// Installer paths in the host's form: backslashes become '/', a drive prefix
// is dropped, CP437 bytes become UTF-8, all below the root when one is set.
#pragma once

#include <cstddef>

// Translates an installer path to the host's form: backslashes become '/', a
// drive prefix "X:" is dropped, CP437 bytes become UTF-8.  Returns false when
// the result does not fit in out_size bytes.
bool console_host_path(const char *path, char *out, size_t out_size);
// The same for a relative name alone: no prefix, no drive dropped.
bool console_host_name(const char *name, char *out, size_t out_size);
// The prefix put before every host path (see console_set_root); null or ""
// for none.
void host_paths_set_root(const char *root);
