// The one table from system error numbers to the user's words.
#include "gui/kit/system_error_text.h"

#include <cerrno>
#include <cstring>

#include <QObject>

QString systemErrorText(int errorNumber) {
  struct known {
    int number;
    const char *text;
  };
  static const known table[] = {
      {ENOENT, "文件夹或文件不存在"},
      {EACCES, "没有权限"},
      {EPERM, "操作不被允许"},
      {EROFS, "文件系统是只读的"},
      {ENOSPC, "磁盘空间不足"},
      {EDQUOT, "超出磁盘配额"},
      {ENOTDIR, "路径中有一项不是文件夹"},
      {EISDIR, "这是一个文件夹"},
      {EEXIST, "已存在同名的文件"},
      {ELOOP, "符号链接过多或是符号链接"},
      {ENAMETOOLONG, "路径或名称太长"},
      {EIO, "读写错误"},
      {EBUSY, "设备或资源正忙"},
      {ENOMEM, "内存不足"},
      {EMFILE, "打开的文件太多"},
      {ENFILE, "打开的文件太多"},
      {EINVAL, "参数无效"},
      {ENODEV, "设备不存在"},
      {ENXIO, "设备不存在"},
  };
  for (const known &entry : table)
    if (entry.number == errorNumber)
      return QObject::tr(entry.text);
  return QObject::tr("系统错误%1（%2）").arg(errorNumber).arg(QString::fromLocal8Bit(strerror(errorNumber)));
}
