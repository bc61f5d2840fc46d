#include "MessageLayer.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace vantrel::app {
namespace {

// Room a window frame takes beside its caption: an icon and three buttons.
constexpr int kCaptionFrame = 140;

// The about box. Its text is one short line, so the box would be narrower than its caption and
// window managers would cut the caption: a spacer keeps it as wide as the caption needs.
void ShowAboutBox(QWidget* Parent, const QString& Title, const QString& Text) {
  QMessageBox box(Parent);
  box.setWindowTitle(Title);
  box.setText(Text);
  const QIcon icon = QApplication::windowIcon();
  if (!icon.isNull()) box.setIconPixmap(icon.pixmap(64, 64));
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    const int width = box.fontMetrics().horizontalAdvance(Title) + kCaptionFrame;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.exec();
}

}  // namespace

bool TMessageLayer::Show(QWidget* Parent, const TMessage& Message) const {
  if (FAnswer) return FAnswer(Message);
  switch (Message.Kind) {
    case TMessageKind::Error:
      QMessageBox::critical(Parent, Message.Title, Message.Text);
      return false;
    case TMessageKind::Information:
      QMessageBox::information(Parent, Message.Title, Message.Text);
      return false;
    case TMessageKind::Question:
      // Every question asks whether to go on where data may be lost: Enter answers No.
      return QMessageBox::question(Parent, Message.Title, Message.Text,
                                   QMessageBox::Yes | QMessageBox::No,
                                   QMessageBox::No) == QMessageBox::Yes;
    case TMessageKind::About:
      ShowAboutBox(Parent, Message.Title, Message.Text);
      return false;
  }
  return false;
}

void TMessageLayer::ShowError(QWidget* Parent, const QString& Text) const {
  Show(Parent, {TMessageKind::Error, QGuiApplication::applicationDisplayName(), Text});
}

void TMessageLayer::ShowInformation(QWidget* Parent, const QString& Text) const {
  Show(Parent, {TMessageKind::Information, QGuiApplication::applicationDisplayName(), Text});
}

bool TMessageLayer::AskYesNo(QWidget* Parent, const QString& Text) const {
  return Show(Parent, {TMessageKind::Question, QGuiApplication::applicationDisplayName(), Text});
}

void TMessageLayer::ShowAbout(QWidget* Parent, const QString& Title, const QString& Text) const {
  Show(Parent, {TMessageKind::About, Title, Text});
}

}  // namespace vantrel::app
