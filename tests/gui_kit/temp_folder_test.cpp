// Removal of the temporary folder tree: everything below goes, links are
// removed and never followed, a missing folder is reported.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gui/kit/resource_paths.h"
#include "support_qt/qt_printers.h"
#include "platform/temp_dir.h"

namespace {

void writeFile(const QString &path, const QByteArray &data = "data") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(data);
}

bool exists(const QString &path) {
  return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

TEST(KitTempFolder, NestedTreeIsRemovedWithoutTrace) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QString top = scratch.filePath("VeskTempFile");
  writeFile(top + "/a.txt");
  writeFile(top + "/VeskDataRecover.1/f0001234.jpg");
  writeFile(top + "/VeskDataRecover.1/report.xml");
  writeFile(top + "/deep/er/and/deeper/x.bin", QByteArray(100000, 'x'));
  ASSERT_TRUE(QDir().mkpath(top + "/empty/folder"));
  ASSERT_TRUE(QFile::link("a.txt", top + "/link-to-file"));
  EXPECT_TRUE(removeDirRecursively(top + "/"));
  EXPECT_FALSE(exists(top));
}

TEST(KitTempFolder, MissingFolderIsReportedAndNothingChanges) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  writeFile(scratch.filePath("keep.txt"));
  EXPECT_FALSE(removeDirRecursively(scratch.filePath("missing")));
  EXPECT_FALSE(removeDirRecursively(QString()));
  EXPECT_TRUE(exists(scratch.filePath("keep.txt")));
  // A plain file is not a folder: it stays.
  EXPECT_FALSE(removeDirRecursively(scratch.filePath("keep.txt")));
  EXPECT_TRUE(exists(scratch.filePath("keep.txt")));
}

TEST(KitTempFolder, LinksAreRemovedNotFollowed) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QString outside = scratch.filePath("outside");
  writeFile(outside + "/precious.txt");
  writeFile(outside + "/sub/more.txt");
  const QString top = scratch.filePath("tmp");
  writeFile(top + "/own.txt");
  ASSERT_TRUE(QFile::link(outside, top + "/link-to-folder"));
  ASSERT_TRUE(QFile::link(outside + "/precious.txt", top + "/link-to-file"));
  ASSERT_TRUE(QFile::link(scratch.filePath("nowhere"), top + "/dangling"));

  EXPECT_TRUE(removeDirRecursively(top));
  EXPECT_FALSE(exists(top));
  EXPECT_TRUE(exists(outside + "/precious.txt"));
  EXPECT_TRUE(exists(outside + "/sub/more.txt"));

  // The folder itself given as a link: the link goes, its target stays.
  const QString linkedTop = scratch.filePath("linked-tmp");
  ASSERT_TRUE(QFile::link(outside, linkedTop));
  EXPECT_TRUE(removeDirRecursively(linkedTop + "/"));
  EXPECT_FALSE(exists(linkedTop));
  EXPECT_TRUE(exists(outside + "/precious.txt"));
  EXPECT_TRUE(exists(outside + "/sub/more.txt"));
}

TEST(KitTempFolder, TemporaryFolderIsThePlatformsPrivateFolder) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  // The variable names the parent; the application's folder is made in it.
  const QString parent = scratch.path();
  writeFile(parent + "/beside.txt");
  const char *previous = getenv("VESK_TEMP_DIR");
  const std::string saved = previous ? previous : "";
  setenv("VESK_TEMP_DIR", QFile::encodeName(parent).constData(), 1);

  const QString own = parent + "/vesk-tmp";
  // The path alone makes nothing: the folder is made only once its place
  // has been checked.
  EXPECT_EQ(tempFolderPath(), own + "/");
  EXPECT_FALSE(exists(own));
  const QString folder = QFile::decodeName(vesk_temp_dir().c_str());
  EXPECT_EQ(folder, own + "/");
  EXPECT_EQ(tempFolderPath(), folder);
  EXPECT_TRUE(QFileInfo(own).isDir());
  EXPECT_EQ(QFileInfo(own).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
  writeFile(folder + "VeskDataRecover.1/f0000001.png");
  EXPECT_TRUE(removeDirRecursively(folder));
  EXPECT_FALSE(exists(own));
  EXPECT_TRUE(exists(parent + "/beside.txt"));

  // A link standing in the folder's place is not the application's.
  ASSERT_TRUE(QFile::link(parent, own));
  EXPECT_TRUE(tempFolderPath().isEmpty());
  QFile::remove(own);

  if (previous)
    setenv("VESK_TEMP_DIR", saved.c_str(), 1);
  else
    unsetenv("VESK_TEMP_DIR");
}

}  // namespace
