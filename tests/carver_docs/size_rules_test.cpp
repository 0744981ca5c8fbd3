// Data and file checks of the kinds "1cd" to "drw": the block-chain walks
// (Address Book, Bacula, Blender, Core Audio), the ACE block walk, footers
// and header sizes, followed block by block the way the carving pass does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "carver/formats/recognisers.h"
#include "made_files.h"
#include "scratch_dir.h"

namespace {

using docs_test::append;
using docs_test::bytes;
using docs_test::noise;

// Header check at the start of `disk`, then the data check over its blocks
// as the pass runs it (file_size grows by a block after each call), then the
// file check over an output holding the blocks taken. The accepted size, or
// 0 when refused or rejected.
struct carve_outcome {
  bool accepted = false;
  u64 size = 0;
  u64 offset_error = 0;
  bool has_checks = true;
};

carve_outcome carve_like(header_check_fn check, const bytes &file, size_t filler = 4096, u8 filler_byte = 0,
                         u32 block = 512) {
  bytes disk = file;
  disk.resize(disk.size() + filler, filler_byte);
  disk.resize((disk.size() + block - 1) / block * block, filler_byte);
  bytes head = disk;
  head.resize(disk.size() < 65536 ? 65536 : disk.size(), 0);
  carve_outcome out;
  file_recovery current, rec;
  memset(&current, 0, sizeof(current));
  file_recovery_reset(&current);
  memset(&rec, 0, sizeof(rec));
  rec.blocksize = block;
  if (check(head.data(), 65536, 0, &current, &rec) != 1) return out;
  out.accepted = true;
  bytes window(2 * block, 0);
  for (size_t at = 0; at < disk.size(); at += block) {
    memmove(window.data(), window.data() + block, block);
    memcpy(window.data() + block, disk.data() + at, block);
    const int result = rec.data_check != nullptr ? rec.data_check(window.data(), 2 * block, &rec) : 1;
    rec.file_size += block;
    if (result == 2) break;
  }
  out.has_checks = rec.data_check != nullptr || rec.file_check != nullptr;
  FILE *output = tmpfile();
  if (output == nullptr) return out;
  const size_t taken = rec.file_size < disk.size() ? rec.file_size : disk.size();
  fwrite(disk.data(), 1, taken, output);
  rec.handle = output;
  if (rec.file_check != nullptr) rec.file_check(&rec);
  if (rec.file_size > 0 && rec.file_size < rec.min_filesize) rec.file_size = 0;
  fclose(output);
  out.size = rec.file_size;
  out.offset_error = rec.offset_error;
  return out;
}

TEST(ChainWalk, AddressBookFollowsABlockOfEightAndEndsBeforeOneOfSeven) {
  const bytes eight = docs_test::make_ab({40, 8, 100});
  carve_outcome out = carve_like(header_check_ab, eight);
  ASSERT_TRUE(out.accepted);
  EXPECT_EQ(out.size, 148u);

  bytes seven = docs_test::make_ab({40, 8, 100});
  docs_test::put_be32(seven, 44, 7);
  out = carve_like(header_check_ab, seven);
  EXPECT_EQ(out.size, 40u);
}

TEST(ChainWalk, BlenderEndsAfterTheEndBlockHeader) {
  struct row {
    char pointer;
    char order;
    u32 first_block;  // data bytes that put ENDB at 5000
    u64 size;
  };
  const row rows[] = {
      {'_', 'v', 5000 - 12 - 20, 5020},
      {'-', 'v', 5000 - 12 - 24, 5024},
      {'_', 'V', 5000 - 12 - 20, 5020},
      {'-', 'V', 5000 - 12 - 24, 5024},
  };
  for (const row &r : rows) {
    const bytes file = docs_test::make_blend(r.pointer, r.order, {r.first_block});
    ASSERT_EQ(file.size(), r.size);
    const carve_outcome out = carve_like(header_check_blend, file, 4096, 0x33);
    ASSERT_TRUE(out.accepted);
    EXPECT_EQ(out.size, r.size) << r.pointer << r.order;
  }
}

TEST(ChainWalk, BaculaEndsBeforeABlockShorterThanItsHeader) {
  bytes file = docs_test::make_bac({612, 700});
  bytes bad = docs_test::make_bac({23});
  bad[8] = 0, bad[11] = 2;
  append(file, bad);
  const carve_outcome out = carve_like(header_check_bac, file);
  ASSERT_TRUE(out.accepted);
  EXPECT_EQ(out.size, 1312u);
}

TEST(ChainWalk, CoreAudioEndsExactlyAtItsLastChunk) {
  const bytes file = docs_test::make_caf({{"desc", 32}, {"data", 3000}});
  const carve_outcome out = carve_like(header_check_caf, file);
  ASSERT_TRUE(out.accepted);
  EXPECT_EQ(out.size, file.size());
}

TEST(ChainWalk, CoreAudioChunkOfUnknownSizeDropsTheSizeChecks) {
  const bytes file = docs_test::make_caf({{"desc", 32}, {"data", -1}});
  const carve_outcome out = carve_like(header_check_caf, file, 4096, 0x44);
  ASSERT_TRUE(out.accepted);
  EXPECT_FALSE(out.has_checks);
  // Carving goes on to the end of what was offered.
  EXPECT_GT(out.size, file.size());
}

TEST(ChainWalk, HugeChainLengthsDoNotWrapTheWalk) {
  // A first block claiming nearly 2^32 bytes, and a Blender block whose
  // length would wrap a 32-bit sum.
  bytes ab = docs_test::make_ab({40});
  docs_test::put_be32(ab, 4, 0x7FFFFFF0);
  carve_outcome out = carve_like(header_check_ab, ab);
  ASSERT_TRUE(out.accepted);
  EXPECT_EQ(out.size, 0u);

  bytes blend = docs_test::make_blend('_', 'v', {100});
  docs_test::put_le32(blend, 16, 0xFFFFFFF0);
  out = carve_like(header_check_blend, blend);
  ASSERT_TRUE(out.accepted);
  EXPECT_EQ(out.size, 0u);
}

TEST(AceWalk, FollowedByZerosEndsAfterItsLastBlock) {
  const bytes file = docs_test::make_ace({noise(1500, 1), noise(200, 2)});
  const carve_outcome out = carve_like(header_check_ace, file);
  ASSERT_TRUE(out.accepted);
  EXPECT_EQ(out.size, file.size());
}

TEST(AceWalk, FollowedByOtherDataIsRejectedAtItsLastGoodBlock) {
  const bytes file = docs_test::make_ace({noise(1500, 1)});
  const carve_outcome out = carve_like(header_check_ace, file, 4096, 0x77);
  ASSERT_TRUE(out.accepted);
  EXPECT_EQ(out.size, 0u);
  EXPECT_EQ(out.offset_error, file.size());
}

TEST(AceWalk, CrcMismatchRejects) {
  bytes file = docs_test::make_ace({noise(100, 3)});
  // The CRC field of the block after the main header.
  file[docs_test::make_ace({}).size()] ^= 1;
  const carve_outcome out = carve_like(header_check_ace, file);
  ASSERT_TRUE(out.accepted);
  EXPECT_EQ(out.size, 0u);
  EXPECT_EQ(out.offset_error, docs_test::make_ace({}).size());
}

TEST(AceWalk, PackedDataBeyondTheCarvedBytesRejects) {
  const bytes file = docs_test::make_ace({noise(1500, 4)});
  EXPECT_EQ(carve_like(header_check_ace, file, 0).size, file.size());
  // Carving ended inside the packed data: the archive is not whole.
  const bytes cut(file.begin(), file.begin() + file.size() / 512 * 512);
  ASSERT_LT(cut.size(), file.size());
  EXPECT_EQ(carve_like(header_check_ace, cut, 0).size, 0u);
}

TEST(SizeRules, SevenZipCutShortIsRejected) {
  bytes file = docs_test::headed({'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4}, 1132, 5);
  docs_test::put_le64(file, 12, 1000);
  docs_test::put_le64(file, 20, 100);
  EXPECT_EQ(carve_like(header_check_7z, file).size, 1132u);
  file.resize(1000);
  EXPECT_EQ(carve_like(header_check_7z, file, 0).size, 0u);
}

TEST(SizeRules, FooterKindWithoutItsFooterIsRejected) {
  bytes file = docs_test::text_bytes("#UGC:2 ASSEMBLY 1\n");
  append(file, noise(900, 6));
  EXPECT_EQ(carve_like(header_check_asm, file).size, 0u);
  append(file, "#END_OF_UGC\n");
  EXPECT_EQ(carve_like(header_check_asm, file).size, file.size());
}

TEST(Rename, DiabloCharacterNameJoinsTheFileName) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  bytes file = docs_test::headed({0x55, 0xAA, 0x55, 0xAA, 0x60, 0, 0, 0}, 400, 7);
  const std::string name = std::string("Hero/One") + '\0';
  memcpy(file.data() + 20, name.data(), name.size());
  ASSERT_TRUE(write_file(scratch.file("f0001234.d2s"), file));
  rename_d2s(scratch.file("f0001234.d2s").c_str());
  EXPECT_FALSE(read_file(scratch.file("f0001234_Hero_One.d2s")).empty());
}

}  // namespace
