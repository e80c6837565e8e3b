# The self-extracting installer of sfx.sh, compressed (tarvik-pack --sfx
# --zstd): the same screens, files and 100% at the end, the archive decoded
# as it is read.
TK_SFX_FLAGS=--zstd
source "$(dirname "$0")/sfx.sh"
