// The file-system test that each scheme's check_part runs for a partition
// type, seen on a blank partition: which types are tested (they refuse),
// the screen line shown when all tests refuse, the failure log line, and
// the types passed silently or with "no test".
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "engine/partition/gpt.h"
#include "engine/partition/intel.h"
#include "engine/partition/mac.h"
#include "engine/partition/scheme.h"
#include "engine/partition/sun.h"
#include "engine/partition/xbox.h"
#include "log_capture.h"
#include "read_only_schemes.h"
#include "tests/support/disk_doubles.h"

using namespace read_only_schemes;

namespace {

// The scheme-specific screen lines; a row expects its own one at most.
const char *const failure_lines[] = {
    "Invalid FAT boot sector\n",
    "Invalid NTFS or EXFAT boot\n",
    "No ext2, JFS, Reiser, cramfs or XFS marker\n",
    "No EXT2, JFS, Reiser, cramfs or XFS marker\n",
    "No LVM or LVM2 structure\n",
    "Invalid BSD disklabel\n",
    "No HFS or HFS+ structure\n",
    "Invalid RAID superblock\n",
    "Invalid FATX signature\n",
    "No FAT, NTFS, ext2, JFS, Reiser, cramfs or XFS marker\n",
};

// Each outcome is read from three signs. refused means check_part returned nonzero and logged its
// "failed for partition type" line. silent means it returned zero with neither log line. no_test
// means it returned zero and logged the "no test" line.
enum class outcome { refused, silent, no_test };

// Carries what expect_checks needs to drive any scheme the same way: the name used in its log
// lines, its descriptor, and the partition_rec member that holds its type.
struct scheme_under_test {
  const char *name;  // as in check_part_<name>
  const scheme_desc *desc;
  // A pointer to member, so the loop can write the case's type without knowing the scheme. For
  // example, &partition_rec::mbr_type for i386.
  u32 partition_rec::*field;
};

struct type_case {
  u32 type;
  outcome expect;
  // When this is null, none of failure_lines may appear on the screen, even when the case refuses.
  const char *line;  // the screen line of a refusal, or null
};

// For each case, builds a fresh partition record on a fresh 64 MiB blank memory disk, runs the
// scheme's check_part once, and compares the return value, the log and the screen against the
// case.
void expect_checks(const scheme_under_test &scheme, std::initializer_list<type_case> cases) {
  for (const type_case &c : cases) {
    SCOPED_TRACE(std::string(scheme.name) + " type " + std::to_string(c.type));
    // A new blank disk for every case, so no case sees bytes or cache from an earlier one, and
    // every file-system test finds nothing.
    disk_ptr disk(mem_disk_new(64 * MIB));
    disk->scheme = scheme.desc;
    partition_rec p = {};
    // The offset, size, order and type are set after the reset, so they are the values check_part
    // sees.
    partition_reset(&p, scheme.desc);
    p.part_offset = MIB;
    p.part_size = 32 * MIB;
    // Order 3 appears in the expected "no test" log line below.
    p.order = 3;
    p.*scheme.field = c.type;
    // The log capture and the screen clear come before check_part, so only this call's output is
    // compared.
    LogCapture log;
    screen_clear();
    const int result = scheme.desc->check_part(disk.get(), 1, &p);
    char no_test[80];
    // %02X gives two uppercase hex digits. For example, i386 type 0x0D gives "check_part_i386 3
    // type 0D: no test\n", and xbox type 1 gives "01".
    snprintf(no_test, sizeof(no_test), "check_part_%s 3 type %02X: no test\n", scheme.name, c.type);
    char failed[80];
    snprintf(failed, sizeof(failed), "check_part_%s failed for partition type %02X\n", scheme.name, c.type);
    EXPECT_EQ(result != 0, c.expect == outcome::refused);
    EXPECT_EQ(log.text().find(no_test) != std::string::npos, c.expect == outcome::no_test) << log.text();
    EXPECT_EQ(log.text().find(failed) != std::string::npos, c.expect == outcome::refused) << log.text();
    const std::string screen = screen_text();
    // Every known line is checked, not just the expected one. A case passes only if its own line
    // shows and no other scheme's does.
    for (const char *line : failure_lines)
      EXPECT_EQ(screen.find(line) != std::string::npos, c.line != nullptr && std::string(c.line) == line) << screen;
  }
}

// Some refusals show one of the scheme's lines, while 0x82, 0xA6, 0xA9, 0xBF and 0xEB refuse with
// none. 0x05, 0x0F, 0x65 and 0x85 pass silently.
TEST(TypeChecks, IntelTypeBytes) {
  const char *fat = "Invalid FAT boot sector\n";
  const char *ntfs = "Invalid NTFS or EXFAT boot\n";
  expect_checks({"i386", &scheme_i386, &partition_rec::mbr_type},
                {
                    {0x01, outcome::refused, fat},
                    {0x0C, outcome::refused, fat},
                    {0x1E, outcome::refused, fat},
                    {0x07, outcome::refused, ntfs},
                    {0x17, outcome::refused, ntfs},
                    {0x82, outcome::refused, nullptr},
                    {0x83, outcome::refused, "No ext2, JFS, Reiser, cramfs or XFS marker\n"},
                    {0x8E, outcome::refused, "No LVM or LVM2 structure\n"},
                    {0xA5, outcome::refused, "Invalid BSD disklabel\n"},
                    {0xA6, outcome::refused, nullptr},
                    {0xA9, outcome::refused, nullptr},
                    {0xAF, outcome::refused, "No HFS or HFS+ structure\n"},
                    {0xBF, outcome::refused, nullptr},
                    {0xEB, outcome::refused, nullptr},
                    {0xFD, outcome::refused, "Invalid RAID superblock\n"},
                    {0x05, outcome::silent, nullptr},
                    {0x0F, outcome::silent, nullptr},
                    {0x65, outcome::silent, nullptr},
                    {0x85, outcome::silent, nullptr},
                    {0x0D, outcome::no_test, nullptr},
                    {0xEE, outcome::no_test, nullptr},
                });
}

TEST(TypeChecks, SunMacAndXBoxTypes) {
  // Sun's type 0x83 line spells "EXT2" in capitals, unlike i386's "ext2". Both are in
  // failure_lines, so each row can match only its own spelling.
  expect_checks({"sun", &scheme_sun, &partition_rec::sun_type},
                {
                    {0x01, outcome::refused, nullptr},
                    {0x09, outcome::refused, nullptr},
                    {0x82, outcome::refused, nullptr},
                    {0x83, outcome::refused, "No EXT2, JFS, Reiser, cramfs or XFS marker\n"},
                    {0x8E, outcome::refused, nullptr},
                    {0xFD, outcome::refused, nullptr},
                    {0x03, outcome::no_test, nullptr},
                    {0x05, outcome::no_test, nullptr},
                });
  // 0x01, 0x0C and 0x82 pass silently here though i386 refuses them, so the same number is tested
  // per scheme.
  expect_checks({"mac", &scheme_mac, &partition_rec::mac_type},
                {
                    {0x0D, outcome::refused, nullptr},
                    {0x83, outcome::refused, "No ext2, JFS, Reiser, cramfs or XFS marker\n"},
                    {0xAF, outcome::refused, nullptr},
                    {0x01, outcome::silent, nullptr},
                    {0x0C, outcome::silent, nullptr},
                    {0x82, outcome::silent, nullptr},
                    {0x00, outcome::no_test, nullptr},
                    {0x8E, outcome::no_test, nullptr},
                });
  expect_checks({"xbox", &scheme_xbox, &partition_rec::xbox_type},
                {
                    {1, outcome::refused, "Invalid FATX signature\n"},
                    {2, outcome::no_test, nullptr},
                });
}

// GPT types are GUIDs in type_guid rather than a u32 member, so this test has its own loop. Its
// failure log line carries no type.
TEST(TypeChecks, GptTypeGuids) {
  const struct {
    const char *guid;
    bool refused;
    const char *line;
  } cases[] = {
      {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", true, "No FAT, NTFS, ext2, JFS, Reiser, cramfs or XFS marker\n"},
      {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", true, "No FAT, NTFS, ext2, JFS, Reiser, cramfs or XFS marker\n"},
      {"A19D880F-05FC-4D3B-A006-743F0F84911E", true, "Invalid RAID superblock\n"},
      {"E6D6D379-F507-44C2-A23C-238F2A3DF928", true, "No LVM or LVM2 structure\n"},
      {"48465300-0000-11AA-AA11-00306543ECAC", true, "No HFS or HFS+ structure\n"},
      {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", false, nullptr},
      {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", false, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.guid);
    disk_ptr disk(mem_disk_new(64 * MIB));
    disk->scheme = &scheme_gpt;
    partition_rec p = {};
    partition_reset(&p, &scheme_gpt);
    p.part_offset = MIB;
    p.part_size = 32 * MIB;
    // An ASSERT, because a GUID that failed to parse would leave the type unset and make the
    // checks below meaningless.
    ASSERT_EQ(guid_from_text(c.guid, p.type_guid), 0);
    LogCapture log;
    screen_clear();
    EXPECT_EQ(check_part_gpt(disk.get(), 1, &p) != 0, c.refused);
    EXPECT_EQ(log.text().find("check_part_gpt failed for partition\n") != std::string::npos, c.refused);
    // The tests themselves run with the log silenced.
    EXPECT_EQ(log.text().find("check_FAT"), std::string::npos) << log.text();
    const std::string screen = screen_text();
    for (const char *line : failure_lines)
      EXPECT_EQ(screen.find(line) != std::string::npos, c.line != nullptr && std::string(c.line) == line) << screen;
  }
}

}  // namespace
