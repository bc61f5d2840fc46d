#pragma once
// Writing the outputs of one recovery, shared by the command line and the desktop program.
//
// Which file a run may replace is decided through the file system, never by comparing names, so
// that the rules hold on case-insensitive memory cards (FAT, exFAT), where "a.jpg" and "A.JPG" are
// one file:
// - a source the scan listed is never written;
// - a file that existed before the run is replaced only when it is an earlier output: the prefix
//   is not empty, the output's name starts with the prefix (letters in any case, as the overwrite
//   check lists entries) and the file is not a listed source. With an empty prefix no existing
//   file is replaced;
// - outputs of one run never replace each other: an output whose name this run has already
//   written gets "~2", "~3", ... before its extension instead.
// Whether the user agreed to replace earlier outputs (the overwrite question, --overwrite) is
// the caller's check, before the run.

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vantrel {

enum class TSaveOutcome {
  Saved,        // Path holds the bytes
  NoFolder,     // the output's folder could not be created
  Refused,      // a file that must not be replaced is at Path
  WriteFailed,  // writing failed; whatever was at Path is unchanged
};

struct TSaveResult {
  TSaveOutcome Outcome = TSaveOutcome::WriteFailed;
  std::string Path;    // the path written to, or the one that could not be written
  std::string Reason;  // why not, in words; empty when saved
};

// Creates Folder with every missing level; true when it is a folder afterwards.
bool ForceOutputFolder(const std::string& Folder);

class TOutputWriter {
 public:
  // Prefix as the output names carry it (taken through NamePartText).
  explicit TOutputWriter(std::string_view Prefix);

  // A file the scan listed: never written, never counted. A path that does not exist is ignored.
  void AddSource(const std::string& Path);
  bool IsSource(const std::string& Path) const;
  // True when a regular file is at Path and it is not a source.
  bool IsOutputFile(const std::string& Path) const;

  // Writes Bytes as the output named Path, under the rules above: to Path, or to Path numbered
  // with "~N" when this run already wrote Path. A new file is created exclusively; an earlier
  // output is replaced by a file written beside it and renamed over it, so that a failed write
  // leaves it unchanged.
  TSaveResult Save(const std::string& Path, std::span<const std::uint8_t> Bytes);

 private:
  using TFileId = std::pair<dev_t, ino_t>;
  enum class TSlot { Free, Replaceable, WrittenThisRun, Protected };
  TSlot SlotOf(const std::string& Path) const;
  bool IsEarlierOutputName(const std::string& Path) const;
  TSaveResult Write(const std::string& Path, std::span<const std::uint8_t> Bytes, bool Replace);

  std::string FPrefix;
  std::set<TFileId> FSources;
  std::set<TFileId> FWritten;  // every file this run wrote
};

}  // namespace vantrel
