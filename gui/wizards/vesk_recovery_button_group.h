// The row of action buttons at the bottom of the results page: select all,
// cancel all, preview and recover, over a painted strip.
#pragma once

#include <QPixmap>
#include <QWidget>

class QLabel;
class VeskPushButton;

class VeskRecoveryButtonGroup : public QWidget {
  Q_OBJECT

 public:
  explicit VeskRecoveryButtonGroup(QWidget *parent = nullptr);

  VeskPushButton *selectAllButton = nullptr;
  VeskPushButton *cancelAllButton = nullptr;
  VeskPushButton *previewButton = nullptr;
  VeskPushButton *recoveryButton = nullptr;
  QLabel *footerLabel = nullptr;

 signals:
  void next();
  void selectAll();
  void cancelAll();
  void preView();
  void recovery();

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QPixmap background;
};
