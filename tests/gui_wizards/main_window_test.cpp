// The main window and start-up: button layout, the home-page strip, running
// the data-recovery wizard, the end after a wizard, the one-instance guard
// and the style sheet.
#include <signal.h>
#include <sys/wait.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTextStream>
#include <QUrl>

#include <gtest/gtest.h>

#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_message_box.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/vesk_title_bar.h"
#include "gui/kit/web_pages.h"
#include "gui/vesk_main_window.h"
#include "gui/vesk_startup.h"
#include "gui/wizards/vesk_data_recovery_wizard_face.h"
#include "gui/wizards/vesk_file_type_widget.h"
#include "gui/wizards/vesk_recovery_mode_page.h"
#include "gui/wizards/vesk_recovery_page.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include <QLabel>
#include "carver/deferred.h"
#include "gui/gui_state.h"
#include "gui/kit/vesk_wizard_button_widget.h"
#include "engine/fs/dir.h"
#include "wizard_test_support.h"

namespace {

class UrlLog : public QObject {
  Q_OBJECT

 public:
  UrlLog() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
  ~UrlLog() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
  QList<QUrl> urls;

 public slots:
  void open(const QUrl &url) { urls << url; }
};

void release(QWidget *target, QPoint at) {
  QMouseEvent event(QEvent::MouseButtonRelease, QPointF(at), QPointF(target->mapToGlobal(at)), Qt::LeftButton,
                    Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

TEST(MainWindow, ButtonsFollowTheWindowSize) {
  VeskMainWindow window;
  window.resize(801, 602);
  showAndWait(&window);
  EXPECT_EQ(window.size(), QSize(801, 602));
  const struct {
    VeskPushButton *button;
    QRect at;
  } base[] = {
      {window.dataRecoveryButton, {575, 220, 103, 103}}, {window.partRecoveryButton, {677, 220, 103, 103}},
      {window.expertButton, {575, 332, 103, 103}},       {window.tutorialButton, {575, 444, 103, 103}},
      {window.exitButton, {677, 444, 103, 103}},         {window.helpButton, {679, 88, 58, 25}},
      {window.aboutButton, {739, 88, 59, 25}},           {window.chatButton1, {568, 134, 226, 38}},
      {window.chatButton2, {568, 173, 226, 38}},         {window.minButton, {713, 2, 28, 23}},
      {window.maxButton, {741, 2, 28, 23}},              {window.closeButton, {769, 2, 29, 23}},
  };
  for (const auto &b : base)
    EXPECT_EQ(b.button->geometry(), b.at) << b.button->geometry().x() << "," << b.button->geometry().y();
  window.resize(1602, 1204);
  QApplication::processEvents();
  EXPECT_EQ(window.dataRecoveryButton->geometry(), QRect(1150, 440, 206, 206));
  EXPECT_EQ(window.chatButton2->y() - window.chatButton1->y(), 79);
  window.resize(300, 200);
  EXPECT_EQ(window.size(), QSize(801, 602));
}

TEST(MainWindow, HomePageStrip) {
  VeskMainWindow window;
  showAndWait(&window);
  UrlLog log;
  const struct {
    QPoint at;
    bool opens;
  } releases[] = {{{400, 580}, true}, {{20, 580}, false}, {{790, 580}, false}, {{400, 560}, false}};
  for (const auto &r : releases) {
    log.urls.clear();
    release(&window, r.at);
    EXPECT_EQ(log.urls.size(), r.opens ? 1 : 0) << r.at.x() << "," << r.at.y();
  }
  log.urls.clear();
  window.chatButton1->click();
  window.chatButton2->click();
  window.helpButton->click();
  window.tutorialButton->click();
  window.expertButton->click();
  ASSERT_EQ(log.urls.size(), 5);
  EXPECT_EQ(log.urls[0], log.urls[1]);
  EXPECT_EQ(log.urls[2], QUrl(QString::fromUtf8(kHelpPageUrl)));
  EXPECT_EQ(log.urls[2], log.urls[3]);
  EXPECT_EQ(log.urls[4], QUrl(QString::fromUtf8(kFeedbackPageUrl)));
  window.maxButton->click();
  EXPECT_FALSE(window.isMaximized());
  // Enter presses the button that holds the focus.
  log.urls.clear();
  window.helpButton->setFocus(Qt::TabFocusReason);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(window.helpButton, &enter);
  ASSERT_EQ(log.urls.size(), 1);
  EXPECT_EQ(log.urls[0], QUrl(QString::fromUtf8(kHelpPageUrl)));
}

// With no browser to start, the help button says so and gives the
// address; the main window has its own title for the task bar.
TEST(MainWindow, HelpWithoutABrowserSaysSo) {
  VeskMainWindow window;
  showAndWait(&window);
  EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Vesk数据恢复软件"));
  BoxAnswerer answerer;
  window.helpButton->click();
  spinUntil([&] { return !answerer.texts.isEmpty(); }, 5000);
  ASSERT_EQ(answerer.texts.size(), 1);
  EXPECT_NE(answerer.texts[0].indexOf(QString::fromUtf8("无法启动浏览器")), -1) << answerer.texts[0].toStdString();
  EXPECT_NE(answerer.texts[0].indexOf(QString::fromUtf8(kHelpPageUrl)), -1) << answerer.texts[0].toStdString();
}

TEST(MainWindow, RunsTheDataRecoveryWizardTwice) {
  VeskMainWindow window;
  window.resize(1000, 700);
  showAndWait(&window);
  ScratchDir scratch;
  DriveMapScope noDisks({scratch.file("missing.img")});
  const QString missingText = QString::fromUtf8("没有找到可用的磁盘。\n以下磁盘无法打开:\n") +
                              QString::fromStdString(scratch.file("missing.img")) +
                              QString::fromUtf8(" (文件或设备不存在)");
  BoxAnswerer answerer;
  QList<VeskDataRecoveryWizardFace *> seen;
  for (int run = 0; run < 2; run++) {
    onModalDialog("VeskDataRecoveryWizardFace", [&seen, &window, &missingText](QWidget *dialog) {
      auto *wizard = static_cast<VeskDataRecoveryWizardFace *>(dialog);
      seen << wizard;
      EXPECT_EQ(wizard, gDataWizard);
      EXPECT_FALSE(window.isVisible());
      EXPECT_EQ(wizard->size(), QSize(800, 600));
      EXPECT_EQ(wizard->body(), gRecoveryModePage);
      EXPECT_EQ(gDataWizardPages.size(), 4);
      // The partition page says that no disk can be used, and its button
      // leads back to the main window.
      showWizardPage(wizard, gSelectPartitionPage);
      EXPECT_EQ(gSelectPartitionPage->noticeLabel->text(), missingText);
      EXPECT_TRUE(gSelectPartitionPage->noticeLabel->isVisible());
      EXPECT_TRUE(drawsStrip(gSelectPartitionPage->footer->nextButton, "navibutton/close.png"));
      gSelectPartitionPage->footer->nextButton->click();
    });
    window.dataRecoveryButton->click();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.size(), QSize(801, 602));
  }
  ASSERT_EQ(seen.size(), 2);
  EXPECT_EQ(gDataWizard, seen[1]);
  // Each run's partition page found nothing and said so before the wizard showed.
  const QString warning = QString::fromUtf8("获取分区信息失败\n") + missingText;
  EXPECT_EQ(answerer.texts, QStringList({warning, warning}));
  EXPECT_TRUE(gRecoveryPage == nullptr || gRecoveryPage->job == nullptr);
}

// Each window the user opens has a title of its own, written with single
// blanks, on its title bar and as the window's title.
TEST(MainWindow, EachWindowHasItsOwnTitle) {
  VeskMainWindow window;
  showAndWait(&window);
  ScratchDir scratch;
  DriveMapScope noDisks({scratch.file("missing.img")});
  BoxAnswerer answerer;
  VeskFileTypeWidget strip;
  const struct {
    QPushButton *button;
    const char *className;
    const char *title;
  } windows[] = {
      {window.dataRecoveryButton, "VeskDataRecoveryWizardFace", "数据恢复向导"},
      {window.partRecoveryButton, "VeskPartRecoveryWizardFace", "分区恢复向导"},
      {window.aboutButton, "VeskAboutWidgetFace", "关于Vesk数据恢复"},
      {strip.fileTypeButton, "VeskFileTypeGUIFace", "选择文件类型"},
  };
  QStringList seen;
  for (const auto &w : windows) {
    SCOPED_TRACE(w.className);
    QString barTitle, windowTitle;
    QPointer<QTimer> watcher = onModalDialog(w.className, [&](QWidget *dialog) {
      auto *face = static_cast<VeskDialog *>(dialog);
      barTitle = face->titleBarWidget()->title();
      windowTitle = face->windowTitle();
      face->reject();
    });
    w.button->click();
    delete watcher.data();
    EXPECT_EQ(barTitle, QString::fromUtf8(w.title));
    EXPECT_EQ(windowTitle, QString::fromUtf8(w.title));
    EXPECT_FALSE(barTitle.contains(QStringLiteral("  ")));
    seen << barTitle;
  }
  seen.removeDuplicates();
  EXPECT_EQ(seen.size(), 4);
}

// After a wizard the window comes back and the temporary folder goes;
// nothing ends the process.
TEST(MainWindow, AfterAWizardTheWindowStaysAndTheTemporaryFolderGoes) {
  const QString temp = tempFolderPath();
  ASSERT_FALSE(temp.isEmpty());
  gIdle = true;
  ASSERT_FALSE(tempFolderPath().isEmpty());
  // Only the application's own subfolder goes: what is beside it in the
  // parent, and the parent's mode, stay.
  const QString parent = QFileInfo(QDir(temp).absolutePath()).absolutePath();
  QFile beside(parent + QStringLiteral("/beside.txt"));
  ASSERT_TRUE(beside.open(QIODevice::WriteOnly));
  beside.write("b");
  beside.close();
  const QFile::Permissions mode = QFileInfo(parent).permissions();
  VeskMainWindow window;
  window.afterWizard();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(QDir(temp).exists());
  EXPECT_TRUE(QFileInfo::exists(parent + QStringLiteral("/beside.txt")));
  EXPECT_EQ(QFileInfo(parent).permissions(), mode);
  QFile::remove(parent + QStringLiteral("/beside.txt"));
}

TEST(StartUp, OneInstanceOnly) {
  EXPECT_TRUE(acquireSingleInstance());
  EXPECT_FALSE(acquireSingleInstance());
  // A second start says so instead of ending without a word, in a box
  // centred on the screen: no window of the program is there yet.
  QString text;
  QRect placed, room;
  QPointer<QTimer> watcher = onModalDialog("VeskMessageBox", [&](QWidget *dialog) {
    auto *box = static_cast<VeskMessageBox *>(dialog);
    text = box->textLabel->text();
    placed = box->frameGeometry();
    room = box->screen()->availableGeometry();
    box->accept();
  });
  EXPECT_FALSE(claimSingleInstance());
  delete watcher.data();
  EXPECT_EQ(text, QString::fromUtf8("Vesk数据恢复软件已经在运行。"));
  EXPECT_LE((placed.center() - room.center()).manhattanLength(), 2)
      << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height() << " on " << room.width()
      << "x" << room.height();
  releaseSingleInstance();
}

// The lock file is in the runtime folder, or without one in the temporary
// folder, while the lock is held, and gone once it is given up or the
// holder is ended by a signal; another process cannot take it meanwhile.
TEST(StartUp, LockFileGoesWithTheLock) {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  const QString runtimeLock = QString::fromLocal8Bit(runtime) + QStringLiteral("/Vesk数据恢复.lock");
  const QString tempLock = QDir::tempPath() + QStringLiteral("/Vesk数据恢复-%1.lock").arg(getuid());
  for (const bool withRuntime : {true, false}) {
    SCOPED_TRACE(withRuntime ? "runtime folder" : "temporary folder");
    if (!withRuntime)
      qunsetenv("XDG_RUNTIME_DIR");
    const QString lock = withRuntime ? runtimeLock : tempLock;
    ASSERT_TRUE(acquireSingleInstance());
    EXPECT_TRUE(QFileInfo::exists(lock));
    EXPECT_FALSE(run_quiet("flock -n " + shell_quote(QFile::encodeName(lock).toStdString()) + " true"));
    releaseSingleInstance();
    EXPECT_FALSE(QFileInfo::exists(lock));
    // Taken again after it was given up.
    EXPECT_TRUE(acquireSingleInstance());
    releaseSingleInstance();
  }
  qputenv("XDG_RUNTIME_DIR", runtime);

  // Ended by a signal, as when the session ends, it is gone all the same.
  const pid_t child = fork();
  if (child == 0) {
    if (acquireSingleInstance())
      raise(SIGTERM);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(QFileInfo::exists(runtimeLock));
}

TEST(StartUp, StyleSheetIsTheFileLinesEachEndedByALineFeed) {
  QFile file(resourcePath(QStringLiteral("stylesheet.txt")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
  QString expected;
  QTextStream in(&file);
  while (!in.atEnd())
    expected += in.readLine() + QLatin1Char('\n');
  const QString sheet = loadStyleSheet();
  EXPECT_EQ(sheet, expected);
  EXPECT_EQ(qApp->styleSheet(), expected);
  EXPECT_TRUE(sheet.contains(QLatin1String("QProgressBar")));
  qApp->setStyleSheet(QString());
}

}  // namespace

#include "main_window_test.moc"
