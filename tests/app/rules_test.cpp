// The desktop program's rules that need no window: the Exif date, the "%.0n" number form, the
// path shortening, the hover facts of a record, the settings store and the gallery picture.

#include <QTest>
#include <memory>

#include "AppFixtures.h"
#include "GalleryPicture.h"
#include "HoverText.h"
#include "Settings.h"
#include "TestSupport.h"

using namespace vantrel::app;
using vantrel::TBulkImageInfo;
using vantrel::TBulkThumbnail;
using vantrel::test::TByteVector;

namespace {

// Ten pixels per character: the widths of the shortening table are easy to count.
int TenPerCharacter(const QString& Text) {
  // With ten pixels per character, a maximum width turns into a character count: 190 fits the
  // 19-character Windows path of the table exactly, and 189 forces the first cut.
  return static_cast<int>(Text.size()) * 10;
}

// Builds a thumbnail entry with a null data pointer; the hover tests give only the width, height
// and byte count that the thumbnail lines print.
TBulkThumbnail Thumbnail(std::int32_t Width, std::int32_t Height, std::uint32_t Size) {
  return {nullptr, Width, Height, Size};
}

// Averages one channel of interleaved samples by stepping Channels at a time from index Channel:
// for {10,20,30,40,50,60} with Channel 1 and Channels 3 it averages 20 and 50 to 35. With no
// sample of that channel it returns 0 instead of dividing by zero.
double MeanOf(const std::vector<std::uint8_t>& Samples, int Channel, int Channels) {
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = static_cast<std::size_t>(Channel); i < Samples.size(); i += Channels) {
    sum += Samples[i];
    ++count;
  }
  return count == 0 ? 0 : sum / count;
}

}  // namespace

// Qt Test runs each private slot as a test function; a slot ending in _data supplies the rows that
// the slot of the same name reads through QFETCH, one run per row.
class TRulesTest : public QObject {
  Q_OBJECT

 private slots:
  void init();

  void localiseExifDate_data();
  void localiseExifDate();
  void dateSeparatorOfLocales_data();
  void dateSeparatorOfLocales();
  void wholeNumberForm_data();
  void wholeNumberForm();
  void shortenPath_data();
  void shortenPath();

  void hoverTextOfFullRecord();
  void hoverTextOfRawFileWithPreview();
  void hoverTextLeavesOutAbsentFacts();

  void settingsDefaultsWhenAbsentOrMalformed();
  void settingsRoundTripAsStrings();
  void settingsListValueWrittenByHand();
  void folderListsCappedAndInOrder();
  void firstStartCopiesMachineSettings();

  void cellPictureSize_data();
  void cellPictureSize();
  void galleryPictureMatchesFullDecode_data();
  void galleryPictureMatchesFullDecode();
  void galleryPictureOfBadBytes();
  void exifFactsAsStored();

 private:
  // Owns the running test's temporary folder; init replaces it, which destroys the previous test's
  // TTempDir.
  std::unique_ptr<vantrel::test::TTempDir> FSettingsRoot;
};

void TRulesTest::init() {
  // A fresh folder per test: QSettings keeps files it has read, keyed by path.
  FSettingsRoot = std::make_unique<vantrel::test::TTempDir>();
  vantrel::test::UseSettingsFolders(FSettingsRoot->Path());
}

// ======== Exif date, number form, path shortening ========

void TRulesTest::localiseExifDate_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QChar>("separator");
  QTest::addColumn<QString>("expected");
  // The rows show the rule: only a 19-character text whose 5th and 8th characters are colons has
  // those two date colons replaced by the separator, while the time's colons stay; any other text
  // comes back unchanged.
  QTest::newRow("exif date, slash") << "2009:05:17 10:20:30" << QChar('/') << "2009/05/17 10:20:30";
  QTest::newRow("exif date, dot") << "2009:05:17 10:20:30" << QChar('.') << "2009.05.17 10:20:30";
  QTest::newRow("18 characters") << "2009:05:17 10:20:3" << QChar('/') << "2009:05:17 10:20:3";
  QTest::newRow("20 characters") << "2009:05:17 10:20:300" << QChar('/') << "2009:05:17 10:20:300";
  QTest::newRow("5th not a colon") << "2009-05:17 10:20:30" << QChar('/') << "2009-05:17 10:20:30";
  QTest::newRow("8th not a colon") << "2009:05-17 10:20:30" << QChar('/') << "2009:05-17 10:20:30";
  // An empty text has length 0, not 19, so it is returned as it is.
  QTest::newRow("empty") << "" << QChar('/') << "";
}

void TRulesTest::localiseExifDate() {
  QFETCH(QString, text);
  QFETCH(QChar, separator);
  QFETCH(QString, expected);
  QCOMPARE(LocaliseExifDate(text, separator), expected);
}

void TRulesTest::dateSeparatorOfLocales_data() {
  QTest::addColumn<QLocale>("locale");
  QTest::addColumn<QChar>("expected");
  QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << QChar('/');
  QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << QChar('.');
  QTest::newRow("sv_SE") << QLocale(QLocale::Swedish, QLocale::Sweden) << QChar('-');
  // The C locale yields '/', the same separator as en_US.
  QTest::newRow("C") << QLocale::c() << QChar('/');
}

void TRulesTest::dateSeparatorOfLocales() {
  QFETCH(QLocale, locale);
  QFETCH(QChar, expected);
  QCOMPARE(DateSeparator(locale), expected);
}

void TRulesTest::wholeNumberForm_data() {
  QTest::addColumn<double>("value");
  QTest::addColumn<QString>("separator");
  QTest::addColumn<QString>("expected");
  // The rows show rounding half up to a whole number, then groups of three digits joined by the
  // given separator.
  QTest::newRow("zero") << 0.0 << ","
                        << "0";
  QTest::newRow("below one half") << 0.49 << ","
                                  << "0";
  QTest::newRow("half rounds up") << 2401.5 << ","
                                  << "2,402";
  QTest::newRow("three digits") << 999.4 << ","
                                << "999";
  // 999.5 rounds to 1000 before grouping, so the carry creates a new group: 1,000.
  QTest::newRow("carry into a group") << 999.5 << ","
                                      << "1,000";
  QTest::newRow("millions") << 1234567.0 << ","
                            << "1,234,567";
  QTest::newRow("other separator") << 5432.0 << "."
                                   << "5.432";
  // 2401234 / 1024 is about 2344.96, which rounds to 2,345.
  QTest::newRow("kilobytes of 2,401,234 bytes") << 2401234 / 1024.0 << ","
                                                << "2,345";
}

void TRulesTest::wholeNumberForm() {
  QFETCH(double, value);
  QFETCH(QString, separator);
  QFETCH(QString, expected);
  QCOMPARE(FormatWholeNumber(value, separator), expected);
}

void TRulesTest::shortenPath_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QChar>("delimiter");
  QTest::addColumn<int>("maxWidth");
  QTest::addColumn<QString>("expected");
  const QString windows = QStringLiteral("C:\\Photos\\2009\\May\\");  // 19 characters
  // 190 is exactly 19 characters times 10, so the path is returned untouched.
  QTest::newRow("fits") << windows << QChar('\\') << 190 << windows;
  // One pixel short: the first folder after the drive becomes "...", giving 16 characters, 160
  // wide, within 189.
  QTest::newRow("first folder cut") << windows << QChar('\\') << 189 << "C:\\...\\2009\\May\\";
  QTest::newRow("second folder cut") << windows << QChar('\\') << 159 << "C:\\...\\May\\";
  // 110 exceeds 109, so only the drive, the dots and the delimiter remain: 7 characters, 70 wide.
  QTest::newRow("every folder cut") << windows << QChar('\\') << 109 << "C:\\...\\";
  QTest::newRow("drive dropped") << windows << QChar('\\') << 69 << "...\\";
  QTest::newRow("nothing left") << windows << QChar('\\') << 39 << "";
  // The file name after the last delimiter survives a width of 0; only the folders before it are
  // removed.
  QTest::newRow("name kept") << "C:\\a\\b\\name.jpg" << QChar('\\') << 0 << "name.jpg";
  QTest::newRow("drive only") << "C:name.jpg" << QChar('\\') << 50 << "name.jpg";
  const QString posix = QStringLiteral("/home/user/Photos/");  // 18 characters
  QTest::newRow("posix fits") << posix << QChar('/') << 180 << posix;
  // The leading '/' plays the drive's part: /.../user/Photos/ has 17 characters, 170 wide.
  QTest::newRow("posix first cut") << posix << QChar('/') << 179 << "/.../user/Photos/";
  QTest::newRow("posix second cut") << posix << QChar('/') << 169 << "/.../Photos/";
  QTest::newRow("posix every cut") << posix << QChar('/') << 119 << "/.../";
  // At 49 the root '/' goes too and .../ remains at 40.
  QTest::newRow("posix dots only") << posix << QChar('/') << 49 << ".../";
  QTest::newRow("root folder") << "/" << QChar('/') << 0 << "";
}

void TRulesTest::shortenPath() {
  QFETCH(QString, path);
  QFETCH(QChar, delimiter);
  QFETCH(int, maxWidth);
  QFETCH(QString, expected);
  // ShortenPath measures through the function it is given, so TenPerCharacter makes each width in
  // the table ten times a character count.
  QCOMPARE(ShortenPath(path, maxWidth, TenPerCharacter, delimiter), expected);
}

// ======== Hover facts ========

void TRulesTest::hoverTextOfFullRecord() {
  TBulkImageInfo record;
  record.FileName = "/Photos/IMG_0001.JPG";
  // 2345 * 1024 + 100 bytes divided by 1024 is about 2345.1, printed as 2,345 KB.
  record.StreamSize = 2345 * 1024 + 100;
  // The spaces around the date, and those behind the model, do not reach the output: both texts
  // show them trimmed.
  record.DateTime = " 2009/05/17 10:20:30 ";
  record.Width = 3072;
  record.Height = 2048;
  record.Model = "Model A  ";
  record.ThumbnailCount = 1;
  record.Thumbnails.push_back(Thumbnail(160, 120, 5432));
  QString shortenedFrom;
  // The lambda records the folder BuildHoverText asks to shorten and returns it unchanged, so the
  // test sees the folder part of FileName, trailing '/' included.
  const THoverText text = BuildHoverText(
      record, [&](const QString& Folder) { return shortenedFrom = Folder; }, ",");
  QCOMPARE(shortenedFrom, QStringLiteral("/Photos/"));
  // The status text joins the facts with ", " and leaves out the thumbnail list, which only the
  // balloon text carries.
  QCOMPARE(text.StatusText(),
           QStringLiteral("File: IMG_0001.JPG, Path: /Photos/, Size: 2,345 KB, Date/Time: "
                          "2009/05/17 10:20:30, Dimensions: 3072x2048, Model: Model A, No. of "
                          "thumbnails: 1"));
  // The balloon text puts each fact on its own line with \r\n, then numbers the thumbnails from 1
  // with byte counts in the same number form.
  QCOMPARE(text.BalloonText(),
           QStringLiteral("File: IMG_0001.JPG\r\nPath: /Photos/\r\nSize: 2,345 KB\r\nDate/Time: "
                          "2009/05/17 10:20:30\r\nDimensions: 3072x2048\r\nModel: Model A\r\nNo. "
                          "of thumbnails: 1\r\n1) 160x120 (5,432 bytes)"));
}

void TRulesTest::hoverTextOfRawFileWithPreview() {
  // Only the file name and thumbnails are set, so the facts hold just File, Path and the thumbnail
  // count.
  TBulkImageInfo record;
  record.FileName = "/cards/DCIM/IMG_0002.CR2";
  record.ThumbnailCount = 2;
  // With "." as separator, 401234 bytes is printed as 401.234.
  record.Thumbnails.push_back(Thumbnail(1536, 1024, 401234));
  record.Thumbnails.push_back(Thumbnail(160, 120, 999));
  const THoverText text = BuildHoverText(
      record, [](const QString& Folder) { return Folder; }, ".");
  QCOMPARE(text.Facts,
           QStringList({"File: IMG_0002.CR2", "Path: /cards/DCIM/", "No. of thumbnails: 2"}));
  QCOMPARE(text.ThumbnailLines,
           QStringList({"1) 1536x1024 (401.234 bytes)", "2) 160x120 (999 bytes)"}));
}

void TRulesTest::hoverTextLeavesOutAbsentFacts() {
  TBulkImageInfo record;
  record.FileName = "/a/b.jpg";
  record.StreamSize = 512;  // half a kilobyte rounds up
  record.Width = 640;       // no height: no dimensions
  // A negative count leaves out the count fact, and no thumbnail line is built even though
  // Thumbnails holds an entry.
  record.ThumbnailCount = -1;
  record.Thumbnails.push_back(Thumbnail(1, 1, 1));
  const THoverText text = BuildHoverText(
      record, [](const QString& Folder) { return Folder; }, ",");
  // Date and model are unset, so the facts end after the size.
  QCOMPARE(text.Facts, QStringList({"File: b.jpg", "Path: /a/", "Size: 1 KB"}));
  QVERIFY(text.ThumbnailLines.isEmpty());
}

// ======== Settings store ========

void TRulesTest::settingsDefaultsWhenAbsentOrMalformed() {
  // Writes the settings file by hand before any store exists: MaxFile and InitSkip hold text that
  // is not a whole number, and OutputFilePrefix holds a quoted empty string.
  vantrel::test::WriteSettingsFile(FSettingsRoot->Path(), false,
                                   "[Settings]\nMaxFile=12x\nInitSkip=\nOutputFilePrefix=\"\"\n"
                                   "RemoveTrailingGarbage=yes\n");
  const TSettingsStore store;
  // Keys absent from the file give their defaults: an empty extension list, the suffix pattern and
  // a maximum scan size of 30.
  QCOMPARE(store.Read(keys::FileExtension), QString());
  QCOMPARE(store.Read(keys::ThumbnailSuffix), QStringLiteral("_t%n_%wx%h"));
  // 12x is not a whole number, so the default 100 comes back; the empty InitSkip likewise gives 0.
  QCOMPARE(store.Read(keys::MaxFile), 100);
  QCOMPARE(store.Read(keys::InitSkip), 0);
  QCOMPARE(store.Read(keys::MaxScanFileSize), 30);
  // The text yes reads as true.
  QCOMPARE(store.Read(keys::RemoveTrailingGarbage), true);
  // A string value that exists, even empty, is returned as stored.
  QCOMPARE(store.Read(keys::OutputFilePrefix), QString());
}

void TRulesTest::settingsRoundTripAsStrings() {
  {
    TSettingsStore store;
    store.Write(keys::FileExtension, "JPG,CR2,***");
    store.Write(keys::MaxFile, 9999);
    // A negative InitSkip is written and read back as -3; the store neither clamps nor refuses it.
    store.Write(keys::InitSkip, -3);
    store.Write(keys::RemoveTrailingGarbage, false);
    store.Write(keys::OutputFilePrefix, "R_");
    store.Sync();
  }
  const TSettingsStore store;
  QCOMPARE(store.Read(keys::FileExtension), QStringLiteral("JPG,CR2,***"));
  QCOMPARE(store.Read(keys::MaxFile), 9999);
  QCOMPARE(store.Read(keys::InitSkip), -3);
  QCOMPARE(store.Read(keys::RemoveTrailingGarbage), false);
  QCOMPARE(store.Read(keys::OutputFilePrefix), QStringLiteral("R_"));
  // Every value is stored as text: integers in decimal, Booleans as 0 or 1.
  QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "Vantrel", "5.0");
  QCOMPARE(raw.value("Settings/MaxFile").typeId(), QMetaType::QString);
  QCOMPARE(raw.value("Settings/MaxFile").toString(), QStringLiteral("9999"));
  QCOMPARE(raw.value("Settings/RemoveTrailingGarbage").toString(), QStringLiteral("0"));
}

void TRulesTest::settingsListValueWrittenByHand() {
  vantrel::test::WriteSettingsFile(FSettingsRoot->Path(), false,
                                   "[Settings]\nFileExtension=JPG,CRW\n");
  // A comma-holding value written by hand without quotes still comes back as the one text JPG,CRW.
  QCOMPARE(TSettingsStore().Read(keys::FileExtension), QStringLiteral("JPG,CRW"));
}

void TRulesTest::folderListsCappedAndInOrder() {
  QStringList folders;
  // Twenty folders; only the first kFolderListCapacity come back, in the order written.
  for (int i = 0; i < 20; ++i)
    folders << QStringLiteral("/photos/%1").arg(i);
  TSettingsStore store;
  store.WriteFolderList(kInputFolderSection, folders);
  QCOMPARE(store.ReadSectionValues(kInputFolderSection), folders.mid(0, kFolderListCapacity));
  // A shorter list replaces the whole section.
  store.WriteFolderList(kInputFolderSection, {"/b", "/a"});
  QCOMPARE(store.ReadSectionValues(kInputFolderSection), QStringList({"/b", "/a"}));
  // Writing the input list leaves the output folder section empty.
  QCOMPARE(store.ReadSectionValues(kOutputFolderSection), QStringList());
}

void TRulesTest::firstStartCopiesMachineSettings() {
  // Passing true writes the file that the SystemScope store below reads; the quoted list later
  // reads back without its quotes.
  vantrel::test::WriteSettingsFile(FSettingsRoot->Path(), true,
                                   "[Settings]\nFileExtension=\"JPG,THM\"\nMaxFile=7\n");
  const TSettingsStore machine(QSettings::SystemScope);
  TSettingsStore user;
  // A user store with no section at all is the first-start state in which machine settings get
  // copied.
  QVERIFY(!user.HasAnySection());
  // The user's store does not see machine-wide values through a fallback.
  QCOMPARE(user.Read(keys::MaxFile), 100);
  // After the copy the user store has sections of its own holding the machine's values.
  CopyMachineSettings(machine, user);
  QVERIFY(user.HasAnySection());
  QCOMPARE(user.Read(keys::FileExtension), QStringLiteral("JPG,THM"));
  QCOMPARE(user.Read(keys::MaxFile), 7);
}

// ======== Gallery picture ========

void TRulesTest::cellPictureSize_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<int>("cellWidth");
  QTest::addColumn<int>("cellHeight");
  QTest::addColumn<QSize>("expected");
  // The rows show the rule: a square cell fixes the width to the cell's, a cell taller than wide
  // fixes the height, and the other side follows the image's ratio; 4032x3024 at width 120 gives
  // 120 * 3024 / 4032 = 90.
  QTest::newRow("4:3 landscape") << 4032 << 3024 << 120 << 120 << QSize(120, 90);
  QTest::newRow("portrait, square cell: cell width")
      << 3024 << 4032 << 120 << 120 << QSize(120, 160);
  // 64x48 is enlarged to the cell width, not left at its own size.
  QTest::newRow("small image grows") << 64 << 48 << 120 << 120 << QSize(120, 90);
  // 120 * 10 / 10000 is 0.12, yet the picture keeps one row.
  QTest::newRow("very wide keeps one row") << 10000 << 10 << 120 << 120 << QSize(120, 1);
  // The cell is taller than wide, so the height is 120 and the width 400 * 120 / 300 = 160.
  QTest::newRow("tall cell: cell height") << 400 << 300 << 100 << 120 << QSize(160, 120);
}

void TRulesTest::cellPictureSize() {
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(int, cellWidth);
  QFETCH(int, cellHeight);
  QFETCH(QSize, expected);
  const TPictureSize size = CellPictureSize(width, height, cellWidth, cellHeight);
  QCOMPARE(QSize(size.Width, size.Height), expected);
}

void TRulesTest::galleryPictureMatchesFullDecode_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<bool>("grayscale");
  QTest::addColumn<QSize>("expected");
  // 960 * 1/8 and 320 * 3/8 both equal 120, the factors the row names give; 64x48 has to grow to
  // reach 120.
  QTest::newRow("scaled down 1/8") << 960 << 720 << false << QSize(120, 90);
  QTest::newRow("scaled down 3/8") << 320 << 240 << false << QSize(120, 90);
  QTest::newRow("enlarged") << 64 << 48 << false << QSize(120, 90);
  QTest::newRow("portrait") << 240 << 320 << false << QSize(120, 160);
  QTest::newRow("grayscale") << 480 << 360 << true << QSize(120, 90);
}

// The picture has the cell size and the colours of the full decode: a wrong scale, channel order
// or row stride would move the channel means far apart.
void TRulesTest::galleryPictureMatchesFullDecode() {
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(bool, grayscale);
  QFETCH(QSize, expected);
  vantrel::test::TJpegOptions options;
  options.Width = width;
  options.Height = height;
  options.Grayscale = grayscale;
  const TByteVector jpeg = vantrel::test::EncodeJpeg(options);
  const auto picture = DecodeCellPicture(jpeg, 120, 120);
  QVERIFY(picture.has_value());
  QCOMPARE(QSize(picture->Width, picture->Height), expected);
  // Three bytes per pixel whatever the source: a grayscale JPEG still yields three channels.
  QCOMPARE(picture->Pixels.size(), std::size_t(expected.width()) * expected.height() * 3);
  const vantrel::test::TDecodedJpeg full = vantrel::test::DecodeJpeg(jpeg);
  QVERIFY(full.Ok);
  for (int channel = 0; channel < 3; ++channel) {
    // For a grayscale source each of the picture's three channels is compared with the full
    // decode's single gray channel 0.
    const double reference = MeanOf(full.Pixels, grayscale ? 0 : channel, full.Components);
    // A mean within 6 of the full decode's, on the 0 to 255 scale, passes.
    QVERIFY2(std::abs(MeanOf(picture->Pixels, channel, 3) - reference) < 6.0,
             qPrintable(QStringLiteral("channel %1").arg(channel)));
  }
}

void TRulesTest::galleryPictureOfBadBytes() {
  // 4096 bytes of one repeated value are not a JPEG stream; an empty span is refused as well.
  const TByteVector garbage(4096, 0x5A);
  QVERIFY(!DecodeCellPicture(garbage, 120, 120).has_value());
  QVERIFY(!DecodeCellPicture({}, 120, 120).has_value());
  const TByteVector jpeg = vantrel::test::EncodeJpeg({.Width = 320, .Height = 240});
  // Cut inside the header: nothing to show. Cut inside the scan: the top of the picture.
  QVERIFY(!DecodeCellPicture(std::span(jpeg).first(40), 120, 120).has_value());
  // Half the stream still gives a picture of full cell size, 120x90 for a 320x240 source.
  const auto cut = DecodeCellPicture(std::span(jpeg).first(jpeg.size() / 2), 120, 120);
  QVERIFY(cut.has_value());
  QCOMPARE(QSize(cut->Width, cut->Height), QSize(120, 90));
  // Every prefix in steps of 97 bytes goes through MakeGalleryPicture; the result is ignored, so
  // these calls only have to return without crashing or throwing.
  for (std::size_t length = 0; length < jpeg.size(); length += 97) {
    (void)MakeGalleryPicture(std::span(jpeg).first(length), 120, 120);
  }
}

void TRulesTest::exifFactsAsStored() {
  const TByteVector plain = vantrel::test::EncodeJpeg({});
  // A JPEG without any Exif segment gives no facts at all, unlike an Exif segment lacking the
  // tags.
  QVERIFY(!ReadExifFacts(plain).has_value());

  vantrel::test::TExifFields fields{"2009:05:17 10:20:30", "Model A", 3072, 2048, false, {}};
  auto facts = ReadExifFacts(vantrel::test::InsertAfterSoi(plain, MakeExifSegment(fields)));
  QVERIFY(facts.has_value());
  QCOMPARE(QString::fromStdString(facts->DateTime), QStringLiteral("2009:05:17 10:20:30"));
  QCOMPARE(QString::fromStdString(facts->Model), QStringLiteral("Model A"));
  QCOMPARE(facts->PixelWidth, 3072);
  QCOMPARE(facts->PixelHeight, 2048);

  // 100000 and 70000 exceed 65535, the largest 16-bit value, and still read back exactly.
  fields = {"", "", 100000, 70000, true, {}};
  facts = ReadExifFacts(vantrel::test::InsertAfterSoi(plain, MakeExifSegment(fields)));
  QVERIFY(facts.has_value());
  QCOMPARE(facts->PixelWidth, 100000);
  QCOMPARE(facts->PixelHeight, 70000);

  // Exif without the four tags: facts that are empty, not values made up by libexif.
  fields = {"", "", 0, 0, false, {}};
  facts = ReadExifFacts(vantrel::test::InsertAfterSoi(plain, MakeExifSegment(fields)));
  QVERIFY(facts.has_value());
  QVERIFY(facts->DateTime.empty() && facts->Model.empty());
  QCOMPARE(facts->PixelWidth, 0);
  QCOMPARE(facts->PixelHeight, 0);
}

// Generates main with a QCoreApplication rather than a QApplication, so the tests run without a
// window system.
QTEST_GUILESS_MAIN(TRulesTest)
#include "rules_test.moc"
