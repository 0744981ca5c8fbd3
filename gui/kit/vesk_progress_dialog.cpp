// The please-wait progress dialog.
#include "gui/kit/vesk_progress_dialog.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/kit/kit_painting.h"
#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_title_bar.h"

VeskProgressWidget::VeskProgressWidget(QWidget *parent) : QWidget(parent) {
  createWidgets();
  auto *barRow = new QHBoxLayout;
  barRow->addWidget(progressBar);
  auto *group = new QGroupBox(this);
  group->setLayout(barRow);
  auto *column = new QVBoxLayout;
  column->addWidget(infoLabel);
  column->addWidget(group);
  column->addWidget(stopButton, 0, Qt::AlignRight);
  setLayout(column);
  background = QPixmap(imagePath(QStringLiteral("boxbk.png")));
}

void VeskProgressWidget::createWidgets() {
  progressBar = new QProgressBar(this);
  infoLabel = new QLabel(this);
  stopButton = new QPushButton(this);
  stopButton->hide();
}

void VeskProgressWidget::paintEvent(QPaintEvent *) {
  paintStretched(this, background);
}

VeskProgressDialogFace::VeskProgressDialogFace(QWidget *parent) : VeskDialog(parent) {
  body = new VeskProgressWidget(this);
  setBodyWidget(body);
  setResizable(false);
  // The work behind the dialog goes on whatever the user does: a dialog
  // that could be closed or minimised would leave a greyed window with no
  // sign of progress. Only its caller closes it; a maximise button would do
  // nothing on a dialog of fixed size, so none is shown either.
  setTitleButtons(0);
}

void VeskProgressDialogFace::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  VeskDialog::keyPressEvent(event);
}

// A close asked for by the window system (not by the caller's close()).
void VeskProgressDialogFace::closeEvent(QCloseEvent *event) {
  if (event->spontaneous()) {
    event->ignore();
    return;
  }
  VeskDialog::closeEvent(event);
}

void VeskProgressDialogFace::setInfoText(const QString &text) {
  body->infoLabel->setText(text);
}

void VeskProgressDialogFace::enableStop(const QString &text) {
  body->stopButton->setText(text);
  body->stopButton->show();
  connect(body->stopButton, &QPushButton::clicked, this, &VeskProgressDialogFace::stopRequested,
          Qt::UniqueConnection);
}
