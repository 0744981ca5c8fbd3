// The compiled-in resource tree: every picture the windows load is there at
// its size, button strips hold four frames, pictures that must be missing are
// missing, and the style sheet and the catalogue are present.
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>
#include <QTranslator>

#include <gtest/gtest.h>

#include "gui/kit/resource_paths.h"
#include "support_qt/qt_printers.h"

namespace {

// Describes one expected picture: its path, its pixel size, and whether it is a four-frame strip.
struct Picture {
  const char *name;  // below the images folder
  int width;
  int height;
  bool strip;  // four frames side by side
};

// Every picture of the interface.
const Picture kPictures[] = {
    // Dialogs, title bar, message boxes, progress dialog, about box.
    {"logo.png", 67, 68, false},
    {"titlebar/max.png", 112, 23, true},
    {"titlebar/min.png", 112, 23, true},
    {"titlebar/help.png", 132, 22, true},
    {"titlebar/exit.png", 116, 23, true},
    {"dialog/background.png", 802, 602, false},
    {"boxbk.png", 269, 173, false},
    {"messagebox/okbutton.png", 432, 36, true},
    {"messagebox/cancelbutton.png", 432, 36, true},
    {"messagebox/warning.png", 67, 60, false},
    {"messagebox/information.png", 67, 60, false},
    {"about.png", 269, 173, false},
    {"here.png", 432, 36, true},
    {"ifexit.png", 300, 90, false},
    // Wizard pages, footer and header pictures.
    {"wizard/background.png", 792, 552, false},
    {"wizard/navibackground.png", 792, 91, false},
    {"navibutton/next.png", 632, 55, true},
    {"navibutton/recovery.png", 632, 55, true},
    {"navibutton/finish.png", 632, 55, true},
    {"navibutton/close.png", 632, 55, true},
    {"navibutton/background.png", 694, 12, false},
    {"modelselect.png", 510, 100, false},
    {"partselect.png", 664, 100, false},
    {"partscan.png", 664, 100, false},
    {"filerecovery.png", 664, 100, false},
    {"diskselect.png", 664, 100, false},
    {"diskscan.png", 664, 100, false},
    {"partrebuild.png", 664, 100, false},
    // Recovery-mode tiles.
    {"button/enter.png", 355, 176, false},
    {"button/leave.png", 351, 172, false},
    {"button/select.png", 93, 78, false},
    {"button/button1.png", 300, 140, false},
    {"button/button2.png", 300, 140, false},
    {"button/button3.png", 300, 140, false},
    {"button/button4.png", 351, 172, false},
    // Page buttons.
    {"pushbutton/selectall.png", 352, 30, true},
    {"pushbutton/cancelall.png", 352, 30, true},
    {"pushbutton/preview.png", 352, 30, true},
    {"pushbutton/search.png", 288, 26, true},
    {"pushbutton/stop.png", 288, 26, true},
    {"pushbutton/loadfile.png", 288, 26, true},
    {"pushbutton/filetype.png", 480, 30, true},
    {"pushbutton/rebuildpart.png", 480, 30, true},
    {"pushbutton/selectall1.png", 320, 28, true},
    {"pushbutton/cancelall1.png", 320, 28, true},
    {"pushbutton/default1.png", 320, 28, true},
    {"pushbutton/ok1.png", 320, 28, true},
    {"pushbutton/cancel1.png", 320, 28, true},
    // Result tree icons.
    {"harddisk.png", 16, 16, false},
    {"folder.png", 16, 16, false},
    {"file.png", 16, 16, false},
    // Main window.
    {"mainwidget/background.png", 801, 602, false},
    {"mainwidget/datarecovery.png", 412, 103, true},
    {"mainwidget/part.png", 412, 103, true},
    {"mainwidget/expert.png", 412, 103, true},
    {"mainwidget/teach.png", 412, 103, true},
    {"mainwidget/bigexit.png", 412, 103, true},
    {"mainwidget/help.png", 232, 25, true},
    {"mainwidget/about.png", 236, 25, true},
    {"mainwidget/max.png", 112, 23, true},
    {"mainwidget/min.png", 112, 23, true},
    {"mainwidget/exit.png", 116, 23, true},
    {"mainwidget/qq1.png", 904, 38, true},
    {"mainwidget/qq2.png", 904, 38, true},
    // Style sheet.
    {"scrollbar/background.png", 14, 40, false},
    {"scrollbar/handle.png", 14, 100, false},
    {"scrollbar/uparrow.png", 9, 6, false},
    {"downarrow.png", 9, 6, false},
    {"uparrow.png", 9, 6, false},
    {"progressbar/background.png", 40, 20, false},
    {"progressbar/chuck.png", 40, 20, false},
    {"textedit/background.png", 40, 40, false},
};

// Paths that the windows name but that hold no picture, so nothing is drawn.
const char *const kAbsentPaths[] = {
    "://VeskDataRecoveryGUI//images//widgetbk.png",
    ":/VeskDataRecoveryGUI/images/widgetbk.png",
};

// Returns an empty string when the file cannot be opened, so callers checking isEmpty treat a
// missing resource like an empty one. Text mode turns CRLF into LF.
QString readResource(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    return {};
  return QString::fromUtf8(file.readAll());
}

TEST(KitResources, EveryPictureIsThereAtItsSize) {
  for (const Picture &picture : kPictures) {
    SCOPED_TRACE(picture.name);
    const QImage image(imagePath(QString::fromUtf8(picture.name)));
    // ASSERT leaves the whole test at the first missing picture, since its size could not be
    // checked.
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), picture.width);
    EXPECT_EQ(image.height(), picture.height);
    if (picture.strip) {
      // A strip width must split into four equal frames, e.g. 632 = 4*158. A width like 1215 would
      // fail here.
      EXPECT_EQ(image.width() % 4, 0) << "a strip holds four frames of equal width";
    }
  }
}

// Compares the sets in both directions: no unlisted file in the tree and no listed picture missing
// from it.
TEST(KitResources, TreeHoldsExactlyTheListedPictures) {
  QSet<QString> listed;
  for (const Picture &picture : kPictures)
    listed.insert(QString::fromUtf8(picture.name));
  QSet<QString> found;
  const QString root = imagePath(QString());
  QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext())
    found.insert(it.next().mid(root.size()));
  // On failure, the message lists the unlisted files, then " | ", then the missing ones.
  EXPECT_EQ(found, listed) << (found - listed).values().join(QLatin1Char(',')).toStdString() << " | "
                           << (listed - found).values().join(QLatin1Char(',')).toStdString();
}

TEST(KitResources, PicturesThatMustBeMissingAreMissing) {
  for (const char *path : kAbsentPaths) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(path)));
    // Both the file lookup and pixmap loading must fail, so neither way of naming the path finds a
    // picture.
    EXPECT_TRUE(QPixmap(QString::fromUtf8(path)).isNull());
  }
}

TEST(KitResources, DoubledSlashesNameTheSamePicture) {
  const QImage plain(imagePath(QStringLiteral("pushbutton/ok1.png")));
  ASSERT_FALSE(plain.isNull());
  EXPECT_EQ(QImage(imagePath(QStringLiteral("/pushbutton/ok1.png"))), plain);
  // The spelled-out form, with "://" and doubled separators, must load the same picture as
  // imagePath does.
  EXPECT_EQ(QImage(QStringLiteral("://VeskDataRecoveryGUI//images//pushbutton/ok1.png")), plain);
  EXPECT_EQ(QImage(imagePath(QStringLiteral("messagebox//warning.png"))),
            QImage(imagePath(QStringLiteral("messagebox/warning.png"))));
}

TEST(KitResources, StyleSheetNamesOnlyPicturesThatExist) {
  const QString sheet = readResource(resourcePath(QStringLiteral("stylesheet.txt")));
  ASSERT_FALSE(sheet.isEmpty());
  EXPECT_TRUE(sheet.endsWith(QLatin1Char('\n')));
  // Captures everything between "url(" and the first ")", so each path is loaded exactly as the
  // sheet writes it.
  static const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
  int urls = 0;
  // The for increment counts one url per match.
  for (auto match = url.globalMatch(sheet); match.hasNext(); ++urls) {
    const QString path = match.next().captured(1);
    SCOPED_TRACE(path.toStdString());
    EXPECT_FALSE(QImage(path).isNull());
  }
  // The sheet holds exactly nine url references, each checked above to load.
  EXPECT_EQ(urls, 9);
  // These rules are matched verbatim, spacing included.
  EXPECT_TRUE(sheet.contains(QStringLiteral("QProgressBar::chunk{")));
  EXPECT_TRUE(sheet.contains(QStringLiteral("QLabel{background:transparent;}")));
}

TEST(KitResources, ChineseCatalogueLoadsAndTranslates) {
  QTranslator translator;
  ASSERT_TRUE(translator.load(resourcePath(QStringLiteral("orvel_cn.qm"))));
  EXPECT_EQ(translator.language(), QStringLiteral("zh_CN"));
  // translate returns an empty string when the catalogue has no entry, so a non-empty result
  // proves a translation for a standard Qt string.
  EXPECT_FALSE(translator.translate("QPlatformTheme", "Cancel").isEmpty());
}

// A picture named in the interface's sources must exist under that name in
// some folder of the tree (units may keep the folder apart from the name).
TEST(KitResources, EveryPictureNamedInTheSourcesExists) {
  QSet<QString> names;
  QDirIterator sources(QStringLiteral(VESK_SOURCE_DIR "/gui"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files, QDirIterator::Subdirectories);
  // Captures the contents of any double-quoted literal ending in ".png".
  static const QRegularExpression literal(QStringLiteral("\"([^\"]*\\.png)\""));
  while (sources.hasNext()) {
    const QString text = readResource(sources.next());
    for (auto match = literal.globalMatch(text); match.hasNext();)
      names.insert(match.next().captured(1));
  }
  // This check shows the scan of the sources found literals at all.
  EXPECT_TRUE(names.contains(QStringLiteral("titlebar/exit.png")));

  QStringList tree;
  const QString root = imagePath(QString());
  QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext())
    tree << QLatin1Char('/') + it.next().mid(root.size());
  for (QString name : names) {
    // "widgetbk.png" is painted, not stored; ".png" alone is an extension.
    if (name.endsWith(QStringLiteral("widgetbk.png")) || name.startsWith(QLatin1Char('.')))
      continue;
    // The greedy match removes everything up to the last "images" and its slashes. So
    // "://VeskDataRecoveryGUI//images//pushbutton/ok1.png" becomes "pushbutton/ok1.png".
    name.replace(QRegularExpression(QStringLiteral("^.*images/+")), QString());
    name.replace(QRegularExpression(QStringLiteral("/+")), QStringLiteral("/"));
    // With a leading slash, a bare name such as "folder.png" matches only a whole file name, not
    // one like "subfolder.png".
    if (!name.startsWith(QLatin1Char('/')))
      name.prepend(QLatin1Char('/'));
    bool present = false;
    for (const QString &path : tree)
      present = present || path.endsWith(name);
    EXPECT_TRUE(present) << name.toStdString();
  }
}

}  // namespace
