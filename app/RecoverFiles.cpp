#include "RecoverFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace vantrel::app {
namespace {

// The long form of a path: links resolved when it exists, else absolute and cleaned.
QString LongForm(const QString& Path) {
  const QFileInfo info(Path);
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}  // namespace

int RoundedPercent(std::int64_t Part, std::int64_t Whole) {
  if (Whole <= 0) return 0;
  const std::int64_t scaled = Part * 100;
  std::int64_t quotient = scaled / Whole;
  const std::int64_t twiceRest = (scaled % Whole) * 2;
  if (twiceRest > Whole || (twiceRest == Whole && quotient % 2 != 0)) ++quotient;
  return static_cast<int>(quotient);
}

bool SameFolder(const QString& First, const QString& Second) {
  return LongForm(First).compare(LongForm(Second), Qt::CaseInsensitive) == 0;
}

bool ForceFolder(const QString& Folder) {
  if (!QFileInfo(Folder).isDir()) QDir().mkpath(Folder);
  return QFileInfo(Folder).isDir();
}

bool WriteWholeFile(const QString& Path, std::span<const std::uint8_t> Bytes) {
  QSaveFile file(Path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const auto size = static_cast<qint64>(Bytes.size());
  // Without a commit the partial file beside the target is removed when `file` goes.
  if (file.write(reinterpret_cast<const char*>(Bytes.data()), size) != size) return false;
  return file.commit();
}

void TSourceFiles::Add(const QString& Path) {
  const QString canonical = QFileInfo(Path).canonicalFilePath();
  if (!canonical.isEmpty()) FPaths.insert(canonical);
}

bool TSourceFiles::Contains(const QString& Path) const {
  const QString canonical = QFileInfo(Path).canonicalFilePath();
  return !canonical.isEmpty() && FPaths.contains(canonical);
}

bool TSourceFiles::IsOutputFile(const QString& Path) const {
  return QFileInfo(Path).isFile() && !Contains(Path);
}

}  // namespace vantrel::app
