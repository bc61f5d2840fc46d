#pragma once
// The one place where the desktop program shows message boxes and asks Yes/No questions. Each
// box has the application's title as its caption. A test installs an answer function instead of
// the screen: every box then goes to it, and its result answers the questions.

#include <QString>
#include <functional>

class QWidget;

namespace vantrel::app {

enum class TMessageKind { Error, Information, Question, About };

struct TMessage {
  TMessageKind Kind = TMessageKind::Information;
  QString Title;
  QString Text;
};

class TMessageLayer {
 public:
  // Answer returns true for Yes; its result is ignored for every other kind.
  using TAnswer = std::function<bool(const TMessage&)>;

  // A modal box with one OK button and the error icon.
  void ShowError(QWidget* Parent, const QString& Text) const;
  // A modal box with one OK button and the information icon.
  void ShowInformation(QWidget* Parent, const QString& Text) const;
  // A modal Yes/No box with the question icon, No its default button (Enter answers No); true
  // for Yes.
  bool AskYesNo(QWidget* Parent, const QString& Text) const;
  // The about box: Title as its caption, Text as its body; the box is wide enough for its
  // caption.
  void ShowAbout(QWidget* Parent, const QString& Title, const QString& Text) const;

  // Routes every box to Answer instead of the screen; an empty function restores the screen.
  void SetAnswer(TAnswer Answer) { FAnswer = std::move(Answer); }

 private:
  bool Show(QWidget* Parent, const TMessage& Message) const;
  TAnswer FAnswer;
};

}  // namespace vantrel::app
