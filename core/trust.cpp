// Trusted signing keys and the check of an archive's signature.
#include "core/trust.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/printable.h"

namespace {

// Reads a small file whole into buf; its length, or -1 (errno set).
ssize_t read_small(int fd, char *buf, size_t size) {
    size_t n = 0;
    for (;;) {
        ssize_t got = read(fd, buf + n, size - n);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) return ssize_t(n);
        n += size_t(got);
        if (n == size) {
            errno = EFBIG;
            return -1;
        }
    }
}

bool add_key(TrustKeys *keys, const char *text, size_t n, const char *name, char *error, size_t size) {
    const char *why = nullptr;
    SigPublicKey key;
    char shown[512];
    if (!sig_public_parse(text, n, &key, &why)) {
        snprintf(error, size, "%s is not a minisign public key: %s", printable_host(name, shown, sizeof shown), why);
        return false;
    }
    for (int i = 0; i < keys->count; i++)
        if (memcmp(keys->keys[i].id, key.id, SIG_KEY_ID_SIZE) == 0 &&
            memcmp(keys->keys[i].key, key.key, SIG_PUBLIC_SIZE) == 0)
            return true;
    if (keys->count == TRUST_KEYS_MAX) {
        snprintf(error, size, "more than %d trusted keys", TRUST_KEYS_MAX);
        return false;
    }
    keys->keys[keys->count++] = key;
    return true;
}

// Why a trusted key file or the keys directory cannot be relied on, or null:
// it must belong to root or to this user, and no one else may write it.
const char *unsafe(const struct stat &st) {
    if (st.st_uid != 0 && st.st_uid != geteuid()) return "it belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "others may write it (chmod go-w)";
    return nullptr;
}

// Why a directory the keys directory lies in cannot be relied on, or null:
// whoever may write it may put another keys directory in its place.  It must
// belong to root or to this user; a directory others may write is safe only
// with its sticky bit (as /tmp has), which keeps them from renaming or
// removing what is not theirs.
const char *unsafe_above(const struct stat &st) {
    if (st.st_uid != 0 && st.st_uid != geteuid()) return "it belongs to another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) return "others may write it (chmod go-w)";
    return nullptr;
}

// Checks every directory above the open directory dir, up to the root, on
// descriptors (the ".." of the one below, as the kernel sees it).  Null when
// all are safe; else the reason, with the directory named in above (from
// path resolved, when it resolves).
const char *unsafe_ancestor(int dir, const char *path, char *above, size_t size) {
    struct stat below;
    if (fstat(dir, &below) != 0) return strerror(errno);
    int at = dir;
    const char *why = nullptr;
    for (int level = 1; level < 4096 && !why; level++) {
        int up = openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat st = {};
        if (up < 0 || fstat(up, &st) != 0) why = strerror(errno);
        else why = unsafe_above(st);
        if (why) {
            // The name of the directory level steps above path.
            char real[4096];
            if (realpath(path, real)) {
                for (int i = 0; i < level; i++) {
                    char *slash = strrchr(real, '/');
                    if (slash) *(slash == real ? slash + 1 : slash) = '\0';
                }
                printable_host(real, above, size);
            } else {
                snprintf(above, size, "%d level%s above it", level, level == 1 ? "" : "s");
            }
        }
        bool top = up >= 0 && st.st_dev == below.st_dev && st.st_ino == below.st_ino;
        if (at != dir) close(at);
        at = up;
        below = st;
        if (top || up < 0) break;
    }
    if (at >= 0 && at != dir) close(at);
    return why;
}

// Adds the key in the file name, opened relative to dir (AT_FDCWD: the
// current directory).  In a keys directory (in_dir) what is no regular file
// is passed over.
bool add_file(TrustKeys *keys, int dir, const char *name, const char *path, bool in_dir, char *error, size_t size) {
    static char buf[SIG_FILE_MAX];
    char shown[512];
    printable_host(path, shown, sizeof shown);
    int fd = openat(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) != 0) {
        close(fd);
        fd = -1;
    }
    if (fd >= 0 && !S_ISREG(st.st_mode)) {
        close(fd);
        if (in_dir) return true;
        snprintf(error, size, "the trusted key %s is not a file", shown);
        return false;
    }
    const char *why = fd >= 0 ? unsafe(st) : nullptr;
    ssize_t n = fd < 0 || why ? -1 : read_small(fd, buf, sizeof buf);
    int err = errno;
    if (fd >= 0) close(fd);
    if (why) {
        snprintf(error, size, "the trusted key %s is not safe to trust: %s", shown, why);
        return false;
    }
    if (n < 0) {
        snprintf(error, size, "cannot read the trusted key %s: %s", shown, strerror(err));
        return false;
    }
    return add_key(keys, buf, size_t(n), path, error, size);
}

}  // namespace

bool trust_add(TrustKeys *keys, const char *given, char *error, size_t size) {
    // A base64 key is 56 characters of the base64 alphabet; anything else is a path.
    size_t n = strlen(given);
    bool base64 = n == 56 && strspn(given, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") == n;
    if (base64 && access(given, F_OK) != 0) return add_key(keys, given, n, given, error, size);
    return add_file(keys, AT_FDCWD, given, given, false, error, size);
}

bool trust_add_dir(TrustKeys *keys, const char *dir, char *error, size_t size) {
    char shown[512];
    printable_host(dir, shown, sizeof shown);
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return true;
    struct stat st;
    const char *why = fd < 0 || fstat(fd, &st) != 0 ? strerror(errno) : unsafe(st);
    char above[512];
    const char *above_why = why ? nullptr : unsafe_ancestor(fd, dir, above, sizeof above);
    if (above_why) {
        close(fd);
        snprintf(error, size, "cannot use the trusted keys directory %s: the directory %s above it: %s", shown, above,
                 above_why);
        return false;
    }
    DIR *d = why ? nullptr : fdopendir(fd);
    if (!d) {
        if (!why) why = strerror(errno);
        if (fd >= 0) close(fd);
        snprintf(error, size, "cannot use the trusted keys directory %s: %s", shown, why);
        return false;
    }
    bool ok = true;
    while (struct dirent *e = readdir(d)) {
        size_t n = strlen(e->d_name);
        if (e->d_name[0] == '.' || n < 5 || strcmp(e->d_name + n - 4, ".pub") != 0) continue;
        char path[4096];
        snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
        ok = add_file(keys, dirfd(d), e->d_name, path, true, error, size);
        if (!ok) break;
    }
    closedir(d);
    return ok;
}

const SigPublicKey *signature_load(int fd, const SignatureSource &src, const TrustKeys &keys,
                                   SignatureCheck *check) {
    static char text[SIG_FILE_MAX];
    check->key_id[0] = '\0';
    check->why = nullptr;
    ssize_t n;
    if (src.sig_path) {
        int sfd = open(src.sig_path, O_RDONLY | O_CLOEXEC);
        if (sfd < 0 && errno == ENOENT) {
            check->state = SIGNATURE_NONE;
            return nullptr;
        }
        n = sfd < 0 ? -1 : read_small(sfd, text, sizeof text);
        if (sfd >= 0) close(sfd);
    } else if (src.sig_len == 0) {
        check->state = SIGNATURE_NONE;
        return nullptr;
    } else {
        n = src.sig_len <= sizeof text && pread(fd, text, src.sig_len, off_t(src.sig_at)) == ssize_t(src.sig_len)
                ? ssize_t(src.sig_len)
                : -1;
    }
    if (n < 0) {
        check->state = SIGNATURE_UNREADABLE;
        check->why = "its signature cannot be read";
        return nullptr;
    }
    if (!sig_signature_parse(text, size_t(n), &check->sig, &check->why)) {
        check->state = SIGNATURE_MALFORMED;
        return nullptr;
    }
    sig_key_id_hex(check->sig.id, check->key_id);
    if (!check->sig.prehashed) {
        check->state = SIGNATURE_MALFORMED;
        check->why = "it is minisign's legacy form (sign without -l)";
        return nullptr;
    }
    check->state = keys.count == 0 ? SIGNATURE_UNCHECKED : SIGNATURE_UNTRUSTED;
    for (int i = 0; i < keys.count; i++)
        if (memcmp(keys.keys[i].id, check->sig.id, SIG_KEY_ID_SIZE) == 0) return &keys.keys[i];
    return nullptr;
}

void signature_check(int fd, uint64_t base, uint64_t length, const SignatureSource &src, const TrustKeys &keys,
                     SignatureCheck *check) {
    const SigPublicKey *key = signature_load(fd, src, keys, check);
    if (!key) return;
    SigHasher hasher;
    sig_hash_start(&hasher);
    static uint8_t buf[256 * 1024];
    for (uint64_t done = 0; done < length;) {
        size_t want = length - done < sizeof buf ? size_t(length - done) : sizeof buf;
        ssize_t got = pread(fd, buf, want, off_t(base + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            check->state = SIGNATURE_UNREADABLE;
            check->why = "the archive cannot be read";
            return;
        }
        sig_hash_add(&hasher, buf, size_t(got));
        done += uint64_t(got);
    }
    uint8_t hash[SIG_HASH_SIZE];
    sig_hash_finish(&hasher, hash);
    check->state = sig_verify(check->sig, *key, hash) == SIG_VALID ? SIGNATURE_VALID : SIGNATURE_INVALID;
}

// The running hash of an archive as it is read.
static void stream_take(void *hasher, const void *bytes, size_t n) {
    sig_hash_add(static_cast<SigHasher *>(hasher), bytes, n);
}

ByteTap signature_stream_start(SigHasher &hasher) {
    sig_hash_start(&hasher);
    return ByteTap{stream_take, &hasher};
}

void signature_stream_finish(SigHasher &hasher, const SigPublicKey &key, SignatureCheck *check) {
    uint8_t hash[SIG_HASH_SIZE];
    sig_hash_finish(&hasher, hash);
    check->state = sig_verify(check->sig, key, hash) == SIG_VALID ? SIGNATURE_VALID : SIGNATURE_INVALID;
}

void signature_describe(const SignatureCheck &check, char *out, size_t size) {
    static char comment[4 * SIG_TRUSTED_MAX + 1];
    printable_host(check.sig.trusted, comment, sizeof comment);
    switch (check.state) {
    case SIGNATURE_NONE: snprintf(out, size, "signature: none"); break;
    case SIGNATURE_UNCHECKED:
        snprintf(out, size, "signature: by key %s, not checked (no trusted key given): %s", check.key_id, comment);
        break;
    case SIGNATURE_VALID: snprintf(out, size, "signature: valid, key %s: %s", check.key_id, comment); break;
    case SIGNATURE_UNTRUSTED: snprintf(out, size, "signature: by key %s, which is not trusted", check.key_id); break;
    case SIGNATURE_INVALID:
        snprintf(out, size, "signature: invalid: key %s did not sign these bytes (damaged or forged)", check.key_id);
        break;
    case SIGNATURE_MALFORMED: snprintf(out, size, "signature: invalid: %s", check.why); break;
    case SIGNATURE_UNREADABLE: snprintf(out, size, "signature: unreadable: %s", check.why); break;
    }
}
