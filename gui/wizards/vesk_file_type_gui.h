// The body of the file-type dialog: one check box per kind of a kind set,
// checked as the set has it when the dialog opens, a search by text, and
// the buttons that check all, none or the default kinds and that write the
// checks into the set.
#pragma once

#include <QList>
#include <QPixmap>
#include <QWidget>

#include "carver/carver.h"

class QLineEdit;
class QTableWidget;
class QTableWidgetItem;
class VeskPushButton;

class VeskFileTypeGUI : public QWidget {
  Q_OBJECT

 public:
  // Shows and edits `kinds` (borrowed); without one, a set of every kind
  // of its own.
  explicit VeskFileTypeGUI(kind_set *kinds = nullptr, QWidget *parent = nullptr);

  const kind_set &kinds() const { return *kinds_; }

  VeskPushButton *selectAllButton = nullptr;
  VeskPushButton *cancelAllButton = nullptr;
  VeskPushButton *defaultButton = nullptr;
  VeskPushButton *okButton = nullptr;
  VeskPushButton *cancelButton = nullptr;
  QTableWidget *kindTable = nullptr;
  // Entry i is the check item of row i of the kind set, whatever order the
  // view shows.
  QList<QTableWidgetItem *> checkItems;
  QLineEdit *searchEdit = nullptr;

 public slots:
  void selectAll();
  void cancelAll();
  void selectDefaut();
  void accept();
  void searchItem();

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  void buildTable();
  void setAllChecks(Qt::CheckState state);
  void closeDialog(bool accepted);

  QPixmap background;
  kind_set ownKinds_;
  kind_set *const kinds_;
};
