#!/usr/bin/env bash
# scripts/install-pam.sh puts the shipped PAM stack in place, readable by all and unchanged,
# and a second run leaves it as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
target=$(mktemp -d)
trap 'rm -rf "$target"' EXIT
KELVO_PAM_DIR=$target "$root/scripts/install-pam.sh" >/dev/null
cmp "$root/src/KelvoCore/Trust/pam.d/kelvo-shell" "$target/kelvo-shell"
[[ $(stat -c %a "$target/kelvo-shell") == 644 ]] || { echo "mode $(stat -c %a "$target/kelvo-shell")" >&2; exit 1; }
KELVO_PAM_DIR=$target "$root/scripts/install-pam.sh" | grep -q "already installed"
