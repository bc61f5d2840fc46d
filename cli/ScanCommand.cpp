// vantrel-cli scan: the folder scanner with a callback that prints one line per delivered file.

#include <optional>
#include <sstream>

#include "BulkRecover.h"
#include "Commands.h"
#include "FileTypes.h"
#include "Json.h"

namespace vantrel::cli {
namespace {

struct TScanOptions {
  std::string Folder;
  bool Subfolders = false;
  std::vector<std::string> Types;
  std::int32_t Max = 0;
  std::int32_t Skip = 0;
  std::int64_t MaxSizeMb = 30;
  bool Json = false;
};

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

std::vector<std::string> DefaultTypes() {
  std::vector<std::string> types;
  for (const TFileType& type : kFileTypeCatalogue) {
    if (type.Extension != kAllFilesType) types.emplace_back(type.Extension);
  }
  return types;
}

TScanOptions ParseScanOptions(const std::vector<std::string>& args) {
  TScanOptions options;
  options.Types = DefaultTypes();
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw TUsageError(arg + " needs a value");
      return args[++i];
    };
    if (arg == "-r" || arg == "--subfolders") {
      options.Subfolders = true;
    } else if (arg == "-t" || arg == "--types") {
      options.Types = ParseTypes(value());
    } else if (arg == "--max") {
      options.Max =
          static_cast<std::int32_t>(ParseCount(arg, value(), TBulkRecover::kUnlimitedFiles));
    } else if (arg == "--skip") {
      options.Skip =
          static_cast<std::int32_t>(ParseCount(arg, value(), TBulkRecover::kUnlimitedFiles));
    } else if (arg == "--max-size") {
      options.MaxSizeMb = ParseCount(arg, value(), 9999);
    } else if (arg == "--json") {
      options.Json = true;
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      throw TUsageError("unknown option " + arg);
    } else if (options.Folder.empty()) {
      options.Folder = arg;
    } else {
      throw TUsageError("unexpected argument '" + arg + "'");
    }
  }
  if (options.Folder.empty()) throw TUsageError("scan needs a FOLDER");
  return options;
}

void PrintFileLine(std::ostream& out, std::int32_t index, const TBulkImageInfo& info, bool json) {
  std::ostringstream line;
  if (json) {
    line << "{\"index\":" << index << ",\"file\":" << JsonString(info.FileName)
         << ",\"analysis\":" << info.AnalysisResult << ",\"status\":" << int{info.Status}
         << ",\"header_rebuilt\":" << (info.HeaderRebuilt ? "true" : "false")
         << ",\"size\":" << info.StreamSize << ",\"width\":" << info.Width
         << ",\"height\":" << info.Height << ",\"thumbnails\":[";
    for (std::int32_t i = 0; i < info.ThumbnailCount; ++i) {
      const TBulkThumbnail& t = info.Thumbnails[static_cast<std::size_t>(i)];
      line << (i > 0 ? "," : "") << "{\"width\":" << t.Width << ",\"height\":" << t.Height
           << ",\"size\":" << t.Size << "}";
    }
    line << "]}";
  } else {
    line << index << "  " << info.FileName << "  analysis " << info.AnalysisResult << ", status "
         << int{info.Status} << ", " << info.StreamSize << " bytes, " << info.Width << "x"
         << info.Height << ", embedded images: " << info.ThumbnailCount;
    for (std::int32_t i = 0; i < info.ThumbnailCount; ++i) {
      const TBulkThumbnail& t = info.Thumbnails[static_cast<std::size_t>(i)];
      line << (i > 0 ? "; " : " (") << t.Width << "x" << t.Height << ", " << t.Size << " bytes";
    }
    if (info.ThumbnailCount > 0) line << ")";
  }
  out << line.str() << '\n';
}

// The one-line progress kept up to date on a terminal.
class TProgress {
 public:
  TProgress(std::ostream& err, bool enabled) : FErr(err), FEnabled(enabled) {}
  ~TProgress() { Clear(); }
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  void Show(std::int64_t seen, std::int64_t found) {
    if (!FEnabled) return;
    FErr << "\r\033[KScanning... " << seen << " files looked at, " << found << " found"
         << std::flush;
    FShown = true;
  }
  void Clear() {
    if (FShown) FErr << "\r\033[K" << std::flush;
    FShown = false;
  }

 private:
  std::ostream& FErr;
  bool FEnabled;
  bool FShown = false;
};

}  // namespace

int RunScan(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            bool showProgress) {
  const TScanOptions options = ParseScanOptions(args);
  TBulkRecover scanner;
  scanner.SetExtensions(options.Types);
  scanner.FMaxFileSize = options.MaxSizeMb * kBytesPerMegabyte;

  std::int64_t seen = 0;
  std::int64_t found = 0;
  TProgress progress(err, showProgress && !options.Json);
  const TBulkScanCallback callback = [&](std::int32_t index, const TBulkImageInfo& info,
                                         std::int32_t& abort) {
    abort = 0;
    ++seen;
    if (index > 0) {
      ++found;
      progress.Clear();
      PrintFileLine(out, index, info, options.Json);
    }
    progress.Show(seen, found);
  };
  std::int32_t result = 0;
  try {
    result =
        scanner.ScanFolder(options.Folder, options.Subfolders, options.Max, options.Skip, callback);
  } catch (const EScanReadError& error) {
    progress.Clear();
    out.flush();
    err << "vantrel-cli: " << error.what() << '\n';
    return kExitFailure;
  }
  progress.Clear();
  if (result == TBulkRecover::kFolderMissing) {
    err << "vantrel-cli: " << ScanResultMessage(result) << " (" << options.Folder << ")\n";
    return kExitUsage;
  }
  if (options.Json) {
    out << "{\"result\":" << result << ",\"message\":" << JsonString(ScanResultMessage(result))
        << ",\"found\":" << found << "}\n";
  } else {
    out << ScanResultMessage(result) << " " << found << (found == 1 ? " file" : " files")
        << " found.\n";
  }
  out.flush();
  return kExitDone;
}

}  // namespace vantrel::cli
