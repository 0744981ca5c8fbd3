// The results page's file table.
#include "gui/wizards/vesk_table_view.h"

#include <QMouseEvent>

VeskTableView::VeskTableView(QWidget *parent) : QTableView(parent), lastMousePos(0, 0) {
  setMouseTracking(true);
  // A date or a name too long for its column is cut short, not wrapped
  // over two lines.
  setWordWrap(false);
}

// Not passed on: a double click neither edits nor activates.
void VeskTableView::mouseDoubleClickEvent(QMouseEvent *event) {
  emit tvSpread(indexAt(event->position().toPoint()).row());
}

// Not passed on: dragging with a button held neither extends the selection
// nor starts a drag.
void VeskTableView::mouseMoveEvent(QMouseEvent *event) {
  lastMousePos = event->position().toPoint();
}

void VeskTableView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) {
  emit tvSelectionChange(selected, deselected);
  QTableView::selectionChanged(selected, deselected);
}
