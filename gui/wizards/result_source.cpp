// Reading and ticking the engine's FAT, NTFS and deep-scan result records.
#include "gui/wizards/result_source.h"

#include <cstring>

#include "carver/results.h"
#include "engine/fs/ntfs.h"
#include "engine/fs/dir.h"
#include "engine/fs/fat_results.h"
#include "output/copy_out.h"
#include "workers/job_procedures.h"
#include "workers/recovery_job.h"

namespace {

// Sets or clears the mask `bit` in `*word` and keeps every other bit as it was, so ticking a
// carved result leaves its other flag bits alone.
void setBit(u32 *word, u32 bit, bool on) {
  *word = on ? (*word | bit) : (*word & ~bit);
}

}  // namespace

// The kind comes from the list named by the job's route for its chosen mode and family. This keeps
// the results page reading the list the scan filled. A null job, or a route with no list, gives
// None.
ResultKind currentResultKind(const recovery_job *job) {
  if (job == nullptr)
    return ResultKind::None;
  switch (jobRoute(job->choice.mode, job->choice.family()).list) {
    case result_list::carved:
      return ResultKind::Carved;
    case result_list::ntfs:
      return ResultKind::Ntfs;
    case result_list::fat:
      return ResultKind::Fat;
    case result_list::none:
      break;
  }
  return ResultKind::None;
}

std::vector<ResultRef> collectResults(recovery_job *job, ResultKind kind) {
  std::vector<ResultRef> results;
  if (job == nullptr)
    return results;
  switch (kind) {
    case ResultKind::Carved:
      // The walk starts at job->carved->next, so the record job->carved points to is never
      // returned as a result. With no carved list the vector stays empty.
      if (job->carved != nullptr)
        for (unformat_file *node = job->carved->next; node != nullptr; node = node->next)
          results.push_back(node);
      break;
    case ResultKind::Ntfs:
      // NTFS results come through the list's own first/next accessors, in the order those give.
      for (ntfs_file_node *node = ntfs_list_first(&job->ntfsResults); node != nullptr;
           node = ntfs_list_next(&job->ntfsResults, node))
        results.push_back(node);
      break;
    case ResultKind::Fat:
      // The reserve is sized from the list's count, and each pointer pushed addresses an element
      // of job->fatResults.items itself.
      results.reserve(fat_results_count(&job->fatResults));
      for (fat_result &result : job->fatResults.items)
        results.push_back(&result);
      break;
    case ResultKind::None:
      break;
  }
  return results;
}

bool resultName(ResultKind kind, ResultRef result, std::string *name) {
  // The name is cleared first, so a false return leaves it empty rather than holding an earlier
  // result's name.
  name->clear();
  if (result == nullptr)
    return false;
  switch (kind) {
    case ResultKind::Carved:
      *name = unformat_file_name(static_cast<unformat_file *>(result));
      return true;
    case ResultKind::Ntfs: {
      const ntfs_file_node *node = static_cast<ntfs_file_node *>(result);
      // The NTFS name is the node's folder followed by its leaf; nothing is inserted between them
      // here.
      name->assign(ntfs_node_folder(node)).append(ntfs_node_leaf(node));
      return true;
    }
    case ResultKind::Fat: {
      const fat_result *entry = static_cast<fat_result *>(result);
      // The FAT name is joined the same way: the folder, then the name, with nothing added between
      // them.
      name->assign(fat_result_folder(entry));
      name->append(fat_result_name(entry));
      return true;
    }
    case ResultKind::None:
      break;
  }
  return false;
}

// Unlike resultName, this and the following accessors make no null check. `result` must be a
// record of the list that `kind` names, because each case casts it to that record type. None gives
// 0 or false.
u64 resultSize(ResultKind kind, ResultRef result) {
  switch (kind) {
    case ResultKind::Carved:
      return unformat_file_size(static_cast<unformat_file *>(result));
    case ResultKind::Ntfs:
      return ntfs_node_size(static_cast<ntfs_file_node *>(result));
    case ResultKind::Fat:
      return fat_result_size(static_cast<fat_result *>(result));
    case ResultKind::None:
      break;
  }
  return 0;
}

s64 resultTime(ResultKind kind, ResultRef result) {
  switch (kind) {
    case ResultKind::Carved:
      // The carved time is cast to s64 to match the type the other lists return.
      return static_cast<s64>(unformat_file_time(static_cast<unformat_file *>(result)));
    case ResultKind::Ntfs:
      return ntfs_node_time(static_cast<ntfs_file_node *>(result));
    case ResultKind::Fat:
      return fat_result_mtime(static_cast<fat_result *>(result));
    case ResultKind::None:
      break;
  }
  return 0;
}

bool resultSelected(ResultKind kind, ResultRef result) {
  switch (kind) {
    case ResultKind::Carved:
      // A carved result counts as selected when UNFORMAT_SELECTED is set in its flags, whatever
      // its other bits hold.
      return (static_cast<unformat_file *>(result)->flags & UNFORMAT_SELECTED) != 0;
    case ResultKind::Ntfs:
      return ntfs_node_selected(static_cast<ntfs_file_node *>(result));
    case ResultKind::Fat:
      return fat_result_selected(static_cast<fat_result *>(result));
    case ResultKind::None:
      break;
  }
  return false;
}

void setResultSelected(ResultKind kind, ResultRef result, bool selected) {
  switch (kind) {
    case ResultKind::Carved:
      setBit(&static_cast<unformat_file *>(result)->flags, UNFORMAT_SELECTED, selected);
      break;
    case ResultKind::Ntfs:
      ntfs_node_select(static_cast<ntfs_file_node *>(result), selected);
      break;
    case ResultKind::Fat:
      fat_result_select(static_cast<fat_result *>(result), selected);
      break;
    case ResultKind::None:
      break;
  }
}

// Zeroes the whole flags or status word, not just the selected bit, so every other mark kept there
// is dropped too.
void clearResultStatus(ResultKind kind, ResultRef result) {
  switch (kind) {
    case ResultKind::Carved:
      static_cast<unformat_file *>(result)->flags = 0;
      break;
    case ResultKind::Ntfs:
      static_cast<ntfs_file_node *>(result)->status = 0;
      break;
    case ResultKind::Fat:
      static_cast<fat_result *>(result)->status = 0;
      break;
    case ResultKind::None:
      break;
  }
}

// A null job counts as zero selected.
int countSelectedResults(recovery_job *job, ResultKind kind) {
  if (job == nullptr)
    return 0;
  switch (kind) {
    case ResultKind::Carved:
      return unformat_list_count_selected(job->carved);
    case ResultKind::Ntfs:
      // The NTFS count comes from ntfs_list_count with 1 as its second argument, while the carved
      // and FAT lists have selected counters of their own.
      return ntfs_list_count(&job->ntfsResults, 1);
    case ResultKind::Fat:
      return file_list_count_selected(&job->fatResults);
    case ResultKind::None:
      break;
  }
  return 0;
}
