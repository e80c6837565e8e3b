# The compressed self-extracting installer of sfx.sh, signed (tarvik-pack
# --sfx --zstd --sign) and run with --trust: the key and the trusted comment
# on the screen, then the same install.
TK_SFX_FLAGS=--zstd
TK_SFX_SIGN="Tarvik Chat 2.00 demo"
source "$(dirname "$0")/sfx.sh"
