/*
 * Names what a path is, with symbolic links followed, as a short phrase for error messages.
 * RequireFolder and RequireFile compare that phrase against the literal strings "a folder" and "a
 * file" and against kMissing, so any change to those strings must be made in both places. A path
 * that is missing gets a "does not exist" message; any other kind is named in a "Not a folder" or
 * "Not a file" message.
 */
#include "EntryKind.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "BulkRecover.h"
#include "Commands.h"

namespace vantrel::cli {
namespace {

constexpr const char* kMissing = "missing";

std::string KindOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISREG(mode)) return "a file";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "neither a file nor a folder";
}

}  // namespace

std::string DescribeEntry(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return KindOfMode(st.st_mode);
  const int error = errno;
  if (error == ELOOP) return "a loop of symbolic links";
  struct stat link {};
  // stat follows links, so ENOENT can also mean a dangling link; lstat on the link itself tells
  // the two cases apart.
  if (error == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    return "a symbolic link to a missing entry";
  }
  // ENOTDIR, where a path component is a file, also counts as nothing being there.
  if (error == ENOENT || error == ENOTDIR) return kMissing;
  return std::string("not reachable (") + std::strerror(error) + ")";
}

void RequireFolder(const std::string& path) {
  const std::string kind = DescribeEntry(path);
  if (kind == "a folder") return;
  if (kind == kMissing) {
    throw TInputError(ScanResultMessage(TBulkRecover::kFolderMissing) + " (" + path + ")");
  }
  throw TInputError("Not a folder: " + path + " is " + kind);
}

void RequireFile(const std::string& path) {
  const std::string kind = DescribeEntry(path);
  if (kind == "a file") return;
  if (kind == kMissing) throw TInputError("File does not exist: " + path);
  throw TInputError("Not a file: " + path + " is " + kind);
}

}  // namespace vantrel::cli
