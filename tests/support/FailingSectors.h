#pragma once
// A file reader for the tests of reading around read errors: it fails chosen sectors of one file.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "FileReader.h"

namespace vantrel::test {

// Fails every read that touches one of the chosen sectors (numbered from 1) of one file, as a
// failing memory card does; every other read goes to the file.
class TFailingSectors : public TFileReader {
 public:
  TFailingSectors(const std::filesystem::path& File, std::vector<std::int64_t> Sectors)
      : FFile(Identity(File)), FSectors(std::move(Sectors)) {}

  long ReadAt(int Fd, std::uint8_t* Buffer, std::size_t Count, std::int64_t Offset) const override {
    struct stat st {};
    const std::int64_t first = Offset / kReadSectorSize + 1;
    const std::int64_t last = (Offset + static_cast<std::int64_t>(Count) - 1) / kReadSectorSize + 1;
    const bool fails = std::any_of(FSectors.begin(), FSectors.end(),
                                   [&](std::int64_t s) { return s >= first && s <= last; });
    if (fails && ::fstat(Fd, &st) == 0 && st.st_ino == FFile) {
      errno = EIO;
      return -1;
    }
    return TFileReader::ReadAt(Fd, Buffer, Count, Offset);
  }

 private:
  static ino_t Identity(const std::filesystem::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  ino_t FFile;
  std::vector<std::int64_t> FSectors;
};

}  // namespace vantrel::test
