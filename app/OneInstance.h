#pragma once
// The one-instance guard: a QLocalServer per user and graphical session. The first instance
// listens; a later one in the same session finds it listening, connects (which asks it to come
// to the front) and ends. A copy started on another display is another session and runs.

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>
#include <ostream>

namespace vantrel::app {

class TOneInstance : public QObject {
  Q_OBJECT

 public:
  // ServerName identifies the program for one session; DefaultServerName() is the program's own.
  explicit TOneInstance(QString ServerName, QObject* Parent = nullptr);

  // The session's server: named from the user id (never $USER, which may be unset) and the
  // display (DISPLAY without its screen number, and WAYLAND_DISPLAY), its socket in
  // XDG_RUNTIME_DIR, or in the temporary folder when that is not set.
  static QString DefaultServerName();

  // True when a running instance accepted the connection: it has been asked to come to the
  // front, and this instance should end.
  bool NotifyRunningInstance() const;
  // NotifyRunningInstance, and when a running instance took over, one line on Err saying so.
  bool HandOverToRunningInstance(std::ostream& Err) const;
  // Listens for later instances; Activate runs once for each that starts. A stale socket left
  // by an instance that crashed is removed first. False when listening failed.
  bool Listen(std::function<void()> Activate);

 private:
  QString FServerName;
  QLocalServer FServer;
  std::function<void()> FActivate;
};

}  // namespace vantrel::app
