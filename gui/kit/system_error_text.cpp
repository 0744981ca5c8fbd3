// The tables from system error numbers and from the device layer's error
// codes to the user's words.
#include "gui/kit/system_error_text.h"

#include <cerrno>
#include <cstring>

#include <QObject>

QString systemErrorText(int errorNumber) {
  struct known {
    int number;
    const char *text;
  };
  // Searched front to back; EMFILE and ENFILE share one text, as do ENODEV and ENXIO, and each
  // text goes through tr so that a translation can replace it.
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
  // An unknown number, say 95, gives the general text with 95 and strerror's own text, decoded
  // from the local 8-bit encoding.
  return QObject::tr("系统错误%1（%2）").arg(errorNumber).arg(QString::fromLocal8Bit(strerror(errorNumber)));
}

QString deviceErrorText(DWORD error) {
  struct known {
    DWORD error;
    const char *text;
  };
  // The read, write, I/O, CRC and seek failures all give one text, as do a missing file and a
  // missing path.
  static const known table[] = {
      {ERROR_ACCESS_DENIED, "没有写入该磁盘的权限"},
      {ERROR_WRITE_PROTECT, "磁盘是只读的（写保护的介质或只读的镜像）"},
      {ERROR_SHARING_VIOLATION, "磁盘正被其他程序使用"},
      {ERROR_FILE_NOT_FOUND, "磁盘已不存在或已被更换"},
      {ERROR_PATH_NOT_FOUND, "磁盘已不存在或已被更换"},
      {ERROR_NOT_READY, "驱动器中没有介质"},
      {ERROR_INVALID_FUNCTION, "该磁盘不支持写入"},
      {ERROR_DISK_FULL, "磁盘空间不足"},
      {ERROR_FILE_TOO_LARGE, "写入位置超出了允许的文件大小"},
      {ERROR_NOT_ENOUGH_MEMORY, "内存不足"},
      {ERROR_IO_DEVICE, "磁盘读写错误"},
      {ERROR_WRITE_FAULT, "磁盘读写错误"},
      {ERROR_READ_FAULT, "磁盘读写错误"},
      {ERROR_CRC, "磁盘读写错误"},
      {ERROR_SEEK, "磁盘读写错误"},
  };
  for (const known &entry : table)
    if (entry.error == error)
      return QObject::tr(entry.text);
  // An unknown code shows only its number, with no system text.
  return QObject::tr("系统错误%1").arg(error);
}
