// tarvik-pack --sfx: writes a self-extracting installer, the installer
// program (the stub) followed by an install archive and the trailer that
// locates it (layout in core/sfx.h).
#pragma once

#include <string>

// Name of the stub program built beside tarvik-pack.
constexpr char SFX_STUB_NAME[] = "tarvik-sfx-stub";

// The stub beside this program's own executable.
std::string sfx_default_stub();
// Writes output as stub + the archive file + trailer, through a temporary
// file renamed into place, executable (0777 less the umask).  False with a
// message in error; output is left as it was then.
// signature, when not empty, is the archive's minisign signature file, put
// between the archive and a version 2 trailer.
bool sfx_write(const std::string &stub, const std::string &archive, const std::string &output, std::string &error,
               const std::string &signature = "");
