#!/bin/sh
# Makes a 64 MiB NTFS image whose folder /packed the FUSE driver compresses
# (attribute 0x800 set before any file is written) and fills it with files
# whose compression units come out compressed, stored raw, sparse and
# mixed; the originals go to $2/src. $1 image, $2 work folder. Exit 77 when
# the image cannot be mounted (no root or FUSE).
set -e
img=$1
work=$2
src=$work/src
mnt=$work/mnt
truncate -s 64M "$img"
mkntfs -F -Q -L PACKED "$img" >/dev/null 2>&1
mkdir -p "$mnt" "$src"
seq 1 50000 >"$src/text.txt"
head -c 200000 /dev/urandom >"$src/random.bin"
{ seq 1 8000; head -c 80000 /dev/urandom; seq 1 9000; } >"$src/mixed.bin"
{ head -c 200000 /dev/zero; seq 1 7000; } >"$src/zeros_first.bin"
seq 1 1100 >"$src/small.txt"
printf 'a short note kept in its record\n' >"$src/note.txt"
seq 100000 123829 | head -c 131072 >"$src/two_units.txt"
python3 -c "
import sys
out = bytearray()
n = 0
while len(out) < 1000001:
    out += ('line %d of a long log, value %d\n' % (n, n * 7919 % 1000)).encode()
    n += 1
open(sys.argv[1], 'wb').write(out[:1000001])
" "$src/log.txt"
ntfs-3g -o compression "$img" "$mnt" 2>/dev/null || exit 77
status=0
{
  mkdir "$mnt/packed"
  python3 -c "import os,sys; os.setxattr(sys.argv[1], 'system.ntfs_attrib_be', (0x810).to_bytes(4, 'big'))" "$mnt/packed"
  for f in text.txt random.bin mixed.bin zeros_first.bin small.txt note.txt two_units.txt log.txt; do
    cp "$src/$f" "$mnt/packed/$f"
  done
} || status=1
umount "$mnt"
exit $status
