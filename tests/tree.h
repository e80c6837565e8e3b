// A directory tree as a value, to compare before and after a run: every name
// below a directory with its mode and bytes (a link: its target), and, when
// asked, its modification time.
#pragma once

#include <dirent.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/harness.h"

namespace th {

using Tree = std::map<std::string, std::string>;

inline void walk(const std::string &dir, const std::string &rel, Tree &tree, bool times) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name, key = rel + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        char mode[64];
        int n = snprintf(mode, sizeof mode, "%o ", unsigned(st.st_mode));
        if (times)
            snprintf(mode + n, sizeof mode - size_t(n), "%lld.%09ld ", static_cast<long long>(st.st_mtim.tv_sec),
                     st.st_mtim.tv_nsec);
        if (S_ISDIR(st.st_mode)) {
            tree[key + "/"] = mode;
            walk(path, key + "/", tree, times);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t got = readlink(path.c_str(), target, sizeof target);
            tree[key] = mode + std::string(target, got > 0 ? size_t(got) : 0);
        } else if (S_ISREG(st.st_mode)) {
            tree[key] = mode + read_file(path);
        } else {
            tree[key] = mode;
        }
    }
    closedir(d);
}

// times: modification times too (a file rewritten with the same bytes shows).
inline Tree tree_of(const std::string &dir, bool times = false) {
    Tree tree;
    walk(dir, "", tree, times);
    return tree;
}

}  // namespace th
