#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when
# they are all there already. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins qt6-translations-l10n
  ntfs-3g-dev ntfs-3g libewf-dev ewf-tools libjpeg-dev zlib1g-dev
  googletest libgtest-dev clang libclang-rt-14-dev
  dosfstools mtools exfatprogs exfat-fuse e2fsprogs fdisk util-linux mount gdisk parted xorriso
  libjpeg-turbo-progs fonts-wqy-microhei xvfb xauth x11-utils openbox libxml2-utils time
  btrfs-progs xfsprogs reiserfsprogs reiser4progs jfsutils cryptsetup-bin lvm2 mdadm hfsutils makefs gfs2-utils
  forensics-samples-files giflib-tools icoutils icc-profiles-free gnupg
  qpdf zip fastjar python3
  ffmpeg imagemagick lame libimage-exiftool-perl
  binutils-mingw-w64-x86-64
  p7zip-full arj gcab qemu-utils djvulibre-bin msitools
  par2
  sqlite3 wavpack
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
