#pragma once
// The texts the gallery shows for an entry: the localised Exif date, the "%.0n" number form, the
// path shortening rule and the hover facts of a record. Pure functions: no window is needed.

#include <QChar>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <functional>

#include "BulkRecover.h"

namespace vantrel::app {

// When Text is exactly 19 characters long with ":" as its 5th and 8th characters (an Exif date
// "2009:05:17 10:20:30"), those two become Separator; any other text is returned unchanged.
QString LocaliseExifDate(const QString& Text, QChar Separator);
// The same with the date separator of the system's default locale.
QString LocaliseExifDate(const QString& Text);

// The separator between the parts of Locale's short date format; "/" when that format has no
// single separator character other than a blank (as in the C locale's "d MMM yyyy").
QChar DateSeparator(const QLocale& Locale);

// Value rounded to a whole number (halves away from zero) with GroupSeparator between groups of
// three digits: the "%.0n" form, 2401.5 gives "2,402" with ",".
QString FormatWholeNumber(double Value, const QString& GroupSeparator);

// Measures a text's width in pixels.
using TTextWidth = std::function<int(const QString&)>;

// The minimise-name rule: Path is split into a drive ("C:" when its second character is ":"),
// a folder part up to its last Delimiter and a name part. While the rejoined text is wider than
// MaxWidth and the drive or the folder is not empty, the first folder is cut ("\Photos\2009\"
// becomes "\...\2009\"), "\...\" becomes "...\" with the drive dropped, and an empty folder drops
// the drive. C:\Photos\2009\May\ shortens to C:\...\2009\May\, C:\...\May\, C:\...\, ...\.
QString ShortenPath(const QString& Path, int MaxWidth, const TTextWidth& Width, QChar Delimiter);

// The hover text of one gallery record, part by part.
struct THoverText {
  // "File: ...", "Path: ...", "Size: ... KB", ... in order; last, for a main image, what the
  // repair made of it ("Result: intact", "Result: repaired (cut, realign)").
  QStringList Facts;
  QStringList ThumbnailLines;  // "1) 160x120 (5,432 bytes)" per embedded image

  // The facts joined by ", " (status bar panel 0).
  QString StatusText() const;
  // Facts and thumbnail lines, one per line, joined by CR LF (balloon hint).
  QString BalloonText() const;
};

// The path shown is the folder part of Record.FileName with its trailing delimiter, passed
// through ShortenFolder; the "%.0n" numbers use GroupSeparator.
THoverText BuildHoverText(const TBulkImageInfo& Record,
                          const std::function<QString(const QString&)>& ShortenFolder,
                          const QString& GroupSeparator);

// Split of a scanner path at its last delimiter: the folder with the delimiter, and the name.
QString FolderPart(const QString& FileName);
QString NamePart(const QString& FileName);

}  // namespace vantrel::app
