// Installer paths in the host's form.
#include "console/host_paths.h"

#include <cstdio>
#include <cstring>

#include "console/cp437.h"

namespace {

char g_root[256];  // prefix of every host path ("" = none)

// The host path after the root, out[root_len..n), resolved by its text as if
// the root were "/": empty and "." parts go, ".." removes the part before it
// and never climbs above the root.  Returns the new length.
size_t confine_below_root(char *out, size_t root_len, size_t n) {
    size_t w = root_len;
    for (size_t i = root_len; i < n;) {
        while (i < n && out[i] == '/') i++;
        size_t start = i;
        while (i < n && out[i] != '/') i++;
        size_t len = i - start;
        if (len == 0 || (len == 1 && out[start] == '.')) continue;
        if (len == 2 && out[start] == '.' && out[start + 1] == '.') {
            while (w > root_len && out[w - 1] != '/') w--;
            if (w > root_len) w--;
            continue;
        }
        out[w++] = '/';
        memmove(out + w, out + start, len);
        w += len;
    }
    return w;
}

// Appends the host form of an installer path's bytes at out[*n]: backslashes
// become '/', CP437 bytes above 0x7E their UTF-8 glyphs.  False when it does
// not fit (a terminator included).
bool append_host(const char *path, char *out, size_t out_size, size_t *n) {
    for (const char *p = path; *p; p++) {
        unsigned char byte = static_cast<unsigned char>(*p);
        if (byte < 0x7F) {
            if (*n + 1 >= out_size) return false;
            out[(*n)++] = byte == '\\' ? '/' : char(byte);
            continue;
        }
        const char *s = cp437_utf8(byte);
        size_t len = strlen(s);
        if (*n + len >= out_size) return false;
        memcpy(out + *n, s, len);
        *n += len;
    }
    return true;
}

}  // namespace

void host_paths_set_root(const char *root) {
    snprintf(g_root, sizeof g_root, "%s", root ? root : "");
}

bool console_host_path(const char *path, char *out, size_t out_size) {
    size_t n = strlen(g_root);  // a host path already
    if (n >= out_size) return false;
    memcpy(out, g_root, n);
    if (path[0] != '\0' && path[1] == ':') path += 2;  // one drive: "D:" is dropped
    if (n > 0 && path[0] != '\\' && path[0] != '/' && !append_host("/", out, out_size, &n)) return false;
    if (!append_host(path, out, out_size, &n)) return false;
    if (g_root[0] != '\0') n = confine_below_root(out, strlen(g_root), n);
    if (n == 0 && !append_host(".", out, out_size, &n)) return false;  // a bare drive is the current directory
    out[n] = '\0';
    return true;
}

bool console_host_name(const char *name, char *out, size_t out_size) {
    size_t n = 0;
    if (!append_host(name, out, out_size, &n)) return false;
    out[n] = '\0';
    return true;
}
