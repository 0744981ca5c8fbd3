// Lays files out in an image and carves it with chosen kinds (see carve_image.h).
#include "carve_image.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "carver/pass_helpers.h"
#include "disk_doubles.h"
#include "platform/temp_dir.h"
#include "scratch_dir.h"

namespace carve_test {

// Each file starts at round_up(current size + gap_before), with its own filler byte up to there.
// For example, with align 512, a first file with gap 512 starts at 512; if it is 700 bytes long
// the image is 1212 bytes, and a next gap of 1024 puts the next file at round_up(2236) = 2560.
// `align` must not be zero, since round_up divides by it.
std::vector<u64> layout_image(const std::string &image, const std::vector<placed_file> &files, u32 align) {
  std::vector<u64> offsets;
  std::vector<unsigned char> out;
  // Appends `filler` until the image holds `size` bytes; it does nothing when the image is already
  // that long.
  auto pad_to = [&](u64 size, unsigned char filler) {
    while (out.size() < size)
      out.push_back(filler);
  };
  auto round_up = [&](u64 value) { return (value + align - 1) / align * align; };
  for (const placed_file &file : files) {
    pad_to(round_up(out.size() + file.gap_before), file.filler);
    offsets.push_back(out.size());
    out.insert(out.end(), file.bytes.begin(), file.bytes.end());
  }
  // The tail is always zeros, not any file's filler: up to the next multiple of `align`, plus one
  // whole `align` block. For example, 2860 bytes become 3072 + 512 = 3584.
  pad_to(round_up(out.size()) + align, 0);
  pad_to(round_up(out.size()), 0);
  std::ofstream stream(image, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char *>(out.data()), static_cast<std::streamsize>(out.size()));
  return offsets;
}

namespace {

// Points the temporary folder and the signature-file search at a scratch
// folder for one carving, and puts the environment back afterwards.
class EnvScope {
 public:
  // The order matters: VESK_TEMP_DIR points at the scratch tmp folder, the two Windows-style home
  // variables are removed, and HOME points at the scratch home. That leaves only a scratch folder
  // for any home-based search.
  EnvScope(const std::string &temp, const std::string &home) {
    save("VESK_TEMP_DIR", temp.c_str());
    save("USERPROFILE", nullptr);
    save("HOMEPATH", nullptr);
    save("HOME", home.c_str());
  }
  // Restores in the reverse order of saving. If a name were saved twice, its first recorded,
  // original value is the one put back last.
  ~EnvScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had)
        setenv(it->name.c_str(), it->value.c_str(), 1);
      else
        unsetenv(it->name.c_str());
    }
  }

 private:
  // Records whether the variable existed and what it held before changing it. A null `value`
  // unsets the variable.
  void save(const char *name, const char *value) {
    const char *old = getenv(name);
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  struct saved {
    std::string name;
    bool had;
    std::string value;
  };
  std::vector<saved> saved_;
};

}  // namespace

// Every failure is reported with ADD_FAILURE and gives back what was found so far rather than
// stopping the test. Destruction runs in reverse order: the kind table guard, then the
// environment, then the scratch folder.
std::vector<carved_file> carve_image(const std::string &image, const std::vector<const file_kind *> &kinds,
                                     u32 block, int check_level) {
  std::vector<carved_file> found;
  ScratchDir scratch;
  if (!scratch.ok()) {
    ADD_FAILURE() << "no scratch folder";
    return found;
  }
  // The tmp folder is created before vesk_temp_dir is asked, so the temporary folder it returns
  // exists; the home folder is never created.
  mkdir(scratch.file("tmp").c_str(), 0700);
  // This must be in place before vesk_temp_dir is called, and it stays in place until return, so
  // the report and the saved files also land in scratch.
  EnvScope env(scratch.file("tmp"), scratch.file("home"));
  const std::string temp = vesk_temp_dir();
  if (temp.empty()) {
    ADD_FAILURE() << "no temporary folder";
    return found;
  }
  const std::string base = temp + "VeskDataRecover";

  disk_ptr disk(mem_disk_load(image));
  if (disk == nullptr) {
    ADD_FAILURE() << "cannot load " << image;
    return found;
  }
  // One partition spans the whole disk from byte 0.
  partition_rec part = {};
  part.part_offset = 0;
  part.part_size = disk->disk_size;

  pass_test::CarverGuard guard;
  file_kinds_disable_all();
  // Every row that holds a requested kind is enabled. A kind missing from the table fails the
  // test, but carving goes on with the rest.
  for (const file_kind *kind : kinds) {
    bool listed = false;
    for (file_kind_entry *row = file_kind_list; row->kind != nullptr; row++) {
      if (row->kind == kind) {
        row->enable = 1;
        listed = true;
      }
    }
    if (!listed)
      ADD_FAILURE() << "kind ." << kind->extension << " is not in the kind table";
  }
  // The statistics are built after the table is set, so they cover just the enabled kinds. They
  // are released with free once the pass ends.
  kind_stats *stats = kind_stats_build(file_kind_list);

  pass_test::Space space;
  search_space_init(space.head(), disk.get(), &part);
  search_space_align(block, space.head(), part.part_offset);

  carve_params params = {};
  params.disk = disk.get();
  params.partition = &part;
  params.blocksize = block;
  params.status = STATUS_EXT2_OFF;
  params.output_base = base.c_str();
  params.dir_number = output_dir_create(base.c_str(), 1);
  params.stats = stats;
  params.resume_offset = CARVE_NO_RESUME;
  carve_options options = {check_level, 0, 0, 0, 0, 0, 1, file_kind_list};
  pass_test::ResultList results;
  report_open(base.c_str(), params.dir_number);
  report_write_head(disk.get(), &part);
  const int pass = carve_pass(&params, &options, space.head(), results.head());
  report_finish();
  free(stats);
  // A nonzero return still lets the results be collected and checked.
  if (pass != 0)
    ADD_FAILURE() << "carve_pass returned " << pass;

  const std::string out = scratch.file("out");
  run_quiet("mkdir -p '" + out + "'");
  for (unformat_file *node : results.nodes()) {
    const unformat_file *rec = node;
    carved_file file;
    // The name keeps only the part after the last slash. The extension is what follows its last
    // dot, or "" when there is none.
    std::string name = unformat_file_name(rec);
    const size_t slash = name.rfind('/');
    file.name = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = file.name.rfind('.');
    file.extension = dot == std::string::npos ? "" : file.name.substr(dot + 1);
    const std::vector<pass_test::run_row> runs = pass_test::result_runs(rec);
    // A result with no runs gets offset 0, so found_at(found, 0) can also match such a result.
    file.offset = runs.empty() ? 0 : runs[0].start;
    std::string saved_path;
    // `bytes` is filled from the saved file only when saving returned SAVE_OK.
    file.saved = save_unformated_file(disk.get(), rec, out.c_str(), file.name.c_str(), 0, &saved_path) == SAVE_OK;
    if (file.saved)
      file.bytes = read_file(saved_path);
    found.push_back(file);
  }
  return found;
}

// Linear search: when several results share an offset, the first in carving order is returned.
const carved_file *found_at(const std::vector<carved_file> &found, u64 offset) {
  for (const carved_file &file : found) {
    if (file.offset == offset)
      return &file;
  }
  return nullptr;
}

// Enables every row whose kind's extension equals `extension`, skipping rows with no kind.
kind_set kinds_of_extension(const char *extension) {
  kind_set kinds = kind_set_make(false);
  for (file_kind_entry &row : kinds)
    if (row.kind != nullptr && strcmp(row.kind->extension, extension) == 0)
      row.enable = 1;
  return kinds;
}

}  // namespace carve_test
