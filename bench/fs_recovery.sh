#!/bin/bash
# Deleted-files benchmark: builds the engine and the worker procedures in
# Release, makes one volume per file system (FAT12, FAT16, FAT32, exFAT,
# NTFS) holding a nested tree of real files with long, Chinese and accented
# names, deletes files and a whole folder tree, writes a few new files, then
# runs the deleted-files scan and the recovery of every shown result as the
# interface does. For each volume it prints how many deleted files came back
# bit-exact (sha256) at their full path and the time taken, beside what
# fls/tsk_recover (The Sleuth Kit) recover from the same volume.
#
# Then aged cards, used as people use them: five rounds of writing files of
# random bytes and mixed sizes into a new folder (and a few into older
# ones), deleting about a third of the files on the card, saving some again
# under their names and writing more into the gaps (fragmented), all from a
# fixed seed so that runs compare. Writers: FAT16 and FAT32 by mkfs.fat and
# mtools (times set months apart), FAT32 through fusefat, exFAT through
# exfat-fuse on mkfs.exfat, NTFS through ntfs-3g on mkntfs (rounds two
# seconds apart). For each card, in the deleted-files mode and, for FAT and
# NTFS, in the formatted mode after a quick format with the same layout:
# the files counted recovered, how many are byte-exact (sha256 of any
# version ever written under that name) and how many WRONG (bytes that
# never were that file's: must be 0), the files written but counted apart
# and those that failed, beside the files tsk_recover -e writes byte-exact,
# and the files tsk_recover writes byte-exact that this program does not
# (must be 0), each WRONG or missed file with its history.
#
# The FAT and exFAT cards are made again with lying clocks: every file
# written in one second (frozen), and the fourth round written a month
# "earlier" than the third (back); mtools takes the times given, the FUSE
# writers run on a clock libfaketime gives them. On these cards the files
# are of kinds a content check knows too: names of photos end in .jpg and
# begin as JPEGs, names of scans and reports end in .pdf and begin as
# PDFs, the rest .bin of random bytes. Beside the counts, "provable": the
# files of the deleted-files mode counted apart on the mtools cards whose
# clock runs or was set back, where every write is a minute from any
# other, so that the times order every pair (must be 0; "-" where the
# bench cannot say).
#
#   bench/fs_recovery.sh [WORKDIR]   (default: a new folder from mktemp -d,
#                                     removed at the end; needs root, loop
#                                     devices and /dev/fuse for the FUSE writers)
#   bench/fs_recovery.sh --help      this text, and nothing is run
#   VESK_BENCH_BUILD=DIR             link against the libraries of an existing
#                                     build (e.g. build-test) instead of the
#                                     Release build
#   VESK_BENCH_ONLY=old|aged|large   run only the first part, the aged cards,
#                                     or the large aged card
#   VESK_BENCH_LARGE=1               the aged cards, then the large one
#   VESK_BENCH_CLOCKS="running frozen back"
#                                     the clocks of the aged cards (default all)
# Sizes: volumes of 4,000 KiB (FAT12), 32 MiB (FAT16) and 64 MiB (FAT32,
# exFAT, NTFS); aged cards of 32 MiB (FAT16, 4 KiB clusters) and 64 MiB
# (FAT32 of 512-byte clusters by mtools, FAT32 of 4 KiB clusters by
# fusefat, exFAT, NTFS), 98 files of 512 bytes to 3 MiB written on each
# and 65 deleted, at most 16 MiB in use; a given WORKDIR is emptied and
# made anew each run and kept; the Release build in build-bench-fs/.
# The large aged card (only when asked): FAT16 by mtools, 240 MiB, 4 KiB
# clusters, the same five rounds forty times over on a running clock (about
# 4,000 versions, at most 200 MiB in use), in both modes; its WRONG files
# are listed without where their bytes came from (too slow to look up).
set -eu
case ${1:-} in -h | --help) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
only=${VESK_BENCH_ONLY:-}
large=${VESK_BENCH_LARGE:-}
[ "$only" != large ] || large=1
clocks=${VESK_BENCH_CLOCKS:-running frozen back}

# Loop devices, FUSE mounts and their daemons of this run, released on exit.
loops=() daemons=() mounts=() keep=1
cleanup() {
  local m p l
  for m in "${mounts[@]}"; do mountpoint -q "$m" 2>/dev/null && umount "$m" 2>/dev/null; done
  for p in "${daemons[@]}"; do wait "$p" 2>/dev/null; done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null; done
  if [ "$keep" = 0 ]; then rm -rf "$work"; fi
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -n "${1:-}" ]; then
  work=$1
  rm -rf "$work"
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-bench-fs.XXXXXX")
  keep=0
fi

if [ -n "${VESK_BENCH_BUILD:-}" ]; then
  build=$(cd "$VESK_BENCH_BUILD" && pwd)
else
  build=$root/build-bench-fs
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_SANITIZE=OFF -DVESK_GUI=ON \
    -DVESK_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target workers >/dev/null
sanitize=
grep -q '^VESK_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" && sanitize=-fsanitize=address,undefined
c++ -O2 -std=c++20 -fPIC $sanitize -I"$root" $(pkg-config --cflags Qt6Core) "$root/bench/fs_recovery_bench.cpp" \
  -o "$build/fs_recovery_bench" "$build/libworkers.a" "$build/libcore.a" "$build/libplatform.a" \
  $(pkg-config --libs Qt6Core libntfs-3g libewf) -ljpeg -lz

export MTOOLS_SKIP_CHECK=1 VESK_TEMP_DIR="$work"
mnt=$work/mnt
mkdir -p "$mnt"
mounts+=("$mnt")

# A FUSE writer mounts $2 on $mnt in the foreground, its daemon kept as
# ours; fuse_unmount waits for it to write all out and releases the loop.
LOOP=
# With $3 set, the writer runs on the clock libfaketime reads from the file
# $work/clock (run_plan sets it), read again at every call.
fuse_mount() {  # $1: exfat | fusefat | ntfs, $2: image, $3: lying (optional)
  if [ "$1" != ntfs ]; then
    LOOP=$(losetup -f --show "$2")
    loops=("$LOOP")
  fi
  local clock=()
  [ -z "${3:-}" ] || clock=(env LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
    FAKETIME_TIMESTAMP_FILE="$work/clock" FAKETIME_NO_CACHE=1)
  case $1 in
    exfat) "${clock[@]}" mount.exfat-fuse -d "$LOOP" "$mnt" >/dev/null 2>&1 & ;;
    fusefat) "${clock[@]}" fusefat -f -o rw+ "$LOOP" "$mnt" >/dev/null 2>&1 & ;;
    ntfs) ntfs-3g -o no_detach,streams_interface=windows "$2" "$mnt" >/dev/null 2>&1 & ;;
  esac
  daemons=($!)
  local tries=0
  until mountpoint -q "$mnt"; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || { echo "$1 did not mount $2" >&2; exit 1; }
    sleep 0.1
  done
}
fuse_unmount() {
  sync
  umount "$mnt"
  wait "${daemons[0]}" || true
  daemons=()
  if [ -n "$LOOP" ]; then
    losetup -d "$LOOP"
    loops=() LOOP=
  fi
}

# The source tree: real files under long, Chinese and accented names.
src=$work/src
mkdir -p "$src/文档/深层 folder" "$src/Music/Café été" "$src/Old Tree/年度报告/inner" "$src/Photos"
cp /usr/share/common-licenses/GPL-3 "$src/文档/深层 folder/许可证 GPL-3.txt"
cp /usr/share/common-licenses/Apache-2.0 "$src/文档/Apache 许可.txt"
head -c 300000 /usr/bin/bash >"$src/Music/Café été/Programme très long nommé avec des accents àéîõü.bin"
head -c 20000 /usr/bin/ls >"$src/Music/Café été/keep me.bin"
cp /usr/share/common-licenses/MPL-2.0 "$src/Old Tree/年度报告/inner/mpl 2.0.txt"
head -c 70000 /usr/bin/cp >"$src/Old Tree/年度报告/二〇二一年 报告.bin"
head -c 5000 /usr/bin/env >"$src/Old Tree/readme.txt"
find /usr/share/doc -name '*.gz' -size +4k | head -6 | while read -r f; do cp "$f" "$src/Photos/"; done
# What gets deleted: one file in each of two folders, and the whole old tree.
deleted_files=("文档/深层 folder/许可证 GPL-3.txt" "Music/Café été/Programme très long nommé avec des accents àéîõü.bin")
deleted_tree="Old Tree"

expected() {  # the sha256 and path of every deleted file
  (cd "$src" && { for f in "${deleted_files[@]}"; do sha256sum "$f"; done; find "$deleted_tree" -type f -print0 | xargs -0 sha256sum; }) | sort -k2
}

fill_mounted() {  # $1: mount point
  cp -r "$src"/. "$1"/
  sync
  for f in "${deleted_files[@]}"; do rm "$1/$f"; done
  rm -r "$1/$deleted_tree"
  echo new >"$1/new file.txt"
  mkdir "$1/New Folder" && head -c 9000 /usr/bin/true >"$1/New Folder/fresh.bin"
}

fill_fat() {  # $1: image, through mtools
  (cd "$src" && find . -mindepth 1 -type d | sort | while read -r d; do mmd -i "$1" "::/${d#./}"; done)
  (cd "$src" && find . -type f | while read -r f; do mcopy -m -i "$1" "$f" "::/${f#./}"; done)
  for f in "${deleted_files[@]}"; do mdel -i "$1" "::/$f"; done
  mdeltree -i "$1" "::/$deleted_tree"
  echo new >"$work/new.txt"
  mcopy -i "$1" "$work/new.txt" "::/new file.txt"
  mmd -i "$1" "::/New Folder"
  head -c 9000 /usr/bin/true >"$work/fresh.bin"
  mcopy -i "$1" "$work/fresh.bin" "::/New Folder/fresh.bin"
}

compare() {  # $1: folder of recovered files, $2: label
  local total=0 exact=0 moved=0 sums
  sums=$(cd "$1" && find . -type f -print0 | xargs -0 -r sha256sum)
  while read -r sum path; do
    total=$((total + 1))
    if [ -f "$1/$path" ] && [ "$(sha256sum <"$1/$path" | cut -d' ' -f1)" = "$sum" ]; then
      exact=$((exact + 1))
      continue
    fi
    # Bit-exact under another path: a lost folder, or a name the tool could
    # not restore.
    local other
    other=$(printf '%s\n' "$sums" | grep -m1 "^$sum " | cut -c68-)
    if [ -n "$other" ]; then
      moved=$((moved + 1))
      echo "    $2: $path  ->  ${other#./}"
    else
      echo "    $2 missed: $path"
    fi
  done < <(expected)
  echo "  $2: $exact of $total deleted files bit-exact at their full path, $moved bit-exact under another path"
}

run_volume() {  # $1: name, $2: kind for the driver, $3: image
  local out=$work/out-$1 tsk=$work/tsk-$1
  mkdir -p "$out" "$tsk"
  echo "== $1"
  VESK_DISKS=$3 "$build/fs_recovery_bench" "$2" "$out" | sed 's/^/  vesk: /'
  compare "$out" vesk
  local t0 t1
  t0=$(date +%s%N)
  tsk_recover "$3" "$tsk" >/dev/null 2>&1 || true
  t1=$(date +%s%N)
  echo "  tsk_recover: $(find "$tsk" -type f | wc -l) files in $(((t1 - t0) / 1000000)) ms" \
    "(fls -r -d lists $(fls -r -d -p "$3" 2>/dev/null | grep -c '^[r-]/r'))"
  compare "$tsk" tsk_recover
}

if [ "$only" != aged ] && [ "$only" != large ]; then
  for fat in 12 16 32; do
    image=$work/fat$fat.img
    case $fat in 12) size=4000 opts="-F 12" ;; 16) size=32768 opts="-F 16" ;; 32) size=65536 opts="-F 32 -s 1" ;; esac
    mkfs.fat -C $opts "$image" $size >/dev/null
    fill_fat "$image"
    run_volume fat$fat fat "$image"
  done

  image=$work/exfat.img
  truncate -s 64M "$image"
  mkfs.exfat -c 4K "$image" >/dev/null
  fuse_mount exfat "$image"
  fill_mounted "$mnt"
  fuse_unmount
  run_volume exfat exfat "$image"

  image=$work/ntfs.img
  truncate -s 64M "$image"
  mkntfs -F -Q "$image" >/dev/null 2>&1
  fuse_mount ntfs "$image"
  fill_mounted "$mnt"
  fuse_unmount
  run_volume ntfs ntfs "$image"
fi

# ---- Aged cards ----
# The plan: lines "D FOLDER" (make it), "W ROUND SEED SIZE PATH" (write the
# bytes of SEED), "R PATH" (delete) and "T ROUND PHASE" (time passes), the
# same every run. Each name is written once, or saved again after its
# deletion; at most 16 MiB (the large card: 200 MiB) are in use at any time.
aged=$work/aged
mkdir -p "$aged/bytes"
plan=$aged/plan
SIZE=0
pick_size() {  # sets SIZE: two in five small, two medium, one large
  local kind=$((RANDOM % 5)) x=$((RANDOM * 32768 + RANDOM))
  if [ $kind -lt 2 ]; then
    SIZE=$((512 + x % 65536))
  elif [ $kind -lt 4 ]; then
    SIZE=$((65536 + x % 458752))
  else
    SIZE=$((524288 + x % 2621440))
  fi
}
make_plan() {  # $1: 1 to name photos .jpg and scans and reports .pdf, $2: how many times
  # over each round's writes (default 1), $3: MiB in use at most (default 16)
  RANDOM=7301
  local scale=${2:-1}
  local cap=$((${3:-16} * 1048576)) in_use=0 seed=0 count=0 r k i path folder
  local kinds=${1:-0}
  local words=("Holiday photo" "照片 拍摄" "Invoice Scan" "笔记 Notes" "Café menu" "Raw Data" "Backup part" "报告 Draft")
  local -a live=() folders=()
  local -A size_of=()
  write_one() {  # $1: folder, or $1 empty and $2 a path saved again
    pick_size
    [ $((in_use + SIZE)) -le $cap ] || SIZE=$((512 + RANDOM % 4096))
    seed=$((seed + 1))
    if [ -n "$1" ]; then
      count=$((count + 1))
      local word=${words[RANDOM % ${#words[@]}]} ext=.bin
      if [ "$kinds" = 1 ]; then
        case $word in "Holiday photo" | "照片 拍摄") ext=.jpg ;; "Invoice Scan" | "报告 Draft") ext=.pdf ;; esac
      fi
      path="$1/R$r-$count $word$ext"
    else
      path=$2
    fi
    echo "W $r $seed $SIZE $path"
    live+=("$path")
    size_of[$path]=$SIZE
    in_use=$((in_use + SIZE))
  }
  delete_at() {  # $1: index in live
    path=${live[$1]}
    echo "R $path"
    in_use=$((in_use - size_of[$path]))
    unset "live[$1]"
    live=("${live[@]}")
  }
  local -a round_folders=()
  for r in 1 2 3 4 5; do
    # A folder a round (a larger card: in it as many as the writes are
    # times over, each of one cluster of entries).
    folder="Round $r 第${r}轮"
    echo "D $folder"
    round_folders=("$folder")
    if [ $scale != 1 ]; then
      round_folders=()
      for i in $(seq $scale); do
        round_folders+=("$folder/Part $i")
        echo "D $folder/Part $i"
      done
    fi
    folders+=("${round_folders[@]}")
    [ $r = 1 ] || echo "T $r 1"
    for folder in "${round_folders[@]}"; do
      for k in $(seq 10); do write_one "$folder"; done
    done
    # About a third of the files on the card go.
    for ((i = ${#live[@]} - 1; i >= 0; i--)); do
      [ $((RANDOM % 3)) != 0 ] || delete_at $i
    done
    echo "T $r 2"
    # Two files saved again under their names, then more into the gaps:
    # six in this round's folder, two in older ones.
    if [ $r -gt 1 ]; then
      for k in $(seq $((2 * scale))); do
        [ ${#live[@]} -gt 0 ] || break
        i=$((RANDOM % ${#live[@]}))
        local again=${live[$i]}
        delete_at $i
        write_one "" "$again"
      done
    fi
    for folder in "${round_folders[@]}"; do
      for k in $(seq 6); do write_one "$folder"; done
    done
    for k in $(seq $((2 * scale))); do write_one "${folders[RANDOM % ${#folders[@]}]}"; done
  done
}
plans=()
if [ "$only" != large ]; then
  make_plan >"$plan"
  make_plan 1 >"$plan.kinds"
  plans+=("$plan" "$plan.kinds")
fi
if [ -n "$large" ]; then
  make_plan 0 40 200 >"$plan.large"
  plans+=("$plan.large")
fi

# The bytes of every seed, made once for each kind its name gives it, and
# their sha256 (by seed and ending). A photo begins as a JPEG begins, a
# document as a PDF; the rest is random bytes.
declare -A sha_of=()
while read -r op round seed size path; do
  [ "$op" = W ] || continue
  ext=.${path##*.}
  [ ! -f "$aged/bytes/$seed$ext" ] || continue
  case $ext in
    .jpg) printf '\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00' ;;
    .pdf) printf '%%PDF-1.4\n%%\xe2\xe3\xcf\xd3\n' ;;
  esac >"$aged/bytes/$seed$ext"
  head=$(stat -c %s "$aged/bytes/$seed$ext")
  openssl enc -aes-128-ctr -nosalt -pbkdf2 -pass "pass:vesk aged $seed" -in /dev/zero 2>/dev/null |
    head -c "$((size - head))" >>"$aged/bytes/$seed$ext"
done < <(cat "${plans[@]}")
while read -r sha f; do
  f=${f##*/}
  sha_of[$f]=$sha
done < <(cd "$aged/bytes" && sha256sum -- *)

# Runs the plan with one writer and leaves the card's history in $1.hist:
# "NAME<tab>SHA256<tab>STATE<tab>PATH<tab>ROUND<tab>SIZE" for every version
# written, STATE deleted or live at the end.
clock=0
run_plan() {  # $1: image, $2: mtools | mounted | mounted-ascii (a writer that refuses other names),
  # $3: the plan, $4: running | frozen | back (the clock the files' times come from)
  local op rest b back round seed size path f ext
  local -A current=() version_of=()
  local -a versions=()
  clock=$(date -d '2026-01-05 09:00:00' +%s)
  # A mounted writer's clock: stopped at the card's first second, or moved
  # a month back for the fourth round.
  case $4 in
    frozen) echo "2026-01-05 09:00:00" >"$work/clock" ;;
    *) echo "+0" >"$work/clock" ;;
  esac
  while read -r op rest; do
    [ "$2" != mounted-ascii ] || rest=${rest//[^ -~]/x}
    case $op in
      D)
        if [ "$2" = mtools ]; then mmd -i "$1" "::/$rest"; else mkdir "$mnt/$rest"; fi
        ;;
      T)
        # mtools takes the source's time: months between rounds, days
        # between a round's writes (none on a frozen clock); the other
        # writers take the clock's.
        read -r round b <<<"$rest"
        if [ "$2" = mtools ]; then
          [ "$4" = frozen ] || clock=$((clock + (b == 1 ? 30 : 3) * 86400))
        else
          [ "$4$b" != back1 ] || case $round in 4) echo "-30d" >"$work/clock" ;; 5) echo "+0" >"$work/clock" ;; esac
          sleep 2.1
        fi
        ;;
      W)
        read -r round seed size path <<<"$rest"
        ext=.${path##*.}
        f=$aged/bytes/$seed$ext
        if [ "$2" = mtools ]; then
          [ "$4" = frozen ] || clock=$((clock + 60))
          # Set back, the fourth round lies a month before the third.
          back=0
          [ "$4.$round" != back.4 ] || back=$((60 * 86400))
          touch -d "@$((clock - back))" "$f"
          mcopy -m -i "$1" "$f" "::/$path" || { echo "  could not write $path" >&2; continue; }
        else
          cp "$f" "$mnt/$path" || { rm -f "$mnt/$path"; echo "  could not write $path" >&2; continue; }
        fi
        versions+=("$round	$size	$path	${sha_of[$seed$ext]}")
        current[$path]=$((${#versions[@]} - 1))
        ;;
      R)
        if [ "$2" = mtools ]; then mdel -i "$1" "::/$rest"; else rm "$mnt/$rest"; fi
        version_of[${current[$rest]}]=deleted
        unset "current[$rest]"
        ;;
    esac
  done <"$3"
  local n round size sha
  for n in "${!versions[@]}"; do
    IFS=$'\t' read -r round size path sha <<<"${versions[$n]}"
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "${path##*/}" "$sha" "${version_of[$n]:-live}" "$path" "$round" "$size"
  done >"$1.hist"
}

# A recovered file's name without the " (n)" a taken name gets.
plain_name() {  # $1: path; sets NAME
  NAME=${1##*/}
  [[ $NAME =~ ^(.*)\ \([0-9]+\)(\.[^.]*)?$ ]] && NAME=${BASH_REMATCH[1]}${BASH_REMATCH[2]}
  return 0
}

# Where a file's first bytes were written: sets WHOSE to "offset N of SEED",
# found by 16 of its first bytes that hold no newline and no zero byte. A
# seed's bytes of one kind are those of its other kinds past their first
# bytes: the seed of a version written on the card (`owner` of the caller)
# is taken first.
whose_start() {  # $1: file
  WHOSE=
  local hex at=0 pat hit hits seed
  hex=$(head -c 4096 "$1" | od -An -v -tx1 | tr -d ' \n')
  while [ $((at * 2 + 32)) -le ${#hex} ]; do
    pat=${hex:$((at * 2)):32}
    if ! [[ $pat =~ ^(..)*(00|0a) ]]; then
      hits=$(LC_ALL=C grep -obUaP -m1 -- "$(sed 's/../\\x&/g' <<<"$pat")" "$aged"/bytes/* | cut -d: -f1,2)
      [ -n "$hits" ] || return 0
      hit=${hits%%$'\n'*}
      while read -r seed; do
        pat=${seed%%:*}
        [ -z "${owner[${sha_of[${pat##*/}]:-none}]+x}" ] || { hit=$seed; break; }
      done <<<"$hits"
      pat=${hit%%:*}
      pat=${pat##*/}
      WHOSE="offset $((${hit##*:} - at)) of $pat"
      return 0
    fi
    at=$((at + 16))
  done
}

# Counts what one run wrote against the card's history, beside tsk_recover.
aged_report() {  # $1: label, $2: history, $3: our folder, $4: our driver's output, $5: tsk folder, $6: deleted | all,
  # $7: yes when the times order every write (a file counted apart is then one they prove),
  # $8: set to leave out where a WRONG file's bytes came from
  local name sha state path round size rel row outcome
  local -A versions=() tsk_versions=() owner=() history=() ours=() ours_any=() tsk_sha=()
  while IFS=$'\t' read -r name sha state path round size; do
    versions[$name]+=" $sha"
    [ "$6" = all ] || [ "$state" = deleted ] && tsk_versions[$name]+=" $sha"
    owner[$sha]="$path (round $round, $size bytes, $state)"
    history[$name]+="      round $round: $size bytes, $state at the end, sha256 ${sha:0:12}"$'\n'
  done <"$2"
  while read -r sha rel; do
    plain_name "$rel"
    tsk_sha[$NAME]+=" $sha"
  done < <(cd "$5" && find . -type f -print0 | xargs -0 -r sha256sum)

  # Every file written, by the row that wrote it and how that row ended.
  local recovered=0 exact=0 wrong=0 kept_apart=0 apart_exact=0 unnamed=0 foreign=0 lines="" what same
  while read -r row outcome path; do
    [ "$outcome" = written ] || [ "$outcome" = apart ] || continue
    while read -r sha rel; do
      plain_name "$rel"
      ours_any[$NAME]+=" ${rel#./}"
      if [ "$outcome" = apart ]; then kept_apart=$((kept_apart + 1)); else recovered=$((recovered + 1)); fi
      if [ -z "${versions[$NAME]+x}" ]; then
        unnamed=$((unnamed + 1))
        [ -n "${owner[$sha]+x}" ] || foreign=$((foreign + 1))
        lines+="    unnamed ($outcome): $path holds ${owner[$sha]:-bytes that are no whole file written (a part or a mix)}"$'\n'
      elif [[ "${versions[$NAME]} " == *" $sha "* ]]; then
        ours[$NAME/$sha]=1
        if [ "$outcome" = apart ]; then apart_exact=$((apart_exact + 1)); else exact=$((exact + 1)); fi
      elif [ "$outcome" = written ]; then
        wrong=$((wrong + 1))
        what=${owner[$sha]:-bytes that are no whole file written (a part or a mix)}
        same=""
        [[ "${tsk_sha[$NAME]:-} " != *" $sha "* ]] || same=" (tsk_recover writes the same bytes)"
        WHOSE=
        [ -n "${8:-}" ] || whose_start "$3/$row/$rel"
        [ -z "$WHOSE" ] || what+="; it starts with the bytes at ${WHOSE% of *} of ${owner[${sha_of[${WHOSE##* }]:-none}]:-${WHOSE##* }, no version on this card}"
        lines+="    WRONG: $path holds $what$same; its name's history:"$'\n'"${history[$NAME]}"
      fi
    done < <(cd "$3/$row" 2>/dev/null && find . -type f -print0 | xargs -0 -r sha256sum)
  done < <(grep '^row ' "$4" | cut -d' ' -f2-)

  local tsk_exact=0 missed=0
  local -A seen=()
  while read -r sha rel; do
    rel=${rel#./}
    plain_name "$rel"
    [[ "${tsk_versions[$NAME]:-} " == *" $sha "* ]] || continue
    [ -z "${seen[$NAME/$sha]+x}" ] || continue
    seen[$NAME/$sha]=1
    tsk_exact=$((tsk_exact + 1))
    if [ -z "${ours[$NAME/$sha]+x}" ]; then
      missed=$((missed + 1))
      what=$(grep -F -- "/$NAME" "$4" | grep '^row ' | cut -d' ' -f3 | sort | uniq -c | tr -s ' \n' ' ')
      lines+="    tsk exact, ours not: $rel (${owner[$sha]}); our rows of that name: ${what:-none};"
      lines+=" ours wrote:${ours_any[$NAME]:- nothing}; its name's history:"$'\n'"${history[$NAME]}"
    fi
  done < <(cd "$5" && find . -type f -print0 | xargs -0 -r sha256sum)

  local failed
  failed=$(sed -n 's/^apart [0-9]* failed \([0-9]*\):.*/\1/p' "$4")
  printf '%s' "$lines"
  local provable=-
  [ "${7:-}" != yes ] || provable=$kept_apart
  aged_lines+=("$(printf '%-34s %9s %5s %5s %5s %6s %5s %9s %8s' "$1" $recovered $exact $wrong $kept_apart $failed \
    $tsk_exact $missed $provable)")
  echo "  $1: ours recovered $recovered (exact $exact, WRONG $wrong, unnamed $unnamed of which $foreign no file's bytes)," \
    "apart $kept_apart (exact $apart_exact), failed ${failed:-?};" \
    "tsk_recover -e exact $tsk_exact; tsk exact but ours not $missed"
}

# One aged card: the deleted-files mode, then (FAT and NTFS) the formatted
# mode on a copy formatted again with the same layout.
aged_lines=()
run_aged() {  # $1: name, $2: kind for the driver, $3: image, $4: the format command, without the image,
  # $5: tsk_recover's options (a FAT32 of fewer than 65,525 clusters must be named one),
  # $6: yes when the times order every write, $7: set to leave out where WRONG bytes came from
  local mode image out tsk
  for mode in deleted formatted; do
    image=$3
    if [ $mode = formatted ]; then
      [ -n "$4" ] || continue
      image=$3.formatted
      cp --sparse=always "$3" "$image"
      $4 "$image" >/dev/null 2>&1
    fi
    out=$aged/out-$1-$mode tsk=$aged/tsk-$1-$mode
    mkdir -p "$out" "$tsk"
    echo "== $1, $mode"
    VESK_DISKS=$image "$build/fs_recovery_bench" "$2" "$out" ${mode/deleted/} rows >"$out.log"
    grep -E '^(partition|results|apart|scan) ' "$out.log" | sed 's/^/  vesk: /'
    tsk_recover ${5:-} -e "$image" "$tsk" >/dev/null 2>&1 || true
    aged_report "$1 $mode" "$3.hist" "$out" "$out.log" "$tsk" "$([ $mode = deleted ] && echo deleted || echo all)" \
      "$([ $mode = deleted ] && echo "${6:-}")" "${7:-}"
  done
}

[ "$only" != large ] || clocks=
if [ "$only" != old ]; then
  for clk in $clocks; do
    # The card as its writer leaves it, on a clock that runs, stops or
    # goes back; the lying clocks write files of known kinds too.
    sfx=-$clk cards=$plan.kinds lying=lying ordered=yes
    [ "$clk" != running ] || sfx= cards=$plan lying=
    [ "$clk" != frozen ] || ordered=no

    image=$aged/fat16$sfx.img
    mkfs.fat -C -F 16 -s 8 "$image" 32768 >/dev/null
    run_plan "$image" mtools "$cards" "$clk"
    run_aged aged-fat16$sfx fat "$image" "mkfs.fat -F 16 -s 8" "" $ordered

    image=$aged/fat32$sfx.img
    mkfs.fat -C -F 32 -s 1 "$image" 65536 >/dev/null
    run_plan "$image" mtools "$cards" "$clk"
    run_aged aged-fat32$sfx fat "$image" "mkfs.fat -F 32 -s 1" "" $ordered

    image=$aged/fat32-fusefat$sfx.img
    mkfs.fat -C -F 32 -s 8 "$image" 65536 >/dev/null
    fuse_mount fusefat "$image" $lying
    run_plan "$image" mounted-ascii "$cards" "$clk"
    fuse_unmount
    run_aged aged-fat32-fusefat$sfx fat "$image" "mkfs.fat -F 32 -s 8" "-f fat32"

    image=$aged/exfat$sfx.img
    truncate -s 64M "$image"
    mkfs.exfat -c 4K "$image" >/dev/null
    fuse_mount exfat "$image" $lying
    run_plan "$image" mounted "$cards" "$clk"
    fuse_unmount
    run_aged aged-exfat$sfx exfat "$image" ""

    # NTFS orders nothing by the entries' times.
    [ "$clk" = running ] || continue
    image=$aged/ntfs.img
    truncate -s 64M "$image"
    mkntfs -F -Q "$image" >/dev/null 2>&1
    fuse_mount ntfs "$image"
    run_plan "$image" mounted "$cards" "$clk"
    fuse_unmount
    run_aged aged-ntfs ntfs "$image" "mkntfs -F -Q"
  done

  if [ -n "$large" ]; then
    image=$aged/fat16-large.img
    mkfs.fat -C -F 16 -s 8 "$image" 245760 >/dev/null
    run_plan "$image" mtools "$plan.large" running
    run_aged aged-fat16-large fat "$image" "mkfs.fat -F 16 -s 8" "" yes quick
  fi

  echo "== aged cards (WRONG, tsk-not-ours and provable must be 0)"
  printf '%-34s %9s %5s %5s %5s %6s %5s %9s %8s\n' card recovered exact WRONG apart failed tsk tsk-not-ours provable
  printf '%s\n' "${aged_lines[@]}"
fi
echo "done in $SECONDS s"
