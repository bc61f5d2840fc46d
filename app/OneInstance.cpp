#include "OneInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace vantrel::app {
namespace {

// How long a starting instance waits for a running one to accept; a live instance answers at
// its next event-loop turn.
constexpr int kConnectTimeoutMs = 1000;

QString UserKey() {
#ifdef Q_OS_UNIX
  return QString::number(getuid());
#else
  return qEnvironmentVariable("USERNAME");
#endif
}

// The graphical session's display: the X display without its screen number (":0.1" is the
// display ":0"), and the Wayland display, each when set. Percent-encoded, so a Wayland display
// given as a path makes no folder of the socket's name.
QString DisplayKey() {
  QStringList parts;
  QString x = qEnvironmentVariable("DISPLAY");
  x.remove(QRegularExpression(QStringLiteral("\\.[0-9]+$")));
  if (!x.isEmpty()) parts << x;
  const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
  if (!wayland.isEmpty()) parts << wayland;
  return QString::fromLatin1(QUrl::toPercentEncoding(parts.join(u',')));
}

}  // namespace

TOneInstance::TOneInstance(QString ServerName, QObject* Parent)
    : QObject(Parent), FServerName(std::move(ServerName)) {
  FServer.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&FServer, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = FServer.nextPendingConnection()) {
      socket->disconnectFromServer();
      socket->deleteLater();
      if (FActivate) FActivate();
    }
  });
}

QString TOneInstance::DefaultServerName() {
  const QString name = QStringLiteral("Vantrel-Pro-5.0-%1-%2").arg(UserKey(), DisplayKey());
#ifdef Q_OS_UNIX
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  const QString folder =
      !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : QDir::tempPath();
  return QDir(folder).filePath(name);
#else
  return name;
#endif
}

bool TOneInstance::NotifyRunningInstance() const {
  QLocalSocket socket;
  socket.connectToServer(FServerName);
  if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
  socket.disconnectFromServer();
  return true;
}

bool TOneInstance::HandOverToRunningInstance(std::ostream& Err) const {
  if (!NotifyRunningInstance()) return false;
  Err << "vantrel-pro: already running on this display; brought the running copy to the front\n"
      << std::flush;
  return true;
}

bool TOneInstance::Listen(std::function<void()> Activate) {
  FActivate = std::move(Activate);
  if (FServer.listen(FServerName)) return true;
  QLocalServer::removeServer(FServerName);
  return FServer.listen(FServerName);
}

}  // namespace vantrel::app
