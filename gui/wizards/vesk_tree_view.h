// The results page's folder tree: remembers where the pointer last moved,
// never drags, and tells the page when its selection changes.
#pragma once

#include <QItemSelection>
#include <QPoint>
#include <QTreeView>

class VeskTreeView : public QTreeView {
  Q_OBJECT

 public:
  explicit VeskTreeView(QWidget *parent = nullptr);

  // Pointer position of the last move, in viewport coordinates.
  QPoint lastMousePos;

 signals:
  void folderChange(const QItemSelection &selected, const QItemSelection &deselected);

 protected:
  void mouseMoveEvent(QMouseEvent *event) override;
  void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
};
