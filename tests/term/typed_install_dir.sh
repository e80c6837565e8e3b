# The demo archive installed by typing at the terminal: Enter at the banner's
# prompt, then the install directory with a typo put right with Backspace, a
# cursor key (which the input line takes as two characters) taken back, and a
# character outside ASCII.  The files land below the typed directory.
set -euo pipefail
source "$(dirname "$0")/lib.bash"

# What the user types; ü is CP437 0x81 inside the installer (and in the files
# it writes) and UTF-8 again in the host's file names.
instdir="$TK_DIR/inst/Müller"
instdir_cp437="$TK_DIR/inst/M"$'\x81'"ller"

tk_start
tk_run "$TK_DEMO"
tk_wait "the ENTER prompt" tk_shows_at 25 74 "ENTER"
tk_wait "the banner" tk_shows_at 12 20 "│          Tarvik Install 2.00           │"
tk_key Enter
tk_wait "the INPUT marker" tk_shows_at 25 74 "INPUT"
tk_wait "the banner's removal" tk_shows_at 12 10 "└$(printf '─%.0s' {1..59})┘"
ok "Enter at the ENTER prompt removes the banner and asks for input"

tk_type "${instdir}x"
tk_wait "the typed directory's echo" tk_shows_at 8 13 "${instdir}x "
tk_key BSpace
tk_wait "Backspace to erase the typo" tk_shows_at 8 13 "${instdir}  "
tk_key Left
tk_wait "the Left key's two characters" tk_shows_at 8 13 "${instdir}αK "
tk_key BSpace BSpace
tk_wait "Backspace to erase them" tk_shows_at 8 13 "${instdir}   "
ok "typing echoes at the cursor; Backspace erases; Left is the characters αK"

tk_key Enter
tk_expect_status 0
tk_snap end
tk_expect_text end 8 13 "$instdir   "
tk_expect_text end 10 13 "Installation completed successfully!"
tk_expect_text end 25 74 "     "
ok "the install completes with status 0"

[[ -d $instdir ]] || fail "the install directory $instdir is missing: $(ls -R inst 2>&1)"
cmp -s "$TK_SRC/demo/trkchat.exe" "$instdir/TRKCHAT.EXE" || fail "TRKCHAT.EXE differs from demo/trkchat.exe"
cmp -s "$TK_SRC/demo/trkhelp.dat" "$instdir/DOC/TRKHELP.DAT" || fail "DOC/TRKHELP.DAT differs from demo/trkhelp.dat"
# Text entries: the typed directory substituted as typed (CP437), CR LF ends.
expect_text_file() { # SOURCE INSTALLED
    "$TK_PYTHON" - "$1" "$2" "$instdir_cp437" << 'EOF' || fail "$2 does not hold $1 with the directory and CR LF"
import os, sys
source, installed, value = sys.argv[1], sys.argv[2], os.fsencode(sys.argv[3])
want = open(source, "rb").read().replace(b"@TRKDIR@", value).replace(b"\n", b"\r\n")
sys.exit(0 if open(installed, "rb").read() == want else 1)
EOF
}
expect_text_file "$TK_SRC/demo/chat.ini" "$instdir/CHAT.INI"
expect_text_file "$TK_SRC/demo/readme.txt" "$instdir/DOC/README.TXT"
printf '@echo off\r\ncd %s\r\n' "$instdir_cp437" | cmp -s - continue.cmd ||
    fail "continue.cmd: $(od -c continue.cmd)"
ok "files below the typed directory; texts and continue.cmd name it, with CR LF"

tk_expect_restored
tk_expect_cooked_typing
ok "the terminal is restored: same modes, cursor visible, typing echoes"
