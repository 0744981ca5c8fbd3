#!/bin/sh
# Makes a populated 64 MiB NTFS image through the FUSE driver and keeps the
# source files beside it: $1 image, $2 work folder (src/ receives the
# originals). Exit 77 when the image cannot be mounted (no root or FUSE).
set -e
img=$1
work=$2
src=$work/src
mnt=$work/mnt
truncate -s 64M "$img"
mkntfs -F -Q -L VESK "$img" >/dev/null 2>&1
mkdir -p "$mnt" "$src/docs/sub" "$src/comp" "$src/recycle"
printf 'hello ntfs\n' >"$src/hello.txt"
head -c 300000 /dev/urandom >"$src/big.bin"
head -c 70000 /dev/urandom >"$src/docs/sub/deep.bin"
printf '中文内容\n' >"$src/中文名.txt"
printf 'main\n' >"$src/ads.txt"
printf 'zone\n' >"$src/ads.zone"
head -c 9000 /dev/urandom >"$src/ads.big"
head -c 8192 /dev/urandom >"$src/sparse.tail"
seq 1 30000 >"$src/comp/text.txt"
head -c 5000 /dev/urandom >"$src/recycle/report.bin"
head -c 3000 /dev/urandom >"$src/recycle/evil.bin"
python3 - "$src/recycle" <<'PY'
import struct, sys
def info(path, size):
    units = path.encode('utf-16-le') + b'\0\0'
    return struct.pack('<QQQI', 2, size, 133000000000000000, len(units) // 2) + units
open(sys.argv[1] + '/report.I', 'wb').write(info('C:\\Users\\me\\报告.bin', 5000))
open(sys.argv[1] + '/evil.I', 'wb').write(info('C:\\..\\..\\..\\evil.bin', 3000))
PY
ntfs-3g -o streams_interface=windows,compression "$img" "$mnt" 2>/dev/null || exit 77
status=0
{
  mkdir -p "$mnt/docs/sub" "$mnt/comp" "$mnt/\$RECYCLE.BIN/S-1-5-21"
  cp "$src/hello.txt" "$src/big.bin" "$src/中文名.txt" "$src/ads.txt" "$mnt/"
  cp "$src/docs/sub/deep.bin" "$mnt/docs/sub/"
  cat "$src/ads.zone" >"$mnt/ads.txt:Zone.Identifier"
  cat "$src/ads.big" >"$mnt/ads.txt:big"
  dd if="$src/sparse.tail" of="$mnt/sparse.bin" bs=4096 seek=100 conv=notrunc 2>/dev/null
  python3 -c "import os,sys; os.setxattr(sys.argv[1], 'system.ntfs_attrib_be', (0x800).to_bytes(4, 'big'))" "$mnt/comp"
  cp "$src/comp/text.txt" "$mnt/comp/"
  r="$mnt/\$RECYCLE.BIN/S-1-5-21"
  cp "$src/recycle/report.I" "$r/\$IAB12CD.bin"
  cp "$src/recycle/report.bin" "$r/\$RAB12CD.bin"
  cp "$src/recycle/evil.I" "$r/\$IEV1L00.bin"
  cp "$src/recycle/evil.bin" "$r/\$REV1L00.bin"
} || status=1
umount "$mnt"
exit $status
