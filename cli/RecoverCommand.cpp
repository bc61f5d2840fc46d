// vantrel-cli recover: scans like `scan`, treats every delivered file as marked, re-processes each
// one and writes its recovered main image and, when asked, its embedded images below the output
// folder under the desktop program's output names, then prints the desktop's final status line.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "BulkRecover.h"
#include "Commands.h"
#include "Json.h"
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

bool IsRegularFile(const std::string& path) {
  const auto st = StatOf(path);
  return st && S_ISREG(st->st_mode);
}

// Creates the folder with all missing levels; true when it exists afterwards.
bool ForceFolder(const std::string& folder) {
  if (IsDirectory(folder)) return true;
  std::string path = folder;
  if (path.size() > 1 && path.back() == kPathDelimiter) path.pop_back();
  std::error_code ignored;
  fs::create_directories(path, ignored);
  return IsDirectory(folder);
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

// Writes the bytes to the path, creating or replacing the file; the reason when that fails. A
// file left half written is removed, so that it is neither used nor counted as an output.
std::optional<std::string> WriteWholeFile(const std::string& path,
                                          std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::strerror(errno);
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size() && error == 0) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno != EINTR) error = errno;
    if (put > 0) done += static_cast<std::size_t>(put);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return std::nullopt;
  ::unlink(path.c_str());
  return std::strerror(error);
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
  void Save(const TMemoryStream& stream, const std::string& path);
  void PrintOutcome(bool saved, const std::string& path);
  bool IsSourceFile(const std::string& path) const;
  // A file at the path counts as an output unless it is a source: with no prefix, the base
  // output path of a raw file is the file itself.
  bool IsOutputFile(const std::string& path) const {
    return IsRegularFile(path) && !IsSourceFile(path);
  }

  const TRecoverOptions& FOptions;
  std::ostream& FOut;
  std::ostream& FErr;
  TProgress& FProgress;
  std::set<std::pair<dev_t, ino_t>> FSources;  // never written, whatever the output names say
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
      FSelected(static_cast<int>(files.size())) {
  for (const std::string& file : files) {
    if (const auto st = StatOf(file)) FSources.emplace(st->st_dev, st->st_ino);
  }
}

void TRecoverRun::RecoverEntry(TBulkRecover& scanner, const std::string& file) {
  const TOutputPaths paths =
      MakeOutputPaths(file, FOptions.Scan.Folder, FOptions.Output, FOptions.Prefix);
  TBulkImageInfo info;
  scanner.RecoverFile(file, /*Repair=*/true, /*ExtractEmbedded=*/true, info);
  if (info.Stream != nullptr) Save(*info.Stream, paths.MainImage);
  if (IsOutputFile(info.Stream != nullptr ? paths.MainImage : paths.Base)) ++FRecovered;
  if (!FOptions.Thumbnails) return;
  const auto count = std::min<std::size_t>(
      static_cast<std::size_t>(std::max(info.ThumbnailCount, 0)), info.Thumbnails.size());
  for (std::size_t j = 0; j < count; ++j) {
    const TBulkThumbnail& thumbnail = info.Thumbnails[j];
    if (thumbnail.Stream == nullptr) continue;
    const std::string path = EmbeddedImagePath(paths.Base, FOptions.Suffix, static_cast<int>(j + 1),
                                               thumbnail.Width, thumbnail.Height);
    Save(*thumbnail.Stream, path);
    if (IsOutputFile(path)) ++FExtracted;
  }
}

void TRecoverRun::Save(const TMemoryStream& stream, const std::string& path) {
  const std::string folder = path.substr(0, path.rfind(kPathDelimiter) + 1);
  std::optional<std::string> failure;
  if (!ForceFolder(folder)) {
    failure = "cannot create the folder " + folder;
  } else if (IsSourceFile(path)) {
    failure = "it is a source file, which is never written";
  } else {
    failure = WriteWholeFile(path, stream.Bytes());
  }
  PrintOutcome(!failure, path);
  if (failure) {
    FErr << "vantrel-cli: cannot write " << path << ": " << *failure << '\n';
    FAnyFailed = true;
  }
}

bool TRecoverRun::IsSourceFile(const std::string& path) const {
  const auto st = StatOf(path);
  return st && FSources.count({st->st_dev, st->st_ino}) != 0;
}

void TRecoverRun::PrintOutcome(bool saved, const std::string& path) {
  FProgress.Clear();
  if (FOptions.Scan.Json) {
    FOut << "{\"" << (saved ? "saved" : "failed") << "\":" << JsonString(path) << "}\n";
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
  if (!IsDirectory(options.Scan.Folder)) {
    throw TInputError(ScanResultMessage(TBulkRecover::kFolderMissing) + " (" + options.Scan.Folder +
                      ")");
  }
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
  RunFolderScan(scanner, options.Scan, progress,
                [&](std::int32_t, const TBulkImageInfo& info) { files.push_back(info.FileName); });
  RefuseOverwrite(options, OutputFolders(options, files));
  if (!ForceFolder(options.Output))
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
  return run.AnyFailed() ? kExitFailure : kExitDone;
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
