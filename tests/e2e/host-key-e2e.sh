#!/usr/bin/env bash
# A changed SSH host key, twice in one run, against a private sshd: a host added through the
# editor connects and keeps the server's key; the sshd then comes back with another key and the
# connection is refused; the host editor shows the kept key's fingerprint, forgets it after a
# confirmation, and the next connection trusts the new key, keeps it and opens a shell.
#
# Arguments: the application and kelvo-e2e-seed. As in host-flows-e2e.sh the key unlock runs in a
# private mount namespace whose /etc/pam.d permits it. KELVO_E2E_SHOTS=folder keeps pictures.
set -euo pipefail
. "$(dirname "$0")/e2e-common.sh"
app=$1
seed=$(realpath "$2")
require_tools Xvfb xdotool xwd xwininfo python3 dbus-daemon gnome-keyring-daemon unshare ssh-keygen /usr/sbin/sshd
unshare -m sh -c 'mount -t tmpfs none /mnt' 2>/dev/null || { echo "skipped: no private mount namespace"; exit 77; }

make_work kelvo-host-key
fail_logs="sshd seed"
sshd_pid=""
trap 'kill "$sshd_pid" 2>/dev/null || true; cleanup' EXIT
start_display

: >"$work/authorized_keys"
ssh_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
for key in first second; do ssh-keygen -q -t ed25519 -N '' -C '' -f "$work/$key-host-key"; done

# The sshd on ssh_port with the host key $1 ("first" or "second"); the sessions of the one before end with it.
start_sshd() {
  if [ -n "$sshd_pid" ]; then
    pkill -KILL -P "$sshd_pid" 2>/dev/null || true
    kill "$sshd_pid"
    wait "$sshd_pid" 2>/dev/null || true
  fi
  write_sshd_config "$work/sshd_config" "$ssh_port" "$work/$1-host-key" DEBUG1
  : >"$work/sshd.log"
  /usr/sbin/sshd -D -e -f "$work/sshd_config" -E "$work/sshd.log" &
  sshd_pid=$!
  wait_for 'grep -q "Server listening" "$work/sshd.log"' || fail "the sshd did not start"
}

make_fresh_home
cp -a /etc/pam.d "$work/pam.d"
printf 'auth required pam_permit.so\naccount required pam_permit.so\n' >"$work/pam.d/kelvo-shell"
settings_file="$work/home/.config/Kelvo/Kelvo Shell.ini"

start_sshd first
"${fresh_home[@]}" KELVO_E2E_KEY_ONLY=1 "$seed" 1 "unused" "$work/authorized_keys" -- \
  unshare -m sh -c 'mount --bind "$0" /etc/pam.d && exec "$1"' "$work/pam.d" "$app" >"$work/seed.log" 2>&1 &
app_pid=$!
await_main_window any
xdotool windowfocus --sync "$window"

# With KELVO_E2E_SHOTS=folder, keeps a picture of the window $2 (the whole display unless given).
shot() {
  [ -n "${KELVO_E2E_SHOTS:-}" ] || return 0
  mkdir -p "$KELVO_E2E_SHOTS"
  if [ -n "${2:-}" ]; then xwd -id "$2" -silent; else xwd -root -silent; fi \
    | convert xwd:- "$KELVO_E2E_SHOTS/host-key-$1.png" 2>/dev/null || true
}
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable"; }
logins() { grep -c "Accepted publickey" "$work/sshd.log" || true; }
connections() { grep -c "Connection from 127.0.0.1" "$work/sshd.log" || true; }

# The kept key of the host, as the settings file holds it.
kept_key() { grep -F "kelvo.ssh-known-host.v1.127.0.0.1" "$settings_file" 2>/dev/null | sed 's/^[^=]*=//' || true; }
host_key_blob() { awk '{ print $2 }' "$work/$1-host-key.pub"; }
keeps() { kept_key | grep -qF "$(host_key_blob "$1")"; }

retry_until 'click 61 263' 'dialog_focused "添加 Host"' || fail "waited ${live_wait_limit}s for the host editor"
xdotool key shift+Tab shift+Tab space Tab Tab
type_text "Keys"
xdotool key Tab
type_text 127.0.0.1
xdotool key Tab ctrl+a
type_text "$ssh_port"
xdotool key Return
expect '! dialog_shown "添加 Host"' "the host editor to close after saving"

# Connects and opens a shell that makes the file $1.
connect_and_type() {
  local before
  before=$(logins)
  retry_until 'xdotool key ctrl+shift+k' "[ \"\$(logins)\" -gt $before ]" 3 || fail "waited ${live_wait_limit}s for a login"
  retry_until 'xdotool key ctrl+shift+t' "grep -q 'pty-req' '$work/sshd.log'" 3 || fail "waited ${live_wait_limit}s for a shell"
  retry_until "click 700 400; type_text \"touch '$1'\"; xdotool key Return" "[ -e '$1' ]" 3 \
    || fail "waited ${live_wait_limit}s for the typed command to make $1"
}

connect_and_type "$work/shell-0"
keeps first || fail "the first key was not kept on first use: $(kept_key)"
current=first
for round in 1 2; do
  next=$([ "$current" = first ] && echo second || echo first)
  step "round $round: the sshd comes back with the $next key"
  click 61 263 3
  sleep 0.5
  shot "$round-menu"
  xdotool key Down Return
  start_sshd "$next"
  before=$(connections)
  retry_until 'xdotool key ctrl+shift+k' "[ \"\$(connections)\" -gt $before ]" 3 || fail "round $round: no connection was tried"
  sleep 2
  [ "$(logins)" -eq 0 ] || fail "round $round: the changed key logged in"
  keeps "$current" || fail "round $round: the refusal replaced the kept key"
  # The refusal's alert holds the keys; its "知道了" at the bottom right closes it.
  expect '[ "$(xdotool getwindowfocus 2>/dev/null)" != "$window" ]' "round $round: the refusal's alert"
  alert=$(xdotool getwindowfocus)
  shot "$round-refused" "$alert"
  alert_width=$(xwininfo -id "$alert" | awk '/Width:/ { print $2 }')
  alert_height=$(xwininfo -id "$alert" | awk '/Height:/ { print $2 }')
  xdotool mousemove --window "$alert" $((alert_width - 40)) $((alert_height - 20)) click 1
  expect '! viewable "$alert"' "round $round: the alert to close"

  step "round $round: forgetting the kept key in the host editor"
  retry_until 'click 61 263 3; sleep 0.3; xdotool key Down Return' 'dialog_focused "编辑 Host"' 3 \
    || fail "round $round: waited ${live_wait_limit}s for the host editor"
  editor=$(dialog "编辑 Host")
  shot "$round-editor" "$editor"
  # "忘记已保存的身份…" sits in "主机身份", below the host and its key.
  forget_y=372
  confirmation="忘记 Keys 的已保存身份？"
  retry_until 'xdotool mousemove --window "$editor" 80 "$forget_y" click 1' "dialog_focused '$confirmation'" 3 \
    || fail "round $round: waited ${live_wait_limit}s for the confirmation"
  shot "$round-confirmation" "$(dialog "$confirmation")"
  # The default is "取消": Escape keeps the key, then "忘记" forgets it.
  xdotool key Escape
  expect "! dialog_shown '$confirmation'" "round $round: the confirmation to close"
  keeps "$current" || fail "round $round: a cancelled confirmation forgot the key"
  retry_until 'xdotool mousemove --window "$editor" 80 "$forget_y" click 1' "dialog_focused '$confirmation'" 3 \
    || fail "round $round: waited ${live_wait_limit}s for the confirmation again"
  xdotool key shift+Tab space
  expect '[ -z "$(kept_key)" ]' "round $round: the kept key to be forgotten"
  xdotool windowfocus --sync "$editor" key Escape
  expect '! dialog_shown "编辑 Host"' "round $round: the host editor to close"

  step "round $round: the next connection trusts the $next key"
  connect_and_type "$work/shell-$round"
  keeps "$next" || fail "round $round: the $next key was not kept: $(kept_key)"
  shot "$round-connected"
  current=$next
done

quit_app
echo "PASS"
