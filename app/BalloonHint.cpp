/*
 * Shows an information icon beside plain text in a tooltip-style frame. ShowHint sets the text,
 * sizes the frame, places it near a screen point within that screen's available area, shows it and
 * starts a single-shot timer whose timeout calls CloseHint. CloseHint stops the timer and hides
 * the frame, so an early call cancels the pending timeout.
 */
#include "BalloonHint.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QStyle>

namespace vantrel::app {
namespace {

constexpr int kIconSize = 32;
// The hint opens a little below and right of the pointer, so it does not cover the entry's
// corner under the pointer.
constexpr QPoint kPointerOffset{12, 18};

}  // namespace

TBalloonHint::TBalloonHint(QWidget* Parent)
    : QFrame(Parent, Qt::ToolTip | Qt::BypassGraphicsProxyWidget),
      FIcon(new QLabel(this)),
      FText(new QLabel(this)) {
  setFrameShape(QFrame::Box);
  setForegroundRole(QPalette::ToolTipText);
  setBackgroundRole(QPalette::ToolTipBase);
  setAutoFillBackground(true);
  FIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(kIconSize));
  FIcon->setAlignment(Qt::AlignTop);
  FText->setTextFormat(Qt::PlainText);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 6, 10, 6);
  layout->setSpacing(8);
  layout->addWidget(FIcon);
  layout->addWidget(FText);
  FTimer.setSingleShot(true);
  connect(&FTimer, &QTimer::timeout, this, &TBalloonHint::CloseHint);
}

void TBalloonHint::ShowHint(const QPoint& GlobalPosition, const QString& Text, int DisplayMs) {
  FShownText = Text;
  FText->setText(QString(Text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  // The size must be settled first, because the placement below reads width() and height().
  adjustSize();
  QPoint at = GlobalPosition + kPointerOffset;
  if (const QScreen* screen = QGuiApplication::screenAt(GlobalPosition)) {
    const QRect area = screen->availableGeometry();
    // For example, with area right 1919, width 300 and at.x 1800, x becomes 1619.
    at.setX(std::min(at.x(), area.right() - width()));
    // A hint that would pass the bottom opens above the pointer instead, 4 pixels clear of it.
    at.setY(at.y() + height() > area.bottom() ? GlobalPosition.y() - height() - 4 : at.y());
  }
  move(at);
  show();
  // A repeated call restarts the timer, so only the latest DisplayMs counts.
  FTimer.start(DisplayMs);
}

void TBalloonHint::CloseHint() {
  FTimer.stop();
  hide();
}

}  // namespace vantrel::app
