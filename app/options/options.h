#pragma once
// TfrmOptions: the options dialog, where the user picks the file types a scan reads (one row per
// entry of the file-type catalogue, in catalogue order) and sets the scan limits and the saving
// options. The dialog only reads the settings store; the main window's miOptionsClick writes the
// values back when the dialog was confirmed with OK. A new dialog is made for every use and keeps
// no state of its own between uses.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTabWidget;

namespace vantrel::app {

class TSettingsStore;

class TfrmOptions : public QDialog {
  Q_OBJECT

 public:
  // Columns of the file-type list.
  static constexpr int colSelected = 0;
  static constexpr int colExt = 1;
  static constexpr int colDesc = 2;
  // Range of the three spin boxes.
  static constexpr int kSpinMinimum = 0;
  static constexpr int kSpinMaximum = 9999;

  // Builds the dialog and runs FormCreate; FormShow runs each time it is shown. Help is what the
  // "&Help" button does (nothing when empty). Settings must outlive the dialog.
  TfrmOptions(const TSettingsStore& Settings, std::function<void()> Help = {},
              QWidget* Parent = nullptr);

  // One row per catalogue entry, ticked when FileExtension names its extension (any case); the
  // columns fitted to their contents.
  void FormCreate();
  // "File types" becomes the active page; the five option controls get their stored values or
  // their defaults.
  void FormShow();
  void btnSelectAllClick();    // every check cell "True"
  void btnUnSelectAllClick();  // every check cell "False"
  // The selection buttons show only on "File types"; the divider above the button row only on
  // "Other options".
  void pcOptionsChange();
  // Shows the dialog modally; true when it was closed with OK.
  bool Execute();

  // The warning shown under the thumbnail suffix: why an empty suffix or one without %n makes
  // embedded images share a name (they are then written numbered ~2, ~3); empty for a suffix
  // with %n in any case.
  static QString SuffixWarning(const QString& Suffix);
  // Shows SuffixWarning for the suffix field's text, or hides the warning.
  void edThumbSuffixChange();

  // The check cell of a row: "True" or "False".
  QString SelectedCell(int Row) const;
  // Sets a row's check cell; "True" ticks it, any other text clears it.
  void SetSelectedCell(int Row, const QString& Value);
  // The extension of every row whose check cell is "True", in row order.
  QStringList SelectedExtensions() const;

  QTabWidget* pcOptions = nullptr;
  QWidget* tsFileTypes = nullptr;
  QWidget* tsOtherOptions = nullptr;
  QTableWidget* tlFileExt = nullptr;
  QLineEdit* edThumbSuffix = nullptr;
  QLabel* lbSuffixWarning = nullptr;
  QSpinBox* edMaxFileSize = nullptr;
  QCheckBox* chkRemoveGarbage = nullptr;
  QSpinBox* edInitSkip = nullptr;
  QSpinBox* edMaxFile = nullptr;
  QFrame* ButtonDivider = nullptr;
  QPushButton* btnSelectAll = nullptr;
  QPushButton* btnUnSelectAll = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  QWidget* CreateFileTypesPage();
  QWidget* CreateOtherOptionsPage();
  QLayout* CreateButtonRow();
  void SetAllSelected(bool Selected);

  const TSettingsStore& FSettings;
  std::function<void()> FHelp;
};

}  // namespace vantrel::app
