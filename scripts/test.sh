#!/usr/bin/env bash
# Builds and runs every test: the unit and end-to-end tests and the terminal
# tests in a plain build and in an AddressSanitizer + UndefinedBehaviorSanitizer
# build, then each fuzz target for FUZZ_SECONDS (default 60) under the same
# sanitizers.  FUZZ_SECONDS=0 skips the fuzzing.  Both builds are configured
# with the tests on, whatever an earlier configure (scripts/demo.sh) chose, and
# a build whose ctest finds no test fails.  Both treat a compiler warning as an
# error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
jobs=$(nproc)

echo "== plain build"
cmake -S "$root" -B "$root/build" -G Ninja -DTARVIK_TESTS=ON -DTARVIK_WERROR=ON >/dev/null
cmake --build "$root/build" -j "$jobs"
(cd "$root/build" && ctest --output-on-failure --no-tests=error -j "$jobs")

echo "== sanitizer build (address, undefined)"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=ON -DTARVIK_TESTS=ON -DTARVIK_WERROR=ON >/dev/null
cmake --build "$root/build-asan" -j "$jobs"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure --no-tests=error -j "$jobs")

if [ "${FUZZ_SECONDS:-60}" != 0 ]; then
  echo "== fuzzing"
  "$root/fuzz/run.sh" "${FUZZ_SECONDS:-60}"
fi
