// The results page's folder tree.
#include "gui/wizards/vesk_tree_view.h"

#include <QMouseEvent>

VeskTreeView::VeskTreeView(QWidget *parent) : QTreeView(parent), lastMousePos(0, 0) {
  setMouseTracking(true);
}

// Not passed on: dragging with a button held neither extends the selection
// nor starts a drag.
void VeskTreeView::mouseMoveEvent(QMouseEvent *event) {
  lastMousePos = event->position().toPoint();
}

void VeskTreeView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) {
  emit folderChange(selected, deselected);
  QTreeView::selectionChanged(selected, deselected);
}
