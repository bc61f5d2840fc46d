#include "OneInstance.h"

#include <QLocalSocket>

namespace vantrel::app {
namespace {

// How long a starting instance waits for a running one to accept; a live instance answers at
// its next event-loop turn.
constexpr int kConnectTimeoutMs = 1000;

QString UserName() {
  QString name = qEnvironmentVariable("USER");
  if (name.isEmpty()) name = qEnvironmentVariable("USERNAME");
  return name;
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
  return QStringLiteral("Vantrel-Pro-5.0-") + UserName();
}

bool TOneInstance::NotifyRunningInstance() const {
  QLocalSocket socket;
  socket.connectToServer(FServerName);
  if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
  socket.disconnectFromServer();
  return true;
}

bool TOneInstance::Listen(std::function<void()> Activate) {
  FActivate = std::move(Activate);
  if (FServer.listen(FServerName)) return true;
  QLocalServer::removeServer(FServerName);
  return FServer.listen(FServerName);
}

}  // namespace vantrel::app
