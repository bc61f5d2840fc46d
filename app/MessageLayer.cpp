#include "MessageLayer.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace vantrel::app {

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
      QMessageBox::about(Parent, Message.Title, Message.Text);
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
