#!/usr/bin/python3
# Archives whose members keep their sizes in data descriptors (flag bit 3),
# as real writers make them, into the folder given: Python's zipfile over a
# stream it cannot seek (every member so, as office suites write their
# documents), Info-ZIP's zip from a pipe and with -fd, the Java jar tool,
# 7-Zip writing to a pipe, and the jars and documents Debian ships that
# hold such members. Where a writer's input can be sized, a member's local
# header lands on a 4096-byte boundary of the archive, where a carver
# looking at every cluster meets it. Two archives lose the descriptors'
# signatures (a form the format allows and readers accept), one nests an
# archive of descriptors in a stored member. Every archive is checked with
# Python's reader (and unzip -t when it is there); the names, one a line,
# go to list.txt. Tools or packages that are missing leave their archives
# out.
#
#   make_streamed_archives.py FOLDER
import glob
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(83)
when = (2026, 12, 17, 9, 30, 0)
made = []


class Unseekable:
    """A stream with write and flush only: zipfile then writes every member
    with a data descriptor."""

    def __init__(self):
        self.data = bytearray()

    def write(self, b):
        self.data += b
        return len(b)

    def flush(self):
        pass


def noise(n):
    return rng.randbytes(n)


def prose(n, seed):
    words = ["carved", "sector", "cluster", "archive", "member", "folder", "photo", "card", "format", "descriptor",
             "stream", "deflate", "stored", "central", "directory", "local", "header", "signature", "recover"]
    r = random.Random(seed)
    text = []
    size = 0
    while size < n:
        w = r.choice(words)
        text.append(w)
        size += len(w) + 1
    return (" ".join(text))[:n].encode()


def headers(data):
    at = []
    i = data.find(b"PK\x03\x04")
    while i >= 0:
        at.append(i)
        i = data.find(b"PK\x03\x04", i + 1)
    return at


def lands(data, boundary=4096):
    return any(h > 0 and h % boundary == 0 for h in headers(data))


def streamed(members, force_zip64=False):
    """members: (name, bytes, method) in order, written through an unseekable
    stream."""
    stream = Unseekable()
    with zipfile.ZipFile(stream, "w") as z:
        for name, data, method in members:
            info = zipfile.ZipInfo(name, when)
            info.compress_type = method
            with z.open(info, "w", force_zip64=force_zip64) as w:
                w.write(data)
    return bytes(stream.data)


def landed(build, n):
    """The archive build(n), n grown from the value given until a member
    header lands on 4096 (each byte more moves the headers after the sized
    member on by about one)."""
    for _ in range(40):
        data = build(n)
        if lands(data):
            return data
        n += max(1, min((4096 - h % 4096) % 4096 for h in headers(data)[1:]))
    sys.exit("no size lands a member header on 4096")


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
    made.append(name)


def drop_descriptor_signatures(data):
    """The same archive with every data descriptor's signature taken out
    and the central directory's offsets moved to match."""
    e = data.rfind(b"PK\x05\x06")
    count, cd_size, cd_offset = struct.unpack("<HII", data[e + 10:e + 20])
    # Where each member's descriptor signature lies, from the directory.
    cuts = []
    o = cd_offset
    entries = []
    for _ in range(count):
        flags, method = struct.unpack("<HH", data[o + 8:o + 12])
        comp, = struct.unpack("<I", data[o + 20:o + 24])
        nl, el, cl = struct.unpack("<HHH", data[o + 28:o + 34])
        local, = struct.unpack("<I", data[o + 42:o + 46])
        extra = data[o + 46 + nl:o + 46 + nl + el]
        if comp == 0xFFFFFFFF:
            i = 0
            while i + 4 <= len(extra):
                tag, size = struct.unpack("<HH", extra[i:i + 4])
                if tag == 1:
                    # ZIP64: uncompressed then compressed size.
                    comp, = struct.unpack("<Q", extra[i + 12:i + 20])
                i += 4 + size
        lnl, lel = struct.unpack("<HH", data[local + 26:local + 30])
        end = local + 30 + lnl + lel + comp
        if flags & 8:
            assert data[end:end + 4] == b"PK\x07\x08"
            cuts.append(end)
        entries.append(o)
        o += 46 + nl + el + cl
    shift = lambda at: at - sum(1 for c in cuts if c < at) * 4
    body = bytearray()
    last = 0
    for c in cuts:
        body += data[last:c]
        last = c + 4
    body += data[last:]
    moved = len(cuts) * 4
    d = bytearray(body)
    for o in entries:
        o -= moved
        local, = struct.unpack("<I", d[o + 42:o + 46])
        d[o + 42:o + 46] = struct.pack("<I", shift(local))
    e -= moved
    d[e + 16:e + 20] = struct.pack("<I", cd_offset - moved)
    return bytes(d)


def state_first_sizes(data):
    """The same archive with its first member's sizes in its local header
    and no descriptor after it, as office suites write "mimetype"."""
    flags, = struct.unpack("<H", data[6:8])
    nl, el = struct.unpack("<HH", data[26:30])
    e = data.rfind(b"PK\x05\x06")
    cd_offset, = struct.unpack("<I", data[e + 16:e + 20])
    o = cd_offset
    comp, = struct.unpack("<I", data[o + 20:o + 24])
    crc_sizes = data[o + 16:o + 28]
    end = 30 + nl + el + comp
    assert flags & 8 and data[end:end + 4] == b"PK\x07\x08"
    d = bytearray(data[:end] + data[end + 16:])
    d[6:8] = struct.pack("<H", flags & ~8)
    d[14:26] = crc_sizes
    o -= 16
    cflags, = struct.unpack("<H", d[o + 8:o + 10])
    d[o + 8:o + 10] = struct.pack("<H", cflags & ~8)
    count, = struct.unpack("<H", d[e - 16 + 10:e - 16 + 12])
    for _ in range(count):
        local, = struct.unpack("<I", d[o + 42:o + 46])
        if local > 0:
            d[o + 42:o + 46] = struct.pack("<I", local - 16)
        cnl, cel, ccl = struct.unpack("<HHH", d[o + 28:o + 34])
        o += 46 + cnl + cel + ccl
    d[e - 16 + 16:e - 16 + 20] = struct.pack("<I", cd_offset - 16)
    return bytes(d)


S, D = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED

# Python's zipfile over a stream: deflated members, the second header on 4096.
write("streamed_deflated.zip",
      landed(lambda n: streamed([("noise.bin", noise(n), D), ("readme.txt", prose(9000, 1), D),
                                 ("notes/list.txt", prose(20000, 2), D)]), 3900))
# Stored members only: a stored member has no end but its descriptor.
write("streamed_stored.zip",
      landed(lambda n: streamed([("first.txt", prose(n, 3), S), ("second.bin", noise(7000), S),
                                 ("third.txt", prose(3000, 4), S)]), 3950))
# ZIP64 descriptors (24 bytes), as zipfile writes them when told to.
write("streamed_zip64.zip",
      landed(lambda n: streamed([("big.bin", noise(n), D), ("small.txt", prose(5000, 5), D),
                                 ("stored.txt", prose(2000, 6), S)], force_zip64=True), 3900))
# An OpenDocument text as office suites write it: "mimetype" stored first
# with its sizes stated, then the parts, each with a descriptor.
odt_parts = [
    ("mimetype", b"application/vnd.oasis.opendocument.text", S),
    ("Pictures/100000000000.png", None, S),
    ("content.xml", b'<?xml version="1.0"?><office:document-content>' + prose(30000, 7) + b"</office:document-content>", D),
    ("styles.xml", b'<?xml version="1.0"?><office:document-styles>' + prose(8000, 8) + b"</office:document-styles>", D),
    ("meta.xml", b'<?xml version="1.0"?><office:document-meta/>', D),
    ("settings.xml", b'<?xml version="1.0"?><office:settings>' + prose(3000, 9) + b"</office:settings>", D),
    ("META-INF/manifest.xml", b'<?xml version="1.0"?><manifest:manifest/>', D),
]
write("document.odt",
      landed(lambda n: state_first_sizes(
          streamed([(name, data if data is not None else noise(n), m) for name, data, m in odt_parts])),
             3850))


def ooxml(folder, main, media):
    types = ('<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Override PartName="/%s/%s"/></Types>' % (folder, main)).encode()
    rels = b'<?xml version="1.0"?><Relationships><Relationship Id="rId1" Target="' + \
        (folder + "/" + main).encode() + b'"/></Relationships>'

    def build(n):
        parts = [("[Content_Types].xml", types, D), ("_rels/.rels", rels, D),
                 ("%s/%s" % (folder, main), b'<?xml version="1.0"?><root>' + prose(40000, 10) + b"</root>", D),
                 ("docProps/core.xml", b'<?xml version="1.0"?><cp:coreProperties/>', D)]
        for i in range(media):
            parts.append(("%s/media/image%d.jpeg" % (folder, i + 1), noise(n + 3000 * i), S))
        parts.append(("%s/styles.xml" % folder, b'<?xml version="1.0"?><styles>' + prose(6000, 11) + b"</styles>", D))
        return streamed(parts)
    return build


write("slides.pptx", landed(ooxml("ppt", "presentation.xml", 6), 60000))
write("report.docx", landed(ooxml("word", "document.xml", 1), 2000))
write("sheet.xlsx", landed(ooxml("xl", "workbook.xml", 1), 2000))
# An archive of descriptors stored inside another: its descriptors are not
# the outer member's.
inner = streamed([("inner.txt", prose(6000, 12), D), ("inner.bin", noise(3000), S)])
write("nested.zip",
      landed(lambda n: streamed([("pad.bin", noise(n), S), ("inner.zip", inner, S),
                                 ("after.txt", prose(4000, 13), D)]), 3950))
# An empty member: its descriptor right after its header.
write("empty_member.zip",
      landed(lambda n: streamed([("empty.txt", b"", S), ("noise.bin", noise(n), S), ("empty.bin", b"", D),
                                 ("last.txt", prose(5000, 14), D)]), 3950))
# Descriptors without their signature.
write("unsigned_descriptors.zip",
      landed(lambda n: drop_descriptor_signatures(
          streamed([("noise.bin", noise(n), D), ("stored.txt", prose(6000, 15), S),
                    ("text.txt", prose(9000, 16), D)])), 3900))
write("unsigned_zip64.zip",
      landed(lambda n: drop_descriptor_signatures(
          streamed([("noise.bin", noise(n), S), ("text.txt", prose(9000, 17), D)], force_zip64=True)),
             3950))

# Real tools.
work = os.path.join(out, ".work")


def tool_archive(name, tool, command, n, lands_on_4096=True):
    """Runs `command` (a shell line in an empty folder holding first.bin of
    n random bytes and text.txt), n grown as landed() grows it, until the
    archive it leaves in the file "archive" has a member header on 4096
    (one of a single member has none to land)."""
    if shutil.which(tool) is None:
        return

    def build(n):
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        with open(os.path.join(work, "first.bin"), "wb") as f:
            f.write(noise(n))
        with open(os.path.join(work, "text.txt"), "wb") as f:
            f.write(prose(12000, 18))
        subprocess.run(command, shell=True, cwd=work, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        with open(os.path.join(work, "archive"), "rb") as f:
            return f.read()
    write(name, landed(build, n) if lands_on_4096 else build(n))


tool_archive("zip_fd.zip", "zip", "zip -q -X -fd archive.zip first.bin text.txt && mv archive.zip archive",
             3950)
tool_archive("zip_to_pipe.zip", "zip", "zip -q -X - first.bin text.txt | cat > archive", 3950)
tool_archive("zip_stored_to_pipe.zip", "zip", "zip -q -X -0 - first.bin text.txt | cat > archive",
             3950)
# From a pipe: one member named "-", ZIP64 descriptors unless -fz- is given.
tool_archive("zip_from_pipe.zip", "zip", "cat first.bin text.txt | zip -q - - | cat > archive", 4000, False)
tool_archive("zip_from_pipe_32.zip", "zip", "cat first.bin text.txt | zip -q -fz- - - | cat > archive",
             4000, False)
tool_archive("java.jar", "jar", "jar cf archive first.bin text.txt", 3900)
tool_archive("7z_to_pipe.zip", "7z", "7z a -tzip -so x.zip first.bin text.txt | cat > archive", 3900)
shutil.rmtree(work, ignore_errors=True)

# Real archives Debian ships whose members have descriptors.
for path in ["/usr/share/java/java-atk-wrapper.jar", "/usr/share/java/jsr305.jar",
             "/usr/share/java/geronimo-annotation-1.3-spec.jar", "/usr/share/java/gettext.jar",
             "/usr/share/java/plexus-classworlds.jar", "/usr/share/java/plexus-interpolation.jar",
             "/usr/share/java/wagon-http-shaded.jar"] + \
        sorted(glob.glob("/usr/share/forensics-samples/original-files/text*/*.docx")) + \
        sorted(glob.glob("/usr/share/forensics-samples/original-files/text*/*.odt")):
    if os.path.isfile(path):
        with open(path, "rb") as f:
            data = f.read()
        write(os.path.basename(path), data)

for name in made:
    path = os.path.join(out, name)
    with zipfile.ZipFile(path) as z:
        if z.testzip() is not None:
            sys.exit(name + ": damaged")
    if shutil.which("unzip") is not None:
        subprocess.run(["unzip", "-tqq", path], check=True)
with open(os.path.join(out, "list.txt"), "w") as f:
    for name in made:
        f.write(name + "\n")
