#!/usr/bin/env bash
# Builds the installer (showing the build's progress) and runs it in this
# terminal on the bundled demo archive.  It suggests an install directory
# before the installer starts, writes continue.cmd in a scratch directory, and
# prints where things went below the installer's last screen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
TARVIK_FUZZ=0 "$root/scripts/deps.sh"
echo "== building the installer and the demo archive in build/"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" --target tarvik-install demo
work=$(mktemp -d /tmp/tarvik-demo-run-XXXXXX)
suggest=$work/chat
echo
echo "The installer will ask for an install directory. Try:"
echo
echo "    $suggest"
echo
if [ -t 0 ]; then
  read -r -p "Press Enter to start the installer... " _
fi
cd "$work"
status=0
"$root/build/tarvik-install" "$root/build/demo.trv" || status=$?
# The installer leaves its last screen on the terminal with the cursor on its
# row 24: one short summary line below that, so the screen stays readable.
echo
echo "status $status; continue.cmd is in $work"
exit $status
