// The results page's file table: remembers where the pointer last moved,
// turns a double click into tvSpread(row) and tells the page when its
// selection changes.
#pragma once

#include <QItemSelection>
#include <QPoint>
#include <QTableView>

class VeskTableView : public QTableView {
  Q_OBJECT

 public:
  explicit VeskTableView(QWidget *parent = nullptr);

  // Pointer position of the last move, in viewport coordinates.
  QPoint lastMousePos;

 signals:
  // The row under a double click; -1 below the last row.
  void tvSpread(int row);
  void tvSelectionChange(const QItemSelection &selected, const QItemSelection &deselected);

 protected:
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
};
