// Tests of the engine support layer: allocation, log, screen, partition line,
// texts, lists, CRC-32, name conversion and the number prompt.
#include "engine/common/support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "log_capture.h"
#include "engine/common/partition_list.h"

namespace {

// alloc_or_die hands back a block that is zero in all 4096 bytes, and the caller owns it and
// releases it with free().
TEST(AllocOrDie, ReturnsZeroFilledBlock) {
  unsigned char *block = static_cast<unsigned char *>(alloc_or_die(4096));
  EXPECT_TRUE(std::all_of(block, block + 4096, [](unsigned char c) { return c == 0; }));
  free(block);
}

// A request for zero bytes ends the process with status 1 instead of returning; the empty pattern
// accepts any text written on the way out.
TEST(AllocOrDieDeathTest, ZeroBytesEndsWithStatusOne) {
  EXPECT_EXIT(alloc_or_die(0), ::testing::ExitedWithCode(1), "");
}

// log_message returns the number of bytes written, so "info 2\n" gives 7 and anything the mask
// holds back gives 0; under the starting mask debug messages are dropped.
TEST(Log, MaskDecidesWhatIsWritten) {
  LogCapture log;
  EXPECT_EQ(log_message(LVL_DEBUG, "debug %d\n", 1), 0);
  EXPECT_EQ(log_message(LVL_INFO, "info %d\n", 2), 7);
  // log_set_mask returns the mask it replaces, here the starting 0x3fe.
  EXPECT_EQ(log_set_mask(LVL_ERROR), 0x3fe);
  EXPECT_EQ(log_message(LVL_INFO, "hidden\n"), 0);
  log_message(LVL_ERROR, "error\n");
  // Under a mask of only LVL_ERROR, log_text writes nothing either, so "text " is missing from the
  // captured text.
  log_text("text ");
  EXPECT_EQ(log.text(), "info 2\nerror\n");
  // Putting 0x3fe back leaves later tests the usual mask, and the call returns LVL_ERROR, the mask
  // set just before.
  EXPECT_EQ(log_set_mask(0x3fe), LVL_ERROR);
}

// Needs no log to be open; with log_file null, writing gives 0 bytes and closing still returns 0.
TEST(Log, ClosedLogWritesNothing) {
  ASSERT_EQ(log_file, nullptr);
  EXPECT_EQ(log_message(LVL_CRITICAL, "x"), 0);
  EXPECT_EQ(log_close(), 0);
}

// Runs `body` with one environment variable changed, restoring it afterwards.
class ScopedEnv {
 public:
  // The old value is copied into a std::string because the pointer from getenv may not stay valid
  // once setenv runs; a null value unsets the variable.
  ScopedEnv(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    had_ = old != nullptr;
    if (had_)
      old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Restores the variable as it was, unsetting it if it had no value.
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char *name_;
  bool had_;
  std::string old_;
};

TEST(Log, OpenPutsTheFileInTheUserFolder) {
  // mkdtemp fills in the XXXXXX in place, so folder then holds the real path.
  char folder[] = "/tmp/vesk-log-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  {
    // USERPROFILE and HOMEPATH are cleared so that HOME alone decides where log_open puts the
    // file.
    ScopedEnv profile("USERPROFILE", nullptr);
    ScopedEnv homepath("HOMEPATH", nullptr);
    ScopedEnv home("HOME", folder);
    ASSERT_EQ(log_open("engine.log"), 0);
    log_message(LVL_INFO, "hello\n");
    // Closing inside the block writes the file out before it is read back and before the variables
    // are restored.
    EXPECT_EQ(log_close(), 0);
  }
  std::string path = std::string(folder) + "/engine.log";
  FILE *f = fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[32] = {};
  ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
  fclose(f);
  EXPECT_STREQ(line, "hello\n");
  {
    // USERPROFILE comes before HOME.
    ScopedEnv profile("USERPROFILE", "/nonexistent-vesk-folder");
    ScopedEnv home("HOME", folder);
    // The open fails with -1 rather than falling back to HOME.
    EXPECT_EQ(log_open("engine.log"), -1);
  }
  unlink(path.c_str());
  rmdir(folder);
}

TEST(DumpHex, LayoutOfAShortLine) {
  LogCapture log;
  // The three bytes fill six of the first group's nine columns, three blank groups pad out the hex
  // part, and the unprintable 0x01 shows as '.' in the text column.
  dump_hex("AB\x01", 3);
  const std::string blank_group(9, ' ');
  EXPECT_EQ(log.text(), "0000 414201   " + blank_group + blank_group + blank_group + "  AB." + std::string(26, ' ') + "\n");
}

TEST(DumpHex, CompareShowsBothBuffers) {
  LogCapture log;
  // Each buffer gets eight bytes a line, side by side with the same layout; the second line has
  // one byte of each, 'I' against 0x7f, and 0x7f shows as '.'.
  dump_hex_compare("ABCDEFGHI", "abcdefgh\x7f", 9);
  const std::string first_line = "0000 41424344 45464748   ABCDEFGH  61626364 65666768   abcdefgh\n";
  const std::string second_line = "0008 49" + std::string(18, ' ') + "I" + std::string(9, ' ') + "7f" +
                                  std::string(18, ' ') + "." + std::string(7, ' ') + "\n";
  EXPECT_EQ(log.text(), first_line + second_line);
}

// A value stays in bytes up to 10239; from ten of a binary unit it is shown in both decimal and
// binary units, each rounded down. For example 10485759 gives 10485759/1000 = 10485 KB and
// 10485759/1024 = 10239 KiB, and the largest u64 still fits in 26 characters.
TEST(SizeToText, Thresholds) {
  const struct {
    u64 size;
    const char *text;
  } cases[] = {
      {0, "0 B"},
      {10239, "10239 B"},
      {10240, "10 KB / 10 KiB"},
      {10485759, "10485 KB / 10239 KiB"},
      {10485760, "10 MB / 10 MiB"},
      {10737418239ULL, "10737 MB / 10239 MiB"},
      {10737418240ULL, "10 GB / 10 GiB"},
      {500107862016ULL, "500 GB / 465 GiB"},
      {10995116277759ULL, "10995 GB / 10239 GiB"},
      {10995116277760ULL, "10 TB / 10 TiB"},
      {UINT64_MAX, "18446744 TB / 16777215 TiB"},
  };
  for (const auto &c : cases) {
    char out[40];
    // Filling with 'x' first makes a missing terminator show up as a failed comparison.
    memset(out, 'x', sizeof(out));
    size_to_text(c.size, out);
    EXPECT_STREQ(out, c.text) << c.size;
    EXPECT_LE(strlen(out), 26u);
  }
}

TEST(TextFields, CopyStopsAtLimitAndTrims) {
  char dst[8];
  memset(dst, 'x', sizeof(dst));
  // At most the limit's five characters are copied and a terminator follows them; shorter sources
  // are copied whole.
  copy_text_field(dst, "ABCDEFGHIJ", 5);
  EXPECT_STREQ(dst, "ABCDE");
  copy_text_field(dst, "AB", 5);
  EXPECT_STREQ(dst, "AB");
  copy_text_field_trim(dst, "NO NAME    ", 7);
  EXPECT_STREQ(dst, "NO NAME");
  // Only trailing spaces are trimmed; the tab stays, and a field of nothing but spaces becomes
  // empty.
  copy_text_field_trim(dst, "A \t  ", 5);
  EXPECT_STREQ(dst, "A \t");
  copy_text_field_trim(dst, "     ", 5);
  EXPECT_STREQ(dst, "");
}

TEST(Numbers, NextPow2AndBitLength) {
  const struct {
    u32 n, pow2;
  } pow2_cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {512, 512}, {513, 1024}, {0x80000000U, 0x80000000U}};
  for (const auto &c : pow2_cases)
    EXPECT_EQ(next_pow2(c.n), c.pow2) << c.n;
  const struct {
    u32 n;
    unsigned int bits;
  } bit_cases[] = {{0, 0}, {1, 1}, {2, 2}, {255, 8}, {256, 9}, {0xFFFFFFFFU, 32}};
  for (const auto &c : bit_cases)
    EXPECT_EQ(bit_length(c.n), c.bits) << c.n;
}

TEST(ModeText, TypesAndSpecialBits) {
  const struct {
    unsigned int mode;
    const char *text;
  } cases[] = {
      {0x41ED, "drwxr-xr-x"}, {0x8DB6, "-rwSrwSrw-"}, {0x8DED, "-rwsr-sr-x"}, {0x43FF, "drwxrwxrwt"},
      {0x43F6, "drwxrw-rwT"}, {0xA1FF, "lrwxrwxrwx"}, {0x6000, "b---------"}, {0x2000, "c---------"},
      {0x1000, "p---------"}, {0xC000, "s---------"}, {0xE000, "?---------"}, {0x0091, "?-w--w---x"},
  };
  for (const auto &c : cases) {
    char out[11];
    // out is exactly ten letters plus a terminator, and the 'x' fill shows any byte left
    // unwritten.
    memset(out, 'x', sizeof(out));
    mode_to_text(c.mode, out);
    EXPECT_STREQ(out, c.text) << std::hex << c.mode;
    EXPECT_EQ(mode_type_letter(c.mode), c.text[0]);
  }
}

TEST(Crc32, CheckValueAndTable) {
  // crc32_update neither seeds nor inverts the register, so the caller starts from 0xFFFFFFFF and
  // inverts at the end to reach the standard check value.
  EXPECT_EQ(~crc32_update("123456789", 9, 0xFFFFFFFFU), 0xCBF43926U);
  const unsigned char one = 1;
  // From a zero register, one byte of 1 gives the table entry for index 1.
  EXPECT_EQ(crc32_update(&one, 1, 0), 0x77073096U);
  // Feeding in pieces gives the same register as feeding at once.
  EXPECT_EQ(crc32_update("6789", 4, crc32_update("12345", 5, 0xFFFFFFFFU)), crc32_update("123456789", 9, 0xFFFFFFFFU));
  // No input leaves the register unchanged.
  EXPECT_EQ(crc32_update("", 0, 0x12345678U), 0x12345678U);
}

TEST(AskNumber, ReadsCommandWords) {
  char text[] = ",,12,7";
  char *cursor = text;
  // Empty fields before the number are skipped and the cursor stops on the comma after "12"; the
  // next call steps over it and leaves the cursor at the terminator.
  EXPECT_EQ(ask_number(&cursor, 99, 1, 100, "first"), 12u);
  EXPECT_EQ(cursor, text + 4);
  EXPECT_EQ(*cursor, ',');
  EXPECT_EQ(ask_number(&cursor, 99, 1, 100, "second"), 7u);
  EXPECT_EQ(*cursor, '\0');

  char *none = nullptr;
  // A null cursor gives the default value.
  EXPECT_EQ(ask_number(&none, 42, 0, 10, "none"), 42u);

  // With min equal to max any value passes; a negative number keeps its low 32 bits.
  char negative[] = "-1";
  cursor = negative;
  EXPECT_EQ(ask_number(&cursor, 5, 3, 3, "any"), 0xFFFFFFFFu);
}

TEST(AskNumber, OutOfRangeGivesDefaultAndLogs) {
  LogCapture log;
  char text[] = "500,noconfirm";
  char *cursor = text;
  // 500 is above 128, so the default 8 comes back, the cursor still moves past the number, and the
  // log shows the formatted prompt, the range and the complaint.
  EXPECT_EQ(ask_number(&cursor, 8, 1, 128, "Sectors per cluster %s", "?"), 8u);
  EXPECT_STREQ(cursor, ",noconfirm");
  EXPECT_EQ(log.text(), "Sectors per cluster ?(1-128) :Invalid value\n");
}

class Screen : public ::testing::Test {
 protected:
  // Clearing before and after gives each test an empty screen and leaves none behind.
  void SetUp() override { screen_clear(); }
  void TearDown() override { screen_clear(); }
};

TEST_F(Screen, LinesAndAppending) {
  screen_printf("abc");
  screen_printf("def\nsecond");
  // screen_line_count is the index of the line being filled, not a count of finished lines;
  // screen_printf adds to that line until a newline moves to the next.
  EXPECT_EQ(screen_line_count, 1);
  EXPECT_STREQ(screen_buffer[0], "abcdef");
  EXPECT_STREQ(screen_buffer[1], "second");
  LogCapture log;
  screen_to_log();
  EXPECT_EQ(log.text(), "abcdef\nsecond\n");
}

TEST_F(Screen, LongTextIsCutAtTheLineSize) {
  const std::string long_text(300, 'a');
  screen_printf("%s", long_text.c_str());
  // A line holds at most 255 characters; the rest is dropped and no new line is started.
  EXPECT_EQ(strlen(screen_buffer[0]), 255u);
  EXPECT_EQ(screen_line_count, 0);
}

TEST_F(Screen, TextBeyondRoomIsDroppedUntilTheNewline) {
  screen_printf("%s", std::string(250, 'a').c_str());
  screen_printf("bcdefghij\nnext");
  // 250 plus 5 fills the line, so "ghij" is lost while "next", after the newline, lands on the
  // next line.
  EXPECT_EQ(std::string(screen_buffer[0]), std::string(250, 'a') + "bcdef");
  EXPECT_STREQ(screen_buffer[1], "next");
}

TEST_F(Screen, FullScreenWarnsOnce) {
  LogCapture log;
  screen_printf("%s", std::string(201, '\n').c_str());
  // After 201 newlines no further text is stored and the index stops moving; the warning is
  // written only for the first attempt.
  EXPECT_EQ(screen_line_count, 201);
  screen_printf("line\n");
  screen_printf("more\n");
  EXPECT_EQ(screen_line_count, 201);
  EXPECT_EQ(log.text(), "Buffer can't store more than 200 lines.\n");
}

TEST_F(Screen, FullScreenByManyCalls) {
  LogCapture log;
  for (int i = 0; i < 205; i++)
    screen_printf("line %d\n", i);
  EXPECT_EQ(screen_line_count, 201);
  EXPECT_STREQ(screen_buffer[0], "line 0");
  EXPECT_STREQ(screen_buffer[199], "line 199");
  screen_to_log();
  const std::string text = log.text();
  EXPECT_NE(text.find("line 199\n"), std::string::npos);
  EXPECT_EQ(text.find("line 200"), std::string::npos);
  screen_clear();
  EXPECT_EQ(screen_line_count, 0);
  EXPECT_STREQ(screen_buffer[199], "");
}

/* Partition line */

const char *name_linux(const partition_rec *) { return "Linux"; }
// A null type name makes part_line fall back to "Sys=" and the type from get_type in hex, as in
// the coded case.
const char *name_none(const partition_rec *) { return nullptr; }
unsigned int type_83(const partition_rec *) { return 0x83; }

// Only the name and the two callbacks are set; every other field is zero.
scheme_desc scheme_with(const char *(*type_name)(const partition_rec *), unsigned int (*get_type)(const partition_rec *)) {
  scheme_desc scheme{};
  scheme.name = "Test";
  scheme.type_name = type_name;
  scheme.get_type = get_type;
  return scheme;
}

// 255 heads of 63 sectors give 16065 sectors a cylinder for the CHS columns.
disk_handle test_disk(int unit) {
  disk_handle disk{};
  disk.unit = unit;
  disk.sector_size = 512;
  disk.geom.heads_per_cylinder = 255;
  disk.geom.sectors_per_head = 63;
  return disk;
}

TEST(PartLine, Columns) {
  const scheme_desc named = scheme_with(name_linux, type_83);
  const scheme_desc coded = scheme_with(name_none, type_83);
  const scheme_desc bare = scheme_with(nullptr, nullptr);
  const struct {
    int flags;
    u32 status, order;
    const scheme_desc *scheme;
    int unit;
    const char *line;
  } cases[] = {
      {3, STATUS_PRIM, 1, &named, UNIT_SECTOR,
       " 1 P Linux                       2048      22527      20480"},
      {3, STATUS_DELETED, 255, &named, UNIT_SECTOR,
       "     Linux                       2048      22527      20480"},
      {3, STATUS_DELETED, 2, &named, UNIT_SECTOR,
       " 2 D Linux                       2048      22527      20480"},
      {3, STATUS_EXT_IN_EXT, 7, &named, UNIT_SECTOR,
       "   X Linux                       2048      22527      20480"},
      {2, STATUS_DELETED, 255, &named, UNIT_SECTOR,
       "D Linux                       2048      22527      20480"},
      {0, STATUS_LOG, 5, &coded, UNIT_SECTOR,
       "  Sys=83                      2048      22527      20480"},
      {1, 9, 5, &bare, UNIT_SECTOR,
       " 5   Unknown                     2048      22527      20480"},
      {2, STATUS_PRIM_BOOT, 1, &named, UNIT_CHS,
       "* Linux                    0  32 33     1 102 37      20480"},
  };
  // The offset is sector 2048 and the size 20480 sectors, so the last sector is 22527. In CHS,
  // 2048 = 32*63 + 32 gives 0 32 33 (sectors count from 1), and 22527 = 16065 + 102*63 + 36 gives
  // 1 102 37. The order shows only with flag value 1, blank for order 255 and for
  // STATUS_EXT_IN_EXT.
  for (const auto &c : cases) {
    const disk_handle disk = test_disk(c.unit);
    partition_rec part{};
    part.part_offset = 1048576;
    part.part_size = 10485760;
    part.status = c.status;
    part.order = c.order;
    part.scheme = c.scheme;
    EXPECT_STREQ(part_line(c.flags, &disk, &part), c.line) << c.flags << " " << c.status;
  }
}

TEST(PartLine, NamesAndLimit) {
  const scheme_desc named = scheme_with(name_linux, nullptr);
  const disk_handle disk = test_disk(UNIT_CHS);
  partition_rec part{};
  // 32256 bytes is sector 63, that is 0 1 1; the last sector 160649 = 9*16065 + 254*63 + 62 gives
  // 9 254 63.
  part.part_offset = 32256;
  part.part_size = (16065ULL * 10 - 63) * 512;
  part.status = STATUS_PRIM;
  part.order = 1;
  part.scheme = &named;
  strcpy(part.partition_name, "EFI");
  strcpy(part.volume_name, "BOOT");
  EXPECT_STREQ(part_line(3, &disk, &part), " 1 P Linux                    0   1  1     9 254 63     160587 [EFI] [BOOT]");

  // With both names 79 characters long, the line stops at 199 characters, partway through the
  // volume name.
  memset(part.partition_name, 'p', 79);
  memset(part.volume_name, 'v', 79);
  const std::string line = part_line(3, &disk, &part);
  EXPECT_EQ(line.size(), 199u);
  EXPECT_EQ(line.back(), 'v');
}

TEST(PartLine, NoSchemeGivesEmptyLine) {
  LogCapture log;
  const disk_handle disk = test_disk(UNIT_SECTOR);
  partition_rec part{};
  // With no scheme the line is empty and a BUG line is logged.
  EXPECT_STREQ(part_line(3, &disk, &part), "");
  EXPECT_EQ(log.text(), "BUG: No arch for a partition\n");
}

TEST(PartLine, LogPartitionSizeAndChs) {
  const scheme_desc named = scheme_with(name_linux, nullptr);
  const disk_handle disk = test_disk(UNIT_SECTOR);
  partition_rec part{};
  part.part_offset = 1048576;
  part.part_size = 10485760;
  part.status = STATUS_PRIM;
  part.order = 1;
  part.scheme = &named;
  strcpy(part.info_text, "FAT32, blocksize=4096");
  LogCapture log;
  log_partition_size(&disk, &part);
  // Sector 32198 = 2*16065 + 63 + 5 is cylinder 2, head 1, sector 6, written with no newline; the
  // partition's info text and size go on an indented second line.
  log_chs(&disk, 16065 * 2 + 63 + 5);
  EXPECT_EQ(log.text(),
            " 1 P Linux                       2048      22527      20480\n"
            "     FAT32, blocksize=4096, 10 MB / 10 MiB\n"
            "2/1/6");
}

/* Lists */

struct item {
  int key;
  int seq;
  // seq records insertion order so that stability can be checked after sorting.
  list_link link;
};

int compare_items(list_link *a, list_link *b) {
  // Subtracting is enough here because every key in these tests is below 1000.
  return list_entry(a, item, link)->key - list_entry(b, item, link)->key;
}

// Sorts `keys` through the list and checks order, stability and both links.
void check_merge_sort(const std::vector<int> &keys) {
  // The vector is sized before any item is linked, so the links' addresses never move once they
  // are on the list.
  std::vector<item> items(keys.size());
  list_link head;
  list_init(&head);
  for (size_t i = 0; i < keys.size(); i++) {
    items[i].key = keys[i];
    items[i].seq = static_cast<int>(i);
    list_add_tail(&items[i].link, &head);
  }
  list_merge_sort(&head, compare_items);
  size_t count = 0;
  const item *before = nullptr;
  for (list_link *l = head.next; l != &head; l = l->next) {
    // Every next link must have a matching back link, not only the right order.
    ASSERT_EQ(l->next->prev, l);
    const item *it = list_entry(l, item, link);
    if (before != nullptr) {
      ASSERT_LE(before->key, it->key);
      if (before->key == it->key) {
        ASSERT_LT(before->seq, it->seq) << "equal items changed order";
      }
    }
    before = it;
    count++;
  }
  EXPECT_EQ(count, keys.size());
  EXPECT_EQ(head.prev->next, &head);
}

TEST(ListMergeSort, StableForSmallLists) {
  check_merge_sort({});
  check_merge_sort({1});
  check_merge_sort({2, 1});
  check_merge_sort({3, 1, 3, 1, 2, 3, 1});
  check_merge_sort({5, 5, 5, 5, 5});
  check_merge_sort({9, 8, 7, 6, 5, 4, 3, 2, 1, 0});
}

TEST(ListMergeSort, StableForALargeList) {
  // A fixed seed makes the run repeatable, and keys below 1000 among 1.1 million items give many
  // equal keys to test stability.
  std::mt19937 random(7);
  // More than 2^20 items, so the last bin is reached.
  std::vector<int> keys(1100000);
  for (int &k : keys)
    k = static_cast<int>(random() % 1000);
  check_merge_sort(keys);
}

TEST(List, UnlinkPoisonsAndJoins) {
  item a{}, b{};
  list_link head;
  list_init(&head);
  EXPECT_TRUE(list_is_empty(&head));
  list_add_tail(&a.link, &head);
  list_add_tail(&b.link, &head);
  EXPECT_FALSE(list_is_empty(&head));
  list_unlink(&a.link);
  // An unlinked node gets poison values in both pointers, and its neighbours are joined; unlinking
  // the last item leaves the head empty again.
  EXPECT_EQ(a.link.next, LIST_POISON1);
  EXPECT_EQ(a.link.prev, LIST_POISON2);
  EXPECT_EQ(head.next, &b.link);
  EXPECT_EQ(b.link.prev, &head);
  list_unlink(&b.link);
  EXPECT_TRUE(list_is_empty(&head));
}

}  // namespace
