// The file-type strip.
#include "gui/wizards/vesk_file_type_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/wizards/vesk_file_type_gui_face.h"

VeskFileTypeWidget::VeskFileTypeWidget(QWidget *parent) : QWidget(parent) {
  hintLabel = new QLabel(this);
  hintLabel->setStyleSheet(QStringLiteral("QLabel{color: black; background-color: white;}"));
  hintLabel->setText(tr("下面显示的是扫描到的全部分区，点击右侧的按钮可以选择扫描的文件类型"));
  fileTypeButton = new VeskPushButton(this);
  fileTypeButton->setPixmap(QPixmap(imagePath(QStringLiteral("pushbutton/filetype.png"))));
  // Drawn at its own size: a stretched picture would blur.
  fileTypeButton->setFixedSize(fileTypeButton->sizeHint());
  auto *row = new QHBoxLayout;
  row->addWidget(hintLabel);
  row->addWidget(fileTypeButton);
  row->setSpacing(20);
  setLayout(row);
  connect(fileTypeButton, &QPushButton::clicked, this, &VeskFileTypeWidget::selectFileType);
}

void VeskFileTypeWidget::selectFileType() {
  // The modal dialog edits this strip's kinds directly: OK writes the checks into them, Cancel
  // leaves them unchanged, and the dialog is destroyed when exec returns.
  VeskFileTypeGUIFace dialog(&kinds, nullptr);
  dialog.resize(500, 600);
  dialog.exec();
}

void VeskFileTypeWidget::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  // The strip is filled white to match the hint label's white background.
  painter.fillRect(rect(), Qt::white);
}
