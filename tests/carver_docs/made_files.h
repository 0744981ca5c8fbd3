// Small files of the kinds "1cd" to "drw" and "doc" for the tests: made by
// the real tools where Debian has them, else laid out by hand from the
// formats' header tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace docs_test {

typedef std::vector<unsigned char> bytes;

// Reproducible filler bytes.
bytes noise(size_t n, uint32_t seed);

bytes text_bytes(const std::string &s);
void append(bytes &b, const bytes &more);
void append(bytes &b, const std::string &text);
void put_le16(bytes &b, size_t at, uint32_t v);
void put_le32(bytes &b, size_t at, uint32_t v);
void put_le64(bytes &b, size_t at, uint64_t v);
void put_be32(bytes &b, size_t at, uint32_t v);
void put_be64(bytes &b, size_t at, uint64_t v);
// `head` at the start, then noise up to `size` bytes.
bytes headed(const bytes &head, size_t size, uint32_t seed);

// Runs a shell command in the scratch folder and reads `output` back; empty
// when the tool is missing or fails.
bytes tool_output(const ScratchDir &scratch, const char *tool, const std::string &command, const std::string &output);

// Hand-made files with a known end.
bytes make_ace(const std::vector<bytes> &members);
bytes make_ab(const std::vector<uint32_t> &block_lengths);
bytes make_bac(const std::vector<uint32_t> &block_lengths);
// Blender file: `pointer` '_' (20-byte block headers) or '-' (24), `order`
// 'v' (little-endian) or 'V'; blocks of the given data lengths, then ENDB.
bytes make_blend(char pointer, char order, const std::vector<uint32_t> &data_lengths);
// Core Audio file: "desc" and the given chunks (type, data length); a
// length of -1 writes an unknown size.
bytes make_caf(const std::vector<std::pair<std::string, int64_t>> &chunks);
// A file ending in `footer` and then `tail` bytes of 0x11.
bytes make_footed(const bytes &head, size_t body, const bytes &footer, size_t tail, uint32_t seed);

}  // namespace docs_test
