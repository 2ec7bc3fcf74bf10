#!/usr/bin/env bash
# Seconds from typing `cat FILE` in the application's local shell until cat has written its last
# byte and until the application is idle again (every byte parsed and drawn), for 64 MiB of `y`
# lines and 32 MiB of 80-column text, on a private Xvfb with the QPainter path. Several builds may
# be given; they run in alternating rounds, so their figures come from one run side by side, each
# round after the same cat read by a bare pseudo-terminal reader (the kernel's floor).
#   bench/LocalFlood/run-local-flood.sh [rounds] [application ...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tests/e2e/e2e-common.sh"
rounds=${1:-3}
shift || true
apps=("$@")
[ ${#apps[@]} -gt 0 ] || apps=("$here/../../build/apps/kelvo-shell/kelvo-shell")
require_tools Xvfb xdotool python3

make_work kelvo-local-flood
fail_logs=app
python3 - "$work" <<'PY'
import random, sys
folder = sys.argv[1]
with open(f"{folder}/yes-lines", "wb") as out:
    out.write(b"y\n" * (32 << 20))
words = b"lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()
rng = random.Random(1)
lines = []
for _ in range(4096):
    line = b""
    while len(line) < 79:
        line += rng.choice(words) + b" "
    lines.append(line[:79] + b"\n")
block = b"".join(lines)
with open(f"{folder}/text", "wb") as out:
    for _ in range((32 << 20) // len(block) + 1):
        out.write(block)
    out.truncate(32 << 20)
PY
start_display

# One run of both cases in a fresh application.
run_app() {
  local app=$1 label=$2
  rm -rf "$work/home" "$work/run"
  make_fresh_home
  "${fresh_home[@]}" TERVEX_FORCE_CPU_RENDERING=1 "$app" >"$work/app.log" 2>&1 &
  app_pid=$!
  await_main_window
  wait_for 'pgrep -P "$app_pid" >/dev/null' || fail "the local shell did not start"
  xdotool windowfocus --sync "$window"
  wait_until_idle || fail "not idle after start"
  local name started printed mib
  for name in yes-lines text; do
    rm -f "$work/printed"
    wait_until_idle || fail "not idle before $name"
    type_line "clear; cat '$work/$name'; touch '$work/printed'"
    started=$EPOCHREALTIME
    wait_for '[ -e "$work/printed" ]' || fail "$name: cat did not finish"
    printed=$EPOCHREALTIME
    wait_until_idle || fail "$name: not idle after cat"
    mib=$(($(stat -c %s "$work/$name") >> 20))
    printf '%-12s %-10s %3d MiB  cat done %6.2f s  idle %6.2f s  %6.1f MB/s\n' "$label" "$name" "$mib" \
      "$(awk -v a="$printed" -v b="$started" 'BEGIN {print a - b}')" \
      "$(awk -v a="$idle_window_start" -v b="$started" 'BEGIN {print a - b}')" \
      "$(awk -v a="$idle_window_start" -v b="$started" -v m="$mib" 'BEGIN {print m * 1.048576 / (a - b)}')"
  done
  quit_app
}

# The floor under every application: the same cat on a pseudo-terminal of its own whose master is
# read and dropped as fast as it comes; the time is the child's output processing in the kernel.
run_bare_reader() {
  local name
  for name in yes-lines text; do
    python3 - "$work/$name" "$1" <<'PY'
import os, pty, sys, time
path, label = sys.argv[1], sys.argv[2]
started = time.monotonic()
pid, fd = pty.fork()
if pid == 0:
    os.execvp("sh", ["sh", "-c", 'stty -echo; exec cat "$0"', path])
while True:
    try:
        if not os.read(fd, 131072):
            break
    except OSError:
        break
os.waitpid(pid, 0)
seconds = time.monotonic() - started
mib = os.path.getsize(path) >> 20
print(f"{label:<12} {os.path.basename(path):<10} {mib:3d} MiB  cat done {seconds:6.2f} s  (bare reader)  {mib * 1.048576 / seconds:6.1f} MB/s")
PY
  done
}

for round in $(seq "$rounds"); do
  run_bare_reader "pty/r$round"
  for i in "${!apps[@]}"; do
    run_app "${apps[$i]}" "app$((i + 1))/r$round"
  done
done
