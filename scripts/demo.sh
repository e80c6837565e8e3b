#!/usr/bin/env bash
# Builds the installer and runs it in this terminal on the bundled demo
# archive.  It installs into the directory you type (try /tmp/tarvik-demo) and
# writes continue.cmd in a scratch directory, which it prints at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
TARVIK_FUZZ=0 "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DTARVIK_TESTS=OFF >/dev/null
cmake --build "$root/build" >/dev/null
work=$(mktemp -d /tmp/tarvik-demo-run-XXXXXX)
cd "$work"
status=0
"$root/build/tarvik-install" "$root/build/demo.trv" || status=$?
echo "exit status $status; continue.cmd is in $work"
exit $status
