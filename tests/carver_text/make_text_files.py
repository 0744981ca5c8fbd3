#!/usr/bin/env python3
"""Makes the files of the text, PDF and ZIP carving tests in OUTDIR.

  make_text_files.py OUTDIR

PDFs are written by qpdf from a small hand-made document (plain,
linearized, and with an incremental update appended by hand); OpenDocument
and Office Open XML packages are ZIPs with their members in the order the
office suites write them; jar by fastjar; plain, ZIP64 and streamed
archives by zip; a streamed archive with data descriptors by zipfile over a
stream that cannot seek; xml by xmllint; plist by plistlib; the other text
files are written here. Text files that end where their text stops are
sized so that their last 512-byte block holds more than 9 bytes of text.
"""
import io
import os
import plistlib
import re
import subprocess
import sys
import zipfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
work = os.path.join(out, "work")
os.makedirs(work, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def write(name, data):
    if isinstance(data, str):
        data = data.encode("ascii")
    with open(path(name), "wb") as f:
        f.write(data)


def run(args, **kwargs):
    subprocess.run(args, check=True, **kwargs)


def sized_text(head, line, tail, blocks=3):
    """head, repeated lines and tail, the whole more than `blocks` blocks
    long and ending well inside its last block."""
    text = head
    n = 0
    while True:
        whole = text + tail
        if len(whole) > blocks * 512 and 64 <= len(whole) % 512 <= 448:
            return whole
        text += line.format(n=n)
        n += 1


# --- PDF -----------------------------------------------------------------

XMP = (b"<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
       b"<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
       b"xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
       b"<rdf:Description rdf:about='' xmlns:xap='http://ns.adobe.com/xap/1.0/' "
       b"xap:CreateDate='2010-05-04T03:02:01'/>\n"
       b"</rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>")


def hand_pdf():
    content = b"BT /F1 24 Tf 72 700 Td (Carving test page) Tj ET"
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 6 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Metadata /Subtype /XML /Length %d >>\nstream\n" % len(XMP) + XMP + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Title (Report) /Producer (hand) >>",
    ]
    pdf = b"%PDF-1.4\n"
    offsets = []
    for i, obj in enumerate(objs):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n" % (i + 1) + obj + b"\nendobj\n"
    xref = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for offset in offsets:
        pdf += b"%010d 00000 n \n" % offset
    pdf += b"trailer\n<< /Size %d /Root 1 0 R /Info 7 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return pdf


def incremental_update(pdf):
    """The document with a new information dictionary appended as an update."""
    trailer = pdf[pdf.rindex(b"trailer"):]
    info = int(re.search(rb"/Info (\d+) 0 R", trailer).group(1))
    root = int(re.search(rb"/Root (\d+) 0 R", trailer).group(1))
    size = int(re.search(rb"/Size (\d+)", trailer).group(1))
    prev = int(re.findall(rb"startxref\s+(\d+)", pdf)[-1])
    update = pdf
    offset = len(update)
    update += b"%d 0 obj\n<< /Title (Updated) /Producer (hand) >>\nendobj\n" % info
    xref = len(update)
    update += b"xref\n0 1\n0000000000 65535 f \n%d 1\n%010d 00000 n \n" % (info, offset)
    update += b"trailer\n<< /Size %d /Root %d 0 R /Info %d 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
        size, root, info, prev, xref)
    return update


with open(os.path.join(work, "hand.pdf"), "wb") as f:
    f.write(hand_pdf())
run(["qpdf", os.path.join(work, "hand.pdf"), path("plain.pdf")])
run(["qpdf", "--linearize", os.path.join(work, "hand.pdf"), path("linearized.pdf")])
with open(path("plain.pdf"), "rb") as f:
    write("incremental.pdf", incremental_update(f.read()))
run(["qpdf", "--check", path("incremental.pdf")], stdout=subprocess.DEVNULL)

# --- Office documents ----------------------------------------------------

PARAGRAPHS = "".join("<w:p><w:r><w:t>Paragraph %d of the carving test.</w:t></w:r></w:p>" % i for i in range(40))


def package(name, members, first_stored=False):
    with zipfile.ZipFile(path(name), "w", zipfile.ZIP_DEFLATED) as z:
        for i, (member, data) in enumerate(members):
            z.writestr(member, data, zipfile.ZIP_STORED if first_stored and i == 0 else zipfile.ZIP_DEFLATED)


package("document.odt", [
    ("mimetype", "application/vnd.oasis.opendocument.text"),
    ("content.xml", '<?xml version="1.0"?><office:document-content><office:body><office:text>'
     + "".join("<text:p>Line %d</text:p>" % i for i in range(60)) + "</office:text></office:body>"
     "</office:document-content>"),
    ("styles.xml", '<?xml version="1.0"?><office:document-styles/>'),
    ("meta.xml", '<?xml version="1.0"?><office:document-meta/>'),
    ("META-INF/manifest.xml", '<?xml version="1.0"?><manifest:manifest/>'),
], first_stored=True)

package("document.docx", [
    ("[Content_Types].xml", '<?xml version="1.0"?><Types><Override PartName="/word/document.xml"/></Types>'),
    ("_rels/.rels", '<?xml version="1.0"?><Relationships/>'),
    ("word/document.xml", '<?xml version="1.0"?><w:document><w:body>' + PARAGRAPHS + "</w:body></w:document>"),
    ("word/_rels/document.xml.rels", '<?xml version="1.0"?><Relationships/>'),
    ("docProps/core.xml", '<?xml version="1.0"?><cp:coreProperties/>'),
    ("docProps/app.xml", '<?xml version="1.0"?><Properties/>'),
])

package("sheet.xlsx", [
    ("[Content_Types].xml", '<?xml version="1.0"?><Types><Override PartName="/xl/workbook.xml"/></Types>'),
    ("_rels/.rels", '<?xml version="1.0"?><Relationships/>'),
    ("xl/workbook.xml", '<?xml version="1.0"?><workbook><sheets><sheet name="One"/></sheets></workbook>'),
    ("xl/_rels/workbook.xml.rels", '<?xml version="1.0"?><Relationships/>'),
    ("xl/worksheets/sheet1.xml", '<?xml version="1.0"?><worksheet><sheetData>'
     + "".join('<row r="%d"><c><v>%d</v></c></row>' % (i, i * i) for i in range(80)) + "</sheetData></worksheet>"),
    ("docProps/app.xml", '<?xml version="1.0"?><Properties/>'),
])

package("slides.pptx", [
    ("[Content_Types].xml", '<?xml version="1.0"?><Types><Override PartName="/ppt/presentation.xml"/></Types>'),
    ("_rels/.rels", '<?xml version="1.0"?><Relationships/>'),
    ("ppt/presentation.xml", '<?xml version="1.0"?><p:presentation/>'),
    ("ppt/_rels/presentation.xml.rels", '<?xml version="1.0"?><Relationships/>'),
    ("ppt/slides/slide1.xml", '<?xml version="1.0"?><p:sld>'
     + "".join("<a:t>Point %d</a:t>" % i for i in range(60)) + "</p:sld>"),
    ("docProps/app.xml", '<?xml version="1.0"?><Properties/>'),
])

# --- Archives ------------------------------------------------------------

members = os.path.join(work, "members")
os.makedirs(os.path.join(members, "com/example"), exist_ok=True)
with open(os.path.join(members, "readme.txt"), "w") as f:
    f.write("Archive made for the carving test.\n")
with open(os.path.join(members, "numbers.txt"), "w") as f:
    f.write("".join("%d\n" % i for i in range(1500)))
with open(os.path.join(members, "com/example/Main.java"), "w") as f:
    f.write("public final class Main { public static void main(String[] a) {} }\n")

run(["zip", "-q", "-X", path("plain.zip"), "readme.txt", "numbers.txt"], cwd=members)
run(["zip", "-q", "-X", "-fz", path("zip64.zip"), "readme.txt", "numbers.txt"], cwd=members)
with open(path("streamed.zip"), "wb") as f:
    numbers = subprocess.run(["seq", "1", "3000"], check=True, stdout=subprocess.PIPE).stdout
    zipper = subprocess.Popen(["zip", "-q", "-", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    f.write(zipper.communicate(numbers)[0])
    if zipper.returncode != 0:
        sys.exit("zip - - failed")
run(["fastjar", "-cf", path("app.jar"), "-C", members, "com"])


class Unseekable(io.RawIOBase):
    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


stream = Unseekable()
with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("readme.txt", "w") as member:
        member.write(b"Archive written to a stream.\n" * 40)
    with z.open("numbers.txt", "w") as member:
        member.write("".join("%d\n" % i for i in range(900)).encode())
write("descriptors.zip", bytes(stream.data))

# --- Text ----------------------------------------------------------------

write("script.sh", sized_text("#!/bin/sh\n# Copies the test files.\nset -e\n",
                              'cp "source_{n}.dat" "target_{n}.dat"\n', "echo done\n"))
write("script.bash", sized_text("#!/bin/bash\n# Counts the test files.\ncount=0\n",
                                "count=$((count + {n}))\n", 'echo "$count"\n'))
write("script.pl", sized_text("#!/usr/bin/perl -w\nuse strict;\nmy $total = 0;\n",
                              "$total += {n};\n", 'print "$total\\n";\n'))
write("page.html", sized_text('<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN">\n<html>\n<head><title>Test</title></head>\n'
                              "<body>\n", "<div>Row {n} of the carving test page</div>\n", "</body>\n</html>\n"))
write("page5.html", sized_text('<!doctype html>\n<html lang="en">\n<head><title>Test</title></head>\n<body>\n',
                               "<div>Row {n} of the second test page</div>\n", "</body>\n</html>"))
catalog = "<catalog>" + "".join('<book id="%d"><title>Volume %d</title><pages>%d</pages></book>' % (i, i, 100 + i)
                                for i in range(40)) + "</catalog>"
write("data.xml", subprocess.run(["xmllint", "--format", "-"], input=catalog.encode(), check=True,
                                 stdout=subprocess.PIPE).stdout)
write("image.svg", '<?xml version="1.0" encoding="UTF-8"?>\n'
      '<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">\n'
      + "".join('  <circle cx="%d" cy="%d" r="5" fill="blue"/>\n' % (10 + i * 4, 10 + i * 3) for i in range(40))
      + "</svg>\n")
write("settings.plist", plistlib.dumps({"Name": "Carving test", "Count": 42,
                                        "Items": ["item %d" % i for i in range(60)]}))
write("table.csv", sized_text("id;name;city\n", "{n};person {n};town {n}\n", "999;last person;last town\n"))
PROSE = ("The recovery tool reads every sector of the disk and looks for the opening bytes of known "
         "files. When a text file has no fixed opening, the tool looks at the letters themselves. ")
write("notes.txt", sized_text("Notes on the recovery test\n\n", PROSE + "Paragraph {n}.\n\n", "The end.\n"))
