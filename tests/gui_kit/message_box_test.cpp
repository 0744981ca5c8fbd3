// Message boxes: which buttons show, and what each way of closing returns.
#include <QLabel>
#include <QTimer>

#include "gui/kit/vesk_dialog.h"

#include <functional>

#include <gtest/gtest.h>

#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_message_box.h"
#include "gui/kit/vesk_progress_dialog.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/vesk_title_bar.h"
#include "kit_test_support.h"

namespace {

// Runs `act` on the box as soon as it is shown modally.
void whenShown(std::function<void(VeskMessageBox *)> act) {
  auto *timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act]() {
    auto *box = qobject_cast<VeskMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
      return;
    timer->stop();
    timer->deleteLater();
    act(box);
  });
  timer->start();
}

enum class Close { Ok, Cancel, Escape, CloseButton, Enter };

void closeBox(VeskMessageBox *box, Close how) {
  switch (how) {
    case Close::Ok:
      click(box->okButton);
      break;
    case Close::Cancel:
      click(box->cancelButton);
      break;
    case Close::Escape:
      pressKey(box, Qt::Key_Escape);
      break;
    case Close::CloseButton:
      click(box->titleBarWidget()->exitButton);
      break;
    case Close::Enter:
      // As typed: to the widget holding the focus, else to the box.
      pressKey(box->focusWidget() != nullptr ? box->focusWidget() : box, Qt::Key_Return);
      break;
  }
}

struct ResultCase {
  bool warning;
  int buttons;
  Close how;
  int result;
};

TEST(KitMessageBox, ResultsOfEveryWayToClose) {
  const ResultCase cases[] = {
      {false, 1, Close::Ok, 1},     {false, 1, Close::CloseButton, 0}, {false, 1, Close::Escape, 0},
      {true, 3, Close::Ok, 1},      {true, 3, Close::Cancel, 0},       {true, 3, Close::Escape, 0},
      {true, 3, Close::CloseButton, 0}, {false, 0, Close::Escape, 0},  {true, 0, Close::CloseButton, 0},
      // Enter answers as the button drawn as the default: OK when it shows.
      {true, 3, Close::Enter, 1},   {false, 1, Close::Enter, 1},       {true, 2, Close::Enter, 0},
  };
  for (const ResultCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.warning << " buttons " << c.buttons << " way " << int(c.how));
    bool okShown = false, cancelShown = false, resizable = true, onlyClose = false;
    QString title, text;
    whenShown([&](VeskMessageBox *box) {
      okShown = box->okButton->isVisible();
      cancelShown = box->cancelButton->isVisible();
      resizable = box->isResizable();
      VeskTitleBar *bar = box->titleBarWidget();
      onlyClose = bar->exitButton->isVisible() && !bar->maxButton->isVisible() && !bar->minButton->isVisible() &&
                  !bar->helpButton->isVisible();
      title = bar->title();
      text = box->textLabel->text();
      closeBox(box, c.how);
    });
    const QString caption = QString::fromUtf8(c.warning ? "警告" : "温馨提示");
    const QString message = QString::fromUtf8("获取磁盘分区信息失败");
    const int result = c.warning ? VeskMessageBox::warning(nullptr, caption, message, c.buttons)
                                 : VeskMessageBox::information(nullptr, caption, message, c.buttons);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(okShown, (c.buttons & 1) != 0);
    EXPECT_EQ(cancelShown, (c.buttons & 2) != 0);
    EXPECT_FALSE(resizable);
    EXPECT_TRUE(onlyClose);
    EXPECT_EQ(title, caption);
    EXPECT_EQ(text, message);
  }
}

// A notice of success shows the information sign, a warning the triangle.
TEST(KitMessageBox, InformationAndWarningShowTheirOwnPictures) {
  QImage shown[2];
  for (int i = 0; i < 2; ++i) {
    whenShown([&shown, i](VeskMessageBox *box) {
      shown[i] = box->pictureLabel->pixmap().toImage();
      closeBox(box, Close::Ok);
    });
    if (i == 0)
      VeskMessageBox::information(nullptr, QStringLiteral("t"), QStringLiteral("x"), 1);
    else
      VeskMessageBox::warning(nullptr, QStringLiteral("t"), QStringLiteral("x"), 1);
  }
  ASSERT_FALSE(shown[0].isNull());
  EXPECT_EQ(shown[0].size(), QSize(67, 60));
  EXPECT_EQ(shown[0], QImage(imagePath(QStringLiteral("messagebox/information.png"))).convertToFormat(shown[0].format()));
  EXPECT_EQ(shown[1], QImage(imagePath(QStringLiteral("messagebox/warning.png"))).convertToFormat(shown[1].format()));
  EXPECT_NE(shown[0], shown[1]);
}

TEST(KitMessageBox, PictureBoxShowsOnlyThePicture) {
  const QPixmap leave(imagePath(QStringLiteral("ifexit.png")));
  for (const QPixmap &given : {leave, QPixmap()}) {
    QImage shown;
    QString text = QStringLiteral("unset");
    whenShown([&](VeskMessageBox *box) {
      shown = box->pictureLabel->pixmap().toImage();
      text = box->textLabel->text();
      closeBox(box, Close::Cancel);
    });
    EXPECT_EQ(VeskMessageBox::picture(nullptr, QString::fromUtf8("警告"), given, 3), 0);
    EXPECT_EQ(shown, given.toImage());
    EXPECT_TRUE(text.isEmpty());
  }
  // The exit question: Enter answers OK, the button drawn as the default.
  whenShown([](VeskMessageBox *box) { closeBox(box, Close::Enter); });
  EXPECT_EQ(VeskMessageBox::picture(nullptr, QString::fromUtf8("警告"), leave, 3), 1);
}

// A text that fits widens the box on one line; a longer one wraps, and the
// box is never wider than the window it opens over. The box opens centred
// on that window and carries its title as the window's title.
TEST(KitMessageBox, LongTextWrapsWithinItsWindowAndTheBoxIsCentredOnIt) {
  VeskDialog owner;
  owner.setTitle(QString::fromUtf8("Vesk数据恢复向导"));
  owner.setGeometry(40, 30, 640, 480);
  showAndWait(&owner);
  owner.activateWindow();
  spinEvents(50);
  const QString sentence = QString::fromUtf8("保存路径/tmp/some/folder位于正在恢复的分区上(/dev/loop7)，写入恢复的文件会覆盖尚未恢复的数据。");
  const struct {
    QString text;
    bool wraps;
  } cases[] = {{QString::fromUtf8("短"), false}, {sentence.left(30), false}, {sentence.repeated(3), true}};
  int widths[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    QRect placed;
    bool wraps = !cases[i].wraps;
    QString title;
    int lines = 0;
    // The window the user works in is the active one, as a window manager
    // makes it again when a box closes.
    owner.activateWindow();
    spinEvents(20);
    whenShown([&](VeskMessageBox *box) {
      placed = box->geometry();
      wraps = box->textLabel->wordWrap();
      title = box->windowTitle();
      lines = box->textLabel->height() / box->textLabel->fontMetrics().lineSpacing();
      closeBox(box, Close::Ok);
    });
    VeskMessageBox::warning(nullptr, QString::fromUtf8("警告"), cases[i].text, 1);
    widths[i] = placed.width();
    EXPECT_EQ(wraps, cases[i].wraps);
    EXPECT_LE(placed.width(), owner.width());
    EXPECT_LE((placed.center() - owner.geometry().center()).manhattanLength(), 2)
        << placed.x() << "," << placed.y() << " over " << owner.x() << "," << owner.y();
    EXPECT_EQ(title, QString::fromUtf8("警告"));
    if (cases[i].wraps) {
      EXPECT_GE(lines, 3);
    }
  }
  EXPECT_GT(widths[1], widths[0] + 80);
  EXPECT_EQ(owner.windowTitle(), QString::fromUtf8("Vesk数据恢复向导"));
}

// A question asked over a small window, such as the please-wait box of a
// recovery, is not squeezed to that window's width: its lines hold 30
// Chinese characters, so the stop question reads on one line.
TEST(KitMessageBox, QuestionOverASmallWindowKeepsReadableLines) {
  VeskProgressDialogFace progress(nullptr);
  progress.setTitle(QString::fromUtf8("敬请稍候"));
  progress.setWindowModality(Qt::WindowModal);
  progress.setInfoText(QString::fromUtf8("正在恢复文件..."));
  showAndWait(&progress);
  spinEvents(20);
  const QString question = QString::fromUtf8("文件还没有恢复完成。确定要停止恢复吗？已恢复的文件会保留。");
  int lines = 0;
  int textWidth = 0;
  int needed = 0;
  whenShown([&](VeskMessageBox *box) {
    const QFontMetrics metrics = box->textLabel->fontMetrics();
    lines = box->textLabel->height() / metrics.lineSpacing();
    textWidth = box->textLabel->width();
    needed = metrics.horizontalAdvance(question);
    closeBox(box, Close::Cancel);
  });
  EXPECT_EQ(VeskMessageBox::warning(nullptr, QString::fromUtf8("警告"), question, 3), 0);
  ASSERT_GT(progress.width(), 0);
  EXPECT_LT(progress.width(), needed) << "the please-wait box alone would break the question";
  EXPECT_EQ(lines, 1);
  EXPECT_GE(textWidth, needed);
}

}  // namespace
