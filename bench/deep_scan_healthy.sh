#!/bin/bash
# Deep scan of a healthy volume (not a test): makes real files of many kinds
# (bench/make_real_files.sh), writes them again and again with mtools into
# the folders of a FAT32 volume formatted with 4 KiB clusters (mkfs.fat -F 32
# -s 8), deletes every third one, and among them a copy of the file-type
# database /usr/share/misc/magic.mgc, which holds headers of several kinds on
# sector boundaries between two clusters; then deep-scans the volume's free
# space through the worker's procedure with every kind enabled and prints
# the kept-file count, the digest of the kept files (name, size and disk
# runs, in the order kept) and the scan's instructions (callgrind, when
# valgrind is installed) or else its wall time. One volume holds one cluster
# grid: its scan may cost no more than a tenth over the grid walk alone.
#
#   bench/deep_scan_healthy.sh [WORKDIR] [MIB]   (default: $TMPDIR/vesk-healthy, 512;
#                                                at least 300, for FAT32 with 4 KiB clusters)
#   bench/deep_scan_healthy.sh --help            this text, and nothing is run
# Sizes: a volume of MIB MiB (about 3,600 files per GiB written, a third of
# them deleted) and the real files it is made of in WORKDIR, kept there for
# later runs (remove the volume to make a new one); the Release build in
# build-bench-healthy/.
# SCAN_PROGRAM=path runs an already built deep_scan_healthy_bench instead of
# building one (to compare two versions on the same volume).
# DB_PLACE=head puts the database first on the volume, deleted after the
# first round: at the head of the free space, among the starts the grid
# check samples (a volume of its own, healthy-MIB-head.img).
# FILES=media adds to every round edited camera photos (Debian's forensic
# samples given an XMP packet padded with spaces by exiftool), MPEG-2 video
# in transport streams (ffmpeg) and the system's XML documents and Perl
# modules, whose bytes hold starts of other kinds between their clusters
# (a volume of its own, healthy-MIB-media.img).
set -eu
case ${1:-} in -h | --help) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/vesk-healthy}
mib=${2:-512}
. "$root/bench/healthy_scan_program.sh"

mkdir -p "$work"
export MTOOLS_SKIP_CHECK=1
db_place=${DB_PLACE:-after}
case $db_place in after) image=$work/healthy-$mib.img ;; head) image=$work/healthy-$mib-head.img ;;
  *) echo "DB_PLACE is after or head" >&2; exit 2 ;; esac
file_mix=${FILES:-real}
case $file_mix in real) ;; media) image=${image%.img}-media.img ;;
  *) echo "FILES is real or media" >&2; exit 2 ;; esac
if [ ! -f "$image" ]; then
  echo "making $image ..."
  if [ ! -s "$work/list.txt" ]; then
    rm -rf "$work/files" "$work/members"
    "$root/bench/make_real_files.sh" "$work" >/dev/null 2>&1
  fi
  # Files of up to 1 MiB, so that many fit, one of each name; each round
  # writes them all into a folder of its own.
  mapfile -t files < <(cut -d' ' -f2- "$work/list.txt" | while read -r f; do
    [ "$(stat -c %s "$f")" -gt 1048576 ] || echo "$f"; done | awk -F/ '!seen[$NF]++')
  if [ "$file_mix" = media ]; then
    media=$work/media
    if [ ! -s "$media/done" ]; then
      rm -rf "$media"
      mkdir -p "$media"
      n=0
      for photo in /usr/share/forensics-samples/original-files/pic*/IMG*; do
        n=$((n + 1))
        exiftool -q -XMP-dc:Title="Harbour $n" -XMP-dc:Description="$(printf 'Boats at the quay %.0s' $(seq $((n * 7))))" \
          -o "$media/edited$n.jpg" "$photo"
      done
      for size in 640x480 720x576; do
        ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=$size:rate=25" -t 6 -c:v mpeg2video -b:v 2M \
          -f mpegts "$media/clip-$size.mts"
      done
      cp /usr/share/xml/iso-codes/iso_3166-1.xml /usr/share/xml/iso-codes/iso_4217.xml \
        /usr/share/xml/iso-codes/iso_639-2.xml /usr/share/perl5/Dpkg/Deps.pm /usr/share/perl5/Dpkg/Arch.pm \
        /usr/share/perl5/Dpkg/Changelog.pm "$media/"
      echo done >"$media/done"
    fi
    files+=("$media"/*.jpg "$media"/*.mts "$media"/*.xml "$media"/*.pm)
  fi
  round_bytes=$(cat "${files[@]}" | wc -c)
  wanted=$((mib * 3660 / 1024))
  rounds=$(((wanted + ${#files[@]} - 1) / ${#files[@]}))
  # The rounds fill at most four fifths of the volume.
  max_rounds=$((mib * 1048576 * 4 / 5 / round_bytes))
  [ "$rounds" -le "$max_rounds" ] || rounds=$max_rounds
  truncate -s "${mib}M" "$image.part"
  mkfs.fat -F 32 -s 8 -i 5EA1F001 "$image.part" >/dev/null
  if [ "$db_place" = head ]; then
    mmd -i "$image.part" ::/db
    mcopy -i "$image.part" /usr/share/misc/magic.mgc ::/db/magic.mgc
  fi
  for ((r = 1; r <= rounds; r++)); do
    mmd -i "$image.part" "::/r$r"
    mcopy -D o -i "$image.part" "${files[@]}" "::/r$r/"
    gone=()
    for ((i = r % 3; i < ${#files[@]}; i += 3)); do gone+=("::/r$r/$(basename "${files[$i]}")"); done
    mdel -i "$image.part" "${gone[@]}"
    # The database after the first round: past the first file starts of the
    # free space, which the grid check samples.
    if [ "$db_place" = after ] && [ "$r" -eq 1 ]; then
      mmd -i "$image.part" ::/db
      mcopy -i "$image.part" /usr/share/misc/magic.mgc ::/db/magic.mgc
    elif [ "$r" -eq $([ "$db_place" = head ] && echo 1 || echo 2) ]; then
      mdel -i "$image.part" ::/db/magic.mgc
    fi
  done
  mv "$image.part" "$image"
fi
live=$(mdir -i "$image" -/ -b :: | grep -vc '/$' || true)

. "$root/bench/ram_temp.sh"
tmp=$(ram_temp_dir vesk-healthy-tmp "$work/tmp")
cd "$work"
if command -v valgrind >/dev/null 2>&1; then
  VESK_TEMP_DIR=$tmp valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    "$program" "$image" "$work/results.txt" "$work/scan.log" >"$work/scan.out" 2>"$work/valgrind.out"
  cost="$(awk '/^summary:/ { print $2 }' "$work/callgrind.out") instructions (callgrind)"
else
  VESK_TEMP_DIR=$tmp "$program" "$image" "$work/results.txt" "$work/scan.log" >"$work/scan.out"
  cost="$(awk '$1 == "seconds" { print $2 }' "$work/scan.out") s wall"
fi
rmdir "$tmp" 2>/dev/null || true

printf 'volume         %s (%s MiB, FAT32, 4 KiB clusters, %s live files)\n' "$image" "$mib" "$live"
printf 'kept           %s files\n' "$(awk '$1 == "files" { print $2 }' "$work/scan.out")"
printf 'cost           %s\n' "$cost"
printf 'scan log       %s\n' "$work/scan.log"
printf 'results digest %s (%s)\n' "$(sha256sum <"$work/results.txt" | cut -d' ' -f1)" "$work/results.txt"
