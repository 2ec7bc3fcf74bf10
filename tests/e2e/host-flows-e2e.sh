#!/usr/bin/env bash
# Walks the first hour of a new user twice in one run, against kelvo-test-host and a private
# sshd: opens the served project from the Kelvo host's page, shows a large file in the viewer and
# makes two folders there; connects each host through its page, opens two shells on it and types
# into each, opens and closes the settings sheet and types again, and checks every typed command
# ran on its host. Clicks go to places in the window at its default size.
# KELVO_E2E_SHOTS=folder keeps a screenshot of each step there (needs xwd and convert).
#
# The key unlock asks the owner through PAM service "kelvo-shell"; as in host-shell-e2e.sh the
# application runs in a private mount namespace whose /etc/pam.d permits it.
set -euo pipefail
. "$(dirname "$0")/e2e-common.sh"
app=$1
test_host=$2
seed=$3
require_tools Xvfb xdotool dbus-daemon gnome-keyring-daemon unshare ssh-keygen /usr/sbin/sshd
unshare -m sh -c 'mount -t tmpfs none /mnt' 2>/dev/null || { echo "skipped: no private mount namespace"; exit 77; }

make_work kelvo-flows-e2e
fail_logs="host sshd seed"
sshd_pid=""
trap 'kill "$sshd_pid" 2>/dev/null || true; cleanup' EXIT
start_display 20

shot() {
  [ -n "${KELVO_E2E_SHOTS:-}" ] || return 0
  mkdir -p "$KELVO_E2E_SHOTS"
  xwd -root -silent | convert xwd:- "$KELVO_E2E_SHOTS/$1.png" 2>/dev/null || true
}

: >"$work/authorized_keys"
mkdir -p "$work/host/files/project"
seq 1 113000 | sed 's/^/line /' >"$work/host/files/project/big.txt"
"$test_host" --state "$work/host" --authorized-keys "$work/authorized_keys" --shell /bin/sh --lifetime 300 \
  >"$work/host.log" 2>&1 &
host_pid=$!
wait_for 'grep -q "^known_hosts " "$work/host.log"' 20 || fail "the test host did not start"
port=$(awk '$1 == "listening" { print $3 }' "$work/host.log")
known_host=$(sed -n 's/^known_hosts //p' "$work/host.log")

# A private sshd on a free port, taking the keys the seed authorises.
ssh_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ssh-keygen -q -t ed25519 -N '' -C '' -f "$work/ssh_host_key"
cat >"$work/sshd_config" <<CONFIG
Port $ssh_port
ListenAddress 127.0.0.1
HostKey $work/ssh_host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PubkeyAcceptedAlgorithms ssh-ed25519
CONFIG
/usr/sbin/sshd -D -e -f "$work/sshd_config" -E "$work/sshd.log" &
sshd_pid=$!

make_fresh_home
cp -a /etc/pam.d "$work/pam.d"
printf 'auth required pam_permit.so\naccount required pam_permit.so\n' >"$work/pam.d/kelvo-shell"

"${fresh_home[@]}" KELVO_E2E_SSH_PORT="$ssh_port" SHELL=/bin/sh "$seed" "$port" "$known_host" "$work/authorized_keys" -- \
  unshare -m sh -c 'mount --bind "$0" /etc/pam.d && exec "$1"' "$work/pam.d" "$app" >"$work/seed.log" 2>&1 &
app_pid=$!

wait_for 'window=$(xdotool search --onlyvisible --name "^Kelvo Shell$" 2>/dev/null | head -n1); [ -n "$window" ]' 20 \
  || fail "no main window"
xdotool windowfocus --sync "$window"
shot start

# Types a command that makes the file $1 until the file exists; a click on the terminal gives it
# the keys once its tab is shown.
type_until_made() {
  made="$1"
  retry_until type_made_command "[ -e '$1' ]"
}
type_made_command() {
  xdotool mousemove --window "$window" 700 400 click 1
  xdotool type --delay 10 "touch '$made'"
  xdotool key Return
}

# The shells of one host: $1 names the round and the host, $2 counts its shells before.
open_two_shells() {
  for n in 1 2; do
    xdotool key ctrl+shift+t
    sleep 1
    shot "$1-shell-$n"
    type_until_made "$work/$1-shell-$n" || fail "$1: the command typed into shell $n did not run"
  done
}

# The sheet opens from the gear beside the brand; Escape closes it and the keys go back to the shell.
settings_then_type() {
  xdotool mousemove --window "$window" 242 68 click 1
  wait_for 'xdotool search --onlyvisible --name "设置" >/dev/null 2>&1' 5 || true
  sleep 0.5
  shot "$1-settings"
  xdotool key Escape
  sleep 0.5
  type_until_made "$work/$1-after-settings" || fail "$1: typing after the settings sheet reached no shell"
}

connect_selected_host() {
  xdotool key ctrl+shift+k
  sleep 2
  shot "$1-connected"
}

# Sidebar rows in the window, at its default size: the hosts are ordered by name.
select_host() {
  case $1 in
    kelvo) xdotool mousemove --window "$window" 100 270 click 1 ;;
    ssh) xdotool mousemove --window "$window" 100 316 click 1 ;;
  esac
  sleep 1
}

# From the overview of a host without shells: the folder picker starts in the served folder,
# whose "project" opens as a tab; its large file opens in the viewer and two folders are made.
open_project() {
  xdotool mousemove --window "$window" 446 374 click 1
  sleep 2
  shot "$1-picker"
  xdotool mousemove --window "$window" 374 194 click 1
  sleep 1
  xdotool mousemove --window "$window" 825 548 click 1
  sleep 2
  shot "$1-project"
  xdotool mousemove --window "$window" 334 132 click 1
  sleep 3
  shot "$1-viewer"
  for name in "$1-alpha" "$1-beta"; do
    xdotool mousemove --window "$window" 445 60 click 1
    sleep 1
    xdotool type --delay 10 "$name"
    xdotool key Return
    wait_for "[ -d '$work/host/files/project/$name' ]" 5 || { shot "$1-no-$name"; fail "$1: no folder $name was made"; }
  done
  shot "$1-folders"
  xdotool mousemove --window "$window" 299 17 click 1
  sleep 1
}

for round in 1 2; do
  # The Kelvo host is the first in the sidebar and is selected at start.
  select_host kelvo
  connect_selected_host "kelvo-$round"
  [ "$round" = 1 ] && open_project "kelvo-$round"
  open_two_shells "kelvo-$round"
  settings_then_type "kelvo-$round"
  select_host ssh
  connect_selected_host "ssh-$round"
  open_two_shells "ssh-$round"
  settings_then_type "ssh-$round"
done
# Each shell ran on its own host: the test host's shells are its children, the sshd's its own.
[ "$(pgrep -c -P "$host_pid")" -ge 4 ] || fail "the test host runs fewer than four shells"
grep -q "Accepted publickey" "$work/sshd.log" || fail "the sshd took no login"

quit_app 20
echo "PASS"
