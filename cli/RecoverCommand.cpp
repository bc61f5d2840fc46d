// vantrel-cli recover: scans like `scan`, treats every delivered file as marked, re-processes each
// one and writes its recovered main image and, when asked, its embedded images below the output
// folder under the desktop program's output names, then prints the desktop's final status line.

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "BulkRecover.h"
#include "Commands.h"
#include "EntryKind.h"
#include "Json.h"
#include "OutputFiles.h"
#include "OutputNames.h"
#include "ScanOptions.h"

namespace vantrel::cli {
namespace {

namespace fs = std::filesystem;

struct TRecoverOptions {
  TScanOptions Scan;
  std::string Output;
  std::string Prefix{kDefaultOutputPrefix};
  std::string Suffix{kDefaultThumbnailSuffix};
  bool Thumbnails = false;
  bool KeepTrailing = false;
  bool Overwrite = false;
};

// A prefix or suffix is part of one file name: a delimiter in it would move outputs elsewhere.
CLI::Validator NamePart() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (text.find(kPathDelimiter) == std::string::npos) return {};
        return std::string("must not hold '") + kPathDelimiter + "', not '" + text + "'";
      },
      "");
}

// An empty suffix would name an embedded image like the recovered photo.
CLI::Validator NotEmpty() {
  return CLI::Validator(
      [](std::string& text) -> std::string { return text.empty() ? "must not be empty" : ""; }, "");
}

void DeclareRecoverOptions(CLI::App& command, TRecoverOptions& options) {
  DeclareScanOptions(command, options.Scan);
  command
      .add_option("-o,--output", options.Output,
                  "write below this folder, created when missing, mirroring FOLDER's tree")
      ->required()
      ->type_name("OUTPUT");
  command.add_option("--prefix", options.Prefix, "put P in front of every output name")
      ->check(NamePart())
      ->transform([](const std::string& prefix) { return TrimBlanks(prefix); })
      ->type_name("P")
      ->capture_default_str();
  command.add_flag("--thumbnails", options.Thumbnails, "also write every embedded image");
  command
      .add_option("--suffix", options.Suffix,
                  "embedded image names: %n number, %w width, %h height")
      ->check(NotEmpty())
      ->check(NamePart())
      ->type_name("PATTERN")
      ->capture_default_str();
  command.add_flag("--keep-trailing", options.KeepTrailing,
                   "keep data behind the image's end marker");
  command.add_flag("--overwrite", options.Overwrite,
                   "write even where outputs may replace existing files");
}

std::optional<struct stat> StatOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool IsDirectory(const std::string& path) {
  const auto st = StatOf(path);
  return st && S_ISDIR(st->st_mode);
}

// The refusal, unless --overwrite: outputs would land in the scanned folder under the sources'
// own names, or one of the folders already holds an entry whose name starts with the prefix.
void RefuseOverwrite(const TRecoverOptions& options, const std::set<std::string>& folders) {
  if (options.Overwrite) return;
  std::error_code ignored;
  if (options.Prefix.empty() && fs::equivalent(options.Output, options.Scan.Folder, ignored)) {
    throw TRefusedError(
        "Output folder same as source folder, and no prefix; give --prefix or --overwrite");
  }
  for (const std::string& folder : folders) {
    const std::vector<std::string> names = ListPrefixedEntries(folder, options.Prefix);
    if (names.empty()) continue;
    throw TRefusedError("Existing files in the output folder may be overwritten (" +
                        EntryOutputFolder(folder, "") + names.front() +
                        "); give --overwrite to write anyway");
  }
}

// One recovery: the outputs of every marked file, the counts and the printed lines.
class TRecoverRun {
 public:
  TRecoverRun(const TRecoverOptions& options, const std::vector<std::string>& files,
              std::ostream& out, std::ostream& err, TProgress& progress);
  void RecoverEntry(TBulkRecover& scanner, const std::string& file);
  void PrintFinalLine();
  bool AnyFailed() const { return FAnyFailed; }

 private:
  // True when the output was written.
  bool Save(const TMemoryStream& stream, const std::string& path);
  void PrintOutcome(bool saved, const std::string& path);

  const TRecoverOptions& FOptions;
  std::ostream& FOut;
  std::ostream& FErr;
  TProgress& FProgress;
  TOutputWriter FWriter;  // every delivered file is a source: never written
  int FSelected = 0;
  int FRecovered = 0;
  int FExtracted = 0;
  bool FAnyFailed = false;
};

TRecoverRun::TRecoverRun(const TRecoverOptions& options, const std::vector<std::string>& files,
                         std::ostream& out, std::ostream& err, TProgress& progress)
    : FOptions(options),
      FOut(out),
      FErr(err),
      FProgress(progress),
      FWriter(options.Prefix),
      FSelected(static_cast<int>(files.size())) {
  for (const std::string& file : files)
    FWriter.AddSource(file);
}

void TRecoverRun::RecoverEntry(TBulkRecover& scanner, const std::string& file) {
  const TOutputPaths paths =
      MakeOutputPaths(file, FOptions.Scan.Folder, FOptions.Output, FOptions.Prefix);
  TBulkImageInfo info;
  scanner.RecoverFile(file, /*Repair=*/true, /*ExtractEmbedded=*/true, info);
  // Without a recovered photo, a file at the base name counts, unless it is a source: with no
  // prefix, the base output path of a raw file is the file itself.
  const bool recovered = info.Stream != nullptr ? Save(*info.Stream, paths.MainImage)
                                                : FWriter.IsOutputFile(paths.Base);
  if (recovered) ++FRecovered;
  if (!FOptions.Thumbnails) return;
  const auto count = std::min<std::size_t>(
      static_cast<std::size_t>(std::max(info.ThumbnailCount, 0)), info.Thumbnails.size());
  for (std::size_t j = 0; j < count; ++j) {
    const TBulkThumbnail& thumbnail = info.Thumbnails[j];
    if (thumbnail.Stream == nullptr) continue;
    const std::string path = EmbeddedImagePath(paths.Base, FOptions.Suffix, static_cast<int>(j + 1),
                                               thumbnail.Width, thumbnail.Height);
    if (Save(*thumbnail.Stream, path)) ++FExtracted;
  }
}

bool TRecoverRun::Save(const TMemoryStream& stream, const std::string& path) {
  const TSaveResult result = FWriter.Save(path, stream.Bytes());
  const bool saved = result.Outcome == TSaveOutcome::Saved;
  PrintOutcome(saved, result.Path);
  if (!saved) {
    FErr << "vantrel-cli: cannot write " << result.Path << ": " << result.Reason << '\n';
    FAnyFailed = true;
  }
  return saved;
}

void TRecoverRun::PrintOutcome(bool saved, const std::string& path) {
  FProgress.Clear();
  if (FOptions.Scan.Json) {
    FOut << "{" << JsonPathMember(saved ? "saved" : "failed", path) << "}\n";
  } else {
    FOut << (saved ? "Saved successfully: " : "Failed to save: ") << path << '\n';
  }
}

void TRecoverRun::PrintFinalLine() {
  FProgress.Clear();
  const std::string message =
      RecoveryStatusLine(false, FRecovered, FSelected, FOptions.Thumbnails, FExtracted);
  if (FOptions.Scan.Json) {
    FOut << "{\"recovered\":" << FRecovered << ",\"selected\":" << FSelected
         << ",\"extracted\":" << FExtracted << ",\"message\":" << JsonString(message) << "}\n";
  } else {
    FOut << message << '\n';
  }
  FOut.flush();
}

// The output folder must be a folder when it exists; it is created only once nothing refuses.
void CheckFolders(const TRecoverOptions& options) {
  RequireFolder(options.Scan.Folder);
  if (StatOf(options.Output) && !IsDirectory(options.Output))
    throw TInputError("The output " + options.Output + " is not a folder.");
  RefuseOverwrite(options, {options.Output});
}

// The folders the outputs of the files go to, the output folder itself among them.
std::set<std::string> OutputFolders(const TRecoverOptions& options,
                                    const std::vector<std::string>& files) {
  std::set<std::string> folders = {options.Output};
  for (const std::string& file : files) {
    folders.insert(
        MakeOutputPaths(file, options.Scan.Folder, options.Output, options.Prefix).Folder);
  }
  return folders;
}

int RunRecover(const TRecoverOptions& options, std::ostream& out, std::ostream& err,
               bool showProgress) {
  CheckFolders(options);
  TBulkRecover scanner;
  scanner.FRemoveTrailingGarbage = !options.KeepTrailing;
  TProgress progress(err, showProgress && !options.Scan.Json);
  std::vector<std::string> files;
  const TFolderScan scan = RunFolderScan(
      scanner, options.Scan, progress, err,
      [&](std::int32_t, const TBulkImageInfo& info) { files.push_back(info.FileName); });
  RefuseOverwrite(options, OutputFolders(options, files));
  if (!ForceOutputFolder(options.Output))
    throw std::runtime_error("Cannot create the output folder " + options.Output);

  TRecoverRun run(options, files, out, err, progress);
  try {
    for (std::size_t i = 0; i < files.size(); ++i) {
      progress.Show("Recovering... " + std::to_string(i + 1) + "/" + std::to_string(files.size()));
      run.RecoverEntry(scanner, files[i]);
    }
  } catch (const EScanReadError&) {
    run.PrintFinalLine();  // the counts so far, as after any other ending
    throw;
  }
  run.PrintFinalLine();
  PrintSkippedSummary(err, scan, options.Scan);
  return run.AnyFailed() || scan.Failed() ? kExitFailure : kExitDone;
}

}  // namespace

TCommand DeclareRecover(CLI::App& program) {
  CLI::App* command = program.add_subcommand(
      "recover", "write the recovered photos of a folder, and on request their embedded images");
  const auto options = std::make_shared<TRecoverOptions>();
  DeclareRecoverOptions(*command, *options);
  return {command, [options](std::ostream& out, std::ostream& err, bool showProgress) {
            return RunRecover(*options, out, err, showProgress);
          }};
}

}  // namespace vantrel::cli
