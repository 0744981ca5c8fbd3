// The about box: fixed size, the link button's place and the help page.
#include <QTimer>

#include <gtest/gtest.h>

#include "gui/kit/vesk_about_box.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/vesk_title_bar.h"
#include "gui/kit/web_pages.h"
#include "kit_test_support.h"

namespace {

TEST(KitAboutBox, FixedSizeAndLinkButtonPlace) {
  VeskAboutWidgetFace box;
  showAndWait(&box);
  EXPECT_EQ(box.body->size(), QSize(269, 173));
  EXPECT_EQ(box.body->minimumSize(), QSize(269, 173));
  EXPECT_EQ(box.body->maximumSize(), QSize(269, 173));
  EXPECT_EQ(box.body->linkButton->geometry(), QRect(100, 115, 108, 36));
  // Its own title; a box of fixed size has only the close button.
  EXPECT_EQ(box.titleBarWidget()->title(), QString::fromUtf8("关于Vesk数据恢复"));
  EXPECT_EQ(box.windowTitle(), QString::fromUtf8("关于Vesk数据恢复"));
  VeskTitleBar *bar = box.titleBarWidget();
  EXPECT_TRUE(bar->exitButton->isVisible());
  EXPECT_FALSE(bar->minButton->isVisible());
  EXPECT_FALSE(bar->maxButton->isVisible());
  EXPECT_FALSE(bar->helpButton->isVisible());

  // Neither the body nor the dialog's edges resize it.
  EXPECT_FALSE(box.isResizable());
  const QRect before = box.geometry();
  sendMouse(&box, QEvent::MouseMove, QPoint(box.width() - 1, box.height() - 1));
  EXPECT_EQ(box.cursor().shape(), Qt::ArrowCursor);
  leftDrag(&box, QPoint(box.width() - 1, box.height() - 1), QPoint(box.width() + 200, box.height() + 100));
  EXPECT_EQ(box.geometry(), before);
}

TEST(KitAboutBox, LinkOpensTheHelpPageAndKeepsTheBoxOpen) {
  UrlRecorder recorder;
  int result = -1;
  bool openAfterClick = false;
  VeskAboutWidgetFace box;
  QTimer::singleShot(0, &box, [&]() {
    waitExposed(&box);
    click(box.body->linkButton);
    openAfterClick = box.isVisible();
    click(box.titleBarWidget()->exitButton);
  });
  result = box.exec();
  ASSERT_EQ(recorder.urls.size(), 1);
  EXPECT_EQ(recorder.urls.first(), QUrl(QString::fromUtf8(kHelpPageUrl)));
  EXPECT_TRUE(openAfterClick);
  EXPECT_EQ(result, 0);
}

}  // namespace
