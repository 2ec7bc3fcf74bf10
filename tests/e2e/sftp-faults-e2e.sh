#!/usr/bin/env bash
# SFTP servers that fail the application, twice in one run. Each round adds two SSH hosts
# through the host editor: on one, a private sshd whose sftp subsystem answers the handshake and
# then nothing, the folder picker must end its listing with the alert "无法读取目录" (after the
# 30 s every SFTP answer has); on the other, the real sftp-server, an upload of a large file is
# cut off by killing the server's SFTP program, which must leave nothing under the file's name
# nor a temporary file, and show "文件操作失败"; the same upload then arrives whole. Another upload
# is then cut off by killing the whole connection, and its retry connects again and arrives whole.
# Last, uploads of a FIFO nobody writes, of /dev/zero and of a link to /dev/urandom each end at
# once with the alert while the window answers, and nothing of them reaches the server.
#
# Arguments: the application, kelvo-e2e-seed and kelvo-sftp-peer. As in host-flows-e2e.sh the
# application runs in a private mount namespace whose /etc/pam.d lets the key unlock.
set -euo pipefail
. "$(dirname "$0")/e2e-common.sh"
app=$(realpath "$1")
seed=$(realpath "$2")
sftp_peer=$(realpath "$3")
require_tools Xvfb xdotool xwd python3 dbus-daemon gnome-keyring-daemon unshare ssh-keygen /usr/sbin/sshd
unshare -m sh -c 'mount -t tmpfs none /mnt' 2>/dev/null || { echo "skipped: no private mount namespace"; exit 77; }

make_work kelvo-sftp-faults-e2e
fail_logs="silent-sshd real-sshd seed"
sshd_pids=""
trap 'kill $sshd_pids 2>/dev/null || true; cleanup' EXIT
start_display

: >"$work/authorized_keys"
mkdir -p "$work/ssh-home" "$work/remote/project"
# Zeros read from a sparse file: the upload takes seconds on loopback, long enough to be cut.
large_bytes=$((256 * 1024 * 1024))
truncate -s "$large_bytes" "$work/large.bin"
# Local sources that are no regular files: an open that waits would wait for good, a read of
# the devices never ends.
mkfifo "$work/report.pdf"
ln -s /dev/urandom "$work/random.bin"

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
ssh-keygen -q -t ed25519 -N '' -C '' -f "$work/ssh_host_key"

# A private sshd named $1 on port $2 whose sftp subsystem is the rest of the words.
start_sshd() {
  local name=$1 port=$2
  shift 2
  write_sshd_config "$work/$name.conf" "$port" "$work/ssh_host_key" VERBOSE "Subsystem sftp $*"
  /usr/sbin/sshd -D -e -f "$work/$name.conf" -E "$work/$name.log" &
  sshd_pid=$!
  sshd_pids="$sshd_pids $sshd_pid"
}
silent_port=$(free_port)
real_port=$(free_port)
start_sshd silent-sshd "$silent_port" "$sftp_peer" silent
# The picker starts in the served folder, which holds the one folder "project".
start_sshd real-sshd "$real_port" /usr/lib/openssh/sftp-server -d "$work/remote"
real_sshd_pid=$sshd_pid

descendants() {
  local child
  for child in $(cat "/proc/$1/task/$1/children" 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}
# Kills every process the real sshd runs for its connections, each stopped first, so that the
# server side of the whole connection dies at once; the listener stays.
kill_connections() {
  local all
  all=$(descendants "$real_sshd_pid")
  [ -z "$all" ] || { kill -STOP $all; kill -KILL $all; }
  return 0
}
# Kills the SFTP program the real sshd runs for the connection; the connection stays.
kill_sftp_program() {
  local each
  for each in $(descendants "$real_sshd_pid"); do
    [ "$(cat "/proc/$each/comm" 2>/dev/null)" = sftp-server ] && kill -KILL "$each"
  done
  return 0
}

make_fresh_home
cp -a /etc/pam.d "$work/pam.d"
printf 'auth required pam_permit.so\naccount required pam_permit.so\n' >"$work/pam.d/kelvo-shell"

"${fresh_home[@]}" KELVO_E2E_KEY_ONLY=1 "$seed" 1 "unused" "$work/authorized_keys" -- \
  unshare -m sh -c 'mount --bind "$0" /etc/pam.d && exec "$1"' "$work/pam.d" "$app" >"$work/seed.log" 2>&1 &
app_pid=$!

await_main_window any
xdotool windowfocus --sync "$window"

# With KELVO_E2E_SHOTS=folder, keeps a picture of the dialog titled $2 there as $1.xwd.
shot_dialog() {
  [ -n "${KELVO_E2E_SHOTS:-}" ] || return 0
  mkdir -p "$KELVO_E2E_SHOTS"
  xwd -id "$(dialog "$2")" -silent >"$KELVO_E2E_SHOTS/$1.xwd" 2>/dev/null || true
}

host_rows=0

# Adds an SSH host named $1 on port $2 through the editor and connects it: its page shows.
add_ssh_host() {
  retry_until "click 61 $((263 + 46 * host_rows))" 'dialog_focused "添加 Host"' \
    || fail "$1: waited ${live_wait_limit}s for the host editor"
  xdotool key shift+Tab shift+Tab space Tab Tab
  type_text "$1"
  xdotool key Tab
  type_text 127.0.0.1
  xdotool key Tab ctrl+a
  type_text "$2"
  xdotool key Return
  expect '! dialog_shown "添加 Host"' "$1: the host editor to close after saving"
  host_rows=$((host_rows + 1))
}

# The tab bar's "+" menu: "新建 Shell", then "打开远程文件夹"; "连接" first where not connected.
open_picker() {
  retry_until 'xdotool key ctrl+shift+k; click 1194 17; xdotool key Down Down Return' 'dialog_shown "打开远程文件夹"' 3 \
    || fail "$1: waited ${live_wait_limit}s for the folder picker"
}

# The listing of a silent server ends with the picker's alert; "好" and Escape close both.
silent_listing() {
  add_ssh_host "Silent $1" "$silent_port"
  open_picker "silent-$1"
  local opened=$SECONDS
  expect 'dialog_shown "无法读取目录"' "silent-$1: the picker's alert"
  step "silent-$1: the alert came $((SECONDS - opened)) s after the picker opened"
  shot_dialog "silent-$1-alert" "无法读取目录"
  xdotool windowfocus --sync "$(dialog "无法读取目录")" key Return
  expect '! dialog_shown "无法读取目录"' "silent-$1: the alert to close"
  retry_until 'xdotool windowfocus "$(dialog "打开远程文件夹")" key Escape' '! dialog_shown "打开远程文件夹"' \
    || fail "silent-$1: the picker to close"
}

remote_file() { echo "$work/remote/project/large-$1.bin"; }
temporaries() { find "$work/remote/project" -name '*.sftp-part' | wc -l; }

# Uploads the local file $2 into the current folder. The path is typed once the dialog is
# focused and drawn; the button is clicked again only while no dialog shows.
upload_file() {
  retry_until 'dialog_shown "上传" || click 497 60' 'dialog_ready "上传"' 5 \
    || fail "$1: waited ${live_wait_limit}s for the upload dialog to be focused and drawn"
  type_text "$2"
  xdotool key Return
  expect '! dialog_shown "上传"' "$1: the upload dialog to close"
}

# Picks "project" in the picker and uploads large.bin into it under the name large-N.bin.
upload_large() {
  ln -sf "$work/large.bin" "$work/large-$1.bin"
  upload_file "$1" "$work/large-$1.bin"
}

# Each source that is no regular file is refused with the alert, and the window goes on
# answering: the next upload dialog opens.
refused_uploads() {
  local source name
  for source in "$work/report.pdf" /dev/zero "$work/random.bin"; do
    name=$(basename "$source")
    upload_file "real-$1 $name" "$source"
    expect 'dialog_shown "文件操作失败"' "real-$1: the alert for $name"
    shot_dialog "real-$1-$name-alert" "文件操作失败"
    xdotool windowfocus --sync "$(dialog "文件操作失败")" key Return
    expect '! dialog_shown "文件操作失败"' "real-$1: the alert for $name to close"
    [ ! -e "$work/remote/project/$name" ] || fail "real-$1: $name reached the server"
    [ "$(temporaries)" -eq 0 ] || fail "real-$1: the upload of $name left a temporary file"
    step "real-$1: the upload of $name was refused"
  done
}

cut_upload() {
  add_ssh_host "Real $1" "$real_port"
  open_picker "real-$1"
  sleep 2
  click 374 194
  click 825 548
  expect '! dialog_shown "打开远程文件夹"' "real-$1: the picker to close"
  upload_large "$1"
  expect '[ "$(temporaries)" -gt 0 ] && [ "$(find "$work/remote/project" -name "*.sftp-part" -size +1M | wc -l)" -gt 0 ]' \
    "real-$1: the upload to be under way"
  local target cut_at
  target=$(remote_file "$1")
  step "real-$1: cutting the upload at $(find "$work/remote/project" -name "*.sftp-part" -printf %s) bytes"
  kill_sftp_program
  cut_at=$SECONDS
  expect 'dialog_shown "文件操作失败"' "real-$1: the failure alert"
  shot_dialog "real-$1-alert" "文件操作失败"
  step "real-$1: the alert came $((SECONDS - cut_at)) s after the cut; $([ -e "$target" ] && echo "large-$1.bin exists" || echo "no large-$1.bin"), $(temporaries) temporary files"
  [ ! -e "$target" ] || fail "real-$1: the cut upload left large-$1.bin"
  expect '[ "$(temporaries)" -eq 0 ]' "real-$1: the temporary file to be removed"
  xdotool windowfocus --sync "$(dialog "文件操作失败")" key Return
  expect '! dialog_shown "文件操作失败"' "real-$1: the alert to close"
  upload_large "$1"
  expect "[ -f '$target' ] && [ \"\$(stat -c %s '$target')\" -eq $large_bytes ]" \
    "real-$1: the retried upload to arrive whole"
  step "real-$1: the retry arrived whole, $(temporaries) temporary files"
  cut_connection "$1"
}

# The same upload under another name, cut off by killing the whole connection: nothing under the
# name, the temporary file stays (nothing reaches the server to remove it), and a retry connects
# again and arrives whole.
cut_connection() {
  local name="$1-connection" target
  target=$(remote_file "$name")
  upload_large "$name"
  expect '[ "$(find "$work/remote/project" -name ".large-$name.bin.*.sftp-part" -size +1M | wc -l)" -gt 0 ]' \
    "real-$1: the upload to be under way again"
  kill_connections
  local cut_at=$SECONDS
  expect 'dialog_shown "文件操作失败"' "real-$1: the failure alert after the connection was killed"
  shot_dialog "real-$1-connection-alert" "文件操作失败"
  step "real-$1: the alert came $((SECONDS - cut_at)) s after the connection was killed; $(temporaries) temporary files"
  [ ! -e "$target" ] || fail "real-$1: the upload cut with its connection left large-$name.bin"
  xdotool windowfocus --sync "$(dialog "文件操作失败")" key Return
  expect '! dialog_shown "文件操作失败"' "real-$1: the alert to close"
  upload_large "$name"
  expect "[ -f '$target' ] && [ \"\$(stat -c %s '$target')\" -eq $large_bytes ]" \
    "real-$1: the upload retried after the connection was killed to arrive whole"
  step "real-$1: the retry on a new connection arrived whole"
  # The next round counts temporary files afresh.
  find "$work/remote/project" -name "*.sftp-part" -delete
  refused_uploads "$1"
}

for round in 1 2; do
  step "round $round: a silent SFTP server"
  silent_listing "$round"
  step "round $round: an upload cut off"
  cut_upload "$round"
done
# The closed upload dialog leaves the keys nowhere: the main window takes them back for the quit.
xdotool windowfocus --sync "$window"
quit_app
echo "PASS"
