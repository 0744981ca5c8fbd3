// The body of the file-type dialog: one check box per row of the carver's
// file-kind table, a search by text, and the buttons that check all, none or
// the default kinds and that write the choice into the table's enable words.
#pragma once

#include <QList>
#include <QPixmap>
#include <QWidget>

class QLineEdit;
class QTableWidget;
class QTableWidgetItem;
class VeskPushButton;

class VeskFileTypeGUI : public QWidget {
  Q_OBJECT

 public:
  explicit VeskFileTypeGUI(QWidget *parent = nullptr);

  VeskPushButton *selectAllButton = nullptr;
  VeskPushButton *cancelAllButton = nullptr;
  VeskPushButton *defaultButton = nullptr;
  VeskPushButton *okButton = nullptr;
  VeskPushButton *cancelButton = nullptr;
  QTableWidget *kindTable = nullptr;
  // Entry i is the check item of row i of the carver's table, whatever order
  // the view shows.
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
};
