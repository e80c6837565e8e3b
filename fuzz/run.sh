#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, fuzzes each one for SECONDS seconds starting from
# a copy of its seed corpus, then replays every input kept in
# fuzz/regressions/<target>/.  Exits non-zero on any crash, hang, leak or
# sanitizer report.  SECONDS 0 only replays the regressions.
#
#   fuzz/run.sh SECONDS
#
# Environment: TARVIK_FUZZ_BUILD (build directory, default build-fuzz),
# FUZZ_JOBS (targets fuzzed side by side, default 1).
# Inputs that failed are left in <build>/artifacts/; copy one into
# fuzz/regressions/<target>/ to keep it as a regression test.
set -euo pipefail

if [ $# -ne 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh SECONDS" >&2
  exit 2
fi
seconds=$1
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVIK_FUZZ_BUILD:-$root/build-fuzz}
targets=(fuzz_install fuzz_script fuzz_substitute fuzz_keys fuzz_zstd fuzz_signature fuzz_sfx fuzz_log)

echo "== fuzz build ($build)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DTARVIK_FUZZ=ON -DTARVIK_TESTS=OFF -DTARVIK_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

# Scratch space: in memory where the machine has it (each run of the
# installer creates and removes directories below TMPDIR).
base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/tarvik-fuzz-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp" "$build/artifacts"
export TMPDIR=$work/tmp
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Standard output and error of the installer are discarded (close_fd_mask);
# libFuzzer and the sanitizers still report on a copy of standard error.
common=(-timeout=10 -rss_limit_mb=2048 -detect_leaks=1 -close_fd_mask=3 -dict="$root/fuzz/tarvik.dict")

fuzz_one() {
  local target=$1
  local corpus=$work/corpus/$target
  mkdir -p "$corpus"
  cp -r "$root/fuzz/corpus/$target/." "$corpus/" 2>/dev/null || true
  echo "== fuzzing $target for ${seconds}s"
  if "$build/$target" "${common[@]}" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$target-" "$corpus" >"$work/$target.log" 2>&1; then
    local runs units
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
    units=$(sed -n 's/^stat::new_units_added: *//p' "$work/$target.log")
    echo "== $target: ${runs:-?} runs, ${units:-?} new inputs, no failure"
    return 0
  fi
  echo "!! $target failed:"
  tail -n 60 "$work/$target.log"
  ls -l "$build/artifacts/" | grep -- "$target-" || true
  return 1
}

failed=0
if [ "$seconds" -gt 0 ]; then
  jobs=${FUZZ_JOBS:-1}
  pids=()
  for target in "${targets[@]}"; do
    fuzz_one "$target" &
    pids+=($!)
    if [ "${#pids[@]}" -ge "$jobs" ]; then
      wait "${pids[0]}" || failed=1
      pids=("${pids[@]:1}")
    fi
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
fi

# Every input that ever failed, replayed once each.
for target in "${targets[@]}"; do
  dir=$root/fuzz/regressions/$target
  inputs=()
  [ -d "$dir" ] && while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "$dir" -type f ! -name '.*' -print0 | sort -z)
  [ "${#inputs[@]}" -eq 0 ] && continue
  echo "== replaying ${#inputs[@]} regression input(s) of $target"
  if ! "$build/$target" "${common[@]}" "${inputs[@]}" >"$work/$target.replay.log" 2>&1; then
    echo "!! $target fails on a regression input:"
    tail -n 60 "$work/$target.replay.log"
    failed=1
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "fuzzing found a failure"
  exit 1
fi
echo "fuzzing: no failure"
