// The operator's files, kept apart from the install's targets.
#include "core/own_files.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

const char *leaf_of(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The directory part of path as a stat-able name ("." for none, "/" for the root).
void dir_of(const char *path, const char *leaf, char *out, size_t size) {
    size_t len = size_t(leaf - path);
    if (len == 0) snprintf(out, size, ".");
    else if (len == 1) snprintf(out, size, "/");
    else snprintf(out, size, "%.*s", int(len - 1), path);
}

bool same_entry(const char *a, const char *a_leaf, const char *b, const char *b_leaf) {
    struct stat sa, sb;
    if (lstat(a, &sa) == 0 && lstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
    char da[PATH_MAX], db[PATH_MAX];
    dir_of(a, a_leaf, da, sizeof da);
    dir_of(b, b_leaf, db, sizeof db);
    return stat(da, &sa) == 0 && stat(db, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void own_files_reset(OwnFiles &own) {
    own.count = 0;
}

void own_files_add(OwnFiles &own, const char *what, const char *given, const char *host) {
    if (!given || own.count == OWN_FILES_MAX) return;
    OwnFile &file = own.files[own.count++];
    file.what = what;
    file.given = given;
    snprintf(file.host, sizeof file.host, "%s", host ? host : given);
    file.leaf = leaf_of(file.host);
}

const OwnFile *own_files_at(const OwnFiles &own, const char *host_path) {
    const char *leaf = leaf_of(host_path);
    for (int i = 0; i < own.count; i++) {
        const OwnFile &file = own.files[i];
        // Only a file of the same name can be replaced by the other's rename.
        if (strcmp(file.leaf, leaf) == 0 && same_entry(file.host, file.leaf, host_path, leaf)) return &file;
    }
    return nullptr;
}
