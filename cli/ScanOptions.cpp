#include "ScanOptions.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <optional>

#include "Commands.h"
#include "FileTypes.h"

namespace vantrel::cli {
namespace {

// The options dialog's largest size limit.
constexpr std::int64_t kMaxSizeLimitMb = 9999;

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
        std::vector<std::string> types = SplitCommaText(text);
        for (std::string& entry : types) {
          const std::optional<std::string> type = FindFileType(entry);
          if (!type) return "unknown file type '" + entry + "'";
          entry = *type;
        }
        if (types.empty()) return "needs at least one file type";
        text = JoinWithCommas(types);
        return {};
      },
      "");
}

}  // namespace

TScanOptions::TScanOptions() {
  for (const TFileType& type : kFileTypeCatalogue) {
    if (type.Extension != kAllFilesType) Types.emplace_back(type.Extension);
  }
}

void DeclareScanOptions(CLI::App& command, TScanOptions& options) {
  command.add_option("FOLDER", options.Folder, "the folder to scan")->required();
  command.add_flag("-r,--subfolders", options.Subfolders, "scan subfolders too");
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
  FErr << "\r\033[K" << text << std::flush;
  FShown = true;
}

void TProgress::Clear() {
  if (FShown) FErr << "\r\033[K" << std::flush;
  FShown = false;
}

TFolderScan RunFolderScan(TBulkRecover& scanner, const TScanOptions& options, TProgress& progress,
                          std::ostream& err, const TDeliveredFile& onDelivered) {
  scanner.SetExtensions(options.Types);
  scanner.FMaxFileSize = options.MaxSizeMb * kBytesPerMegabyte;
  TFolderScan scan;
  std::int64_t seen = 0;
  std::int64_t found = 0;
  const TBulkScanCallback callback = [&](std::int32_t index, const TBulkImageInfo& info,
                                         std::int32_t& abort) {
    abort = 0;
    ++seen;
    if (!info.ReadProblem.empty()) {
      progress.Clear();
      err << "vantrel-cli: read error: " << info.ReadProblem << '\n';
      ++scan.ReadProblems;
    }
    if (index > 0) {
      ++found;
      progress.Clear();
      onDelivered(index, info);
    }
    progress.Show("Scanning... " + std::to_string(seen) + " files looked at, " +
                  std::to_string(found) + " found");
  };
  scan.Result =
      scanner.ScanFolder(options.Folder, options.Subfolders, options.Max, options.Skip, callback);
  progress.Clear();
  if (scan.Result == TBulkRecover::kFolderMissing) {
    throw TInputError(ScanResultMessage(scan.Result) + " (" + options.Folder + ")");
  }
  return scan;
}

}  // namespace vantrel::cli
