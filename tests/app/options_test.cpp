// The options dialog on the offscreen platform, alone and through the main window's Options
// command, and the keyboard use of the window and the dialog: mnemonics and tab order.

#include "options.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <functional>

#include "FormHarness.h"
#include "Gallery.h"

using namespace vantrel::app;
using namespace vantrel::test;

namespace {

// The dialog's file types in row order, ending with the all-files row "***". CellsTicking and the
// indexOf calls depend on this order matching the table's rows, and dialogLayout checks that it
// does.
const QStringList kCatalogue = {"JPG", "CRW", "CR2", "NEF", "PEF", "RAF", "X3F", "ORF",
                                "SRF", "MRW", "DCR", "THM", "JPE", "K25", "DNG", "***"};

// Reads one column of tlFileExt from top to bottom. Every row must hold an item in that column,
// because item() is dereferenced without a check.
QStringList Column(const TfrmOptions& Dialog, int Column) {
  QStringList texts;
  for (int row = 0; row < Dialog.tlFileExt->rowCount(); ++row)
    texts << Dialog.tlFileExt->item(row, Column)->text();
  return texts;
}

// Gives one SelectedCell string per row in table order, so the result can be compared directly
// with CellsTicking.
QStringList CheckCells(const TfrmOptions& Dialog) {
  QStringList cells;
  for (int row = 0; row < Dialog.tlFileExt->rowCount(); ++row)
    cells << Dialog.SelectedCell(row);
  return cells;
}

// Cells as the catalogue rows holding Ticked show them.
QStringList CellsTicking(const QStringList& Ticked) {
  QStringList cells;
  // The order comes from the catalogue and not from Ticked, so {"THM","CR2"} and {"CR2","THM"}
  // give the same list. Extensions missing from the catalogue are simply never matched.
  for (const QString& extension : kCatalogue)
    cells << (Ticked.contains(extension) ? "True" : "False");
  return cells;
}

// A settings store of its own in a temporary folder: Qt is pointed there before the store opens.
struct TStoreFixture {
  // Root must stay declared before Settings: members are built in declaration order, so the folder
  // exists before the store opens.
  TTempDir Root;
  // The comma expression first runs UseSettingsFolders(Root.Path()) and then passes only
  // QSettings::UserScope to the store's constructor.
  TSettingsStore Settings{(UseSettingsFolders(Root.Path()), QSettings::UserScope)};
};

// Runs the Options command; Use works on the dialog while it is shown modally.
void RunOptions(TFormHarness& h, const std::function<void(TfrmOptions&)>& Use) {
  // Set only inside the timer callback. It proves the callback found the modal dialog and ran Use
  // before trigger() returned.
  bool used = false;
  // A zero-delay timer fires from the event loop that the modal dialog runs inside trigger(), so
  // the dialog is already the active modal widget. Use must close the dialog with OK, Cancel,
  // Escape, close or reject, or trigger() never returns.
  QTimer::singleShot(0, h.Form.get(), [&] {
    auto* dialog = qobject_cast<TfrmOptions*>(QApplication::activeModalWidget());
    QVERIFY(dialog != nullptr);
    used = true;
    Use(*dialog);
  });
  h.Form->miOptions->trigger();
  QVERIFY(used);
  // After trigger() returns, no modal widget may remain, which shows the dialog really closed.
  QVERIFY(QApplication::activeModalWidget() == nullptr);
}

// The widgets that Tab visits from First, in order, until it comes back.
QList<QWidget*> TabChain(QWidget* First) {
  // Follows nextInFocusChain around Qt's focus ring until it reaches First again. The do-while
  // lets First itself be tested before the loop checks for the return.
  QList<QWidget*> chain;
  QWidget* widget = First;
  do {
    // Keeps only widgets that Tab could land on: tab-focusable, visible and enabled. Widgets with
    // a focus proxy are dropped because focus goes to the proxy instead.
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() && widget->isEnabled() &&
        widget->focusProxy() == nullptr) {
      chain << widget;
    }
    widget = widget->nextInFocusChain();
  } while (widget != First);
  return chain;
}

// True for the container itself or any child of it. This lets a focus check pass when a composite
// field hands focus to an inner widget.
bool Within(QWidget* Widget, const QWidget* Container) {
  return Widget == Container || Container->isAncestorOf(Widget);
}

}  // namespace

// QtTest runs each private slot as a test. A slot ending in _data supplies rows to the test of the
// same name without that suffix.
class TOptionsTest : public QObject {
  Q_OBJECT

 private slots:
  void dialogLayout();
  void pagesAndSelectionButtons();
  void storedTypesTickRows_data();
  void storedTypesTickRows();
  void optionValuesShown();
  void suffixWithoutNumberWarns_data();
  void suffixWithoutNumberWarns();

  void confirmedValuesStored_data();
  void confirmedValuesStored();
  void cancelWritesNothing();
  void helpOpensTheGuide();
  void nextScanUsesTheChosenTypes();

  void dialogKeyboard();
  void windowMnemonicsAndTabOrder();
};

// ======== The dialog alone ========

void TOptionsTest::dialogLayout() {
  // Each test builds its own empty store, so the dialog starts from default values.
  TStoreFixture store;
  TfrmOptions dialog(store.Settings);
  dialog.show();
  // The test waits for exposure so that tab rectangles, column widths and widget positions are
  // laid out before they are measured.
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  QCOMPARE(dialog.windowTitle(), QStringLiteral("Options"));
  QCOMPARE(dialog.size(), QSize(420, 500));
  QCOMPARE(dialog.pcOptions->count(), 2);
  QCOMPARE(dialog.pcOptions->tabText(0), QStringLiteral("File types"));
  QCOMPARE(dialog.pcOptions->tabText(1), QStringLiteral("Other options"));
  // Tabs are 100 pixels wide unless a caption needs more.
  QCOMPARE(dialog.pcOptions->tabBar()->tabRect(0).width(), 100);
  // The second tab must be at least 100 pixels wide and at least as wide as its caption in the tab
  // bar's font.
  const QFontMetrics tabFont = dialog.pcOptions->tabBar()->fontMetrics();
  QVERIFY(dialog.pcOptions->tabBar()->tabRect(1).width() >=
          std::max(100, tabFont.horizontalAdvance(QStringLiteral("Other options"))));

  QTableWidget& list = *dialog.tlFileExt;
  QCOMPARE(list.columnCount(), 3);
  QStringList headers;
  for (int column = 0; column < 3; ++column)
    headers << list.horizontalHeaderItem(column)->text();
  QCOMPARE(headers, QStringList({"Selected", "Extension", "Description"}));
  // This checks that row order equals kCatalogue, which every row-index lookup in this test relies
  // on.
  QCOMPARE(Column(dialog, TfrmOptions::colExt), kCatalogue);
  QCOMPARE(
      Column(dialog, TfrmOptions::colDesc),
      QStringList({"JPEG", "Canon Raw", "Canon Raw", "Nikon Raw", "Pentax Raw", "Fujifilm Raw",
                   "Sigma Raw", "Olympus Raw", "Sony Raw", "Minolta Raw",
                   "Kodak Professional Camera Raw", "Thumbnail file (JPEG format)", "JPEG file",
                   "Kodak DC25 digital camera", "Digital Negative", "All Files"}));
  // Only the Selected column can be ticked. Extension and description cells can be neither edited
  // nor ticked.
  for (int row = 0; row < list.rowCount(); ++row) {
    QVERIFY(list.item(row, TfrmOptions::colSelected)->flags() & Qt::ItemIsUserCheckable);
    for (const int column : {TfrmOptions::colExt, TfrmOptions::colDesc})
      QVERIFY(!(list.item(row, column)->flags() & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)));
  }
  // Fitted: the long description is shown whole.
  QVERIFY(list.columnWidth(TfrmOptions::colDesc) >=
          list.fontMetrics().horizontalAdvance(QStringLiteral("Kodak Professional Camera Raw")));
  QVERIFY(list.horizontalHeader()->sectionsMovable());
  QCOMPARE(list.horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
  QVERIFY(list.showGrid());
  QCOMPARE(list.verticalScrollBar()->maximum(), 0);  // all 16 types in view

  // The ampersands mark mnemonics, which dialogKeyboard presses as Alt+S and Alt+U. OK, Cancel and
  // Help are compared by text only.
  QStringList buttons;
  for (QPushButton* button : {dialog.btnSelectAll, dialog.btnUnSelectAll, dialog.btnOK,
                              dialog.btnCancel, dialog.btnHelp}) {
    buttons << button->text();
  }
  QCOMPARE(buttons, QStringList({"&Select All", "&UnSelect All", "OK", "Cancel", "&Help"}));
  // The buttons sit left to right: the two selection buttons first, then OK, Cancel and Help.
  QVERIFY(dialog.btnSelectAll->x() < dialog.btnUnSelectAll->x());
  QVERIFY(dialog.btnUnSelectAll->x() < dialog.btnOK->x());
  QVERIFY(dialog.btnOK->x() < dialog.btnCancel->x() && dialog.btnCancel->x() < dialog.btnHelp->x());
  QVERIFY(dialog.btnOK->isDefault());
  // All three number fields accept 0 to 9999.
  for (QSpinBox* spin : {dialog.edMaxFileSize, dialog.edInitSkip, dialog.edMaxFile}) {
    QCOMPARE(spin->minimum(), 0);
    QCOMPARE(spin->maximum(), 9999);
  }
  // The other page: top to bottom, with their labels.
  dialog.pcOptions->setCurrentWidget(dialog.tsOtherOptions);
  // Each control must lie below the one before it, compared pair by pair.
  const QList<QWidget*> controls = {dialog.edThumbSuffix, dialog.edMaxFileSize,
                                    dialog.chkRemoveGarbage, dialog.edInitSkip, dialog.edMaxFile};
  for (int i = 1; i < controls.size(); ++i)
    QVERIFY(controls[i - 1]->y() < controls[i]->y());
  QStringList labels;
  // The suffix warning is left out because its visibility and text depend on the suffix. Sorting
  // makes the label check independent of layout order.
  for (QLabel* label : dialog.tsOtherOptions->findChildren<QLabel*>()) {
    if (label != dialog.lbSuffixWarning) labels << label->text();
  }
  labels.sort();
  QCOMPARE(labels, QStringList({"Max. file size to scan (MB)", "Max. no. of physical files",
                                "Skip first n physical files", "Thumbnail suffix"}));
  QCOMPARE(dialog.chkRemoveGarbage->text(), QStringLiteral("Remove trailing garbage on saving"));
}

// A suffix that is empty or has no %n lets embedded images share a name: the dialog says so
// under the field, as the text is typed and as it is shown.
void TOptionsTest::suffixWithoutNumberWarns_data() {
  // The "capital N" row shows that %N also counts as a number. "_n%" has both characters but not
  // in the order "%n", so it warns.
  QTest::addColumn<QString>("suffix");
  QTest::addColumn<bool>("warned");
  QTest::newRow("default") << "_t%n_%wx%h" << false;
  QTest::newRow("capital N") << "_%N" << false;
  QTest::newRow("empty") << "" << true;
  QTest::newRow("sizes only") << "_%wx%h" << true;
  QTest::newRow("a percent sign alone") << "_n%" << true;
}

void TOptionsTest::suffixWithoutNumberWarns() {
  QFETCH(QString, suffix);
  QFETCH(bool, warned);
  TStoreFixture store;
  // The suffix is written before the dialog is built, so the dialog shows this value.
  store.Settings.Write(keys::ThumbnailSuffix, suffix);
  TfrmOptions dialog(store.Settings);
  dialog.show();
  // The warning lives on the Other options page, and isVisible() is only true while that page is
  // current.
  dialog.pcOptions->setCurrentWidget(dialog.tsOtherOptions);
  QCOMPARE(dialog.lbSuffixWarning->isVisible(), warned);
  if (warned) {
    // An empty suffix and a non-empty suffix without %n get different wording. Both texts mention
    // "~2".
    QVERIFY(dialog.lbSuffixWarning->text().contains(suffix.isEmpty() ? "Without a suffix"
                                                                     : "Without %n"));
    QVERIFY(dialog.lbSuffixWarning->text().contains("~2"));
    QVERIFY(dialog.lbSuffixWarning->y() > dialog.edThumbSuffix->y());
  }
  // Typing "_t%n" hides the warning and clearing the field shows it again, so the warning follows
  // edits as they happen.
  dialog.edThumbSuffix->clear();
  QTest::keyClicks(dialog.edThumbSuffix, QStringLiteral("_t%n"));
  QVERIFY(!dialog.lbSuffixWarning->isVisible());
  dialog.edThumbSuffix->clear();
  QVERIFY(dialog.lbSuffixWarning->isVisible());
}

void TOptionsTest::pagesAndSelectionButtons() {
  TStoreFixture store;
  TfrmOptions dialog(store.Settings);
  dialog.show();
  // Reports the visibility of Select All, UnSelect All and the divider. The selection buttons
  // appear only on the file-types page, and the divider only on the other page.
  const auto state = [&] {
    return QList<bool>{dialog.btnSelectAll->isVisible(), dialog.btnUnSelectAll->isVisible(),
                       dialog.ButtonDivider->isVisible()};
  };
  QCOMPARE(dialog.pcOptions->currentWidget(), dialog.tsFileTypes);
  QCOMPARE(state(), QList<bool>({true, true, false}));
  dialog.pcOptions->setCurrentWidget(dialog.tsOtherOptions);
  QCOMPARE(state(), QList<bool>({false, false, true}));
  dialog.pcOptions->setCurrentWidget(dialog.tsFileTypes);
  QCOMPARE(state(), QList<bool>({true, true, false}));
  // Select All ticks all 16 rows, "***" included. UnSelect All clears every row.
  dialog.btnSelectAll->click();
  QCOMPARE(CheckCells(dialog), CellsTicking(kCatalogue));
  dialog.btnUnSelectAll->click();
  QCOMPARE(CheckCells(dialog), CellsTicking({}));
  // Shown again, it opens on the file types.
  dialog.pcOptions->setCurrentWidget(dialog.tsOtherOptions);
  // Hiding and showing the dialog again returns it to the file-types page, even though Other
  // options was current.
  dialog.hide();
  dialog.show();
  QCOMPARE(dialog.pcOptions->currentWidget(), dialog.tsFileTypes);
  QCOMPARE(state(), QList<bool>({true, true, false}));
}

void TOptionsTest::storedTypesTickRows_data() {
  // The expected list is uppercase and in catalogue order. Matching ignores case ("jpg", "nef",
  // "Dng"), drops unknown "XYZ", and a leading dot (".JPG") matches no row.
  QTest::addColumn<bool>("stored");
  QTest::addColumn<QString>("value");
  QTest::addColumn<QStringList>("ticked");
  QTest::newRow("nothing stored") << false << "" << QStringList{};
  QTest::newRow("empty") << true << "" << QStringList{};
  QTest::newRow("small letters") << true << "jpg" << QStringList{"JPG"};
  QTest::newRow("stored order differs") << true << "THM,CR2" << QStringList{"CR2", "THM"};
  QTest::newRow("unknown type") << true << "JPG,XYZ,nef" << QStringList{"JPG", "NEF"};
  QTest::newRow("all files") << true << "***" << QStringList{"***"};
  QTest::newRow("with a dot") << true << ".JPG,Dng" << QStringList{"DNG"};
}

void TOptionsTest::storedTypesTickRows() {
  QFETCH(bool, stored);
  QFETCH(QString, value);
  QFETCH(QStringList, ticked);
  TStoreFixture store;
  // No key at all and an empty value both leave every row unticked.
  if (stored) store.Settings.Write(keys::FileExtension, value);
  // A const dialog that is never shown is enough: the ticks are already set from the store.
  const TfrmOptions dialog(store.Settings);
  QCOMPARE(CheckCells(dialog), CellsTicking(ticked));
  QCOMPARE(dialog.SelectedExtensions(), ticked);
}

void TOptionsTest::optionValuesShown() {
  TStoreFixture store;
  TSettingsStore& settings = store.Settings;
  {
    TfrmOptions dialog(settings);
    dialog.show();
    QCOMPARE(dialog.edThumbSuffix->text(), QStringLiteral("_t%n_%wx%h"));
    QCOMPARE(dialog.edMaxFileSize->value(), 30);
    QVERIFY(dialog.chkRemoveGarbage->isChecked());
    QCOMPARE(dialog.edInitSkip->value(), 0);
    QCOMPARE(dialog.edMaxFile->value(), 100);
  }
  settings.Write(keys::ThumbnailSuffix, QStringLiteral(""));
  settings.Write(keys::MaxScanFileSize, 12);
  settings.Write(keys::RemoveTrailingGarbage, false);
  settings.Write(keys::InitSkip, 3);
  // MaxFile is written raw as the non-number "many", and the dialog shows 100 for it. The empty
  // suffix stays empty and is not replaced by the default.
  settings.WriteSettingsValue(QStringLiteral("MaxFile"), QStringLiteral("many"));
  TfrmOptions dialog(settings);
  dialog.show();
  QCOMPARE(dialog.edThumbSuffix->text(), QString());
  QCOMPARE(dialog.edMaxFileSize->value(), 12);
  QVERIFY(!dialog.chkRemoveGarbage->isChecked());
  QCOMPARE(dialog.edInitSkip->value(), 3);
  QCOMPARE(dialog.edMaxFile->value(), 100);
}

// ======== The Options command ========

void TOptionsTest::confirmedValuesStored_data() {
  QTest::addColumn<QString>("before");  // FileExtension stored first; "-" stores nothing
  QTest::addColumn<QString>("action");  // "select all", "unselect all", "edit" or "none"
  QTest::addColumn<QString>("types");
  QTest::addColumn<QStringList>("values");  // ThumbnailSuffix, MaxFile, InitSkip, size, garbage
  // Same order as the values column: suffix, MaxFile, InitSkip, size, garbage. The check box is
  // stored as "1" or "0".
  const QStringList defaults = {"_t%n_%wx%h", "100", "0", "30", "1"};
  // Select All stores every catalogue type, comma-joined in row order.
  QTest::newRow("select all") << "-"
                              << "select all" << kCatalogue.join(',') << defaults;
  QTest::newRow("first run") << "-"
                             << "none"
                             << "" << defaults;
  // OK alone rewrites FileExtension from the ticked rows, so "nef" becomes "NEF" and XYZ
  // disappears.
  QTest::newRow("unknown type dropped") << "JPG,XYZ,nef"
                                        << "none"
                                        << "JPG,NEF" << defaults;
  QTest::newRow("unselect all") << "JPG,CR2"
                                << "unselect all"
                                << "" << defaults;
  // "***" is ticked next to the stored JPG, which gives "JPG,***". Every other value is changed as
  // well.
  QTest::newRow("edited") << "JPG"
                          << "edit"
                          << "JPG,***" << QStringList{"_%N", "5", "2", "12", "0"};
}

void TOptionsTest::confirmedValuesStored() {
  QFETCH(QString, before);
  QFETCH(QString, action);
  QFETCH(QString, types);
  QFETCH(QStringList, values);
  TFormHarness h;
  // The "-" rows store nothing, so the dialog starts with no types ticked.
  if (before != "-") h.User->Write(keys::FileExtension, before);
  RunOptions(h, [&](TfrmOptions& Dialog) {
    if (action == "select all") Dialog.btnSelectAll->click();
    if (action == "unselect all") Dialog.btnUnSelectAll->click();
    if (action == "edit") {
      Dialog.SetSelectedCell(static_cast<int>(kCatalogue.indexOf("***")), "True");
      Dialog.edThumbSuffix->setText("_%N");
      Dialog.edMaxFile->setValue(5);
      Dialog.edInitSkip->setValue(2);
      Dialog.edMaxFileSize->setValue(12);
      Dialog.chkRemoveGarbage->setChecked(false);
    }
    Dialog.btnOK->click();
  });
  QCOMPARE(h.User->Read(keys::FileExtension), types);
  QStringList stored;
  // The outer loop fixes the key order, so stored follows this list whatever order the section
  // returns. A missing key adds nothing and shortens the list.
  for (const char* key :
       {"ThumbnailSuffix", "MaxFile", "InitSkip", "MaxScanFileSize", "RemoveTrailingGarbage"}) {
    for (const auto& [name, value] : h.User->ReadSettingsSection()) {
      if (name == key) stored << value;
    }
  }
  QCOMPARE(stored, values);
}

// Cancel, Escape or closing the window: nothing is written, not even the values shown.
void TOptionsTest::cancelWritesNothing() {
  for (const QString way : {"Cancel", "Escape", "close"}) {
    // A fresh harness for each way of closing keeps the three cases apart.
    TFormHarness h;
    h.User->Write(keys::FileExtension, QStringLiteral("jpg,XYZ"));
    // The snapshot still holds "jpg,XYZ" as written. Since OK is never pressed, even that value
    // must not be normalised.
    const auto before = h.User->ReadSettingsSection();
    RunOptions(h, [&](TfrmOptions& Dialog) {
      Dialog.btnSelectAll->click();
      Dialog.edThumbSuffix->setText(QStringLiteral("changed"));
      Dialog.edMaxFile->setValue(7);
      if (way == "Cancel") Dialog.btnCancel->click();
      if (way == "Escape") QTest::keyClick(&Dialog, Qt::Key_Escape);
      if (way == "close") Dialog.close();
    });
    QCOMPARE(h.User->ReadSettingsSection(), before);
  }
}

// Help goes where Help > Contents goes: the user guide, here not installed under /opt.
void TOptionsTest::helpOpensTheGuide() {
  TFormHarness h;
  RunOptions(h, [&](TfrmOptions& Dialog) {
    // Help leaves the dialog open, and reject() then closes it so that trigger() can return.
    Dialog.btnHelp->click();
    QVERIFY(Dialog.isVisible());
    Dialog.reject();
  });
  // Nothing is opened. Instead, the status bar reports the missing guide with its full path.
  QVERIFY(h.Opened.isEmpty());
  QCOMPARE(
      h.Form->StatusText(),
      QStringLiteral("The user guide is not installed: /opt/share/doc/vantrel/vantrel-guide.html"));
}

// What the dialog stores is what the next scan reads: types, skip and maximum.
void TOptionsTest::nextScanUsesTheChosenTypes() {
  TTempDir folder;
  // Two JPEG files and one .thm file, each encoded with a different seed.
  WriteFileBytes(folder / "a.jpg", EncodeJpeg({.Seed = 1}));
  WriteFileBytes(folder / "b.jpg", EncodeJpeg({.Seed = 2}));
  WriteFileBytes(folder / "c.thm", EncodeJpeg({.Seed = 3}));
  TFormHarness h;
  // JPG is stored first, then the dialog unticks everything and ticks only THM. So the scan finds
  // just c.thm, which shows that the stored types replace the old ones.
  h.User->Write(keys::FileExtension, QStringLiteral("JPG"));
  RunOptions(h, [&](TfrmOptions& Dialog) {
    Dialog.btnUnSelectAll->click();
    Dialog.SetSelectedCell(static_cast<int>(kCatalogue.indexOf("THM")), "True");
    Dialog.btnOK->click();
  });
  h.Form->edFolder->SetText(Q(folder.Path()));
  h.Form->btnScanJPEG->click();
  QCOMPARE(h.Form->GalleryCount(), 1);
  QCOMPARE(h.Form->GalleryModel->Entry(0).BottomText, QStringLiteral("c.thm"));
  // All types with a maximum of 1 and a skip of 1: the second scan of the same folder yields one
  // entry, whose Tag is 2.
  RunOptions(h, [&](TfrmOptions& Dialog) {
    Dialog.btnSelectAll->click();
    Dialog.edMaxFile->setValue(1);
    Dialog.edInitSkip->setValue(1);
    Dialog.btnOK->click();
  });
  h.Form->btnScanJPEG->click();
  QCOMPARE(h.Form->GalleryCount(), 1);
  QCOMPARE(h.Form->GalleryModel->Entry(0).Tag, 2);
}

// ======== Keyboard ========

void TOptionsTest::dialogKeyboard() {
  TStoreFixture store;
  TfrmOptions dialog(store.Settings);
  dialog.show();
  // Alt mnemonics and key clicks only reach an active window, so the test waits for activation.
  dialog.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&dialog));
  // A mnemonic presses its button for a moment before it clicks.
  QTest::keyClick(&dialog, Qt::Key_S, Qt::AltModifier);
  // QTRY polls because the click lands after the press delay described above.
  QTRY_COMPARE(CheckCells(dialog), CellsTicking(kCatalogue));
  QTest::keyClick(&dialog, Qt::Key_U, Qt::AltModifier);
  QTRY_COMPARE(CheckCells(dialog), CellsTicking({}));
  // Space ticks the current row from any column.
  dialog.tlFileExt->setFocus();
  // Row 2 is CR2 in kCatalogue. The current column is the description, yet Space still ticks the
  // row.
  dialog.tlFileExt->setCurrentCell(2, TfrmOptions::colDesc);
  QTest::keyClick(dialog.tlFileExt, Qt::Key_Space);
  QCOMPARE(dialog.SelectedExtensions(), QStringList{"CR2"});
  // Tab goes down the file-types page, then along the button row.
  QCOMPARE(
      TabChain(dialog.pcOptions->tabBar()),
      QList<QWidget*>({dialog.pcOptions->tabBar(), dialog.tlFileExt, dialog.btnSelectAll,
                       dialog.btnUnSelectAll, dialog.btnOK, dialog.btnCancel, dialog.btnHelp}));
  dialog.pcOptions->setCurrentWidget(dialog.tsOtherOptions);
  // Only the first five widgets are compared: the chain starts at the suffix field and goes down
  // the page.
  const QList<QWidget*> chain = TabChain(dialog.edThumbSuffix);
  QCOMPARE(chain.mid(0, 5),
           QList<QWidget*>({dialog.edThumbSuffix, dialog.edMaxFileSize, dialog.chkRemoveGarbage,
                            dialog.edInitSkip, dialog.edMaxFile}));
}

void TOptionsTest::windowMnemonicsAndTabOrder() {
  TFormHarness h;
  QVERIFY(QTest::qWaitForWindowActive(h.Form.get()));
  TMainForm& form = *h.Form;
  // TabChain skips disabled widgets, so the output controls are enabled before they are expected
  // in the chain.
  form.EnableOutputControls(true);
  // Alt+R reaches Recover. With no photo selected it shows a message box, recorded in h.Boxes;
  // QTRY waits for the delayed click.
  QTest::keyClick(&form, Qt::Key_R, Qt::AltModifier);
  QTRY_COMPARE(h.Boxes.size(), std::size_t{1});
  QCOMPARE(h.Boxes[0].Text, QStringLiteral("Please select photo(s) to recover."));
  QTest::keyClick(&form, Qt::Key_O, Qt::AltModifier);
  // Focus only has to land somewhere inside the output folder field, not on the field widget
  // itself.
  QVERIFY(Within(QApplication::focusWidget(), form.edOutputFolder));
  QTest::keyClick(&form, Qt::Key_P, Qt::AltModifier);
  QCOMPARE(QApplication::focusWidget(), form.edPrefix);
  // Alt+T toggles the thumbnails check box. QTRY waits because the mnemonic clicks after a delay.
  QTest::keyClick(&form, Qt::Key_T, Qt::AltModifier);
  QTRY_VERIFY(form.chkThumbnails->isChecked());

  // Reading order: the top row left to right, the gallery, then the bottom panel row by row,
  // the Recover button, which spans both rows at the right, last.
  const QList<QWidget*> chain = TabChain(form.edFolder->Combo);
  const QList<QWidget*> expected = {form.edFolder->Combo,
                                    form.edFolder->Button,
                                    form.chkSubfolder,
                                    form.btnScanJPEG,
                                    form.ThumbView,
                                    form.edPrefix,
                                    form.chkThumbnails,
                                    form.btnSelectAll,
                                    form.edOutputFolder->Combo,
                                    form.edOutputFolder->Button,
                                    form.btnUnselectAll,
                                    form.btnRecover};
  QCOMPARE(chain, expected);
}

// QTEST_MAIN creates the application and runs the slots. The moc include is needed because a
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TOptionsTest)
#include "options_test.moc"
