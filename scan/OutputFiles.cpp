/*
 * Saves recovered outputs so that no source is ever written, and a file that was there before the
 * run is replaced only when its name carries the prefix. Files are identified by device and inode.
 * FSources is filled by AddSource, and FWritten grows with each successful write, so sources must
 * be added before Save. Save picks a name through SlotOf. Write then creates the file exclusively,
 * or writes a temporary file beside an earlier output and renames it over that output.
 */
#include "OutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "OutputNames.h"

namespace vantrel {

namespace {

// Numbered names tried for one output before it is given up; far more than one run writes.
constexpr int kMaxNumberedNames = 9999;

// Follows links, so a link to a source gives the source's identity; nullopt for a missing path or
// a dangling link.
std::optional<struct stat> StatOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// True when anything is at the path, a dangling link included.
bool Occupied(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string FileNamePart(const std::string& path) {
  const std::size_t slash = path.rfind(kPathDelimiter);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes every byte to the open file; 0 or the error.
int WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted before any byte went out is retried. A short write only advances done,
    // and the loop sends the rest.
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

}  // namespace

bool ForceOutputFolder(const std::string& Folder) {
  const auto isFolder = [&] {
    const auto st = StatOf(Folder);
    return st && S_ISDIR(st->st_mode);
  };
  if (isFolder()) return true;
  std::string path = Folder;
  // The size check keeps the root "/" intact; any longer folder loses its trailing delimiter
  // before creation.
  if (path.size() > 1 && path.back() == kPathDelimiter) path.pop_back();
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
  return isFolder();
}

TOutputWriter::TOutputWriter(std::string_view Prefix) : FPrefix(NamePartText(Prefix)) {}

void TOutputWriter::AddSource(const std::string& Path) {
  // Keyed by device and inode, so every spelling of one file is a single source, whatever letter
  // case a case-insensitive card accepts.
  if (const auto st = StatOf(Path)) FSources.emplace(st->st_dev, st->st_ino);
}

bool TOutputWriter::IsSource(const std::string& Path) const {
  const auto st = StatOf(Path);
  return st && FSources.count({st->st_dev, st->st_ino}) != 0;
}

bool TOutputWriter::IsOutputFile(const std::string& Path) const {
  const auto st = StatOf(Path);
  return st && S_ISREG(st->st_mode) && !IsSource(Path);
}

bool TOutputWriter::IsEarlierOutputName(const std::string& Path) const {
  return !FPrefix.empty() && MatchesWildcard(FileNamePart(Path), FPrefix + "*.*");
}

TOutputWriter::TSlot TOutputWriter::SlotOf(const std::string& Path) const {
  // The order matters: a source outranks everything, then a file this run wrote, and only then the
  // name test. A dangling link has no stat, so its name alone decides.
  if (!Occupied(Path)) return TSlot::Free;
  const auto st = StatOf(Path);
  if (st && FSources.count({st->st_dev, st->st_ino}) != 0) return TSlot::Protected;
  if (st && FWritten.count({st->st_dev, st->st_ino}) != 0) return TSlot::WrittenThisRun;
  return IsEarlierOutputName(Path) ? TSlot::Replaceable : TSlot::Protected;
}

TSaveResult TOutputWriter::Save(const std::string& Path, std::span<const std::uint8_t> Bytes) {
  const std::string folder = Path.substr(0, Path.rfind(kPathDelimiter) + 1);
  if (!ForceOutputFolder(folder)) {
    return {TSaveOutcome::NoFolder, Path, "cannot create the folder " + folder};
  }
  // The output's own name, unless this run wrote it already; then the first numbered name that
  // is free or an earlier output.
  for (int number = 1; number <= kMaxNumberedNames; ++number) {
    // If "out/R_a.JPG" was already written this run, number 2 tries "out/R_a~2.JPG", then "~3" and
    // so on.
    const std::string path = number == 1 ? Path : NumberedOutputPath(Path, number);
    const TSlot slot = SlotOf(path);
    if (slot == TSlot::Free || slot == TSlot::Replaceable) {
      return Write(path, Bytes, slot == TSlot::Replaceable);
    }
    // Only the output's own name is refused outright; a protected numbered name is skipped and the
    // next number is tried.
    if (number == 1 && slot == TSlot::Protected) {
      return {TSaveOutcome::Refused, Path,
              IsSource(Path) ? "it is a source file, which is never written"
                             : "a file that is not an earlier output is there"};
    }
  }
  return {TSaveOutcome::Refused, Path, "every numbered name is taken"};
}

TSaveResult TOutputWriter::Write(const std::string& Path, std::span<const std::uint8_t> Bytes,
                                 bool Replace) {
  // A new file is created only where nothing is, whatever its name's case; an earlier output is
  // replaced only once its successor is whole.
  std::string written = Path;
  int fd = -1;
  if (Replace) {
    // mkstemp fills in the X's in place, creating a fresh file in the same folder so the later
    // rename stays on one file system. The file then gets the old output's permission bits.
    written = Path + ".XXXXXX";
    fd = ::mkstemp(written.data());
    const auto old = StatOf(Path);
    if (fd >= 0 && old) ::fchmod(fd, old->st_mode & 07777);
  } else {
    // O_EXCL fails if anything has appeared at Path since SlotOf looked, so no existing file is
    // overwritten on this branch.
    fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  if (fd < 0) return {TSaveOutcome::WriteFailed, Path, std::strerror(errno)};
  int error = WriteAll(fd, Bytes);
  struct stat st {};
  // The identity recorded later is read here from the open descriptor; the rename puts this same
  // inode at Path.
  if (error == 0 && ::fstat(fd, &st) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && Replace && ::rename(written.c_str(), Path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(written.c_str());
    return {TSaveOutcome::WriteFailed, Path, std::strerror(error)};
  }
  // A later Save to this name, in any spelling, then finds WrittenThisRun and moves on to a
  // numbered name.
  FWritten.emplace(st.st_dev, st.st_ino);
  return {TSaveOutcome::Saved, Path, {}};
}

}  // namespace vantrel
