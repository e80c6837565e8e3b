#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages, when it
# is missing.  Needs root (or sudo) only when something is missing.
#   --bench   also what the benchmarks need (strace, GNU time, tar, sed,
#             Google Benchmark); not needed for building or testing
set -euo pipefail

need=()
if [ "${1:-}" = --bench ]; then
  command -v strace >/dev/null || need+=(strace)
  [ -x /usr/bin/time ] || need+=(time)
  command -v tar >/dev/null || need+=(tar)
  command -v sed >/dev/null || need+=(sed)
  [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
fi
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/xxhash.h ] || need+=(libxxhash-dev)
[ -f /usr/include/sodium.h ] || need+=(libsodium-dev)
[ -f /usr/include/zstd.h ] || need+=(libzstd-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
# Signatures are checked against minisign itself in the tests.
command -v minisign >/dev/null || need+=(minisign)
command -v tmux >/dev/null || need+=(tmux)
command -v python3 >/dev/null || need+=(python3)
# Charmaps and locale sources: a test compiles a Latin-1 locale with localedef.
[ -f /usr/share/i18n/charmaps/ISO-8859-1.gz ] && [ -f /usr/share/i18n/locales/en_US ] || need+=(locales)
# The preview page test opens tarvik-pack's HTML in headless Chromium.
if [ "${TARVIK_CHROMIUM:-1}" = 1 ]; then
  command -v chromium >/dev/null || need+=(chromium)
fi
if [ "${TARVIK_FUZZ:-1}" = 1 ]; then
  command -v clang++ >/dev/null || need+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
fi

if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  if ! command -v apt-get >/dev/null || { [ -n "$sudo" ] && ! command -v sudo >/dev/null; }; then
    echo "deps.sh: missing: ${need[*]}" >&2
    if command -v apt-get >/dev/null; then
      echo "deps.sh: installing them needs root, and sudo is not there; as root run:" >&2
      echo "    apt-get install ${need[*]}" >&2
    else
      echo "deps.sh: apt-get is not there; install these packages (Debian's names; other" >&2
      echo "systems call them much the same) with this system's package manager, then run again." >&2
    fi
    exit 1
  fi
  echo "Installing: ${need[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi
