// Opening a web page, and saying so when it cannot be opened.
#include "gui/kit/web_pages.h"

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include "gui/kit/vesk_message_box.h"

bool openWebPage(const char *url) {
  const QString address = QString::fromUtf8(url);
  if (QDesktopServices::openUrl(QUrl(address)))
    return true;
  VeskMessageBox::warning(nullptr, QObject::tr("警告"),
                          QObject::tr("无法启动浏览器打开网页。请在浏览器中打开：%1").arg(address),
                          VeskMessageBox::Ok);
  return false;
}
