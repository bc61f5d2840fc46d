#pragma once
// How the scanner reads the bytes of an open file, passed in so that tests can make chosen
// sectors fail the way a failing memory card does. Also the reading of a whole file around read
// errors, which the scan and the recovery share.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

class TFileReader {
 public:
  virtual ~TFileReader() = default;
  // As pread(2): up to Count bytes of the open file Fd from Offset into Buffer. Returns the number
  // read, 0 at the end of the file, or -1 with errno set.
  virtual long ReadAt(int Fd, std::uint8_t* Buffer, std::size_t Count, std::int64_t Offset) const;
};

// The reader of the system's files; lives as long as the program.
const TFileReader& SystemFileReader();

// The unit of storage that fails as a whole; unreadable data is given back in whole sectors.
inline constexpr std::int64_t kReadSectorSize = 512;

// What reading a whole file found.
struct TWholeFileRead {
  bool Opened = false;  // false: the file could not be opened, nothing was read
  bool Whole = false;   // the file gave as many bytes as its size said, unreadable sectors as zeros
  // Sectors that could not be read, numbered from 1 as the repair edits number them.
  std::vector<std::int64_t> UnreadableSectors;
  std::int64_t SectorCount = 0;  // sectors of the file, the last one possibly short
  std::string Error;             // the first read error in words; empty without one

  // True when a read error left no byte of the file readable.
  bool NothingReadable() const {
    return Opened && !Error.empty() &&
           static_cast<std::int64_t>(UnreadableSectors.size()) == SectorCount;
  }
};

// Reads the whole file into Bytes through Reader. The file is read in large pieces; after a read
// error its remaining sectors are read one by one and every sector that cannot be read is given
// as zeros. A buffer kept from an earlier file is reused.
TWholeFileRead ReadWholeFile(const TFileReader& Reader, const std::string& FileName,
                             std::vector<std::uint8_t>& Bytes);

// The file and what could not be read of it, in one line: "FILE: sectors 3-5, 9 unreadable, read
// as zeros (ERROR)", or "FILE: no byte readable (ERROR), skipped" when nothing could be read.
std::string ReadProblemText(const std::string& FileName, const TWholeFileRead& Read);

}  // namespace vantrel
