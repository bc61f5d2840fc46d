// vantrel-cli inspect: one file processed like the single-file re-processing, with a report of
// what the engine found.

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "BulkRecover.h"
#include "Commands.h"
#include "Json.h"

namespace vantrel::cli {
namespace {

// Filled only by ParseInspectOptions. An empty Output means nothing is written, and File stays
// empty until the first argument that does not start with '-'.
struct TInspectOptions {
  std::string File;
  std::string Output;
  bool KeepTrailing = false;
  bool Json = false;
};

// args[0] is passed over and parsing starts at args[1]. An option may come before or after the
// file. A second file throws TUsageError, and so does any unknown dash argument, including a bare
// '-'. For example {x, "-o", "out.jpg", "a.JPG", "--json"} gives File a.JPG, Output out.jpg and
// Json true.
TInspectOptions ParseInspectOptions(const std::vector<std::string>& args) {
  TInspectOptions options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-o" || arg == "--output") {
      // A trailing -o with nothing after it is an error, not an empty output path.
      if (i + 1 >= args.size()) throw TUsageError(arg + " needs a value");
      options.Output = args[++i];
    } else if (arg == "--keep-trailing") {
      options.KeepTrailing = true;
    } else if (arg == "--json") {
      options.Json = true;
    } else if (!arg.empty() && arg[0] == '-') {
      throw TUsageError("unknown option " + arg);
    } else if (options.File.empty()) {
      options.File = arg;
    } else {
      throw TUsageError("unexpected argument '" + arg + "'");
    }
  }
  if (options.File.empty()) throw TUsageError("inspect needs a FILE");
  return options;
}

// Looks at the upper-cased text after the last dot of the whole path. So "a.jpg" and "a.Thm" match
// and "a.jpeg" does not, while "dir.v2/file" yields "V2/FILE" and fails.
bool IsMainImageFile(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext == "JPG" || ext == "THM";
}

// What the engine made of the file.
struct TInspection {
  std::int64_t Size = 0;
  // Tells an analysis that was not run apart from a run whose result is 0, which Analysis alone
  // cannot do.
  bool Analysed = false;
  std::int32_t Analysis = 0;
  TBulkImageInfo Embedded;  // thumbnails only, the largest first
};

// The stream that the analysis judged: the Exif stream from its offset, the rebuilt stream, or
// the buffer as it is.
std::vector<std::uint8_t> JudgedStream(const TJpegRecover& engine, const TDynamicByteArray& bytes) {
  // The Exif offset takes precedence. An orphan scan position counts only when the engine also
  // reports a non-empty rebuilt stream; otherwise the whole buffer is returned unchanged.
  if (engine.FExifOffset > 0) return {bytes.begin() + engine.FExifOffset, bytes.end()};
  if (engine.FOrphanScanPos >= 0 && engine.RebuiltStreamSize() > 0) {
    std::vector<std::uint8_t> rebuilt(static_cast<std::size_t>(engine.RebuiltStreamSize()));
    engine.BuildRebuiltStream(rebuilt, bytes);
    return rebuilt;
  }
  return bytes;
}

// Searches the whole buffer from offset 0 and copies the size and dimensions of each found image,
// without its data. It then reorders the list so the largest comes first.
void ListEmbedded(TJpegRecover& engine, const TDynamicByteArray& bytes, TBulkImageInfo& info) {
  engine.FindEmbeddedImages(bytes, 0, static_cast<std::int64_t>(bytes.size()));
  for (std::int32_t i = 0; i < engine.FEmbeddedCount; ++i) {
    const TEmbeddedImageInfo facts = engine.GetEmbeddedImageInfo(i);
    TBulkThumbnail thumbnail;
    thumbnail.Width = facts.Width;
    thumbnail.Height = facts.Height;
    thumbnail.Size = static_cast<std::uint32_t>(facts.Size);
    info.Thumbnails.push_back(std::move(thumbnail));
  }
  info.ThumbnailCount = engine.FEmbeddedCount;
  TBulkRecover::PutLargestThumbnailFirst(info);
}

// The report is built in memory and written with one flush, so a JSON report is a single line.
// Engine fields are printed as the engine left them after the analysis and the embedded search.
void PrintReport(std::ostream& out, const TInspectOptions& options, const TJpegRecover& engine,
                 const TInspection& inspection) {
  std::ostringstream text;
  const auto& thumbnails = inspection.Embedded.Thumbnails;
  if (options.Json) {
    text << "{\"file\":" << JsonString(options.File) << ",\"size\":" << inspection.Size
         << ",\"analysis\":";
    // JSON null marks a skipped analysis, so a consumer can tell it apart from a numeric result.
    if (inspection.Analysed)
      text << inspection.Analysis;
    else
      text << "null";
    text << ",\"header_rebuilt\":" << (engine.FHeaderRebuilt ? "true" : "false")
         << ",\"exif_offset\":" << engine.FExifOffset
         << ",\"orphan_scan_pos\":" << engine.FOrphanScanPos << ",\"embedded\":[";
    for (std::size_t i = 0; i < thumbnails.size(); ++i) {
      text << (i > 0 ? "," : "") << "{\"width\":" << thumbnails[i].Width
           << ",\"height\":" << thumbnails[i].Height << ",\"size\":" << thumbnails[i].Size << "}";
    }
    text << "]}\n";
  } else {
    text << "file: " << options.File << "\nsize: " << inspection.Size << " bytes\nanalysis: ";
    if (inspection.Analysed)
      text << inspection.Analysis;
    else
      text << "not run (not a JPG or THM file)";
    text << "\nheader rebuilt: " << (engine.FHeaderRebuilt ? "yes" : "no")
         << "\nexif offset: " << engine.FExifOffset
         << "\norphan scan position: " << engine.FOrphanScanPos
         << "\nembedded images: " << thumbnails.size() << "\n";
    for (std::size_t i = 0; i < thumbnails.size(); ++i) {
      text << "  " << i + 1 << ". " << thumbnails[i].Width << "x" << thumbnails[i].Height << ", "
           << thumbnails[i].Size << " bytes\n";
    }
  }
  out << text.str() << std::flush;
}

bool WriteStream(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // Open, write and close failures all leave the stream in its failed state, and the returned
  // value is read after close.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  file.close();
  return static_cast<bool>(file);
}

}  // namespace

int RunInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const TInspectOptions options = ParseInspectOptions(args);
  struct stat st {};
  // A path that does not exist and one that is not a regular file, such as a folder, are both
  // reported as missing, with the usage exit code.
  if (::stat(options.File.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    err << "vantrel-cli: File does not exist: " << options.File << '\n';
    return kExitUsage;
  }
  TDynamicByteArray bytes;
  if (!TBulkRecover::LoadWholeFile(options.File, bytes)) {
    err << "vantrel-cli: Cannot read file " << options.File << '\n';
    return kExitFailure;
  }
  TJpegRecover engine;
  // Set before the engine is used, as the opposite of --keep-trailing.
  engine.FRemoveTrailingGarbage = !options.KeepTrailing;
  TInspection inspection;
  inspection.Size = static_cast<std::int64_t>(bytes.size());
  // Only JPG and THM names are analysed, but every file is still searched for embedded images.
  if (IsMainImageFile(options.File)) {
    inspection.Analysed = true;
    inspection.Analysis = engine.AnalyseStream(bytes, TPixelPoint{0, 0});
  }
  ListEmbedded(engine, bytes, inspection.Embedded);
  PrintReport(out, options, engine, inspection);

  if (options.Output.empty()) return kExitDone;
  // Writing needs a completed analysis with result 0. In that case the report has already been
  // printed, yet the exit code is still a failure.
  if (!inspection.Analysed || inspection.Analysis != 0) {
    err << "vantrel-cli: nothing written to " << options.Output
        << ": the analysis found no stream to work on\n";
    return kExitFailure;
  }
  if (!WriteStream(options.Output, JudgedStream(engine, bytes))) {
    err << "vantrel-cli: Failed to save: " << options.Output << '\n';
    return kExitFailure;
  }
  // In JSON mode stdout holds only the report line, so the confirmation is left out.
  if (!options.Json) out << "written: " << options.Output << '\n';
  return kExitDone;
}

}  // namespace vantrel::cli
