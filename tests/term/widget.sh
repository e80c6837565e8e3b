# The widget product installed at the terminal: its directory and port typed
# on its setup screen; then, in the same terminal, its start script runs the
# program it installed, with the path and port substituted.
set -euo pipefail
source "$(dirname "$0")/lib.bash"
widget=$(dirname "$TK_DEMO")/widget.trv
[[ -f $widget ]] || fail "no widget archive beside the demo: $widget"

tk_start
tk_run "$widget"
tk_wait "the ENTER prompt" tk_shows_at 25 74 "ENTER"
tk_key Enter
tk_wait "the INPUT marker" tk_shows_at 25 74 "INPUT"
tk_type "$TK_DIR/widget"
tk_key Enter
tk_wait "the port question" tk_cursor_at 25 9
tk_type "8080"
tk_key Enter
tk_expect_status 0
tk_snap end
tk_expect_text end 12 13 "Installation completed successfully!"
tk_expect_restored
ok "the widget installs at the terminal"

[[ $(stat -c %a "$TK_DIR/widget/bin/widgetd") == 755 && $(stat -c %a "$TK_DIR/widget/start.sh") == 755 ]] ||
    fail "modes: $(stat -c '%a %n' "$TK_DIR"/widget/bin/widgetd "$TK_DIR"/widget/start.sh)"
[[ $(stat -c %a "$TK_DIR/widget/etc/widget.conf") == 644 ]] || fail "the configuration is not 0644"
tk_type "clear; $TK_DIR/widget/start.sh"
tk_key Enter
tk_wait "the start script's line" tk_shows "^starting widgetd in $TK_DIR/widget\$"
tk_wait "the program's line" tk_shows "^widgetd: listening on port \\[8080\\], home \\[$TK_DIR/widget\\]\$"
ok "its start script runs the program with the substituted path and port"
