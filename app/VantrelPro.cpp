// vantrel-pro: the program entry. Initialises the application, points the settings store at
// the per-user store of "Vantrel" "5.0", lets an instance already running on this display come
// to the front instead of starting a second one (saying so on standard error), creates the main
// window and runs the event loop.

#include <QApplication>
#include <iostream>

#include "MessageLayer.h"
#include "OneInstance.h"
#include "Settings.h"
#include "main.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vantrel"));

  vantrel::app::TOneInstance guard(vantrel::app::TOneInstance::DefaultServerName());
  if (guard.HandOverToRunningInstance(std::cerr)) return 0;

  vantrel::app::TSettingsStore settings(QSettings::UserScope);
  vantrel::app::TSettingsStore machineSettings(QSettings::SystemScope);
  const vantrel::app::TMessageLayer messages;
  vantrel::app::TMainForm form(vantrel::app::DesktopServices(settings, machineSettings, messages));
  guard.Listen([&form] {
    form.setWindowState(form.windowState() & ~Qt::WindowMinimized);
    form.show();
    form.raise();
    form.activateWindow();
  });
  form.show();
  return application.exec();
}
