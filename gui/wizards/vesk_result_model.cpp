// The results model: building the folder tree from the results' paths,
// rows made on demand, ticking with the folder counts kept up to date,
// search and sorting by reordering the folders' index lists.
#include "gui/wizards/vesk_result_model.h"

#include <time.h>

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include <QBrush>
#include <QColor>
#include <QPixmap>

#include "gui/kit/resource_paths.h"
#include "recover/result_names.h"

namespace {

// The internal id of the top-level row; every other row carries the id of
// the folder it lies in.
constexpr quintptr kTop = ~quintptr(0);

// The background of rows the last search matched, and of every folder holding such a row anywhere
// below it.
const QColor kHighlight(255, 220, 0);
// The text of a file written but counted apart.
const QColor kApart(190, 70, 0);

void replaceAll(std::string *text, char from, char to) {
  std::replace(text->begin(), text->end(), from, to);
}

void removeLeading(std::string *text, char c) {
  if (!text->empty() && (*text)[0] == c)
    text->erase(0, 1);
}

// Makes a result's name the path it is shown at, as each list's names are
// written; false when the result is not shown.
bool shownPath(ResultKind kind, std::string *name, const std::string &temp) {
  // Each kind is rewritten in its own order. Fat names only lose a leading '/'. Carved names get
  // '/' for '\', lose every copy of the temp folder, then one leading '.' and one leading '/'.
  // Ntfs names are judged hidden before they are rewritten, so the hidden test sees the raw name.
  switch (kind) {
    case ResultKind::Fat:
      removeLeading(name, '/');
      return !result_name_hidden(*name);
    case ResultKind::Carved:
      replaceAll(name, '\\', '/');
      // The guard is needed: an empty temp would be found at every position and erase nothing, so
      // the loop would never end.
      if (!temp.empty())
        for (size_t at = name->find(temp); at != std::string::npos; at = name->find(temp, at))
          name->erase(at, temp.size());
      removeLeading(name, '.');
      removeLeading(name, '/');
      return !result_name_hidden(*name);
    case ResultKind::Ntfs:
      if (result_name_hidden(*name))
        return false;
      replaceAll(name, '\\', '/');
      removeLeading(name, '.');
      removeLeading(name, '/');
      return true;
    // A result of no kind is never shown.
    case ResultKind::None:
      break;
  }
  return false;
}

// File names in name order: case does not count, unless it is all that
// differs.
bool fileNameLess(const QString &a, const QString &b) {
  // Example: "a.jpg" comes before "B.jpg" because case is ignored. "A.jpg" and "a.jpg" differ only
  // in case, so their UTF-16 units decide, and 'A' (65) comes before 'a' (97).
  const int order = QString::compare(a, b, Qt::CaseInsensitive);
  return order != 0 ? order < 0 : a < b;
}

// Whether two UTF-8 names are in the order fileNameLess gives, judged on
// their bytes: exact for ASCII names; any other name counts as out of order,
// so that its folder is sorted.
bool surelyInNameOrder(std::string_view before, std::string_view after) {
  // Only A to Z are lowered, which matches the case-blind compare on ASCII. A shorter name that is
  // a prefix of the other comes first, and equal names count as in order. Example: "IMG2.jpg" then
  // "img10.jpg" meet '2' against '1', so the result is false and the folder is sorted.
  const size_t common = std::min(before.size(), after.size());
  for (size_t i = 0; i < common; i++) {
    const unsigned char a = static_cast<unsigned char>(before[i]);
    const unsigned char b = static_cast<unsigned char>(after[i]);
    if (a >= 0x80 || b >= 0x80)
      return false;
    // Lowering by 32 maps 'A'..'Z' onto 'a'..'z'. Every other byte below 0x80 is compared as it
    // is.
    const int la = (a >= 'A' && a <= 'Z') ? a + 32 : a;
    const int lb = (b >= 'A' && b <= 'Z') ? b + 32 : b;
    if (la != lb)
      return la < lb;
  }
  if (before.size() != after.size())
    return before.size() < after.size();
  return before <= after;
}

// Folder names in name order, numbers by their value, so that ROOT_DIR2
// comes before ROOT_DIR10.
bool folderNameLess(const QString &a, const QString &b) {
  // i and j move separately, because equal numbers may be written with different counts of leading
  // zeros.
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      qsizetype endA = i;
      qsizetype endB = j;
      while (endA < a.size() && a[endA].isDigit())
        endA++;
      while (endB < b.size() && b[endB].isDigit())
        endB++;
      // Leading zeros aside, the longer run is the larger number.
      qsizetype startA = i;
      qsizetype startB = j;
      // At least one digit is always kept, so "000" compares as "0". "007" against "7" compares
      // equal here, and the raw strings settle it at the end: "007" comes first.
      while (startA + 1 < endA && a[startA] == QLatin1Char('0'))
        startA++;
      while (startB + 1 < endB && b[startB] == QLatin1Char('0'))
        startB++;
      // Example: ROOT_DIR2 against ROOT_DIR10 gives runs "2" and "10". The lengths 1 and 2 decide
      // the order before any digit is compared.
      if (endA - startA != endB - startB)
        return endA - startA < endB - startB;
      // Runs of equal length compare digit by digit, which is the same as comparing their values.
      const int order = QStringView(a).sliced(startA, endA - startA).compare(QStringView(b).sliced(startB, endB - startB));
      if (order != 0)
        return order < 0;
      i = endA;
      j = endB;
      continue;
    }
    // A digit that meets a non-digit is compared as a plain lowered character.
    const QChar ca = a[i].toLower();
    const QChar cb = b[j].toLower();
    if (ca != cb)
      return ca < cb;
    i++;
    j++;
  }
  // Only what is left after the shared part counts here. A name that ran out first comes first, so
  // "a" comes before "a1".
  if (a.size() - i != b.size() - j)
    return a.size() - i < b.size() - j;
  return a < b;
}

// What a search text asks for. Users type "*.jpg" or "*jpg" for the names
// ending so (a lone "*" or "*.*" for every name); any other text is looked
// for anywhere in the name. Case does not count.
struct NameSearch {
  // Only a leading '*' is special. "*.jpg" leaves ".jpg" to match at the end, "*jpg" leaves "jpg",
  // and "*" or "*.*" leave nothing, which every name ends with. A '*' anywhere else is looked for
  // as a character.
  explicit NameSearch(const QString &text) : wanted(text.toLower()) {
    if (wanted.startsWith(QLatin1Char('*'))) {
      wanted.remove(0, 1);
      atEnd = true;
      if (wanted == QLatin1String(".*"))
        wanted.clear();
    }
  }
  bool matches(const QString &name) const {
    const QString lower = name.toLower();
    return atEnd ? lower.endsWith(wanted) : lower.contains(wanted);
  }

  // Kept lower-cased, because matches lowers each name before comparing.
  QString wanted;
  bool atEnd = false;
};

// Orders a folder's files by a number taken from each once; equal numbers
// keep their order.
template <typename KeyOf>
void sortFilesBy(std::vector<u32> *files, KeyOf keyOf, bool descending) {
  using Key = decltype(keyOf(0u));
  // Each key is fetched once per file instead of once per comparison. stable_sort keeps equal
  // sizes or times in their earlier order.
  std::vector<std::pair<Key, u32>> keys;
  keys.reserve(files->size());
  for (u32 result : *files)
    keys.emplace_back(keyOf(result), result);
  std::stable_sort(keys.begin(), keys.end(), [descending](const auto &a, const auto &b) {
    return descending ? b.first < a.first : a.first < b.first;
  });
  for (size_t i = 0; i < keys.size(); i++)
    (*files)[i] = keys[i].second;
}

// `size` in units of 2^shift bytes, with one decimal, cut.
QString inUnits(u64 size, unsigned shift, const char *unit) {
  // The low shift bits are the fraction of a unit; times 10 and shifted down, they give tenths
  // rounded down. Example: 1572864 bytes with shift 20 is 1 with a remainder of 524288, and
  // 5242880 >> 20 = 5, so the text is "1.5MB". The remainder times 10 stays far below 2^64.
  const u64 tenths = (size & ((u64{1} << shift) - 1)) * 10 >> shift;
  return QStringLiteral("%1.%2%3").arg(size >> shift).arg(tenths).arg(QLatin1String(unit));
}

}  // namespace

// The TB and GB tests include their bound, but the MB and KB tests do not. Exactly 1048576 bytes
// reads "1024KB", 1024 bytes reads "1024B", and 2^30 reads "1.0GB". Kilobytes are whole and cut,
// so 1536 reads "1KB".
QString resultSizeText(u64 size) {
  // From a megabyte up one decimal is kept, cut rather than rounded, so
  // that 1.0 to 1.9 MB read apart and a size never reads larger than it
  // is; gigabytes and terabytes keep the largest sizes short enough to read
  // and to fit their column.
  if (size >= u64{1} << 40)
    return inUnits(size, 40, "TB");
  if (size >= u64{1} << 30)
    return inUnits(size, 30, "GB");
  if (size > u64{1} << 20)
    return inUnits(size, 20, "MB");
  if (size > 1024)
    return QStringLiteral("%1KB").arg(size / 1024);
  return QStringLiteral("%1B").arg(size);
}

// The time is shown in local time, to the minute. tm_year counts from 1900 and tm_mon from 0,
// hence the +1900 and +1.
QString resultTimeText(s64 seconds) {
  struct tm local;
  const time_t t = static_cast<time_t>(seconds);
  // Zero, negative, or unconvertible times show the translated unknown text instead of a date.
  if (seconds <= 0 || localtime_r(&t, &local) == nullptr)
    return VeskResultModel::tr("未知");
  return QString::asprintf("%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                           local.tm_hour, local.tm_min);
}

// Folder 0, the root, exists from the start, so the one top row has a folder to stand for even
// before build.
VeskResultModel::VeskResultModel(QObject *parent) : QAbstractItemModel(parent) {
  folders_.emplace_back();
}

// The pictures are loaded when a view first asks for one, so that the model
// is also made where no picture can be (a benchmark without a window).
const QIcon &VeskResultModel::icon(IconKind kind) const {
  // The list is read at the kind's numeric value, so this order (disk, folder, file) is the one
  // IconKind's values must follow.
  if (icons_.empty())
    for (const char *name : {"harddisk.png", "folder.png", "file.png"})
      icons_.emplace_back(QPixmap(imagePath(QLatin1String(name))));
  return icons_[static_cast<size_t>(kind)];
}

// ---- Building ------------------------------------------------------------

u32 VeskResultModel::folderFor(const std::string &path, std::unordered_map<std::string, u32> *byPath) {
  // Folders are only ever appended after their parent, so a parent's id is always lower than its
  // children's. The bottom-up total loops depend on this. Example: with "a" known, "a/b/c" reuses
  // "a", then appends "b" under it and "c" under "b", and returns the id of "c".
  u32 parent = 0;
  size_t start = 0;
  // Each prefix up to a '/' and the whole path name a folder.
  for (;;) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    std::string prefix = path.substr(0, end);
    const auto found = byPath->find(prefix);
    if (found != byPath->end()) {
      parent = found->second;
    } else {
      // The new folder's row is not set here; orderChildFolders sets it once the tree is built.
      const u32 id = static_cast<u32>(folders_.size());
      Folder folder;
      folder.name = QString::fromUtf8(path.data() + start, static_cast<qsizetype>(end - start));
      folder.parent = parent;
      folders_.push_back(std::move(folder));
      // The parent is indexed only after push_back, since the push may move the whole vector.
      folders_[parent].folders.push_back(id);
      byPath->emplace(std::move(prefix), id);
      parent = id;
    }
    if (slash == std::string::npos)
      return parent;
    start = slash + 1;
  }
}

// Everything is cleared between beginResetModel and endResetModel, so views holding old indexes
// are told to drop them.
void VeskResultModel::build(recovery_job *job, ResultKind kind, const QString &tempFolder) {
  beginResetModel();
  kind_ = kind;
  QByteArray temp = tempFolder.toUtf8();
  // Trailing slashes are cut so that removing the temp folder leaves the separator. shownPath then
  // strips that separator as a leading '/'.
  while (temp.endsWith('/'))
    temp.chop(1);
  temp_ = temp.toStdString();
  results_.clear();
  folders_.assign(1, Folder());
  // The root is the shown folder until a view picks another. Generation 0 matches the stamps the
  // loop below gives every folder.
  shown_ = 0;
  sortColumn_ = 0;
  sortOrder_ = Qt::AscendingOrder;
  sortGeneration_ = 0;

  const std::vector<ResultRef> all = collectResults(job, kind);
  results_.reserve(all.size());
  // The empty path is the root, so a file without a folder lands in folder 0.
  std::unordered_map<std::string, u32> byPath{{std::string(), 0}};
  // Files come mostly in name order within their folder; only folders
  // where they do not are sorted afterwards.
  std::vector<std::string> lastName(1);
  // lastName and unordered are indexed by folder id. They grow whenever folderFor adds folders.
  std::vector<bool> unordered(1, false);
  std::string name;
  std::string lastDir;
  // Consecutive results in the same folder reuse the last folder without a map lookup.
  u32 lastFolder = 0;
  for (ResultRef result : all) {
    resultName(kind, result, &name);
    if (!shownPath(kind, &name, temp_)) {
      // A result that is not shown gets no row and is left out of results_ and of every count.
      clearResultStatus(kind, result);
      continue;
    }
    const size_t slash = name.rfind('/');
    std::string_view dir;
    if (slash != std::string::npos) {
      // dir points into name, which the next resultName call overwrites. lastDir keeps its own
      // copy for the comparison.
      dir = std::string_view(name.data(), slash);
      // Empty components at the start of a path fold into the root.
      while (!dir.empty() && dir.front() == '/')
        dir.remove_prefix(1);
    }
    u32 folder = lastFolder;
    if (dir != lastDir) {
      lastDir.assign(dir);
      const auto found = byPath.find(lastDir);
      if (found != byPath.end()) {
        folder = found->second;
      } else {
        folder = lastDir.empty() ? 0 : folderFor(lastDir, &byPath);
        // New folders from folderFor have ids past the old ends of these lists.
        lastName.resize(folders_.size());
        unordered.resize(folders_.size(), false);
      }
      lastFolder = folder;
    }
    const size_t leaf = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view leafName(name.data() + leaf, name.size() - leaf);
    // Each file is compared with the previous file of its own folder, because results of different
    // folders may interleave. The first file of a folder has nothing to be out of order with.
    if (!folders_[folder].files.empty() && !surelyInNameOrder(lastName[folder], leafName))
      unordered[folder] = true;
    lastName[folder].assign(leafName);
    // Every shown result starts ticked, which is why each folder's selected count is set to its
    // total below.
    setResultSelected(kind, result, true);
    // A folder's files list holds indexes into results_. These indexes are the ids that rows,
    // highlight_ and apart_ use.
    folders_[folder].files.push_back(static_cast<u32>(results_.size()));
    results_.push_back(result);
  }
  highlight_.assign(results_.size(), false);
  apart_.clear();
  // sortColumn_ and sortOrder_ were just reset, so unordered folders are put in ascending name
  // order. Every folder's children get their rows, and each folder is stamped as sorted for
  // generation 0.
  for (u32 id = 0; id < folders_.size(); id++) {
    if (unordered[id])
      sortFolder(id);
    orderChildFolders(id, false);
    folders_[id].sortStamp = sortGeneration_;
    folders_[id].total = static_cast<u32>(folders_[id].files.size());
  }
  // Every shown result is selected; a folder's parent comes before it.
  for (size_t id = folders_.size(); id-- > 1;)
    folders_[folders_[id].parent].total += folders_[id].total;
  for (Folder &folder : folders_)
    folder.selected = folder.total;
  endResetModel();
}

// Each child's row is set to its place in the list. folderRow and nodeAt depend on this, so the
// rows must be reassigned after every reordering.
void VeskResultModel::orderChildFolders(u32 id, bool descending) {
  std::vector<u32> &children = folders_[id].folders;
  std::stable_sort(children.begin(), children.end(), [this, descending](u32 a, u32 b) {
    return descending ? folderNameLess(folders_[b].name, folders_[a].name)
                      : folderNameLess(folders_[a].name, folders_[b].name);
  });
  for (size_t row = 0; row < children.size(); row++)
    folders_[children[row]].row = static_cast<u32>(row);
}

// The counts are rebuilt from the engine's tick bits and from highlight_. A folder is highlighted
// when any file in it or below it is.
void VeskResultModel::recount() {
  for (Folder &folder : folders_) {
    folder.total = static_cast<u32>(folder.files.size());
    folder.selected = 0;
    folder.highlighted = false;
    for (u32 result : folder.files) {
      folder.selected += resultSelected(kind_, results_[result]) ? 1 : 0;
      folder.highlighted = folder.highlighted || highlight_[result];
    }
  }
  // A folder's parent comes before it: totals gather from the last up.
  for (size_t id = folders_.size(); id-- > 1;) {
    Folder &parent = folders_[folders_[id].parent];
    parent.total += folders_[id].total;
    parent.selected += folders_[id].selected;
    parent.highlighted = parent.highlighted || folders_[id].highlighted;
  }
}

// This is an estimate from capacities, not a measure of what was allocated. highlight_ is a
// vector<bool>, so it is counted at one bit per entry.
size_t VeskResultModel::bytesHeld() const {
  size_t bytes = sizeof(*this) + results_.capacity() * sizeof(ResultRef) + highlight_.capacity() / 8 +
                 folders_.capacity() * sizeof(Folder) + apart_.size() * (sizeof(u32) + sizeof(QString) + 32);
  for (const Folder &folder : folders_)
    bytes += (folder.folders.capacity() + folder.files.capacity()) * sizeof(u32) +
             static_cast<size_t>(folder.name.capacity()) * sizeof(QChar);
  return bytes;
}

// ---- Rows ----------------------------------------------------------------

VeskResultModel::Node VeskResultModel::nodeAt(const QModelIndex &index) const {
  // The internal id is the folder the row lies in. Its rows list the child folders first, then the
  // files. Example: a folder with 2 subfolders and 3 files maps row 3 to files[1]. Indexes of
  // other models, such as the tree's proxy, are turned away.
  if (!index.isValid() || index.model() != this)
    return {};
  const quintptr id = index.internalId();
  if (id == kTop)
    return {index.row() == 0, true, 0};
  // An id past folders_ can come from an index made before a rebuild with fewer folders.
  if (id >= folders_.size() || index.row() < 0)
    return {};
  const Folder &folder = folders_[id];
  size_t row = static_cast<size_t>(index.row());
  if (row < folder.folders.size())
    return {true, true, folder.folders[row]};
  row -= folder.folders.size();
  if (row < folder.files.size())
    return {true, false, folder.files[row]};
  return {};
}

// The root sits alone at row 0 of the top level. Any other folder sits at its row under its parent
// and carries the parent's id.
QModelIndex VeskResultModel::folderRow(u32 id, int column) const {
  if (id == 0)
    return createIndex(0, column, kTop);
  return createIndex(static_cast<int>(folders_[id].row), column, static_cast<quintptr>(folders_[id].parent));
}

QModelIndex VeskResultModel::indexOf(Node node, u32 parentFolder, int column) const {
  if (!node.valid)
    return {};
  if (node.folder)
    return folderRow(node.id, column);
  const Folder &folder = folders_[parentFolder];
  // A file's row is found by a linear search, because sorting and search move files within their
  // folder.
  const auto at = std::find(folder.files.begin(), folder.files.end(), node.id);
  if (at == folder.files.end())
    return {};
  return createIndex(static_cast<int>(folder.folders.size() + static_cast<size_t>(at - folder.files.begin())),
                     column, static_cast<quintptr>(parentFolder));
}

QModelIndex VeskResultModel::rootIndex() const {
  return folderRow(0);
}

bool VeskResultModel::isFolder(const QModelIndex &index) const {
  const Node node = nodeAt(index);
  return node.valid && node.folder;
}

// The folder tree's proxy calls this for every row. Under a folder, only the first folders.size()
// rows are folders.
bool VeskResultModel::isFolderRow(int row, const QModelIndex &parent) const {
  if (!parent.isValid())
    return row == 0;
  const Node node = nodeAt(parent);
  return node.valid && node.folder && row >= 0 && static_cast<size_t>(row) < folders_[node.id].folders.size();
}

ResultRef VeskResultModel::resultAt(const QModelIndex &index) const {
  const Node node = nodeAt(index);
  return node.valid && !node.folder ? results_[node.id] : nullptr;
}

// Parts are matched against the folders' raw names, not the "name(total)" text that views show.
// folderFor gives one folder per path, so the first match is the only one.
QModelIndex VeskResultModel::folderIndex(const QString &path) const {
  u32 id = 0;
  if (!path.isEmpty())
    for (const QString &part : path.split(QLatin1Char('/'))) {
      const auto &children = folders_[id].folders;
      const auto child = std::find_if(children.begin(), children.end(),
                                      [&](u32 c) { return folders_[c].name == part; });
      if (child == children.end())
        return {};
      id = *child;
    }
  return folderRow(id);
}

QModelIndex VeskResultModel::fileIndex(const QString &path) const {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  // When the folder is not found, the invalid index reaches rowCount as the top level. Its one row
  // is the root folder, which is skipped, so the result stays invalid.
  const QModelIndex folder = folderIndex(slash < 0 ? QString() : path.left(slash));
  const QString leaf = path.mid(slash + 1);
  for (int row = 0; row < rowCount(folder); row++) {
    const QModelIndex child = index(row, 0, folder);
    if (!isFolder(child) && child.data().toString() == leaf)
      return child;
  }
  return {};
}

bool VeskResultModel::isHighlighted(const QModelIndex &index) const {
  const Node node = nodeAt(index);
  if (!node.valid)
    return false;
  return node.folder ? folders_[node.id].highlighted : bool(highlight_[node.id]);
}

// No name is stored per result, so every call (paint, search, name sort) rebuilds it from the
// engine. shownPath's answer is not needed here, because only shown results are in results_.
QString VeskResultModel::fileName(u32 result) const {
  std::string name;
  resultName(kind_, results_[result], &name);
  shownPath(kind_, &name, temp_);
  const size_t slash = name.rfind('/');
  const size_t leaf = slash == std::string::npos ? 0 : slash + 1;
  return QString::fromUtf8(name.data() + leaf, static_cast<qsizetype>(name.size() - leaf));
}

// A folder with no files reads as ticked. Example: 3 of 5 ticked gives PartiallyChecked.
Qt::CheckState VeskResultModel::folderState(u32 id) const {
  const Folder &folder = folders_[id];
  if (folder.total == 0 || folder.selected == folder.total)
    return Qt::Checked;
  return folder.selected == 0 ? Qt::Unchecked : Qt::PartiallyChecked;
}

QModelIndex VeskResultModel::index(int row, int column, const QModelIndex &parent) const {
  // Only columns 0 to 2 exist, and only column 0 of a folder has children.
  if (row < 0 || column < 0 || column > 2)
    return {};
  if (!parent.isValid())
    return row == 0 ? createIndex(0, column, kTop) : QModelIndex();
  const Node node = nodeAt(parent);
  if (!node.valid || !node.folder || parent.column() != 0)
    return {};
  const Folder &folder = folders_[node.id];
  if (static_cast<size_t>(row) >= folder.folders.size() + folder.files.size())
    return {};
  return createIndex(row, column, static_cast<quintptr>(node.id));
}

QModelIndex VeskResultModel::parent(const QModelIndex &child) const {
  // A top-level index has no parent. Any other index carries the id of the folder it lies in,
  // which is its parent row.
  if (!child.isValid() || child.internalId() == kTop || child.internalId() >= folders_.size())
    return {};
  return folderRow(static_cast<u32>(child.internalId()));
}

int VeskResultModel::rowCount(const QModelIndex &parent) const {
  // The top level has one row, the root folder.
  if (!parent.isValid())
    return 1;
  const Node node = nodeAt(parent);
  if (!node.valid || !node.folder || parent.column() != 0)
    return 0;
  const Folder &folder = folders_[node.id];
  return static_cast<int>(folder.folders.size() + folder.files.size());
}

int VeskResultModel::columnCount(const QModelIndex &) const {
  return 3;
}

QVariant VeskResultModel::data(const QModelIndex &index, int role) const {
  const Node node = nodeAt(index);
  if (!node.valid)
    return {};
  const int column = index.column();
  if (node.folder) {
    if (column != 0)
      return {};
    const Folder &folder = folders_[node.id];
    switch (role) {
      case Qt::DisplayRole:
        // The count is every file in the folder and below it. Example: "DCIM(12)". The root's name
        // is empty, so it shows only "(n)".
        return folder.name + QStringLiteral("(%1)").arg(folder.total);
      case Qt::DecorationRole:
        // Only the root gets the disk picture.
        return icon(node.id == 0 ? IconKind::Disk : IconKind::Folder);
      case Qt::CheckStateRole:
        return folderState(node.id);
      case Qt::BackgroundRole:
        return folder.highlighted ? QVariant(QBrush(kHighlight)) : QVariant();
      default:
        return {};
    }
  }
  const ResultRef result = results_[node.id];
  const auto apart = apart_.find(node.id);
  // Rows written but counted apart take a colour and a tooltip in every column. All other roles
  // fall through to the normal cases.
  if (apart != apart_.end()) {
    if (role == Qt::ForegroundRole)
      return QBrush(kApart);
    if (role == Qt::ToolTipRole)
      return tr("无法确认数据是否属于该文件，已写出：%1，请打开检查。").arg(apart->second);
  }
  switch (column) {
    case 0:
      switch (role) {
        case Qt::DisplayRole:
          return fileName(node.id);
        case Qt::DecorationRole:
          return icon(IconKind::File);
        case Qt::CheckStateRole:
          // The tick is read from the engine's selected bit each time; the model keeps no copy of
          // it.
          return resultSelected(kind_, result) ? Qt::Checked : Qt::Unchecked;
        case Qt::BackgroundRole:
          return highlight_[node.id] ? QVariant(QBrush(kHighlight)) : QVariant();
        default:
          return {};
      }
    case 1:
      // Size and time text are made on each request from the engine's values.
      return role == Qt::DisplayRole ? QVariant(resultSizeText(resultSize(kind_, result))) : QVariant();
    case 2:
      return role == Qt::DisplayRole ? QVariant(resultTimeText(resultTime(kind_, result))) : QVariant();
    default:
      return {};
  }
}

Qt::ItemFlags VeskResultModel::flags(const QModelIndex &index) const {
  const Node node = nodeAt(index);
  if (!node.valid)
    return Qt::NoItemFlags;
  if (index.column() == 0)
    return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
  // Size and time cells are drawn as the name's companions, not as fields
  // of their own.
  return node.folder ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::ItemIsSelectable;
}

QVariant VeskResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
    switch (section) {
      case 0:
        return tr("文件名");
      case 1:
        return tr("文件大小");
      case 2:
        return tr("最后修改时间");
      default:
        break;
    }
  }
  return QAbstractItemModel::headerData(section, orientation, role);
}

// ---- Ticking -------------------------------------------------------------

bool VeskResultModel::setData(const QModelIndex &index, const QVariant &value, int role) {
  // Only ticks in column 0 are accepted.
  const Node node = nodeAt(index);
  if (!node.valid || role != Qt::CheckStateRole || index.column() != 0)
    return false;
  // A partly ticked folder takes a click as "tick all".
  const bool selected = value.toInt() != Qt::Unchecked;
  if (node.folder) {
    setFolderSelected(node.id, selected);
    return true;
  }
  const ResultRef result = results_[node.id];
  // A tick already in the asked state changes nothing, so the folder counts are not touched twice.
  if (resultSelected(kind_, result) == selected)
    return true;
  setResultSelected(kind_, result, selected);
  emit dataChanged(index, index, {Qt::CheckStateRole});
  // Each folder from the file's own up to the root gains or loses one. This keeps each folder's
  // selected count equal to its ticked files in and below it, and each changed row is announced.
  for (quintptr id = index.internalId();; id = folders_[id].parent) {
    folders_[id].selected = selected ? folders_[id].selected + 1 : folders_[id].selected - 1;
    const QModelIndex row = folderRow(static_cast<u32>(id));
    emit dataChanged(row, row, {Qt::CheckStateRole});
    if (id == 0)
      break;
  }
  return true;
}

// The subtree is walked with an explicit stack rather than by recursion. Every folder's selected
// count is set to all or none, and each folder's whole row range is announced.
void VeskResultModel::setFolderSelected(u32 id, bool selected) {
  const u32 before = folders_[id].selected;
  std::vector<u32> pending{id};
  while (!pending.empty()) {
    const u32 current = pending.back();
    pending.pop_back();
    Folder &folder = folders_[current];
    for (u32 result : folder.files)
      setResultSelected(kind_, results_[result], selected);
    folder.selected = selected ? folder.total : 0;
    pending.insert(pending.end(), folder.folders.begin(), folder.folders.end());
    const int rows = static_cast<int>(folder.folders.size() + folder.files.size());
    const QModelIndex parent = folderRow(current);
    if (rows > 0)
      emit dataChanged(index(0, 0, parent), index(rows - 1, 0, parent), {Qt::CheckStateRole});
  }
  // Ancestors change by the folder's difference. Example: a folder with total 10 and 4 ticked, now
  // ticked, adds 6 to each ancestor. The unsigned sum stays right because each ancestor holds at
  // least the old 4.
  const u32 after = folders_[id].selected;
  for (u32 up = id; up != 0;) {
    up = folders_[up].parent;
    folders_[up].selected = folders_[up].selected - before + after;
  }
  // The folder itself and each ancestor up to the root are announced, so their partial ticks are
  // redrawn.
  for (u32 up = id;; up = folders_[up].parent) {
    const QModelIndex row = folderRow(up);
    emit dataChanged(row, row, {Qt::CheckStateRole});
    if (up == 0)
      break;
  }
}

void VeskResultModel::setAllSelected(bool selected) {
  for (ResultRef result : results_)
    setResultSelected(kind_, result, selected);
  // Every folder becomes all or none at once, which matches the per-file ticks just set.
  for (Folder &folder : folders_)
    folder.selected = selected ? folder.total : 0;
  emitAllChanged({Qt::CheckStateRole});
}

// The root's own row is announced, then every folder's rows in column 0.
void VeskResultModel::emitAllChanged(const QList<int> &roles) {
  const QModelIndex root = rootIndex();
  emit dataChanged(root, root, roles);
  for (u32 id = 0; id < folders_.size(); id++) {
    const int rows = static_cast<int>(folders_[id].folders.size() + folders_[id].files.size());
    if (rows == 0)
      continue;
    const QModelIndex parent = folderRow(id);
    emit dataChanged(index(0, 0, parent), index(rows - 1, 0, parent), roles);
  }
}

// ---- Search --------------------------------------------------------------

qsizetype VeskResultModel::searchNames(const QString &text, qsizetype *unticked) {
  // First pass: it counts matches, and counts the ticked results that fail to match, which the
  // search will untick. With no match, nothing changes and both counts return 0.
  const NameSearch search(text);
  std::vector<bool> matched(results_.size(), false);
  qsizetype matches = 0;
  qsizetype dropped = 0;
  for (u32 i = 0; i < results_.size(); i++) {
    if (search.matches(fileName(i))) {
      matched[i] = true;
      matches++;
    } else if (resultSelected(kind_, results_[i])) {
      dropped++;
    }
  }
  if (unticked != nullptr)
    *unticked = matches == 0 ? 0 : dropped;
  if (matches == 0)
    return 0;

  // Persistent indexes are matched to their nodes before any row moves, so they can follow their
  // files afterwards.
  const QModelIndexList kept = persistentIndexList();
  const std::vector<Node> nodes = persistentNodes(kept);
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // The matches stay on top until the next sort, also in folders not shown
  // since the last one.
  for (Folder &folder : folders_) {
    // Example: [a.jpg, b.png, c.jpg] searched with "*.jpg" becomes [a.jpg, c.jpg, b.png]. Child
    // folders keep their places.
    std::stable_partition(folder.files.begin(), folder.files.end(), [&matched](u32 r) { return bool(matched[r]); });
    folder.sortStamp = sortGeneration_;
  }
  // The ticks now equal the matches exactly. Unmatched results are unticked, and matched ones are
  // ticked even if the user had unticked them.
  for (u32 i = 0; i < results_.size(); i++)
    setResultSelected(kind_, results_[i], matched[i]);
  highlight_ = std::move(matched);
  recount();
  movePersistent(kept, nodes);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  return matches;
}

void VeskResultModel::markApart(const std::vector<const void *> &results, const std::vector<std::string> &paths) {
  if (results.empty())
    return;
  // Results are paired with paths by position. A null pointer, or one not among the shown results,
  // is skipped. A missing path leaves the tooltip's path empty.
  std::unordered_map<const void *, u32> index;
  index.reserve(results_.size());
  for (u32 i = 0; i < results_.size(); i++)
    index.emplace(results_[i], i);
  for (size_t k = 0; k < results.size(); k++) {
    const auto found = results[k] != nullptr ? index.find(results[k]) : index.end();
    if (found != index.end())
      apart_[found->second] = k < paths.size() ? QString::fromStdString(paths[k]) : QString();
  }
  emitAllChanged({Qt::ForegroundRole, Qt::ToolTipRole});
}

bool VeskResultModel::isApart(const QModelIndex &index) const {
  const Node node = nodeAt(index);
  return node.valid && !node.folder && apart_.count(node.id) != 0;
}

// Only the colours go. Ticks, and the order the search gave each folder, stay.
void VeskResultModel::clearHighlight() {
  std::fill(highlight_.begin(), highlight_.end(), false);
  for (Folder &folder : folders_)
    folder.highlighted = false;
  emitAllChanged({Qt::BackgroundRole});
}

// ---- Sorting -------------------------------------------------------------

std::vector<VeskResultModel::Node> VeskResultModel::persistentNodes(const QModelIndexList &list) const {
  // Rows change under a reorder but node ids do not. So each persistent index is read as a node
  // before the change and placed again after it.
  std::vector<Node> nodes;
  nodes.reserve(static_cast<size_t>(list.size()));
  for (const QModelIndex &index : list)
    nodes.push_back(nodeAt(index));
  return nodes;
}

// This must run between layoutAboutToBeChanged and layoutChanged, with the nodes taken before the
// reorder. A file stays in the folder its old index lay in, and a node that is no longer valid
// gets an invalid index.
void VeskResultModel::movePersistent(const QModelIndexList &list, const std::vector<Node> &nodes) {
  QModelIndexList moved;
  moved.reserve(list.size());
  for (qsizetype i = 0; i < list.size(); i++) {
    const QModelIndex &before = list[i];
    const u32 parent = before.internalId() == kTop ? 0 : static_cast<u32>(before.internalId());
    moved.append(indexOf(nodes[static_cast<size_t>(i)], parent, before.column()));
  }
  changePersistentIndexList(list, moved);
}

// Sorting is lazy. Only the folder being shown is sorted, and only when its stamp is behind the
// current generation; other folders are sorted when they are shown.
void VeskResultModel::setShownFolder(const QModelIndex &folder) {
  const Node node = nodeAt(folder);
  if (!node.valid || !node.folder)
    return;
  shown_ = node.id;
  if (folders_[shown_].sortStamp != sortGeneration_) {
    const QModelIndexList kept = persistentIndexList();
    const std::vector<Node> nodes = persistentNodes(kept);
    // The layout signals name only the shown folder as changed.
    const QList<QPersistentModelIndex> parents{QPersistentModelIndex(folderRow(shown_))};
    emit layoutAboutToBeChanged(parents, QAbstractItemModel::VerticalSortHint);
    sortFolder(shown_);
    movePersistent(kept, nodes);
    emit layoutChanged(parents, QAbstractItemModel::VerticalSortHint);
  }
}

void VeskResultModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column > 2 || shown_ >= folders_.size())
    return;
  // Switching sorting on asks for the order the results already have.
  if (column == sortColumn_ && order == sortOrder_ && folders_[shown_].sortStamp == sortGeneration_)
    return;
  sortColumn_ = column;
  sortOrder_ = order;
  // A new generation leaves every folder's stamp behind, so each will be sorted when next shown.
  // The shown folder's stamp is set one behind, so setShownFolder sorts it now. Example: clicking
  // the size column moves generation 0 to 1 and sorts only the open folder.
  sortGeneration_++;
  const QModelIndex shown = folderRow(shown_);
  folders_[shown_].sortStamp = sortGeneration_ - 1;
  setShownFolder(shown);
}

void VeskResultModel::sortFolder(u32 id) {
  Folder &folder = folders_[id];
  const bool descending = sortOrder_ == Qt::DescendingOrder;
  // Folders sort by name; by size or date they keep their name order.
  orderChildFolders(id, descending && sortColumn_ == 0);
  std::vector<u32> &files = folder.files;
  switch (sortColumn_) {
    case 0: {
      // Names are built once per file, because fileName rebuilds the engine name on every call.
      std::vector<std::pair<QString, u32>> keys;
      keys.reserve(files.size());
      for (u32 result : files)
        keys.emplace_back(fileName(result), result);
      std::stable_sort(keys.begin(), keys.end(), [descending](const auto &a, const auto &b) {
        return descending ? fileNameLess(b.first, a.first) : fileNameLess(a.first, b.first);
      });
      for (size_t i = 0; i < keys.size(); i++)
        files[i] = keys[i].second;
      break;
    }
    case 1:
      sortFilesBy(&files, [this](u32 result) { return resultSize(kind_, results_[result]); }, descending);
      break;
    case 2:
      sortFilesBy(&files, [this](u32 result) { return resultTime(kind_, results_[result]); }, descending);
      break;
    default:
      break;
  }
  folder.sortStamp = sortGeneration_;
}

// ---- The folder tree's view ----------------------------------------------

bool VeskFolderTreeModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const {
  // The proxy keeps only folder rows. This depends on every folder's child folders coming before
  // its files.
  const auto *results = qobject_cast<const VeskResultModel *>(sourceModel());
  return results != nullptr && results->isFolderRow(sourceRow, sourceParent);
}
