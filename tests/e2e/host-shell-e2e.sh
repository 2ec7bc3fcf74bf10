#!/usr/bin/env bash
# Starts kelvo-test-host and the built application on its own X display, with a fresh home
# whose saved host and key point at the test host; connects through the host page, opens a
# shell tab, types a command into it and checks that the command ran on the host; then restarts
# the host and checks that the application reconnects and opens a shell there.
#
# The key unlock asks the owner through PAM service "kelvo-shell". The application runs in a
# private mount namespace whose /etc/pam.d holds a permitting "kelvo-shell" stack, so no system
# file is touched and no password is needed.
set -euo pipefail
. "$(dirname "$0")/e2e-common.sh"
app=$1
test_host=$2
seed=$3
require_tools Xvfb xdotool dbus-daemon gnome-keyring-daemon unshare
unshare -m sh -c 'mount -t tmpfs none /mnt' 2>/dev/null || { echo "skipped: no private mount namespace"; exit 77; }

make_work kelvo-host-e2e
fail_logs="host host2 seed"
start_display 20

start_test_host "$test_host" --lifetime 120
start_seeded_app "$app" "$seed"
[ -s "$work/authorized_keys" ] || fail "no key was authorised"
xdotool windowfocus --sync "$window"

# The saved host is selected at start and shows its connect screen.
xdotool key ctrl+shift+k
# "新建 Shell" works once the host is connected; the new tab's terminal takes the keyboard.
retry_until 'xdotool key ctrl+shift+t' '[ "$(host_shells)" -gt 0 ]' 1 || fail "no shell started on the test host"
# Typed again until it lands: a click on the terminal gives it the keys once its tab is shown.
type_command() {
  xdotool mousemove --window "$window" 700 400 click 1
  xdotool type --delay 10 "touch '$work/made-on-the-host'"
  xdotool key Return
}
retry_until type_command '[ -e "$work/made-on-the-host" ]' || fail "the typed command did not run on the host"

# The host goes away and comes back on its port: the application reconnects on its own, and a new
# shell opens on the restarted host.
kill "$host_pid"
wait "$host_pid" 2>/dev/null || true
sleep 2
"$test_host" --state "$work/host" --authorized-keys "$work/authorized_keys" --shell /bin/sh --lifetime 120 \
  --port "$port" >"$work/host2.log" 2>&1 &
host_pid=$!
wait_for 'grep -q "^known_hosts " "$work/host2.log"' || fail "the test host did not start again"
retry_until 'xdotool key ctrl+shift+t' '[ "$(host_shells)" -gt 0 ]' 1 || fail "no shell started on the restarted host"

quit_app
echo "PASS"
