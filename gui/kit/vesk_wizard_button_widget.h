// The footer strip of a wizard page: painted background, link text on the
// left and the Next image button on the right, whose click becomes next().
#pragma once

#include <QPixmap>
#include <QWidget>

class QLabel;
class VeskPushButton;

class VeskWizardButtonWidget : public QWidget {
  Q_OBJECT

 public:
  explicit VeskWizardButtonWidget(QWidget *parent = nullptr);
  // Uses `background` when it is not empty, the default footer image otherwise.
  VeskWizardButtonWidget(const QPixmap &background, QWidget *parent = nullptr);

  // Gives the Next button another four-frame strip.
  void setNextButtonPixmap(const QPixmap &strip);
  void setLinkText(const QString &text);

  VeskPushButton *nextButton = nullptr;
  QLabel *linkLabel = nullptr;

 signals:
  void next();

 public slots:
  void nextPage();

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  void build();
  void createWidgets();
  void layoutFooter();

  QPixmap background;
};
