# tarvik-pack keygen asks for the new key's password twice on the terminal:
# what is typed is never shown, the terminal is as it was afterwards (also
# after Ctrl+C at the prompt), a repeat that differs writes no key, and the
# password typed is the one that opens the key.
set -euo pipefail
source "$(dirname "$0")/lib.bash"

cd "$TK_DIR"
PROMPT="Password for the new key:"
AGAIN="Password (again):"

# run.sh for a program that ends by its signal after Ctrl+C (as keygen does,
# once the terminal is back): the script itself outlives the interrupt and
# writes the status.
{ echo "trap : INT"; cat run.sh; } > run_pack.sh

# Runs tarvik-pack in the pane (pid, status, stty.* as for the installer).
tk_pack() {
    rm -f pid status stty.* stty_a.*
    tk_type "clear; bash run_pack.sh $(printf '%q ' "$TK_PACK" "$@")"
    tk_key Enter
}

# Nothing typed shows anywhere in the pane.
tk_expect_unseen() {
    local word
    for word in "$@"; do
        ! tk_shows "$word" || fail "'$word' was shown on the terminal"
    done
}

tk_start

# A repeat that differs: refused, no files, the terminal as it was.
tk_pack keygen differ.key differ.pub
tk_pid > /dev/null  # the screen is cleared by then
tk_wait "the first prompt" tk_row_is 1 "$PROMPT"
tk_type "tulip-417"
sleep 0.3
tk_row_is 1 "$PROMPT" || fail "the typed password was shown: $(tk_row 1)"
tk_cursor_at $((${#PROMPT} + 2)) 1 || fail "the cursor moved while the password was typed"
tk_key Enter
tk_wait "the second prompt" tk_row_is 2 "$AGAIN"
tk_type "tulip-418"
tk_key Enter
tk_expect_status 1
tk_wait "the refusal" tk_shows "^tarvik-pack: keygen: the two passwords differ$"
tk_expect_unseen tulip
[[ ! -e differ.key && ! -e differ.pub ]] || fail "a key was written although the passwords differ"
tk_expect_restored
ok "a repeat that differs is refused, nothing written, nothing shown, the terminal restored"

# Ctrl+C at the prompt: the run ends and gives the terminal back.
tk_pack keygen cancel.key cancel.pub
tk_pid > /dev/null  # the screen is cleared by then
tk_wait "the first prompt" tk_row_is 1 "$PROMPT"
tk_type "half"
tk_key C-c
tk_expect_status 130
tk_expect_unseen half
[[ ! -e cancel.key && ! -e cancel.pub ]] || fail "a key was written after Ctrl+C"
tk_expect_restored
ok "Ctrl+C at the prompt leaves no key and the terminal restored"

# The same password twice: a protected key (scrypt with minisign's limits
# takes a while), which that password opens.
tk_pack keygen our.key our.pub
tk_pid > /dev/null  # the screen is cleared by then
tk_wait "the first prompt" tk_row_is 1 "$PROMPT"
tk_type "orchid 23"
tk_key Enter
tk_wait "the second prompt" tk_row_is 2 "$AGAIN"
tk_type "orchid 23"
tk_key Enter
TK_WAIT_STEPS=4800  # up to 4 minutes on a loaded machine
tk_expect_status 0
TK_WAIT_STEPS=200
tk_wait "the report" tk_shows "^key id [0-9A-F]{16}: secret key in our.key \(protected by the password\)"
tk_expect_unseen orchid
grep -q "^untrusted comment: minisign encrypted secret key$" our.key || fail "our.key is not a protected key"
[[ $(stat -c %a our.key) == 600 ]] || fail "our.key has mode $(stat -c %a our.key)"
tk_expect_restored
tk_expect_cooked_typing
ok "the same password twice makes a protected key; nothing shown, the terminal restored"

printf 'x 1 1\n' > setup.scr
printf 'orchid 23\n' > password
"$TK_PACK" --sign our.key --password-fd 3 signed.trv script:setup.scr 3< password > /dev/null 2> sign.err ||
    fail "signing with the typed password failed: $(cat sign.err)"
ok "the password typed opens the key"
