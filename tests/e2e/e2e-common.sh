# Sourced by the end-to-end scripts: the work folder and its clean-up, waiting, a private X
# display, a fresh home for the application, and quitting it. The sourcing script names the logs
# a failure shows in fail_logs.

# Skips the run (ctest's code 77) unless every named tool is installed.
require_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
  done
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

fail() {
  echo "FAIL: $*"
  for log in $fail_logs; do [ -f "$work/$log.log" ] && { echo "--- $log"; cat "$work/$log.log"; }; done
  exit 1
}

# Waits up to $2 seconds (10 unless given) for the condition $1.
wait_for() {
  for _ in $(seq $((${2:-10} * 10))); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# An X server of its own, waited for up to $1 seconds; DISPLAY names it.
start_display() {
  Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  xvfb_pid=$!
  wait_for '[ -s "$work/display" ]' "${1:-10}" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
}

# A fresh home and runtime folder in the work folder. "${fresh_home[@]}" runs a program there, on
# the X display, apart from the session bus; more VAR=value words may follow it.
make_fresh_home() {
  mkdir -p "$work/home" "$work/run"
  chmod 700 "$work/run"
  fresh_home=(env -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
    XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
    QT_QPA_PLATFORM=xcb SHELL=/bin/sh)
}

# Closes the main window by its shortcut; the application must end within $1 seconds, with status 0.
quit_app() {
  xdotool key ctrl+shift+q
  wait_for '! kill -0 "$app_pid" 2>/dev/null' "${1:-10}" || fail "the application did not quit after its window closed"
  wait "$app_pid" || fail "the application ended with status $?"
  app_pid=""
}
