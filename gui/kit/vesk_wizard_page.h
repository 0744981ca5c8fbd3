// Base of every wizard page: the common page background and the enterPage
// hook through which the wizard frame announces that the page is shown next.
// Also the navigation widget of the kit (a button above a text).
#pragma once

#include <QPixmap>
#include <QWidget>

class QLabel;
class VeskPushButton;

class VeskWizardPage : public QWidget {
  Q_OBJECT

 public:
  explicit VeskWizardPage(QWidget *parent = nullptr);

  // Called by the wizard frame before the page becomes the visible body.
  virtual void enterPage();

 protected:
  void paintEvent(QPaintEvent *event) override;

  QPixmap background;
};

class VeskNavWidget : public QWidget {
  Q_OBJECT

 public:
  explicit VeskNavWidget(QWidget *parent = nullptr);

  // Loads the four-frame strip at the resource path for the button.
  void setPixmap(const QString &path);
  void setText(const QString &text);

  QLabel *label = nullptr;
  VeskPushButton *button = nullptr;
};
