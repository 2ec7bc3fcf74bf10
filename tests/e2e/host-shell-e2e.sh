#!/usr/bin/env bash
# Starts kelvo-test-host and the built application on its own X display, with a fresh home
# whose saved host and key point at the test host; connects through the host page, opens a
# shell tab, types a command into it and checks that the command ran on the host.
#
# The key unlock asks the owner through PAM service "kelvo-shell". The application runs in a
# private mount namespace whose /etc/pam.d holds a permitting "kelvo-shell" stack, so no system
# file is touched and no password is needed.
set -euo pipefail
app=$1
test_host=$2
seed=$3
for tool in Xvfb xdotool dbus-daemon gnome-keyring-daemon unshare; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
unshare -m sh -c 'mount -t tmpfs none /mnt' 2>/dev/null || { echo "skipped: no private mount namespace"; exit 77; }

work=$(mktemp -d /tmp/kelvo-host-e2e-XXXXXX)
xvfb_pid=""
host_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for log in host seed; do [ -f "$work/$log.log" ] && { echo "--- $log"; cat "$work/$log.log"; }; done
  exit 1
}

# Waits up to 20 s for a condition.
wait_for() {
  for _ in $(seq 200); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Waits up to 2 s.
wait_for_short() {
  for _ in $(seq 20); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}

Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
wait_for '[ -s "$work/display" ]' || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

: >"$work/authorized_keys"
"$test_host" --state "$work/host" --authorized-keys "$work/authorized_keys" --shell /bin/sh --lifetime 120 \
  >"$work/host.log" 2>&1 &
host_pid=$!
wait_for 'grep -q "^known_hosts " "$work/host.log"' || fail "the test host did not start"
port=$(awk '$1 == "listening" { print $3 }' "$work/host.log")
known_host=$(sed -n 's/^known_hosts //p' "$work/host.log")

mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
cp -a /etc/pam.d "$work/pam.d"
printf 'auth required pam_permit.so\naccount required pam_permit.so\n' >"$work/pam.d/kelvo-shell"

env -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run" \
  QT_QPA_PLATFORM=xcb SHELL=/bin/sh \
  "$seed" "$port" "$known_host" "$work/authorized_keys" -- \
  unshare -m sh -c 'mount --bind "$0" /etc/pam.d && exec "$1"' "$work/pam.d" "$app" >"$work/seed.log" 2>&1 &
app_pid=$!

wait_for 'window=$(xdotool search --onlyvisible --name "^Kelvo Shell$" 2>/dev/null | head -n1); [ -n "$window" ]' \
  || fail "no main window"
[ -s "$work/authorized_keys" ] || fail "no key was authorised"
xdotool windowfocus --sync "$window"

# The saved host is selected at start and shows its connect screen.
xdotool key ctrl+shift+k
# "新建 Shell" works once the host is connected; the new tab's terminal takes the keyboard.
for _ in $(seq 40); do
  xdotool key ctrl+shift+t
  sleep 0.5
  if [ -n "$(pgrep -P "$host_pid")" ]; then break; fi
done
shell_pid=$(pgrep -P "$host_pid" | head -n1)
[ -n "$shell_pid" ] || fail "no shell started on the test host"
# Typed again until it lands: the terminal takes the focus once its tab is shown.
for _ in $(seq 10); do
  xdotool type --delay 10 "touch '$work/made-on-the-host'"
  xdotool key Return
  if wait_for_short '[ -e "$work/made-on-the-host" ]'; then break; fi
done
[ -e "$work/made-on-the-host" ] || fail "the typed command did not run on the host"

xdotool key ctrl+shift+q
wait_for '! kill -0 "$app_pid" 2>/dev/null' || fail "the application did not quit after its window closed"
wait "$app_pid" || fail "the application ended with status $?"
app_pid=""
echo "PASS"
