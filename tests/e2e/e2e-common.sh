# Sourced by the end-to-end scripts: the work folder and its clean-up, waiting, a private X
# display, a fresh home for the application, and quitting it. The sourcing script names the logs
# a failure shows in fail_logs.

# xdotool matches the windows' Chinese titles only under a UTF-8 locale: a bare environment gets one.
if [ -z "${LC_ALL:-}${LC_CTYPE:-}${LANG:-}" ]; then export LANG=C.UTF-8; fi

# Skips the run (ctest's code 77) unless every named tool is installed.
require_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
  done
}

# The drawing path $1 names, "gpu" (the default) or "cpu", in drawing; force_cpu is 1 when the CPU
# path is to be forced (TERVEX_FORCE_CPU_RENDERING=1), empty otherwise.
pick_drawing() {
  drawing=${1:-gpu}
  force_cpu=""
  if [ "$drawing" = cpu ]; then force_cpu=1; fi
}

# A work folder named after $1. On exit the processes in app_pid, host_pid and xvfb_pid end and
# the folder goes.
make_work() {
  work=$(mktemp -d "/tmp/$1-XXXXXX")
  xvfb_pid=""
  host_pid=""
  app_pid=""
  trap cleanup EXIT
}

cleanup() {
  for pid in "$app_pid" "$host_pid" "$xvfb_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}

# Prints why the run failed, the application's stacks, the logs named in fail_logs and where
# pictures of the display, the focused window and each shown window went.
fail() {
  echo "FAIL: $*"
  save_failure_shot
  print_application_stacks
  for log in $fail_logs; do [ -f "$work/$log.log" ] && { echo "--- $log"; cat "$work/$log.log"; }; done
  exit 1
}

# Where gdb is installed, the stacks of every thread of the application that owns the main window:
# a window that is not drawn, or a transfer that never ends, shows where it waits.
print_application_stacks() {
  local pid
  command -v gdb >/dev/null && [ -n "${window:-}" ] || return 0
  pid=$(xdotool getwindowpid "$window" 2>/dev/null) || return 0
  echo "--- stacks of the application ($pid)"
  timeout 120 gdb -p "$pid" -batch -nx -ex "thread apply all -ascending bt 40" </dev/null 2>&1 \
    | grep -E '^(Thread|#)|ptrace|attach' | head -n 600 || true
}

save_failure_shot() {
  [ -n "${DISPLAY:-}" ] && command -v xwd >/dev/null || return 0
  local shots="${KELVO_E2E_SHOTS:-${TMPDIR:-/tmp}}" name
  name=$(basename "$work")
  mkdir -p "$shots"
  xwd -root -silent >"$shots/$name-failure.xwd" 2>/dev/null && echo "screenshot: $shots/$name-failure.xwd"
  local focused each
  focused=$(xdotool getwindowfocus 2>/dev/null) || return 0
  xwd -id "$focused" -silent >"$shots/$name-failure-focused.xwd" 2>/dev/null \
    && echo "focused window: $shots/$name-failure-focused.xwd"
  # The root's picture shows every dialog black, drawn or not: each shown window gets its own.
  for each in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    xwd -id "$each" -silent >"$shots/$name-failure-window-$each.xwd" 2>/dev/null \
      && echo "window \"$(xdotool getwindowname "$each" 2>/dev/null)\": $shots/$name-failure-window-$each.xwd"
  done
}

# How long a run waits for the application, the host or the display before it fails: only a guard
# against hanging, generous enough for a loaded two-core machine.
live_wait_limit=90

# Waits up to $2 seconds (the live-wait limit unless given) for the condition $1.
wait_for() {
  local deadline=$((SECONDS + ${2:-$live_wait_limit}))
  until eval "$1"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Runs the command $1 again until the condition $2 holds, within the live-wait limit; each time
# waits up to $3 seconds (2 unless given) for the condition.
retry_until() {
  local deadline=$((SECONDS + live_wait_limit))
  while [ "$SECONDS" -lt "$deadline" ]; do
    eval "$1"
    if wait_for "$2" "${3:-2}"; then return 0; fi
  done
  return 1
}

# Shells the test host in host_pid runs (started with --shell /bin/sh). It has other children
# too, briefly: ssh-keygen checks each login's signature.
host_shells() {
  pgrep -c -x sh -P "$host_pid" || true
}

# An X server of its own, of screen_size pixels (1400x900 unless set); DISPLAY names it.
start_display() {
  Xvfb -displayfd 3 -screen 0 "${screen_size:-1400x900}x24" -nolisten tcp 3>"$work/display" 2>/dev/null &
  xvfb_pid=$!
  wait_for '[ -s "$work/display" ]' || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
}

# A fresh home and runtime folder in the work folder, named $1 ("home" unless given). "${fresh_home[@]}"
# runs a program there, on the X display, apart from the session bus; more VAR=value words may follow it.
make_fresh_home() {
  local home="$work/${1:-home}" run="$work/${1:+$1-}run"
  mkdir -p "$home" "$run"
  chmod 700 "$run"
  fresh_home=(env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_CONFIG_HOME="$home/.config"
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$run"
    QT_QPA_PLATFORM=xcb SHELL=/bin/sh)
}

# Idle: at most this many clock ticks of CPU time in one second.
idle_ticks_per_second=5

# The CPU time the application in app_pid has used, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }

# True once the application used at most the idle ticks over one second; sets idle_window_start
# to that second's start.
is_idle() {
  kill -0 "$app_pid" 2>/dev/null || fail "the application ended"
  local before after
  idle_window_start=$EPOCHREALTIME
  before=$(cpu_ticks)
  sleep 1
  after=$(cpu_ticks)
  [ $((after - before)) -le "$idle_ticks_per_second" ]
}

# Waits for the first second in which the application used at most the idle ticks. Its CPU time
# is read every tenth of a second and that second may start at any reading, so the time until
# idle is not rounded up to whole seconds; sets idle_window_start to the second's start. The
# command $1, when given, runs at each reading.
wait_until_idle() {
  local -a at=() ticks=()
  local deadline=$((SECONDS + live_wait_limit)) n
  while [ "$SECONDS" -lt "$deadline" ]; do
    kill -0 "$app_pid" 2>/dev/null || fail "the application ended"
    [ -z "${1:-}" ] || eval "$1"
    at+=("$EPOCHREALTIME")
    ticks+=("$(cpu_ticks)")
    n=${#at[@]}
    # Ten sleeps of a tenth or more: the readings span at least a second.
    if [ "$n" -gt 10 ] && [ $((ticks[n - 1] - ticks[n - 11])) -le "$idle_ticks_per_second" ]; then
      idle_window_start=${at[n - 11]}
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Types $1 and Return into the window that has the keys.
type_line() {
  xdotool type --delay 5 "$1"
  xdotool key Return
}

# Sets rows and cols to the terminal's size as its shell sees it.
grids=0
read_grid() {
  grids=$((grids + 1))
  type_line "stty size >'$work/grid-$grids.part'; mv '$work/grid-$grids.part' '$work/grid-$grids'"
  wait_for '[ -s "$work/grid-$grids" ]' || fail "stty size did not answer"
  read -r rows cols <"$work/grid-$grids"
}

# Sizes the main window ($window) for a terminal of $1 columns and $2 rows, measuring a cell by
# the change of the grid with the window; the display must be large enough (screen_size).
size_grid() {
  local width height first_cols first_rows
  eval "$(xdotool getwindowgeometry --shell "$window")"
  read_grid
  first_cols=$cols first_rows=$rows
  xdotool windowsize --sync "$window" $((WIDTH + 800)) $((HEIGHT + 400))
  read_grid
  width=$(awk -v w="$WIDTH" -v a="$first_cols" -v b="$cols" -v t="$1" 'BEGIN { c = 800 / (b - a); printf "%d", w + (t - a) * c + c / 2 }')
  height=$(awk -v h="$HEIGHT" -v a="$first_rows" -v b="$rows" -v t="$2" 'BEGIN { c = 400 / (b - a); printf "%d", h + (t - a) * c + c / 2 }')
  xdotool windowsize --sync "$window" "$width" "$height"
  read_grid
  [ "$cols" = "$1" ] && [ "$rows" = "$2" ] || fail "the terminal has $cols x $rows cells, not $1 x $2"
}

# Picks the drawing $1 names for the application of a fresh home: "gpu" (the preference asks for
# it, so a software GL draws too) or "cpu" (TERVEX_FORCE_CPU_RENDERING=1). Call after
# make_fresh_home; "${drawing_env[@]}" goes after "${fresh_home[@]}".
choose_drawing() {
  drawing_env=(QT_LOGGING_RULES=tervex.gpu.debug=true)
  if [ "$1" = cpu ]; then
    drawing_env+=(TERVEX_FORCE_CPU_RENDERING=1)
  else
    mkdir -p "$work/home/.config/Kelvo"
    printf '[General]\nterminal.gpuRendering=true\n' >"$work/home/.config/Kelvo/Kelvo Shell.conf"
  fi
}

# Starts the application $1 of a fresh home on the drawing $2 ("gpu" or "cpu"), its output in
# app.log; waits for its main window (window) and its local shell (shell_pid) and focuses the
# window. Sets app_pid.
start_app_with_local_shell() {
  make_fresh_home
  choose_drawing "$2"
  "${fresh_home[@]}" "${drawing_env[@]}" "$1" >"$work/app.log" 2>&1 &
  app_pid=$!
  await_main_window
  wait_for 'shell_pid=$(app_shell "$app_pid"); [ -n "$shell_pid" ]' || fail "the local shell did not start"
  xdotool windowfocus --sync "$window"
}

# Fails unless the application's log in app.log shows the drawing $1 of choose_drawing at work.
check_drawing() {
  local gpu_frame="GPU renderer presented its first frame"
  if [ "$1" = cpu ]; then
    ! grep -q "$gpu_frame" "$work/app.log" || fail "the GPU path drew although the CPU path was forced"
  else
    wait_for 'grep -q "$gpu_frame" "$work/app.log"' || fail "the terminal was not drawn by the GPU path"
  fi
}

# Writes to $1 the configuration of a private sshd on 127.0.0.1, port $2, with the host key $3 and
# the log level $4 (DEBUG1 names each pty asked for). It takes the keys in $work/authorized_keys
# and gives its shells the home $work/ssh-home: a login shell that reads the machine's start-up
# files can take minutes to start on a loaded machine. Lines that follow are added as they stand.
write_sshd_config() {
  local file=$1 port=$2 host_key=$3 level=$4
  shift 4
  mkdir -p "$work/ssh-home"
  printf '%s\n' "Port $port" "ListenAddress 127.0.0.1" "HostKey $host_key" "PidFile $file.pid" \
    "AuthorizedKeysFile $work/authorized_keys" "PasswordAuthentication no" "KbdInteractiveAuthentication no" \
    "UsePAM no" "StrictModes no" "LogLevel $level" "SetEnv HOME=$work/ssh-home" \
    "PubkeyAcceptedAlgorithms ssh-ed25519" "$@" >"$file"
}

# Starts kelvo-test-host $1 (options for it may follow) with its state, log and authorised keys
# in the work folder and /bin/sh for shells; sets host_pid, port and known_host.
start_test_host() {
  local program=$1
  shift
  : >"$work/authorized_keys"
  run_test_host "$program" "$@"
  port=$(awk '$1 == "listening" { print $3 }' "$work/host.log")
  known_host=$(sed -n 's/^known_hosts //p' "$work/host.log")
}

# Ends the test host of start_test_host and starts $1 again with the options that follow, on the
# same port, state folder and authorised keys; its shells end with it.
restart_test_host() {
  local program=$1
  shift
  kill "$host_pid"
  wait "$host_pid" 2>/dev/null || true
  run_test_host "$program" --port "$port" "$@"
}

run_test_host() {
  local program=$1
  shift
  "$program" --state "$work/host" --authorized-keys "$work/authorized_keys" --shell /bin/sh "$@" >"$work/host.log" 2>&1 &
  host_pid=$!
  wait_for 'grep -q "^known_hosts " "$work/host.log"' || fail "the test host did not start"
}

# Runs the application $1 in a fresh home (named $3, "home" unless given) seeded by $2 with the host
# of start_test_host and a key it authorises, in a private mount namespace whose /etc/pam.d permits
# the key unlock; its output goes to seed.log (or $3-seed.log). Sets app_pid and, once its main
# window shows, window: the first main window that was not shown before.
start_seeded_app() {
  local shown log="$work/${3:+$3-}seed.log"
  shown=$(main_windows)
  make_fresh_home "${3:-}"
  [ -d "$work/pam.d" ] || cp -a /etc/pam.d "$work/pam.d"
  printf 'auth required pam_permit.so\naccount required pam_permit.so\n' >"$work/pam.d/kelvo-shell"
  "${fresh_home[@]}" "$2" "$port" "$known_host" "$work/authorized_keys" -- \
    unshare -m sh -c 'mount --bind "$0" /etc/pam.d && exec "$1"' "$work/pam.d" "$1" >"$log" 2>&1 &
  app_pid=$!
  wait_for 'window=$(main_windows | grep -vxF -e "${shown:-none}" | head -n1); [ -n "$window" ]' || fail "no main window"
}

# The first child of the application $1 that is not its short-lived GL probe: its local shell.
app_shell() { ps -o pid=,args= --ppid "$1" 2>/dev/null | awk '!/--tervex-gl-probe/ {print $1; exit}'; }

main_windows() { xdotool search --onlyvisible --name "^Kelvo Shell$" 2>/dev/null || true; }

# Waits for the application's main window and sets window to it. The window is app_pid's, or with
# "any" that of a process below it, as when the seed starts the application.
await_main_window() {
  local owner=(--pid "$app_pid")
  [ "${1:-}" = any ] && owner=()
  wait_for 'window=$(xdotool search --onlyvisible "${owner[@]}" --name "^Kelvo Shell$" 2>/dev/null | head -n1); [ -n "$window" ]' \
    || fail "no main window"
}

# Closes the main window by its shortcut; the application must end, with status 0.
quit_app() {
  xdotool key ctrl+shift+q
  wait_for '! kill -0 "$app_pid" 2>/dev/null' || fail "the application did not quit after its window closed"
  wait "$app_pid" || fail "the application ended with status $?"
  app_pid=""
}

# The steps of a walk through the window: a line of progress, a wait that fails saying what it
# waited for, clicks at places in the main window ($window), typing, and dialogs by their title.
step() { echo "[${SECONDS}s] $*"; }
expect() { wait_for "$1" || fail "waited ${live_wait_limit}s for $2"; }
click() { xdotool mousemove --window "$window" "$1" "$2" click "${3:-1}"; }
type_text() { xdotool type --delay 10 "$1"; }
dialog() { { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; } | head -n1; }
dialog_shown() { [ -n "$(dialog "$1")" ]; }
# Shown and holding the keyboard: keys typed before then go elsewhere.
dialog_focused() {
  local shown
  shown=$(dialog "$1")
  [ -n "$shown" ] && [ "$(xdotool getwindowfocus 2>/dev/null)" = "$shown" ]
}
# True once the window $1 shows anything but black: the application has drawn it. The display
# maps a window and gives it the keyboard before that; a dialog that stays undrawn stops the
# walk there, with its own message, rather than at a later step its typed keys were meant for.
window_drawn() {
  xwd -id "$1" -silent 2>/dev/null | python3 -c '
import array, struct, sys
picture = sys.stdin.buffer.read()
if len(picture) < 100: sys.exit(1)
field = struct.unpack(">25I", picture[:100])
colours = field[14] | field[15] | field[16]
pixels = array.array("I", picture[field[0] + field[19] * 12:][: field[4] * field[5] * 4])
if (field[7] == 1) != (sys.byteorder == "big"): pixels.byteswap()
sys.exit(0 if any(pixel & colours for pixel in pixels) else 1)'
}
# Shown, holding the keyboard and drawn: what is typed now reaches it.
dialog_ready() {
  local shown
  shown=$(dialog "$1")
  [ -n "$shown" ] && [ "$(xdotool getwindowfocus 2>/dev/null)" = "$shown" ] && window_drawn "$shown"
}
