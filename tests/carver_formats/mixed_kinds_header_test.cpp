// Header checks over the rows of every family's tables: the good headers
// are found through each kind's registration, the refused patches leave the
// found record untouched, no cut-short header is read past, and every kind
// of the list's rows has its module, its rows and its descriptor's limits; the
// generated per-row tests that each family instantiates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "carver/formats/recognisers.h"
#include "header_mutation.h"
#include "header_tables.h"
#include "layout_samples.h"

using namespace header_tables;
using namespace layout_samples;

namespace {

template <typename Row>
std::vector<Row> joined(std::initializer_list<const std::vector<Row> *> tables) {
  std::vector<Row> all;
  for (const std::vector<Row> *table : tables) all.insert(all.end(), table->begin(), table->end());
  return all;
}

const std::vector<header_row> &header_rows() {
  static const std::vector<header_row> rows =
      joined({&images_header_rows(), &music_video_header_rows(), &documents_header_rows(),
              &disk_images_archives_header_rows(), &app_data_header_rows()});
  return rows;
}

const std::vector<kind_row> &rows() {
  static const std::vector<kind_row> table =
      joined({&images_kind_rows(), &music_video_kind_rows(), &documents_kind_rows(), &disk_images_archives_kind_rows(),
              &app_data_kind_rows()});
  return table;
}

std::vector<u8> build(const std::vector<patch> &patches, size_t size = 4096) {
  std::vector<u8> b(size, 0);
  for (const patch &p : patches) write_bytes(b, p.at, p.bytes);
  return b;
}

// Every row from 112 to 182 of the kind list must have a module: a
// registration and at least one good header in the tables.
TEST(MixedKindsHeader, EveryRowOfTheShareIsBuiltAndCovered) {
  size_t covered = 0;
  for (int row = 112; row <= 182; row++) {
    const file_kind *kind = file_kind_list[row].kind;
    ASSERT_NE(kind, nullptr);
    EXPECT_NE(kind->register_checks, nullptr) << "row " << row << " (" << kind->extension << ") has no module";
    for (const header_row &r : header_rows())
      if (r.kind == kind) {
        covered++;
        break;
      }
  }
  // Rows of the range whose modules live elsewhere: m2ts, mdb, mov, mp3,
  // mpg, pdf, png, psd.
  EXPECT_EQ(covered, 71u - 8u);
}

TEST(MixedKindsHeader, GoodHeadersAreFoundThroughTheRegistry) {
  for (const header_row &r : header_rows()) {
    SCOPED_TRACE(r.name);
    kind_stats stats = {0, 0, r.kind};
    r.kind->register_checks(&stats);
    sig_index_build();
    const std::vector<u8> good = build(r.good);
    file_recovery current, found;
    file_recovery_reset(&current);
    memset(&found, 0x5a, sizeof(found));
    const kind_stats *by = sig_index_lookup(good.data(), static_cast<u32>(good.size()), 0, &current, &found);
    sig_index_free();
    ASSERT_EQ(by, &stats);
    EXPECT_STREQ(found.extension, r.extension);
    EXPECT_EQ(found.calculated_file_size, r.calculated_file_size);
    EXPECT_EQ(found.min_filesize, r.min_filesize);
    if (r.calculated_file_size != 0 && r.kind != &file_kind_qbb && r.kind != &file_kind_psp) {
      EXPECT_EQ(found.data_check, data_check_calc_size);
      EXPECT_EQ(found.file_check, file_check_calc_size);
    }
  }
}

TEST(MixedKindsHeader, MutationsAreRefusedAndLeaveTheRecordUntouched) {
  for (const header_row &r : header_rows()) {
    for (const patch &m : r.refused) {
      SCOPED_TRACE(std::string(r.name) + " with a change at " + std::to_string(m.at));
      const std::vector<u8> bytes = patched(build(r.good), m);
      const header_answer answer = run_header_check(r.check, bytes.data(), static_cast<u32>(bytes.size()));
      EXPECT_EQ(answer.result, 0);
      EXPECT_TRUE(answer.untouched) << "a refusal changed the record";
    }
  }
}

// A header cut short anywhere is refused or accepted without reading past
// the buffer (the sanitizer watches the exact-size copy).
TEST(MixedKindsHeader, ShortBuffersAreNeverReadPast) {
  for (const header_row &r : header_rows()) {
    SCOPED_TRACE(r.name);
    const std::vector<u8> good = build(r.good);
    for (u32 size = 0; size <= 2600; size += size < 600 ? 1 : 97) {
      std::vector<u8> cut(good.begin(), good.begin() + size);
      cut.shrink_to_fit();
      file_recovery current, found;
      file_recovery_reset(&current);
      u8 *exact = static_cast<u8 *>(malloc(size == 0 ? 1 : size));
      if (size > 0) memcpy(exact, cut.data(), size);
      const int result = r.check(exact, size, 0, &current, &found);
      EXPECT_TRUE(result == 0 || result == 1);
      free(exact);
    }
  }
}

// Runs the check over an exact-size heap copy, so that a read past the
// buffer is caught.
TEST_P(KindRow, SignatureLeadsToTheCheck) {
  const kind_row &row = GetParam();
  file_kind_entry list[2] = {{row.kind, 1}, {nullptr, 0}};
  kind_stats *stats = kind_stats_build(list);
  std::vector<u8> good = row.good;
  good.resize(row.buffer_size, 0);
  file_recovery current, found;
  file_recovery_reset(&current);
  file_recovery_reset(&found);
  EXPECT_EQ(sig_index_lookup(good.data(), row.buffer_size, 0, &current, &found), &stats[0]);
  sig_index_free();
  free(stats);
}

TEST_P(KindRow, GoodHeaderAndMutations) {
  const kind_row &row = GetParam();
  std::vector<mutation> cases = row.mutations;
  cases.insert(cases.begin(), {"good header", 0, {}, row.extension, row.calculated_file_size});
  cases.front().at = static_cast<size_t>(-1);
  for (const mutation &m : cases) {
    SCOPED_TRACE(m.what);
    std::vector<u8> buffer = row.good;
    buffer.resize(row.buffer_size, 0);
    if (m.at != static_cast<size_t>(-1)) {
      if (m.bytes.empty() && m.buffer_size == 0)
        buffer[m.at] ^= 0xFF;
      else
        put(buffer, m.at, m.bytes);
    }
    const u32 size = m.buffer_size != 0 ? m.buffer_size : static_cast<u32>(buffer.size());
    const header_answer answer = run_header_check(row.check, buffer.data(), size);
    const int result = answer.result;
    const file_recovery &found = answer.found;
    if (m.extension == nullptr) {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(answer.untouched) << "a refusal changed the record";
      continue;
    }
    ASSERT_EQ(result, 1);
    ASSERT_NE(found.extension, nullptr);
    EXPECT_STREQ(found.extension, m.extension);
    EXPECT_EQ(found.calculated_file_size, m.calculated_file_size);
    EXPECT_EQ(found.min_filesize, row.min_filesize);
    EXPECT_EQ(found.stats, nullptr);
    EXPECT_EQ(found.file_size, 0u);
    if (m.calculated_file_size != 0) {
      EXPECT_EQ(found.data_check, data_check_calc_size);
      EXPECT_EQ(found.file_check, file_check_calc_size);
    }
  }
}

// Every row of the family tables is there, and its descriptor
// holds the row's limits.
TEST(MixedKindsHeader, EveryRowHasItsDescriptor) {
  EXPECT_EQ(rows().size(), 48u);
  for (const kind_row &row : rows()) {
    SCOPED_TRACE(row.key);
    EXPECT_NE(row.kind->register_checks, nullptr);
    EXPECT_EQ(row.kind->recover, 1);
    EXPECT_EQ(row.kind->enable_by_default, 1u);
    EXPECT_EQ(row.kind->min_header_distance, std::string(row.key) == "rw2" ? 2048u : 0u);
  }
  EXPECT_EQ(file_kind_skp.max_filesize, 10485760u);
  EXPECT_EQ(file_kind_sqm.max_filesize, 104857600u);
  EXPECT_EQ(file_kind_tax.max_filesize, 104857600u);
  EXPECT_EQ(file_kind_vmdk.max_filesize, 2199023255552u);
  EXPECT_EQ(file_kind_wmf.max_filesize, 52428800u);
  EXPECT_EQ(file_kind_wv.max_filesize, 104857600u);
  EXPECT_EQ(file_kind_xcf.max_filesize, 1073741824u);
  EXPECT_EQ(file_kind_ttf.max_filesize, FILE_KIND_DEFAULT_MAX_SIZE);
  EXPECT_STREQ(file_kind_mikron.extension, "SIT");
  EXPECT_STREQ(file_kind_tivo.extension, "TiVo");
}

}  // namespace
