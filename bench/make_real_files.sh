#!/bin/sh
# Makes real files of the kinds the carver tests make (ImageMagick, cjpeg,
# groff, ffmpeg, sqlite3, gcc, tar, zip, 7z, gzip, bzip2, xz, qpdf, and text
# written here) in WORKDIR/files and lists them, one "KIND PATH" a line, in
# WORKDIR/list.txt. Kinds whose tool is missing are left out.
#
#   bench/make_real_files.sh WORKDIR
#   bench/make_real_files.sh --help    this text, and nothing is made
# Sizes: about a hundred files, from under 1 KiB to a few MiB each, some
# 40 MiB in all (measured with every tool installed).
set -eu
case ${1:-} in -h | --help) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
work=$1
mkdir -p "$work/files" "$work/members"
cd "$work/files"
list=$work/list.txt
: >"$list"
have() { command -v "$1" >/dev/null 2>&1; }
add() { [ -s "$2" ] && echo "$1 $work/files/$2" >>"$list"; return 0; }

# Pictures.
if have convert; then
  for i in 1 2 3 4; do
    size=$((160 * i))x$((120 * i))
    convert -seed $i -size "$size" plasma:fractal -quality 85 p$i.jpg && add jpg p$i.jpg
    convert -seed $((i + 10)) -size "$size" plasma:fractal p$i.png && add png p$i.png
    convert -seed $((i + 20)) -size "$size" plasma:fractal p$i.gif && add gif p$i.gif
    convert -seed $((i + 30)) -size "$size" plasma:fractal bmp3:p$i.bmp && add bmp p$i.bmp
    convert -seed $((i + 40)) -size "$size" plasma:fractal p$i.tif && add tif p$i.tif
    convert -seed $((i + 50)) -size "$size" plasma:fractal -compress lzw l$i.tif && add tif l$i.tif
    convert -seed $((i + 60)) -size "$size" plasma:fractal p$i.psd && add psd p$i.psd
    convert -seed $((i + 70)) -size "$size" plasma:fractal -compress none n$i.psd && add psd n$i.psd
    convert -seed $((i + 80)) -size "$size" plasma:fractal p$i.pcx && add pcx p$i.pcx
    convert -seed $((i + 90)) -size "$size" plasma:fractal p$i.ppm && add pnm p$i.ppm
  done
  if have cjpeg; then
    convert -seed 5 -size 800x600 plasma:fractal q.ppm
    cjpeg -progressive -quality 80 q.ppm >prog.jpg && add jpg prog.jpg
    cjpeg -restart 2 -quality 90 q.ppm >restart.jpg && add jpg restart.jpg
  fi
fi

# PostScript documents typeset by groff from manual pages.
if have groff; then
  for page in ls cp tar; do
    src=$(man -w "$page" 2>/dev/null || true)
    [ -n "$src" ] && zcat -f "$src" | groff -man -Tps >"$page.ps" 2>/dev/null && add ps "$page.ps"
  done
fi

# The files of the text, PDF and ZIP carving tests (qpdf, zip, xmllint and
# Python's writers), each under its own extension.
if python3 "$root/tests/carver_text/make_text_files.py" "$work/files/text" >/dev/null 2>&1; then
  for f in "$work"/files/text/*.*; do
    name=${f##*/}
    add "${name##*.}" "text/$name"
  done
fi

# Text: UTF-8 outside Latin-1, web pages, XML.
python3 - <<'EOF'
lines = ["第%d行：数据恢复的测试文本，包含中文字符。Line %d of the test text — “quoted” ✓\n" % (i, i) for i in range(4000)]
body = "".join(lines)
with open("utf8.txt", "w", encoding="utf-8") as f:
    f.write(body[:60000])
with open("page.html", "w", encoding="utf-8") as f:
    f.write("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<html><head><title>页面</title></head><body>\n")
    for i in range(300):
        f.write("<p>Paragraph %d: plain text of a web page, 段落 %d.</p>\n" % (i, i))
    f.write("</body></html>\n")
with open("plain.html", "w") as f:
    f.write("<html><head><title>plain</title></head><body>\n")
    for i in range(200):
        f.write("<p>Paragraph %d of a plain ASCII page.</p>\n" % i)
    f.write("</body>\n</html>\n")
with open("data.xml", "w", encoding="utf-8") as f:
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<records>\n")
    for i in range(6000):
        f.write("  <record id=\"%d\"><name>名称%d</name><city>Zürich — 東京</city></record>\n" % (i, i))
    f.write("</records>\n")
with open("notes.txt", "w") as f:
    for i in range(400):
        f.write("This is line %d of a plain English note that the carver should find as text.\n" % i)
EOF
for f in utf8.txt notes.txt; do add txt $f; done
for f in page.html plain.html; do add html $f; done
add xml data.xml
have xmllint && xmllint --format data.xml >formatted.xml 2>/dev/null && add xml formatted.xml

# Archives and compressed files.
cp /usr/share/common-licenses/GPL-3 gpl.txt 2>/dev/null || head -c 30000 /etc/services >gpl.txt
have gzip && gzip -9 -c gpl.txt >gpl.gz && add gz gpl.gz
have bzip2 && bzip2 -c gpl.txt >gpl.bz2 && add bz2 gpl.bz2
have xz && xz -c gpl.txt >gpl.xz && add xz gpl.xz
have zip && zip -q -r docs.zip gpl.txt notes.txt p1.png && add zip docs.zip
have 7z && 7z a -bd -y docs.7z gpl.txt p2.png >/dev/null && add 7z docs.7z
if have tar; then
  cp p1.jpg p2.png notes.txt gpl.txt "$work/members/" 2>/dev/null || true
  tar --format=gnu -cf gnu.tar -C "$work/members" . && add tar gnu.tar
  tar --format=posix -cf posix.tar -C "$work/members" . && add tar posix.tar
  # A picture member of its own that starts on a block boundary.
  tar -cf pics.tar p3.jpg p4.jpg prog.jpg 2>/dev/null && add tar pics.tar
fi

# Databases.
if have sqlite3; then
  for ps in 1024 4096; do
    sqlite3 db$ps.sqlite "PRAGMA page_size=$ps; CREATE TABLE t(a INTEGER, b TEXT);
      WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000)
      INSERT INTO t SELECT x, printf('row %d of the table', x) FROM c;" && add sqlite db$ps.sqlite
  done
fi

# Executables and objects.
if have gcc; then
  printf '#include <stdio.h>\nint main(void) { puts("hello"); return 0; }\n' >hello.c
  gcc -O2 -o hello hello.c && add elf hello
  gcc -O0 -g -o hello_g hello.c && add elf hello_g
  gcc -c -o hello.o hello.c && add elf hello.o
fi
cp /bin/true true.bin && add elf true.bin

# Sound and video.
if have ffmpeg; then
  ff() { ffmpeg -nostdin -y -hide_banner -loglevel error "$@"; }
  ff -f lavfi -i sine=frequency=440:duration=2 a.wav && add wav a.wav
  ff -f lavfi -i sine=frequency=330:duration=3 -c:a libmp3lame a.mp3 2>/dev/null && add mp3 a.mp3
  ff -f lavfi -i sine=frequency=550:duration=2 a.flac && add flac a.flac
  ff -f lavfi -i testsrc=duration=1:size=160x120:rate=10 -pix_fmt yuv420p a.mp4 && add mp4 a.mp4
  ff -f lavfi -i testsrc=duration=1:size=160x120:rate=10 -pix_fmt yuv420p a.mov && add mov a.mov
  ff -f lavfi -i testsrc=duration=1:size=160x120:rate=10 a.avi && add avi a.avi
  ff -f lavfi -i testsrc=duration=1:size=160x120:rate=10 a.mkv && add mkv a.mkv
  ff -f lavfi -i testsrc=duration=1:size=160x120:rate=10 a.flv && add flv a.flv
fi
