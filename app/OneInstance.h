#pragma once
// The one-instance guard: a QLocalServer per user. The first instance listens; a later one
// finds it listening, connects (which asks it to come to the front) and ends.

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>

namespace vantrel::app {

class TOneInstance : public QObject {
  Q_OBJECT

 public:
  // ServerName identifies the program for one user; DefaultServerName() is the program's own.
  explicit TOneInstance(QString ServerName, QObject* Parent = nullptr);

  static QString DefaultServerName();

  // True when a running instance accepted the connection: it has been asked to come to the
  // front, and this instance should end.
  bool NotifyRunningInstance() const;
  // Listens for later instances; Activate runs once for each that starts. A stale socket left
  // by an instance that crashed is removed first. False when listening failed.
  bool Listen(std::function<void()> Activate);

 private:
  QString FServerName;
  QLocalServer FServer;
  std::function<void()> FActivate;
};

}  // namespace vantrel::app
