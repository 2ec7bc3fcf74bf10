#!/usr/bin/env bash
# Installs the PAM service of Kelvo Shell's login-password check as /etc/pam.d/kelvo-shell, so
# that protected keys can be unlocked. Runs as root or through sudo. KELVO_PAM_DIR installs
# elsewhere (for a test or a staged root).
set -euo pipefail
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
source="$here/../src/KelvoCore/Trust/pam.d/kelvo-shell"
target_dir=${KELVO_PAM_DIR:-/etc/pam.d}
target="$target_dir/kelvo-shell"
sudo=""
if [[ ! -w "$target_dir" ]]; then
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
fi
if [[ -f "$target" ]] && cmp -s "$source" "$target"; then
  echo "$target is already installed."
  exit 0
fi
$sudo install -m 0644 "$source" "$target"
echo "Installed $target."
