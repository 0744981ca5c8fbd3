// The FAT directory-entry parser over hand-made entries: long names live and
// deleted, short names in code page 936, restored first characters, cluster
// masks, modes, times under two time zones, and cut buffers.
#include <ctime>
#include <string>
#include <vector>

#include "dirs_helpers.h"
#include "engine/common/byte_order.h"
#include "engine/common/charset.h"
#include "engine/fs/fat_dir.h"

namespace {



u8 checksum_of(const std::string &name11) {
  u8 sum = 0;
  for (unsigned char c : name11)
    sum = static_cast<u8>(((sum & 1) << 7) + (sum >> 1) + c);
  return sum;
}

struct dir_bytes {
  std::vector<u8> bytes;

  dir_bytes &short_entry(const std::string &name11, u8 attr, u32 cluster, u32 size = 0,
                         u16 time = dos_time(12, 34, 56), u16 date = dos_date(2019, 7, 4)) {
    std::vector<u8> e(32, 0);
    for (size_t i = 0; i < 11; i++)
      e[i] = static_cast<u8>(name11[i]);
    e[11] = attr;
    put_le16(&e[20], static_cast<u16>(cluster >> 16));
    put_le16(&e[26], static_cast<u16>(cluster));
    put_le32(&e[28], size);
    put_le16(&e[22], time);
    put_le16(&e[24], date);
    bytes.insert(bytes.end(), e.begin(), e.end());
    return *this;
  }

  // Long-name parts of `name` as a directory holds them: the last part first.
  dir_bytes &long_name(const std::u16string &name, u8 checksum, bool deleted = false) {
    const size_t parts = (name.size() + 12) / 13;
    std::u16string padded = name;
    if (padded.size() < parts * 13)
      padded.push_back(0);
    while (padded.size() < parts * 13)
      padded.push_back(0xFFFF);
    for (size_t k = parts; k >= 1; k--) {
      std::vector<u8> e(32, 0);
      e[0] = static_cast<u8>(deleted ? 0xE5 : (k == parts ? 0x40 : 0) | k);
      e[11] = 0x0F;
      e[13] = checksum;
      const char16_t *u = padded.data() + (k - 1) * 13;
      for (int i = 0; i < 5; i++)
        put_le16(&e[1 + 2 * i], u[i]);
      for (int i = 0; i < 6; i++)
        put_le16(&e[14 + 2 * i], u[5 + i]);
      for (int i = 0; i < 2; i++)
        put_le16(&e[28 + 2 * i], u[11 + i]);
      bytes.insert(bytes.end(), e.begin(), e.end());
    }
    return *this;
  }

  dir_bytes &end_marker() {
    bytes.insert(bytes.end(), 32, 0);
    return *this;
  }
};

struct parsed {
  std::string name;
  u64 inode;
  u16 mode;
  u64 size;
  s64 mtime;
  u32 status;
};

std::vector<parsed> parse(const std::vector<u8> &bytes, u32 flags = DIR_LIST_DELETED, size_t size = SIZE_MAX) {
  file_entry *first = fat_parse_dir_entries(bytes.data(), static_cast<u32>(std::min(size, bytes.size())), flags);
  std::vector<parsed> out;
  const file_entry *prev = nullptr;
  for (const file_entry *e = first; e != nullptr; e = e->next) {
    EXPECT_EQ(e->prev, prev);
    prev = e;
    out.push_back({e->name, e->inode, e->mode, e->size, e->mtime, e->status});
  }
  free_file_list(first);
  return out;
}

std::vector<std::string> names(const std::vector<parsed> &list) {
  std::vector<std::string> out;
  for (const parsed &p : list)
    out.push_back(p.name);
  return out;
}

// A deleted file's chain is gone, so its data lies in the clusters from its
// first on: a deleted entry whose size runs past the volume's last cluster
// names no file of it and is not listed. A live entry's chain may go back.
TEST(FatEntryLimits, DeletedEntryRunningPastTheVolumeIsNotListed) {
  const fat_entry_limits limits = {0xFFFF, 100, 99ULL * 4096, 4096};
  struct run_case {
    const char *name;
    bool deleted;
    u32 cluster;
    u32 size;
    bool listed;
  } cases[] = {
      {"deleted_to_the_last_cluster", true, 99, 2 * 4096, true},
      {"deleted_past_the_last_cluster", true, 99, 2 * 4096 + 1, false},
      {"deleted_from_the_last_cluster", true, 100, 4097, false},
      {"live_past_the_last_cluster", false, 99, 2 * 4096 + 1, true},
  };
  for (const run_case &c : cases) {
    dir_bytes d;
    d.short_entry(c.deleted ? "\xE5ILE    BIN" : "FILE    BIN", 0x20, c.cluster, c.size).end_marker();
    file_entry *first =
        fat_parse_dir_entries(d.bytes.data(), static_cast<u32>(d.bytes.size()), DIR_FAT16 | DIR_LIST_DELETED, &limits);
    EXPECT_EQ(first != nullptr, c.listed) << c.name;
    free_file_list(first);
  }
}

class FatParse : public ::testing::Test {
 protected:
  void SetUp() override { fat_time_offset = 0; }
};

TEST_F(FatParse, LiveLongAndShortNames) {
  const std::string short1 = "QUARTE~1DOC";
  const std::string short2 = "__      TXT";
  const std::string gbk = "\xca\xfd\xbe\xdd    TXT";  // "数据.TXT" in code page 936
  dir_bytes d;
  d.short_entry(".          ", 0x10, 5)
      .short_entry("..         ", 0x10, 0)
      .long_name(u"Quarterly Summary.doc", checksum_of(short1))
      .short_entry(short1, 0x20, 7, 12345)
      .long_name(u"中文文件名.txt", checksum_of(short2))
      .short_entry(short2, 0x21, 9, 3)
      .short_entry(gbk, 0x20, 11, 4)
      .short_entry("NOEXT      ", 0x10, 12)
      .end_marker()
      .short_entry("AFTEREND TXT", 0x20, 13);
  const std::vector<parsed> list = parse(d.bytes);
  EXPECT_EQ(names(list), (std::vector<std::string>{".", "..", "Quarterly Summary.doc", "中文文件名.txt", "数据.TXT",
                                                   "NOEXT"}));
  EXPECT_EQ(list[2].size, 12345u);
  EXPECT_EQ(list[2].inode, 7u);
  EXPECT_EQ(list[2].mode, 0x8000 | 0755);
  EXPECT_EQ(list[3].mode, 0x8000 | 0555);  // read-only
  EXPECT_EQ(list[5].mode, 0x4000 | 0755);
  for (const parsed &p : list)
    EXPECT_EQ(p.status, 0u) << p.name;
}

TEST_F(FatParse, DeletedLongNamesNeedTheirChecksum) {
  // The short entry lost its first byte; the checksum its long name carries
  // gives it back, and it must be the one written for that long name.
  const std::string letter = "LETTER~1TXT";
  const std::string chinese = "\xca\xfd\xbe\xdd\xb1\xa8\xb8\xe6TXT";  // 数据报告
  std::string letter_deleted = letter;
  letter_deleted[0] = '\xe5';
  std::string chinese_deleted = chinese;
  chinese_deleted[0] = '\xe5';
  std::string wrong_deleted = "WRONG   TXT";
  wrong_deleted[0] = '\xe5';
  dir_bytes d;
  d.long_name(u"letter to Anna.txt", checksum_of(letter), true)
      .short_entry(letter_deleted, 0x20, 20, 700)
      .long_name(u"数据报告.txt", checksum_of(chinese), true)
      .short_entry(chinese_deleted, 0x20, 30, 800)
      .long_name(u"something else.txt", checksum_of("OTHER   TXT"), true)
      .short_entry(wrong_deleted, 0x20, 40, 900);
  const std::vector<parsed> list = parse(d.bytes);
  EXPECT_EQ(names(list), (std::vector<std::string>{"letter to Anna.txt", "数据报告.txt", "_RONG.TXT"}));
  for (const parsed &p : list)
    EXPECT_EQ(p.status, FILE_STATUS_DELETED) << p.name;
  EXPECT_EQ(list[0].size, 700u);
  EXPECT_EQ(list[1].inode, 30u);
  // Without the deleted flag none of them is listed.
  EXPECT_TRUE(parse(d.bytes, 0).empty());
}

// A deleted short name lost its first byte; its long name's checksum
// restores it. The long name is kept when its parts form one name right
// before the short entry and the restored short name is a legal one written
// for it, whatever its first byte; else the short name is listed with '_'.
TEST_F(FatParse, DeletedLongNameRestoresTheShortName) {
  enum class layout { plain, other_checksum_inside, end_part_before, live_between };
  const struct {
    const char *why;
    std::u16string long_name;
    std::string short_name;  // as it was written, before deleting
    int first;               // the first byte the checksum was made with; -1 its own
    layout lay;
    const char *listed;
  } rows[] = {
      {"leading dot", u".hidden notes.txt", "HIDDEN~1TXT", -1, layout::plain, ".hidden notes.txt"},
      {"leading plus", u"+plus sign.txt", "_PLUSS~1TXT", -1, layout::plain, "+plus sign.txt"},
      {"leading space", u" leading space.txt", "LEADIN~1TXT", -1, layout::plain, " leading space.txt"},
      {"dot underscore", u"._IMG_0001.JPG", "_IMG_0~1JPG", -1, layout::plain, "._IMG_0001.JPG"},
      {"code page 850 capital", u"éclair recipe.txt", "\x90" "CLAIR~1TXT", -1, layout::plain, "éclair recipe.txt"},
      {"lead byte 0xE5 stored as 0x05", u"灏.txt", "\x05\xb0      TXT", -1, layout::plain, "灏.txt"},
      {"numbered short names", u"notes.txt", "~1         ", -1, layout::plain, "notes.txt"},
      {"hashed short name", u"Quarterly report.txt", "QU1F2A~1TXT", -1, layout::plain, "Quarterly report.txt"},
      {"name filling its parts", u"Thirteen name", "THIRTE~1   ", -1, layout::plain, "Thirteen name"},
      {"restored lower case", u".hidden notes.txt", "HIDDEN~1TXT", 'h', layout::plain, "_IDDEN~1.TXT"},
      {"restored forbidden", u"+plus sign.txt", "_PLUSS~1TXT", '+', layout::plain, "_PLUSS~1.TXT"},
      {"restored space", u" leading space.txt", "LEADIN~1TXT", ' ', layout::plain, "_EADIN~1.TXT"},
      {"restored deleted mark", u"\u00e5sa notes.txt", "ASANOT~1TXT", 0xE5, layout::plain, "_SANOT~1.TXT"},
      {"other first letter", u"something else.txt", "WRONG   TXT", -1, layout::plain, "_RONG.TXT"},
      {"other second letter", u"Quarterly report.txt", "QX1F2A~1TXT", -1, layout::plain, "_X1F2A~1.TXT"},
      {"other extension", u"notes about it.doc", "NOTESA~1TXT", -1, layout::plain, "_OTESA~1.TXT"},
      {"extension, none in the name", u"notes about it", "NOTESA~1TXT", -1, layout::plain, "_OTESA~1.TXT"},
      {"numbered with extension", u"notes.txt", "~1      TXT", -1, layout::plain, "_1.TXT"},
      {"part of another checksum inside", u"Quarterly report for the board", "QUARTE~1   ", -1,
       layout::other_checksum_inside, "_UARTE~1"},
      {"end of another name before", u"Quarterly report", "QUARTE~1   ", -1, layout::end_part_before, "_UARTE~1"},
      {"live entry between", u"Quarterly report.txt", "QUARTE~1TXT", -1, layout::live_between, "_UARTE~1.TXT"},
  };
  for (const auto &r : rows) {
    std::string made_with = r.short_name;
    if (r.first >= 0)
      made_with[0] = static_cast<char>(r.first);
    const u8 checksum = checksum_of(made_with);
    std::string deleted = r.short_name;
    deleted[0] = '\xe5';
    dir_bytes d;
    d.short_entry("KEEP    TXT", 0x20, 3, 10);
    if (r.lay == layout::end_part_before)
      d.long_name(u"x.txt", checksum, true);
    d.long_name(r.long_name, checksum, true);
    if (r.lay == layout::other_checksum_inside)
      d.bytes[32 + 32 + 13] ^= 0x55;  // the middle one of three parts
    if (r.lay == layout::live_between)
      d.short_entry("LIVE    TXT", 0x20, 4, 10);
    d.short_entry(deleted, 0x20, 9, 1000);
    std::vector<std::string> expected = {"KEEP.TXT", r.listed};
    if (r.lay == layout::live_between)
      expected.insert(expected.begin() + 1, "LIVE.TXT");
    EXPECT_EQ(names(parse(d.bytes)), expected) << r.why;
  }
}

TEST_F(FatParse, DeletedLongNameAfterLiveOnes) {
  std::string gap = "FRAGGA~1BIN";
  std::string gap_deleted = gap;
  gap_deleted[0] = '\xe5';
  dir_bytes d;
  d.long_name(u"Frag Before.bin", checksum_of("FRAGBE~1BIN"))
      .short_entry("FRAGBE~1BIN", 0x20, 2, 1536)
      .long_name(u"Frag Gap.bin", checksum_of(gap), true)
      .short_entry(gap_deleted, 0x20, 5, 1024)
      .long_name(u"Frag After.bin", checksum_of("FRAGAF~1BIN"))
      .short_entry("FRAGAF~1BIN", 0x20, 7, 512);
  EXPECT_EQ(names(parse(d.bytes, DIR_LIST_DELETED | DIR_FAT12)),
            (std::vector<std::string>{"Frag Before.bin", "Frag Gap.bin", "Frag After.bin"}));
}

TEST_F(FatParse, DeletedShortEntries) {
  dir_bytes d;
  d.short_entry("\xe5          ", 0x10, 8)      // deleted "." of a deleted directory
      .short_entry("\xe5.         ", 0x10, 3)  // its ".."
      .short_entry("\xe5OST    DAT", 0x20, 9, 10)
      .short_entry("\xe5" "ERO    DAT", 0x20, 0, 10)  // cluster 0: nothing to restore
      .short_entry("\xe5" "A\0B    DAT", 0x20, 10, 10)
      .short_entry("\xe5UBDIR     ", 0x10, 11);
  EXPECT_EQ(names(parse(d.bytes)), (std::vector<std::string>{".", "..", "_OST.DAT", "_UBDIR"}));
}

TEST_F(FatParse, SpecialEntries) {
  // A live short name whose first byte is 0xE5 (a code-page lead byte)
  // stores 0x05 in its place.
  const std::string kanji = "\x05\xb0      TXT";
  dir_bytes d;
  d.short_entry("VOLUME LABL", 0x08, 0)
      .long_name(u"orphan part", 0x12)  // no short entry follows with that checksum
      .short_entry("PLAIN   TXT", 0x20, 4)
      .long_name(u"åsa.txt", checksum_of("ASA     TXT"))
      .short_entry("ASA     TXT", 0x20, 5)
      .short_entry(kanji, 0x20, 6);
  const std::vector<parsed> list = parse(d.bytes);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "PLAIN.TXT");
  // A long name whose first character ends in the byte 0xE5 is a live name.
  EXPECT_EQ(list[1].name, "åsa.txt");
  char expected[16];
  text_from_cp936(expected, sizeof(expected), "\xe5\xb0.TXT", 6);
  EXPECT_EQ(list[2].name, expected);
  EXPECT_EQ(list[2].status, 0u);
}

// A row names a file: entries whose short or long name FAT does not allow,
// or that are only spaces, are not listed.
TEST_F(FatParse, EveryRowNamesAFile) {
  dir_bytes d;
  d.short_entry("GOOD    TXT", 0x20, 3)
      .short_entry("REP?RT  TXT", 0x20, 4)
      .short_entry(" LEADINGTXT", 0x20, 5)
      .short_entry("CTRL\x01   TXT", 0x20, 6)
      .short_entry("           ", 0x20, 7)
      .long_name(u"a/b.txt", checksum_of("AB~1    TXT"))
      .short_entry("AB~1    TXT", 0x20, 8)
      .long_name(u"   ", checksum_of("_~1        "))
      .short_entry("_~1        ", 0x20, 9)
      .long_name(u"x\x01y.txt", checksum_of("XY~1    TXT"))
      .short_entry("XY~1    TXT", 0x20, 10)
      .long_name(u"Good name.txt", checksum_of("GOODNA~1TXT"))
      .short_entry("GOODNA~1TXT", 0x20, 11)
      .short_entry("\xe5" "EL?TED TXT", 0x20, 12);
  EXPECT_EQ(names(parse(d.bytes)), (std::vector<std::string>{"GOOD.TXT", "Good name.txt"}));
}

// A cluster found by sweeping may begin inside a deleted long name whose
// first stored parts lay in another cluster: unless the parts it holds
// begin with the one that ends the name, the name may be cut, and the 8.3
// alias is listed instead.
TEST_F(FatParse, SweptClusterStartingInsideADeletedLongName) {
  // Names without an extension, whose aliases tell nothing of their ends.
  const std::u16string cut_name = u"holiday pictures of the whole family";  // three parts
  const std::u16string filled = u"twenty six letters exactly";              // two parts, no end mark
  const u8 cut_sum = checksum_of("HOLIDA~1   ");
  const u8 filled_sum = checksum_of("TWENTY~1   ");
  const auto without_first_part = [](dir_bytes d) {
    d.bytes.erase(d.bytes.begin(), d.bytes.begin() + 32);
    return d;
  };
  const struct {
    const char *name;
    dir_bytes bytes;
    std::vector<std::string> listed;
  } rows[] = {
      {"the name's last part in the cluster before",
       without_first_part(dir_bytes().long_name(cut_name, cut_sum, true).short_entry("\xe5OLIDA~1   ", 0x20, 9, 10)),
       {"_OLIDA~1"}},
      {"every part, the first holding the end mark",
       dir_bytes().long_name(cut_name, cut_sum, true).short_entry("\xe5OLIDA~1   ", 0x20, 9, 10),
       {"holiday pictures of the whole family"}},
      {"a name filling its parts, at the start",
       dir_bytes().long_name(filled, filled_sum, true).short_entry("\xe5WENTY~1   ", 0x20, 9, 10),
       {"_WENTY~1"}},
      {"a name filling its parts, after another entry",
       dir_bytes()
           .short_entry("\xe5THER   TXT", 0x20, 8, 10)
           .long_name(filled, filled_sum, true)
           .short_entry("\xe5WENTY~1   ", 0x20, 9, 10),
       {"_THER.TXT", "twenty six letters exactly"}},
  };
  for (const auto &r : rows)
    EXPECT_EQ(names(parse(r.bytes.bytes, DIR_LIST_DELETED | DIR_FAT_SWEPT)), r.listed) << r.name;
  // A FAT12 or FAT16 root may begin with a name that fills its parts.
  EXPECT_EQ(names(parse(rows[2].bytes.bytes, DIR_LIST_DELETED)), std::vector<std::string>{"twenty six letters exactly"});
}

TEST_F(FatParse, ClusterMasksFollowTheKind) {
  dir_bytes d;
  d.short_entry("A       TXT", 0x20, 0x0ABCDEF1);
  d.bytes[20 + 1] |= 0xF0;  // the high word's top bits are not part of the number
  EXPECT_EQ(parse(d.bytes, 0)[0].inode, 0x0ABCDEF1u);
  EXPECT_EQ(parse(d.bytes, DIR_FAT16)[0].inode, 0xDEF1u);
  EXPECT_EQ(parse(d.bytes, DIR_FAT12)[0].inode, 0xEF1u);
}

TEST_F(FatParse, CutBuffersStayInside) {
  dir_bytes d;
  d.long_name(u"A rather long file name.txt", checksum_of("ARATHE~1TXT")).short_entry("ARATHE~1TXT", 0x20, 4);
  for (size_t size = 0; size <= d.bytes.size(); size++) {
    std::vector<u8> cut(d.bytes.begin(), d.bytes.begin() + static_cast<long>(size));
    const std::vector<parsed> list = parse(cut);
    if (size < d.bytes.size())
      EXPECT_TRUE(list.empty()) << size;
    else
      EXPECT_EQ(names(list), std::vector<std::string>{"A rather long file name.txt"});
  }
}

TEST_F(FatParse, DosTimesAreUtcPlusTheZoneOffset) {
  const struct {
    u16 time, date;
    time_t expected;
  } cases[] = {
      {dos_time(0, 0, 0), dos_date(1980, 1, 1), utc(1980, 1, 1, 0, 0, 0)},
      {dos_time(12, 34, 56), dos_date(2019, 7, 4), utc(2019, 7, 4, 12, 34, 56)},
      {dos_time(23, 59, 58), dos_date(2020, 2, 29), utc(2020, 2, 29, 23, 59, 58)},
      {dos_time(6, 0, 2), dos_date(2020, 3, 1), utc(2020, 3, 1, 6, 0, 2)},
      {dos_time(1, 2, 4), dos_date(2099, 12, 31), utc(2099, 12, 31, 1, 2, 4)},
  };
  for (const auto &c : cases)
    EXPECT_EQ(dos_time_to_seconds(c.time, c.date), c.expected) << c.date;

  dir_bytes d;
  d.short_entry("A       TXT", 0x20, 4, 1, dos_time(12, 34, 56), dos_date(2019, 7, 4));
  for (const char *zone : {"UTC0", "CST-8"}) {
    TimeZone tz(zone);
    fat_time_offset = local_time_offset_now();
    const std::vector<parsed> list = parse(d.bytes);
    // 12:34:56 local time is 04:34:56 UTC in China.
    EXPECT_EQ(list[0].mtime, utc(2019, 7, 4, 12, 34, 56) + (zone[0] == 'C' ? -8 * 3600 : 0)) << zone;
  }
}

TEST_F(FatParse, SummerTimeInForceAtOpeningCounts) {
  TimeZone tz("EST5EDT,M3.2.0,M11.1.0");
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  EXPECT_EQ(local_time_offset_now(), 5 * 3600 - (local.tm_isdst > 0 ? 3600 : 0));
}

}  // namespace
