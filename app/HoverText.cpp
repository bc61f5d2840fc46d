/*
 * Builds the gallery's hover texts from plain strings and records. BuildHoverText lists a record's
 * facts in a fixed order, skips those the record lacks, and leaves path shortening to the function
 * its caller passes. ShortenPath and CutFirstDirectory implement one such rule, trimming leading
 * folders until the measured width fits. The number and date helpers format sizes and Exif dates
 * with the given or system locale's separators.
 */
#include "HoverText.h"

#include <cmath>

#include "RepairWords.h"

namespace vantrel::app {
namespace {

// "2009:05:17 10:20:30": 19 characters, the date's colons at 0-based positions 4 and 7.
constexpr int kExifDateLength = 19;
constexpr int kYearColon = 4;
constexpr int kMonthColon = 7;
constexpr QChar kPathDelimiter = u'/';
constexpr char kEllipsis[] = "...";

// Cuts the first folder of a non-empty folder part, keeping a leading delimiter.
QString CutFirstDirectory(QString Folder, QChar Delimiter) {
  // Worked: "/Photos/2009/" becomes "/.../2009/", then "/.../". The text ".../" becomes empty, and
  // "/" alone also becomes empty.
  if (Folder == Delimiter) return {};
  const bool rooted = Folder.startsWith(Delimiter);
  if (rooted) Folder.remove(0, 1);
  const QString dots = QString::fromLatin1(kEllipsis) + Delimiter;
  if (Folder.startsWith(dots)) Folder.remove(0, dots.size());
  const qsizetype next = Folder.indexOf(Delimiter);
  Folder = next >= 0 ? dots + Folder.mid(next + 1) : QString();
  return rooted ? Delimiter + Folder : Folder;
}

QString Dimensions(std::int32_t Width, std::int32_t Height) {
  return QStringLiteral("%1x%2").arg(Width).arg(Height);
}

QString Trimmed(const std::string& Text) {
  return QString::fromStdString(Text).trimmed();
}

}  // namespace

QString LocaliseExifDate(const QString& Text, QChar Separator) {
  // The length test comes first, so positions 4 and 7 always exist when they are read.
  if (Text.size() != kExifDateLength || Text[kYearColon] != u':' || Text[kMonthColon] != u':') {
    return Text;
  }
  QString localised = Text;
  localised[kYearColon] = Separator;
  localised[kMonthColon] = Separator;
  return localised;
}

QString LocaliseExifDate(const QString& Text) {
  return LocaliseExifDate(Text, DateSeparator(QLocale::system()));
}

QChar DateSeparator(const QLocale& Locale) {
  const QString format = Locale.dateFormat(QLocale::ShortFormat);
  bool quoted = false;
  // Quoted literals, the quotes themselves and letters are skipped, and the first other character
  // is the separator. "dd.MM.yyyy" gives ".", and a blank gives "/".
  for (const QChar c : format) {
    if (c == u'\'') quoted = !quoted;
    if (quoted || c == u'\'' || c.isLetter()) continue;
    return c.isSpace() ? QChar(u'/') : c;
  }
  return u'/';
}

QString FormatWholeNumber(double Value, const QString& GroupSeparator) {
  const long long rounded = std::llround(Value);
  QString digits = QString::number(rounded < 0 ? -rounded : rounded);
  // Separators go in from the right, on the digits without a sign: "1234567" gives "1234,567",
  // then "1,234,567". The sign is added afterwards.
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
    digits.insert(at, GroupSeparator);
  return rounded < 0 ? u'-' + digits : digits;
}

QString ShortenPath(const QString& Path, int MaxWidth, const TTextWidth& Width, QChar Delimiter) {
  QString drive = Path.size() >= 2 && Path[1] == u':' ? Path.left(2) : QString();
  const QString rest = Path.mid(drive.size());
  // Without a delimiter, lastIndexOf gives -1, so the folder is empty and the whole rest is the
  // name.
  const qsizetype lastDelimiter = rest.lastIndexOf(Delimiter);
  QString folder = rest.left(lastDelimiter + 1);
  const QString name = rest.mid(lastDelimiter + 1);
  const QString dots = QString::fromLatin1(kEllipsis) + Delimiter;
  // The name is never cut, so the result can stay wider than MaxWidth once the drive and folder
  // are gone.
  while (Width(drive + folder + name) > MaxWidth && (!drive.isEmpty() || !folder.isEmpty())) {
    // When only "/.../" is left, "C:/.../name" becomes ".../name": the drive goes, and the leading
    // delimiter with it.
    if (folder == Delimiter + dots) {
      drive.clear();
      folder = dots;
    } else if (!folder.isEmpty()) {
      folder = CutFirstDirectory(folder, Delimiter);
    } else {
      drive.clear();
    }
  }
  return drive + folder + name;
}

QString THoverText::StatusText() const {
  return Facts.join(QStringLiteral(", "));
}

QString THoverText::BalloonText() const {
  return (Facts + ThumbnailLines).join(QStringLiteral("\r\n"));
}

// A name without "/" has no folder part and is its own name part.
QString FolderPart(const QString& FileName) {
  return FileName.left(FileName.lastIndexOf(kPathDelimiter) + 1);
}

QString NamePart(const QString& FileName) {
  return FileName.mid(FileName.lastIndexOf(kPathDelimiter) + 1);
}

THoverText BuildHoverText(const TBulkImageInfo& Record,
                          const std::function<QString(const QString&)>& ShortenFolder,
                          const QString& GroupSeparator) {
  const QString fileName = QString::fromStdString(Record.FileName);
  THoverText text;
  text.Facts << QStringLiteral("File: ") + NamePart(fileName);
  text.Facts << QStringLiteral("Path: ") + ShortenFolder(FolderPart(fileName));
  // Sizes are shown in rounded kilobytes: 2,459,136 bytes is 2401.5 KB and shows as "2,402 KB"
  // with ",".
  if (Record.StreamSize != 0) {
    text.Facts << QStringLiteral("Size: %1 KB")
                      .arg(FormatWholeNumber(Record.StreamSize / 1024.0, GroupSeparator));
  }
  if (!Record.DateTime.empty())
    text.Facts << QStringLiteral("Date/Time: ") + Trimmed(Record.DateTime);
  if (Record.Width > 0 && Record.Height > 0) {
    text.Facts << QStringLiteral("Dimensions: ") + Dimensions(Record.Width, Record.Height);
  }
  if (!Record.Model.empty()) text.Facts << QStringLiteral("Model: ") + Trimmed(Record.Model);
  // A negative count hides its line. Because the min below is then negative, the loop adds no
  // thumbnail lines.
  if (Record.ThumbnailCount >= 0) {
    text.Facts << QStringLiteral("No. of thumbnails: %1").arg(Record.ThumbnailCount);
  }
  if (const std::string outcome = OutcomeText(OutcomeOf(Record)); !outcome.empty())
    text.Facts << QStringLiteral("Result: ") + QString::fromStdString(outcome);
  // Also bounded by the stored thumbnails, so a count larger than the vector never reads past its
  // end.
  const int count =
      std::min<int>(Record.ThumbnailCount, static_cast<int>(Record.Thumbnails.size()));
  for (int j = 0; j < count; ++j) {
    const TBulkThumbnail& thumb = Record.Thumbnails[static_cast<std::size_t>(j)];
    text.ThumbnailLines << QStringLiteral("%1) %2 (%3 bytes)")
                               .arg(j + 1)
                               .arg(Dimensions(thumb.Width, thumb.Height))
                               .arg(FormatWholeNumber(thumb.Size, GroupSeparator));
  }
  return text;
}

}  // namespace vantrel::app
