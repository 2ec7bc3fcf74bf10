#!/usr/bin/env bash
# The Linux desktop's own keys and selections in the local shell, twice in one run: Ctrl+Shift+T
# opens a second tab from inside the terminal, Ctrl+PgUp / Ctrl+PgDn / Ctrl+Tab / Alt+N pick a
# tab while Ctrl+W (no Shift) still reaches the shell; a line chosen with a triple click pastes
# with the middle button and leaves the clipboard empty; a shell that exits shows how in its tab;
# Ctrl+Shift+W closes the tab; the settings' font list offers the CJK monospace face and not the
# colour emoji face. The second argument "cpu" forces the QPainter path.
#
# Which shell has the keys shows in the file each one writes its process id to. KELVO_E2E_SHOTS=folder
# keeps a picture of each step there (needs xwd and convert).
set -euo pipefail
. "$(dirname "$0")/e2e-common.sh"
app=$1
pick_drawing "${2:-}"
require_tools Xvfb xdotool xwd xwininfo python3

make_work kelvo-desktop-keys
fail_logs=app
start_display
make_fresh_home
"${fresh_home[@]}" ${force_cpu:+TERVEX_FORCE_CPU_RENDERING=1} "$app" >"$work/app.log" 2>&1 &
app_pid=$!
await_main_window
xdotool windowfocus --sync "$window"

shot() {
  [ -n "${KELVO_E2E_SHOTS:-}" ] || return 0
  mkdir -p "$KELVO_E2E_SHOTS"
  xwd -id "$window" -silent | convert xwd:- "$KELVO_E2E_SHOTS/desktop-$1.png" 2>/dev/null || true
}
shells() { pgrep -c -x sh -P "$app_pid" || true; }
preferences="$work/home/.config/Kelvo/Kelvo Shell.conf"
chosen_font() { sed -n 's/^terminal.fontFamily=//p' "$preferences" 2>/dev/null; }

# Opens the settings (Ctrl+comma), opens the font list and types $1 to pick the family it starts.
pick_font() {
  retry_until 'xdotool key ctrl+comma' '[ -n "$(xdotool search --onlyvisible --name "^设置$" 2>/dev/null)" ]' 3 \
    || fail "waited ${live_wait_limit}s for the settings"
  local sheet
  sheet=$(xdotool search --onlyvisible --name "^设置$" | head -n1)
  xdotool mousemove --window "$sheet" 270 113 click 1
  sleep 1
  xdotool type --delay 30 "$1"
  xdotool key Return
  sleep 1
  xdotool windowfocus --sync "$sheet" key Escape
  wait_for '[ -z "$(xdotool search --onlyvisible --name "^设置$" 2>/dev/null)" ]' || fail "the settings did not close"
}

# The process id of the shell that has the keys; each question writes a file of its own.
asked=0
focused_shell() {
  asked=$((asked + 1))
  local answer="$work/who-$asked"
  type_line "echo \$\$ >'$answer.part'; mv '$answer.part' '$answer'"
  wait_for "[ -s '$answer' ]" 30 || { echo none; return; }
  cat "$answer"
}
# Asks after a tab key $3 (none unless given) which shell has the keys; it must be $2.
expect_shell() {
  local got
  if [ -n "${3:-}" ]; then
    xdotool key "$3"
    # xdotool's next keys can reach the window before the switch has shown the tab.
    sleep 0.5
  fi
  got=$(focused_shell)
  [ "$got" = "$2" ] || fail "$1: the keys went to shell $got, not $2"
}

# How many pixels of the tab bar (the window's top 36 rows right of the sidebar) differ between two
# pictures of the window.
tab_bar_shot() { xwd -id "$window" -silent >"$work/$1.xwd"; }
tab_bar_changes() {
  python3 - "$work/$1.xwd" "$work/$2.xwd" <<'PY'
import struct, sys
def pixels(path):
    data = open(path, "rb").read()
    f = struct.unpack(">25I", data[:100])
    size, width, height, bpl, colours = f[0], f[4], f[5], f[12], f[19]
    start = size + colours * 12
    return width, [data[start + y * bpl + 4 * 300:start + y * bpl + 4 * width] for y in range(min(36, height))]
(_, a), (_, b) = pixels(sys.argv[1]), pixels(sys.argv[2])
print(sum(1 for ra, rb in zip(a, b) for i in range(0, min(len(ra), len(rb)), 4) if ra[i:i + 4] != rb[i:i + 4]))
PY
}

expect '[ "$(shells)" -eq 1 ]' "the local shell to start"
for round in 1 2; do
  step "round $round: the first tab's shell"
  first=$(focused_shell)
  [ "$first" != none ] || fail "round $round: the local shell took no command"

  step "round $round: Ctrl+Shift+T from inside the terminal"
  xdotool key ctrl+shift+t
  expect '[ "$(shells)" -eq 2 ]' "round $round: a second local shell"
  sleep 0.5
  second=$(focused_shell)
  [ "$second" != none ] && [ "$second" != "$first" ] || fail "round $round: the new tab's shell ($second) has no keys"
  shot "$round-two-tabs"

  step "round $round: stepping through the tabs"
  expect_shell "round $round: Ctrl+PgUp" "$first" ctrl+Prior
  expect_shell "round $round: Ctrl+PgDn" "$second" ctrl+Next
  expect_shell "round $round: Alt+1" "$first" alt+1
  expect_shell "round $round: Ctrl+Tab" "$second" ctrl+Tab
  # Alt+3 names no tab: it is the shell's key, and the tab stays.
  xdotool key alt+3
  xdotool key ctrl+u
  expect_shell "round $round: Alt+3 without a third tab" "$second"

  step "round $round: Ctrl+W erases a word in the shell"
  xdotool type --delay 10 "echo kept-$round dropped"
  xdotool key ctrl+w
  type_line " >'$work/ctrl-w-$round'"
  expect "[ \"\$(cat '$work/ctrl-w-$round' 2>/dev/null)\" = kept-$round ]" "round $round: Ctrl+W to reach the shell"
  [ "$(shells)" -eq 2 ] || fail "round $round: Ctrl+W closed a tab"

  step "round $round: the primary selection"
  made="$work/primary-$round"
  type_line "clear; i=0; while [ \$i -lt 60 ]; do echo \"touch '$made'\"; i=\$((i + 1)); done"
  sleep 1
  xdotool mousemove --window "$window" 700 400 click --repeat 3 --delay 60 1
  xdotool mousemove --window "$window" 700 400 click 2
  xdotool key Return
  expect "[ -e '$made' ]" "round $round: the middle click to paste the selected line"
  # The clipboard is the copy command's alone: a paste of it gives nothing.
  xdotool type --delay 10 "echo \"["
  xdotool key ctrl+shift+v
  type_line "]\" >'$work/clipboard-$round'"
  expect "[ -s '$work/clipboard-$round' ]" "round $round: the clipboard check to run"
  [ "$(cat "$work/clipboard-$round")" = "[]" ] || fail "round $round: the selection reached the clipboard: $(cat "$work/clipboard-$round")"
  shot "$round-primary"

  step "round $round: the second shell exits"
  type_line "clear"
  sleep 1
  tab_bar_shot "running-$round"
  type_line "exit 3"
  expect '[ "$(shells)" -eq 1 ]' "round $round: the second shell to end"
  sleep 1
  tab_bar_shot "ended-$round"
  changed=$(tab_bar_changes "running-$round" "ended-$round")
  step "round $round: $changed pixels of the tab bar changed"
  # The dot alone is a few dozen pixels; "exited 768" after the title is hundreds.
  [ "$changed" -gt 150 ] || fail "round $round: the ended tab shows no exit status ($changed pixels changed)"
  shot "$round-ended"

  step "round $round: Ctrl+Shift+W closes the ended tab"
  expect_shell "round $round: after closing the second tab" "$first" ctrl+shift+w

  step "round $round: the font list"
  family=$([ "$round" = 1 ] && echo "WenQuanYi Micro Hei Mono" || echo "DejaVu Sans Mono")
  pick_font "$family"
  [ "$(chosen_font)" = "$family" ] || fail "round $round: the font list did not offer $family (chose $(chosen_font))"
  # The colour emoji face is not in the list: typing its name picks something else or nothing.
  pick_font "Noto Color Emoji"
  [ "$(chosen_font)" != "Noto Color Emoji" ] || fail "round $round: the font list offered the colour emoji face"
  expect_shell "round $round: after the settings" "$first"
done

quit_app
echo "PASS"
