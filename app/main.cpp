// The program's entry: one instance, the application's names, the toolkit's
// Chinese catalogue, the style sheet, the main window and a clean temporary
// folder, then the event loop.
#include <clocale>

#include <QApplication>
#include <QTranslator>

#include "gui/gui_state.h"
#include "gui/kit/resource_paths.h"
#include "gui/vesk_main_window.h"
#include "gui/vesk_startup.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  // A second start tells the user instead of ending without a word.
  if (!claimSingleInstance())
    return 0;
  QApplication::setApplicationName(QString::fromUtf8(kApplicationShortName));
  QApplication::setApplicationVersion(QString::fromUtf8(kApplicationVersion));
  QApplication::setOrganizationName(QString::fromUtf8(kOrganisationName));
  QApplication::setOrganizationDomain(QString::fromUtf8(kOrganisationDomain));
  QApplication::setApplicationName(QString::fromUtf8(kSettingsApplicationName));
  gIdle = true;

  auto *translator = new QTranslator;
  // A catalogue that does not load leaves the toolkit's own texts.
  (void)translator->load(resourcePath(QStringLiteral("orvel_cn.qm")));
  QApplication::installTranslator(translator);
  setlocale(LC_ALL, "");
  loadStyleSheet();

  auto *window = new VeskMainWindow(nullptr);
  window->show();
  removeDirRecursively(tempFolderPath());

  const int code = QApplication::exec();
  delete window;
  delete translator;
  releaseSingleInstance();
  return code;
}
