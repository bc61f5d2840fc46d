#pragma once
// What the commands that walk a folder share: the scan options (FOLDER, -r, -t, --max, --skip,
// --max-size, --json), the one-line progress on a terminal, and the folder scan with its
// callback rules.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "BulkRecover.h"

namespace CLI {
class App;
}

namespace vantrel::cli {

struct TScanOptions {
  std::string Folder;
  bool Subfolders = false;
  std::vector<std::string> Types;  // catalogue extensions; every one but "***" by default
  std::int32_t Max = 0;
  std::int32_t Skip = 0;
  std::int64_t MaxSizeMb = 30;
  bool Json = false;

  TScanOptions();
};

// Declares FOLDER and the scan options on command, their values parsed into options, which must
// outlive the parse.
void DeclareScanOptions(CLI::App& command, TScanOptions& options);

// The one-line progress kept up to date on a terminal; cleared before other output and at the
// end.
class TProgress {
 public:
  TProgress(std::ostream& err, bool enabled) : FErr(err), FEnabled(enabled) {}
  ~TProgress() { Clear(); }
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  void Show(const std::string& text);
  void Clear();

 private:
  std::ostream& FErr;
  bool FEnabled;
  bool FShown = false;
};

// Called for every delivered result file (index from 1) with its record, lent for the call.
using TDeliveredFile = std::function<void(std::int32_t Index, const TBulkImageInfo& Info)>;

// What a folder scan ended with.
struct TFolderScan {
  std::int32_t Result = 0;  // the ScanFolder result
  int ReadProblems = 0;     // files named on err for their read errors
  int Unreadable = 0;       // files skipped: none of their bytes could be read
  int TooLarge = 0;         // files skipped: larger than --max-size

  // Read errors and unreadable files make the run a failure; the outcome stands.
  bool Failed() const { return ReadProblems > 0 || Unreadable > 0; }
};

// The file limit handed to ScanFolder: --max, or for 0 the largest number the scanner's counter
// holds together with the skip count, so that the walk never stops for the count.
std::int32_t ScanFileLimit(const TScanOptions& options);

// Gives scanner the options' types and size limit and walks the folder, never asking to abort,
// with the progress showing files looked at and found. Every file with read errors is named on
// err, with its unreadable sectors, as the walk reaches it, and so is every file skipped because
// it cannot be read or is larger than --max-size. A scan without -r that finds no file of the
// chosen types in a folder with subfolders says on err that -r would scan them. Throws TInputError
// when the folder is missing or not a folder.
TFolderScan RunFolderScan(TBulkRecover& scanner, const TScanOptions& options, TProgress& progress,
                          std::ostream& err, const TDeliveredFile& onDelivered);

// The one line that ends a run with skipped files: "N files skipped: …" on err; nothing without.
void PrintSkippedSummary(std::ostream& err, const TFolderScan& scan, const TScanOptions& options);

}  // namespace vantrel::cli
