/*
 * A rounded progress percentage, a folder comparison on resolved paths and home expansion of a
 * leading tilde, for the Recover command.
 */
#include "RecoverFiles.h"

#include <QDir>
#include <QFileInfo>

namespace vantrel::app {
namespace {

// The long form of a path: links resolved when it exists, else absolute and cleaned.
QString LongForm(const QString& Path) {
  const QFileInfo info(Path);
  const QString canonical = info.canonicalFilePath();
  // canonicalFilePath is empty for a path that does not exist, which picks the cleaned absolute
  // path instead.
  return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}  // namespace

int RoundedPercent(std::int64_t Part, std::int64_t Whole) {
  if (Whole <= 0) return 0;
  const std::int64_t scaled = Part * 100;
  std::int64_t quotient = scaled / Whole;
  const std::int64_t twiceRest = (scaled % Whole) * 2;
  // Rounds on twice the remainder: 3 of 200 gives quotient 1 and twiceRest 200, a tie with an odd
  // quotient, so 2.
  if (twiceRest > Whole || (twiceRest == Whole && quotient % 2 != 0)) ++quotient;
  return static_cast<int>(quotient);
}

bool SameFolder(const QString& First, const QString& Second) {
  return LongForm(First).compare(LongForm(Second), Qt::CaseInsensitive) == 0;
}

QString WithHomeExpanded(const QString& Text) {
  if (Text == QStringLiteral("~")) return QDir::homePath();
  if (Text.startsWith(QStringLiteral("~/"))) return QDir::homePath() + Text.mid(1);
  return Text;
}

}  // namespace vantrel::app
