// vantrel-cli scan: the folder scanner with a callback that prints one line per delivered file.

#include <CLI/CLI.hpp>
#include <memory>
#include <sstream>

#include "BulkRecover.h"
#include "Commands.h"
#include "Json.h"
#include "ScanOptions.h"

namespace vantrel::cli {
namespace {

// Builds the line in memory and writes it in one go. The JSON form carries the file name as a path
// member, so a name that is not UTF-8 also gets its base64 form.
void PrintFileLine(std::ostream& out, std::int32_t index, const TBulkImageInfo& info, bool json) {
  std::ostringstream line;
  if (json) {
    line << "{\"index\":" << index << "," << JsonPathMember("file", info.FileName)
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
    // The text form lists embedded images in parentheses, separated by semicolons, e.g. "(160x120,
    // 5000 bytes; 80x60, 1200 bytes)"; with none there are no parentheses.
    for (std::int32_t i = 0; i < info.ThumbnailCount; ++i) {
      const TBulkThumbnail& t = info.Thumbnails[static_cast<std::size_t>(i)];
      line << (i > 0 ? "; " : " (") << t.Width << "x" << t.Height << ", " << t.Size << " bytes";
    }
    if (info.ThumbnailCount > 0) line << ")";
  }
  out << line.str() << '\n';
}

int RunScan(const TScanOptions& options, std::ostream& out, std::ostream& err, bool showProgress) {
  TBulkRecover scanner;
  // Counts only delivered files, whose lines the callback prints as the scan goes.
  std::int64_t found = 0;
  // Progress goes to err and is off for JSON, whatever showProgress says.
  TProgress progress(err, showProgress && !options.Json);
  const TFolderScan scan = RunFolderScan(scanner, options, progress, err,
                                         [&](std::int32_t index, const TBulkImageInfo& info) {
                                           ++found;
                                           PrintFileLine(out, index, info, options.Json);
                                         });
  const std::int32_t result = scan.Result;
  if (options.Json) {
    out << "{\"result\":" << result << ",\"message\":" << JsonString(ScanResultMessage(result))
        << ",\"found\":" << found << "}\n";
  } else {
    // One delivered file prints the result message followed by "1 file found."; any other count
    // uses "files".
    out << ScanResultMessage(result) << " " << found << (found == 1 ? " file" : " files")
        << " found.\n";
  }
  out.flush();
  // Printed after stdout is flushed, so the outcome line comes before the skipped summary when
  // both streams share a terminal.
  PrintSkippedSummary(err, scan, options);
  // The outcome stands; read errors and unreadable files, named on err as they were met, make it
  // a failure.
  return scan.Failed() ? kExitFailure : kExitDone;
}

}  // namespace

TCommand DeclareScan(CLI::App& program) {
  CLI::App* command =
      program.add_subcommand("scan", "list the photos and embedded images found in a folder");
  // Shared with the run lambda, so the values CLI11 parses into it are still there when the
  // command runs, after this function has returned.
  const auto options = std::make_shared<TScanOptions>();
  DeclareScanOptions(*command, *options);
  return {command, [options](std::ostream& out, std::ostream& err, bool showProgress) {
            return RunScan(*options, out, err, showProgress);
          }};
}

}  // namespace vantrel::cli
