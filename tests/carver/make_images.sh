#!/bin/sh
# Makes a disk image for the carving tests: a partition holding real tar
# archives (GNU and POSIX, made with tar) and files that a custom signature
# file describes, laid out back to back on BLOCK-byte boundaries, with
# filler in front, a live file that one of them is split around, and a used
# area that the search space leaves out.
#
#   make_images.sh OUTDIR BLOCK        (BLOCK: 512 or 4096)
#
# OUTDIR receives disk.img, the signature file .quarnelo.sig, the files laid
# out (src/), and layout.txt with one line per fact:
#   partition OFFSET SIZE
#   cut START END                 bytes to take out of the search space
#   file EXT SOURCE START LENGTH [START LENGTH ...]   a file and its runs
set -eu

out=$1
block=$2
case $block in 512 | 4096) ;; *) echo "BLOCK must be 512 or 4096" >&2; exit 2 ;; esac

mkdir -p "$out/src/members"
cd "$out"
image=disk.img
layout=layout.txt
: >"$layout"

# Real files for the archives.
for f in /usr/share/common-licenses/GPL-2 /usr/share/common-licenses/Apache-2.0 /bin/true /etc/os-release; do
  [ -r "$f" ] && cp "$f" src/members/
done
printf 'carving test member\n' >src/members/note.txt

records=$((block / 512))
tar --format=gnu -b "$records" -cf src/gnu.tar -C src/members .
tar --format=posix -b "$records" -cf src/posix.tar -C src/members .

# A file of a custom kind: MAGIC at OFFSET, random bytes elsewhere, BLOCKS
# blocks long.
custom_file() {
  name=$1 blocks=$2 offset=$3 magic=$4
  head -c $((blocks * block)) /dev/urandom >"$name"
  printf "$magic" | dd of="$name" bs=1 seek="$offset" conv=notrunc status=none
}
custom_file src/one.vsk 5 0 'VESKDATA'
custom_file src/two.bin 6 16 '\177VK\001'
custom_file src/three.vsk 4 0 'VESKDATA'

cat >.quarnelo.sig <<'EOF'
# Signatures of the carving tests
vsk 0 "VESKDATA"

bin 16 0x7f,'V','K', 0x01
EOF

size_of() { wc -c <"$1" | tr -d ' '; }

part=1048576
at=$((2 * block))
put() { # file offset-in-partition
  dd if="$1" of="$image" bs=65536 seek=$((part + $2)) oflag=seek_bytes conv=notrunc status=none
}
# Bytes placed in the partition are written once the image exists.
truncate -s 0 "$image"

head -c $((2 * block)) /dev/urandom >filler.bin
put filler.bin 0

gnu_at=$at
put src/gnu.tar "$at"
at=$((at + $(size_of src/gnu.tar)))

one_at=$at
put src/one.vsk "$at"
at=$((at + $(size_of src/one.vsk)))

posix_at=$at
put src/posix.tar "$at"
at=$((at + $(size_of src/posix.tar)))

# two.bin: two blocks, a live file of three blocks that starts like a
# custom file, then the other four blocks.
two_at=$at
dd if=src/two.bin of=two.head bs="$block" count=2 status=none
dd if=src/two.bin of=two.tail bs="$block" skip=2 status=none
put two.head "$at"
live_at=$((at + 2 * block))
custom_file live.vsk 3 0 'VESKDATA'
put live.vsk "$live_at"
tail_at=$((live_at + 3 * block))
put two.tail "$tail_at"
at=$((tail_at + 4 * block))

# A used area of two blocks: out of the search space.
used_at=$at
custom_file used.bin 2 16 '\177VK\001'
put used.bin "$used_at"
at=$((at + 2 * block))

three_at=$at
put src/three.vsk "$at"
at=$((at + $(size_of src/three.vsk)))
part_size=$at

# Past the partition: a header that must not be found.
custom_file after.vsk 8 0 'VESKDATA'
put after.vsk "$part_size"

abs() { echo $((part + $1)); }
{
  echo "partition $part $part_size"
  echo "cut $(abs "$live_at") $(($(abs "$live_at") + 3 * block - 1))"
  echo "cut $(abs "$used_at") $(($(abs "$used_at") + 2 * block - 1))"
  echo "file tar src/gnu.tar $(abs "$gnu_at") $(size_of src/gnu.tar)"
  echo "file vsk src/one.vsk $(abs "$one_at") $(size_of src/one.vsk)"
  echo "file tar src/posix.tar $(abs "$posix_at") $(size_of src/posix.tar)"
  echo "file bin src/two.bin $(abs "$two_at") $((2 * block)) $(abs "$tail_at") $((4 * block))"
  echo "file vsk src/three.vsk $(abs "$three_at") $(size_of src/three.vsk)"
} >>"$layout"
rm -f filler.bin two.head two.tail live.vsk used.bin after.vsk
