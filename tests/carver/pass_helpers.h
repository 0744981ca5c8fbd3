// Helpers of the carving-pass tests: search spaces built from tables and
// read back as tables, stand-in file kinds, a carving session over a disk
// double, and a guard that leaves the registry, the report and the result
// list empty after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "carver/carver.h"
#include "carver/deferred.h"
#include "carver/main_pass.h"
#include "carver/output.h"
#include "carver/report.h"
#include "carver/search_space.h"
#include "engine/common/support.h"
#include "scratch_dir.h"

namespace pass_test {

struct range_row {
  u64 start;
  u64 end;
  int mark;  // index into the test's kind_stats array + 1; 0 = no mark
  u32 data;
  bool operator==(const range_row &other) const = default;
};

inline void PrintTo(const range_row &row, std::ostream *out) {
  *out << "{" << row.start << ", " << row.end << ", mark " << row.mark << ", data " << row.data << "}";
}

// A search-space head that frees its ranges when it goes.
class Space {
 public:
  Space() { search_space_reset(&head_); }
  explicit Space(const std::vector<range_row> &rows, kind_stats *stats = nullptr) : Space() {
    for (const range_row &row : rows) {
      search_range *range = static_cast<search_range *>(alloc_or_die(sizeof(search_range)));
      range->start = row.start;
      range->end = row.end;
      range->stats = row.mark > 0 ? &stats[row.mark - 1] : nullptr;
      range->data = row.data;
      list_add_tail(&range->list, &head_.list);
    }
  }
  ~Space() { search_space_free(&head_); }
  Space(const Space &) = delete;
  Space &operator=(const Space &) = delete;

  search_range *head() { return &head_; }
  search_range *first() { return search_range_next(&head_); }
  search_range *at(size_t index) {
    search_range *range = first();
    while (index-- > 0 && range != &head_)
      range = search_range_next(range);
    return range;
  }
  std::vector<range_row> rows(const kind_stats *stats = nullptr) {
    std::vector<range_row> out;
    for (search_range *r = first(); r != &head_; r = search_range_next(r))
      out.push_back({r->start, r->end, r->stats != nullptr && stats != nullptr ? int(r->stats - stats) + 1 : 0,
                     r->data});
    return out;
  }

 private:
  search_range head_;
};

// Three stand-in kinds and their counters, ended by an entry without kind.
struct TestKinds {
  file_kind kinds[3] = {
      {"aaa", "kind a", 0, 0, 1, 1, nullptr},
      {"", "kind without extension", 0, 0, 1, 1, nullptr},
      {"ccc", "kind c", 0, 0, 1, 1, nullptr},
  };
  kind_stats stats[4] = {{0, 0, &kinds[0]}, {0, 0, &kinds[1]}, {0, 0, &kinds[2]}, {0, 0, nullptr}};
};

// A carved-file record on the heap, reset, with its runs freed at the end.
class Record {
 public:
  Record() : rec_(static_cast<file_recovery *>(alloc_or_die(sizeof(file_recovery)))) { file_recovery_reset(rec_); }
  ~Record() {
    file_runs_free(&rec_->location.list);
    if (rec_->handle != nullptr)
      fclose(rec_->handle);
    free(rec_);
  }
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;
  file_recovery *operator->() { return rec_; }
  file_recovery *get() { return rec_; }
  void add_run(u64 start, u64 end, u32 data) {
    file_run *run = static_cast<file_run *>(alloc_or_die(sizeof(file_run)));
    run->start = start;
    run->end = end;
    run->data = data;
    list_add_tail(&run->list, &rec_->location.list);
  }

 private:
  file_recovery *rec_;
};

// A result list with its head, freed at the end.
class ResultList {
 public:
  ResultList() : head_(unformat_list_new()) {}
  ~ResultList() { unformat_list_free(head_); }
  ResultList(const ResultList &) = delete;
  ResultList &operator=(const ResultList &) = delete;
  unformat_file *head() { return head_; }
  // Forgets every result, for the next run.
  void clear() {
    unformat_list_free(head_);
    head_ = unformat_list_new();
  }
  std::vector<unformat_file *> nodes() {
    std::vector<unformat_file *> out;
    for (unformat_file *node = head_->next; node != nullptr; node = node->next)
      out.push_back(node);
    return out;
  }

 private:
  unformat_file *head_;
};

struct run_row {
  u64 start;
  u64 end;
  bool operator==(const run_row &other) const = default;
};

inline void PrintTo(const run_row &row, std::ostream *out) { *out << "[" << row.start << ", " << row.end << "]"; }

// The runs of a result record: `location` first, then the list.
inline std::vector<run_row> result_runs(const file_recovery *rec) {
  std::vector<run_row> out;
  if (rec->location.end + 1 > rec->location.start)
    out.push_back({rec->location.start, rec->location.end});
  const list_link *head = &rec->location.list;
  for (const list_link *link = head->next; link != head; link = link->next) {
    const file_run *run = file_run_of(const_cast<list_link *>(link));
    out.push_back({run->start, run->end});
  }
  return out;
}

// The same for a kept result.
inline std::vector<run_row> result_runs(const unformat_file *result) {
  std::vector<run_row> out;
  for (u32 i = 0; i < unformat_file_run_count(result); i++) {
    const carved_run &run = unformat_file_run(result, i);
    if (i > 0 || run.end + 1 > run.start)
      out.push_back({run.start, run.end});
  }
  return out;
}

// Empties the registry, closes the report and disables every row after a
// test.
struct CarverGuard {
  CarverGuard() { sig_index_free(); }
  ~CarverGuard() {
    sig_index_free();
    custom_sig_free();
    file_kinds_disable_all();
    report_close_file();
  }
};

inline std::string sha256_of(const std::string &path) {
  const std::string line = pipe_output("sha256sum '" + path + "' 2>/dev/null");
  return line.substr(0, line.find(' '));
}

}  // namespace pass_test
