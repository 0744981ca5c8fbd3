// The file-type table and its buttons.
#include "gui/wizards/vesk_file_type_gui.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>

#include "carver/carver.h"
#include "gui/kit/kit_painting.h"
#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_message_box.h"
#include "gui/kit/vesk_push_button.h"

namespace {

// The hidden mark column holds "1" for rows the last search matched, so that sorting on it lifts
// matches to the top; kColumns counts all four columns.
enum { kCheckColumn = 0, kExtensionColumn = 1, kDescriptionColumn = 2, kMarkColumn = 3, kColumns = 4 };

// The default button checks kinds whose lower-cased extension contains any of these as a
// substring, so "docx" is caught by "doc".
const char *const kDefaultPatterns[] = {"jpg", "bmp", "pdf", "png", "gif", "tif", "doc", "wps",
                                        "zip", "mp4", "mp3", "avi", "flv", "rar", "7z"};

// These cells are shown but are not selectable, editable or checkable, so only the check column
// reacts to the user.
QTableWidgetItem *inertItem(const QString &text) {
  auto *item = new QTableWidgetItem(text);
  item->setFlags(Qt::NoItemFlags);
  return item;
}

// Makes a push button drawn from the image that imagePath gives for `strip`.
VeskPushButton *stripButton(const char *strip, QWidget *parent) {
  auto *button = new VeskPushButton(parent);
  button->setPixmap(QPixmap(imagePath(QString::fromLatin1(strip))));
  return button;
}

}  // namespace

// kinds_ points at the caller's set or at ownKinds_; the own set is filled here, before buildTable
// reads it through kinds_.
VeskFileTypeGUI::VeskFileTypeGUI(kind_set *kinds, QWidget *parent)
    : QWidget(parent), kinds_(kinds != nullptr ? kinds : &ownKinds_) {
  if (kinds == nullptr)
    ownKinds_ = kind_set_make(true);
  buildTable();
  background = QPixmap(imagePath(QStringLiteral("wizard/background.png")));
}

void VeskFileTypeGUI::buildTable() {
  setWindowTitle(tr("选择文件类型"));
  resize(450, 400);
  kindTable = new QTableWidget(this);
  kindTable->setWindowTitle(tr("选择文件格式"));
  kindTable->setColumnCount(kColumns);
  kindTable->setHorizontalHeaderLabels({tr("选中"), tr("后缀名"), tr("文件描述")});
  kindTable->setAlternatingRowColors(true);

  // One row per kind, checked as the set the scan will use has it.
  int rows = 0;
  // Rows stop at the set's size or at the first entry with no kind, whichever comes first.
  while (rows < static_cast<int>(kinds_->size()) && (*kinds_)[rows].kind != nullptr)
    rows++;
  kindTable->setRowCount(rows);
  kindTable->setColumnHidden(kMarkColumn, true);
  QStringList numbers;
  for (int i = 0; i < rows; i++) {
    const file_kind *kind = (*kinds_)[i].kind;
    auto *check = new QTableWidgetItem;
    check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    // Any nonzero enable counts as checked.
    check->setCheckState((*kinds_)[i].enable != 0 ? Qt::Checked : Qt::Unchecked);
    kindTable->setItem(i, kCheckColumn, check);
    kindTable->setItem(i, kExtensionColumn, inertItem(tr(kind->extension)));
    kindTable->setItem(i, kDescriptionColumn, inertItem(tr(kind->description)));
    kindTable->setItem(i, kMarkColumn, inertItem(QString()));
    // Items move with their rows when the view sorts, so checkItems keeps the set's order, and
    // accept and selectDefaut index the set by it.
    checkItems.append(check);
    numbers << QString::number(i + 1);
  }
  kindTable->setVerticalHeaderLabels(numbers);
  kindTable->setColumnWidth(kCheckColumn, 40);
  kindTable->setColumnWidth(kExtensionColumn, 60);
  kindTable->setColumnWidth(kDescriptionColumn, 200);
  kindTable->setSortingEnabled(true);
  kindTable->sortByColumn(kCheckColumn, Qt::AscendingOrder);

  selectAllButton = stripButton("/pushbutton/selectall1.png", this);
  cancelAllButton = stripButton("/pushbutton/cancelall1.png", this);
  defaultButton = stripButton("/pushbutton/default1.png", this);
  okButton = stripButton("/pushbutton/ok1.png", this);
  cancelButton = stripButton("/pushbutton/cancel1.png", this);
  connect(selectAllButton, &QPushButton::clicked, this, &VeskFileTypeGUI::selectAll);
  connect(cancelAllButton, &QPushButton::clicked, this, &VeskFileTypeGUI::cancelAll);
  connect(defaultButton, &QPushButton::clicked, this, &VeskFileTypeGUI::selectDefaut);
  // OK writes the checks into the set first and then closes the dialog as accepted; Cancel only
  // closes it, so the set stays as it was.
  connect(okButton, &QPushButton::clicked, this, [this] {
    accept();
    closeDialog(true);
  });
  connect(cancelButton, &QPushButton::clicked, this, [this] { closeDialog(false); });

  auto *searchLabel = new QLabel(tr("文件格式"), this);
  searchEdit = new QLineEdit(this);
  VeskPushButton *searchButton = stripButton("/pushbutton/search.png", this);
  connect(searchButton, &QPushButton::clicked, this, &VeskFileTypeGUI::searchItem);

  auto *searchRow = new QHBoxLayout;
  searchRow->addWidget(searchLabel);
  searchRow->addWidget(searchEdit);
  searchRow->addWidget(searchButton);
  auto *left = new QVBoxLayout;
  left->addLayout(searchRow);
  left->addWidget(kindTable);
  auto *right = new QVBoxLayout;
  right->addSpacing(30);
  for (VeskPushButton *button : {selectAllButton, cancelAllButton, defaultButton, okButton, cancelButton})
    right->addWidget(button);
  auto *body = new QHBoxLayout;
  body->addLayout(left);
  body->addLayout(right);
  setLayout(body);
}

void VeskFileTypeGUI::closeDialog(bool accepted) {
  // When the widget is not inside a QDialog, for example when it is shown on its own, this does
  // nothing.
  auto *dialog = qobject_cast<QDialog *>(window());
  if (!dialog)
    return;
  if (accepted)
    dialog->accept();
  else
    dialog->reject();
}

void VeskFileTypeGUI::setAllChecks(Qt::CheckState state) {
  for (QTableWidgetItem *item : checkItems)
    item->setCheckState(state);
}

void VeskFileTypeGUI::selectAll() {
  setAllChecks(Qt::Checked);
}

void VeskFileTypeGUI::cancelAll() {
  setAllChecks(Qt::Unchecked);
}

void VeskFileTypeGUI::selectDefaut() {
  for (int i = 0; i < checkItems.size(); i++) {
    // The translated extension is matched in lower case: "JPG" becomes "jpg" and is checked.
    const QString extension = tr((*kinds_)[i].kind->extension).toLower();
    bool wanted = false;
    for (const char *pattern : kDefaultPatterns)
      wanted = wanted || extension.contains(QLatin1String(pattern));
    checkItems[i]->setCheckState(wanted ? Qt::Checked : Qt::Unchecked);
  }
}

void VeskFileTypeGUI::accept() {
  for (int i = 0; i < checkItems.size(); i++) {
    // A check state other than checked or unchecked leaves that kind's enable as it was and shows
    // a warning for that row.
    switch (checkItems[i]->checkState()) {
      case Qt::Checked:
        (*kinds_)[i].enable = 1;
        break;
      case Qt::Unchecked:
        (*kinds_)[i].enable = 0;
        break;
      default:
        VeskMessageBox::warning(nullptr, tr("错误"), tr("程序出现异常，文件类型选择模块发生未知错误，请与软件开发者联系"),
                                VeskMessageBox::Ok);
        break;
    }
  }
}

void VeskFileTypeGUI::searchItem() {
  // Pattern and cell text are both upper-cased, so the match ignores case; an empty pattern is
  // contained in every text and marks every row.
  const QString pattern = searchEdit->text().toUpper();
  // Rows must not move while their marks change; they are sorted once after.
  kindTable->setSortingEnabled(false);
  for (int r = 0; r < kindTable->rowCount(); r++) {
    // The mark is reset for each row before its cells are tested, so only rows that match this
    // search keep "1".
    kindTable->item(r, kMarkColumn)->setText(QStringLiteral("0"));
    for (int c = 0; c < kColumns; c++) {
      QTableWidgetItem *item = kindTable->item(r, c);
      if (item->text().toUpper().contains(pattern)) {
        item->setBackground(QColor(255, 220, 0));
        kindTable->item(r, kMarkColumn)->setText(QStringLiteral("1"));
      } else {
        item->setBackground(QColor(255, 255, 255));
      }
    }
  }
  kindTable->setSortingEnabled(true);
  // Sorting the mark column in descending order puts rows marked "1" above those marked "0".
  kindTable->sortByColumn(kMarkColumn, Qt::DescendingOrder);
}

void VeskFileTypeGUI::paintEvent(QPaintEvent *) {
  paintStretched(this, background);
}
