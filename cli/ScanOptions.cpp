#include "ScanOptions.h"

#include <optional>

#include "Commands.h"
#include "FileTypes.h"

namespace vantrel::cli {
namespace {

// The options dialog's largest size limit.
constexpr std::int64_t kMaxSizeLimitMb = 9999;

std::vector<std::string> ParseTypes(const std::string& text) {
  std::vector<std::string> types;
  for (const std::string& entry : SplitCommaText(text)) {
    const std::optional<std::string> type = FindFileType(entry);
    if (!type) throw TUsageError("unknown file type '" + entry + "'");
    types.push_back(*type);
  }
  if (types.empty()) throw TUsageError("--types needs at least one file type");
  return types;
}

std::int32_t ParseFileCount(const std::string& flag, const std::string& text) {
  return static_cast<std::int32_t>(ParseCount(flag, text, TBulkRecover::kUnlimitedFiles));
}

}  // namespace

TScanOptions::TScanOptions() {
  for (const TFileType& type : kFileTypeCatalogue) {
    if (type.Extension != kAllFilesType) Types.emplace_back(type.Extension);
  }
}

const std::string& TakeValue(const std::vector<std::string>& args, std::size_t& i) {
  if (i + 1 >= args.size()) throw TUsageError(args[i] + " needs a value");
  return args[++i];
}

bool TakeScanArgument(const std::vector<std::string>& args, std::size_t& i, TScanOptions& options) {
  const std::string& arg = args[i];
  if (arg == "-r" || arg == "--subfolders") {
    options.Subfolders = true;
  } else if (arg == "-t" || arg == "--types") {
    options.Types = ParseTypes(TakeValue(args, i));
  } else if (arg == "--max") {
    options.Max = ParseFileCount(arg, TakeValue(args, i));
  } else if (arg == "--skip") {
    options.Skip = ParseFileCount(arg, TakeValue(args, i));
  } else if (arg == "--max-size") {
    options.MaxSizeMb = ParseCount(arg, TakeValue(args, i), kMaxSizeLimitMb);
  } else if (arg == "--json") {
    options.Json = true;
  } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
    return false;
  } else if (options.Folder.empty()) {
    options.Folder = arg;
  } else {
    throw TUsageError("unexpected argument '" + arg + "'");
  }
  return true;
}

void RequireFolder(const TScanOptions& options, const std::string& command) {
  if (options.Folder.empty()) throw TUsageError(command + " needs a FOLDER");
}

void RejectOption(const std::string& arg) {
  throw TUsageError("unknown option " + arg);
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

std::int32_t RunFolderScan(TBulkRecover& scanner, const TScanOptions& options, TProgress& progress,
                           const TDeliveredFile& onDelivered) {
  scanner.SetExtensions(options.Types);
  scanner.FMaxFileSize = options.MaxSizeMb * kBytesPerMegabyte;
  std::int64_t seen = 0;
  std::int64_t found = 0;
  const TBulkScanCallback callback = [&](std::int32_t index, const TBulkImageInfo& info,
                                         std::int32_t& abort) {
    abort = 0;
    ++seen;
    if (index > 0) {
      ++found;
      progress.Clear();
      onDelivered(index, info);
    }
    progress.Show("Scanning... " + std::to_string(seen) + " files looked at, " +
                  std::to_string(found) + " found");
  };
  const std::int32_t result =
      scanner.ScanFolder(options.Folder, options.Subfolders, options.Max, options.Skip, callback);
  progress.Clear();
  if (result == TBulkRecover::kFolderMissing) {
    throw TInputError(ScanResultMessage(result) + " (" + options.Folder + ")");
  }
  return result;
}

}  // namespace vantrel::cli
