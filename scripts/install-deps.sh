#!/usr/bin/env bash
# Installs the Debian packages that are missing; does nothing when they are all
# there already. Runs apt-get as root, or through sudo.
#
#   install-deps.sh run      what building and running the application needs
#   install-deps.sh test     that, and every tool the tests use (the default)
#   install-deps.sh artwork  what repainting the interface's pictures needs
#                            (tools/artwork/generate.sh)
#
# When another package manager holds the lock (automatic updates often run
# just after boot), it waits for it, up to VESK_APT_WAIT seconds (600).
set -euo pipefail

what=${1:-test}

run_packages=(
  build-essential cmake pkg-config ninja-build
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins qt6-translations-l10n
  ntfs-3g-dev libewf-dev libjpeg-dev zlib1g-dev
  fonts-wqy-microhei
)

# Beside the run list's Qt and font: the committed pictures are optipng's
# output, and a repaint without it is larger and differs in its bytes.
artwork_packages=(
  optipng
)

test_packages=(
  ntfs-3g ewf-tools
  googletest libgtest-dev clang libclang-rt-14-dev
  dosfstools mtools exfatprogs exfat-fuse fusefat fuse2fs sleuthkit e2fsprogs fdisk util-linux mount gdisk parted xorriso
  libjpeg-turbo-progs xvfb xauth x11-utils openbox libxml2-utils time
  btrfs-progs xfsprogs reiserfsprogs reiser4progs jfsutils cryptsetup-bin lvm2 mdadm hfsutils makefs gfs2-utils
  forensics-samples-files giflib-tools icoutils icc-profiles-free gnupg
  qpdf zip fastjar python3
  ffmpeg imagemagick lame libimage-exiftool-perl
  binutils-mingw-w64-x86-64
  p7zip-full arj gcab qemu-utils djvulibre-bin msitools
  par2
  sqlite3 wavpack
)

case "$what" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  artwork) packages=("${run_packages[@]}" "${artwork_packages[@]}") ;;
  *) echo "usage: $0 [run|test|artwork]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  state=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $state == *"install ok installed"* ]] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
wait_limit=${VESK_APT_WAIT:-600}

# The process holding one of the package manager's locks (asked of the
# kernel with F_GETLK, which takes no lock; perl-base is always there), or
# nothing when they are all free. It stops at the first holder: no pipe
# into a reader that may leave early, which under pipefail would end the
# script with SIGPIPE when several locks are held.
lock_holder() {
  local file holder
  for file in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock; do
    [ -r "$file" ] || continue
    holder=$(perl -MFcntl -e 'open(my $f, "<", $ARGV[0]) or exit;
      my $l = pack("s s x4 q q i x4", F_WRLCK, 0, 0, 0, 0);
      fcntl($f, F_GETLK, $l) or exit;
      my ($type, $whence, $start, $len, $pid) = unpack("s s x4 q q i x4", $l);
      print(($pid > 0 ? $pid : "?"), "\n") if $type != F_UNLCK;' "$file" || true)
    if [ -n "$holder" ]; then
      printf '%s\n' "$holder"
      return 0
    fi
  done
}

# apt-get with the lock waited for: dpkg's own lock through its timeout
# option, and the package-list and archive locks (which that option does not
# cover) by trying again while the failure is a held lock. apt-get's output
# is read only once it ends, so the wait is announced before.
apt_get() {
  local start=$SECONDS out status holder announced=""
  while :; do
    holder=$(lock_holder)
    if [ -n "$holder" ] && [ -z "$announced" ]; then
      announced=1
      local what=""
      [ "$holder" != "?" ] && what=$(tr '\0' ' ' <"/proc/$holder/cmdline" 2>/dev/null || true)
      echo "install-deps: waiting for another package manager (process $holder${what:+: $what}) to release its lock, up to ${wait_limit} s..."
    fi
    set +e
    out=$($SUDO apt-get -o DPkg::Lock::Timeout="$wait_limit" "$@" 2>&1)
    status=$?
    set -e
    printf '%s\n' "$out"
    [ $status -eq 0 ] && return 0
    if ! grep -q -E 'Could not get lock|Unable to lock|is another process using it' <<<"$out"; then
      return $status
    fi
    if [ $((SECONDS - start)) -ge "$wait_limit" ]; then
      echo "install-deps: another package manager still holds the lock after ${wait_limit} s; try again when it has finished" >&2
      return $status
    fi
    [ -n "$announced" ] || echo "install-deps: waiting for another package manager to release its lock..."
    announced=1
    sleep 5
  done
}

apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
