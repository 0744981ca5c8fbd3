// Drop-down lists of the frameless windows open under their field, and
// message boxes centred on their window, on a bare X server and under a
// window manager that places windows itself. Each test starts Xvfb (and
// openbox), then runs its child case in a new process of this program on
// that display; the child measures with xwininfo where the X server really
// put the windows.
#include <QAbstractItemView>
#include <QComboBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/kit/vesk_message_box.h"

#include <gtest/gtest.h>

#include "kit_test_support.h"
#include "scratch_dir.h"

namespace {

const char kChildVariable[] = "VESK_POPUP_CHILD";

// The top-left corner of an X window on the screen, as the server has it.
bool serverPosition(WId window, QPoint *at) {
  QProcess info;
  info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
  if (!info.waitForFinished(5000) || info.exitCode() != 0)
    return false;
  const QString text = QString::fromUtf8(info.readAllStandardOutput());
  const QRegularExpressionMatch x = QRegularExpression(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)")).match(text);
  const QRegularExpressionMatch y = QRegularExpression(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)")).match(text);
  if (!x.hasMatch() || !y.hasMatch())
    return false;
  *at = QPoint(x.captured(1).toInt(), y.captured(1).toInt());
  return true;
}

// Runs in the child process: a frameless dialog with a drop-down list well
// away from the screen's corner, its list opened. Prints how far the list
// opened from where it belongs (the field's bottom-left corner).
class ListInChildProcess : public ::testing::Test {
 public:
  void TestBody() override;
};

// The child case exists only in the process KitPopup.ListOpensUnderItsField
// starts, so that no other run lists it.
const bool kChildCaseRegistered =
    qEnvironmentVariableIsSet(kChildVariable) &&
    (::testing::RegisterTest("KitPopupChild", "ListOpensUnderItsField", nullptr, nullptr, __FILE__, __LINE__,
                             []() -> ::testing::Test * { return new ListInChildProcess; }),
     true);

void ListInChildProcess::TestBody() {
  VeskDialog dialog;
  auto *body = new QWidget;
  auto *combo = new QComboBox(body);
  combo->addItems({QStringLiteral("主分区"), QStringLiteral("逻辑分区"), QStringLiteral("被删除的分区")});
  auto *column = new QVBoxLayout(body);
  column->addSpacing(120);
  column->addWidget(combo);
  column->addStretch(1);
  dialog.setBodyWidget(body);
  dialog.resize(500, 400);
  // Where the window opens is left to the window manager, when one runs.
  dialog.show();
  waitExposed(&dialog);
  // The window manager places and frames the window in its own time.
  spinEvents(1500);
  combo->showPopup();
  spinEvents(500);
  QWidget *list = combo->view()->window();
  ASSERT_TRUE(list->isVisible());
  QPoint windowAt, listAt;
  ASSERT_TRUE(serverPosition(dialog.winId(), &windowAt));
  ASSERT_TRUE(serverPosition(list->winId(), &listAt));
  const QPoint fieldBottomLeft = windowAt + combo->mapTo(&dialog, QPoint(0, combo->height()));
  const QPoint off = listAt - fieldBottomLeft;
  std::printf("list-offset %d %d list-height %d field-height %d\n", off.x(), off.y(), list->height(),
              combo->height());
  combo->hidePopup();
}

// Starts `program` with `arguments`, on `display` when it is not empty,
// with the `extra` variables added.
std::unique_ptr<QProcess> startOn(const QString &display, const QString &program, const QStringList &arguments,
                                  const QStringList &extra = {}) {
  auto process = std::make_unique<QProcess>();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  if (!display.isEmpty())
    environment.insert(QStringLiteral("DISPLAY"), display);
  for (const QString &variable : extra)
    environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
  process->setProcessEnvironment(environment);
  process->start(program, arguments);
  return process;
}

void stop(QProcess *process) {
  if (process == nullptr || process->state() == QProcess::NotRunning)
    return;
  process->terminate();
  if (!process->waitForFinished(3000)) {
    process->kill();
    process->waitForFinished(3000);
  }
}

// Runs the child cases matching `filter` of this program on a new Xvfb
// display, under openbox when `windowManager`; their output, or "" after a
// failed assertion.
QString runOnDisplay(bool windowManager, const QString &filter) {
  // Xvfb picks a free display and writes its number on standard output.
  std::unique_ptr<QProcess> server =
      startOn(QString(), QStringLiteral("Xvfb"),
              {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
               QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
  EXPECT_TRUE(server->waitForStarted(5000));
  QString number;
  while (number.isEmpty() && server->waitForReadyRead(10000))
    number = QString::fromUtf8(server->readAllStandardOutput()).trimmed();
  if (number.isEmpty()) {
    ADD_FAILURE() << "Xvfb gave no display";
    stop(server.get());
    return QString();
  }
  const QString display = QLatin1Char(':') + number;

  std::unique_ptr<QProcess> manager;
  if (windowManager) {
    manager = startOn(display, QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    EXPECT_TRUE(manager->waitForStarted(5000));
    spinEvents(1000);
  }

  std::unique_ptr<QProcess> child =
      startOn(display, QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter},
              {QString::fromLatin1(kChildVariable) + QStringLiteral("=1"), QStringLiteral("QT_QPA_PLATFORM=xcb")});
  const bool finished = child->waitForFinished(60000);
  const QString output = QString::fromUtf8(child->readAllStandardOutput() + child->readAllStandardError());
  stop(manager.get());
  stop(server.get());
  if (!finished) {
    ADD_FAILURE() << output.toStdString();
    return QString();
  }
  EXPECT_EQ(child->exitCode(), 0) << output.toStdString();
  return output;
}

bool haveDisplayTools() {
  return have_tool("Xvfb") && have_tool("openbox") && have_tool("xwininfo");
}

// The parent cases run only outside the child process, with the tools.
#define REQUIRE_DISPLAY_TOOLS()                                                               \
  if (qEnvironmentVariableIsSet(kChildVariable))                                              \
    GTEST_SKIP() << "the child process runs only its own case";                               \
  if (!haveDisplayTools())                                                                    \
  GTEST_SKIP() << "needs Xvfb, openbox and xwininfo (packages xvfb, openbox, x11-utils)"

// Runs the child case `childCase` on a new display and matches `pattern`
// in what it printed; the whole output goes to `output`.
QRegularExpressionMatch childMeasures(bool windowManager, const char *childCase, const char *pattern,
                                      QString *output) {
  *output = runOnDisplay(windowManager, QStringLiteral("KitPopupChild.") + QLatin1String(childCase));
  return QRegularExpression(QLatin1String(pattern)).match(*output);
}

TEST(KitPopup, ListOpensUnderItsField) {
  REQUIRE_DISPLAY_TOOLS();
  for (const bool windowManager : {false, true}) {
    SCOPED_TRACE(windowManager ? "under openbox" : "without a window manager");
    QString output;
    const QRegularExpressionMatch m =
        childMeasures(windowManager, "ListOpensUnderItsField",
                      "list-offset (-?\\d+) (-?\\d+) list-height (\\d+) field-height (\\d+)", &output);
    ASSERT_TRUE(m.hasMatch()) << output.toStdString();
    const int dx = m.captured(1).toInt();
    const int dy = m.captured(2).toInt();
    const int fieldHeight = m.captured(4).toInt();
    // Under the field, or over it where the style lays the list over the
    // field; never a window's offset away.
    EXPECT_LE(std::abs(dx), 4) << output.toStdString();
    EXPECT_LE(dy, 4) << output.toStdString();
    EXPECT_GE(dy, -fieldHeight - 4 - m.captured(3).toInt()) << output.toStdString();
  }
}

// Runs in the child process: a window away from the screen's corner, and a
// message box with a long text opened over it. Prints how far the box's
// centre lies from the window's, and both widths.
class CentredBoxInChildProcess : public ::testing::Test {
 public:
  void TestBody() override;
};

// Like the list's case, it exists only in the process
// KitPopup.MessageBoxOpensCentredOnItsWindow starts.
const bool kCentredBoxCaseRegistered =
    qEnvironmentVariableIsSet(kChildVariable) &&
    (::testing::RegisterTest("KitPopupChild", "MessageBoxOpensCentredOnItsWindow", nullptr, nullptr, __FILE__,
                             __LINE__, []() -> ::testing::Test * { return new CentredBoxInChildProcess; }),
     true);

void CentredBoxInChildProcess::TestBody() {
  VeskDialog owner;
  owner.setGeometry(300, 200, 640, 480);
  owner.show();
  waitExposed(&owner);
  spinEvents(1500);
  owner.activateWindow();
  spinEvents(300);
  QPoint ownerAt, boxAt;
  ASSERT_TRUE(serverPosition(owner.winId(), &ownerAt));
  QSize boxSize;
  bool measured = false;
  QTimer::singleShot(0, [&]() {
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [&, timer]() {
      auto *box = qobject_cast<VeskMessageBox *>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible())
        return;
      timer->stop();
      timer->deleteLater();
      spinEvents(1000);
      measured = serverPosition(box->winId(), &boxAt);
      boxSize = box->size();
      box->accept();
    });
    timer->start(20);
  });
  VeskMessageBox::warning(nullptr, QStringLiteral("t"),
                          QString::fromUtf8("无法使用临时文件夹，扫描和预览不能进行：无法创建临时文件夹/tmp/a/b/c/vesk-tmp："
                                            "文件夹或文件不存在")
                              .repeated(3),
                          VeskMessageBox::Ok);
  ASSERT_TRUE(measured);
  const QPoint off = (boxAt + QPoint(boxSize.width() / 2, boxSize.height() / 2)) -
                     (ownerAt + QPoint(owner.width() / 2, owner.height() / 2));
  std::printf("box-offset %d %d box-width %d owner-width %d\n", off.x(), off.y(), boxSize.width(), owner.width());
}

TEST(KitPopup, MessageBoxOpensCentredOnItsWindow) {
  REQUIRE_DISPLAY_TOOLS();
  for (const bool windowManager : {false, true}) {
    SCOPED_TRACE(windowManager ? "under openbox" : "without a window manager");
    QString output;
    const QRegularExpressionMatch m =
        childMeasures(windowManager, "MessageBoxOpensCentredOnItsWindow",
                      "box-offset (-?\\d+) (-?\\d+) box-width (\\d+) owner-width (\\d+)", &output);
    ASSERT_TRUE(m.hasMatch()) << output.toStdString();
    EXPECT_LE(std::abs(m.captured(1).toInt()), 4) << output.toStdString();
    EXPECT_LE(std::abs(m.captured(2).toInt()), 4) << output.toStdString();
    EXPECT_LE(m.captured(3).toInt(), m.captured(4).toInt()) << output.toStdString();
  }
}

}  // namespace
