#!/usr/bin/env bash
# Builds the small exFAT volume of the directory-reader tests once:
# tests/data/exfat_small.img.gz and its manifest tests/data/exfat_small.manifest
# (one line per entry: type, deleted, size, mtime, CRC-32 of the data, path).
# Made with mkfs.exfat and written through the FUSE driver on a loop device,
# so it needs root, /dev/fuse, losetup and exfat-fuse.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data="$here/../data"
work=$(mktemp -d)
mnt="$work/mnt"
loop=""
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
  [ -n "$loop" ] && losetup -d "$loop"
  rm -rf "$work"
}
trap cleanup EXIT

img="$work/exfat_small.img"
truncate -s 3M "$img"
mkfs.exfat -c 512 -L VESK "$img" >/dev/null
loop=$(losetup -f --show "$img")
mkdir "$mnt"
mount.exfat-fuse "$loop" "$mnt"

python3 - "$mnt" "$work/manifest" <<'EOF'
import os, sys, zlib
mnt, manifest = sys.argv[1], sys.argv[2]
entries = {}

def content(seed, size):
    return bytes(((i * 131 + seed * 17 + (i >> 8)) & 0xFF) for i in range(size))

def write(path, seed, size, mtime):
    data = content(seed, size)
    with open(os.path.join(mnt, path), 'wb') as f:
        f.write(data)
    os.utime(os.path.join(mnt, path), (mtime, mtime))
    entries[path] = ['f', 0, size, mtime, zlib.crc32(data)]

def remove(path):
    os.remove(os.path.join(mnt, path))
    entries[path][1] = 1

def folder(path):
    os.mkdir(os.path.join(mnt, path))
    entries[path] = ['d', 0, 0, 0, 0]

write('hello.txt', 1, 37, 1562243696)
write('Long name with spaces.txt', 2, 1000, 1600000001)
folder('子目录')
write('子目录/数字.txt', 3, 700, 1500000000)
for n in range(1, 13):  # the folder passes one cluster
    write('子目录/file%02d.txt' % n, 10 + n, 10, 1500000000 + n)
# A file that fills the hole a deleted one left and goes on behind the next.
write('a.bin', 4, 1024, 1562243696)
write('gap.bin', 5, 1024, 1562243696)
write('b.bin', 6, 512, 1562243696)
remove('gap.bin')
write('fragmented.bin', 7, 2560, 1562243696)
# The entry set of the deleted gap was taken again by the later writes.
del entries['gap.bin']
write('deleted.txt', 8, 1500, 1562243696)
write('删除的文件.txt', 9, 800, 1562243696)
remove('deleted.txt')
remove('删除的文件.txt')

with open(manifest, 'w', encoding='utf-8') as out:
    for path, (kind, deleted, size, mtime, crc) in entries.items():
        intact = 1
        out.write('%s\t%d\t%d\t%d\t%08x\t%d\t/%s\n' % (kind, deleted, size, mtime, crc, intact, path))
EOF

umount "$mnt"
losetup -d "$loop"
loop=""
mkdir -p "$data"
gzip -9 -n -c "$img" > "$data/exfat_small.img.gz"
cp "$work/manifest" "$data/exfat_small.manifest"
echo "wrote $data/exfat_small.img.gz ($(wc -c < "$data/exfat_small.img.gz") bytes)"
