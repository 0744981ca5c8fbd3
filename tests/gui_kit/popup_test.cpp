// Drop-down lists of the frameless windows open under their field, on a
// bare X server and under a window manager that places the window itself.
// The test starts Xvfb (and openbox), then runs its child case in a new
// process of this program on that display; the child measures with
// xwininfo where the X server really put the window and the list.
#include <QAbstractItemView>
#include <QComboBox>
#include <QProcess>
#include <QRegularExpression>
#include <QVBoxLayout>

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

TEST(KitPopup, ListOpensUnderItsField) {
  if (!have_tool("Xvfb") || !have_tool("openbox") || !have_tool("xwininfo"))
    GTEST_SKIP() << "needs Xvfb, openbox and xwininfo (packages xvfb, openbox, x11-utils)";
  for (const bool windowManager : {false, true}) {
    SCOPED_TRACE(windowManager ? "under openbox" : "without a window manager");
    // Xvfb picks a free display and writes its number on standard output.
    std::unique_ptr<QProcess> server = startOn(
        QString(), QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
         QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    ASSERT_TRUE(server->waitForStarted(5000));
    QString number;
    while (number.isEmpty() && server->waitForReadyRead(10000))
      number = QString::fromUtf8(server->readAllStandardOutput()).trimmed();
    ASSERT_FALSE(number.isEmpty()) << "Xvfb gave no display";
    const QString display = QLatin1Char(':') + number;

    std::unique_ptr<QProcess> manager;
    if (windowManager) {
      manager = startOn(display, QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
      ASSERT_TRUE(manager->waitForStarted(5000));
      spinEvents(1000);
    }

    std::unique_ptr<QProcess> child =
        startOn(display, QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=KitPopupChild.*")},
                {QString::fromLatin1(kChildVariable) + QStringLiteral("=1"), QStringLiteral("QT_QPA_PLATFORM=xcb")});
    const bool finished = child->waitForFinished(60000);
    const QString output = QString::fromUtf8(child->readAllStandardOutput() + child->readAllStandardError());
    stop(manager.get());
    stop(server.get());
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(child->exitCode(), 0) << output.toStdString();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("list-offset (-?\\d+) (-?\\d+) list-height (\\d+) field-height (\\d+)"))
            .match(output);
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

}  // namespace
