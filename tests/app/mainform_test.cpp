// The main window on the offscreen platform: start-up and its fixed state, settings at start
// and close, the Scan command with each outcome, the gallery's entries, hover facts, marks and
// the launch commands. Message boxes are answered through the message layer; settings live in
// a temporary folder; the scanned folders are made in code.

#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include "AppFixtures.h"
#include "BalloonHint.h"
#include "FailingSectors.h"
#include "Gallery.h"
#include "Glyphs.h"
#include "HoverText.h"
#include "MessageLayer.h"
#include "OneInstance.h"
#include "Settings.h"
#include "TestSupport.h"
#include "main.h"

using namespace vantrel::app;
namespace fs = std::filesystem;
using vantrel::TBulkImageInfo;
using vantrel::TBulkRecover;
using vantrel::test::TByteVector;

namespace {

// Converts a path into a QString through its narrow std::string form; every path the tests hand to
// the window, or compare with what it shows, goes through here.
QString Q(const fs::path& Path) {
  return QString::fromStdString(Path.string());
}

// The scan folder: two photos and a raw-like file with a preview at the top, a photo in a
// subfolder, and a text file that no type picks.
struct TScanFolder {
  vantrel::test::TTempDir Dir;
  // Members are set up before the constructor body runs, so Preview already exists when the body
  // builds the raw-like file from it. It is kept so tests can compare the raw file's listed
  // thumbnail size and the hover text's byte count with its length.
  TByteVector Preview = vantrel::test::EncodeJpeg({.Width = 160, .Height = 120, .Seed = 3});

  // Three top-level files match the types JPG and CR2, deep.jpg counts only with subfolders, and
  // notes.txt matches none. So a scan for "JPG,CR2" finds 3 files without subfolders and 4 with
  // them, as the rows of scanOutcomes expect.
  TScanFolder() {
    const TByteVector thumbnail = vantrel::test::EncodeJpeg({.Width = 32, .Height = 24});
    // The fields are given in member order: DateTime, Model, PixelWidth, PixelHeight,
    // LongDimensions, Thumbnail. The model keeps a trailing space that the record stores as is and
    // the hover text drops. The stated 3072 x 2048 differs from the 96 x 72 frame, so tests can
    // tell the Exif size from the frame's size.
    const vantrel::test::TExifFields exif{
        "2009:05:17 10:20:30", "Model A ", 3072, 2048, false, thumbnail};
    const TByteVector photo = vantrel::test::EncodeJpeg({.Width = 96, .Height = 72, .Seed = 2});
    // The Exif segment goes right after the start marker, where a photo's APP1 segment sits.
    vantrel::test::WriteFileBytes(Dir / "exif.jpg",
                                  vantrel::test::InsertAfterSoi(photo, MakeExifSegment(exif)));
    vantrel::test::WriteFileBytes(Dir / "plain.jpg",
                                  vantrel::test::EncodeJpeg({.Width = 80, .Height = 60}));
    // A raw-like container whose one embedded JPEG is Preview. The scan lists it with one
    // thumbnail of Preview's size and no gallery picture.
    vantrel::test::WriteFileBytes(Dir / "preview.cr2",
                                  vantrel::test::MakeRawContainer(65536, {{4096, Preview}}));
    fs::create_directory(Dir / "sub");
    vantrel::test::WriteFileBytes(Dir / "sub" / "deep.jpg", vantrel::test::EncodeJpeg({}));
    // A hundred bytes under an extension that no type selects, so it must never show up in a
    // count.
    vantrel::test::WriteFileBytes(Dir / "notes.txt", TByteVector(100, 'x'));
  }
};

// Sets environment variables for its lifetime ("" unsets one); the old values come back after.
class TEnvironment {
 public:
  // For each name, the old value and whether it was set at all are saved before anything changes.
  // qgetenv gives an empty array both for an unset variable and for an empty one, so FWasSet is
  // what tells the two apart. An empty new value unsets the variable.
  explicit TEnvironment(const QMap<QByteArray, QByteArray>& Values) {
    for (auto it = Values.begin(); it != Values.end(); ++it) {
      FOld[it.key()] = qgetenv(it.key().constData());
      FWasSet[it.key()] = qEnvironmentVariableIsSet(it.key().constData());
      Set(it.key(), it.value(), !it.value().isEmpty());
    }
  }
  // Puts every variable back as it was: one that was unset before is unset again, otherwise its
  // old value is written back.
  ~TEnvironment() {
    for (auto it = FOld.begin(); it != FOld.end(); ++it)
      Set(it.key(), it.value(), FWasSet[it.key()]);
  }
  // Copying is disabled, so the old values are restored exactly once, by the one object that saved
  // them.
  TEnvironment(const TEnvironment&) = delete;
  TEnvironment& operator=(const TEnvironment&) = delete;

 private:
  static void Set(const QByteArray& Name, const QByteArray& Value, bool IsSet) {
    if (IsSet) {
      qputenv(Name.constData(), Value);
    } else {
      qunsetenv(Name.constData());
    }
  }
  QMap<QByteArray, QByteArray> FOld;
  QMap<QByteArray, bool> FWasSet;
};

// The single-instance server's name under the given USER, DISPLAY and WAYLAND_DISPLAY.
QString InstanceNameUnder(const QByteArray& User, const QByteArray& Display,
                          const QByteArray& Wayland) {
  // The variables are changed only for as long as this call runs, so the name is computed under
  // the given values and the caller's environment is restored when the function returns. An empty
  // value means the variable is unset, not set to empty.
  const TEnvironment environment(
      {{"USER", User}, {"DISPLAY", Display}, {"WAYLAND_DISPLAY", Wayland}});
  return TOneInstance::DefaultServerName();
}

// One window over its own settings folder, with every box, launch and folder dialog recorded.
class THarness {
 public:
  // Passing false lets a test write settings files before the stores and the window exist. The
  // settings folders are redirected first, so even the window's construction reads only from the
  // temporary folder.
  explicit THarness(bool CreateNow = true) {
    vantrel::test::UseSettingsFolders(FSettingsRoot.Path());
    if (CreateNow) Create();
  }

  const fs::path& SettingsRoot() const { return FSettingsRoot.Path(); }

  // The stores are made before the window because the services hand it raw pointers to them. The
  // message layer's answer records each box together with the window's state at that moment, and
  // answers false, so every Yes/No question is answered No.
  void Create() {
    User = std::make_unique<TSettingsStore>();
    Machine = std::make_unique<TSettingsStore>(QSettings::SystemScope);
    Messages.SetAnswer([this](const TMessage& Message) {
      Boxes.push_back(Message);
      WindowAtBox = WindowState();
      return false;
    });
    TMainFormServices services;
    services.Settings = User.get();
    services.MachineSettings = Machine.get();
    services.Messages = &Messages;
    services.OpenUrl = [this](const QUrl& Target) { Opened << Target; };
    // Records the program and its arguments as one list, and reports the launch as successful only
    // while EditorInstalled is true.
    services.StartProgram = [this](const QString& Program, const QStringList& Arguments) {
      Started << (QStringList{Program} + Arguments);
      return EditorInstalled;
    };
    // Records the dialog's title and start folder and returns BrowseAnswer; an empty answer stands
    // for a cancelled dialog.
    services.BrowseForFolder = [this](QWidget*, const QString& Title, const QString& Start) {
      BrowseCalls << QStringList{Title, Start};
      return BrowseAnswer;
    };
    // ExeDir is copied when Create runs, so a test that changes it must do so before calling
    // Create, as helpOpensTheGuide does.
    services.ExeDir = ExeDir;
    Form = std::make_unique<TMainForm>(services);
  }

  // Waits until the window is exposed, so that visual rectangles and mouse positions in the
  // gallery are valid.
  void ShowForm() {
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
  }

  // Scans Folder with the given settings and subfolder switch through the Scan button.
  void Scan(const QString& Folder, bool Subfolders = false) {
    Form->edFolder->SetText(Folder);
    Form->chkSubfolder->setChecked(Subfolders);
    // The tests check the outcome right after this call, so the click returns only once the scan
    // and its outcome box are done.
    Form->btnScanJPEG->click();
  }

  // Finds a gallery position by the caption under its picture; returns -1 when no entry has that
  // caption.
  int PositionOf(const QString& Name) const {
    for (int i = 0; i < Form->GalleryCount(); ++i) {
      if (Form->GalleryModel->Entry(i).BottomText == Name) return i;
    }
    return -1;
  }

  // Aims at the centre of the picture's cell box inside the item's rectangle, so that a click or
  // hover lands on the entry itself and not on the space around it.
  QPoint CentreOf(int Position) const {
    const QRect item = Form->ThumbView->visualRect(Form->GalleryModel->index(Position));
    return TGalleryDelegate::CellBox(item).center();
  }

  // A move carries no button. A press or double-click carries the left button both as the cause
  // and as held. A release names the left button as the cause while no button is held any more,
  // the way Qt reports a real release. The event is delivered to the viewport at once, without
  // going through the event queue.
  void SendMouse(QEvent::Type Type, const QPoint& Point) {
    QWidget* viewport = Form->ThumbView->viewport();
    const Qt::MouseButton button = Type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons =
        Type == QEvent::MouseButtonPress || Type == QEvent::MouseButtonDblClick ? button
                                                                                : Qt::NoButton;
    QMouseEvent event(Type, Point, viewport->mapToGlobal(Point), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &event);
  }

  void Click(const QPoint& Point) {
    SendMouse(QEvent::MouseButtonPress, Point);
    SendMouse(QEvent::MouseButtonRelease, Point);
  }

  // Press, release, double-click, release is the order Qt delivers for a real double click, so the
  // window first sees an ordinary click, which toggles the mark, before it sees the double click.
  void DoubleClick(const QPoint& Point) {
    Click(Point);
    SendMouse(QEvent::MouseButtonDblClick, Point);
    SendMouse(QEvent::MouseButtonRelease, Point);
  }

  // Call only after at least one box has been recorded.
  const TMessage& LastBox() const { return Boxes.back(); }

  // What the window shows: status text, Scan button caption and whether it can be pressed, and
  // whether it is busy and the output controls can be used.
  QStringList WindowState() const {
    // The list doubles as a snapshot: comparing the list taken when the last box appeared with the
    // current one proves the box came only after the window had settled.
    return {Form->StatusText(), Form->btnScanJPEG->text(),
            Form->btnScanJPEG->isEnabled() ? "scan enabled" : "scan disabled",
            Form->Busy ? "busy" : "idle",
            Form->btnRecover->isEnabled() ? "recover enabled" : "recover disabled"};
  }

  std::unique_ptr<TSettingsStore> User;
  std::unique_ptr<TSettingsStore> Machine;
  TMessageLayer Messages;
  std::vector<TMessage> Boxes;
  QStringList WindowAtBox;  // WindowState() when the last box appeared
  QList<QUrl> Opened;
  QList<QStringList> Started;
  bool EditorInstalled = true;  // what starting a program answers
  QList<QStringList> BrowseCalls;
  QString BrowseAnswer;
  QString ExeDir = QStringLiteral("/opt/vantrel/");  // the executable's folder the window is told
  std::unique_ptr<TMainForm> Form;

 private:
  vantrel::test::TTempDir FSettingsRoot;
};

}  // namespace

// Each slot builds its own harness and folders, so the tests share no settings and no window
// between them.
class TMainFormTest : public QObject {
  Q_OBJECT

 private slots:
  void startsIdleWithItsFixedLayout();
  void resizeLimits_data();
  void resizeLimits();
  void prefixStoredTrimmed();
  void foldersRememberedAtMostSixteen();
  void firstStartCopiesMachineSettings();
  void nothingCopiedWhenUserHasSettings();

  void scanOutcomes_data();
  void scanOutcomes();
  void scanFillsGalleryWithRecords();
  void scanSkipsFirstFiles();
  void scanReadsAroundReadErrors_data();
  void scanReadsAroundReadErrors();
  void abortClickedDuringScan();
  void closeRefusedWhileBusy();

  void hoverShowsFacts();
  void hoverKeepsAndRestoresStatus();
  void marksToggleAndDoubleClickOpensEditor();
  void selectAndUnselectAll();
  void overlayShowsMark();
  void repairedEntriesAreMarkedAndNamed();
  void folderPickersAndLaunchCommands();
  void helpOpensTheGuide_data();
  void helpOpensTheGuide();
  void guideMadeFromTheReadme();
  void secondInstanceCallsTheFirst();
  void instanceKeyedByUserIdAndDisplay_data();
  void instanceKeyedByUserIdAndDisplay();
  void instanceSocketInRuntimeFolder();
  void otherDisplayRunsSameDisplayHandsOver();
};

// ======== Start-up and settings ========

void TMainFormTest::startsIdleWithItsFixedLayout() {
  THarness h;
  h.ShowForm();
  TMainForm& form = *h.Form;
  // The start size is fixed at 706 x 543, no matter what was saved before.
  QCOMPARE(form.size(), QSize(706, 543));
  QCOMPARE(form.windowTitle(), QStringLiteral("Vantrel Pro"));
  QCOMPARE(form.AboutTitle, QStringLiteral("About Vantrel Pro"));
  QCOMPARE(form.AboutText, QStringLiteral("Vantrel Pro v5.0"));
  QCOMPARE(form.lbFolder->text(), QStringLiteral("Fol&der"));
  QCOMPARE(form.chkSubfolder->text(), QStringLiteral("Scan su&bfolder"));
  QCOMPARE(form.btnScanJPEG->text(), QStringLiteral("&Scan"));
  QCOMPARE(form.lbPrefix->text(), QStringLiteral("Output file &prefix"));
  QCOMPARE(form.chkThumbnails->text(), QStringLiteral("Extract &thumbnails "));
  QCOMPARE(form.lbOutputFolder->text(), QStringLiteral("&Output folder"));
  QCOMPARE(form.btnSelectAll->text(), QStringLiteral("Select &All"));
  QCOMPARE(form.btnUnselectAll->text(), QStringLiteral("&Unselect All"));
  QCOMPARE(form.btnRecover->text(), QStringLiteral("&Recover"));
  QCOMPARE(form.plTop->height(), 57);
  QCOMPARE(form.plBottom->height(), 100);
  QCOMPARE(form.plLeft->width(), 25);
  QCOMPARE(form.plRight->width(), 25);
  QCOMPARE(form.StatusPanel->width(), 300);
  QVERIFY(form.ProgressBar->isHidden());
  QVERIFY(!form.chkSubfolder->isChecked() && !form.chkThumbnails->isChecked());
  // Until a scan has found something, the controls for marking and for writing output stay
  // disabled.
  for (QWidget* control : std::initializer_list<QWidget*>{
           form.btnSelectAll, form.btnUnselectAll, form.lbPrefix, form.edPrefix, form.chkThumbnails,
           form.lbOutputFolder, form.edOutputFolder, form.btnRecover}) {
    QVERIFY2(!control->isEnabled(), qPrintable(control->metaObject()->className()));
  }
  // Builds an indented outline of the menus from the visible items that are not separators, so a
  // hidden item such as the home page leaves no line.
  QStringList menus;
  for (QAction* menu : form.menuBar()->actions()) {
    menus << menu->text();
    for (QAction* item : menu->menu()->actions()) {
      if (!item->isSeparator() && item->isVisible()) menus << "  " + item->text();
    }
  }
  QCOMPARE(menus, QStringList({"&File", "  &Options...", "  Vantrel Pro &Editor", "  E&xit",
                               "&Help", "  &Contents", "  &About..."}));
  // There is no home page: its item is hidden and does nothing.
  QCOMPARE(form.miWebsite->text(), QStringLiteral("Vantrel Pro &Home page"));
  QVERIFY(!form.miWebsite->isEnabled());
  QCOMPARE(form.edPrefix->text(), QStringLiteral("R_"));
  // A scanner exists from the start, so a test can replace it before the first scan, as
  // scanReadsAroundReadErrors does.
  QVERIFY(form.Scanner != nullptr);
  // -1 means no gallery entry has been clicked yet.
  QCOMPARE(form.ThumbViewTag, -1);
  // The About box goes through the message layer, so it is recorded and answered instead of being
  // shown.
  form.miAbout->trigger();
  QCOMPARE(h.LastBox().Kind, TMessageKind::About);
  QCOMPARE(h.LastBox().Title, QStringLiteral("About Vantrel Pro"));
  QCOMPARE(h.LastBox().Text, QStringLiteral("Vantrel Pro v5.0"));
}

void TMainFormTest::resizeLimits_data() {
  QTest::addColumn<QSize>("size");
  QTest::addColumn<bool>("allowed");
  // The rows sit at the limits: the width must be above 600 and the height above 400. 600 x 500
  // fails on its width, 700 x 400 fails on its height, and 601 x 401 is the smallest size allowed.
  QTest::newRow("600 x 500") << QSize(600, 500) << false;
  QTest::newRow("601 x 401") << QSize(601, 401) << true;
  QTest::newRow("700 x 400") << QSize(700, 400) << false;
  QTest::newRow("1000 x 800") << QSize(1000, 800) << true;
}

void TMainFormTest::resizeLimits() {
  QFETCH(QSize, size);
  QFETCH(bool, allowed);
  // The static check and a real resize must agree; a refused resize leaves a size that still lies
  // above both limits.
  QCOMPARE(TMainForm::FormCanResize(size.width(), size.height()), allowed);
  THarness h;
  h.ShowForm();
  h.Form->resize(size);
  QCOMPARE(h.Form->size() == size, allowed);
  QVERIFY(h.Form->width() > 600 && h.Form->height() > 400);
}

void TMainFormTest::prefixStoredTrimmed() {
  THarness h;
  h.ShowForm();
  // The prefix is saved on every edit, with the spaces on both ends removed.
  h.Form->edPrefix->setText(QStringLiteral(" R_ "));
  QCOMPARE(h.User->Read(keys::OutputFilePrefix), QStringLiteral("R_"));
  h.Form->edPrefix->setText(QStringLiteral("  Photo "));
  QCOMPARE(h.User->Read(keys::OutputFilePrefix), QStringLiteral("Photo"));
}

void TMainFormTest::foldersRememberedAtMostSixteen() {
  THarness h(false);
  std::string ini = "[InputFolder]\n";
  // The keys are written from 11 down to 0, so the expected order 0 to 11 proves the list is read
  // by key number and not by the order of lines in the file.
  for (int i = 11; i >= 0; --i)
    ini += std::to_string(i) + "=/in/" + std::to_string(i) + "\n";
  ini += "[OutputFolder]\n0=/out/a\n1=/out/b\n";
  vantrel::test::WriteSettingsFile(h.SettingsRoot(), false, ini);
  h.Create();
  QStringList expected;
  for (int i = 0; i < 12; ++i)
    expected << QStringLiteral("/in/%1").arg(i);
  QCOMPARE(h.Form->edFolder->Items(), expected);
  QCOMPARE(h.Form->edOutputFolder->Items(), QStringList({"/out/a", "/out/b"}));
  // Loading the list of folders picks none of them, so the folder field starts empty.
  QCOMPARE(h.Form->edFolder->Text(), QString());

  // Eight more entries make twenty in all. On close only the first sixteen are stored, /in/0 to
  // /in/15, and the rest are dropped.
  for (int i = 12; i < 20; ++i)
    h.Form->edFolder->AddItem(QStringLiteral("/in/%1").arg(i));
  // InsertAtTop puts the new folder first, while AddItem appends at the end, so the saved output
  // list begins with /out/new.
  h.Form->edOutputFolder->InsertAtTop(QStringLiteral("/out/new"));
  h.ShowForm();
  // Closing an idle window is accepted, and the folder lists are saved at that point.
  QVERIFY(h.Form->close());
  for (int i = 12; i < 16; ++i)
    expected << QStringLiteral("/in/%1").arg(i);
  QCOMPARE(h.User->ReadSectionValues(kInputFolderSection), expected);
  QCOMPARE(h.User->ReadSectionValues(kOutputFolderSection),
           QStringList({"/out/new", "/out/a", "/out/b"}));
}

void TMainFormTest::firstStartCopiesMachineSettings() {
  THarness h(false);
  // The quotes keep the comma-separated types a single INI string instead of a list. With no user
  // file yet, the machine file's values are copied into the user store on the first start.
  vantrel::test::WriteSettingsFile(h.SettingsRoot(), true,
                                   "[Settings]\nFileExtension=\"JPG,CR2\"\nOutputFilePrefix=X_\n");
  h.Create();
  QCOMPARE(h.User->Read(keys::FileExtension), QStringLiteral("JPG,CR2"));
  h.ShowForm();
  QCOMPARE(h.Form->edPrefix->text(), QStringLiteral("X_"));
}

void TMainFormTest::nothingCopiedWhenUserHasSettings() {
  THarness h(false);
  vantrel::test::WriteSettingsFile(h.SettingsRoot(), true, "[Settings]\nFileExtension=JPG\n");
  // Any user settings file, even one holding only a folder list, counts as existing settings, so
  // nothing from the machine file is copied.
  vantrel::test::WriteSettingsFile(h.SettingsRoot(), false, "[OutputFolder]\n0=/out\n");
  h.Create();
  QCOMPARE(h.User->Read(keys::FileExtension), QString());
}

// ======== Scan workflow ========

void TMainFormTest::scanOutcomes_data() {
  QTest::addColumn<QString>("types");
  QTest::addColumn<QString>("folder");  // "fixture", "empty", "missing" or a literal text
  QTest::addColumn<int>("maxFile");
  QTest::addColumn<bool>("subfolders");
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("box");
  QTest::addColumn<QString>("status");
  QTest::addColumn<int>("entries");
  // The message kinds are passed as int, which the test data columns take without registering the
  // enum.
  const int info = static_cast<int>(TMessageKind::Information);
  const int error = static_cast<int>(TMessageKind::Error);
  QTest::newRow("completed") << "JPG,CR2"
                             << "fixture" << 100 << false << info << "Scanning completed."
                             << "Scanning completed (3 images found)" << 3;
  QTest::newRow("completed with subfolders")
      << "JPG,CR2"
      << "fixture" << 100 << true << info << "Scanning completed."
      << "Scanning completed (4 images found)" << 4;
  // Only preview.cr2 matches CR2, even with subfolders on.
  QTest::newRow("one type") << "CR2"
                            << "fixture" << 100 << true << info << "Scanning completed."
                            << "Scanning completed (1 images found)" << 1;
  // A maximum of 2 stops the scan after the second match. The box says why, and the status still
  // reports the images found.
  QTest::newRow("maximum reached")
      << "JPG,CR2"
      << "fixture" << 2 << true << info << "Scanning stopped. Maximum number of file reached."
      << "Scanning completed (2 images found)" << 2;
  QTest::newRow("nothing found") << "JPG"
                                 << "empty" << 100 << true << info << "Scanning completed."
                                 << "Scanning completed (0 images found)" << 0;
  QTest::newRow("missing folder") << "JPG"
                                  << "missing" << 100 << false << error << "Folder does not exists."
                                  << "" << 0;
  // A folder made only of spaces counts as no folder at all.
  QTest::newRow("blank folder") << "JPG"
                                << "   " << 100 << false << error << "Please specify a folder."
                                << "" << 0;
  QTest::newRow("no file types")
      << ""
      << "fixture" << 100 << false << error
      << "No file types selected. Click 'File' -> 'Options...' to select file types to scan."
      << "" << 0;
}

void TMainFormTest::scanOutcomes() {
  QFETCH(QString, types);
  QFETCH(QString, folder);
  QFETCH(int, maxFile);
  QFETCH(bool, subfolders);
  QFETCH(int, kind);
  QFETCH(QString, box);
  QFETCH(QString, status);
  QFETCH(int, entries);
  TScanFolder fixture;
  vantrel::test::TTempDir empty;
  THarness h;
  h.User->Write(keys::FileExtension, types);
  h.User->Write(keys::MaxFile, maxFile);
  h.ShowForm();
  // Maps the row's keyword to a path: "missing" names a folder inside the empty one that never
  // exists, and any other text is used as given.
  const QString path = folder == "fixture"   ? Q(fixture.Dir.Path())
                       : folder == "empty"   ? Q(empty.Path())
                       : folder == "missing" ? Q(empty / "gone")
                                             : folder;
  h.Scan(path, subfolders);
  // Every outcome, the failing ones included, shows exactly one box.
  QCOMPARE(h.Boxes.size(), std::size_t{1});
  QCOMPARE(static_cast<int>(h.LastBox().Kind), kind);
  QCOMPARE(h.LastBox().Text, box);
  QCOMPARE(h.Form->StatusText(), status);
  QCOMPARE(h.Form->GalleryCount(), entries);
  // Marking and recovering become possible only once a scan has listed at least one entry.
  QCOMPARE(h.Form->btnSelectAll->isEnabled(), entries > 0);
  QCOMPARE(h.Form->btnRecover->isEnabled(), entries > 0);
  QCOMPARE(h.Form->btnScanJPEG->text(), QStringLiteral("&Scan"));
  QVERIFY(h.Form->btnScanJPEG->isEnabled());
  QVERIFY(!h.Form->Busy);
  // The outcome's box stands over the window in its final state.
  QCOMPARE(h.WindowAtBox, h.WindowState());
  // Only a scan that ran remembers its folder, at the top of the list.
  QCOMPARE(h.Form->edFolder->Items(), status.isEmpty() ? QStringList() : QStringList{path});
}

// A file with read errors does not end the scan: a photo with a failing sector is read around it
// and listed, a file of which no byte can be read is skipped; the status text names each with
// what could not be read, while the scan runs and after its outcome.
void TMainFormTest::scanReadsAroundReadErrors_data() {
  QTest::addColumn<bool>("realFile");  // else a photo whose sector 3 fails
  QTest::addColumn<int>("entries");
  QTest::addColumn<QString>("problem");  // after the file's path
  // A failing sector in the photo is read as zeros, so both photos are listed.
  QTest::newRow("failing sector") << false << 2
                                  << ": sector 3 unreadable, read as zeros (Input/output error)";
  // The unreadable file is skipped, and only good.jpg is left.
  QTest::newRow("file that opens but cannot be read")
      << true << 1 << ": no byte readable (Input/output error), skipped";
}

void TMainFormTest::scanReadsAroundReadErrors() {
  QFETCH(bool, realFile);
  QFETCH(int, entries);
  QFETCH(QString, problem);
  // The test needs a file that the system lets it open but whose reads all fail; the test is
  // skipped when this file is missing or can be read here.
  const char* const unreadable = "/sys/devices/software/power/autosuspend_delay_ms";
  if (realFile) {
    std::error_code error;
    std::ifstream in(unreadable);
    char probe = 0;
    // If a read of one character succeeds, the file is readable and cannot serve for this case.
    if (!fs::exists(unreadable, error) || in.get(probe))
      QSKIP("the sysfs file that fails every read is missing or reads here");
  }
  vantrel::test::TTempDir dir;
  const fs::path failing = dir / "failing.jpg";
  vantrel::test::WriteFileBytes(dir / "good.jpg", vantrel::test::EncodeJpeg({.Seed = 3}));
  if (realFile) {
    // A link named failing.jpg lets the JPG type pick up the unreadable file.
    fs::create_symlink(unreadable, failing);
  } else {
    vantrel::test::WriteFileBytes(failing,
                                  vantrel::test::EncodeJpeg({.Width = 320, .Height = 240}));
  }
  const vantrel::test::TFailingSectors reader(failing, {3});
  THarness h;
  h.User->Write(keys::FileExtension, QStringLiteral("JPG"));
  h.ShowForm();
  // Only in the failing-sector case is the scanner replaced, and only after the window is shown
  // and before the scan, so that the scan reads failing.jpg through a reader in which sector 3
  // fails.
  if (!realFile) h.Form->Scanner = std::make_unique<TBulkRecover>(reader);
  h.Scan(Q(dir.Path()));
  const QString named = Q(failing) + problem;
  QCOMPARE(h.Boxes.size(), std::size_t{1});
  QCOMPARE(h.LastBox().Text, QStringLiteral("Scanning completed."));
  QCOMPARE(h.Form->GalleryCount(), entries);
  // The read problems follow the normal outcome text after ". Read errors: ", one per file.
  QCOMPARE(
      h.Form->StatusText(),
      QStringLiteral("Scanning completed (%1 images found). Read errors: ").arg(entries) + named);
  QCOMPARE(h.Form->ReadProblems, QStringList{named});
}

void TMainFormTest::scanFillsGalleryWithRecords() {
  TScanFolder fixture;
  THarness h;
  h.User->Write(keys::FileExtension, QStringLiteral("JPG,CR2"));
  h.ShowForm();
  h.Scan(Q(fixture.Dir.Path()), true);
  QCOMPARE(h.Form->GalleryCount(), 4);
  QCOMPARE(h.Form->ImageCount, 4);
  // Grown once, at the first entry, by 2000 records.
  QCOMPARE(h.Form->ImageInfos.size(), std::size_t{1 + 2000});
  QList<std::int32_t> tags;
  for (int i = 0; i < h.Form->GalleryCount(); ++i)
    tags << h.Form->GalleryModel->Entry(i).Tag;
  QCOMPARE(tags, QList<std::int32_t>({1, 2, 3, 4}));
  QCOMPARE(h.Form->ScannedFolder, Q(fixture.Dir.Path()));

  const TGalleryEntry& exif = h.Form->GalleryModel->Entry(h.PositionOf("exif.jpg"));
  // The 96 x 72 photo is scaled to the cell's width of 120 with its shape kept: 120 / 96 = 1.25,
  // and 72 x 1.25 = 90.
  QCOMPARE(exif.Picture.size(), QSize(120, 90));
  QCOMPARE(exif.BottomFont.family(), QString::fromLatin1(kGalleryFontName));
  const TBulkImageInfo& exifRecord = h.Form->RecordAt(h.PositionOf("exif.jpg"));
  QCOMPARE(QString::fromStdString(exifRecord.FileName), Q(fixture.Dir / "exif.jpg"));
  // The record stores the Exif date in local form, not as the raw text in the file.
  QCOMPARE(QString::fromStdString(exifRecord.DateTime),
           LocaliseExifDate(QStringLiteral("2009:05:17 10:20:30")));
  QCOMPARE(QString::fromStdString(exifRecord.Model), QStringLiteral("Model A "));
  QCOMPARE(QSize(exifRecord.Width, exifRecord.Height), QSize(3072, 2048));
  QVERIFY(!exifRecord.Selected);
  // Once the scan is over, the record holds no stream.
  QVERIFY(exifRecord.Stream == nullptr);

  const TBulkImageInfo& plain = h.Form->RecordAt(h.PositionOf("plain.jpg"));
  QCOMPARE(QSize(plain.Width, plain.Height), QSize(80, 60));  // the frame's, without Exif
  QVERIFY(plain.DateTime.empty() && plain.Model.empty());
  // The smaller 80 x 60 frame is scaled up to the same 120 x 90.
  QCOMPARE(h.Form->GalleryModel->Entry(h.PositionOf("plain.jpg")).Picture.size(), QSize(120, 90));

  const int raw = h.PositionOf("preview.cr2");
  // The raw-like file gets no gallery picture, only its listed preview.
  QVERIFY(h.Form->GalleryModel->Entry(raw).Picture.isNull());
  QCOMPARE(h.Form->RecordAt(raw).ThumbnailCount, 1);
  // The one thumbnail's size equals the length of the embedded preview.
  QCOMPARE(h.Form->RecordAt(raw).Thumbnails.at(0).Size, std::uint32_t(fixture.Preview.size()));
}

void TMainFormTest::scanSkipsFirstFiles() {
  TScanFolder fixture;
  THarness h;
  h.User->Write(keys::FileExtension, QStringLiteral("JPG,CR2"));
  // The three files skipped first still use up tags 1 to 3 and leave their records empty, so the
  // only entry listed carries tag 4.
  h.User->Write(keys::InitSkip, 3);
  h.ShowForm();
  h.Scan(Q(fixture.Dir.Path()), true);
  QCOMPARE(h.Form->GalleryCount(), 1);
  QCOMPARE(h.Form->GalleryModel->Entry(0).Tag, 4);
  for (std::size_t i = 1; i <= 3; ++i)
    QVERIFY(h.Form->ImageInfos.at(i).FileName.empty());
  QVERIFY(!h.Form->ImageInfos.at(4).FileName.empty());
}

void TMainFormTest::abortClickedDuringScan() {
  TScanFolder fixture;
  THarness h;
  h.User->Write(keys::FileExtension, QStringLiteral("JPG,CR2"));
  h.ShowForm();
  bool busyWhenClicked = false;
  bool disabledAfterClick = false;
  QMetaObject::Connection once;
  // Only the first inserted row triggers this, because the connection removes itself. The click is
  // put off by a zero timer so that it happens while the scan is working through events, and not
  // from inside the model's signal.
  once = QObject::connect(h.Form->GalleryModel, &TGalleryModel::rowsInserted, h.Form.get(), [&] {
    QObject::disconnect(once);
    QTimer::singleShot(0, h.Form.get(), [&] {
      busyWhenClicked = h.Form->Busy;
      QCOMPARE(h.Form->btnScanJPEG->text(), QStringLiteral("A&bort"));
      h.Form->btnScanJPEG->click();
      // Once Abort is pressed, the button stays disabled until the scan has stopped.
      disabledAfterClick = !h.Form->btnScanJPEG->isEnabled();
    });
  });
  h.Scan(Q(fixture.Dir.Path()), true);
  QVERIFY(busyWhenClicked);
  QVERIFY(disabledAfterClick);
  QCOMPARE(h.LastBox().Text, QStringLiteral("Scanning aborted by user."));
  QCOMPARE(h.Form->StatusText(), QStringLiteral("Scanning aborted (1 images found)"));
  QCOMPARE(h.Form->GalleryCount(), 1);
  // The button's tag goes back to 0, its idle value, when the scan ends.
  QCOMPARE(h.Form->ScanButtonTag, 0);
  QCOMPARE(h.Form->btnScanJPEG->text(), QStringLiteral("&Scan"));
  QVERIFY(h.Form->btnScanJPEG->isEnabled());
  QVERIFY(h.Form->btnRecover->isEnabled());
  QCOMPARE(h.WindowAtBox, h.WindowState());
  // The next scan is not stopped by the old request.
  h.Form->btnScanJPEG->click();
  QCOMPARE(h.Form->GalleryCount(), 4);
}

void TMainFormTest::closeRefusedWhileBusy() {
  TScanFolder fixture;
  THarness h;
  h.User->Write(keys::FileExtension, QStringLiteral("JPG,CR2"));
  h.ShowForm();
  int closeAnswers = 0;
  bool closedDuringScan = true;
  // Every inserted row tries to close the window: four rows, four refused closes. Only after the
  // scan does a close succeed.
  QObject::connect(h.Form->GalleryModel, &TGalleryModel::rowsInserted, h.Form.get(), [&] {
    ++closeAnswers;
    closedDuringScan = closedDuringScan && h.Form->close();
  });
  h.Scan(Q(fixture.Dir.Path()), true);
  QCOMPARE(closeAnswers, 4);
  QVERIFY(!closedDuringScan);
  QVERIFY(h.Form->isVisible());
  QVERIFY(h.Form->close());
}

// ======== Gallery ========

void TMainFormTest::hoverShowsFacts() {
  TScanFolder fixture;
  THarness h;
  h.User->Write(keys::FileExtension, QStringLiteral("JPG,CR2"));
  h.ShowForm();
  h.Scan(Q(fixture.Dir.Path()));
  // The path in the hover text ends with a separator.
  const QString folder = Q(fixture.Dir.Path()) + '/';
  const QString size = [&] {
    const double kilobytes = h.Form->RecordAt(h.PositionOf("exif.jpg")).StreamSize / 1024.0;
    // Rounds the stream size to whole kilobytes; with a value below 1000 no group separator can
    // appear, so the plain number matches.
    return QString::number(std::llround(kilobytes));  // below 1,000: no separator
  }();

  h.SendMouse(QEvent::MouseMove, h.CentreOf(h.PositionOf("exif.jpg")));
  const QString date = LocaliseExifDate(QStringLiteral("2009:05:17 10:20:30"));
  // The facts are joined with '|' and the separator is then swapped: ", " for the status bar, CR
  // LF for the balloon, which adds one line per thumbnail giving its size and byte count. The
  // model appears without the trailing space it has in the record.
  const QString exifFacts =
      "File: exif.jpg|Path: " + folder + "|Size: " + size + " KB|Date/Time: " + date +
      "|Dimensions: 3072x2048|Model: Model A|No. of thumbnails: 1|Result: intact";
  QCOMPARE(h.Form->StatusText(), QString(exifFacts).replace('|', ", "));
  QVERIFY(h.Form->BalloonHint->isVisible());
  QCOMPARE(h.Form->BalloonHint->Text(),
           QString(exifFacts + "|1) 32x24 (").replace('|', "\r\n") +
               QString::number(h.Form->RecordAt(h.PositionOf("exif.jpg")).Thumbnails[0].Size) +
               " bytes)");

  h.SendMouse(QEvent::MouseMove, h.CentreOf(h.PositionOf("plain.jpg")));
  QVERIFY(h.Form->StatusText().startsWith("File: plain.jpg, Path: " + folder + ", Size: "));
  QVERIFY(h.Form->StatusText().endsWith(
      " KB, Dimensions: 80x60, No. of thumbnails: 0, Result: intact"));

  h.SendMouse(QEvent::MouseMove, h.CentreOf(h.PositionOf("preview.cr2")));
  // For the raw-like file the status names only the file, the path and the thumbnail count; no
  // size, date or result is shown.
  QCOMPARE(h.Form->StatusText(), "File: preview.cr2, Path: " + folder + ", No. of thumbnails: 1");
  QCOMPARE(h.Form->BalloonHint->Text(),
           QStringLiteral("File: preview.cr2\r\nPath: %1\r\nNo. of thumbnails: 1\r\n1) 160x120 "
                          "(%2 bytes)")
               .arg(folder, FormatWholeNumber(double(fixture.Preview.size()),
                                              QLocale::system().groupSeparator())));
}

void TMainFormTest::hoverKeepsAndRestoresStatus() {
  TScanFolder fixture;
  THarness h;
  h.User->Write(keys::FileExtension, QStringLiteral("JPG,CR2"));
  h.ShowForm();
  h.Scan(Q(fixture.Dir.Path()));
  const QString before = h.Form->StatusText();
  const QPoint centre = h.CentreOf(0);
  h.SendMouse(QEvent::MouseMove, centre);
  QVERIFY(h.Form->StatusText().startsWith("File: "));
  QCOMPARE(h.Form->HoverIndex, 0);
  // Within the same entry nothing is rebuilt.
  h.Form->SetStatusText(QStringLiteral("File: changed"));
  h.SendMouse(QEvent::MouseMove, centre + QPoint(5, 5));
  QCOMPARE(h.Form->StatusText(), QStringLiteral("File: changed"));
  // Empty space between two cells restores the text from before the hover.
  const QPoint gap(
      TGalleryDelegate::CellBox(h.Form->ThumbView->visualRect(h.Form->GalleryModel->index(0)))
              .right() +
          kColumnGap / 2,
      centre.y());
  h.SendMouse(QEvent::MouseMove, gap);
  QCOMPARE(h.Form->HoverIndex, -1);
  QCOMPARE(h.Form->StatusText(), before);
  QVERIFY(!h.Form->BalloonHint->isVisible());
  // Leaving the gallery closes the hint.
  h.SendMouse(QEvent::MouseMove, centre);
  QVERIFY(h.Form->BalloonHint->isVisible());
  // A Leave event on the viewport hides the balloon even though no move preceded it.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(h.Form->ThumbView->viewport(), &leave);
  QVERIFY(!h.Form->BalloonHint->isVisible());
  // Nothing while busy.
  h.Form->Busy = true;
  h.SendMouse(QEvent::MouseMove, gap);
  QCOMPARE(h.Form->HoverIndex, 0);
}

void TMainFormTest::marksToggleAndDoubleClickOpensEditor() {
  TScanFolder fixture;
  THarness h;
  h.User->Write(keys::FileExtension, QStringLiteral("JPG,CR2"));
  h.ShowForm();
  h.Scan(Q(fixture.Dir.Path()));
  const int photo = h.PositionOf("exif.jpg");
  const int raw = h.PositionOf("preview.cr2");
  const auto selected = [&](int Position) { return h.Form->RecordAt(Position).Selected; };

  h.Click(h.CentreOf(photo));
  QVERIFY(selected(photo));
  // A click remembers the tag of the entry it hit.
  QCOMPARE(h.Form->ThumbViewTag, h.Form->GalleryModel->Entry(photo).Tag);
  h.Click(h.CentreOf(photo));
  QVERIFY(!selected(photo));

  // The double click's first click marks the photo again, and the double click then opens it in
  // the editor: the executable folder with "Vantrel" appended, given the file's path.
  h.DoubleClick(h.CentreOf(photo));
  QVERIFY(selected(photo));
  QCOMPARE(h.Started, QList<QStringList>({{"/opt/vantrel/Vantrel", Q(fixture.Dir / "exif.jpg")}}));
  // The flag is cleared again by the end of the double-click sequence, so the next press is not
  // lost.
  QVERIFY(!h.Form->SkipNextMouseDown);

  // Double-clicking the raw-like file marks it but starts no editor.
  h.DoubleClick(h.CentreOf(raw));
  QVERIFY(selected(raw));
  QCOMPARE(h.Started.size(), 1);

  // While busy, neither clicks nor double clicks change a mark or start anything.
  h.Form->Busy = true;
  h.Click(h.CentreOf(raw));
  h.DoubleClick(h.CentreOf(raw));
  QVERIFY(selected(raw));
  QCOMPARE(h.Started.size(), 1);
}

void TMainFormTest::selectAndUnselectAll() {
  TScanFolder fixture;
  THarness h;
  h.User->Write(keys::FileExtension, QStringLiteral("JPG,CR2"));
  h.ShowForm();
  h.Scan(Q(fixture.Dir.Path()), true);
  // Marking one entry first gives Select All a mixed state to work on.
  h.Click(h.CentreOf(1));
  h.Form->btnSelectAll->click();
  for (int i = 0; i < h.Form->GalleryCount(); ++i)
    QVERIFY(h.Form->RecordAt(i).Selected);
  h.Form->btnUnselectAll->click();
  for (int i = 0; i < h.Form->GalleryCount(); ++i)
    QVERIFY(!h.Form->RecordAt(i).Selected);
  // A new scan starts with every mark cleared.
  h.Form->btnSelectAll->click();
  // Pressing Scan again scans the same folder, and the new records start unmarked.
  h.Form->btnScanJPEG->click();
  for (int i = 0; i < h.Form->GalleryCount(); ++i)
    QVERIFY(!h.Form->RecordAt(i).Selected);
}

// The overlay: glyph and "Selected", bold pure blue when marked, and the picture moved down.
void TMainFormTest::overlayShowsMark() {
  TScanFolder fixture;
  THarness h;
  h.User->Write(keys::FileExtension, QStringLiteral("JPG"));
  h.ShowForm();
  h.Scan(Q(fixture.Dir.Path()));
  // Sets the mark on the record behind entry 0, found by its tag, then draws the overlay on a
  // white 120 x 120 canvas. The draw call may move and shrink ImageRect.
  const auto draw = [&](bool Selected, QRect& ImageRect) {
    h.Form->ImageInfos.at(static_cast<std::size_t>(h.Form->GalleryModel->Entry(0).Tag)).Selected =
        Selected;
    QImage canvas(120, 120, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    h.Form->ThumbViewBeforeImageDrawEx(0, painter, 0, 0, ImageRect);
    painter.end();
    return canvas;
  };
  // Counts pure blue pixels in the 18-pixel strip at the top, to the right of the 16-pixel glyph,
  // where the "Selected" text is drawn.
  const auto bluePixels = [](const QImage& Canvas) {
    int count = 0;
    for (int y = 0; y < 18; ++y) {
      for (int x = 18; x < Canvas.width(); ++x)
        count += Canvas.pixel(x, y) == qRgb(0, 0, 255);
    }
    return count;
  };
  QRect rect(0, 0, 120, 120);
  const QImage marked = draw(true, rect);
  // The picture's rectangle is pushed down by the 18-pixel strip and shrinks by the same amount:
  // 120 - 18 = 102.
  QCOMPARE(rect, QRect(0, 18, 120, 102));
  QVERIFY(bluePixels(marked) > 10);
  rect = QRect(0, 0, 120, 120);
  const QImage unmarked = draw(false, rect);
  QCOMPARE(bluePixels(unmarked), 0);
  // Draws the glyph onto white, so that its transparent parts compare like the canvas's white
  // background.
  const auto onWhite = [](const QPixmap& Glyph) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, Glyph);
    painter.end();
    return image;
  };
  QCOMPARE(marked.copy(0, 0, 16, 16), onWhite(h.Form->CheckedBitmap));
  QCOMPARE(unmarked.copy(0, 0, 16, 16), onWhite(h.Form->UncheckedBitmap));
  QVERIFY(h.Form->CheckedBitmap.toImage() != h.Form->UncheckedBitmap.toImage());
}

// A photo with data behind its end comes back shortened: its cell carries the repair badge and its
// hover text says what was done. The same photo intact has the same cell without the badge.
void TMainFormTest::repairedEntriesAreMarkedAndNamed() {
  vantrel::test::TTempDir folder;
  const TByteVector photo = vantrel::test::EncodeJpeg({.Width = 160, .Height = 120, .Seed = 5});
  TByteVector trailing = photo;
  // 3000 bytes appended after the photo's end marker stand for trailing data.
  trailing.insert(trailing.end(), 3000, 0x5A);
  vantrel::test::WriteFileBytes(folder / "intact.jpg", photo);
  vantrel::test::WriteFileBytes(folder / "trailing.jpg", trailing);
  THarness h;
  h.User->Write(keys::FileExtension, QStringLiteral("JPG"));
  h.ShowForm();
  h.Scan(Q(folder.Path()));
  const int intact = h.PositionOf("intact.jpg");
  const int repaired = h.PositionOf("trailing.jpg");
  QVERIFY(!h.Form->GalleryModel->Entry(intact).Repaired);
  QVERIFY(h.Form->GalleryModel->Entry(repaired).Repaired);

  // Paints a cell through the view's delegate onto a canvas of the cell's size; the rectangle
  // given is 30 pixels taller to leave room for the caption, which falls outside the canvas.
  const auto cellBox = [&](int Position) {
    QImage canvas(kCellWidth, kCellHeight, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), QSize(kCellWidth, kCellHeight + 30));
    option.palette = h.Form->ThumbView->palette();
    h.Form->ThumbView->itemDelegate()->paint(&painter, option,
                                             h.Form->GalleryModel->index(Position));
    painter.end();
    return canvas;
  };
  const QImage plain = cellBox(intact);
  const QImage badged = cellBox(repaired);
  // The badge's square sits in the cell's bottom-right corner, inset on both sides.
  const QRect badge(kCellWidth - kRepairBadgeInset - kRepairBadgeSize,
                    kCellHeight - kRepairBadgeInset - kRepairBadgeSize, kRepairBadgeSize,
                    kRepairBadgeSize);
  int inside = 0;
  int outside = 0;
  for (int y = 0; y < kCellHeight; ++y) {
    for (int x = 0; x < kCellWidth; ++x) {
      const bool differs = plain.pixel(x, y) != badged.pixel(x, y);
      (badge.contains(x, y) ? inside : outside) += differs;
    }
  }
  // More than half of the badge's pixels must differ between the repaired and the intact cell.
  QVERIFY2(inside > kRepairBadgeSize * kRepairBadgeSize / 2, qPrintable(QString::number(inside)));
  QCOMPARE(outside, 0);  // the overlay strip, picture and border stay as they were

  h.SendMouse(QEvent::MouseMove, h.CentreOf(repaired));
  QVERIFY(h.Form->StatusText().endsWith(", No. of thumbnails: 0, Result: trailing data removed"));
  QVERIFY(h.Form->BalloonHint->Text().endsWith("\r\nResult: trailing data removed"));
  h.SendMouse(QEvent::MouseMove, h.CentreOf(intact));
  QVERIFY(h.Form->StatusText().endsWith(", Result: intact"));
}

void TMainFormTest::folderPickersAndLaunchCommands() {
  vantrel::test::TTempDir existing;
  THarness h;
  h.ShowForm();
  h.BrowseAnswer = QStringLiteral("/chosen");
  h.Form->edFolder->SetText(Q(existing.Path()));
  // The dialog starts at the field's folder when that folder exists, and its answer replaces the
  // field's text.
  h.Form->edFolder->Button->click();
  QCOMPARE(h.Form->edFolder->Text(), QStringLiteral("/chosen"));
  h.Form->edOutputFolder->SetText(QStringLiteral("/no/such/folder"));
  h.BrowseAnswer.clear();  // cancelled
  // When the field names no folder, the dialog starts from an empty path; a cancelled dialog
  // leaves the field as it was.
  h.Form->edOutputFolderButtonClick();
  QCOMPARE(h.Form->edOutputFolder->Text(), QStringLiteral("/no/such/folder"));
  QCOMPARE(h.BrowseCalls, QList<QStringList>({{"Select output folder", Q(existing.Path())},
                                              {"Select output folder", ""}}));

  // The home page item opens nothing.
  h.Form->miWebsite->trigger();
  h.Form->miJPEGEditor->trigger();
  QVERIFY(h.Opened.isEmpty());
  // The editor is started without arguments when no photo is given.
  QCOMPARE(h.Started, QList<QStringList>({{"/opt/vantrel/Vantrel"}}));
  const QString status = h.Form->StatusText();
  // An editor that is not there is named in the status bar instead of nothing happening.
  h.EditorInstalled = false;
  h.Form->miJPEGEditor->trigger();
  QCOMPARE(h.Form->StatusText(),
           QStringLiteral("The photo editor is not installed: /opt/vantrel/Vantrel"));
  QVERIFY(status != h.Form->StatusText());
}

void TMainFormTest::helpOpensTheGuide_data() {
  QTest::addColumn<bool>("Beside");
  QTest::addColumn<bool>("Installed");
  QTest::addColumn<QString>("Opened");  // relative to the prefix; empty: none
  QTest::newRow("beside the executable") << true << false << "bin/vantrel-guide.html";
  QTest::newRow("installed") << false << true << "share/doc/vantrel/vantrel-guide.html";
  QTest::newRow("both: the one beside") << true << true << "bin/vantrel-guide.html";
  QTest::newRow("neither") << false << false << "";
}

// Help > Contents looks beside the executable, then in the installed documentation folder, and
// names the installed place when the guide is in neither.
void TMainFormTest::helpOpensTheGuide() {
  QFETCH(bool, Beside);
  QFETCH(bool, Installed);
  QFETCH(QString, Opened);
  vantrel::test::TTempDir prefix;
  const fs::path guide = "vantrel-guide.html";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share/doc/vantrel");
  if (Beside) vantrel::test::WriteFileBytes(prefix / "bin" / guide, TByteVector(4, 'x'));
  if (Installed) {
    vantrel::test::WriteFileBytes(prefix / "share/doc/vantrel" / guide, TByteVector(4, 'x'));
  }
  THarness h(false);
  // ExeDir is set with its trailing separator before Create, since the window reads it when it is
  // built.
  h.ExeDir = Q(prefix / "bin") + '/';
  h.Create();
  h.ShowForm();
  const QString before = h.Form->StatusText();
  h.Form->Contents1->trigger();
  // When the guide is in neither place, nothing is opened and the status bar names the installed
  // path.
  if (Opened.isEmpty()) {
    QVERIFY(h.Opened.isEmpty());
    QCOMPARE(h.Form->StatusText(),
             "The user guide is not installed: " + Q(prefix / "share/doc/vantrel" / guide));
  } else {
    // The guide is opened as a file URL, and the status text stays as it was.
    QCOMPARE(h.Opened, QList<QUrl>{QUrl::fromLocalFile(Q(prefix.Path()) + '/' + Opened)});
    QCOMPARE(h.Form->StatusText(), before);
  }
}

// The guide the build puts beside the executables is the README in HTML, its pictures inside.
void TMainFormTest::guideMadeFromTheReadme() {
  // The build passes the guide's path in this macro.
  QFile guide(QStringLiteral(VANTREL_GUIDE_FILE));
  QVERIFY2(guide.open(QIODevice::ReadOnly), VANTREL_GUIDE_FILE);
  const QString html = QString::fromUtf8(guide.readAll());
  QVERIFY(html.contains(QStringLiteral("<title>Vantrel Pro user guide</title>")));
  for (const char* heading : {"The desktop program", "A short guide", "The command line"}) {
    // Other tags, such as an anchor, may stand between a heading's opening tag and its text.
    QVERIFY2(html.contains(QRegularExpression(QStringLiteral("<h[23][^>]*>(<[^>]*>)*") +
                                              QString::fromLatin1(heading))),
             heading);
  }
  // A table of the README stays a table.
  QVERIFY(html.contains(
      QRegularExpression(QStringLiteral("<td[^>]*>\\s*(<[^>]*>\\s*)*Scanning failed"))));
  // Each picture is embedded as base64 PNG data and must decode to a real image.
  const QRegularExpression picture(QStringLiteral("<img src=\"data:image/png;base64,([^\"]+)\""));
  int pictures = 0;
  for (const QRegularExpressionMatch& match : picture.globalMatch(html)) {
    QImage image;
    QVERIFY(image.loadFromData(QByteArray::fromBase64(match.captured(1).toLatin1()), "PNG"));
    QVERIFY(!image.isNull());
    ++pictures;
  }
  QVERIFY(pictures > 0);
  QCOMPARE(html.count(QStringLiteral("<img ")), pictures);  // every picture inside the page
}

void TMainFormTest::secondInstanceCallsTheFirst() {
  // The process id in the name keeps test runs running side by side apart.
  const QString name = QStringLiteral("vantrel-test-%1").arg(QCoreApplication::applicationPid());
  TOneInstance first(name);
  // No copy is listening yet, so the first notification reaches no one.
  QVERIFY(!first.NotifyRunningInstance());
  int activated = 0;
  QVERIFY(first.Listen([&] { ++activated; }));
  TOneInstance second(name);
  QVERIFY(second.NotifyRunningInstance());
  // The activation arrives through the event loop, so the check waits for it.
  QTRY_COMPARE(activated, 1);
}

// Two starts share one instance exactly when they are the same user's on the same display;
// $USER, often unset, plays no part.
void TMainFormTest::instanceKeyedByUserIdAndDisplay_data() {
  QTest::addColumn<QStringList>("first");  // USER, DISPLAY, WAYLAND_DISPLAY
  QTest::addColumn<QStringList>("second");
  QTest::addColumn<bool>("shared");
  QTest::newRow("USER unset") << QStringList{"ann", ":0", ""} << QStringList{"", ":0", ""} << true;
  QTest::newRow("USER differs") << QStringList{"ann", ":0", ""} << QStringList{"bob", ":0", ""}
                                << true;
  QTest::newRow("other X display")
      << QStringList{"", ":0", ""} << QStringList{"", ":1", ""} << false;
  // A screen number after the dot does not change the display, so ":0" and ":0.1" share one
  // instance.
  QTest::newRow("other screen of one display")
      << QStringList{"", ":0", ""} << QStringList{"", ":0.1", ""} << true;
  QTest::newRow("other Wayland display")
      << QStringList{"", ":0", "wayland-0"} << QStringList{"", ":0", "wayland-1"} << false;
  // No display at all gives a name of its own.
  QTest::newRow("no display and a display")
      << QStringList{"", "", ""} << QStringList{"", ":0", ""} << false;
}

void TMainFormTest::instanceKeyedByUserIdAndDisplay() {
  QFETCH(QStringList, first);
  QFETCH(QStringList, second);
  QFETCH(bool, shared);
  const QString a = InstanceNameUnder(first[0].toUtf8(), first[1].toUtf8(), first[2].toUtf8());
  const QString b = InstanceNameUnder(second[0].toUtf8(), second[1].toUtf8(), second[2].toUtf8());
  QCOMPARE(a == b, shared);
  const QString user = QString::number(getuid());
  // The socket's file name carries the numeric user id between dashes, taken from getuid and not
  // from $USER.
  QVERIFY2(QFileInfo(a).fileName().contains(u'-' + user + u'-'), qPrintable(a));
}

// The socket lies in XDG_RUNTIME_DIR, else in the temporary folder.
void TMainFormTest::instanceSocketInRuntimeFolder() {
  vantrel::test::TTempDir runtime;
  {
    // The inner block restores XDG_RUNTIME_DIR before the fallback case is checked.
    const TEnvironment environment({{"XDG_RUNTIME_DIR", Q(runtime.Path()).toUtf8()}});
    QCOMPARE(QFileInfo(TOneInstance::DefaultServerName()).absolutePath(), Q(runtime.Path()));
  }
  // An empty value unsets the variable, so the name falls back to the temporary folder.
  const TEnvironment environment({{"XDG_RUNTIME_DIR", ""}});
  // Both sides are made absolute, since the temporary path may be given in another form.
  QCOMPARE(QFileInfo(TOneInstance::DefaultServerName()).absolutePath(),
           QFileInfo(QDir::tempPath()).absoluteFilePath());
}

// A copy started on another display runs beside the first; one on the same display hands over
// to it and says so in one line on standard error.
void TMainFormTest::otherDisplayRunsSameDisplayHandsOver() {
  vantrel::test::TTempDir runtime;
  // WAYLAND_DISPLAY is unset so that only DISPLAY decides the name.
  const TEnvironment environment(
      {{"XDG_RUNTIME_DIR", Q(runtime.Path()).toUtf8()}, {"WAYLAND_DISPLAY", ""}});
  // Computes the server name under the given DISPLAY and restores the old value on return.
  const auto nameOn = [](const QByteArray& Display) {
    const TEnvironment display({{"DISPLAY", Display}});
    return TOneInstance::DefaultServerName();
  };
  int activated = 0;
  TOneInstance first(nameOn(":7"));
  QVERIFY(first.Listen([&] { ++activated; }));

  std::ostringstream otherErr;
  TOneInstance other(nameOn(":8"));
  // On display :8 nobody is listening, so the handover fails and nothing is written; this copy
  // then listens itself, beside the first.
  QVERIFY(!other.HandOverToRunningInstance(otherErr));
  QVERIFY(otherErr.str().empty());
  QVERIFY(other.Listen([] {}));

  std::ostringstream sameErr;
  TOneInstance same(nameOn(":7.0"));
  // ":7.0" is the same display as ":7", so this copy reaches the first one and reports the
  // handover in one line on standard error.
  QVERIFY(same.HandOverToRunningInstance(sameErr));
  QCOMPARE(QString::fromStdString(sameErr.str()),
           QStringLiteral("vantrel-pro: already running on this display; brought the running "
                          "copy to the front\n"));
  QTRY_COMPARE(activated, 1);
}

// QTEST_MAIN creates the application object and runs every private slot above.
QTEST_MAIN(TMainFormTest)
#include "mainform_test.moc"
