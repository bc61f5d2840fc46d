/*
 * Declares the options shared by scan and recover, with validators that reject or rewrite bad
 * values, and drives the folder scanner with them. RunFolderScan sets the chosen types, size
 * limit, count limit and skip on the scanner. Its callback names read errors and skipped files on
 * err, counts them in a TFolderScan and passes each delivered file to the caller. TProgress keeps
 * a one-line status on err that every message clears first. PrintSkippedSummary turns the counts
 * into one closing line.
 */
#include "ScanOptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>

#include "Commands.h"
#include "EntryKind.h"
#include "FileTypes.h"

namespace vantrel::cli {
namespace {

namespace fs = std::filesystem;

// The options dialog's largest size limit.
constexpr std::int64_t kMaxSizeLimitMb = 9999;

// {"JPG","THM"} gives "JPG,THM", and an empty list gives an empty string.
std::string JoinWithCommas(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    text += (text.empty() ? "" : ",") + part;
  }
  return text;
}

// A whole number from 0 to maximum in decimal digits, without blanks or a plus sign.
CLI::Validator WholeNumber(std::int64_t maximum) {
  return CLI::Validator(
      [maximum](std::string& text) -> std::string {
        std::int64_t value = 0;
        // from_chars reads no blanks or '+', so " 5" and "+5" fail. "5x" fails because end stops
        // short, "-1" parses but is below 0, and a number too big for int64 fails with an
        // out-of-range error.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size() && value >= 0 &&
            value <= maximum) {
          return {};
        }
        return "expects a whole number from 0 to " + std::to_string(maximum) + ", not '" + text +
               "'";
      },
      "0 to " + std::to_string(maximum));
}

// Rewrites a -t list in the catalogue's spelling of its types: at least one, each a catalogue
// type in any case.
CLI::Validator FileTypeList() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // Each entry is replaced in place by its catalogue spelling, so the joined text passed on
        // to the option function is already normalised.
        std::vector<std::string> types = SplitCommaText(text);
        for (std::string& entry : types) {
          const std::optional<std::string> type = FindFileType(entry);
          if (!type) return "unknown file type '" + entry + "'";
          entry = *type;
        }
        // Checked after the loop, so a bad entry fails first and only text with no entries at all
        // fails here.
        if (types.empty()) return "needs at least one file type";
        text = JoinWithCommas(types);
        return {};
      },
      "");
}

}  // namespace

// The default list is the whole catalogue minus the all-files type.
TScanOptions::TScanOptions() {
  for (const TFileType& type : kFileTypeCatalogue) {
    if (type.Extension != kAllFilesType) Types.emplace_back(type.Extension);
  }
}

void DeclareScanOptions(CLI::App& command, TScanOptions& options) {
  command.add_option("FOLDER", options.Folder, "the folder to scan")->required();
  command.add_flag("-r,--subfolders", options.Subfolders, "scan subfolders too");
  // The function runs on the transformed text and replaces the default list as a whole. The help
  // shows the constructor's list as the default.
  command
      .add_option_function<std::string>(
          "-t,--types",
          [&options](const std::string& types) { options.Types = SplitCommaText(types); },
          "comma-separated file types, any case (JPEG is JPG); \"***\" scans every file")
      ->transform(FileTypeList())
      ->type_name("TYPES")
      ->default_str(JoinWithCommas(options.Types));
  command.add_option("--max", options.Max, "stop after N result files, 0 for no limit")
      ->check(WholeNumber(TBulkRecover::kUnlimitedFiles))
      ->type_name("N")
      ->capture_default_str();
  command.add_option("--skip", options.Skip, "do not report the first N result files")
      ->check(WholeNumber(TBulkRecover::kUnlimitedFiles))
      ->type_name("N")
      ->capture_default_str();
  command.add_option("--max-size", options.MaxSizeMb, "do not read files larger than MB megabytes")
      ->check(WholeNumber(kMaxSizeLimitMb))
      ->type_name("MB")
      ->capture_default_str();
  command.add_flag("--json", options.Json, "print JSON Lines");
}

void TProgress::Show(const std::string& text) {
  if (!FEnabled) return;
  // Carriage return, then erase to end of line, so each status overwrites the previous one on a
  // single terminal line.
  FErr << "\r\033[K" << text << std::flush;
  FShown = true;
}

void TProgress::Clear() {
  // Writes only when something was shown, so a disabled progress never emits control codes.
  if (FShown) FErr << "\r\033[K" << std::flush;
  FShown = false;
}

std::int32_t ScanFileLimit(const TScanOptions& options) {
  // With no --max, the limit is the int32 maximum less Skip, so limit plus Skip never exceeds it:
  // Skip 10 gives 2147483637.
  if (options.Max > 0) return options.Max;
  return std::numeric_limits<std::int32_t>::max() - std::max<std::int32_t>(options.Skip, 0);
}

namespace {

constexpr const char* kProgram = "vantrel-cli: ";

// Why the file cannot be opened, asked again of the system, since the scanner keeps no reason.
std::string OpenFailure(const std::string& path) {
  // The open is repeated only to get errno for the message, and the descriptor is closed at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return "not read whole";
  }
  return std::strerror(errno);
}

bool HasSubfolder(const std::string& folder) {
  std::error_code error;
  // Any iteration error ends the loop with false, and an entry whose kind cannot be read does not
  // count as a subfolder.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code kindError;
    if (it->is_directory(kindError)) return true;
  }
  return false;
}

// Names a picked file that was not read on err, counting it in scan.
void ReportSkippedFile(const TBulkImageInfo& info, const TScanOptions& options, std::ostream& err,
                       TFolderScan& scan) {
  if (info.AnalysisResult == TBulkRecover::kTooLarge) {
    err << kProgram << info.FileName << ": larger than --max-size (" << options.MaxSizeMb
        << " MB), skipped\n";
    ++scan.TooLarge;
  } else if (info.AnalysisResult == TBulkRecover::kUnreadable) {
    // A file that opened but gave no byte is named with its read error already.
    if (info.ReadProblem.empty()) {
      err << kProgram << info.FileName << ": cannot be read (" << OpenFailure(info.FileName)
          << "), skipped\n";
    }
    ++scan.Unreadable;
  }
}

}  // namespace

TFolderScan RunFolderScan(TBulkRecover& scanner, const TScanOptions& options, TProgress& progress,
                          std::ostream& err, const TDeliveredFile& onDelivered) {
  RequireFolder(options.Folder);
  scanner.SetExtensions(options.Types);
  scanner.FMaxFileSize = options.MaxSizeMb * kBytesPerMegabyte;
  TFolderScan scan;
  std::int64_t seen = 0;
  std::int64_t found = 0;
  std::int64_t picked = 0;  // files of the chosen types, read or not
  const TBulkScanCallback callback = [&](std::int32_t index, const TBulkImageInfo& info,
                                         std::int32_t& abort) {
    // Reset on every call, so this callback never asks the scanner to stop.
    abort = 0;
    ++seen;
    if (!info.ReadProblem.empty()) {
      // Each err message clears the status first, so it does not land on the end of the progress
      // text.
      progress.Clear();
      err << kProgram << "read error: " << info.ReadProblem << '\n';
      ++scan.ReadProblems;
    }
    // Index -1 with a name is a picked file the scanner did not read. Only a positive index is a
    // delivered file.
    if (index == -1 && !info.FileName.empty()) {
      progress.Clear();
      ReportSkippedFile(info, options, err, scan);
    }
    if (!info.FileName.empty()) ++picked;
    if (index > 0) {
      ++found;
      progress.Clear();
      onDelivered(index, info);
    }
    progress.Show("Scanning... " + std::to_string(seen) + " files looked at, " +
                  std::to_string(found) + " found");
  };
  scan.Result = scanner.ScanFolder(options.Folder, options.Subfolders, ScanFileLimit(options),
                                   options.Skip, callback);
  progress.Clear();
  // A missing folder becomes an input error after the progress line is cleared; other results are
  // left to the caller.
  if (scan.Result == TBulkRecover::kFolderMissing) {
    throw TInputError(ScanResultMessage(scan.Result) + " (" + options.Folder + ")");
  }
  // The hint needs a scan without -r that picked nothing, in a folder holding at least one
  // subfolder.
  if (!options.Subfolders && picked == 0 && HasSubfolder(options.Folder)) {
    err << kProgram << "no files in " << options.Folder
        << " itself; add -r to scan its subfolders\n";
  }
  return scan;
}

void PrintSkippedSummary(std::ostream& err, const TFolderScan& scan, const TScanOptions& options) {
  // 2 unreadable and 1 too large with --max-size 50 prints "vantrel-cli: 3 files skipped: 2
  // unreadable, 1 larger than --max-size (50 MB)". With none, nothing is printed.
  const int skipped = scan.Unreadable + scan.TooLarge;
  if (skipped == 0) return;
  std::string reasons;
  if (scan.Unreadable > 0) reasons = std::to_string(scan.Unreadable) + " unreadable";
  if (scan.TooLarge > 0) {
    reasons += (reasons.empty() ? "" : ", ") + std::to_string(scan.TooLarge) +
               " larger than --max-size (" + std::to_string(options.MaxSizeMb) + " MB)";
  }
  err << kProgram << skipped << (skipped == 1 ? " file" : " files") << " skipped: " << reasons
      << '\n';
}

}  // namespace vantrel::cli
