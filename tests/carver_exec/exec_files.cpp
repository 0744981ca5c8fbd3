// Test files of the kinds "dpx" to "frm" (see exec_files.h).
#include "exec_files.h"

#include <cstring>

namespace exec_files {

// Stores the low byte of v at `at` and the next byte after it; bits above 16 are dropped, and b
// must already hold both bytes, as for the other writers here.
void put_le16(bytes &b, size_t at, unsigned v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}
// Little-endian: byte i takes bits 8*i and up, so 0x10000 is written as 00 00 01 00.
void put_le32(bytes &b, size_t at, unsigned v) {
  for (int i = 0; i < 4; i++)
    b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
// Big-endian: the top byte comes first, so 0x12345678 is written as 12 34 56 78.
void put_be32(bytes &b, size_t at, unsigned v) {
  for (int i = 0; i < 4; i++)
    b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
// The high half goes at `at` and the low half four bytes on, which makes one big-endian 64-bit
// value.
void put_be64(bytes &b, size_t at, unsigned long long v) {
  put_be32(b, at, static_cast<unsigned>(v >> 32));
  put_be32(b, at + 4, static_cast<unsigned>(v));
}
// Copies the text without a terminating zero over bytes already in b, which must be long enough.
void put_text(bytes &b, size_t at, const std::string &text) {
  memcpy(b.data() + at, text.data(), text.size());
}
bytes text_bytes(const std::string &text) {
  return bytes(text.begin(), text.end());
}

// The path is wrapped in single quotes and the command runs in a subshell after the cd, so
// relative names in it resolve inside the scratch folder.
bool run_in(const ScratchDir &dir, const std::string &command) {
  return run_quiet("cd '" + dir.path() + "' && ( " + command + " )");
}

// A 108-byte header record, a 16-byte record and a 20-byte end record; offset 48 holds the whole
// size, 144, and offset 52 the record count, 3.
bytes make_emf() {
  bytes b(108 + 16 + 20, 0);
  put_le32(b, 0, 1);  // EMR_HEADER
  put_le32(b, 4, 108);
  put_text(b, 40, " EMF");
  put_le32(b, 44, 0x10000);
  put_le32(b, 48, static_cast<unsigned>(b.size()));
  put_le32(b, 52, 3);
  put_le32(b, 108, 10);  // EMR_SETWINDOWORGEX
  put_le32(b, 112, 16);
  put_le32(b, 124, 14);  // EMR_EOF
  put_le32(b, 128, 20);
  return b;
}

// A 0x30-byte header, one 0x60-byte record at 0x30 and a 0x28-byte end record at 0x90. The end
// record repeats the header's 0x30 and 0x90 at +20 and +24, and the event record's size also sits
// in its last four bytes, at 0x30 + 0x5C.
bytes make_evt() {
  bytes b(0x30 + 0x60 + 0x28, 0);
  put_le32(b, 0, 0x30);
  put_text(b, 4, "LfLe");
  put_le32(b, 8, 1);
  put_le32(b, 12, 1);
  put_le32(b, 16, 0x30);
  put_le32(b, 20, 0x90);
  put_le32(b, 24, 2);
  put_le32(b, 28, 1);
  put_le32(b, 32, 0x10000);
  put_le32(b, 44, 0x30);
  put_le32(b, 0x30, 0x60);  // one event record
  put_text(b, 0x34, "LfLe");
  put_le32(b, 0x38, 1);
  put_le32(b, 0x30 + 0x5C, 0x60);
  const size_t eof = 0x90;  // the end-of-file record
  put_le32(b, eof, 0x28);
  put_le32(b, eof + 4, 0x11111111);
  put_le32(b, eof + 8, 0x22222222);
  put_le32(b, eof + 12, 0x33333333);
  put_le32(b, eof + 16, 0x44444444);
  put_le32(b, eof + 20, 0x30);
  put_le32(b, eof + 24, 0x90);
  put_le32(b, eof + 28, 2);
  put_le32(b, eof + 32, 1);
  put_le32(b, eof + 36, 0x28);
  return b;
}

// Group-code and value lines: a header section, then 40 LINE entities whose first x is 0.0 to
// 39.0, then ENDSEC and EOF.
bytes make_dxf() {
  std::string text = "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1009\n  0\nENDSEC\n";
  for (int i = 0; i < 40; i++)
    text += "  0\nLINE\n  8\n0\n 10\n" + std::to_string(i) + ".0\n 20\n0.0\n 11\n1.0\n 21\n1.0\n";
  text += "  0\nENDSEC\n  0\nEOF\n";
  return text_bytes(text);
}

// The text segment starts at 58, the 10-byte version plus six 8-wide fields, and ends at 58 + its
// size - 1. The data is declared from 1000 to data_end, and 0x5A pads the file to data_end + 9
// bytes.
bytes make_fcs(unsigned long long data_end) {
  std::string text = "/$BEGINANALYSIS/0/$ENDANALYSIS/0/$BEGINDATA/1000/$ENDDATA/" + std::to_string(data_end) +
                     "/$BYTEORD/1,2,3,4/$DATATYPE/F/$MODE/L/$NEXTDATA/0/$PAR/1/$TOT/10/";
  std::string header = "FCS3.0    ";
  char fields[64];
  snprintf(fields, sizeof(fields), "%8u%8zu%8u%8u%8u%8u", 58, 58 + text.size() - 1, 0, 0, 0, 0);
  header += fields;
  bytes b = text_bytes(header + text);
  b.resize(data_end + 9, 0x5A);
  return b;
}

// Each card is padded with spaces to 80 bytes and the header to one 2880-byte block. Pixels are
// then padded with zeros to whole blocks: for example, 100 by 50 gives 5000 bytes, two blocks,
// 8640 bytes in all.
bytes make_fits_8bit(unsigned width, unsigned height) {
  std::string cards;
  auto card = [&](const std::string &text) { cards += text + std::string(80 - text.size(), ' '); };
  card("SIMPLE  =                    T");
  card("BITPIX  =                    8");
  card("NAXIS   =                    2");
  card("NAXIS1  =                  " + std::to_string(width));
  card("NAXIS2  =                  " + std::to_string(height));
  card("CREA_DAT= '2012-06-13T22:12:28'");
  card("END");
  cards.resize(2880, ' ');
  bytes b = text_bytes(cards);
  const size_t data = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < data; i++)
    b.push_back(static_cast<unsigned char>(i * 7));
  b.resize(2880 + (data + 2879) / 2880 * 2880, 0);
  return b;
}

// Offset 4 puts the image data at 2048 and offset 16 repeats the total size; only bytes from 2048
// on get the pattern.
bytes make_dpx_le(unsigned size) {
  bytes b(size, 0);
  put_text(b, 0, "XPDS");
  put_le32(b, 4, 2048);
  put_text(b, 8, "V1.0");
  put_le32(b, 16, size);
  for (size_t i = 2048; i < b.size(); i++)
    b[i] = static_cast<unsigned char>(i * 13 + 1);
  return b;
}

// Bytes 0 to 7 hold plain_size; the value at 8 is repeated at 12, XORed with a fixed constant. The
// pattern after byte 16 always has its low bit set, so none of those bytes is zero.
bytes make_ecryptfs(unsigned long long plain_size, size_t length) {
  bytes b(length, 0);
  put_be64(b, 0, plain_size);
  put_be32(b, 8, 0x12345678);
  put_be32(b, 12, 0x12345678 ^ 0x3C81B7F5);
  for (size_t i = 16; i < b.size(); i++)
    b[i] = static_cast<unsigned char>(i * 31 + 7) | 1;
  return b;
}

// The size at offset 8 is written as given and is not tied to length; every byte after the first
// 12 is 0x33.
bytes make_fh5(unsigned size, size_t length) {
  bytes b(length, 0x33);
  put_text(b, 0, "AGD1");
  b[4] = 0xBE, b[5] = 0xB8, b[6] = 0xBB, b[7] = 0xCE;
  put_be32(b, 8, size);
  return b;
}

// A header chunk of length 6 holding three 16-bit fields, then an FLdt chunk whose length equals
// the data_length bytes of 0x41 after it, so the file ends at exactly 22 + data_length.
bytes make_flp(unsigned data_length) {
  bytes b(22 + data_length, 0x41);
  put_text(b, 0, "FLhd");
  put_le32(b, 4, 6);
  put_le16(b, 8, 0);
  put_le16(b, 10, 16);
  put_le16(b, 12, 96);
  put_text(b, 14, "FLdt");
  put_le32(b, 18, data_length);
  return b;
}

bytes make_frm() {
  std::string text = "#UGC:2 DWGFORM 1234 370 3 1 0 0 1 0 0 1\n";
  for (int i = 0; i < 50; i++)
    text += "#LINE " + std::to_string(i) + " 0 0 10 10\n";
  text += "#END_OF_UGC\n";
  return text_bytes(text);
}

// Byte 0 is the version, and it picks which three-letter tag goes at 1; length must reach 50 for
// the text at 38.
bytes make_dss(unsigned char version, size_t length) {
  bytes b(length, 0x15);
  b[0] = version;
  put_text(b, 1, version == 2 ? "dss" : "ds2");
  put_text(b, 38, "120613221228");
  return b;
}

// The magic must fit within length when it starts at offset.
bytes with_magic(size_t offset, const bytes &magic, size_t length, unsigned char fill) {
  bytes b(length, fill);
  memcpy(b.data() + offset, magic.data(), magic.size());
  return b;
}

// cpp is needed as well because windres is told to use it as its preprocessor.
bool have_mingw() {
  return have_tool("x86_64-w64-mingw32-as") && have_tool("x86_64-w64-mingw32-ld") &&
         have_tool("x86_64-w64-mingw32-windres") && have_tool("cpp");
}

// internal_only leaves out OriginalFilename, so only InternalName names the file. Any missing tool
// or failing step gives empty bytes.
bytes make_pe(const ScratchDir &dir, const std::string &name, bool dll, bool strip, bool internal_only) {
  if (!have_mingw())
    return {};
  const std::string asm_file = name + ".s", rc = name + ".rc";
  std::string code = ".text\n.globl start\nstart:\n  ret\n.data\nvalue: .quad 0x1122334455667788\n";
  std::string strings = "      VALUE \"CompanyName\", \"Vesk test\"\n      VALUE \"InternalName\", \"inner\"\n";
  if (!internal_only)
    strings += "      VALUE \"OriginalFilename\", \"setup.exe\"\n";
  const std::string version =
      "1 VERSIONINFO\nFILEVERSION 1,0,0,0\nPRODUCTVERSION 1,0,0,0\nBEGIN\n"
      "  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"040904B0\"\n    BEGIN\n" +
      strings +
      "    END\n  END\n  BLOCK \"VarFileInfo\"\n  BEGIN\n"
      "    VALUE \"Translation\", 0x409, 1200\n  END\nEND\n";
  if (!write_file(dir.file(asm_file), bytes(code.begin(), code.end())) ||
      !write_file(dir.file(rc), bytes(version.begin(), version.end())))
    return {};
  const std::string out = name + (dll ? ".dll" : ".exe");
  const std::string link = std::string("x86_64-w64-mingw32-ld ") + (dll ? "--dll " : "--subsystem windows ") +
                           (strip ? "-s " : "") + "-e start " + name + ".o " + name + "_rc.o -o " + out;
  // The steps run in this order because the link needs both object files, the code and the version
  // resource.
  if (!run_in(dir, "x86_64-w64-mingw32-as " + asm_file + " -o " + name + ".o") ||
      !run_in(dir, "x86_64-w64-mingw32-windres --preprocessor=cpp -i " + rc + " -o " + name + "_rc.o") ||
      !run_in(dir, link))
    return {};
  return read_file(dir.file(out));
}

}  // namespace exec_files
