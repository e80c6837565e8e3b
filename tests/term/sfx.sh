# A self-extracting installer made by tarvik-pack --sfx from the demo's
# entries, run at the terminal with no argument: it installs the archive it
# carries, with the banner, the typed directory and the progress bar at 100%
# of the embedded archive.
set -euo pipefail
source "$(dirname "$0")/lib.bash"
stub=${4:?usage: $0 INSTALL_BIN PACK_BIN DEMO_ARCHIVE STUB_BIN}

# TK_SFX_SIGN: a trusted comment; the installer is signed with a new key
# and run trusting it (sfx_signed.sh).
sign_flags=() run_args=()
if [[ -n ${TK_SFX_SIGN:-} ]]; then
    "$TK_PACK" keygen --no-password "$TK_DIR/sfx.key" "$TK_DIR/sfx.pub" 2>/dev/null || fail "keygen failed"
    sign_flags=(--sign "$TK_DIR/sfx.key" --comment "$TK_SFX_SIGN")
    run_args=(--trust "$TK_DIR/sfx.pub")
fi
# shellcheck disable=SC2086  # TK_SFX_FLAGS: more tarvik-pack options (sfx_zstd.sh)
(cd "$TK_SRC/demo" && "$TK_PACK" --sfx ${TK_SFX_FLAGS:-} "${sign_flags[@]}" --stub "$stub" "$TK_DIR/setup" @demo.list) ||
    fail "tarvik-pack --sfx failed"
TK_INSTALL=$TK_DIR/setup
instdir="$TK_DIR/inst"

tk_start
tk_run "${run_args[@]}"
tk_wait "the ENTER prompt" tk_shows_at 25 74 "ENTER"
tk_wait "the banner" tk_shows_at 12 20 "│          Tarvik Install 2.00           │"
if [[ -n ${TK_SFX_SIGN:-} ]]; then
    tk_snap signed
    tk_expect_text signed 15 26 "Signed by key $(sed -n '1s/.* //p' "$TK_DIR/sfx.pub")"
    tk_expect_text signed 16 30 "$TK_SFX_SIGN"
    ok "the signature's key and trusted comment are on the screen"
fi
tk_key Enter
tk_wait "the INPUT marker" tk_shows_at 25 74 "INPUT"
tk_type "$instdir"
tk_key Enter
tk_expect_status 0
tk_snap end
tk_expect_text end 10 13 "Installation completed successfully!"
tk_expect_text end 11 13 "$(printf '█%.0s' {1..26})100%$(printf '█%.0s' {1..24})"
ok "the self-extracting installer installs what it carries, progress up to 100%"

cmp -s "$TK_SRC/demo/trkchat.exe" "$instdir/TRKCHAT.EXE" || fail "TRKCHAT.EXE differs from demo/trkchat.exe"
cmp -s "$TK_SRC/demo/trkhelp.dat" "$instdir/DOC/TRKHELP.DAT" || fail "DOC/TRKHELP.DAT differs"
printf '@echo off\r\ncd %s\r\n' "$instdir" | cmp -s - continue.cmd || fail "continue.cmd: $(od -c continue.cmd)"
ok "the files and continue.cmd are written"

tk_expect_restored
ok "the terminal is restored"
