#!/usr/bin/env bash
# Remakes docs/preview-banner.png, the picture in docs/authoring.md: the first
# two screens of tarvik-pack preview's page for the demo archive (the banner
# over the box, then the screen after the first key), as headless Chromium
# shows them in a window two screens wide.
#
#   scripts/docs_picture.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d /tmp/tarvik-docs-picture-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/tarvik-pack" preview "$build/demo.trv" --keys '\n/opt/chat\n' --out "$work/preview" > /dev/null
# Two 640-pixel screens with their 16-pixel margins; a caption's 20 pixels
# and 25 rows of 16 above the next row of screens.
chromium --headless --no-sandbox --disable-gpu --no-first-run --hide-scrollbars --force-device-scale-factor=1 \
  --window-size=1328,452 --screenshot="$work/shot.png" "file://$work/preview/preview.html" 2> /dev/null
cp "$work/shot.png" "$root/docs/preview-banner.png"
echo "docs/preview-banner.png: $(stat -c %s "$root/docs/preview-banner.png") bytes"
