#!/usr/bin/env bash
# Walks the first hour of a new user twice in one run, against kelvo-test-host and a private
# sshd. Each round adds a Kelvo host and an SSH host through the host editor and connects each;
# on the Kelvo host it opens the served project, shows a large file in the viewer, makes two
# folders, renames one and deletes both; on each host it opens two shells and types into each,
# opens and closes the settings sheet and types again; it generates a key in the key manager and
# types again. Every typed command must run on its host, and the SSH shells get the application's
# locale (LANG, LC_*), which this sshd accepts.
#
# Each step waits for the event it needs: a window by its title, a file on the host, a line in a
# peer's log, the stored project state; pixels only where nothing else shows (a listing drawn, a
# file shown). Clicks go to places in the window at its default size. On failure the run says
# what it waited for and saves a screenshot. KELVO_E2E_SHOTS=folder keeps a picture of each step
# there (needs xwd and convert).
#
# The key unlock asks the owner through PAM service "kelvo-shell"; as in host-shell-e2e.sh the
# application runs in a private mount namespace whose /etc/pam.d permits it.
set -euo pipefail
. "$(dirname "$0")/e2e-common.sh"
app=$1
test_host=$2
seed=$3
require_tools Xvfb xdotool xwd python3 dbus-daemon gnome-keyring-daemon unshare ssh-keygen /usr/sbin/sshd
unshare -m sh -c 'mount -t tmpfs none /mnt' 2>/dev/null || { echo "skipped: no private mount namespace"; exit 77; }

make_work kelvo-flows-e2e
fail_logs="host sshd seed"
sshd_pid=""
trap 'kill "$sshd_pid" 2>/dev/null || true; cleanup' EXIT
start_display

: >"$work/authorized_keys"
project="$work/host/files/project"
mkdir -p "$project"
seq 1 113000 | sed 's/^/line /' >"$project/big.txt"
"$test_host" --state "$work/host" --authorized-keys "$work/authorized_keys" --shell /bin/sh --lifetime 900 \
  >"$work/host.log" 2>&1 &
host_pid=$!
wait_for 'grep -q "^known_hosts " "$work/host.log"' || fail "the test host did not start"
port=$(awk '$1 == "listening" { print $3 }' "$work/host.log")
known_host=$(sed -n 's/^known_hosts //p' "$work/host.log")

# A private sshd on a free port, taking the key the seed authorises; its log names each pty asked
# for, and it takes the locale the application sends.
ssh_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ssh-keygen -q -t ed25519 -N '' -C '' -f "$work/ssh_host_key"
write_sshd_config "$work/sshd_config" "$ssh_port" "$work/ssh_host_key" DEBUG1 "AcceptEnv LANG LC_*"
/usr/sbin/sshd -D -e -f "$work/sshd_config" -E "$work/sshd.log" &
sshd_pid=$!

make_fresh_home
cp -a /etc/pam.d "$work/pam.d"
printf 'auth required pam_permit.so\naccount required pam_permit.so\n' >"$work/pam.d/kelvo-shell"
settings_file="$work/home/.config/Kelvo/Kelvo Shell.ini"

# The seed makes and authorises the key and pins the test host's certificate; the hosts are added here.
# Locales this machine has: with one it lacks, the C library keeps the whole process in "C". The
# sshd sets no locale of its own (no PAM), so what its shells have came from here.
"${fresh_home[@]}" LANG=C.UTF-8 LC_TIME=POSIX KELVO_E2E_KEY_ONLY=1 "$seed" "$port" "$known_host" "$work/authorized_keys" -- \
  unshare -m sh -c 'mount --bind "$0" /etc/pam.d && exec "$1"' "$work/pam.d" "$app" >"$work/seed.log" 2>&1 &
app_pid=$!

await_main_window any
xdotool windowfocus --sync "$window"

# ---- Helpers ------------------------------------------------------------------------------------

shot() {
  [ -n "${KELVO_E2E_SHOTS:-}" ] || return 0
  mkdir -p "$KELVO_E2E_SHOTS"
  xwd -root -silent | convert xwd:- "$KELVO_E2E_SHOTS/$1.png" 2>/dev/null || true
}

# Whether the rectangle $2-$5 of window $1 holds a bright pixel, such as text or a folder icon.
bright_in() {
  xwd -id "$1" -silent 2>/dev/null | python3 -c '
import struct, sys
x0, y0, w, h = map(int, sys.argv[1:5])
data = sys.stdin.buffer.read()
if len(data) < 100:
    sys.exit(1)
f = struct.unpack(">25I", data[:100])
size, width, height, order, bpp, bpl, colours = f[0], f[4], f[5], f[7], f[11], f[12], f[19]
if bpp != 32:
    sys.exit(1)
start = size + colours * 12
fmt = "<I" if order == 0 else ">I"
for y in range(y0, min(y0 + h, height)):
    for x in range(x0, min(x0 + w, width)):
        (p,) = struct.unpack_from(fmt, data, start + y * bpl + 4 * x)
        if (p >> 16 & 255) + (p >> 8 & 255) + (p & 255) > 450:
            sys.exit(0)
sys.exit(1)' "$2" "$3" "$4" "$5"
}

# Shells started so far on each host: the test host's are its children; the sshd logs each pty.
shells_on() {
  case $1 in
    kelvo) host_shells ;;
    ssh) grep -c "request pty-req" "$work/sshd.log" || true ;;
  esac
}

# ---- Hosts --------------------------------------------------------------------------------------

host_rows=0

# Adds a host through the editor: $1 the protocol, $2 its name, $3 the port, $4 the user (the
# editor's default, the login name, unless given). The sidebar's add button sits below the rows;
# a saved host is selected and shows its page.
add_host() {
  retry_until "click 61 $((263 + 46 * host_rows))" 'dialog_focused "添加 Host"' \
    || fail "$2: waited ${live_wait_limit}s for the host editor"
  # The name field has the keys; the protocol's buttons are two steps before it.
  [ "$1" = ssh ] && xdotool key shift+Tab shift+Tab space Tab Tab
  type_text "$2"
  xdotool key Tab
  type_text 127.0.0.1
  xdotool key Tab ctrl+a
  type_text "$3"
  if [ -n "${4:-}" ]; then
    xdotool key Tab ctrl+a
    type_text "$4"
  fi
  shot "$2-editor"
  xdotool key Return
  expect '! dialog_shown "添加 Host"' "$2: the host editor to close after saving"
  host_rows=$((host_rows + 1))
}

# Connects the selected host until the next step's event shows; "连接" is disabled once it connects.
connect_until() {
  retry_until 'xdotool key ctrl+shift+k; '"$1" "$2" 3
}

# Opens a shell on the host $1 ("新建 Shell" works once it is connected), then types into it.
open_shell() {
  local before
  before=$(shells_on "$1")
  connect_until 'xdotool key ctrl+shift+t' "[ \"\$(shells_on $1)\" -gt $before ]" \
    || fail "$2: waited ${live_wait_limit}s for a new shell on the host (had $before)"
  type_until_made "$work/$2"
}

# Types a command that makes the file $1 until the file exists; a click on the terminal gives it
# the keys once its tab is shown.
type_until_made() {
  made="$1"
  retry_until type_made_command "[ -e '$1' ]" 3 || fail "waited ${live_wait_limit}s for the typed command to make $1"
}
type_made_command() {
  click 700 400
  type_text "touch '$made'"
  xdotool key Return
}

open_two_shells() {
  for n in 1 2; do
    open_shell "$1" "$2-shell-$n"
    shot "$2-shell-$n"
  done
}

# The sheet opens from the gear beside the brand; Escape closes it and the keys go back to the shell.
settings_then_type() {
  retry_until 'click 208 68' 'dialog_focused "设置"' || fail "$1: waited ${live_wait_limit}s for the settings sheet"
  shot "$1-settings"
  xdotool key Escape
  expect '! dialog_shown "设置"' "$1: the settings sheet to close on Escape"
  type_until_made "$work/$1-after-settings"
}

# The key manager opens from the key beside the gear with its name field focused; Return generates.
generate_key_then_type() {
  retry_until 'click 174 68' 'dialog_focused "密钥管理"' || fail "$1: waited ${live_wait_limit}s for the key manager"
  xdotool key ctrl+a
  type_text "Walk Key $1"
  xdotool key Return
  expect "grep -q 'Walk Key $1' \"\$settings_file\"" "$1: the generated key \"Walk Key $1\" to be stored"
  shot "$1-key"
  xdotool key Escape
  expect '! dialog_shown "密钥管理"' "$1: the key manager to close on Escape"
  type_until_made "$work/$1-after-key"
}

# ---- The project --------------------------------------------------------------------------------

# How often the stored project states name the path $1 (in Base64): each host keeps its own.
stored() { { grep -o "$(printf '%s' "$1" | base64)" "$settings_file" 2>/dev/null || true; } | wc -l; }

# The tab bar's "+" menu: "新建 Shell", then "打开远程文件夹".
choose_open_folder() {
  click 1194 17
  xdotool key Down Down Return
}

# The folder picker starts in the served folder, whose "project" opens as a tab once the listing
# shows it.
open_project() {
  connect_until choose_open_folder 'dialog_shown "打开远程文件夹"' || fail "$1: waited ${live_wait_limit}s for the folder picker"
  local picker before
  picker=$(dialog "打开远程文件夹")
  before=$(stored project)
  expect 'bright_in "$picker" 5 55 60 20 && dialog_focused "打开远程文件夹"' "$1: the picker to list the served folder"
  click 374 194
  click 825 548
  expect '! dialog_shown "打开远程文件夹"' "$1: the picker to close"
  expect '[ "$(stored project)" -gt "$before" ]' "$1: the project \"project\" to be stored as open"
  shot "$1-project"
}

# Tree rows in the files view, folders first, ordered by name.
tree_row() { echo $((96 + 22 * ($1 - 1))); }

# Whether the tree lists exactly $1 rows: row $1 holds a name, the row below none.
tree_lists() {
  bright_in "$window" 300 $(($(tree_row "$1") - 7)) 120 14 && ! bright_in "$window" 300 $(($(tree_row "$1") + 15)) 120 14
}

# Opens big.txt, in row $2, in the viewer: its first lines show in the editor pane.
view_big_file() {
  local before
  before=$(stored project/big.txt)
  retry_until "click 334 $(tree_row "$2")" '[ "$(stored project/big.txt)" -gt "$before" ]' 3 || fail "$1: waited ${live_wait_limit}s for big.txt to open"
  expect 'bright_in "$window" 595 122 70 16' "$1: the viewer to show big.txt's first line"
  step "$1: big.txt shown"
  shot "$1-viewer"
}

new_folder() {
  retry_until 'click 445 60' 'dialog_focused "新建文件夹"' || fail "$1: waited ${live_wait_limit}s for the new-folder dialog"
  type_text "$2"
  xdotool key Return
  expect "[ -d '$project/$2' ]" "$1: the folder $2 to be made"
}

# The row's menu: its first entry opens, then "重命名", then "删除".
row_menu_entry() {
  click 334 "$(tree_row "$1")" 3
  for _ in $(seq "$2"); do xdotool key Down; done
  xdotool key Return
}

rename_entry() {
  retry_until "row_menu_entry $2 2" 'dialog_focused "重命名"' 10 || fail "$1: waited ${live_wait_limit}s for the rename dialog"
  xdotool key ctrl+a
  type_text "$4"
  xdotool key Return
  expect "[ -d '$project/$4' ] && [ ! -e '$project/$3' ]" "$1: $3 to be renamed $4"
}

# Asks to delete the entry in row $1. A confirmation that names another entry (the listing before
# the last change) is cancelled first.
ask_to_delete() {
  if [ -n "$(dialog '删除 .*')" ]; then
    xdotool key Escape
    wait_for '[ -z "$(dialog "删除 .*")" ]' 5 || true
  fi
  row_menu_entry "$1" 3
}

# The confirmation's first button, "删除", takes Return.
delete_entry() {
  retry_until "ask_to_delete $2" "dialog_focused '删除 $3？'" 3 || fail "$1: waited ${live_wait_limit}s to be asked to delete $3"
  xdotool key Return
  expect "[ ! -e '$project/$3' ]" "$1: $3 to be deleted"
}

# Two new folders (rows 1 and 2 above big.txt), the first renamed (now second), both deleted from
# the top row; then back to the host's overview.
project_flows() {
  open_project "$1"
  view_big_file "$1" 1
  new_folder "$1" "$1-alpha"
  new_folder "$1" "$1-beta"
  expect 'tree_lists 3' "$1: the tree to list both folders and big.txt"
  rename_entry "$1" 1 "$1-alpha" "$1-gamma"
  delete_entry "$1" 1 "$1-beta"
  expect 'tree_lists 2' "$1: the tree to list $1-gamma and big.txt"
  delete_entry "$1" 1 "$1-gamma"
  shot "$1-folders"
  click 299 17
}

# ---- The walk -----------------------------------------------------------------------------------

for round in 1 2; do
  step "round $round: adding the Kelvo host"
  add_host kelvo "E2E Host $round" "$port" kelvo
  step "round $round: the project"
  project_flows "kelvo-$round"
  step "round $round: two shells on the Kelvo host"
  open_two_shells kelvo "kelvo-$round"
  step "round $round: the settings sheet"
  settings_then_type "kelvo-$round"
  step "round $round: a new key"
  generate_key_then_type "$round"
  step "round $round: adding the SSH host"
  add_host ssh "E2E SSH $round" "$ssh_port"
  step "round $round: two shells on the SSH host"
  open_two_shells ssh "ssh-$round"
  step "round $round: the SSH shell's locale"
  type_until_made "$work/ssh-$round-locale-checked"
  type_text "echo \"\$LANG|\$LC_TIME\" >'$work/ssh-$round-locale'"
  xdotool key Return
  expect "[ \"\$(cat '$work/ssh-$round-locale' 2>/dev/null)\" = 'C.UTF-8|POSIX' ]" \
    "ssh-$round: the SSH shell to have the application's LANG and LC_TIME"
  step "round $round: the settings sheet"
  settings_then_type "ssh-$round"
done
step "quitting"
# Each shell ran on its own host: the test host's shells are its children, the sshd's its own.
[ "$(shells_on kelvo)" -ge 4 ] || fail "the test host runs fewer than four shells"
[ "$(grep -c "Accepted publickey" "$work/sshd.log")" -ge 2 ] || fail "the sshd took fewer than two logins"

quit_app
echo "PASS"
