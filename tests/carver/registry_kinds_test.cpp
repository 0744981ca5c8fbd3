// The file-kind table: every row's extension, the rows whose limits and
// flags differ from the defaults, the enable words, which rows register
// signatures, and the reset of the carved-file record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "carver/carver.h"
#include "log_capture.h"
#include "registry_helpers.h"

using registry_test::RegistryGuard;

namespace {

// Expected extension of each row, indexed by row number. The array has exactly FILE_KIND_COUNT
// entries, so adding, removing or moving a kind in file_kind_list means editing this array at the
// same position, or every later row fails.
const char *const kRowExtensions[FILE_KIND_COUNT] = {
    "", "1cd", "7z", "DB", "a", "abcdp", "accdb", "ace", "ab", "ahn", "aif", "all", "als", "amd",
    "amr", "apa", "ape", "apple", "arj", "asf", "asm", "atd", "au", "bac", "bim", "bkf", "blend",
    "bmp", "bz2", "cab", "caf", "cam", "catdrawing", "cdt", "chm", "class", "comicdoc", "cp_",
    "cow", "crw", "ctg", "cwk", "d2s", "dar", "dat", "dbf", "dbn", "ddf", "dex", "diskimage", "",
    "djv", "dmp", "drw", "doc", "dpx", "ds2", "dsc", "dss", "dta", "dump", "dv", "dwg", "dxf",
    "e01", "eCryptfs", "edb", "elf", "emf", "evt", "exe", "exs", "", "ext", "fat", "fbk", "fcp",
    "fcs", "fdb", "fh10", "fh5", "sparseimage", "fits", "flac", "flp", "flv", "fob", "fp5", "fp7",
    "freeway", "frm", "fs", "gam", "gct", "gho", "gif", "gm6", "gp5", "gpg", "gz", "hdf", "hds",
    "hr9", "icc", "ico", "ifo", "imb", "indd", "iso", "it", "itu", "jpg", "kdb", "ldf", "logic",
    "lnk", "lso", "lxo", "lzo", "m2ts", "mat", "max", "mb", "mcd", "mdb", "mdf", "mfa", "mfg",
    "mid", "mk5", "mkv", "mov", "mp3", "mpg", "mrw", "mus", "myo", "MYI", "mxf", "nds", "njx",
    "nk2", "nsf", "oci", "ogg", "one", "orf", "paf", "pap", "par2", "pcap", "pct", "pcx", "pdf",
    "pds", "pfx", "png", "pnm", "prc", "prt", "ps", "psd", "psf", "psp", "pst", "ptb", "ptf",
    "pyc", "pzf", "pzh", "qbb", "qdf", "qkt", "qxd", "r3d", "ra", "raf", "rar", "raw", "rdc",
    "reg", "res", "rfp", "riff", "rm", "rns", "rpm", "rw2", "save", "ses", "sib", "SIT", "skd",
    "skp", "sp3", "spe", "spf", "sav", "sqlite", "sqm", "stl", "sit", "swf", "tar", "tax", "tib",
    "tif", "TiVo", "torrent", "tph", "ts", "ttf", "tx?", "txt", "tz", "vault", "vfb", "vdi", "veg",
    "vmdk", "vmg", "wdp", "win", "wks", "wmf", "wnk", "wpb", "wpd", "wtv", "wv", "x3f", "xcf",
    "xfi", "xm", "xsv", "xpt", "xv", "zip",
};

// One row whose description, limits or flags differ from the defaults; row is the index into
// file_kind_list that the other fields are compared against.
struct TellingRow {
  int row;
  const char *description;
  u64 min_header_distance;
  u64 max_filesize;
  int recover;
  u32 enable_by_default;
};

// Any row not listed here is held to min_header_distance 0, FILE_KIND_DEFAULT_MAX_SIZE, recover 1
// and enable_by_default 1. So when a kind's values change, it must be added here or the second
// loop of LimitsAndFlagsOfEveryRow fails for it.
const TellingRow kTellingRows[] = {
    {0, "Own custom signatures", 0ULL, 2199023255551ULL, 1, 1u},
    {2, "7zip archive file", 0ULL, 2199023255551ULL, 1, 1u},
    {3, "", 0ULL, 2199023255551ULL, 1, 1u},
    {11, "Cubase Song file: .all", 0ULL, 52428800ULL, 1, 1u},
    {12, "Ableton Live Sets", 0ULL, 104857600ULL, 1, 1u},
    {18, "ARJ archive", 0ULL, 2147483647ULL, 1, 1u},
    {25, "MS Backup file", 0ULL, 18446744073709551615ULL, 1, 1u},
    {31, "Casio QV Digital Camera Image", 0ULL, 10485760ULL, 1, 1u},
    {40, "Canon catalog", 0ULL, 4634ULL, 0, 1u},
    {41, "AppleWorks", 0ULL, 209715200ULL, 1, 1u},
    {44, "IE History, Glavna Knjiga account data", 0ULL, 2097152ULL, 1, 1u},
    {45, "DBase 3, prone to false positive", 0ULL, 2199023255551ULL, 1, 0u},
    {50, "FAT subdirectory", 0ULL, 1ULL, 0, 1u},
    {51, "DjVu", 0ULL, 209715200ULL, 1, 1u},
    {55, "Cineon image file/SMTPE DPX", 0ULL, 10485760ULL, 1, 1u},
    {57, "Nikon dsc", 0ULL, 2199023255551ULL, 0, 1u},
    {59, "SPSS", 0ULL, 2199023255551ULL, 1, 0u},
    {60, "Dump/Restore archive", 0ULL, 8589934591ULL, 1, 1u},
    {62, "AutoCAD", 0ULL, 10485760ULL, 1, 1u},
    {67, "Executable and Linking Format", 0ULL, 10485760ULL, 1, 1u},
    {71, "Apple Logic", 0ULL, 1048576ULL, 1, 1u},
    {72, "ext2/ext3/ext4 Superblock", 0ULL, 1ULL, 0, 1u},
    {73, "ext2/ext3/ext4 Filesystem", 0ULL, 0ULL, 1, 0u},
    {83, "FLAC audio", 0ULL, 104857600ULL, 1, 1u},
    {85, "Macromedia", 0ULL, 209715200ULL, 1, 1u},
    {91, "Zope", 0ULL, 209715200ULL, 1, 1u},
    {100, "Hierarchical Data Format 4", 0ULL, 2147483647ULL, 1, 1u},
    {107, "InDesign File", 8192ULL, 2199023255551ULL, 1, 1u},
    {111, "JPG picture", 0ULL, 52428800ULL, 1, 1u},
    {120, "Matlab", 0ULL, 10485760ULL, 1, 1u},
    {128, "MIDI Musical Instrument Digital Interface", 0ULL, 52428800ULL, 1, 1u},
    {137, "MySQL (myi/frm)", 0ULL, 0ULL, 1, 1u},
    {141, "Outlook Nickfile", 0ULL, 104857600ULL, 1, 1u},
    {148, "Papyrus word file", 0ULL, 1048576ULL, 1, 1u},
    {165, "PowerTab", 0ULL, 10485760ULL, 1, 1u},
    {172, "Apple QuickTake 100", 0ULL, 1073741824ULL, 1, 1u},
    {187, "Panasonic/Leica RAW", 2048ULL, 2199023255551ULL, 1, 1u},
    {193, "SketchUp", 0ULL, 10485760ULL, 1, 1u},
    {199, "Windows Live Messenger Log File", 0ULL, 104857600ULL, 1, 1u},
    {203, "tar archive", 512ULL, 2199023255551ULL, 1, 1u},
    {204, "Turbo Tax", 0ULL, 104857600ULL, 1, 1u},
    {210, "MPEG transport stream (TS)", 0ULL, 2199023255551ULL, 1, 0u},
    {219, "VMWare", 0ULL, 2199023255552ULL, 1, 1u},
    {224, "Microsoft Windows Metafile", 0ULL, 52428800ULL, 1, 1u},
    {229, "WavPack, Hybrid Lossless Wavefile Compressor", 0ULL, 104857600ULL, 1, 1u},
    {231, "Gimp XCF File", 0ULL, 1073741824ULL, 1, 1u},
};

// ASSERT on the kind pointer ends the test at the first null row, so the extension and description
// checks never dereference a null kind.
TEST(RegistryKindTable, EveryRowHasItsExtensionInOrder) {
  for (int row = 0; row < FILE_KIND_COUNT; row++) {
    ASSERT_NE(file_kind_list[row].kind, nullptr) << "row " << row;
    EXPECT_STREQ(file_kind_list[row].kind->extension, kRowExtensions[row]) << "row " << row;
    EXPECT_NE(file_kind_list[row].kind->description, nullptr) << "row " << row;
  }
  // One extra row at index FILE_KIND_COUNT holds a null kind and a zero enable word, and ends the
  // list.
  EXPECT_EQ(file_kind_list[FILE_KIND_COUNT].kind, nullptr);
  EXPECT_EQ(file_kind_list[FILE_KIND_COUNT].enable, 0u);
}

TEST(RegistryKindTable, LimitsAndFlagsOfEveryRow) {
  // Marks the rows checked against kTellingRows. Every other row falls to the default checks
  // below, so each row is checked by exactly one of the two loops.
  bool telling[FILE_KIND_COUNT] = {};
  for (const TellingRow &t : kTellingRows) {
    telling[t.row] = true;
    const file_kind *kind = file_kind_list[t.row].kind;
    EXPECT_STREQ(kind->description, t.description) << "row " << t.row;
    EXPECT_EQ(kind->min_header_distance, t.min_header_distance) << "row " << t.row;
    EXPECT_EQ(kind->max_filesize, t.max_filesize) << "row " << t.row;
    EXPECT_EQ(kind->recover, t.recover) << "row " << t.row;
    EXPECT_EQ(kind->enable_by_default, t.enable_by_default) << "row " << t.row;
  }
  for (int row = 0; row < FILE_KIND_COUNT; row++) {
    if (telling[row]) continue;
    const file_kind *kind = file_kind_list[row].kind;
    EXPECT_EQ(kind->min_header_distance, 0u) << "row " << row;
    EXPECT_EQ(kind->max_filesize, FILE_KIND_DEFAULT_MAX_SIZE) << "row " << row;
    EXPECT_EQ(kind->recover, 1) << "row " << row;
    EXPECT_EQ(kind->enable_by_default, 1u) << "row " << row;
  }
}

// Pins the rows that other tests enable by number (50, 111, 203) to the named recogniser objects,
// so a reordering of the table shows up here first.
TEST(RegistryKindTable, DescriptionsOfRecognisersKnownByName) {
  EXPECT_EQ(file_kind_list[50].kind, &file_kind_fatdir);
  EXPECT_EQ(file_kind_list[203].kind, &file_kind_tar);
  EXPECT_EQ(file_kind_list[0].kind, &file_kind_custom);
  EXPECT_EQ(file_kind_list[183].kind, &file_kind_riff);
  EXPECT_EQ(file_kind_list[111].kind, &file_kind_jpg);
  EXPECT_STREQ(file_kind_mov.description, "mov/mp4/3gp/3g2/jp2");
  EXPECT_STREQ(file_kind_txthdr.extension, "tx?");
  EXPECT_STREQ(file_kind_mikron.extension, "SIT");
  EXPECT_STREQ(file_kind_cp.extension, "cp_");
  // The same distance kTellingRows gives row 187, checked here on the named object itself.
  EXPECT_EQ(file_kind_rw2.min_header_distance, 2048u);
}

// file_kinds_count_enabled counts only enable words equal to 1, while kind_stats_build takes any
// nonzero word. With every row enabled and row 7 set to 2, the count is FILE_KIND_COUNT - 1. Yet
// after disable_all with row 7 at 2, stats[0] is still row 7's kind.
TEST(RegistryKindTable, EnableWordsStartClearedAndAreCountedWhenExactlyOne) {
  // The guard's destructor disables every row and frees the index, so the enable_all below does
  // not carry into later tests.
  RegistryGuard guard;
  for (int row = 0; row < FILE_KIND_COUNT; row++) EXPECT_EQ(file_kind_list[row].enable, 0u);
  EXPECT_EQ(file_kinds_count_enabled(), 0u);
  file_kinds_enable_all();
  EXPECT_EQ(file_kinds_count_enabled(), static_cast<u32>(FILE_KIND_COUNT));
  EXPECT_EQ(file_kind_list[FILE_KIND_COUNT].enable, 0u);
  file_kind_list[7].enable = 2;
  EXPECT_EQ(file_kinds_count_enabled(), static_cast<u32>(FILE_KIND_COUNT - 1));
  file_kinds_disable_all();
  EXPECT_EQ(file_kinds_count_enabled(), 0u);
  file_kind_list[7].enable = 2;  // counts as enabled for carving
  // The stats array ends with an entry whose kind is null. The caller frees it with free.
  kind_stats *stats = kind_stats_build(file_kind_list);
  EXPECT_EQ(stats[0].kind, file_kind_list[7].kind);
  EXPECT_EQ(stats[1].kind, nullptr);
  free(stats);
}

// Enables each row alone, builds the stats, and walks every bucket of every block of sig_index.
// This checks that each registered signature points back at that row's single stats entry.
TEST(RegistryKindTable, StatsFollowTheRowsAndOnlyBuiltRowsRegister) {
  RegistryGuard guard;
  // No signature file: row 0 must register nothing either.
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  // Clears USERPROFILE, HOMEPATH and HOME and moves into the empty scratch folder. No signature
  // file can be found, so row 0 must register nothing, even though it has a register function.
  registry_test::SignatureLookupEnv env(scratch.path());
  ASSERT_TRUE(env.ok());
  for (int row = 0; row < FILE_KIND_COUNT; row++) {
    // Only the one row is enabled, so stats[0] is that row and every signature in the index
    // belongs to it.
    file_kinds_disable_all();
    file_kind_list[row].enable = 1;
    kind_stats *stats = kind_stats_build(file_kind_list);
    ASSERT_EQ(stats[0].kind, file_kind_list[row].kind);
    EXPECT_EQ(stats[0].recovered, 0u);
    EXPECT_EQ(stats[0].not_recovered, 0u);
    EXPECT_EQ(stats[1].kind, nullptr);
    u32 signatures = 0;
    // sig_index is a circular list whose head is itself; list_entry turns each link back into its
    // block, and bucket links into their sig_check.
    for (list_link *b = sig_index.next; b != &sig_index; b = b->next) {
      sig_index_block *block = list_entry(b, sig_index_block, list);
      for (list_link &bucket : block->buckets)
        for (list_link *s = bucket.next; s != &bucket; s = s->next) {
          EXPECT_EQ(list_entry(s, sig_check, list)->stats, &stats[0]);
          signatures++;
        }
    }
    // Rows without register_checks must add no signature; every other row except 0 must add at
    // least one.
    if (file_kind_list[row].kind->register_checks == nullptr || row == 0)
      EXPECT_EQ(signatures, 0u) << "row " << row;
    else
      EXPECT_GT(signatures, 0u) << "row " << row;
    // Emptied on each pass, so the next row's signatures are counted from an empty index.
    sig_index_free();
    free(stats);
  }
  EXPECT_EQ(file_kind_list[50].kind->register_checks, register_fatdir);
  EXPECT_EQ(file_kind_list[203].kind->register_checks, register_tar);
  EXPECT_EQ(file_kind_list[0].kind->register_checks, register_custom);
}

// With every row disabled, building gives only the null terminator, leaves the index empty and
// logs a zero count. A lookup on a zeroed 65536-byte block then returns null instead of a stats
// entry.
TEST(RegistryKindTable, AllDisabledGivesAnEmptyIndexAndLogsZero) {
  RegistryGuard guard;
  // Collects the log output written during the build, so the count line can be searched in
  // log.text().
  LogCapture log;
  kind_stats *stats = kind_stats_build(file_kind_list);
  EXPECT_EQ(stats[0].kind, nullptr);
  EXPECT_TRUE(list_is_empty(&sig_index));
  EXPECT_NE(log.text().find("0 first-level signatures enabled\n"), std::string::npos);
  u8 block[65536] = {};
  file_recovery current, found;
  file_recovery_reset(&current);
  EXPECT_EQ(sig_index_lookup(block, sizeof(block), 0, &current, &found), nullptr);
  free(stats);
}

// Fills the record with 0xA5 bytes first, so every field checked below has really been written by
// the reset, not left over from zeroed memory.
TEST(RegistryKindTable, ResetEmptiesTheRecordButKeepsRangeBlockSizeAndLastWord) {
  file_recovery rec;
  memset(&rec, 0xA5, sizeof(rec));
  // Any recognisable address serves here: start_range is only compared after the reset, never
  // dereferenced.
  search_range *range = reinterpret_cast<search_range *>(&rec);
  rec.start_range = range;
  rec.blocksize = 4096;
  rec.spare = 77;
  file_recovery_reset(&rec);
  EXPECT_EQ(rec.name[0], '\0');
  // An emptied location list points at itself in both directions, as a circular list head does
  // when it holds nothing.
  EXPECT_EQ(rec.location.list.next, &rec.location.list);
  EXPECT_EQ(rec.location.list.prev, &rec.location.list);
  EXPECT_EQ(rec.location.start, 0u);
  EXPECT_EQ(rec.location.end, 0u);
  EXPECT_EQ(rec.location.data, 0u);
  EXPECT_EQ(rec.stats, nullptr);
  EXPECT_EQ(rec.handle, nullptr);
  EXPECT_EQ(rec.time, 0);
  EXPECT_EQ(rec.file_size, 0u);
  EXPECT_EQ(rec.size_on_disk, 0u);
  EXPECT_EQ(rec.extension, nullptr);
  EXPECT_EQ(rec.min_filesize, 0u);
  EXPECT_EQ(rec.offset_ok, 0u);
  EXPECT_EQ(rec.offset_error, 0u);
  EXPECT_EQ(rec.extra, 0u);
  EXPECT_EQ(rec.calculated_file_size, 0u);
  EXPECT_EQ(rec.data_check, nullptr);
  EXPECT_EQ(rec.file_check, nullptr);
  EXPECT_EQ(rec.rename, nullptr);
  EXPECT_EQ(rec.resume_offset, 0u);
  EXPECT_EQ(rec.resume_state, 0);
  EXPECT_EQ(rec.flags, 0u);
  // Reset keeps these three fields: the caller's range, the block size and the spare word come
  // through with the values set before the call.
  EXPECT_EQ(rec.start_range, range);
  EXPECT_EQ(rec.blocksize, 4096u);
  EXPECT_EQ(rec.spare, 77u);
}

}  // namespace
