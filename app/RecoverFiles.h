#pragma once
// The file-system side of the Recover command, without a window: which folders are the same,
// creating output folders, writing an output file whole, and the set of source files that a
// recovery never writes. The output names themselves come from OutputNames.h, shared with
// vantrel-cli.

#include <QSet>
#include <QString>
#include <cstdint>
#include <span>

namespace vantrel::app {

// The percentage Part / Whole x 100 rounded to the nearest whole number, halves to the even
// neighbour (1 of 200 gives 0, 3 of 200 gives 2, 5 of 200 gives 2). 0 when Whole is not positive.
int RoundedPercent(std::int64_t Part, std::int64_t Whole);

// True when the two texts name the same folder: their long forms (links resolved, "." and ".."
// taken out) compared without regard to case. A folder that does not exist is compared by its
// absolute, cleaned path.
bool SameFolder(const QString& First, const QString& Second);

// Creates Folder with every missing level; true when it is a folder afterwards.
bool ForceFolder(const QString& Folder);

// Writes Bytes to Path, creating or replacing the file. The file is written beside the target
// and renamed over it only when every byte is written, so a failed write leaves whatever was at
// Path unchanged. False on any failure.
bool WriteWholeFile(const QString& Path, std::span<const std::uint8_t> Bytes);

// The source files of a recovery, by their long forms: an output name that leads to one of them
// (an empty prefix in the scanned folder, a link) is never written and never counted.
class TSourceFiles {
 public:
  void Add(const QString& Path);
  bool Contains(const QString& Path) const;
  // True when a regular file exists at Path and it is not a source.
  bool IsOutputFile(const QString& Path) const;

 private:
  QSet<QString> FPaths;
};

}  // namespace vantrel::app
