// Files of the image, disk image and archive, music and video and
// application data kinds for the recogniser tests: made by real tools where
// Debian has one (giflib's gif2rgb and gifbuild, gzip, tar, gpg, icotool,
// xorriso, the colour profiles of icc-profiles-free), else built from the
// formats' header fields.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "carver/carver.h"
#include "jpg_test_data.h"
#include "scratch_dir.h"

namespace family_samples {

using bytes_t = std::vector<unsigned char>;
using jpg_test::run_grouped;

// Writes the low 32 bits of v most significant byte first into b[at..at+3]. Those bytes must
// already exist, since nothing grows the vector; 0x01020304 becomes 01 02 03 04.
inline void put_be32(bytes_t &b, size_t at, u32 v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
// The little-endian twin of put_be32: 0x01020304 becomes 04 03 02 01 at b[at..at+3].
inline void put_le32(bytes_t &b, size_t at, u32 v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
// Writes only the low 16 bits of v, high byte first, so 702 becomes 0x02 0xBE and anything above
// 0xFFFF is dropped.
inline void put_be16(bytes_t &b, size_t at, u32 v) {
  b[at] = static_cast<unsigned char>(v >> 8);
  b[at + 1] = static_cast<unsigned char>(v);
}

// Takes an explicit length so that NUL bytes inside a literal header, such as those of the gho and
// imb headers, are kept rather than ending the copy.
inline bytes_t text_bytes(const char *text, size_t length) { return bytes_t(text, text + length); }

// Bytes that no recogniser of these kinds takes for a header.
inline bytes_t body(size_t size, unsigned seed) {
  bytes_t out(size);
  // Steps through the alphabet by 7 modulo 26, so every 26 bytes hold each lower-case letter once
  // and seed only shifts the start: seed 3 gives 'd', 'k', 'r', 'y', 'f'.
  for (size_t i = 0; i < size; i++) out[i] = static_cast<unsigned char>('a' + (i * 7 + seed) % 26);
  return out;
}

// a is taken by value, so the caller's first vector is left as it was and the result is a new
// vector holding a then b.
inline bytes_t concat(bytes_t a, const bytes_t &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A square RGBA PNG picture, for icotool.
inline bytes_t make_png(u32 side) {
  // Appends one PNG chunk: a big-endian length that counts only the data, the four-letter type,
  // the data, and a CRC-32 over the type and data but not the length.
  auto chunk = [](bytes_t &out, const char *type, const bytes_t &data) {
    bytes_t head(8);
    put_be32(head, 0, static_cast<u32>(data.size()));
    memcpy(&head[4], type, 4);
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), data.begin(), data.end());
    // The sum starts from the four type letters in head, which are the same bytes just copied to
    // out.
    uLong crc = crc32(0, &head[4], 4);
    // crc32 over a null buffer restarts the sum: an empty chunk adds nothing.
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    bytes_t tail(4);
    put_be32(tail, 0, static_cast<u32>(crc));
    out.insert(out.end(), tail.begin(), tail.end());
  };
  // The eight-byte signature that every PNG starts with.
  bytes_t png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  bytes_t ihdr(13, 0);
  put_be32(ihdr, 0, side);
  put_be32(ihdr, 4, side);
  // Bit depth 8 and colour type 6, RGBA with 8-bit channels, so each pixel below takes four bytes;
  // the last three IHDR bytes stay zero.
  ihdr[8] = 8;
  ihdr[9] = 6;
  chunk(png, "IHDR", ihdr);
  bytes_t raw;
  for (u32 y = 0; y < side; y++) {
    // Each scanline starts with filter type 0 (none), so raw holds side × (1 + 4 × side) bytes:
    // 4128 for the 32-pixel icon.
    raw.push_back(0);
    for (u32 x = 0; x < side; x++) {
      // The casts wrap above 255; for side 32, x × 8 reaches only 248 and (x + y) × 4 at most 248.
      raw.push_back(static_cast<unsigned char>(x * 8));
      raw.push_back(static_cast<unsigned char>(y * 8));
      raw.push_back(static_cast<unsigned char>((x + y) * 4));
      // Some transparency: icotool then keeps 32 bits per pixel.
      raw.push_back(static_cast<unsigned char>(x < side / 2 ? 255 : 128));
    }
  }
  // compressBound gives the largest size compress can need. compress then lowers packed_size to
  // the bytes it wrote, and the resize drops the rest before the data goes into IDAT.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  bytes_t packed(packed_size);
  compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(packed_size);
  chunk(png, "IDAT", packed);
  // IEND carries no data, so its CRC covers only the type letters.
  chunk(png, "IEND", {});
  return png;
}

// An HDF4 file: one data-descriptor block at 4 with two descriptors whose
// data follows it.
inline bytes_t make_hdf() {
  // The four magic bytes that start an HDF4 file; the descriptor block follows at offset 4.
  bytes_t out = {0x0E, 0x03, 0x13, 0x01};
  // Six header bytes, a 16-bit descriptor count and a 32-bit next-block offset, plus two 12-byte
  // descriptors: 30 bytes.
  bytes_t block(6 + 2 * 12, 0);
  put_be16(block, 0, 2);
  // A next-block offset of 0 ends the chain, so this file has one block.
  put_be32(block, 2, 0);
  // Data starts right after the block, at 4 + 30 = 34.
  const u32 data_at = 4 + static_cast<u32>(block.size());
  // Each descriptor is a 16-bit tag, a 16-bit reference, a 32-bit offset and a 32-bit length; this
  // one covers bytes 34 to 133.
  put_be16(block, 6, 30);
  put_be16(block, 8, 1);
  put_be32(block, 10, data_at);
  put_be32(block, 14, 100);
  // The second descriptor follows straight on at 134 for 250 bytes, so the data ends at 384.
  put_be16(block, 18, 702);
  put_be16(block, 20, 2);
  put_be32(block, 22, data_at + 100);
  put_be32(block, 26, 250);
  out = concat(out, block);
  // 350 filler bytes after the 34 header bytes make the file exactly 384 bytes long, the end of
  // the last descriptor's data.
  return concat(out, body(350, 3));
}

struct sample {
  std::string name;
  bytes_t bytes;
  // The recogniser kind the sample must be carved as; family_scan_test filters samples by it to
  // build each family's list.
  const file_kind *kind;
  // Compared with the carved name's text after its first dot, which is how double extensions such
  // as xml.gz and tar.gz are checked.
  std::string extension;
  bool exact;  // carved at its exact size; else only its start is compared
};

// True only when every named program is found and the sRGB profile is readable; otherwise the scan
// test skips instead of failing.
inline bool have_tools() {
  for (const char *tool : {"gif2rgb", "gifbuild", "gzip", "tar", "gpg", "gpgconf", "icotool", "xorriso"})
    if (!have_tool(tool)) return false;
  return access("/usr/share/color/icc/sRGB.icc", R_OK) == 0;
}

// A GIF89a with a comment, a graphic control extension and two frames: the
// description of `gif` with those blocks added, built again by gifbuild.
inline bool make_animated_gif(const std::string &gif, const std::string &out) {
  // gifbuild -d writes the GIF as text. awk adds a comment block and a graphics control block
  // before the line "image # 1", sed appends a copy of that image renamed "image # 2", and
  // gifbuild compiles the text back. Each step runs only if the one before it succeeded.
  return run_grouped("gifbuild -d " + shell_quote(gif) + " > " + shell_quote(gif + ".txt")) &&
         run_grouped(
             "awk '/^image # 1/{print \"comment\\nmade for a carving test\\nend\\n\\ngraphics control\\n"
             "\\tdisposal mode 2\\n\\tuser input flag off\\n\\tdelay 10\\n\\ttransparent index -1\\nend\\n\"} "
             "{print}' " +
             shell_quote(gif + ".txt") + " > " + shell_quote(gif + ".anim")) &&
         run_grouped("sed -n '/^image # 1/,$p' " + shell_quote(gif + ".txt") + " | sed 's/image # 1/image # 2/' >> " +
                     shell_quote(gif + ".anim")) &&
         run_grouped("gifbuild " + shell_quote(gif + ".anim") + " > " + shell_quote(out));
}

// The gpg files: a secret RSA key with its encryption subkey, messages
// encrypted to it (small, and large, signed and written in partial
// lengths) and messages encrypted with a passphrase.
inline bool make_gpg_files(const std::string &d) {
  // A keyring of its own inside the scratch directory, created with mode 700 before gpg uses it,
  // keeps these keys out of the user's home keyring.
  const std::string home = d + "gnupg";
  // --batch and --no-tty keep gpg from prompting, and --trust-model always lets it encrypt to the
  // new, uncertified key.
  const std::string gpg = "GNUPGHOME=" + shell_quote(home) + " gpg --batch --no-tty --trust-model always ";
  // The encryption subkey is added to the primary key's fingerprint, read from field 10 of the
  // first fpr line of the colon listing; both keys get an empty passphrase.
  const bool made =
      run_grouped("mkdir -m 700 " + shell_quote(home)) &&
      run_grouped(gpg + "--passphrase '' --quick-gen-key 'Carver Test <carver@example.org>' rsa2048 default never") &&
      run_grouped(
          gpg + "--passphrase '' --quick-add-key $(" + gpg +
          "--with-colons --list-keys carver@example.org | awk -F: '/^fpr/{print $10; exit}') rsa2048 encr never") &&
      run_grouped("echo 'a short message' > " + shell_quote(d + "message.txt")) &&
      run_grouped("head -c 150000 /dev/urandom > " + shell_quote(d + "message.bin")) &&
      run_grouped(gpg + "--export-secret-keys > " + shell_quote(d + "secret.gpg")) &&
      run_grouped(gpg + "-e -r carver@example.org -o " + shell_quote(d + "encrypted.gpg") + " " +
                  shell_quote(d + "message.txt")) &&
      run_grouped(gpg + "-s -e -r carver@example.org -o " + shell_quote(d + "signed.gpg") + " " +
                  shell_quote(d + "message.bin")) &&
      run_grouped(gpg + "--passphrase secret --pinentry-mode loopback -c -o " + shell_quote(d + "symmetric.gpg") + " " +
                  shell_quote(d + "message.txt")) &&
      run_grouped(gpg + "--passphrase secret --pinentry-mode loopback -c -o " + shell_quote(d + "symmetric_large.gpg") +
                  " " + shell_quote(d + "message.bin"));
  // Runs whether or not the steps succeeded, stopping the agents started for this home so none is
  // left running; its result does not count.
  run_quiet("GNUPGHOME=" + shell_quote(home) + " gpgconf --kill all");
  return made;
}

// Every sample, in the order they are laid out. Empty (with a failure
// recorded) when a tool failed.
inline std::vector<sample> make_samples(const ScratchDir &dir) {
  // The paths below are built by plain appending, so d carries the trailing slash.
  const std::string d = dir.path() + "/";
  std::vector<sample> out;
  // Order matters: noise.rgb is made before gif2rgb reads it, the texts before gzip and tar, and
  // iso_root before xorriso. gzip -k keeps notes.txt and list.xml for the later steps. The 9216
  // random bytes are exactly 64 × 48 pixels × 3 bytes for gif2rgb -s 64 48.
  const std::vector<std::string> commands = {
      "head -c 9216 /dev/urandom > " + shell_quote(d + "noise.rgb"),
      "gif2rgb -1 -s 64 48 " + shell_quote(d + "noise.rgb") + " > " + shell_quote(d + "still.gif"),
      "seq 1 3000 > " + shell_quote(d + "notes.txt"),
      "gzip -k -9 " + shell_quote(d + "notes.txt"),
      "printf '<?xml version=\"1.0\"?>\\n<list>%s</list>\\n' \"$(seq -s, 1 2000)\" > " + shell_quote(d + "list.xml"),
      "gzip -k " + shell_quote(d + "list.xml"),
      "tar -C " + shell_quote(d) + " -czf " + shell_quote(d + "archive.tar.gz") + " notes.txt list.xml",
      "icotool -c -o " + shell_quote(d + "icon.ico") + " " + shell_quote(d + "icon.png"),
      "mkdir -p " + shell_quote(d + "iso_root") + " && cp " + shell_quote(d + "notes.txt") + " " +
          shell_quote(d + "iso_root/"),
      "xorriso -as mkisofs -quiet -V CARVE -o " + shell_quote(d + "volume.iso") + " " + shell_quote(d + "iso_root"),
  };
  // icon.png must exist before the icotool command in the list runs.
  if (!write_file(d + "icon.png", make_png(32))) {
    ADD_FAILURE() << "cannot write the PNG picture";
    return out;
  }
  // The first failing command stops the whole build and returns the still empty list with a
  // failure recorded.
  for (const std::string &command : commands) {
    if (!run_grouped(command)) {
      ADD_FAILURE() << "failed: " << command;
      return out;
    }
  }
  if (!make_animated_gif(d + "still.gif", d + "animated.gif") || !make_gpg_files(d)) {
    ADD_FAILURE() << "gifbuild or gpg failed";
    return out;
  }
  // Reads a file from the scratch directory; an empty result is caught by the loop at the end.
  auto file = [&](const char *name) { return read_file(d + name); };

  // Push order is layout order: scan_family pairs the i-th filtered sample with the i-th offset.
  out.push_back({"GIF87a from gif2rgb", file("still.gif"), &file_kind_gif, "gif", true});
  out.push_back({"GIF89a from gifbuild", file("animated.gif"), &file_kind_gif, "gif", true});
  out.push_back({"gzip of a text", file("notes.txt.gz"), &file_kind_gz, "gz", true});
  out.push_back({"gzip of XML", file("list.xml.gz"), &file_kind_gz, "xml.gz", true});
  out.push_back({"gzip of a tar archive", file("archive.tar.gz"), &file_kind_gz, "tar.gz", true});
  out.push_back({"secret key", file("secret.gpg"), &file_kind_gpg, "gpg", true});
  out.push_back({"encrypted message", file("encrypted.gpg"), &file_kind_gpg, "gpg", true});
  out.push_back({"signed and encrypted message", file("signed.gpg"), &file_kind_gpg, "gpg", true});
  out.push_back({"passphrase message", file("symmetric.gpg"), &file_kind_gpg, "gpg", true});
  out.push_back({"large passphrase message", file("symmetric_large.gpg"), &file_kind_gpg, "gpg", true});
  out.push_back({"icon", file("icon.ico"), &file_kind_ico, "ico", true});
  // The two colour profiles come straight from the system directory that have_tools checks.
  out.push_back({"sRGB profile", read_file("/usr/share/color/icc/sRGB.icc"), &file_kind_icc, "icc", true});
  out.push_back({"grey profile", read_file("/usr/share/color/icc/Gray.icc"), &file_kind_icc, "icc", true});
  out.push_back({"ISO image", file("volume.iso"), &file_kind_iso, "iso", true});

  // Kinds without a tool: built from their header fields.
  out.push_back({"fs", concat(text_bytes("FS21", 4), body(900, 1)), &file_kind_fs, "fs", false});
  // Like the other bare headers marked false, the carver may keep more than the sample, so only
  // its start is compared.
  out.push_back({"gam", concat(text_bytes("GAPP\x07\x02", 6), body(900, 2)), &file_kind_gam, "gam", false});
  // 2416 bytes in all, the size header_check_gct reports for this header in the checks test, so
  // the carve must match exactly.
  out.push_back({"gct", concat(text_bytes("JLGEN2XFI", 9), body(2416 - 9, 3)), &file_kind_gct, "gct", true});
  {
    // The explicit length 16 keeps the NUL bytes that fill most of this header.
    bytes_t gho = concat(text_bytes("\xFE\xEF\x01\x00\x00\x00\x00\x00\x01\x01\0\0\0\0\0\0", 16), body(700, 4));
    out.push_back({"gho", gho, &file_kind_gho, "gho", false});
  }
  // The gm6 and gmd samples share file_kind_gm6 and differ only in header bytes 4 to 7, from which
  // the kind picks the extension.
  out.push_back({"gm6", concat(text_bytes("\x91\xD5\x12\x00\x58\x02\x00\x00", 8), body(600, 5)), &file_kind_gm6,
                 "gm6", false});
  out.push_back({"gmd", concat(text_bytes("\x91\xD5\x12\x00\xF4\x01\x00\x00", 8), body(600, 6)), &file_kind_gm6,
                 "gmd", false});
  // A header, filler and a 13-byte tail; the sample is marked exact, so the carve must end right
  // after that tail.
  out.push_back({"gp5",
                 concat(concat(text_bytes("\x18" "FICHIER GUITAR PRO v5.00", 24), body(1500, 7)),
                        text_bytes("\0\0\0\x01\0\0\0\x40\0\0\0\0\0", 13)),
                 &file_kind_gp5, "gp5", true});
  out.push_back({"hdf", make_hdf(), &file_kind_hdf, "hdf", true});
  out.push_back({"hds", concat(text_bytes("WithoutFreeSpace\x02\0\0\0", 20), body(800, 8)), &file_kind_hds, "hds",
                 false});
  // Two copies of the same four-byte marker, one at the start and one followed by 76 filler bytes;
  // being exact, the carve must end 80 bytes after the second marker.
  out.push_back({"hr9",
                 concat(concat(text_bytes("\xC0\xDE\xCA\xFE\0\0\0\0Heredis\x99\x20", 17), body(1200, 9)),
                        concat(text_bytes("\xC0\xDE\xCA\xFE", 4), body(76, 10))),
                 &file_kind_hr9, "hr9", true});
  {
    // Three 2048-byte sectors, 6144 bytes; since the sample is exact, the big-endian 2 at 28 must
    // yield (2 + 1) × 2048.
    bytes_t ifo = concat(text_bytes("DVDVIDEO-VTS", 12), body(3 * 2048 - 12, 11));
    put_be32(ifo, 28, 2);
    out.push_back({"ifo", ifo, &file_kind_ifo, "ifo", true});
  }
  out.push_back({"imb", concat(text_bytes("\x01\0\0\0Incredimail ", 16), body(700, 12)), &file_kind_imb, "imb",
                 false});
  out.push_back({"it", concat(text_bytes("IMPM", 4), body(900, 13)), &file_kind_it, "it", false});
  {
    // 8 + 1492 = 1500 bytes, and the little-endian 1500 written at 8 is the size expected back, so
    // the carve is exact.
    bytes_t itu = concat(text_bytes("mhbd\x68\0\0\0", 8), body(1492, 14));
    put_le32(itu, 8, 1500);
    out.push_back({"itu", itu, &file_kind_itu, "itu", true});
  }
  {
    // 3 × 4096 = 12288 bytes with a little-endian 2 at 280. The header test turns 5 into 6 × 4096,
    // so this declares 3 pages; the sample is still not exact, since the file check may keep bytes
    // after them.
    bytes_t indd = concat(text_bytes("\x06\x06\xED\xF5\xD8\x1D\x46\xE5\xBD\x31\xEF\xE7\xFE\x74\xB7\x1D" "DOCUMENT", 24),
                          body(3 * 4096 - 24, 15));
    put_le32(indd, 280, 2);
    // The file check keeps up to 40 KiB after the declared pages.
    out.push_back({"indd", indd, &file_kind_indd, "indd", false});
  }
  // A single empty sample empties the whole list, so the caller sees the same empty result as for
  // a tool failure.
  for (const sample &s : out) {
    if (s.bytes.empty()) {
      ADD_FAILURE() << "cannot read the sample " << s.name;
      out.clear();
      break;
    }
  }
  return out;
}

}  // namespace family_samples
