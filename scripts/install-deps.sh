#!/usr/bin/env bash
# Installs the Debian 12 packages that building (and, with "test", testing) needs.
# Runs apt-get as root, or through sudo for another user; does nothing when all are there.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config libicu-dev libblkid-dev libsodium-dev qt6-base-dev libgl-dev
      fonts-ipafont-gothic qt6-translations-l10n)
if [[ "${1:-}" == test || "${1:-}" == bench ]]; then
  pkgs+=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
         xvfb openbox xdotool x11-utils imagemagick procps xclip
         trash-cli exfatprogs exfat-fuse dosfstools fusefat ntfs-3g fuse3 lintian)
fi
if [[ "${1:-}" == bench ]]; then
  pkgs+=(unison rsync hyperfine time)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
