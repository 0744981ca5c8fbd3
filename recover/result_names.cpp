// The results no list shows.
#include "recover/result_names.h"

namespace {

constexpr std::string_view kRecycleFolder = "$RECYCLE.BIN";
// The random part of an index record's name: "$I" + 6 characters.
constexpr size_t kRecordTagLength = 6;

bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z')
      x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z')
      y = static_cast<char>(y - 'a' + 'A');
    if (x != y)
      return false;
  }
  return true;
}

// Windows names the folder "$Recycle.Bin" on NTFS and "$RECYCLE.BIN" on FAT.
bool in_recycle_folder(std::string_view folders) {
  size_t start = 0;
  while (start < folders.size()) {
    size_t end = folders.find_first_of("/\\", start);
    if (end == std::string_view::npos)
      end = folders.size();
    if (same_ignoring_case(folders.substr(start, end - start), kRecycleFolder))
      return true;
    start = end + 1;
  }
  return false;
}

// An index record is known by its form and by its place: a user's own
// "$Invoice.txt" or "Q3$Income.txt" is a file like any other.
bool recycle_index_record(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string_view::npos)
    return false;
  return recycle_record_name(path.substr(slash + 1)) && in_recycle_folder(path.substr(0, slash));
}

}  // namespace

bool recycle_record_name(std::string_view name) {
  if (name.size() < 2 + kRecordTagLength || name.substr(0, 2) != "$I")
    return false;
  for (size_t i = 2; i < 2 + kRecordTagLength; i++)
    if (!ascii_alnum(name[i]))
      return false;
  const std::string_view rest = name.substr(2 + kRecordTagLength);
  return rest.empty() || rest[0] == '.';
}

bool result_name_hidden(std::string_view path) {
  return path.find(":Zone.Identifier") != std::string_view::npos || recycle_index_record(path) ||
         path.find(kRecycleFolder) != std::string_view::npos;
}
