#pragma once
// TBulkRecover: the folder scanner. It walks a folder (optionally with its subfolders), picks
// files by their extension slots, reads each picked file whole, runs the recovery engine on it
// and hands its caller one TBulkImageInfo per file through a callback. It has no user interface:
// it counts, limits and stops as its caller tells it.

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileReader.h"
#include "JPEGRecover.h"
#include "MemoryStream.h"

namespace vantrel {

// One embedded JPEG image of a scanned file.
struct TBulkThumbnail {
  std::unique_ptr<TMemoryStream> Stream;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::uint32_t Size = 0;
};

// One scanned file's result record.
struct TBulkImageInfo {
  std::string FileName;
  bool HeaderRebuilt = true;
  std::int32_t ThumbnailCount = 0;
  std::unique_ptr<TMemoryStream> Stream;  // the recovered main image, or none
  std::uint8_t Status = 0;  // 0 none, 1 same size as the source, 2 a prefix of it, 3 otherwise
  std::vector<TBulkThumbnail> Thumbnails;  // the largest pixel area first
  std::int32_t AnalysisResult = 0;         // 9998 above the size limit, 9999 unreadable
  bool Selected = false;
  std::string DateTime;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::string Model;
  std::uint32_t StreamSize = 0;
  // What the repair did to the main image, with Stream: the edits the delivered stream carries,
  // and whether an Exif stream found further on was taken instead of the file's start
  // (RepairWords.h says them in words).
  std::vector<TRepairEdit> Edits;
  bool ExifStreamTaken = false;
  // Read errors of the file: its sectors (numbered from 1) that could not be read and were given
  // as zeros, and ReadProblemText naming the file and them; both empty when it read cleanly.
  std::vector<std::int64_t> UnreadableSectors;
  std::string ReadProblem;
};

// A whole file in memory.
using TDynamicByteArray = std::vector<std::uint8_t>;

// Called for every picked file and every heartbeat. Index: the running number of a delivered
// result file; -2 a result file within the skip count; -1 a picked file without a result, or a
// heartbeat (Info then holds no file name and no streams). The record and its streams are lent
// until the call returns. The callback must assign Abort on every call; non-zero stops the walk.
using TBulkScanCallback =
    std::function<void(std::int32_t Index, const TBulkImageInfo& Info, std::int32_t& Abort)>;

// An input/output error while reading a file that was opened; the message names the file.
class EScanReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The safeguards of TBulkRecover::RepairMainImage. The programs always run with both on; a
// measurement switches them off to show what they keep from the user.
struct TRepairPolicy {
  bool KeepCleanStreams = true;  // a stream that decodes cleanly comes back unedited
  bool RankCandidates = true;    // off: the repair with every edit is delivered as it is
};

class TBulkRecover {
 public:
  static constexpr int kSlotCount = 21;
  static constexpr std::int64_t kDefaultMaxFileSize = 0x1E00000;  // 30 MiB keeps huge files out
  static constexpr std::int32_t kUnlimitedFiles = 99999;
  static constexpr int kHeartbeatEvery = 100;      // unpicked files in a row before a heartbeat
  static constexpr std::int32_t kEditBudget = 20;  // counted edits after which the loop stops
  // ScanFolder results.
  static constexpr std::int32_t kScanCompleted = 0;
  static constexpr std::int32_t kMaximumReached = -1;
  static constexpr std::int32_t kAborted = -2;
  static constexpr std::int32_t kFolderMissing = 1001;
  // AnalysisResult of a file that was not read.
  static constexpr std::int32_t kTooLarge = 9998;
  static constexpr std::int32_t kUnreadable = 9999;

  // Files are read through Reader, which must outlive the scanner; by default the system's.
  TBulkRecover();
  explicit TBulkRecover(const TFileReader& Reader);

  // Sets every slot to three spaces, then copies the entries into the slots in order; an entry
  // is cut to its first three characters; entries after the 21st are ignored.
  void SetExtensions(const std::vector<std::string>& Extensions);

  // Walks Folder depth first in the system's listing order and calls Callback as described at
  // TBulkScanCallback. Returns 0 when every entry was seen, -1 when the maximum number of result
  // files was reached, -2 when the callback asked to abort, 1001 when Folder is not an existing
  // directory (no callback then). A file with read errors is read around them (ReadWholeFile):
  // its unreadable sectors are zeros and UnreadableSectors and ReadProblem name them; a file of
  // which no byte can be read is delivered with index -1 and AnalysisResult 9999, named the same
  // way, and the walk goes on.
  std::int32_t ScanFolder(const std::string& Folder, bool IncludeSubfolders, std::int32_t MaxFiles,
                          std::int32_t SkipFiles, const TBulkScanCallback& Callback);

  // Re-processes one file for saving, with a fresh engine whose trailing-data switch is this
  // scanner's FRemoveTrailingGarbage and no size limit: for a JPG or THM file whose analysis gives
  // 0, the repaired main image when Repair is set; the embedded images, the largest first, when
  // ExtractEmbedded is set. Info is filled afresh (Status and AnalysisResult stay 0) and every
  // stream in it belongs to the caller. A file that cannot be opened or read whole gives the
  // empty record; one with read errors is read around them as the scan does, and they are named
  // in Info. Throws EScanReadError, naming the file, when no byte of it can be read.
  void RecoverFile(const std::string& FileName, bool Repair, bool ExtractEmbedded,
                   TBulkImageInfo& Info);

  // The repair loop on a stream that Engine analysed with result 0 and whose edit list is empty:
  // each defect becomes an edit and the stream is rebuilt from Data with all edits so far, until
  // no defect is left, an edit cures nothing, or more than kEditBudget edits were counted; then a
  // realign edit may follow a single cut. Do no harm: a stream whose start the analysis rebuilt
  // or took from further on, but that decodes cleanly as it stands, comes back as it stands
  // (KeepOwnStart); when the finder reports anything, the
  // stream is first judged by a strict decode (JudgeStream); one that decodes cleanly comes back
  // unedited, unless its picture changes colour behind a run of zeroed sectors (lost data that the
  // decode fell back into step behind). After the loop the repair, the repair less its realign and
  // the unedited stream are ranked (DecodesBetter) and the best delivered, the fewer edits on a
  // tie, the realign on a tie with such a seam; when that is the unedited stream, runs of zeroed
  // sectors are tried one by one. Last, a stream whose scan was cut off before its end marker is
  // completed (TJpegRecover::FinishCutOff) when the completed stream decodes better. The edit
  // list holds the edits of the delivered stream. Returns the repaired stream, owned by the caller.
  static std::unique_ptr<TMemoryStream> RepairMainImage(TJpegRecover& Engine, TBytes Data,
                                                        const TRepairPolicy& Policy = {});
  struct TMeasuredImage {
    std::uint32_t StreamSize = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
  };
  // Size of the stream and the frame size its SOF0 gives (zeros without a stream or a usable
  // frame header); overwrites Engine's frame geometry.
  static TMeasuredImage MeasureRepairedImage(TJpegRecover& Engine, const TMemoryStream* Stream);
  // True when Bytes is at least as long as the stream and starts with the stream's bytes.
  static bool StreamIsPrefix(const TMemoryStream& Stream, const TDynamicByteArray& Bytes);

  // True when the name's extension, upper-cased and without its dot, equals a slot's text (a
  // "JPG" slot also takes "JPEG") or a slot holds "***".
  bool MatchesExtension(const std::string& FileName) const;

  // Reads the whole file into Bytes with the system's reader. False when it cannot be opened or
  // not every byte could be read; throws EScanReadError on an input/output error after a
  // successful open.
  static bool LoadWholeFile(const std::string& FileName, TDynamicByteArray& Bytes);
  // Clears FileName, the read errors and the repair's edits, frees Stream and every thumbnail's
  // stream, empties Thumbnails.
  static void ClearImageInfo(TBulkImageInfo& Info);
  // Swaps the first thumbnail of strictly largest pixel area to position 0.
  static void PutLargestThumbnailFirst(TBulkImageInfo& Info);

  // ======== State ========
  std::unique_ptr<TJpegRecover> FEngine;  // only inside a call
  std::int32_t FAbort = 0;
  std::int32_t FSkipCount = 0;
  std::int32_t FMaxCount = 0;
  std::int32_t FCount = 0;
  // 64 bits, so that the largest size the options allow (9999 MB) does not overflow.
  std::int64_t FMaxFileSize = kDefaultMaxFileSize;
  bool FRemoveTrailingGarbage = true;
  std::array<std::array<char, 3>, kSlotCount> FExtensions{};
  const TFileReader* FReader;

 private:
  struct TWalk;
  std::int32_t WalkFolder(std::string Folder, TWalk& Walk);
  void ListEntries(const std::string& Folder, DIR* Dir, TWalk& Walk);
  void ProcessFile(const std::string& FileName, std::int64_t ListedSize, TWalk& Walk);
  // Reads the file through FReader, its read errors named in Info; true when it can be processed.
  bool ReadFile(const std::string& FileName, TDynamicByteArray& Bytes, TBulkImageInfo& Info) const;
  void RunMainImageBranch(const TDynamicByteArray& Bytes, TBulkImageInfo& Info);
  // Copies the engine's edits, Exif stream offset and header flag after RepairMainImage into Info.
  void KeepRepairFacts(TBulkImageInfo& Info) const;
  void FindEmbedded(const TDynamicByteArray& Bytes, TBulkImageInfo& Info);
  static bool OnWalkPath(const TWalk& Walk, const struct stat& Folder);
};

// The status-bar and message-box wording of a ScanFolder result.
std::string ScanResultMessage(std::int32_t Result);

}  // namespace vantrel
