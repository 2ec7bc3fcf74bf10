#!/usr/bin/env bash
# scripts/install-pam.sh puts the shipped PAM stack in place, readable by all and unchanged,
# and a second run leaves it as it is; ./kelvo's step before it runs the application does the same,
# quietly once the stack is there.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
target=$(mktemp -d)
trap 'rm -rf "$target"' EXIT
KELVO_PAM_DIR=$target "$root/scripts/install-pam.sh" >/dev/null
cmp "$root/src/KelvoCore/Trust/pam.d/kelvo-shell" "$target/kelvo-shell"
[[ $(stat -c %a "$target/kelvo-shell") == 644 ]] || { echo "mode $(stat -c %a "$target/kelvo-shell")" >&2; exit 1; }
KELVO_PAM_DIR=$target "$root/scripts/install-pam.sh" | grep -q "already installed"
rm "$target/kelvo-shell"
KELVO_PAM_DIR=$target "$root/kelvo" pam >/dev/null
cmp "$root/src/KelvoCore/Trust/pam.d/kelvo-shell" "$target/kelvo-shell"
[[ -z $(KELVO_PAM_DIR=$target "$root/kelvo" pam 2>&1) ]] || { echo "./kelvo pam is not quiet once installed" >&2; exit 1; }
