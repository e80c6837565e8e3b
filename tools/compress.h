// tarvik-pack --zstd: an archive compressed as one zstd frame, which the
// installer decodes as it reads (core/unzstd.h).
#pragma once

#include <string>

// Levels --zstd takes, and the one it uses without a level.
constexpr int ZSTD_PACK_LEVEL_MIN = 1;
constexpr int ZSTD_PACK_LEVEL_MAX = 19;
constexpr int ZSTD_PACK_LEVEL_DEFAULT = 19;

// Compresses the file at input into output (a temporary file already made
// new beside the real output: opened without following a link, never
// created here) as one
// frame with its content size and checksum, its window at most the one the
// installer accepts.  False with a message in error.
bool zstd_compress_file(const std::string &input, const std::string &output, int level, std::string &error);
