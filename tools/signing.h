// tarvik-pack's signing keys: keygen, reading a secret key with its
// password, and signing a file into a detached minisign signature.
//
// A password is read from the controlling terminal with echo off, or from a
// file descriptor the author names (--password-fd N); never from the command
// line or the environment.
#pragma once

#include <string>

#include "core/signature.h"

// Longest password read.
constexpr size_t PASSWORD_MAX = 1024;

// tarvik-pack keygen [--no-password] [--password-fd N] [--force] SECRET PUBLIC
int keygen_main(int argc, char **argv);

// Parses "--password-fd" values: a descriptor number, or -1 when it is not one.
int password_fd_arg(const std::string &text);

// Reads the secret key file at path and opens it, asking for its password
// (from password_fd when >= 0, else the terminal) when it is protected.
// False with a message in error.
bool secret_key_load(const std::string &path, int password_fd, SigSecretKey *key, std::string &error);

// Signs the file at path (its BLAKE2b-512 hash) with the trusted comment and
// writes the signature file text into text.  False with a message in error.
bool sign_file(const SigSecretKey &key, const std::string &path, const std::string &comment, std::string &text,
               std::string &error);

// The trusted comment given none: when and what was signed, as minisign
// writes it.
std::string default_trusted_comment(const std::string &path);

// Writes data to path through a temporary file in the same directory,
// flushed to disk and then put in place with the given mode: replacing what
// is there when replace is true, else only when path does not exist yet.
bool write_file_atomic(const std::string &path, const std::string &data, mode_t mode, bool replace,
                       std::string &error);
