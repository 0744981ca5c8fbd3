// Makers of the test files (see made_files.h).
#include "made_files.h"

#include "engine/common/support.h"

namespace docs_test {

bytes noise(size_t n, uint32_t seed) {
  bytes out(n);
  // The seed is scaled and offset by one so that seed 0 starts from state 1 rather than 0, which
  // xorshift would keep at 0 forever.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    // This is an xorshift step (13, 17, 5), where each state depends only on the previous one. The
    // same seed and length therefore give the same bytes on every run. Each output byte is bits 8
    // to 15 of the state.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<unsigned char>(x >> 8);
  }
  return out;
}

bytes text_bytes(const std::string &s) { return bytes(s.begin(), s.end()); }

void append(bytes &b, const bytes &more) { b.insert(b.end(), more.begin(), more.end()); }
void append(bytes &b, const std::string &text) { b.insert(b.end(), text.begin(), text.end()); }

// The low byte goes first and only the low 16 bits of v are written. b must already hold at + 2
// bytes, because nothing is resized.
void put_le16(bytes &b, size_t at, uint32_t v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}
void put_le32(bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_le64(bytes &b, size_t at, uint64_t v) {
  put_le32(b, at, static_cast<uint32_t>(v));
  put_le32(b, at + 4, static_cast<uint32_t>(v >> 32));
}
// The most significant byte goes first: 0x01020304 becomes 01 02 03 04 at b[at..at+3]. b must
// already be long enough.
void put_be32(bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
void put_be64(bytes &b, size_t at, uint64_t v) {
  put_be32(b, at, static_cast<uint32_t>(v >> 32));
  put_be32(b, at + 4, static_cast<uint32_t>(v));
}

// A head already as long as size, or longer, comes back unchanged and is not cut down.
bytes headed(const bytes &head, size_t size, uint32_t seed) {
  bytes out = head;
  if (out.size() < size) append(out, noise(size - out.size(), seed));
  return out;
}

// Each failure, whether the tool is missing or the command fails, gives an empty result, which
// callers treat as "skip". The command runs after a cd into the scratch folder, so relative file
// names in it land there.
bytes tool_output(const ScratchDir &scratch, const char *tool, const std::string &command, const std::string &output) {
  if (!have_tool(tool)) return {};
  if (!run_quiet("cd '" + scratch.path() + "' && " + command)) return {};
  return read_file(scratch.file(output));
}

bytes make_ace(const std::vector<bytes> &members) {
  bytes out;
  // Each block is a 4-byte head followed by the body. The head holds the low 16 bits of the CRC
  // over the body, then the body length, both LE16.
  auto block = [&](unsigned type, unsigned flags, const bytes &rest) {
    // From the type byte on: type, flags, then the block's own fields.
    bytes body = {static_cast<unsigned char>(type), 0, 0};
    put_le16(body, 1, flags);
    append(body, rest);
    // The CRC covers only the body and is taken after the flags and fields are in place, so any
    // change to the body must come before this line.
    const uint32_t crc = crc32_update(body.data(), static_cast<unsigned>(body.size()), 0xFFFFFFFF);
    bytes head(4);
    put_le16(head, 0, crc & 0xFFFF);
    put_le16(head, 2, static_cast<uint32_t>(body.size()));
    append(out, head);
    append(out, body);
  };
  // The main header is block type 0: the "**ACE**" text, eight version and flag bytes, then eight
  // zero bytes.
  bytes main = text_bytes("**ACE**");
  append(main, bytes{20, 20, 2, 0, 0, 0, 0, 0});
  append(main, bytes(8, 0));
  block(0, 0, main);
  // Each member gets a type-1 block with flags 1. Its fields are the member size as LE32, 16
  // spaces and the name "memberN". The member's raw bytes follow the block directly, so the file
  // ends exactly after the last member's bytes.
  for (size_t i = 0; i < members.size(); i++) {
    bytes rest(4);
    put_le32(rest, 0, static_cast<uint32_t>(members[i].size()));
    append(rest, bytes(16, 0x20));
    append(rest, "member" + std::to_string(i));
    block(1, 1, rest);
    append(out, members[i]);
  }
  return out;
}

bytes make_ab(const std::vector<uint32_t> &block_lengths) {
  bytes out;
  for (size_t i = 0; i < block_lengths.size(); i++) {
    // The noise fills the whole block length and the 8-byte header overwrites its start, so each
    // length must be at least 8. Only the first block carries 0x1A at byte 2; the rest carry 0x01.
    // For example, {40, 300, 1000, 8} gives 1348 bytes.
    bytes b = noise(block_lengths[i], 40 + static_cast<uint32_t>(i));
    b[0] = 'L';
    b[1] = 'J';
    b[2] = i == 0 ? 0x1A : 0x01;
    b[3] = 0;
    put_be32(b, 4, block_lengths[i]);
    append(out, b);
  }
  return out;
}

bytes make_bac(const std::vector<uint32_t> &block_lengths) {
  bytes out;
  for (size_t i = 0; i < block_lengths.size(); i++) {
    bytes b = noise(block_lengths[i], 50 + static_cast<uint32_t>(i));
    // Each block holds its BE32 length at 4, its BE32 index at 8 and "BB02" at 12..15, while bytes
    // 0..3 stay noise. A length below 16 would write past the block.
    put_be32(b, 4, block_lengths[i]);
    put_be32(b, 8, static_cast<uint32_t>(i));
    b[12] = 'B', b[13] = 'B', b[14] = '0', b[15] = '2';
    append(out, b);
  }
  return out;
}

bytes make_blend(char pointer, char order, const std::vector<uint32_t> &data_lengths) {
  // Every block is a header of 20 or 24 bytes plus its data. The code is at 0, and the length at 4
  // is little-endian only for 'v'. With ('_', 'v', {100, 900, 40}) the size is 12 + 120 + 920 + 60
  // + 20 = 1132, the last 20 being the ENDB block.
  const size_t header = pointer == '-' ? 24 : 20;
  bytes out = text_bytes(std::string("BLENDER") + pointer + order + "279");
  auto block = [&](const char *code, uint32_t length, uint32_t seed) {
    bytes b = noise(header + length, seed);
    for (int i = 0; i < 4; i++) b[i] = static_cast<unsigned char>(code[i]);
    if (order == 'v')
      put_le32(b, 4, length);
    else
      put_be32(b, 4, length);
    append(out, b);
  };
  for (size_t i = 0; i < data_lengths.size(); i++) block("DATA", data_lengths[i], 60 + static_cast<uint32_t>(i));
  block("ENDB", 0, 70);
  return out;
}

bytes make_caf(const std::vector<std::pair<std::string, int64_t>> &chunks) {
  // The file starts with "caff", version 1 and flags 0. Each chunk is a 4-byte type, a BE64 size
  // and the data.
  bytes out = {'c', 'a', 'f', 'f', 0, 1, 0, 0};
  uint32_t seed = 80;
  for (const auto &chunk : chunks) {
    bytes head(12);
    for (int i = 0; i < 4; i++) head[i] = static_cast<unsigned char>(chunk.first[i]);
    put_be64(head, 4, static_cast<uint64_t>(chunk.second));
    append(out, head);
    // A negative size is written as-is, so -1 becomes all 0xFF bytes, followed by 700 bytes of
    // noise. Each chunk name must have at least 4 characters, and every chunk gets the next seed.
    append(out, noise(chunk.second < 0 ? 700 : static_cast<size_t>(chunk.second), seed++));
  }
  return out;
}

// The result is the head, noise up to body bytes, the footer, then tail bytes of 0x11. The file
// thus goes on tail bytes past its footer.
bytes make_footed(const bytes &head, size_t body, const bytes &footer, size_t tail, uint32_t seed) {
  bytes out = headed(head, body, seed);
  append(out, footer);
  append(out, bytes(tail, 0x11));
  return out;
}

}  // namespace docs_test
