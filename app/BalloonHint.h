#pragma once
// The balloon hint of the gallery: a tooltip window with the information icon and lines of
// text, closed after a set time or on request.

#include <QFrame>
#include <QTimer>

class QLabel;

namespace vantrel::app {

class TBalloonHint : public QFrame {
  Q_OBJECT

 public:
  explicit TBalloonHint(QWidget* Parent = nullptr);

  // Shows Text (lines separated by CR LF) with its top-left corner near GlobalPosition, and
  // closes it after DisplayMs milliseconds.
  void ShowHint(const QPoint& GlobalPosition, const QString& Text, int DisplayMs);
  void CloseHint();
  // The text last shown, as it was given.
  QString Text() const { return FShownText; }

 private:
  QLabel* FIcon;
  QLabel* FText;
  QTimer FTimer;
  QString FShownText;
};

}  // namespace vantrel::app
