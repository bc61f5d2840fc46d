// The Recover command on the offscreen platform: output names below the output folder, the
// checks and questions before anything is written, outputs that cannot be written, abort,
// progress, an error while reading a source, and sources that stay untouched. Folders are made
// in code; boxes are answered through the message layer.

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <functional>

#include "FormHarness.h"
#include "Gallery.h"
#include "RecoverFiles.h"

using namespace vantrel::app;
using namespace vantrel::test;
using vantrel::TBulkImageInfo;

namespace {

// A scanned folder: a photo with an Exif thumbnail, a plain photo, a raw-like file with a
// preview, and a photo in a subfolder.
struct TPhotoTree {
  TTempDir Dir;
  TByteVector Thumbnail = EncodeJpeg({.Width = 32, .Height = 24, .Seed = 4});
  TByteVector ExifPhoto =
      InsertAfterSoi(EncodeJpeg({.Width = 96, .Height = 72, .Seed = 2}), MakeExifApp1(Thumbnail));
  TByteVector Plain = EncodeJpeg({.Width = 80, .Height = 60});
  TByteVector Preview = EncodeJpeg({.Width = 160, .Height = 120, .Seed = 3});
  TByteVector Deep = EncodeJpeg({.Seed = 5});

  TPhotoTree() {
    WriteFileBytes(Dir / "exif.jpg", ExifPhoto);
    WriteFileBytes(Dir / "plain.jpg", Plain);
    WriteFileBytes(Dir / "preview.cr2", MakeRawContainer(65536, {{4096, Preview}}));
    fs::create_directory(Dir / "sub");
    WriteFileBytes(Dir / "sub" / "deep.jpg", Deep);
  }
};

// The status text after each marked entry (read when the progress bar moves), in order, while
// Run runs.
QStringList StatusAfterEachEntry(TFormHarness& h, const std::function<void()>& Run) {
  QStringList texts;
  const QMetaObject::Connection connection = QObject::connect(
      h.Form->ProgressBar, &QProgressBar::valueChanged, h.Form.get(), [&](int Value) {
        if (Value > 0) texts << h.Form->StatusText();
      });
  Run();
  QObject::disconnect(connection);
  return texts;
}

QString FileNamePart(const TBulkImageInfo& Record) {
  return Q(fs::path(Record.FileName).filename());
}

}  // namespace

class TRecoverTest : public QObject {
  Q_OBJECT

 private slots:
  void roundedPercent_data();
  void roundedPercent();
  void homeFolderExpanded_data();
  void homeFolderExpanded();
  void aboutBoxFitsItsCaption();

  void namesMirrorTheScannedTree_data();
  void namesMirrorTheScannedTree();
  void suffixCodesInAnyCase_data();
  void suffixCodesInAnyCase();
  void thumbnailFileAndPhotoWithOneBaseName();
  void onlyEarlierOutputsAreReplaced_data();
  void onlyEarlierOutputsAreReplaced();

  void checksBeforeWriting_data();
  void checksBeforeWriting();
  void questionsBeforeWriting_data();
  void questionsBeforeWriting();
  void questionsDefaultToNo();
  void outputsThatCannotBeWritten_data();
  void outputsThatCannotBeWritten();

  void abortMidRun();
  void progressOverAllRecords_data();
  void progressOverAllRecords();
  void readErrorStillFinishes();
  void longStatusTextWholeInToolTip();
  void sourcesNeverWritten_data();
  void sourcesNeverWritten();
};

// ======== Rules without a window ========

void TRecoverTest::roundedPercent_data() {
  QTest::addColumn<int>("part");
  QTest::addColumn<int>("whole");
  QTest::addColumn<int>("percent");
  QTest::newRow("half below 1 goes to 0") << 1 << 200 << 0;
  QTest::newRow("1.5 goes to 2") << 3 << 200 << 2;
  QTest::newRow("2.5 goes to 2") << 5 << 200 << 2;
  QTest::newRow("12.5 goes to 12") << 1 << 8 << 12;
  QTest::newRow("37.5 goes to 38") << 3 << 8 << 38;
  QTest::newRow("62.5 goes to 62") << 5 << 8 << 62;
  QTest::newRow("below a half") << 1 << 7 << 14;
  QTest::newRow("above a half") << 6 << 7 << 86;
  QTest::newRow("middle of 200") << 100 << 200 << 50;
  QTest::newRow("all") << 200 << 200 << 100;
  QTest::newRow("no records") << 0 << 0 << 0;
}

void TRecoverTest::roundedPercent() {
  QFETCH(int, part);
  QFETCH(int, whole);
  QFETCH(int, percent);
  QCOMPARE(RoundedPercent(part, whole), percent);
}

// A folder typed as ~/... is read in the home folder.
void TRecoverTest::homeFolderExpanded_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("read");
  const QString home = QDir::homePath();
  QTest::newRow("the home folder") << "~" << home;
  QTest::newRow("below it") << "~/Pictures/DCIM" << home + "/Pictures/DCIM";
  QTest::newRow("another user's home is not looked up") << "~other/x"
                                                        << "~other/x";
  QTest::newRow("an absolute path") << "/media/card"
                                    << "/media/card";
  QTest::newRow("a tilde inside") << "card/~/x"
                                  << "card/~/x";
  QTest::newRow("empty") << ""
                         << "";
}

void TRecoverTest::homeFolderExpanded() {
  QFETCH(QString, typed);
  QFETCH(QString, read);
  QCOMPARE(WithHomeExpanded(typed), read);
}

// ======== Output names ========

// The scanned folder DCIM holds 100CANON with a photo whose Exif thumbnail is 160 x 120 and a
// raw file with a 160 x 120 preview; the prefix is R_ and the suffix the default.
void TRecoverTest::namesMirrorTheScannedTree_data() {
  QTest::addColumn<bool>("thumbnails");
  QTest::addColumn<QStringList>("files");
  QTest::addColumn<QString>("status");
  QTest::newRow("with thumbnails")
      << true
      << QStringList{"100CANON/R_IMG_0001_t1_160x120.JPG", "100CANON/R_IMG_0002.JPG",
                     "100CANON/R_IMG_0002_t1_160x120.JPG"}
      << "Recovery finished (1/2 images recovered, 2 thumbnails extracted.)";
  QTest::newRow("without thumbnails") << false << QStringList{"100CANON/R_IMG_0002.JPG"}
                                      << "Recovery finished (1/2 images recovered.)";
}

void TRecoverTest::namesMirrorTheScannedTree() {
  QFETCH(bool, thumbnails);
  QFETCH(QStringList, files);
  QFETCH(QString, status);
  TTempDir root;
  const fs::path canon = root / "DCIM" / "100CANON";
  fs::create_directories(canon);
  const TByteVector thumbnail = EncodeJpeg({.Width = 160, .Height = 120, .Seed = 7});
  // An embedded image is found only when it takes up less than half of the file.
  const TByteVector photo =
      InsertAfterSoi(EncodeJpeg({.Width = 480, .Height = 360, .Seed = 8}), MakeExifApp1(thumbnail));
  const TByteVector preview = EncodeJpeg({.Width = 160, .Height = 120, .Seed = 9});
  WriteFileBytes(canon / "IMG_0002.JPG", photo);
  WriteFileBytes(canon / "IMG_0001.CR2", MakeRawContainer(65536, {{8192, preview}}));
  fs::create_directory(root / "Out");

  TFormHarness h;
  h.Scan(root / "DCIM", QStringLiteral("JPG,CR2"));
  QCOMPARE(h.Form->GalleryCount(), 2);
  h.Form->btnSelectAll->click();
  h.Form->chkThumbnails->setChecked(thumbnails);
  h.Recover(root / "Out");
  QCOMPARE(FilesBelow(root / "Out"), files);
  QCOMPARE(ReadFileBytes(root / "Out" / "100CANON" / "R_IMG_0002.JPG"), photo);
  if (thumbnails) {
    QCOMPARE(ReadFileBytes(root / "Out" / "100CANON" / "R_IMG_0002_t1_160x120.JPG"), thumbnail);
    QCOMPARE(ReadFileBytes(root / "Out" / "100CANON" / "R_IMG_0001_t1_160x120.JPG"), preview);
  }
  QCOMPARE(h.Form->StatusText(), status);
  QVERIFY(h.Boxes.empty());
  QCOMPARE(h.Form->edOutputFolder->Items(), QStringList{Q(root / "Out")});
}

// A raw file with two previews, 160 x 120 and 80 x 60: the codes %n, %w and %h in any case.
void TRecoverTest::suffixCodesInAnyCase_data() {
  QTest::addColumn<QString>("suffix");
  QTest::addColumn<QStringList>("files");
  QTest::newRow("capital N") << "_%N" << QStringList{"R_two_1.JPG", "R_two_2.JPG"};
  QTest::newRow("mixed case") << "_T%n_%Wx%h"
                              << QStringList{"R_two_T1_160x120.JPG", "R_two_T2_80x60.JPG"};
  // Every embedded image gets the same name: the second one written is numbered.
  QTest::newRow("no code") << "-copy" << QStringList{"R_two-copy.JPG", "R_two-copy~2.JPG"};
  // A delimiter in the pattern stays inside the file name.
  QTest::newRow("delimiter") << "/%n" << QStringList{"R_two_1.JPG", "R_two_2.JPG"};
}

void TRecoverTest::suffixCodesInAnyCase() {
  QFETCH(QString, suffix);
  QFETCH(QStringList, files);
  TTempDir source;
  TTempDir output;
  const TByteVector large = EncodeJpeg({.Width = 160, .Height = 120, .Seed = 3});
  const TByteVector small = EncodeJpeg({.Width = 80, .Height = 60, .Seed = 6});
  WriteFileBytes(source / "two.cr2", MakeRawContainer(131072, {{4096, small}, {65536, large}}));
  TFormHarness h;
  h.Scan(source.Path(), QStringLiteral("CR2"));
  h.Form->btnSelectAll->click();
  h.Form->chkThumbnails->setChecked(true);
  h.User->Write(keys::ThumbnailSuffix, suffix);
  h.Recover(output.Path());
  QCOMPARE(FilesBelow(output.Path()), files);
  // The largest image is number 1, written first.
  QCOMPARE(ReadFileBytes(output / files.last().toStdString()), small);
  QCOMPARE(ReadFileBytes(output / files.first().toStdString()), large);
  QCOMPARE(h.Form->StatusText(),
           QStringLiteral("Recovery finished (0/1 images recovered, 2 thumbnails extracted.)"));
}

// IMG.THM and IMG.JPG have one output name: the entry with the lower tag gets it, the other one
// the name numbered 2. Both are written and counted, and the lines name the paths written.
void TRecoverTest::thumbnailFileAndPhotoWithOneBaseName() {
  TTempDir source;
  TTempDir output;
  const TByteVector thm = EncodeJpeg({.Width = 64, .Height = 48, .Seed = 11});
  const TByteVector jpg = EncodeJpeg({.Width = 80, .Height = 64, .Seed = 12});
  WriteFileBytes(source / "IMG.THM", thm);
  WriteFileBytes(source / "IMG.JPG", jpg);
  TFormHarness h;
  h.Scan(source.Path(), QStringLiteral("JPG,THM"));
  QCOMPARE(h.Form->GalleryCount(), 2);
  h.Form->btnSelectAll->click();
  const QStringList lines = StatusAfterEachEntry(h, [&] { h.Recover(output.Path()); });
  QCOMPARE(FilesBelow(output.Path()), (QStringList{"R_IMG.JPG", "R_IMG~2.JPG"}));
  const bool thmFirst = FileNamePart(*h.RecordsInTagOrder().front()) == "IMG.THM";
  QCOMPARE(ReadFileBytes(output / "R_IMG.JPG"), thmFirst ? thm : jpg);
  QCOMPARE(ReadFileBytes(output / "R_IMG~2.JPG"), thmFirst ? jpg : thm);
  QCOMPARE(lines, (QStringList{"Saved successfully: " + Q(output / "R_IMG.JPG"),
                               "Saved successfully: " + Q(output / "R_IMG~2.JPG")}));
  QCOMPARE(h.Form->StatusText(), QStringLiteral("Recovery finished (2/2 images recovered.)"));
}

// A file that existed before the run is replaced only when it is an earlier output: the prefix
// is not empty, its name starts with the prefix and the scan did not list it. The folder holds
// IMG.JPG and IMG.THM; every question is answered Yes.
void TRecoverTest::onlyEarlierOutputsAreReplaced_data() {
  QTest::addColumn<QString>("types");
  QTest::addColumn<int>("skip");
  QTest::addColumn<QString>("prefix");
  QTest::addColumn<QString>("output");    // below the scanned folder, or "../other"
  QTest::addColumn<QString>("existing");  // below the scanned folder; "IMG.JPG" is the photo
  QTest::addColumn<bool>("replaced");
  QTest::newRow("only THM scanned: the photo of that name is never listed") << "THM" << 0 << ""
                                                                            << "."
                                                                            << "IMG.JPG" << false;
  QTest::newRow("the first result skipped") << "JPG,THM" << 1 << ""
                                            << "."
                                            << "IMG.JPG" << false;
  QTest::newRow("a file of the user's with the output's name, empty prefix")
      << "JPG" << 0 << ""
      << "../other"
      << "../other/IMG.JPG" << false;
  QTest::newRow("an earlier output in a folder inside the scanned one") << "JPG" << 0 << "R_"
                                                                        << "out"
                                                                        << "out/R_IMG.JPG" << true;
}

void TRecoverTest::onlyEarlierOutputsAreReplaced() {
  QFETCH(QString, types);
  QFETCH(int, skip);
  QFETCH(QString, prefix);
  QFETCH(QString, output);
  QFETCH(QString, existing);
  QFETCH(bool, replaced);
  TTempDir root;
  const fs::path scanned = root / "DCIM";
  const TByteVector photo = EncodeJpeg({.Width = 80, .Height = 64, .Seed = 12});
  WriteFileBytes(scanned / "IMG.JPG", photo);
  WriteFileBytes(scanned / "IMG.THM", EncodeJpeg({.Width = 64, .Height = 48, .Seed = 11}));
  const fs::path target = scanned / existing.toStdString();
  if (!fs::exists(target)) WriteFileBytes(target, TByteVector(3, 'x'));
  const TByteVector before = ReadFileBytes(target);
  fs::create_directories(scanned / output.toStdString());
  TFormHarness h;
  h.Answers = {{kSameFolderQuestion, true}, {kOverwriteQuestion, true}};
  h.User->Write(keys::InitSkip, skip);
  h.Scan(scanned, types, false);
  QCOMPARE(h.Form->GalleryCount(), 1);
  h.Form->btnSelectAll->click();
  const QString path = QDir::cleanPath(Q(target));
  const QStringList lines = StatusAfterEachEntry(h, [&] {
    h.Recover(fs::path(QDir::cleanPath(Q(scanned / output.toStdString())).toStdString()), prefix);
  });
  QCOMPARE(lines, QStringList{(replaced ? "Saved successfully: " : "Failed to save: ") + path});
  QCOMPARE(ReadFileBytes(target) == before, !replaced);
  QCOMPARE(ReadFileBytes(scanned / "IMG.JPG"), photo);
  QCOMPARE(h.Form->StatusText(),
           QStringLiteral("Recovery finished (%1/1 images recovered.)").arg(replaced ? 1 : 0));
}

// ======== Checks and questions ========

void TRecoverTest::checksBeforeWriting_data() {
  QTest::addColumn<bool>("marked");
  QTest::addColumn<QString>("output");  // "missing" is a folder that does not exist
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("box");  // "%1" is the missing folder
  QTest::addColumn<bool>("galleryFocus");
  const int info = static_cast<int>(TMessageKind::Information);
  const int error = static_cast<int>(TMessageKind::Error);
  QTest::newRow("nothing marked") << false << "missing" << info
                                  << "Please select photo(s) to recover." << true;
  QTest::newRow("no output folder")
      << true << "   " << info << "Please select an output folder." << false;
  QTest::newRow("missing output folder")
      << true << " missing " << error << "%1 does not exist." << false;
}

void TRecoverTest::checksBeforeWriting() {
  QFETCH(bool, marked);
  QFETCH(QString, output);
  QFETCH(int, kind);
  QFETCH(QString, box);
  QFETCH(bool, galleryFocus);
  TPhotoTree tree;
  TTempDir parent;
  const QString missing = Q(parent / "gone");
  TFormHarness h;
  QVERIFY(QTest::qWaitForWindowActive(h.Form.get()));
  h.Scan(tree.Dir.Path(), QStringLiteral("JPG,CR2"));
  if (marked) h.Mark({"plain.jpg"});
  h.Form->edPrefix->setFocus();
  const QString before = h.Form->StatusText();
  h.Form->edOutputFolder->SetText(QString(output).replace("missing", missing));
  h.Form->btnRecover->click();
  QCOMPARE(h.Boxes.size(), std::size_t{1});
  QCOMPARE(static_cast<int>(h.Boxes[0].Kind), kind);
  QCOMPARE(h.Boxes[0].Text, box.contains("%1") ? box.arg(missing) : box);
  QWidget* focus = QApplication::focusWidget();
  QWidget* expected =
      galleryFocus ? static_cast<QWidget*>(h.Form->ThumbView) : h.Form->edOutputFolder;
  QVERIFY(focus == expected || expected->isAncestorOf(focus));
  QCOMPARE(h.Form->StatusText(), before);
  QVERIFY(h.Form->edOutputFolder->Items().isEmpty());
  QVERIFY(!fs::exists(parent / "gone"));
}

// plain.jpg and sub/deep.jpg are marked. The output folder is the scanned folder, a link to
// it, or another folder that holds one entry made beforehand.
void TRecoverTest::questionsBeforeWriting_data() {
  QTest::addColumn<QString>("output");    // "scanned", "link" or "other"
  QTest::addColumn<QString>("existing");  // made in the output folder first; "/" ends a folder
  QTest::addColumn<QString>("prefix");
  QTest::addColumn<bool>("answer");
  QTest::addColumn<QStringList>("questions");
  QTest::addColumn<bool>("written");
  const QString same = kSameFolderQuestion;
  const QString overwrite = kOverwriteQuestion;
  QTest::newRow("same folder without prefix, No") << "scanned"
                                                  << ""
                                                  << "" << false << QStringList{same} << false;
  QTest::newRow("same folder without prefix, Yes")
      << "scanned"
      << ""
      << "" << true << QStringList{same, overwrite} << true;
  QTest::newRow("link to the scanned folder without prefix, No")
      << "link"
      << ""
      << "" << false << QStringList{same} << false;
  QTest::newRow("same folder with prefix") << "scanned"
                                           << ""
                                           << "R_" << false << QStringList{} << true;
  QTest::newRow("entry with the prefix, No") << "other"
                                             << "r_old.txt"
                                             << "R_" << false << QStringList{overwrite} << false;
  QTest::newRow("entry with the prefix, Yes") << "other"
                                              << "r_old.txt"
                                              << "R_" << true << QStringList{overwrite} << true;
  QTest::newRow("folder without a dot") << "other"
                                        << "R_folder/"
                                        << "R_" << false << QStringList{overwrite} << false;
  QTest::newRow("prefix later in the name") << "other"
                                            << "old_R_.txt"
                                            << "R_" << false << QStringList{} << true;
  QTest::newRow("empty prefix, any entry") << "other"
                                           << "notes"
                                           << "" << false << QStringList{overwrite} << false;
  QTest::newRow("entry with the prefix in a folder written to")
      << "other"
      << "sub/R_old.JPG"
      << "R_" << false << QStringList{overwrite} << false;
}

void TRecoverTest::questionsBeforeWriting() {
  QFETCH(QString, output);
  QFETCH(QString, existing);
  QFETCH(QString, prefix);
  QFETCH(bool, answer);
  QFETCH(QStringList, questions);
  QFETCH(bool, written);
  TPhotoTree tree;
  TTempDir other;
  fs::create_directory_symlink(tree.Dir.Path(), other / "link");
  const fs::path folder = output == "scanned" ? tree.Dir.Path()
                          : output == "link"  ? other / "link"
                                              : other / "out";
  fs::create_directories(folder);
  if (existing.endsWith('/')) {
    fs::create_directories(folder / existing.toStdString());
  } else if (!existing.isEmpty()) {
    fs::create_directories((folder / existing.toStdString()).parent_path());
    WriteFileBytes(folder / existing.toStdString(), TByteVector(3, 'x'));
  }
  TFormHarness h;
  h.Answers = {{kSameFolderQuestion, answer}, {kOverwriteQuestion, answer}};
  h.Scan(tree.Dir.Path(), QStringLiteral("JPG,CR2"));
  h.Mark({"plain.jpg", "deep.jpg"});
  h.Recover(folder, prefix);
  QCOMPARE(h.Questions, questions);
  const std::string name = prefix.toStdString() + "plain.JPG";
  const std::string deepName = prefix.toStdString() + "deep.JPG";
  QCOMPARE(fs::is_regular_file(folder / name), written);
  QCOMPARE(fs::is_regular_file(folder / "sub" / deepName), written);
  QCOMPARE(h.Form->StatusText().startsWith("Recovery finished (2/2 images recovered"), written);
  // The folder is remembered once it passed the same-folder question.
  const bool passedSameFolder = !questions.contains(kSameFolderQuestion) || answer;
  QCOMPARE(h.Form->edOutputFolder->Items().contains(Q(folder)), passedSameFolder);
}

// The questions on the screen: Enter, pressed on the box as soon as it shows, answers No.
void TRecoverTest::questionsDefaultToNo() {
  TMessageLayer layer;
  QWidget parent;
  parent.show();
  for (const QString& question : {kSameFolderQuestion, kOverwriteQuestion}) {
    QString defaultButton;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      poll.stop();
      if (box->defaultButton() != nullptr) defaultButton = box->defaultButton()->text();
      QTest::keyClick(box, Qt::Key_Return);
    });
    poll.start(10);
    QVERIFY(!layer.AskYesNo(&parent, question));
    QCOMPARE(defaultButton, QStringLiteral("&No"));
  }
}

// The about box on the screen is wide enough for its whole caption beside a frame's buttons.
void TRecoverTest::aboutBoxFitsItsCaption() {
  TMessageLayer layer;
  QWidget parent;
  parent.show();
  const QString title = QStringLiteral("About Vantrel Pro");
  int width = 0;
  int needed = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    poll.stop();
    width = box->width();
    needed = box->fontMetrics().horizontalAdvance(title) + 100;
    QTest::keyClick(box, Qt::Key_Return);
  });
  poll.start(10);
  layer.ShowAbout(&parent, title, QStringLiteral("Vantrel Pro v5.0"));
  QVERIFY(needed > 0);
  QVERIFY2(width >= needed, qPrintable(QString("%1 < %2").arg(width).arg(needed)));
}

// plain.jpg, exif.jpg and sub/deep.jpg are marked. `lines` gives, per file, the status after
// its entry; "-" means the entry wrote no line, so the text stays as it was.
void TRecoverTest::outputsThatCannotBeWritten_data() {
  QTest::addColumn<QString>("output");   // "fresh" is a new folder, "%1" in the lines
  QTest::addColumn<QString>("blocked");  // made in the output first; "/" ends a folder
  QTest::addColumn<bool>("thumbnails");
  QTest::addColumn<QStringList>("lines");
  QTest::addColumn<QString>("status");
  QTest::newRow("folder in the way of a photo")
      << "fresh"
      << "R_plain.JPG/" << false
      << QStringList{"plain.jpg=Failed to save: %1/R_plain.JPG",
                     "exif.jpg=Saved successfully: %1/R_exif.JPG",
                     "deep.jpg=Saved successfully: %1/sub/R_deep.JPG"}
      << "Recovery finished (2/3 images recovered.)";
  QTest::newRow("folder in the way of a thumbnail")
      << "fresh"
      << "R_exif_t1_32x24.JPG/" << true
      << QStringList{"plain.jpg=Saved successfully: %1/R_plain.JPG",
                     "exif.jpg=Failed to saved: %1/R_exif_t1_32x24.JPG",
                     "deep.jpg=Saved successfully: %1/sub/R_deep.JPG"}
      << "Recovery finished (3/3 images recovered, 0 thumbnails extracted.)";
  QTest::newRow("file in the way of a subfolder")
      << "fresh"
      << "sub" << false
      << QStringList{"plain.jpg=Saved successfully: %1/R_plain.JPG",
                     "exif.jpg=Saved successfully: %1/R_exif.JPG", "deep.jpg=-"}
      << "Recovery finished (2/3 images recovered.)";
  // Nobody may create files there, not even the superuser.
  QTest::newRow("folder that takes no files")
      << "/proc"
      << "" << false
      << QStringList{"plain.jpg=Failed to save: /proc/R_plain.JPG",
                     "exif.jpg=Failed to save: /proc/R_exif.JPG", "deep.jpg=-"}
      << "Recovery finished (0/3 images recovered.)";
}

void TRecoverTest::outputsThatCannotBeWritten() {
  QFETCH(QString, output);
  QFETCH(QString, blocked);
  QFETCH(bool, thumbnails);
  QFETCH(QStringList, lines);
  QFETCH(QString, status);
  TPhotoTree tree;
  TTempDir fresh;
  const QString folder = output == "fresh" ? Q(fresh.Path()) : output;
  if (blocked.endsWith('/')) {
    fs::create_directories(fresh / blocked.toStdString());
  } else if (!blocked.isEmpty()) {
    WriteFileBytes(fresh / blocked.toStdString(), TByteVector(3, 'x'));
  }
  TFormHarness h;
  h.Answers = {{kOverwriteQuestion, true}};
  h.Scan(tree.Dir.Path(), QStringLiteral("JPG,CR2"));
  h.Mark({"plain.jpg", "exif.jpg", "deep.jpg"});
  h.Form->chkThumbnails->setChecked(thumbnails);
  QString previous = h.Form->StatusText();
  QStringList expected;
  for (const TBulkImageInfo* record : h.RecordsInTagOrder()) {
    for (const QString& line : lines) {
      if (line.section('=', 0, 0) != FileNamePart(*record)) continue;
      const QString text = line.section('=', 1);
      previous = text == "-" ? previous : QString(text).replace("%1", folder);
      expected << previous;
    }
  }
  const QStringList seen =
      StatusAfterEachEntry(h, [&] { h.Recover(fs::path(folder.toStdString())); });
  QCOMPARE(seen, expected);
  QCOMPARE(h.Form->StatusText(), status);
}

// ======== Running ========

// Abort is clicked while the events after the first entry are processed: the entry after it
// is still done, then the run stops. The marks stay, so the same selection can run again.
void TRecoverTest::abortMidRun() {
  TTempDir source;
  TTempDir output;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
    WriteFileBytes(source / name, EncodeJpeg({.Seed = static_cast<std::uint32_t>(name[0])}));
  TFormHarness h;
  h.Answers = {{kOverwriteQuestion, true}};
  h.Scan(source.Path(), QStringLiteral("JPG"));
  h.Form->btnSelectAll->click();
  struct TSeen {
    QString Caption;
    bool GalleryEnabled = true;
    bool ScanEnabled = true;
    bool ProgressVisible = false;
    bool RecoverDisabledAfterClick = false;
  } seen;
  bool clicked = false;
  QObject::connect(h.Form->ProgressBar, &QProgressBar::valueChanged, h.Form.get(), [&](int Value) {
    if (Value == 0 || clicked) return;
    clicked = true;
    QTimer::singleShot(0, h.Form.get(), [&] {
      seen = {h.Form->btnRecover->text(), h.Form->ThumbView->isEnabled(),
              h.Form->btnScanJPEG->isEnabled(), h.Form->ProgressBar->isVisible(), false};
      h.Form->btnRecover->click();
      seen.RecoverDisabledAfterClick = !h.Form->btnRecover->isEnabled();
    });
  });
  h.Recover(output.Path());
  QCOMPARE(seen.Caption, QStringLiteral("A&bort"));
  QVERIFY(!seen.GalleryEnabled && !seen.ScanEnabled && seen.ProgressVisible);
  QVERIFY(seen.RecoverDisabledAfterClick);
  QCOMPARE(h.Boxes.back().Text, QStringLiteral("Recovery aborted by user."));
  QCOMPARE(h.Form->StatusText(), QStringLiteral("Recovery aborted (2/4 images recovered.)"));
  const std::vector<const TBulkImageInfo*> records = h.RecordsInTagOrder();
  QStringList firstTwo;
  for (const TBulkImageInfo* record : {records[0], records[1]})
    firstTwo << "R_" + FileNamePart(*record).replace(".jpg", ".JPG");
  firstTwo.sort();
  QCOMPARE(FilesBelow(output.Path()), firstTwo);
  QCOMPARE(h.Form->btnRecover->text(), QStringLiteral("&Recover"));
  QVERIFY(h.Form->btnRecover->isEnabled() && h.Form->btnScanJPEG->isEnabled());
  QCOMPARE(h.Form->RecoverButtonTag, 0);
  QVERIFY(h.Form->ProgressBar->isHidden());
  QVERIFY(h.Form->ThumbView->isEnabled());
  QVERIFY(!h.Form->Busy);

  h.Questions.clear();
  h.Form->btnRecover->click();
  QCOMPARE(h.Questions, QStringList{kOverwriteQuestion});
  QCOMPARE(h.Form->StatusText(), QStringLiteral("Recovery finished (4/4 images recovered.)"));
  QCOMPARE(FilesBelow(output.Path()).size(), 4);
}

// Progress runs over every record, marked or not; the bar shows only while recovering.
void TRecoverTest::progressOverAllRecords_data() {
  QTest::addColumn<int>("records");
  QTest::addColumn<QList<int>>("marked");
  QTest::addColumn<QList<int>>("values");
  QTest::newRow("200 records, 100 marked") << 200 << QList<int>{100} << QList<int>{0, 50};
  QTest::newRow("halves to even") << 8 << QList<int>{1, 3, 5} << QList<int>{0, 12, 38, 62};
  QTest::newRow("every record") << 7 << QList<int>{1, 2, 3, 4, 5, 6, 7}
                                << QList<int>{0, 14, 29, 43, 57, 71, 86, 100};
}

void TRecoverTest::progressOverAllRecords() {
  QFETCH(int, records);
  QFETCH(QList<int>, marked);
  QFETCH(QList<int>, values);
  TPhotoTree tree;
  TTempDir output;
  TFormHarness h;
  TMainForm& form = *h.Form;
  form.ScannedFolder = Q(tree.Dir.Path());
  form.ImageInfos.resize(static_cast<std::size_t>(records) + 1);
  form.ImageCount = records;
  for (const int index : marked) {
    form.ImageInfos[static_cast<std::size_t>(index)].FileName = (tree.Dir / "plain.jpg").string();
    form.ImageInfos[static_cast<std::size_t>(index)].Selected = true;
  }
  form.EnableOutputControls(true);
  QList<int> seen;
  bool alwaysVisible = true;
  QObject::connect(form.ProgressBar, &QProgressBar::valueChanged, &form, [&](int Value) {
    seen << Value;
    alwaysVisible = alwaysVisible && form.ProgressBar->isVisible();
  });
  h.Recover(output.Path());
  QCOMPARE(seen, values);
  QVERIFY(alwaysVisible);
  QVERIFY(form.ProgressBar->isHidden());
  QCOMPARE(form.StatusText(),
           QStringLiteral("Recovery finished (%1/%1 images recovered.)").arg(marked.size()));
}

// A marked file that has become a folder cannot be read: the run ends as any other, then the
// error is reported in a box.
void TRecoverTest::readErrorStillFinishes() {
  TPhotoTree tree;
  TTempDir output;
  TFormHarness h;
  h.Scan(tree.Dir.Path(), QStringLiteral("JPG,CR2"), false);
  h.Mark({"plain.jpg"});
  fs::remove(tree.Dir / "plain.jpg");
  fs::create_directory(tree.Dir / "plain.jpg");
  WriteFileBytes(tree.Dir / "plain.jpg" / "inside", TByteVector(10, 'x'));
  QString statusAtBox;
  bool idleAtBox = false;
  h.Messages.SetAnswer([&](const TMessage& Message) {
    h.Boxes.push_back(Message);
    statusAtBox = h.Form->StatusText();
    idleAtBox = h.Form->btnRecover->text() == "&Recover" && h.Form->btnRecover->isEnabled() &&
                h.Form->ProgressBar->isHidden() && h.Form->ThumbView->isEnabled() && !h.Form->Busy;
    return false;
  });
  h.Recover(output.Path());
  QCOMPARE(h.Boxes.size(), std::size_t{1});
  QCOMPARE(h.Boxes[0].Kind, TMessageKind::Error);
  QVERIFY2(h.Boxes[0].Text.contains(Q(tree.Dir / "plain.jpg")), qPrintable(h.Boxes[0].Text));
  QCOMPARE(statusAtBox, QStringLiteral("Recovery finished (0/1 images recovered.)"));
  QVERIFY(idleAtBox);
  QVERIFY(FilesBelow(output.Path()).isEmpty());
}

// A "Saved successfully" line too long for the status panel is cut on screen and whole in the
// panel's tooltip; a text that fits has no tooltip.
void TRecoverTest::longStatusTextWholeInToolTip() {
  TPhotoTree tree;
  TTempDir output;
  const fs::path deep = output / std::string(60, 'a') / std::string(60, 'b');
  fs::create_directories(deep);
  TFormHarness h;
  h.Scan(tree.Dir.Path(), QStringLiteral("JPG"), false);
  h.Mark({"plain.jpg"});
  QStringList tips;
  QObject::connect(h.Form->ProgressBar, &QProgressBar::valueChanged, h.Form.get(), [&](int Value) {
    if (Value > 0) tips << h.Form->StatusPanel->toolTip();
  });
  h.Recover(deep);
  QCOMPARE(tips, QStringList{"Saved successfully: " + Q(deep / "R_plain.JPG")});
  QCOMPARE(h.Form->StatusText(), QStringLiteral("Recovery finished (1/1 images recovered.)"));
  QCOMPARE(h.Form->StatusPanel->toolTip(), QString());
}

// Recovering into the scanned folder: with a prefix the outputs sit beside the sources; without
// one the photo's output name is the source's own, which is refused, and the raw file's base
// name is the source itself, which does not count as recovered.
void TRecoverTest::sourcesNeverWritten_data() {
  QTest::addColumn<QString>("prefix");
  QTest::addColumn<QStringList>("files");
  QTest::addColumn<QString>("status");
  QTest::newRow("with prefix") << "R_"
                               << QStringList{"IMG.JPG", "RAW.CR2", "R_IMG.JPG",
                                              "R_RAW_t1_160x120.JPG"}
                               << "Recovery finished (1/2 images recovered, 1 thumbnails "
                                  "extracted.)";
  QTest::newRow("without prefix") << "" << QStringList{"IMG.JPG", "RAW.CR2", "RAW_t1_160x120.JPG"}
                                  << "Recovery finished (0/2 images recovered, 1 thumbnails "
                                     "extracted.)";
}

void TRecoverTest::sourcesNeverWritten() {
  QFETCH(QString, prefix);
  QFETCH(QStringList, files);
  QFETCH(QString, status);
  TTempDir dir;
  const TByteVector photo = EncodeJpeg({.Width = 72, .Height = 56, .Seed = 13});
  const TByteVector raw =
      MakeRawContainer(65536, {{4096, EncodeJpeg({.Width = 160, .Height = 120, .Seed = 14})}});
  WriteFileBytes(dir / "IMG.JPG", photo);
  WriteFileBytes(dir / "RAW.CR2", raw);
  const auto past = fs::last_write_time(dir / "IMG.JPG") - std::chrono::hours(24 * 365);
  for (const char* name : {"IMG.JPG", "RAW.CR2"})
    fs::last_write_time(dir / name, past);
  TFormHarness h;
  h.Answers = {{kSameFolderQuestion, true}, {kOverwriteQuestion, true}};
  h.Scan(dir.Path(), QStringLiteral("JPG,CR2"));
  h.Form->btnSelectAll->click();
  h.Form->chkThumbnails->setChecked(true);
  const QStringList lines = StatusAfterEachEntry(h, [&] { h.Recover(dir.Path(), prefix); });
  QCOMPARE(FilesBelow(dir.Path()), files);
  QCOMPARE(h.Form->StatusText(), status);
  if (prefix.isEmpty()) QVERIFY(lines.contains("Failed to save: " + Q(dir / "IMG.JPG")));
  QCOMPARE(ReadFileBytes(dir / "IMG.JPG"), photo);
  QCOMPARE(ReadFileBytes(dir / "RAW.CR2"), raw);
  for (const char* name : {"IMG.JPG", "RAW.CR2"})
    QVERIFY(fs::last_write_time(dir / name) == past);
}

QTEST_MAIN(TRecoverTest)
#include "recover_test.moc"
