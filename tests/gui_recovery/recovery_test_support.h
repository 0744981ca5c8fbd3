// Helpers of the results-page tests: result lists filled by hand (FAT and
// NTFS entries, carved nodes), the chosen partition, and pointing the
// pointer at a row of a view; the helpers every interface test shares come
// along.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QModelIndex>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include "carver/deferred.h"
#include "gui/kit/resource_paths.h"
#include "gui/wizards/vesk_recovery_page.h"
#include "gui/wizards/vesk_table_view.h"
#include "gui/wizards/vesk_tree_view.h"
#include "output/copy_out.h"
#include "engine/fs/dir.h"
#include "workers/job_choice.h"
#include "workers/recovery_job.h"
#include "scratch_dir.h"
#include "support_qt/qt_test_support.h"

class QAbstractItemView;

// Each test's state: mode, chosen partition and result lists set afresh,
// and released again afterwards.
class RecoveryPageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets the mode and the chosen partition (its description and kind).
  void choose(recovery_mode mode, const char *info, u32 kind);
  // The job whose lists the page shows: the page's once entered, else the
  // one the next enter hands over, made from the choice when first asked.
  recovery_job &job();

  // Appends results; each returns the node.
  fat_result *addFat(const char *path, u64 size, s64 mtime = 0);
  ntfs_file_node *addNtfs(const char *path, u64 size, s64 mtime = 0);
  // A carved result of `size` bytes read from `start` on the disk.
  unformat_file *addCarved(const char *name, u64 start, u64 size, time_t time = 0);

  // A page built and entered, as the wizard enters it.
  VeskRecoveryPage *enter();

  // The model's row of a folder path ("" the root), of a file path.
  QModelIndex folder(const QString &path);
  QModelIndex file(const QString &path);
  // What a row shows.
  static QString text(const QModelIndex &index) { return index.data().toString(); }
  static Qt::CheckState checkState(const QModelIndex &index) {
    return static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
  }

  partition_rec partition_ = {};
  std::unique_ptr<recovery_job> job_;
  std::unique_ptr<VeskRecoveryPage> page_;
  ScratchDir scratch_;
};

// Marks the view as under the pointer and moves the pointer over the row
// of `index` (a row of the results model, also in the folder tree).
void pointAt(QAbstractItemView *view, const QModelIndex &index);
// Neither view is under the pointer.
void pointAway(VeskRecoveryPage *page);

// A picture made now, encoded as `format` ("PNG", "JPG").
std::vector<u8> pictureBytes(int width, int height, const char *format);
