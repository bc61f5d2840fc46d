/*
 * Builds the options dialog in code: a tab control holding a checkable file-type table and a form
 * of scan and saving options, above a row of five buttons. The constructor lays out both pages and
 * the button row. It then fills the table once through FormCreate from the comma-separated
 * extension setting. showEvent runs FormShow on each show the application requests, which reloads
 * the other options and returns to the file-type page. The check column is read and written as the
 * strings kTrue and kFalse through SelectedCell and SetSelectedCell, and SelectedExtensions and
 * the select-all buttons build on those two.
 */
#include "options.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "FileTypes.h"
#include "Settings.h"

namespace vantrel::app {
namespace {

constexpr int kDialogWidth = 420;
constexpr int kDialogHeight = 500;
constexpr int kTabWidth = 100;  // every page tab is this wide, or as wide as its caption needs
constexpr int kMinButtonWidth = 64;
constexpr int kButtonPadding = 20;  // room for the button's frame around its caption
constexpr int kDialogMargin = 8;
constexpr int kRowPadding = 6;  // rows as low as a line of text allows: all 16 types fit the page
// The two texts the check column is read and written as; SetSelectedCell compares against kTrue
// exactly, so any other string clears a tick.
const QString kTrue = QStringLiteral("True");
const QString kFalse = QStringLiteral("False");

class TFixedWidthTabBar : public QTabBar {
 protected:
  // Keeps the natural height and widens the tab to at least kTabWidth, so a caption measuring 80
  // gets a 100-wide tab while one measuring 130 stays 130.
  QSize tabSizeHint(int Index) const override {
    const QSize natural = QTabBar::tabSizeHint(Index);
    return {std::max(kTabWidth, natural.width()), natural.height()};
  }
};

class TPageControl : public QTabWidget {
 public:
  // setTabBar is protected in QTabWidget, so a subclass is needed to install the bar; it runs in
  // the constructor, before any tab is added, as Qt requires.
  TPageControl() { setTabBar(new TFixedWidthTabBar); }
};

// The file-type list: Space flips the check cell of the current row from any column.
class TCheckList : public QTableWidget {
 public:
  using QTableWidget::QTableWidget;

 protected:
  void keyPressEvent(QKeyEvent* Event) override {
    // The check item is always column 0 of the current row, whichever column has focus; with no
    // current row there is nothing to flip and the key goes to the table's own handling.
    QTableWidgetItem* check = currentRow() < 0 ? nullptr : item(currentRow(), 0);
    if (Event->key() != Qt::Key_Space || check == nullptr) {
      QTableWidget::keyPressEvent(Event);
      return;
    }
    // Space is consumed here and not passed on, so the table's own Space handling does not also
    // run.
    check->setCheckState(check->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }
};

// The extension and description cells are enabled and selectable but neither editable nor
// checkable, so only the check column reacts to the user.
QTableWidgetItem* ReadOnlyItem(std::string_view Text) {
  // The catalogue text is taken byte by byte as Latin-1 with its explicit length, so Text need not
  // be null-terminated.
  auto* item = new QTableWidgetItem(QString::fromLatin1(Text.data(), qsizetype(Text.size())));
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

// A button of the dialog's row, as narrow as its caption allows, so that the five buttons fit
// the dialog's width.
QPushButton* RowButton(const QString& Caption) {
  auto* button = new QPushButton(Caption);
  // The mnemonic '&' is not drawn, so it is removed before measuring; a caption 60 pixels wide
  // gives a minimum of max(64, 60 + 20) = 80.
  const int captionWidth = button->fontMetrics().horizontalAdvance(QString(Caption).remove(u'&'));
  button->setMinimumWidth(std::max(kMinButtonWidth, captionWidth + kButtonPadding));
  button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return button;
}

QSpinBox* SpinEdit() {
  auto* spin = new QSpinBox;
  // All three spin boxes share this range, so any value set on them is held within 0..9999.
  spin->setRange(TfrmOptions::kSpinMinimum, TfrmOptions::kSpinMaximum);
  return spin;
}

}  // namespace

TfrmOptions::TfrmOptions(const TSettingsStore& Settings, std::function<void()> Help,
                         QWidget* Parent)
    : QDialog(Parent), FSettings(Settings), FHelp(std::move(Help)) {
  setWindowTitle(QStringLiteral("Options"));
  resize(kDialogWidth, kDialogHeight);
  pcOptions = new TPageControl;
  pcOptions->addTab(CreateFileTypesPage(), QStringLiteral("File types"));
  pcOptions->addTab(CreateOtherOptionsPage(), QStringLiteral("Other options"));
  ButtonDivider = new QFrame;
  ButtonDivider->setFrameShape(QFrame::HLine);
  ButtonDivider->setFrameShadow(QFrame::Sunken);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kDialogMargin, kDialogMargin, kDialogMargin, kDialogMargin);
  layout->addWidget(pcOptions, 1);
  layout->addWidget(ButtonDivider);
  layout->addLayout(CreateButtonRow());
  connect(pcOptions, &QTabWidget::currentChanged, this, &TfrmOptions::pcOptionsChange);
  // currentChanged already fired when the first tab was added, before this connection existed, so
  // the initial state is set by hand: File types is current, the selection buttons show and the
  // divider hides.
  pcOptionsChange();
  // FormCreate needs tlFileExt, which CreateFileTypesPage built above; the other options wait for
  // FormShow, run from showEvent.
  FormCreate();
}

QWidget* TfrmOptions::CreateFileTypesPage() {
  tsFileTypes = new QWidget;
  tlFileExt = new TCheckList(0, 3);
  tlFileExt->setHorizontalHeaderLabels(
      {QStringLiteral("Selected"), QStringLiteral("Extension"), QStringLiteral("Description")});
  tlFileExt->verticalHeader()->hide();
  // Each row is one line of text plus kRowPadding high.
  tlFileExt->verticalHeader()->setDefaultSectionSize(tlFileExt->fontMetrics().height() +
                                                     kRowPadding);
  tlFileExt->setShowGrid(true);
  tlFileExt->setSelectionBehavior(QAbstractItemView::SelectRows);
  tlFileExt->setSelectionMode(QAbstractItemView::SingleSelection);
  // No cell ever opens an editor; the tick changes only through its check box or through Space in
  // TCheckList.
  tlFileExt->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab moves focus out of the table instead of from cell to cell.
  tlFileExt->setTabKeyNavigation(false);
  // Columns can be dragged into another visual order; cells are addressed by logical column, which
  // moving does not change.
  tlFileExt->horizontalHeader()->setSectionsMovable(true);
  tlFileExt->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  tlFileExt->horizontalHeader()->setStretchLastSection(true);
  auto* layout = new QVBoxLayout(tsFileTypes);
  layout->addWidget(tlFileExt);
  return tsFileTypes;
}

QWidget* TfrmOptions::CreateOtherOptionsPage() {
  tsOtherOptions = new QWidget;
  edThumbSuffix = new QLineEdit;
  lbSuffixWarning = new QLabel;
  lbSuffixWarning->setWordWrap(true);
  lbSuffixWarning->hide();
  // FormShow also calls edThumbSuffixChange right after setText, so the warning matches the loaded
  // suffix even when no signal arrives.
  connect(edThumbSuffix, &QLineEdit::textChanged, this, &TfrmOptions::edThumbSuffixChange);
  edMaxFileSize = SpinEdit();
  chkRemoveGarbage = new QCheckBox(QStringLiteral("Remove trailing garbage on saving"));
  edInitSkip = SpinEdit();
  edMaxFile = SpinEdit();
  auto* form = new QFormLayout(tsOtherOptions);
  form->addRow(QStringLiteral("Thumbnail suffix"), edThumbSuffix);
  form->addRow(lbSuffixWarning);
  form->addRow(QStringLiteral("Max. file size to scan (MB)"), edMaxFileSize);
  form->addRow(chkRemoveGarbage);
  form->addRow(QStringLiteral("Skip first n physical files"), edInitSkip);
  form->addRow(QStringLiteral("Max. no. of physical files"), edMaxFile);
  return tsOtherOptions;
}

QLayout* TfrmOptions::CreateButtonRow() {
  btnSelectAll = RowButton(QStringLiteral("&Select All"));
  btnUnSelectAll = RowButton(QStringLiteral("&UnSelect All"));
  btnOK = RowButton(QStringLiteral("OK"));
  btnCancel = RowButton(QStringLiteral("Cancel"));
  btnHelp = RowButton(QStringLiteral("&Help"));
  // The default button is pressed by Enter.
  btnOK->setDefault(true);
  connect(btnSelectAll, &QPushButton::clicked, this, &TfrmOptions::btnSelectAllClick);
  connect(btnUnSelectAll, &QPushButton::clicked, this, &TfrmOptions::btnUnSelectAllClick);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // The callback is tested at click time; an empty std::function is skipped, since calling one
  // would throw bad_function_call.
  connect(btnHelp, &QPushButton::clicked, this, [this] {
    if (FHelp) FHelp();
  });
  auto* row = new QHBoxLayout;
  for (QPushButton* button : {btnSelectAll, btnUnSelectAll})
    row->addWidget(button);
  // The stretch keeps the selection buttons at the left edge and pushes OK, Cancel and Help to the
  // right.
  row->addStretch(1);
  for (QPushButton* button : {btnOK, btnCancel, btnHelp})
    row->addWidget(button);
  return row;
}

void TfrmOptions::FormCreate() {
  const std::vector<std::string> stored =
      SplitCommaText(FSettings.Read(keys::FileExtension).toStdString());
  QStringList selected;
  for (const std::string& extension : stored)
    selected << QString::fromStdString(extension);
  // Emptying the table first makes a second FormCreate rebuild the rows rather than append a
  // second set.
  tlFileExt->setRowCount(0);
  for (const TFileType& type : kFileTypeCatalogue) {
    const int row = tlFileExt->rowCount();
    tlFileExt->insertRow(row);
    auto* check = new QTableWidgetItem;
    check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    tlFileExt->setItem(row, colSelected, check);
    tlFileExt->setItem(row, colExt, ReadOnlyItem(type.Extension));
    tlFileExt->setItem(row, colDesc, ReadOnlyItem(type.Description));
    // The extension is read back from the cell, so it is matched in the form the table shows; a
    // stored "JPG" ticks a row showing "jpg" because the match ignores case.
    const QString extension = tlFileExt->item(row, colExt)->text();
    SetSelectedCell(row, selected.contains(extension, Qt::CaseInsensitive) ? kTrue : kFalse);
  }
  // Runs after every row is filled, so the widths fit the longest texts; the last column still
  // stretches to the table's edge.
  tlFileExt->resizeColumnsToContents();
}

QString TfrmOptions::SuffixWarning(const QString& Suffix) {
  if (Suffix.isEmpty()) {
    return QStringLiteral(
        "Without a suffix, embedded images get the recovered photo's name; they are written as "
        "~2, ~3, ...");
  }
  // The %n test ignores case, so %N also counts.
  if (!Suffix.contains(QStringLiteral("%n"), Qt::CaseInsensitive)) {
    return QStringLiteral(
        "Without %n, the embedded images of one photo can get one name; they are written as ~2, "
        "~3, ...");
  }
  // An empty result means no warning; edThumbSuffixChange hides the label then.
  return {};
}

void TfrmOptions::edThumbSuffixChange() {
  const QString warning = SuffixWarning(edThumbSuffix->text());
  lbSuffixWarning->setText(warning);
  lbSuffixWarning->setVisible(!warning.isEmpty());
}

void TfrmOptions::FormShow() {
  // The dialog reopens on File types each time; when the page changes, currentChanged updates the
  // buttons through pcOptionsChange.
  pcOptions->setCurrentWidget(tsFileTypes);
  // The table is not reloaded here, so its ticks stay as FormCreate or the user left them.
  edThumbSuffix->setText(FSettings.Read(keys::ThumbnailSuffix));
  edThumbSuffixChange();
  // A stored value outside 0..9999 is clamped by the spin box.
  edMaxFile->setValue(FSettings.Read(keys::MaxFile));
  edInitSkip->setValue(FSettings.Read(keys::InitSkip));
  edMaxFileSize->setValue(FSettings.Read(keys::MaxScanFileSize));
  chkRemoveGarbage->setChecked(FSettings.Read(keys::RemoveTrailingGarbage));
}

void TfrmOptions::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // A spontaneous show comes from the window system, such as restoring a minimised window; only a
  // show the application asks for, as exec does, reloads the values, so restoring does not
  // overwrite the user's edits.
  if (!Event->spontaneous()) FormShow();
}

void TfrmOptions::btnSelectAllClick() {
  SetAllSelected(true);
}

void TfrmOptions::btnUnSelectAllClick() {
  SetAllSelected(false);
}

void TfrmOptions::SetAllSelected(bool Selected) {
  for (int row = 0; row < tlFileExt->rowCount(); ++row)
    SetSelectedCell(row, Selected ? kTrue : kFalse);
}

void TfrmOptions::pcOptionsChange() {
  const bool fileTypes = pcOptions->currentWidget() == tsFileTypes;
  btnSelectAll->setVisible(fileTypes);
  btnUnSelectAll->setVisible(fileTypes);
  ButtonDivider->setVisible(!fileTypes);
}

bool TfrmOptions::Execute() {
  // exec blocks until the dialog closes; only OK calls accept, while Cancel, Escape and closing
  // the window reject.
  return exec() == QDialog::Accepted;
}

QString TfrmOptions::SelectedCell(int Row) const {
  // A row with no check item reads as False.
  const QTableWidgetItem* check = tlFileExt->item(Row, colSelected);
  return check != nullptr && check->checkState() == Qt::Checked ? kTrue : kFalse;
}

void TfrmOptions::SetSelectedCell(int Row, const QString& Value) {
  // A row with no check item is left alone.
  if (QTableWidgetItem* check = tlFileExt->item(Row, colSelected))
    check->setCheckState(Value == kTrue ? Qt::Checked : Qt::Unchecked);
}

QStringList TfrmOptions::SelectedExtensions() const {
  QStringList extensions;
  for (int row = 0; row < tlFileExt->rowCount(); ++row) {
    // Rows follow catalogue order, so the extensions come out in that order too.
    if (SelectedCell(row) == kTrue) extensions << tlFileExt->item(row, colExt)->text();
  }
  return extensions;
}

}  // namespace vantrel::app
