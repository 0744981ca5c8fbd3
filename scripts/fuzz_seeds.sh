#!/usr/bin/env bash
# Makes the seed inputs of one fuzz target in the folder given: small disks
# and volumes made by the real tools (sgdisk, sfdisk, mkfs.fat with mtools,
# mkfs.exfat, mkntfs with ntfscp), cut down and framed as the target reads
# its input. A target without seeds of its own gets none.
# Usage: scripts/fuzz_seeds.sh TARGET FOLDER
set -euo pipefail
target=${1:?usage: scripts/fuzz_seeds.sh TARGET FOLDER}
out=${2:?usage: scripts/fuzz_seeds.sh TARGET FOLDER}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

# frame OUTPUT HEADER_HEX IMAGE [BYTES]: the header's bytes, then the
# image's first BYTES bytes (all when not given) without trailing zeros,
# or with them when KEEP_ZEROS=1 (for targets that repeat their input
# over the disk).
frame() {
  KEEP_ZEROS=${KEEP_ZEROS:-0} python3 - "$@" <<'PY'
import os, sys
out, header, image = sys.argv[1], bytes.fromhex(sys.argv[2]), sys.argv[3]
data = open(image, 'rb').read()
if len(sys.argv) > 4:
    data = data[:int(sys.argv[4])]
if os.environ['KEEP_ZEROS'] != '1':
    data = data.rstrip(b'\0')
open(out, 'wb').write(header + data)
PY
}

# A FAT volume of KIB KiB (mkfs.fat OPTIONS) with two folders and a few
# files, two of them deleted afterwards.
fat_volume() {
  local image=$1 kib=$2 options=$3
  mkfs.fat -C $options "$image" "$kib" >/dev/null
  printf 'kept in the root\n' >"$work/keep.txt"
  head -c 3000 /dev/urandom >"$work/gone.bin"
  head -c 5000 /dev/urandom >"$work/deep.bin"
  printf 'report\n' >"$work/report.txt"
  mmd -i "$image" ::/Docs ::/Docs/Sub ::/Photos
  mcopy -i "$image" "$work/keep.txt" ::/Keep.txt
  mcopy -i "$image" "$work/gone.bin" ::/GoneRoot.bin
  mcopy -i "$image" "$work/report.txt" ::/Docs/A_rather_long_report_name.txt
  mcopy -i "$image" "$work/deep.bin" ::/Docs/Sub/Deep.bin
  mcopy -i "$image" "$work/deep.bin" ::/Photos/Picture01.jpg
  mdel -i "$image" ::/GoneRoot.bin
  mdeltree -i "$image" ::/Photos
}

# Folders and files written by mtools onto the FAT volume VOLUME ("IMAGE",
# or "IMAGE@@OFFSET" for one at a byte offset): a filler of FILLER_KIB KiB
# of its own in the root first when not 0 (what keeps the folders after it
# past a later format's areas), then a root file, a folder with a long name
# file and a sub-folder with a file, a second folder with a file, and a
# recycle bin. The first folders come before their files, so they sit in
# the first clusters after the filler.
fat_old_folders() {
  local volume=$1 filler_kib=$2
  if [ "$filler_kib" != 0 ]; then
    head -c $((filler_kib * 1024)) /dev/zero | tr '\0' 'F' >"$work/filler.bin"
    mcopy -i "$volume" "$work/filler.bin" ::/Filler.bin
  fi
  printf 'kept in the old root\n' >"$work/old-root.txt"
  head -c 1500 /dev/urandom >"$work/old-deep.bin"
  head -c 2500 /dev/urandom >"$work/old-photo.jpg"
  printf 'an old report\n' >"$work/old-report.txt"
  mmd -i "$volume" ::/Docs ::/Docs/Sub ::/Photos
  mcopy -i "$volume" "$work/old-root.txt" ::/Old_root.txt
  mcopy -i "$volume" "$work/old-report.txt" ::/Docs/An_old_report_name.txt
  mcopy -i "$volume" "$work/old-deep.bin" ::/Docs/Sub/Deep.bin
  mcopy -i "$volume" "$work/old-photo.jpg" ::/Photos/Picture01.jpg
  # A recycle bin as Windows leaves one: below the user's folder, the
  # deleted file ($R) beside its information record ($I: version 1, size,
  # deletion time, and the original path in 520 bytes of UTF-16LE).
  python3 - "$work/recycled-info" <<'PY2'
import struct, sys
path = 'C:\\Users\\Ann\\Documents\\budget.txt'.encode('utf-16-le')
record = struct.pack('<QQQ', 1, 19, 132000000000000000) + path + bytes(520 - len(path))
open(sys.argv[1], 'wb').write(record)
PY2
  printf 'the budget, deleted\n' >"$work/recycled-data"
  mmd -i "$volume" '::/$RECYCLE.BIN' '::/$RECYCLE.BIN/S-1-5-21-1004'
  mcopy -i "$volume" "$work/recycled-info" '::/$RECYCLE.BIN/S-1-5-21-1004/$IAB12CD.txt'
  mcopy -i "$volume" "$work/recycled-data" '::/$RECYCLE.BIN/S-1-5-21-1004/$RAB12CD.txt'
}

# A FAT volume of KIB KiB formatted with FIRST (mkfs.fat options), its old
# folders written (fat_old_folders, FILLER_KIB), then formatted again with
# SECOND: the new format writes its boot sector, tables and root only, and
# the old folders stay where FIRST's layout put them, off SECOND's grid.
fat_formatted_over() {
  local image=$1 kib=$2 first=$3 second=$4 filler_kib=${5:-0}
  rm -f "$image"
  mkfs.fat -C $first "$image" "$kib" >/dev/null
  fat_old_folders "$image" "$filler_kib"
  mkfs.fat $second "$image" >/dev/null 2>&1
}

# A small FAT volume of KIB KiB formatted with FIRST and its old folders
# written, at the start of a card of CARD_KIB KiB then formatted whole with
# SECOND. The layout the old folders give is counted over the card: its
# table needs more room than the old volume's did, and the old root lies
# where that table would have to be.
fat_small_volume_over() {
  local image=$1 kib=$2 card_kib=$3 first=$4 second=$5
  rm -f "$image"
  mkfs.fat -C $first "$image" "$kib" >/dev/null
  fat_old_folders "$image" 0
  truncate -s "${card_kib}K" "$image"
  mkfs.fat $second "$image" >/dev/null 2>&1
}

# A FAT12 volume of 1 MiB in 512-byte clusters (mkfs.fat OPTIONS) holding
# a filler of FILLER_KIB KiB, a folder with one file and a folder of 40
# files of long names, which grew a cluster at a time after the data of the
# files written before: its later clusters are not where its first one is.
fat_grown_folder() {
  local image=$1 options=$2 filler_kib=$3 i
  rm -f "$image"
  mkfs.fat -C $options "$image" 1024 >/dev/null
  if [ "$filler_kib" != 0 ]; then
    head -c $((filler_kib * 1024)) /dev/zero | tr '\0' 'F' >"$work/filler.bin"
    mcopy -i "$image" "$work/filler.bin" ::/Filler.bin
  fi
  printf 'an old report\n' >"$work/report.txt"
  mmd -i "$image" ::/Docs ::/Big
  mcopy -i "$image" "$work/report.txt" "::/Docs/An old report.txt"
  for i in $(seq 1 40); do
    printf 'file %d of a folder that grew\n' "$i" >"$work/grew.txt"
    mcopy -i "$image" "$work/grew.txt" "::/Big/A long name number $i.txt"
  done
}

# A FAT12 volume of 1 MiB where a photo and then a document were written
# and deleted with the clock stopped, the document into the photo's
# clusters (a live file kept between their entries): two deleted entries
# of the same times name one first cluster, which begins as a PDF.
fat_contested_cluster() {
  local image=$1
  rm -f "$image"
  mkfs.fat -C -F 12 -s 1 "$image" 1024 >/dev/null
  python3 -c "
import sys
w, h = 32, 32
sys.stdout.buffer.write(b'P6 %d %d 255\n' % (w, h) + bytes((x * 7 + y * 3 + c) % 256 for y in range(h) for x in range(w) for c in range(3)))" |
    cjpeg >"$work/photo.jpg"
  { printf '%%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n'; head -c 1500 /dev/urandom; } >"$work/notes.pdf"
  printf 'kept\n' >"$work/kept.txt"
  LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 FAKETIME="@2024-05-01 10:00:00" sh -c '
    mcopy -i "$1" "$2/photo.jpg" ::/PHOTO.JPG &&
      mcopy -i "$1" "$2/kept.txt" ::/KEPT.TXT &&
      mdel -i "$1" ::/PHOTO.JPG &&
      mcopy -i "$1" "$2/notes.pdf" "::/Meeting notes document.pdf" &&
      mdel -i "$1" "::/Meeting notes document.pdf"' sh "$image" "$work"
}

# A FAT volume used twice, as a camera's card: formatted with FIRST and
# filled (a filler of 96 KiB first, then the old folders), formatted with
# SECOND, new folders and pictures written on that format, and formatted
# with SECOND again after the shoot. Both roots are cleared; the new
# folders sit on SECOND's grid before the old ones on FIRST's.
fat_used_twice() {
  local image=$1 kib=$2 first=$3 second=$4
  fat_formatted_over "$image" "$kib" "$first" "$second" 96
  head -c 2000 /dev/urandom >"$work/new-1.jpg"
  head -c 3000 /dev/urandom >"$work/new-2.jpg"
  mmd -i "$image" ::/DCIM ::/DCIM/101NEW
  mcopy -i "$image" "$work/new-1.jpg" ::/DCIM/101NEW/IMG_0001.JPG
  mcopy -i "$image" "$work/new-2.jpg" ::/DCIM/101NEW/IMG_0002.JPG
  mkfs.fat $second "$image" >/dev/null 2>&1
}

# A disk of DISK_KIB KiB holding in an MBR partition at sector OLD_START a
# FAT12 of OLD_KIB KiB (512-byte clusters) with a filler and the old
# folders (fat_old_folders, FILLER_KIB).
fat_old_partition() {
  local image=$1 disk_kib=$2 old_start=$3 old_kib=$4 filler_kib=$5
  rm -f "$image"
  truncate -s "${disk_kib}K" "$image"
  printf 'start=%s, size=%s, type=1\n' "$old_start" $((old_kib * 2)) | sfdisk -q "$image" >/dev/null
  mkfs.fat -F 12 -s 1 --offset "$old_start" "$image" "$old_kib" >/dev/null 2>&1
  fat_old_folders "$image@@$((old_start * 512))" "$filler_kib"
}

# The first sector of the data area of the FAT volume whose boot sector is
# sector SECTOR of IMAGE, counted from there.
fat_data_start() {
  python3 - "$1" "$2" <<'PY2'
import struct, sys
with open(sys.argv[1], 'rb') as f:
    f.seek(int(sys.argv[2]) * 512)
    b = f.read(512)
bps, _, reserved, fats, roots, _, _, fat_length = struct.unpack_from('<HBHBHHBH', b, 11)
print(reserved + fats * fat_length + (roots * 32 + bps - 1) // bps)
PY2
}

# The disk partitioned again: a new table with one partition from sector
# NEW_START to the disk's end, and a FAT12 made there. The old folders past
# the new areas keep the old volume's clusters, whose data area begins
# before the new partition (or too near its start for a boot sector and a
# table).
fat_repartitioned() {
  local image=$1 new_start=$2 sectors
  sectors=$(($(stat -c %s "$image") / 512))
  printf 'start=%s, type=1\n' "$new_start" | sfdisk -q "$image" >/dev/null
  mkfs.fat -F 12 -s 1 --offset "$new_start" "$image" $(((sectors - new_start) / 2)) >/dev/null 2>&1
}

# through_fuse IMAGE MOUNTER WRITER [ARGS]: the volume made before in
# IMAGE, mounted on a loop device over it by MOUNTER (a command or shell
# function given the device and the folder), where the shell function
# WRITER writes it (run in the mount folder with ARGS, under set -e).
# Fails where the machine cannot mount it (root, /dev/fuse, loop devices).
through_fuse() {
  local image=$1 mounter=$2 writer=$3 loop status=1
  shift 3
  [ "$(id -u)" = 0 ] && [ -w /dev/fuse ] || return 1
  loop=$(losetup -f --show "$image") || return 1
  mkdir -p "$work/mnt"
  if "$mounter" "$loop" "$work/mnt" >/dev/null 2>&1; then
    (
      set -e
      cd "$work/mnt"
      "$writer" "$@"
    ) && status=0
    umount "$work/mnt" || status=1
  fi
  losetup -d "$loop"
  # The driver may hold the device past its umount: the image is whole
  # once the device is gone.
  for _ in $(seq 600); do
    losetup -l -n -O NAME -j "$image" | grep -q . || break
    sleep 0.1
  done
  return $status
}

# exfat_through_fuse IMAGE SIZE WRITER [ARGS]: an exFAT volume of SIZE
# (512-byte clusters) made in IMAGE and written through the FUSE driver
# (through_fuse).
exfat_through_fuse() {
  local image=$1 size=$2
  shift 2
  command -v mount.exfat-fuse >/dev/null || return 1
  truncate -s "$size" "$image" && mkfs.exfat -b 4096 -c 512 -L SEED "$image" >/dev/null || return 1
  through_fuse "$image" mount.exfat-fuse "$@"
}

# A 256 KiB exFAT volume written through the FUSE driver: folders and
# files, a file and a folder with its files deleted.
exfat_written_files() {
  mkdir -p Docs/Old
  printf 'kept in a folder\n' >Docs/kept.txt
  printf 'old report\n%.0s' $(seq 100) >"Docs/Old/Été report.txt"
  printf 'second\n' >Docs/Old/second.bin
  printf 'gone from the root\n%.0s' $(seq 40) >"A rather long name of two entries.txt"
  rm "A rather long name of two entries.txt"
  rm -r Docs/Old
}
exfat_written() { exfat_through_fuse "$1" 256K exfat_written_files; }

# A 4 MiB exFAT volume (an allocation bitmap of two clusters: its second
# sector tells the clusters from 4098 on) written through the FUSE
# driver: a file in two pieces with a filler between them, then a file
# deleted whose clusters run from below cluster 4098 to above it, in
# pieces around a live file (LAYOUT pieces) or in one run (LAYOUT run).
exfat_straddling_files() {
  # Clusters 17 and 18, the filler, two more after it.
  head -c 700 /dev/urandom >pieces.bin
  if [ "$1" = pieces ]; then
    head -c $((4073 * 512)) /dev/zero >filler.bin
    head -c 900 /dev/urandom >>pieces.bin
    # Clusters 4094 and 4095, a live one at 4096, then 4097 to 4101.
    head -c 600 /dev/urandom >gone.bin
    printf 'spacer\n' >spacer.txt
    head -c 2400 /dev/urandom >>gone.bin
    rm gone.bin
  else
    head -c $((4075 * 512)) /dev/zero >filler.bin
    head -c 900 /dev/urandom >>pieces.bin
    # Clusters 4096 to 4100.
    printf 'gone in one run\n%.0s' $(seq 150) >gone.txt
    rm gone.txt
  fi
}
exfat_straddling() { exfat_through_fuse "$1" 4M exfat_straddling_files "$2"; }

# A 1 MiB exFAT volume (512-byte clusters) written through the FUSE driver:
# a folder of notes, a file written after its first cluster filled, more
# notes (the folder grows past that file, along a chain), then the folder
# deleted, which clears its chain.
exfat_grown_folder_files() {
  local i
  mkdir D
  for i in $(seq 1 8); do printf 'note %d kept in a folder\n' "$i" >"D/Note number $i.txt"; done
  head -c 3000 /dev/urandom >between.bin
  for i in $(seq 9 20); do printf 'note %d kept in a folder\n' "$i" >"D/Note number $i.txt"; done
  rm -r D
}
exfat_grown_folder() { exfat_through_fuse "$1" 1M exfat_grown_folder_files; }

# The fault frame of dir_parse's volumes, as hex: SIZE (0 to 4: 256 KiB
# times 1 to 16) and, when IMAGE is given, one failing sector of it: the
# sector N of its allocation bitmap (bitmap N) or of its first FAT (fat N).
dir_parse_faults() {
  python3 - "${1:-0}" "${2:-}" "${3:-}" "${4:-0}" <<'PY'
import struct, sys
size, image, where, n = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
faults = b''
if image:
    img = open(image, 'rb').read()
    shift = img[108]
    if where == 'fat':
        sector = struct.unpack_from('<I', img, 80)[0] + n
    else:
        heap = struct.unpack_from('<I', img, 88)[0]
        cluster_shift = img[109]
        root = heap + ((struct.unpack_from('<I', img, 96)[0] - 2) << cluster_shift)
        entries = img[root << shift: (root << shift) + (1 << (shift + cluster_shift))]
        first = next(struct.unpack_from('<I', entries, at + 20)[0]
                     for at in range(0, len(entries), 32) if entries[at] == 0x81)
        sector = heap + ((first - 2) << cluster_shift) + n
    sector = (sector << shift) // 512
    faults = struct.pack('<BHB', 0, sector, 0)
count = len(faults) // 4
print((bytes([count | size << 2]) + faults + bytes(12 - len(faults))).hex())
PY
}

# The fault frames of the table writers' targets (fuzz/table_faults.h):
# reads, run, writes, sector, as hex. The table's sectors are counted in
# the target's order of its regions: the GPT's protective MBR (0), header
# (1), entry array (2 to 33 of 512-byte sectors), backup array, backup
# header; the MBR (0) and the EBRs in chain order (1 on).
#   none: no fault; first: the first region's sector cannot be read (the
#   MBR: it is built from zeros and written first); second: the second
#   region's; first_4k: the physical sector of 4096 bytes under the first
#   eight table sectors, in a cache; unwritable N: no write reaches sector
#   N; change_fails N: a write that changes sector N fails, in a cache;
#   cut N: one that changes it puts only its first 512 bytes; third_write:
#   the third write request fails.
table_fault_frame() {
  case "$1" in
    none) echo 00000000 ;;
    first) echo 01000000 ;;
    second) echo 02000000 ;;
    first_4k) echo 80000400 ;;
    unwritable) printf '000001%02x' "$2" ;;
    change_fails) printf '000006%02x' "$2" ;;
    cut) printf '000012%02x' "$2" ;;
    third_write) echo 00000302 ;;
  esac
}

# The GPT target's seeds with faults: the sgdisk disk IMAGE (2048 sectors
# of 512 bytes) written back under each fault.
gpt_fault_seeds() {
  local image=$1 name
  for name in first second first_4k "unwritable 1" "change_fails 1" "cut 10" third_write; do
    frame "$out/write-${name// /-}" 0001ff07"$(table_fault_frame $name)" "$image" 17408
  done
}

# The Intel writer target's seeds: the sfdisk disk IMAGE (2048 sectors of
# 512 bytes, an MBR with an extended partition and three logical ones)
# written back as read, with statuses chosen afresh and a dry run first,
# and under each fault.
table_write_seeds() {
  local image=$1 name
  # Flags, heads and sectors per head (0: 255 and 63), 2048 sectors.
  frame "$out/extended" 00000000080000"$(table_fault_frame none)" "$image" 65536
  frame "$out/extended-fresh-dry" 0c000000080000"$(table_fault_frame none)" "$image" 65536
  for name in first second first_4k "unwritable 2" "change_fails 1" "cut 0" third_write; do
    frame "$out/extended-${name// /-}" 00000000080000"$(table_fault_frame $name)" "$image" 65536
  done
}

# The MFT records of an NTFS image, as both NTFS seed makers read them: a
# record with its fix-ups undone, and its attributes (type, offset, length)
# up to the end marker or a length too short for an attribute header.
cat >"$work/ntfs_records.py" <<'PY'
import struct

def mft_offset(img):
    cluster = struct.unpack_from('<H', img, 11)[0] * img[13]
    return struct.unpack_from('<Q', img, 0x30)[0] * cluster

def fixed(img, mft, n):
    r = bytearray(img[mft + n * 1024: mft + (n + 1) * 1024])
    off, count = struct.unpack_from('<HH', r, 4)
    for i in range(1, count):
        r[i * 512 - 2: i * 512] = r[off + 2 * i: off + 2 * i + 2]
    return r

def attrs(r):
    at = struct.unpack_from('<H', r, 0x14)[0]
    while at + 8 <= len(r):
        kind, length = struct.unpack_from('<II', r, at)
        if kind == 0xFFFFFFFF or length < 24:
            return
        yield kind, at, length
        at += length
PY

# An NTFS volume of MIB MiB holding three files, the first two marked free
# in their records and in the MFT's bitmap, as a deletion leaves them.
ntfs_volume() {
  local image=$1 mib=$2
  truncate -s "${mib}M" "$image"
  mkntfs -F -Q -L SEED "$image" >/dev/null 2>&1
  printf 'hello ntfs\n' >"$work/hello.txt"
  head -c 9000 /dev/urandom >"$work/big.bin"
  printf 'kept\n' >"$work/kept.txt"
  ntfscp "$image" "$work/hello.txt" hello.txt >/dev/null
  ntfscp "$image" "$work/big.bin" big.bin >/dev/null
  ntfscp "$image" "$work/kept.txt" kept.txt >/dev/null
  PYTHONPATH=$work python3 - "$image" <<'PY'
import struct, sys
import ntfs_records
path = sys.argv[1]
img = bytearray(open(path, 'rb').read())
cluster = struct.unpack_from('<H', img, 11)[0] * img[13]
mft = ntfs_records.mft_offset(img)
def fixed(n):
    return ntfs_records.fixed(img, mft, n)
def attrs(r):
    for kind, at, _ in ntfs_records.attrs(r):
        yield kind, at
def name(r):
    for kind, at in attrs(r):
        if kind == 0x30:
            v = at + struct.unpack_from('<H', r, at + 20)[0]
            return r[v + 66: v + 66 + 2 * r[v + 64]].decode('utf-16-le')
records = {}
for n in range(16, 256):
    r = fixed(n)
    if r[:4] == b'FILE' and r[0x16] & 1:
        records[name(r)] = n
bitmap = None
for kind, at in attrs(fixed(0)):
    if kind == 0xB0:
        r = fixed(0)
        if r[at + 8] == 0:
            bitmap = mft + at + struct.unpack_from('<H', r, at + 20)[0]
        else:
            pairs = at + struct.unpack_from('<H', r, at + 32)[0]
            head = r[pairs]
            nl, no = head & 15, head >> 4
            lcn = int.from_bytes(r[pairs + 1 + nl: pairs + 1 + nl + no], 'little', signed=True)
            bitmap = lcn * cluster
def runs(r, at):
    pairs = at + struct.unpack_from('<H', r, at + 32)[0]
    lcn = 0
    while r[pairs]:
        nl, no = r[pairs] & 15, r[pairs] >> 4
        length = int.from_bytes(r[pairs + 1: pairs + 1 + nl], 'little')
        lcn += int.from_bytes(r[pairs + 1 + nl: pairs + 1 + nl + no], 'little', signed=True)
        yield lcn, length
        pairs += 1 + nl + no
def first_run(n, kind):
    r = fixed(n)
    for k, at in attrs(r):
        if k == kind and r[at + 8] == 1:
            return next(runs(r, at))
clusters = first_run(6, 0x80)[0] * cluster
for file in ('hello.txt', 'big.bin'):
    n = records[file]
    img[mft + n * 1024 + 0x16] &= 0xFE
    img[bitmap + n // 8] &= 0xFF ^ (1 << (n % 8))
    r = fixed(n)
    for kind, at in attrs(r):
        if kind == 0x80 and r[at + 8] == 1:
            for lcn, length in runs(r, at):
                for c in range(lcn, lcn + length):
                    img[clusters + c // 8] &= 0xFF ^ (1 << (c % 8))
open(path, 'wb').write(img)
PY
}

# The carving driver's files, in $work/carve: COUNT photos (photo-N.jpg)
# that cjpeg makes of pictures drawn here, each at a quality of its own so
# that no two share their first sector, a text and a zip archive of it.
carve_files() {
  local count=$1 i
  mkdir -p "$work/carve"
  python3 - "$work/carve" "$count" <<'PY'
import sys
folder, count = sys.argv[1], int(sys.argv[2])
for n in range(count):
    width, height = 64, 48
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            pixels += bytes([(4 * x + 40 * n) % 256, (5 * y + (7 * x + 3 * y + n) % 30) % 256, (x * y + 70 * n) % 256])
    open('%s/picture-%d.ppm' % (folder, n), 'wb').write(b'P6\n%d %d\n255\n' % (width, height) + pixels)
with open(folder + '/notes.txt', 'w') as notes:
    for n in range(40):
        notes.write('Line %d of the notes kept on the card.\n' % n)
PY
  for i in $(seq 0 $((count - 1))); do
    cjpeg -quality $((40 + 5 * i)) "$work/carve/picture-$i.ppm" >"$work/carve/photo-$i.jpg"
  done
  (cd "$work/carve" && zip -q -X notes.zip notes.txt)
}

# A FAT volume of KIB KiB (mkfs.fat OPTIONS) holding a folder of photos, a
# photo, the text and the archive in its root; a photo, the text and the
# archive deleted.
carve_fat_volume() {
  local image=$1 kib=$2 options=$3 files=$work/carve
  mkfs.fat -C $options "$image" "$kib" >/dev/null
  mmd -i "$image" ::/DCIM
  mcopy -i "$image" "$files/photo-0.jpg" ::/DCIM/Photo0001.jpg
  mcopy -i "$image" "$files/photo-1.jpg" ::/DCIM/Photo0002.jpg
  mcopy -i "$image" "$files/notes.txt" ::/Notes.txt
  mcopy -i "$image" "$files/notes.zip" ::/Notes.zip
  mcopy -i "$image" "$files/photo-2.jpg" ::/Kept.jpg
  mdel -i "$image" ::/DCIM/Photo0001.jpg ::/Notes.txt ::/Notes.zip
}

# The same files written and deleted through a FUSE driver (through_fuse).
carve_fuse_files() {
  local files=$work/carve
  mkdir DCIM
  cp "$files/photo-0.jpg" DCIM/Photo0001.jpg
  cp "$files/photo-1.jpg" DCIM/Photo0002.jpg
  cp "$files/notes.txt" Notes.txt
  cp "$files/notes.zip" Notes.zip
  cp "$files/photo-2.jpg" Kept.jpg
  rm DCIM/Photo0001.jpg Notes.txt Notes.zip
}
fusefat_rw() { fusefat -o rw+ "$@"; }

# A card used again after it was formatted with another layout: 4 KiB
# clusters from sector 5 holding a filler of seven clusters, then four
# photos (the first twice: the same start met again is no more evidence of
# a grid), the archive and the text; formatted again with its clusters from
# sector 4, and a folder of NEW new photos (up to six; none: no folder)
# made and deleted. The new folder and photos lie on the new grid at the
# head of the free space, where the filler was; the old files follow one
# sector off it. With six, the grid check's sample ends at the tenth file
# start, before the old files' starts outnumber the new ones.
carve_reused_card() {
  local image=$1 new=$2 files=$work/carve i
  mkfs.fat -C -F 12 -s 8 -r 16 -R 2 "$image" 1024 >/dev/null
  head -c 28672 /dev/zero >"$files/filler.bin"
  mcopy -i "$image" "$files/filler.bin" ::/Filler.bin
  for i in 6 6-copy 7 8 9; do
    mcopy -i "$image" "$files/photo-${i%-copy}.jpg" "::/Old$i.jpg"
  done
  mcopy -i "$image" "$files/notes.zip" ::/Notes.zip
  mcopy -i "$image" "$files/notes.txt" ::/Notes.txt
  mkfs.fat -F 12 -s 8 -r 16 -R 1 "$image" >/dev/null
  [ "$new" -gt 0 ] || return 0
  mmd -i "$image" ::/DCIM
  for i in $(seq 0 $((new - 1))); do
    mcopy -i "$image" "$files/photo-$i.jpg" "::/DCIM/New$i.jpg"
  done
  mdeltree -i "$image" ::/DCIM
}

case "$target" in
  gpt)
    for layout in one two; do
      image=$work/$layout.img
      truncate -s 1M "$image"
      if [ $layout = one ]; then
        sgdisk -n 1:34:2000 -t 1:0700 -c 1:data "$image" >/dev/null
      else
        sgdisk -n 1:34:500 -c 1:system -n 2:501:1500 -t 2:8300 -c 2:数据 -n 3:1501:2000 -t 3:8200 "$image" >/dev/null
      fi
      # 512-byte sectors, 2048 of them; flags 0 reads, 1 writes back; no
      # faults (the last four bytes).
      frame "$out/$layout-read" 0000ff0700000000 "$image" 17408
      frame "$out/$layout-write" 0001ff0700000000 "$image" 17408
    done
    gpt_fault_seeds "$work/two.img"
    ;;
  intel)
    image=$work/mbr.img
    truncate -s 1M "$image"
    printf 'label: dos\nstart=2, size=20, type=83\nstart=30, size=90, type=5\nstart=32, size=10, type=83\nstart=50, size=10, type=7\n' |
      sfdisk --no-reread "$image" >/dev/null 2>&1
    # 2048 sectors of 512 bytes, default geometry, scheme detection too.
    KEEP_ZEROS=1 frame "$out/extended" 0008000000000001 "$image" 65536
    # The chain's links changed: the second EBR's to itself (a loop), the
    # first's past the extended partition's end, and one whose start wraps
    # past 2^32 sectors.
    for link in loop outside wraps; do
      python3 - "$image" "$work/$link.img" "$link" <<'PY'
import struct, sys
img = bytearray(open(sys.argv[1], 'rb').read())
ext_start = ext_size = None
for i in range(4):
    e = 446 + 16 * i
    if img[e + 4] in (0x05, 0x0f, 0x85):
        ext_start, ext_size = struct.unpack_from('<II', img, e + 8)
first = ext_start * 512
link = first + 446 + 16
second = (ext_start + struct.unpack_from('<I', img, link + 8)[0]) * 512
if sys.argv[3] == 'loop':
    img[second + 446 + 16: second + 446 + 32] = img[link: link + 16]
elif sys.argv[3] == 'outside':
    struct.pack_into('<I', img, link + 8, ext_size + 8)
else:
    struct.pack_into('<I', img, link + 8, 0xFFFFFFF0)
open(sys.argv[2], 'wb').write(img)
PY
      KEEP_ZEROS=1 frame "$out/extended-link-$link" 0008000000000001 "$work/$link.img" 65536
    done
    ;;
  table_write)
    image=$work/mbr.img
    truncate -s 1M "$image"
    printf 'label: dos\nstart=2, size=20, type=83\nstart=30, size=90, type=5\nstart=32, size=10, type=83\nstart=50, size=10, type=7\nstart=64, size=20, type=c\nstart=121, size=6, type=c\n' |
      sfdisk --no-reread "$image" >/dev/null 2>&1
    table_write_seeds "$image"
    ;;
  partition_search)
    mbr=$work/mbr.img
    truncate -s 2M "$mbr"
    printf 'label: dos\nstart=8, size=256, type=1\n' | sfdisk --no-reread "$mbr" >/dev/null 2>&1
    fat=$work/fat.img
    mkfs.fat -C -F 12 "$fat" 128 >/dev/null
    dd if="$fat" of="$mbr" bs=512 seek=8 conv=notrunc status=none
    gpt=$work/gpt.img
    truncate -s 2M "$gpt"
    sgdisk -a 8 -n 1:40:200 -t 1:0700 "$gpt" >/dev/null
    ntfs=$work/ntfs.img
    truncate -s 2M "$ntfs"
    mkntfs -F -Q "$ntfs" >/dev/null 2>&1
    # scheme (0 none, 1 Intel, 2 GPT), flags, geometry, 4095 sectors.
    KEEP_ZEROS=1 frame "$out/mbr-fat" 01000000ff0f0000 "$mbr" 65536
    KEEP_ZEROS=1 frame "$out/gpt" 02000000ff0f0000 "$gpt" 65536
    KEEP_ZEROS=1 frame "$out/ntfs" 00000000ff0f0000 "$ntfs" 65536
    ;;
  fs_dos)
    fat_volume "$work/fat12.img" 1024 "-F 12"
    fat_volume "$work/fat16.img" 4096 "-F 16 -s 1"
    fat_volume "$work/fat32.img" 40960 "-F 32"
    truncate -s 2M "$work/ntfs.img"
    mkntfs -F -Q "$work/ntfs.img" >/dev/null 2>&1
    truncate -s 1M "$work/exfat.img"
    mkfs.exfat -b 4096 -c 512 "$work/exfat.img" >/dev/null
    # The image as it comes (no template), 512-byte sectors, of one family.
    frame "$out/fat12" 0000 "$work/fat12.img" 65536
    frame "$out/fat16" 0001 "$work/fat16.img" 65536
    frame "$out/fat32" 0002 "$work/fat32.img" 65536
    frame "$out/ntfs" 0003 "$work/ntfs.img" 65536
    frame "$out/exfat" 0004 "$work/exfat.img" 65536
    ;;
  dir_parse)
    fat_volume "$work/fat12.img" 256 "-F 12 -s 1"
    fat_volume "$work/fat16.img" 4096 "-F 16 -s 1"
    truncate -s 256K "$work/exfat.img"
    mkfs.exfat -b 4096 -c 512 -L SEED "$work/exfat.img" >/dev/null
    # Volume (0x80) from its own bytes (0x08), of kind FAT12 (0x00), FAT16
    # (0x10) or unknown (0x30), exFAT (0x40); deleted entries listed (1);
    # then a fault frame of 13 bytes, here no fault in a 256 KiB partition.
    frame "$out/fat12" 89"$(dir_parse_faults)" "$work/fat12.img" 262144
    frame "$out/fat16" 99"$(dir_parse_faults)" "$work/fat16.img" 262144
    frame "$out/exfat" f9"$(dir_parse_faults)" "$work/exfat.img" 262144
    # Entry sets as a writer leaves them, live and deleted (a deleted
    # folder's among them): the volume, and its root folder's bytes alone
    # for the entry-set parser (deleted entries listed, no volume).
    if exfat_written "$work/written.img"; then
      frame "$out/exfat-written" f9"$(dir_parse_faults)" "$work/written.img" 262144
      # Its allocation bitmap cannot be read: no deleted file's clusters
      # can be told free.
      frame "$out/exfat-written-no-bitmap" f9"$(dir_parse_faults 0 "$work/written.img" bitmap 0)" \
        "$work/written.img" 262144
      python3 - "$work/written.img" "$out/exfat-root" <<'PY'
import struct, sys
img = open(sys.argv[1], 'rb').read()
sector, cluster = 1 << img[108], 1 << (img[108] + img[109])
root = struct.unpack_from('<I', img, 88)[0] * sector + (struct.unpack_from('<I', img, 96)[0] - 2) * cluster
open(sys.argv[2], 'wb').write(b'\x01' + img[root: root + cluster])
PY
    fi
    # 4 MiB volumes (size 4) whose bitmap's second sector cannot be read:
    # the deleted files' walks, along free clusters or along their run,
    # come to clusters whose state is not known. And one whose FAT's first
    # sector cannot be read: the live file in pieces loses its links.
    if exfat_straddling "$work/pieces.img" pieces && exfat_straddling "$work/run.img" run; then
      frame "$out/exfat-free-walk" f9"$(dir_parse_faults 4 "$work/pieces.img" bitmap 1)" "$work/pieces.img" 262144
      frame "$out/exfat-run" f9"$(dir_parse_faults 4 "$work/run.img" bitmap 1)" "$work/run.img" 262144
      frame "$out/exfat-links" f9"$(dir_parse_faults 4 "$work/pieces.img" fat 0)" "$work/pieces.img" 262144
    fi
    ;;
  fat_rebuild)
    fat_volume "$work/deleted.img" 1024 "-F 12"
    cp "$work/deleted.img" "$work/formatted.img"
    mkfs.fat -F 12 "$work/formatted.img" >/dev/null
    fat_volume "$work/fat16.img" 4096 "-F 16 -s 1"
    # 1 MiB disk (4 MiB for FAT16), the partition as large as the disk;
    # deleted-files mode with the worker's block size, or formatted mode.
    frame "$out/deleted" 00000001 "$work/deleted.img"
    frame "$out/formatted" 01000001 "$work/formatted.img"
    frame "$out/fat16-deleted" 0c010001 "$work/fat16.img"
    # Formatted over by another layout: the old folders give theirs. Data
    # area moved back (the old root survives after the new one), moved on
    # (a filler keeps the old folders past the new areas), another cluster
    # size, FAT16, 4096-byte sectors, a FAT32 of few clusters (as mkfs.fat
    # makes it) over a FAT16; a card used twice; a small volume at the start
    # of a card formatted whole, whose old root the old folders' layout
    # refuses; all in formatted mode on a 1 MiB disk (4 MiB for FAT16, FAT32
    # and the card).
    fat_formatted_over "$work/moved-back.img" 1024 "-F 12 -s 1 -R 40" "-F 12 -s 1"
    fat_formatted_over "$work/moved-on.img" 1024 "-F 12 -s 1" "-F 12 -s 1 -R 64" 64
    fat_formatted_over "$work/cluster-size.img" 1024 "-F 12 -s 2" "-F 12 -s 8"
    fat_formatted_over "$work/fat16-moved.img" 4096 "-F 16 -s 1 -R 24" "-F 16 -s 1"
    fat_formatted_over "$work/sectors-4096.img" 1024 "-F 12 -S 4096 -s 1 -R 8" "-F 12 -S 4096 -s 1"
    fat_formatted_over "$work/fat32-over.img" 4096 "-F 16 -s 1" "-F 32 -s 1" 64
    fat_used_twice "$work/used-twice.img" 1024 "-F 12 -s 1" "-F 12 -s 2 -R 16"
    fat_small_volume_over "$work/root-in-head.img" 256 4096 "-F 12 -s 1 -R 8" "-F 12 -s 8 -f 1 -r 16"
    frame "$out/layout-moved-back" 01000001 "$work/moved-back.img"
    frame "$out/layout-moved-on" 01000001 "$work/moved-on.img"
    frame "$out/layout-cluster-size" 01000001 "$work/cluster-size.img"
    frame "$out/layout-fat16" 0d010001 "$work/fat16-moved.img"
    frame "$out/layout-sectors-4096" 01000001 "$work/sectors-4096.img"
    frame "$out/layout-fat32-over-fat16" 0d040001 "$work/fat32-over.img"
    frame "$out/layout-used-twice" 01000001 "$work/used-twice.img"
    frame "$out/layout-root-in-head" 0d010001 "$work/root-in-head.img"
    # Partitioned again: the old FAT12 at sector 63, the new partition from
    # 128 KiB to the end of a 2 MiB disk (setup 0x25: formatted mode, 2 MiB,
    # the partition two 64 KiB steps in), the old cluster 2 before it; and
    # the new partition begun four sectors before the old cluster 2, the
    # input from there (the partition at the disk's start).
    fat_old_partition "$work/repartitioned.img" 2048 63 960 160
    fat_repartitioned "$work/repartitioned.img" 256
    frame "$out/layout-repartitioned" 25000001 "$work/repartitioned.img"
    fat_old_partition "$work/too-near.img" 1088 63 960 64
    near=$((63 + $(fat_data_start "$work/too-near.img" 63) - 4))
    fat_repartitioned "$work/too-near.img" "$near"
    dd if="$work/too-near.img" of="$work/too-near-part.img" bs=512 skip="$near" status=none
    frame "$out/layout-too-near" 01000001 "$work/too-near-part.img"
    # Folders that grew while they were filled, their chains gone: deleted;
    # after a format that kept the layout; after one with another cluster
    # size, whose old folders go on past their files' data. An exFAT one
    # (kind 5, deleted-files mode; root and /dev/fuse).
    fat_grown_folder "$work/grown.img" "-F 12 -s 1" 0
    mdeltree -i "$work/grown.img" ::/Big
    frame "$out/grown-folder-deleted" 00000001 "$work/grown.img"
    fat_grown_folder "$work/grown.img" "-F 12 -s 1" 0
    mkfs.fat -F 12 -s 1 "$work/grown.img" >/dev/null 2>&1
    frame "$out/grown-folder-formatted" 01000001 "$work/grown.img"
    fat_grown_folder "$work/grown.img" "-F 12 -s 1" 96
    mkfs.fat -F 12 -s 4 "$work/grown.img" >/dev/null 2>&1
    frame "$out/grown-folder-old-layout" 01000001 "$work/grown.img"
    if exfat_grown_folder "$work/exfat-grown.img"; then
      frame "$out/exfat-grown-folder-deleted" 00050001 "$work/exfat-grown.img"
    fi
    # Two deleted entries of one first cluster that their times cannot
    # order: what the cluster begins as decides.
    if [ -f /usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 ]; then
      fat_contested_cluster "$work/contested.img"
      frame "$out/contested-first-cluster" 00000001 "$work/contested.img"
    fi
    ;;
  ntfs_mft)
    ntfs_volume "$work/ntfs.img" 2
    python3 - "$work/ntfs.img" "$out" <<'PY'
import struct, sys
img = open(sys.argv[1], 'rb').read()
cluster = struct.unpack_from('<H', img, 11)[0] * img[13]
mft = struct.unpack_from('<Q', img, 0x30)[0] * cluster
for n in list(range(0, 16)) + list(range(64, 70)):
    r = bytearray(img[mft + n * 1024: mft + (n + 1) * 1024])
    if r[:4] != b'FILE':
        continue
    off, count = struct.unpack_from('<HH', r, 4)
    for i in range(1, count):
        r[i * 512 - 2: i * 512] = r[off + 2 * i: off + 2 * i + 2]
    # 1024-byte record, 4096-byte clusters.
    open('%s/record-%d' % (sys.argv[2], n), 'wb').write(bytes([0, 3]) + bytes(r).rstrip(b'\0'))
PY
    ;;
  ntfs_deleted)
    ntfs_volume "$work/ntfs.img" 2
    # 2 MiB, the listed files copied out (9); the volume's sectors that are
    # not zero, a run of sectors of one byte as one filled piece.
    python3 - "$work/ntfs.img" "$out/volume" <<'PY'
import struct, sys
img = open(sys.argv[1], 'rb').read()
out = bytearray([9])
sectors = len(img) // 512
n = 0
while n < sectors:
    s = img[n * 512:(n + 1) * 512]
    if s == bytes(512):
        n += 1
        continue
    if s == bytes([s[0]]) * 512:
        run = 1
        while n + run < sectors and run < 63 and img[(n + run) * 512:(n + run + 1) * 512] == s:
            run += 1
        out += struct.pack('<HHB', n, 0x8000 | run * 512, s[0])
    else:
        run = 1
        while n + run < sectors and run < 63 and img[(n + run) * 512:(n + run + 1) * 512] != bytes(512):
            run += 1
        out += struct.pack('<HH', n, run * 512) + img[n * 512:(n + run) * 512]
    n += run
open(sys.argv[2], 'wb').write(out)
PY
    ;;
  ntfs_stream)
    # The $DATA attributes of files ntfscp wrote on 2 MiB volumes like the
    # target's own (clusters of 4096 and of 512), each record framed as the
    # target builds it: raw mapping pairs with the record's own sizes. Two
    # more are made of runs: a hole before data, and a data size past the
    # runs' end.
    printf 'short text\n' >"$work/small.txt"
    head -c 9000 /dev/urandom >"$work/big.bin"
    head -c 3000 /dev/urandom >"$work/stream.bin"
    for cluster in 4096 512; do
      image=$work/ntfs-$cluster.img
      truncate -s 2M "$image"
      mkntfs -F -Q -c $cluster "$image" >/dev/null 2>&1
      ntfscp "$image" "$work/small.txt" small.txt >/dev/null
      ntfscp "$image" "$work/big.bin" big.bin >/dev/null
      ntfscp "$image" "$work/small.txt" two.txt >/dev/null
      ntfscp -N side "$image" "$work/stream.bin" two.txt >/dev/null
      PYTHONPATH=$work python3 - "$image" "$out" $cluster <<'PY'
import struct, sys
import ntfs_records
path, out, cluster = sys.argv[1], sys.argv[2], int(sys.argv[3])
img = open(path, 'rb').read()
mft = ntfs_records.mft_offset(img)
def fixed(n):
    return ntfs_records.fixed(img, mft, n)
def attrs(r):
    for kind, at, length in ntfs_records.attrs(r):
        yield kind, r[at: at + length]
for n in range(16, 128):
    r = fixed(n)
    if r[:4] != b'FILE' or not r[0x16] & 1:
        continue
    streams = [a for kind, a in attrs(r) if kind == 0x80]
    if not streams or not any(kind == 0x30 for kind, a in attrs(r)):
        continue
    # Clusters of 512 (bit 0), slot 16, the record check (bit 5); a
    # win32 name; the number of streams.
    data = bytes([(1 if cluster == 512 else 0) | 0x20, 1, len(streams) - 1])
    for a in streams:
        named = 2 if a[9] else 0
        if a[8] == 0:
            value_length, value_offset = struct.unpack_from('<IH', a, 16)
            value = a[value_offset: value_offset + min(value_length, 255)]
            data += bytes([1 | named, len(value)]) + value
        else:
            pairs_at = struct.unpack_from('<H', a, 32)[0]
            pairs = a[pairs_at:].rstrip(b'\0')[:255]
            allocated, size, initialized = struct.unpack_from('<QQQ', a, 40)
            # Raw pairs, then the data, allocated and initialized sizes.
            data += bytes([0x20 | named, 0x53, len(pairs)]) + pairs
            data += struct.pack('<QQQ', size, allocated, initialized)
    open('%s/record-%d-%d' % (out, cluster, n), 'wb').write(data)
PY
    done
    # Runs: a hole of 3 clusters, then 5 clusters at 200; sizes as the runs.
    printf '\x00\x01\x00\x00\x00\x02\x01\x03\x00\x00\x05\x00\xc8\x00' >"$out/hole-then-data"
    # One run of 4 clusters at 300, and a data size 100000 bytes past it.
    printf '\x00\x01\x00\x00\x02\x01\x00\x04\x00\x2c\x01\xa0\x86\x01\x00' >"$out/data-past-runs"
    ;;
  ntfs_lznt1)
    # Units framed as the target reads them: plain bytes it compresses
    # (text, random bytes whose chunks are stored whole, text after a
    # long run of zeros), on clusters of 4096 (setup 0x88: a unit of 16
    # clusters, the deleted-files copy) or 512 (0x89); a unit of 32
    # clusters (0x8a); the first chunks stored whole (kind 0xf0); units
    # stored compressed that end not mapped here (0x04), in a hole then a
    # mapped cluster (0x08) and where the run list ends (0x0c); a sparse
    # unit before one stored whole. Each unit a length (u16) and its bytes,
    # then the data size (u32).
    python3 - "$out" <<'PY'
import os, struct, sys
out = sys.argv[1]
text = b''.join(b'%d\n' % i for i in range(1, 20000))
noise = os.urandom(5000)
def unit(kind, data=b''):
    return bytes([kind]) + (struct.pack('<H', len(data)) + data if kind & 3 != 3 else b'')
def seed(name, setup, units, size):
    # The data size from the input (setup bit 6).
    open('%s/%s' % (out, name), 'wb').write(
        bytes([setup | 0x40, len(units) - 1]) + b''.join(units) + struct.pack('<I', size))
seed('text', 0x88, [unit(0x00, text[:12000])], 12000)
seed('text-then-noise', 0x88, [unit(0x00, text[:65535]), unit(0x00, noise)], 65536 + len(noise))
seed('zeros-then-text', 0x88, [unit(0x00, bytes(30000) + text[:20000])], 50000)
seed('clusters-512', 0x89, [unit(0x00, text[:8000])], 8000)
seed('unit-32-clusters', 0x8a, [unit(0x00, text[:65535])], 65535)
seed('chunks-stored', 0x88, [unit(0xf0, text[:20000])], 20000)
seed('tail-not-mapped', 0x88, [unit(0x04, text[:12000])], 12000)
seed('tail-hole-then-mapped', 0x88, [unit(0x08, text[:12000])], 12000)
seed('tail-list-end', 0x88, [unit(0x00, text[:65535]), unit(0x0c, text[:12000])], 65536 + 12000)
seed('sparse-then-whole', 0x08, [unit(0x03), unit(0x02, noise)], 65536 + len(noise))
PY
    # The first unit of text that the volume's own driver compressed
    # (root and /dev/fuse: a folder with the compressed attribute on a
    # volume mounted with compression): its mapped clusters as the unit's
    # bytes, and the same clusters zeroed, as a discard leaves them.
    image=$work/packed.img
    truncate -s 8M "$image"
    mkntfs -F -Q -c 4096 "$image" >/dev/null 2>&1
    mkdir -p "$work/mnt"
    seq 1 40000 >"$work/text.txt"
    if [ "$(id -u)" = 0 ] && [ -w /dev/fuse ] && ntfs-3g -o compression "$image" "$work/mnt" 2>/dev/null; then
      status=0
      {
        mkdir "$work/mnt/packed" &&
          python3 -c "import os,sys; os.setxattr(sys.argv[1], 'system.ntfs_attrib_be', (0x810).to_bytes(4, 'big'))" \
            "$work/mnt/packed" &&
          cp "$work/text.txt" "$work/mnt/packed/text.txt"
      } || status=1
      umount "$work/mnt"
      [ $status = 0 ] && PYTHONPATH=$work python3 - "$image" "$out" <<'PY'
import struct, sys
import ntfs_records
img = open(sys.argv[1], 'rb').read()
cluster = struct.unpack_from('<H', img, 11)[0] * img[13]
mft = ntfs_records.mft_offset(img)
for n in range(16, 128):
    r = ntfs_records.fixed(img, mft, n)
    if r[:4] != b'FILE':
        continue
    for kind, at, length in ntfs_records.attrs(r):
        # The unnamed, compressed, non-resident data.
        if kind != 0x80 or r[at + 8] == 0 or r[at + 9] != 0 or not r[at + 12] & 1:
            continue
        pairs = at + struct.unpack_from('<H', r, at + 32)[0]
        lcn, vcn, mapped = 0, 0, []
        while r[pairs] and vcn < 16:
            nl, no = r[pairs] & 15, r[pairs] >> 4
            count = int.from_bytes(r[pairs + 1: pairs + 1 + nl], 'little')
            if no == 0:
                break
            lcn += int.from_bytes(r[pairs + 1 + nl: pairs + 1 + nl + no], 'little', signed=True)
            mapped += range(lcn, lcn + min(count, 16 - vcn))
            vcn += count
            pairs += 1 + nl + no
        if 0 < len(mapped) < 16:
            data = b''.join(img[c * cluster:(c + 1) * cluster] for c in mapped).rstrip(b'\0')
            kind_byte = 0x01 | (len(mapped) - 1) << 4
            for name, body in (('driver-unit', data), ('driver-unit-zeroed', b'')):
                open('%s/%s' % (sys.argv[2], name), 'wb').write(
                    bytes([0xc8, 0, kind_byte]) + struct.pack('<H', len(body)) + body + struct.pack('<I', 65536))
            sys.exit(0)
PY
    fi
    ;;
  carve_driver)
    carve_files 10
    carve_fat_volume "$work/fat12.img" 1024 "-F 12 -s 8"
    carve_fat_volume "$work/fat16.img" 8192 "-F 16 -s 2"
    carve_reused_card "$work/reformatted.img" 0
    carve_reused_card "$work/reused-few.img" 2
    carve_reused_card "$work/reused.img" 6
    # Free space only (1), every kind (0x20), 512-byte sectors, of one
    # family; the partition from the disk's start to its end; the volume's
    # start laid on a disk of zeros (1) of 1, 2, 4 or 8 MiB (bits 1-2).
    frame "$out/fat12" 2101000000000001 "$work/fat12.img"
    frame "$out/fat16" 2102000000000007 "$work/fat16.img"
    # Cards formatted again: the old files alone, which the sample finds
    # off the clusters; two new photos before them, which it finds on both
    # grids; six, after which the main pass finds the old ones.
    frame "$out/reformatted-card" 2101000000000001 "$work/reformatted.img"
    frame "$out/reused-card-few" 2101000000000001 "$work/reused-few.img"
    frame "$out/reused-card" 2101000000000001 "$work/reused.img"
    # A FAT32 of few clusters, which mtools refuses, written by fusefat; an
    # exFAT written by its FUSE driver.
    mkfs.fat -C -F 32 -s 8 "$work/fat32.img" 2048 >/dev/null 2>&1
    if command -v fusefat >/dev/null && through_fuse "$work/fat32.img" fusefat_rw carve_fuse_files; then
      frame "$out/fat32" 2103000000000003 "$work/fat32.img"
    fi
    truncate -s 1M "$work/exfat.img"
    mkfs.exfat -b 4096 -c 4096 -L SEED "$work/exfat.img" >/dev/null
    if command -v mount.exfat-fuse >/dev/null && through_fuse "$work/exfat.img" mount.exfat-fuse carve_fuse_files; then
      frame "$out/exfat" 2104000000000001 "$work/exfat.img"
    fi
    ;;
  pdf_txt_zip)
    # Archives whose members keep their sizes in data descriptors (stored,
    # deflated, ZIP64, without the signature), which the ZIP data check
    # follows block by block: at 512-byte blocks, and at 4096-byte ones.
    python3 "$(dirname "$0")/../tests/support/make_streamed_archives.py" "$work/archives" >/dev/null
    for name in streamed_deflated streamed_stored streamed_zip64 empty_member unsigned_descriptors unsigned_zip64 \
      zip_fd zip_stored_to_pipe; do
      [ -f "$work/archives/$name.zip" ] || continue
      frame "$out/$name-512" 00000000 "$work/archives/$name.zip"
      frame "$out/$name-4096" 00030000 "$work/archives/$name.zip"
    done
    ;;
  *)
    ;;
esac
