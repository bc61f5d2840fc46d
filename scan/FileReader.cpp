#include "FileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantrel {

namespace {

struct TFileHandle {
  int Fd;
  explicit TFileHandle(int fd) : Fd(fd) {}
  ~TFileHandle() {
    if (Fd >= 0) ::close(Fd);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
};

// How a run of reads into [From, To) of the file ended.
enum class TReadEnd { Done, Failed, EndOfFile };

// Reads until To, an error or the end of the file; From is advanced past every byte read.
TReadEnd ReadRange(const TFileReader& reader, int fd, std::uint8_t* bytes, std::int64_t& from,
                   std::int64_t to, int& error) {
  while (from < to) {
    const long got = reader.ReadAt(fd, bytes + from, static_cast<std::size_t>(to - from), from);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      return TReadEnd::Failed;
    }
    if (got == 0) return TReadEnd::EndOfFile;
    from += got;
  }
  return TReadEnd::Done;
}

// "3-5, 9": the sector numbers as runs.
std::string SectorRuns(const std::vector<std::int64_t>& sectors) {
  std::string text;
  for (std::size_t i = 0; i < sectors.size();) {
    std::size_t end = i + 1;
    while (end < sectors.size() && sectors[end] == sectors[end - 1] + 1)
      ++end;
    // Appended piece by piece: GCC 12 warns wrongly about a literal joined to a string here.
    if (!text.empty()) text += ", ";
    text += std::to_string(sectors[i]);
    if (end - i > 1) {
      text += '-';
      text += std::to_string(sectors[end - 1]);
    }
    i = end;
  }
  return text;
}

}  // namespace

long TFileReader::ReadAt(int Fd, std::uint8_t* Buffer, std::size_t Count,
                         std::int64_t Offset) const {
  return ::pread(Fd, Buffer, Count, Offset);
}

const TFileReader& SystemFileReader() {
  static const TFileReader reader;
  return reader;
}

TWholeFileRead ReadWholeFile(const TFileReader& Reader, const std::string& FileName,
                             std::vector<std::uint8_t>& Bytes) {
  TWholeFileRead read;
  TFileHandle file(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Fd < 0) return read;
  read.Opened = true;
  struct stat st {};
  if (::fstat(file.Fd, &st) != 0) {
    read.Error = std::strerror(errno);
    return read;
  }
  const std::int64_t size = std::max<std::int64_t>(st.st_size, 0);
  read.SectorCount = (size + kReadSectorSize - 1) / kReadSectorSize;
  // Only bytes beyond the kept buffer's size are zero-filled before the read overwrites them, and
  // one too small is emptied first, so that growing it does not copy its old bytes.
  if (static_cast<std::size_t>(size) > Bytes.capacity()) Bytes.clear();
  Bytes.resize(static_cast<std::size_t>(size));

  std::int64_t done = 0;
  int error = 0;
  TReadEnd end = ReadRange(Reader, file.Fd, Bytes.data(), done, size, error);
  // Around a read error: the rest sector by sector, each unreadable one given as zeros.
  if (end == TReadEnd::Failed) {
    read.Error = std::strerror(error);
    for (std::int64_t sector = done / kReadSectorSize; sector < read.SectorCount; ++sector) {
      const std::int64_t from = sector * kReadSectorSize;
      const std::int64_t to = std::min(from + kReadSectorSize, size);
      std::int64_t at = from;
      end = ReadRange(Reader, file.Fd, Bytes.data(), at, to, error);
      if (end == TReadEnd::EndOfFile) break;
      if (end == TReadEnd::Failed) {
        std::fill(Bytes.begin() + from, Bytes.begin() + to, 0);
        read.UnreadableSectors.push_back(sector + 1);
      }
    }
  }
  read.Whole = end != TReadEnd::EndOfFile;
  return read;
}

std::string ReadProblemText(const std::string& FileName, const TWholeFileRead& Read) {
  if (Read.Error.empty()) return {};
  if (Read.NothingReadable()) return FileName + ": no byte readable (" + Read.Error + "), skipped";
  return FileName + ": sector" + (Read.UnreadableSectors.size() == 1 ? " " : "s ") +
         SectorRuns(Read.UnreadableSectors) + " unreadable, read as zeros (" + Read.Error + ")";
}

}  // namespace vantrel
