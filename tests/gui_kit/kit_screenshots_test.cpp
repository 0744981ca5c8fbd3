// Renders every window of the kit offscreen, as the application shows them
// (style sheet applied). With VESK_SCREENSHOT_DIR set, the pictures are also
// written there for a person to look at (tools/screenshots/kit_screenshots.sh).
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_about_box.h"
#include "gui/kit/vesk_message_box.h"
#include "gui/kit/vesk_pixmap_label.h"
#include "gui/kit/vesk_progress_dialog.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/vesk_title_bar.h"
#include "gui/kit/vesk_widget.h"
#include "gui/kit/vesk_wizard_button_widget.h"
#include "gui/kit/vesk_wizard_page.h"
#include "kit_test_support.h"

namespace {

// Sets the kit's style sheet on the application for one test's scope, so each window renders as
// the application shows it. The destructor clears it again, so later tests in the same program
// start unstyled.
class StyledApplication {
 public:
  StyledApplication() {
    QFile file(resourcePath(QStringLiteral("stylesheet.txt")));
    // When the resource cannot be opened, the style sheet stays as it was and the windows render
    // with the default look; the test does not fail over it.
    if (file.open(QIODevice::ReadOnly | QIODevice::Text))
      qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
  }
  ~StyledApplication() { qApp->setStyleSheet(QString()); }
};

// A frameless VeskWidget with the main background picture and a 6-pixel border width, used to
// capture the kit's own painting of a top-level window.
class MainBackgroundWidget : public VeskWidget {
 public:
  MainBackgroundWidget() {
    setWindowFlags(Qt::FramelessWindowHint);
    background = QPixmap(imagePath(QStringLiteral("mainwidget/background.png")));
    borderWidth = 6;
    resize(801, 602);
  }
};

// Assembles a wizard dialog the way pages are built: header picture on top, a stretch taking the
// spare height, and the footer with Next at the bottom. The page becomes the dialog's body, and
// the page parents the header and footer.
std::unique_ptr<QWidget> wizardFrame() {
  auto dialog = std::make_unique<VeskDialog>();
  dialog->setTitle(QString::fromUtf8("Vesk数据恢复向导"));
  auto *page = new VeskWizardPage;
  auto *header = new VeskPixmapLabel(QPixmap(imagePath(QStringLiteral("modelselect.png"))), page);
  auto *footer = new VeskWizardButtonWidget(page);
  auto *column = new QVBoxLayout(page);
  // Zero margins let the header and footer reach the page's edges.
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(header);
  column->addStretch(1);
  column->addWidget(footer);
  dialog->setBodyWidget(page);
  dialog->resize(800, 600);
  return dialog;
}

std::unique_ptr<QWidget> messageBox(int buttons, const QString &text, const QString &picture) {
  auto box = std::make_unique<VeskMessageBox>();
  // A mask of 1 gets the notice caption; any other mask gets the warning caption.
  box->setTitle(QString::fromUtf8(buttons == 1 ? "温馨提示" : "警告"));
  box->setText(text);
  box->setButtons(buttons);
  box->setPicture(QPixmap(imagePath(picture)));
  return box;
}

std::unique_ptr<QWidget> progressDialog() {
  auto busy = std::make_unique<VeskProgressDialogFace>();
  busy->setTitle(QString::fromUtf8("敬请稍候"));
  busy->setInfoText(QString::fromUtf8("正在初始化..."));
  // A range of 0 to 4 with value 2 draws the bar half filled, so the shot shows both the filled
  // and the empty part.
  busy->body->progressBar->setRange(0, 4);
  busy->body->progressBar->setValue(2);
  return busy;
}

// Pairs an output file name with a factory. Each loop pass builds its window fresh, and the
// unique_ptr deletes it before the next one is made.
struct Window {
  const char *file;
  std::function<std::unique_ptr<QWidget>()> make;
};

TEST(KitScreenshots, EveryWindowRenders) {
  StyledApplication styled;
  const Window windows[] = {
      {"wizard_frame.png", wizardFrame},
      {"message_information.png",
       [] {
         return messageBox(1, QString::fromUtf8("文件恢复完成，总共选择了3个文件，成功恢复3个文件。"),
                           QStringLiteral("messagebox/information.png"));
       }},
      {"message_warning.png",
       [] {
         return messageBox(3, QString::fromUtf8("确定要把新的分区表写入磁盘吗？"), QStringLiteral("messagebox//warning.png"));
       }},
      {"message_picture.png", [] { return messageBox(3, QString(), QStringLiteral("ifexit.png")); }},
      {"message_wrapped.png",
       [] {
         // Repeating the text makes it long enough to wrap. fitWidth(800) then bounds the box's
         // width before it is shown.
         auto box = messageBox(1,
                               QString::fromUtf8("无法使用临时文件夹，扫描和预览不能进行：无法创建临时文件夹"
                                                 "/run/user/1000/missing/parent/vesk-tmp：文件夹或文件不存在")
                                   .repeated(2),
                               QStringLiteral("messagebox//warning.png"));
         // messageBox returns a QWidget pointer. The cast holds because messageBox always builds a
         // VeskMessageBox.
         static_cast<VeskMessageBox *>(box.get())->fitWidth(800);
         return box;
       }},
      {"progress_dialog.png", progressDialog},
      {"about_box.png", [] { return std::make_unique<VeskAboutWidgetFace>(); }},
      {"frameless_window.png", [] { return std::make_unique<MainBackgroundWidget>(); }},
  };
  // An unset or empty variable means the shots are only checked, never saved. mkpath also creates
  // any missing parent folders.
  const QString outDir = qEnvironmentVariable("VESK_SCREENSHOT_DIR");
  if (!outDir.isEmpty())
    QDir().mkpath(outDir);
  for (const Window &window : windows) {
    // Puts the window's file name into every failure reported in this pass.
    SCOPED_TRACE(window.file);
    std::unique_ptr<QWidget> widget = window.make();
    showAndWait(widget.get());
    const QImage shot = widget->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // The grab must match the widget's size, so the saved picture is the whole window.
    EXPECT_EQ(shot.size(), widget->size());
    EXPECT_TRUE(looksDrawn(shot)) << "a window should not render as a blank";
    if (!outDir.isEmpty()) {
      // A failed save counts as a test failure but does not stop the remaining windows.
      EXPECT_TRUE(shot.save(QDir(outDir).filePath(QString::fromUtf8(window.file))));
    }
  }
}

}  // namespace
