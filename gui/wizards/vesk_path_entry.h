// One shown result of the results page: its engine node and its path split
// at "/". Deeper paths sort first; paths of equal depth in the order of
// their components.
#pragma once

#include <QString>
#include <QVector>

struct VeskPathEntry {
  void *node = nullptr;  // a file_entry, an unformat_file or an ntfs_file_node
  QVector<QString> pathComponents;
};

inline bool operator<(const VeskPathEntry &a, const VeskPathEntry &b) {
  if (a.pathComponents.size() != b.pathComponents.size())
    return a.pathComponents.size() > b.pathComponents.size();
  for (qsizetype i = 0; i < a.pathComponents.size(); i++)
    if (a.pathComponents[i] != b.pathComponents[i])
      return a.pathComponents[i] < b.pathComponents[i];
  return false;
}
