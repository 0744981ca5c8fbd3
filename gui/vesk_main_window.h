// The main window: a frameless skinned window whose image buttons start the
// two wizards, show the about box and open the maker's web pages. It hides
// while a wizard runs and releases the engine's results afterwards.
#pragma once

#include "gui/kit/vesk_widget.h"

class VeskPushButton;

class VeskMainWindow : public VeskWidget {
  Q_OBJECT

 public:
  explicit VeskMainWindow(QWidget *parent = nullptr);

  // Lets the data-recovery wizard's job go (its worker, if one still runs,
  // is stopped and waited for first): readers closed, result lists freed.
  void releaseEngineResults();
  // What follows a wizard: the window back at its base size and the
  // temporary folder removed.
  void afterWizard();

  VeskPushButton *partRecoveryButton = nullptr;
  VeskPushButton *dataRecoveryButton = nullptr;
  VeskPushButton *expertButton = nullptr;
  VeskPushButton *tutorialButton = nullptr;
  VeskPushButton *exitButton = nullptr;
  VeskPushButton *helpButton = nullptr;
  VeskPushButton *aboutButton = nullptr;
  VeskPushButton *maxButton = nullptr;
  VeskPushButton *minButton = nullptr;
  VeskPushButton *closeButton = nullptr;
  VeskPushButton *chatButton1 = nullptr;
  VeskPushButton *chatButton2 = nullptr;
  int baseHeight = 602;
  int baseWidth = 801;

 public slots:
  void dataRecovery();
  void partRebuild();
  void callExpert();
  void tuitor();
  void help();
  void about();
  void toMax();
  void toMin();
  void connectToQQ1();
  void connectToQQ2();
  void connectToMainPage();

 protected:
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void setupButtons();
  VeskPushButton *addButton(const char *strip);
  // The bottom strip of the background that links to the home page.
  bool inHomePageStrip(QPoint p) const;
};
