// The results page's model: a folder tree over the engine's result list,
// built once from the results' paths. A folder keeps its child folders and
// the list indices of its files; a file row is made from its engine result
// when a view asks for it, and its check box is the result's selected bit,
// so a result costs the model a pointer, a row entry and a highlight bit.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QSortFilterProxyModel>
#include <QString>

#include <string>
#include <unordered_map>
#include <vector>

#include "gui/wizards/result_source.h"

class VeskResultModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit VeskResultModel(QObject *parent = nullptr);

  // Builds the tree over the results of the job's list of that kind:
  // recycle-bin and zone-information entries get no row and their status is
  // cleared, every shown result is selected. `tempFolder` is taken out of
  // carved names. The job must outlive the model's use of it.
  void build(recovery_job *job, ResultKind kind, const QString &tempFolder);

  ResultKind kind() const { return kind_; }
  // The partition's row, the one top-level row.
  QModelIndex rootIndex() const;
  bool isFolder(const QModelIndex &index) const;
  // Whether row `row` under `parent` is a folder (the root row is one).
  bool isFolderRow(int row, const QModelIndex &parent) const;
  // The result behind a file row; null for a folder or an invalid index.
  ResultRef resultAt(const QModelIndex &index) const;
  // The number of shown results.
  qsizetype fileCount() const { return static_cast<qsizetype>(results_.size()); }
  // The folder at a path such as "a/b" ("" the root) and the file row at a
  // path such as "a/b/x.jpg"; invalid when there is none.
  QModelIndex folderIndex(const QString &path) const;
  QModelIndex fileIndex(const QString &path) const;
  // Whether a search highlighted the row.
  bool isHighlighted(const QModelIndex &index) const;
  // Marks the results a recovery wrote but counted apart (whose data the
  // volume could not confirm as theirs), given as their records with the
  // paths they were written at (copy_tally); a null record is passed over.
  // The rows show the mark until the model is built again.
  void markApart(const std::vector<const void *> &results, const std::vector<std::string> &paths);
  // Whether the file row is so marked.
  bool isApart(const QModelIndex &index) const;

  // Ticks or unticks every shown result.
  void setAllSelected(bool selected);
  // Ticks exactly the files whose names match the search text, highlights
  // them and their folders and moves them to the top of their folders'
  // files; the number of matches. With no match nothing changes. When
  // `unticked` is given it receives the number of files that were ticked
  // before and are not any more.
  qsizetype searchNames(const QString &text, qsizetype *unticked = nullptr);
  void clearHighlight();

  // The table's header sorts the folder the table shows; any other folder
  // takes that order when it is shown.
  void setShownFolder(const QModelIndex &folder);
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  // The memory the tree and the rows take, in bytes.
  size_t bytesHeld() const;

  QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex &child) const override;
  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  struct Folder {
    QString name;
    u32 parent = 0;
    u32 row = 0;       // its row under its parent
    u32 total = 0;     // files below it
    u32 selected = 0;  // selected files below it
    u32 sortStamp = 0;
    bool highlighted = false;
    std::vector<u32> folders;  // child folders, in row order
    std::vector<u32> files;    // indices into results_, in row order after the folders
  };
  // What an index stands for: a folder id or a result index.
  struct Node {
    bool valid = false;
    bool folder = false;
    u32 id = 0;
  };

  Node nodeAt(const QModelIndex &index) const;
  QModelIndex folderRow(u32 id, int column = 0) const;
  QModelIndex indexOf(Node node, u32 parentFolder, int column) const;
  Qt::CheckState folderState(u32 id) const;
  QString fileName(u32 result) const;
  // The folder at a path, made with the folders on the way when missing;
  // `byPath` holds every folder's path.
  u32 folderFor(const std::string &path, std::unordered_map<std::string, u32> *byPath);
  void sortFolder(u32 id);
  void orderChildFolders(u32 id, bool descending);
  void setFolderSelected(u32 id, bool selected);
  void recount();
  void emitAllChanged(const QList<int> &roles);
  // Views keep indexes across a change of row order: they are moved to the
  // rows their folders and results hold afterwards.
  std::vector<Node> persistentNodes(const QModelIndexList &list) const;
  void movePersistent(const QModelIndexList &list, const std::vector<Node> &nodes);

  ResultKind kind_ = ResultKind::None;
  std::string temp_;
  std::vector<ResultRef> results_;
  std::vector<bool> highlight_;
  // The rows marked apart: result index, and where the file was written.
  std::unordered_map<u32, QString> apart_;
  std::vector<Folder> folders_;  // 0 is the root; a folder's parent comes before it
  u32 shown_ = 0;
  int sortColumn_ = 0;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  u32 sortGeneration_ = 0;
  enum class IconKind { Disk, Folder, File };
  const QIcon &icon(IconKind kind) const;
  mutable std::vector<QIcon> icons_;
};

// The folder tree's view of the results: the root and the folders, no file.
class VeskFolderTreeModel : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
};

// The size and time texts of a file row.
QString resultSizeText(u64 size);
QString resultTimeText(s64 seconds);
