# The installer's screen on a real terminal: a script that draws a box around
# the banner (and asks nothing, so the banner stays up to the end), then a
# binary entry of a few MiB copied with the progress bar.  Then the terminal
# is as it was found.
set -euo pipefail
source "$(dirname "$0")/lib.bash"

cat > setup.scr << 'EOF'
c 15 1
l 1 1 79 24
b 0 10 4 60 8 Setup
x 13 6
|Install directory
i 13 20 50
EOF
head -c $((5 * 1024 * 1024 + 12345)) /dev/urandom > data.bin
"$TK_PACK" box.trv script:setup.scr binary:DATA.BIN=data.bin > /dev/null

tk_start
tk_run box.trv
tk_expect_status 0
ok "an archive without input runs to the end with status 0"

cmp -s data.bin DATA.BIN || fail "DATA.BIN differs from the packed data"
printf '@echo off\r\ncd @TRKDIR@\r\n' | cmp -s - continue.cmd || fail "continue.cmd: $(od -c continue.cmd)"
ok "the binary entry is copied byte for byte; continue.cmd is written"

tk_snap end
line() { # CHAR COUNT: COUNT times CHAR
    local s=""
    for ((k = 0; k < $2; k++)); do s+=$1; done
    printf '%s' "$s"
}
top_edge="╒$(line ═ 25)[ Setup ]$(line ═ 25)╕"
tk_expect_text end 4 10 "$top_edge"
for row in 5 6 7 8 9 10 11; do
    tk_expect_text end "$row" 10 "│"
    tk_expect_text end "$row" 70 "│"
done
tk_expect_text end 5 11 "$(line ' ' 59)"
tk_expect_text end 6 11 "  Install directory$(line ' ' 40)"
ok "box frame, centred title and text around the banner"

banner_top="╒$(line ═ 40)╕"
banner_title="│          Tarvik Install 2.00           │"
banner_bottom="└$(line ─ 40)┘"
tk_expect_text end 10 11 "$(line ' ' 59)"
tk_expect_text end 11 11 "$(line ' ' 9)$banner_top$(line ' ' 8)│"
# The bottom edge starts on a banner row: it is held back from column 20 to
# 62 and shows on both sides of the banner.
tk_expect_text end 12 10 "└$(line ─ 9)$banner_title $(line ─ 7)┘"
tk_expect_text end 13 20 "│"
tk_expect_text end 13 61 "│"
tk_expect_text end 14 20 "$banner_bottom"
tk_expect_text end 14 62 "  "
ok "the banner stays in columns 20-61 of rows 11-14 over the box"

tk_expect_text end 20 13 "Installation completed successfully!$(line ' ' 14)"
tk_expect_text end 21 13 "$(line █ 24)100%$(line █ 22) "
ok "completion line on the status row, full bar with 100% in its middle"

tk_expect_colours end 1 1 80 "97/44"
tk_expect_colours end 4 10 61 "97/44"
tk_expect_colours end 12 10 10 "97/44"
tk_expect_colours end 12 62 9 "97/44"
for row in 11 12 13 14; do
    tk_expect_colours end "$row" 20 42 "97/46"
done
tk_expect_colours end 20 13 50 "97/44"
tk_expect_colours end 21 13 50 "97/44"
tk_expect_colours end 25 1 80 "97/44"
ok "box, texts and bar bright white on blue; banner bright white on cyan"

tk_expect_restored
tk_expect_cooked_typing
ok "the terminal is restored: same modes, cursor visible, typing echoes"
