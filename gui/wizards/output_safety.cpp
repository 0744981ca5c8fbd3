// Output-folder checks before writing, and the completion text of a
// recovery.
#include "gui/wizards/output_safety.h"

#include <string>

#include <QDialog>
#include <QFile>
#include <QObject>
#include <QStringList>

#include "gui/gui_state.h"
#include "gui/kit/vesk_message_box.h"
#include "platform/output_place.h"
#include "platform/temp_dir.h"

namespace {

QString tr(const char *text) {
  return QObject::tr(text);
}

// Where `folder` lies with respect to the chosen disk and partition.
output_place placeOf(const QString &folder, QString *detail) {
  if (gSelectedDisk == nullptr || gSelectedDisk->device_path == nullptr)
    return OUTPUT_ELSEWHERE;
  const partition_rec *part = gSelectedPartition.part;
  std::string why;
  const output_place place =
      output_folder_place(gSelectedDisk->device_path, part != nullptr ? part->part_offset : 0,
                          part != nullptr ? part->part_size : 0, QFile::encodeName(folder).constData(), &why);
  *detail = QFile::decodeName(why.c_str());
  return place;
}

// The user's word before writing where it may harm the recovery.
bool askToWrite(const QString &question) {
  return VeskMessageBox::warning(nullptr, tr("警告"), question, VeskMessageBox::Ok | VeskMessageBox::Cancel) ==
         QDialog::Accepted;
}

}  // namespace

bool confirmOutputFolder(const QString &folder) {
  QString detail;
  switch (placeOf(folder, &detail)) {
    case OUTPUT_SAME_PARTITION:
      VeskMessageBox::warning(nullptr, tr("警告"),
                              tr("保存路径%1位于正在恢复的分区上(%2)，写入恢复的文件会覆盖尚未恢复的数据。"
                                 "请选择另一块磁盘上的文件夹。")
                                  .arg(folder, detail),
                              VeskMessageBox::Ok);
      return false;
    case OUTPUT_OTHER_PARTITION:
      return askToWrite(tr("保存路径%1与正在恢复的分区在同一块磁盘上(%2)。"
                           "建议选择另一块磁盘上的文件夹。确定要继续吗？")
                            .arg(folder, detail));
    case OUTPUT_UNTRACED:
      return askToWrite(tr("无法确定保存路径%1所在的文件系统(挂载于%2)位于哪块磁盘上，"
                           "它可能就在正在恢复的磁盘上。建议选择另一块磁盘上的文件夹。确定要继续吗？")
                            .arg(folder, detail));
    case OUTPUT_ELSEWHERE:
      break;
  }
  return true;
}

QString checkedTempFolder() {
  std::string error;
  const QString folder = QFile::decodeName(vesk_temp_dir(&error).c_str());
  if (folder.isEmpty()) {
    VeskMessageBox::warning(nullptr, tr("警告"),
                            tr("无法使用临时文件夹，扫描和预览不能进行：%1").arg(QString::fromStdString(error)),
                            VeskMessageBox::Ok);
    return QString();
  }
  return confirmOutputFolder(folder) ? folder : QString();
}

QString recoveryDoneText(int selected, int recovered, const copy_tally &failures) {
  QString text = tr("文件恢复完成，总共选择了%1个文件，成功恢复%2个文件。").arg(selected).arg(recovered);
  const int failed = selected - recovered;
  if (failed <= 0)
    return text;
  const char *const reasons[COPY_FAILURE_KINDS] = {"磁盘空间不足%1个", "写入被拒绝%1个", "读取错误%1个",
                                                   "文件名被拒绝%1个", "其他原因%1个"};
  int counts[COPY_FAILURE_KINDS];
  int explained = 0;
  for (int i = 0; i < COPY_FAILURE_KINDS; i++) {
    counts[i] = failures.failed[i];
    explained += counts[i];
  }
  // Files the copy routines never reached count as other reasons.
  if (explained < failed)
    counts[COPY_FAILED_OTHER] += failed - explained;
  QStringList parts;
  for (int i = 0; i < COPY_FAILURE_KINDS; i++)
    if (counts[i] > 0)
      parts << tr(reasons[i]).arg(counts[i]);
  return text + tr("%1个文件恢复失败：%2。").arg(failed).arg(parts.join(tr("，")));
}
