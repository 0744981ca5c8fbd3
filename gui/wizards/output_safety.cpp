// Output-folder checks before writing, and the completion text of a
// recovery.
#include "gui/wizards/output_safety.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include <QDialog>
#include <QFile>
#include <QObject>
#include <QStringList>

#include "gui/gui_state.h"
#include "gui/kit/system_error_text.h"
#include "gui/kit/vesk_message_box.h"
#include "output/safe_path.h"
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

// Why the temporary folder cannot be used, in the user's words.
QString tempFolderProblem(const temp_dir_failure &failure) {
  const QString path = QFile::decodeName(failure.path.c_str());
  switch (failure.problem) {
    case TEMP_DIR_NOT_ABSOLUTE:
      return tr("VESK_TEMP_DIR不是绝对路径：%1").arg(path);
    case TEMP_DIR_CANNOT_CREATE:
      return tr("无法创建临时文件夹%1：%2").arg(path, systemErrorText(failure.error_number));
    case TEMP_DIR_NOT_OURS:
      return tr("%1是符号链接、文件或其他用户的文件夹，不是本程序的临时文件夹；"
                "请移走它，或用VESK_TEMP_DIR另选位置")
          .arg(path);
    case TEMP_DIR_CANNOT_OPEN:
      return tr("无法打开临时文件夹%1：%2").arg(path, systemErrorText(failure.error_number));
    case TEMP_DIR_CANNOT_PROTECT:
      return tr("无法把临时文件夹%1设为仅本用户可用：%2").arg(path, systemErrorText(failure.error_number));
    case TEMP_DIR_FINE:
      break;
  }
  return tr("未知原因");
}

void refuseTempFolder(const temp_dir_failure &failure) {
  VeskMessageBox::warning(nullptr, tr("警告"),
                          tr("无法使用临时文件夹，扫描和预览不能进行：%1").arg(tempFolderProblem(failure)),
                          VeskMessageBox::Ok);
}

}  // namespace

bool makeOutputFolder(const QString &path) {
  const QByteArray bytes = QFile::encodeName(path);
  int error = 0;
  // Each missing folder from the top down, so that the error met is the
  // one to tell.
  for (qsizetype end = 1; end <= bytes.size() && error == 0; end++) {
    if (end < bytes.size() && bytes[end] != '/')
      continue;
    const QByteArray part = bytes.left(end);
    if (part.endsWith('/'))
      continue;
    if (mkdir(part.constData(), 0777) != 0 && errno != EEXIST)
      error = errno;
  }
  struct stat st;
  if (error == 0 && (stat(bytes.constData(), &st) != 0 || !S_ISDIR(st.st_mode)))
    error = ENOTDIR;
  if (error == 0)
    return true;
  VeskMessageBox::warning(nullptr, tr("警告"), tr("无法创建文件夹%1：%2").arg(path, systemErrorText(error)),
                          VeskMessageBox::Ok);
  return false;
}

namespace {

// What the user is told about a folder that lies on the disk being
// recovered: an output folder is named as such; the temporary folder is
// named with the variable that moves it.
struct PlaceTexts {
  const char *samePartition;
  const char *otherPartition;
  const char *untraced;
};

const PlaceTexts kOutputFolderTexts = {
    "保存路径%1位于正在恢复的分区上(%2)，写入恢复的文件会覆盖尚未恢复的数据。请选择另一块磁盘上的文件夹。",
    "保存路径%1与正在恢复的分区在同一块磁盘上(%2)。建议选择另一块磁盘上的文件夹。确定要继续吗？",
    "无法确定保存路径%1所在的文件系统(挂载于%2)位于哪块磁盘上，它可能就在正在恢复的磁盘上。"
    "建议选择另一块磁盘上的文件夹。确定要继续吗？"};

const PlaceTexts kTempFolderTexts = {
    "临时文件夹%1位于正在恢复的分区上(%2)，扫描和预览写入的临时文件会覆盖尚未恢复的数据。"
    "请用环境变量VESK_TEMP_DIR把临时文件夹放到另一块磁盘上。",
    "临时文件夹%1与正在恢复的分区在同一块磁盘上(%2)。"
    "建议用环境变量VESK_TEMP_DIR把临时文件夹放到另一块磁盘上。确定要继续吗？",
    "无法确定临时文件夹%1所在的文件系统(挂载于%2)位于哪块磁盘上，它可能就在正在恢复的磁盘上。"
    "建议用环境变量VESK_TEMP_DIR把临时文件夹放到另一块磁盘上。确定要继续吗？"};

bool confirmFolderPlace(const QString &folder, const PlaceTexts &texts) {
  QString detail;
  switch (placeOf(folder, &detail)) {
    case OUTPUT_SAME_PARTITION:
      VeskMessageBox::warning(nullptr, tr("警告"), tr(texts.samePartition).arg(folder, detail), VeskMessageBox::Ok);
      return false;
    case OUTPUT_OTHER_PARTITION:
      return askToWrite(tr(texts.otherPartition).arg(folder, detail));
    case OUTPUT_UNTRACED:
      return askToWrite(tr(texts.untraced).arg(folder, detail));
    case OUTPUT_ELSEWHERE:
      break;
  }
  return true;
}

}  // namespace

bool confirmOutputFolder(const QString &folder) { return confirmFolderPlace(folder, kOutputFolderTexts); }

bool checkOutputSubfolder(const QString &path) {
  bool exists = false;
  if (safe_check_output_dir(QFile::encodeName(path).constData(), &exists) == 0 || errno != ELOOP)
    return true;
  QString bare = path;
  while (bare.size() > 1 && bare.endsWith(QLatin1Char('/')))
    bare.chop(1);
  const qsizetype slash = bare.lastIndexOf(QLatin1Char('/'));
  VeskMessageBox::warning(nullptr, tr("警告"),
                          tr("保存路径%1中的“%2”是一个符号链接，程序不会跟随链接写入文件。"
                             "请移走它，或选择另一个文件夹。")
                              .arg(bare.left(slash + 1), bare.mid(slash + 1)),
                          VeskMessageBox::Ok);
  return false;
}

QString checkedTempFolder() {
  temp_dir_failure failure;
  // The folder's place is judged before it is made.
  const QString planned = QFile::decodeName(vesk_temp_dir_path(nullptr, &failure).c_str());
  if (planned.isEmpty()) {
    refuseTempFolder(failure);
    return QString();
  }
  if (!confirmFolderPlace(planned, kTempFolderTexts))
    return QString();
  const QString folder = QFile::decodeName(vesk_temp_dir(nullptr, &failure).c_str());
  if (folder.isEmpty())
    refuseTempFolder(failure);
  return folder;
}

QString recoveryDoneText(int selected, int recovered, const copy_tally &failures) {
  // Files written whose data the volume cannot confirm as theirs are
  // neither recovered nor failed: they are counted and named apart.
  const int unconfirmed = failures.failed[COPY_WRITTEN_UNCONFIRMED];
  const int failed = selected - recovered - unconfirmed;
  // Failures with nothing written is no completed recovery.
  QString text = (failed > 0 && recovered <= 0 && unconfirmed <= 0
                      ? tr("文件恢复未完成，总共选择了%1个文件，成功恢复%2个文件。")
                      : tr("文件恢复完成，总共选择了%1个文件，成功恢复%2个文件。"))
                     .arg(selected)
                     .arg(recovered);
  const char *const reasons[COPY_FAILURE_KINDS] = {"磁盘空间不足%1个", "写入被拒绝%1个", "读取错误%1个",
                                                   "文件名被拒绝%1个", "数据已被覆盖%1个", "数据与其他文件交错%1个",
                                                   "数据被压缩或加密%1个", "数据超出分区末尾%1个",
                                                   "无法确认数据是否属于该文件%1个", "其他原因%1个"};
  if (failed > 0) {
    int counts[COPY_FAILURE_KINDS];
    int explained = 0;
    for (int i = 0; i < COPY_FAILURE_KINDS; i++) {
      counts[i] = i == COPY_WRITTEN_UNCONFIRMED ? 0 : failures.failed[i];
      explained += counts[i];
    }
    // Files the copy routines never reached count as other reasons.
    if (explained < failed)
      counts[COPY_FAILED_OTHER] += failed - explained;
    QStringList parts;
    for (int i = 0; i < COPY_FAILURE_KINDS; i++)
      if (counts[i] > 0)
        parts << tr(reasons[i]).arg(counts[i]);
    text += tr("%1个文件恢复失败：%2。").arg(failed).arg(parts.join(tr("，")));
  }
  if (unconfirmed > 0) {
    // Named, so that they can be found and judged.
    constexpr size_t kNamed = 10;
    QStringList paths;
    for (size_t i = 0; i < failures.unconfirmed.size() && i < kNamed; i++)
      paths << QString::fromStdString(failures.unconfirmed[i]);
    text += tr(reasons[COPY_WRITTEN_UNCONFIRMED]).arg(unconfirmed);
    if (!paths.isEmpty())
      text += failures.unconfirmed.size() > kNamed ? tr("，已写出：%1等。").arg(paths.join(tr("、")))
                                                   : tr("，已写出：%1。").arg(paths.join(tr("、")));
    else
      text += tr("。");
    text += tr("这些文件可能含有其他文件的数据，请打开检查。");
  }
  // Files whose clusters no source could judge may still be found by their
  // content.
  if (failures.unjudged > 0)
    text += tr("建议使用“深度扫描”再试一次。");
  return text;
}
