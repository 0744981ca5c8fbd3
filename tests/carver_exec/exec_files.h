// Test files of the kinds "dpx" to "frm": made by real tools where Debian
// has one (ffmpeg, ImageMagick, ewfacquire, the mingw-w64 binutils,
// mkfs.fat, mke2fs), else built by hand from the format's fields.
#pragma once

#include <string>
#include <vector>

#include "scratch_dir.h"

namespace exec_files {

using bytes = std::vector<unsigned char>;

void put_le16(bytes &b, size_t at, unsigned v);
void put_le32(bytes &b, size_t at, unsigned v);
void put_be32(bytes &b, size_t at, unsigned v);
void put_be64(bytes &b, size_t at, unsigned long long v);
void put_text(bytes &b, size_t at, const std::string &text);
bytes text_bytes(const std::string &text);

// Runs a shell command in `dir`; true when it succeeded.
bool run_in(const ScratchDir &dir, const std::string &command);

// Hand-made files, each a minimal valid instance of its format.
bytes make_emf();                             // header, one record, end-of-file record
bytes make_evt();                             // header, one event, end-of-file record
bytes make_dxf();                             // text DXF ending in "EOF"
bytes make_fcs(unsigned long long data_end);  // $ENDDATA in the text, DE = 0
bytes make_fits_8bit(unsigned width, unsigned height);
bytes make_dpx_le(unsigned size);  // little-endian ("XPDS") DPX of `size` bytes
bytes make_ecryptfs(unsigned long long plain_size, size_t length);
bytes make_fh5(unsigned size, size_t length);
bytes make_flp(unsigned data_length);
bytes make_frm();
bytes make_dss(unsigned char version, size_t length);  // 2 dss, 3 ds2
bytes with_magic(size_t offset, const bytes &magic, size_t length, unsigned char fill = 0x20);

// A PE image made with the mingw-w64 binutils: an executable with a version
// resource (OriginalFilename unless `internal_only`), stripped or with its
// COFF symbol table, or a DLL. Empty when the tools are missing.
bytes make_pe(const ScratchDir &dir, const std::string &name, bool dll, bool strip, bool internal_only = false);
bool have_mingw();

}  // namespace exec_files
