// Stream analysis: the marker walk that judges a stream, loads its tables and checks its first
// MCU, with the two fallbacks for a stream whose start is not a marker: an Exif stream on a
// sector boundary, and a header rebuilt from the segments that survive further on.

#include <algorithm>
#include <exception>
#include <vector>

#include "BuiltinTables.h"
#include "ByteAccess.h"
#include "ExifStream.h"
#include "JPEGRecover.h"

using vantrel::Be16At;
using vantrel::ByteAt;

namespace {

constexpr std::int64_t kExifSearchEnd = 65536;  // an Exif stream is looked for in the first 64 KiB

// The walk's state between markers.
struct TWalkState {
  std::int64_t Pos = 0;
  std::int32_t Remembered = 0;  // the last anomaly met (1005 to 1008); 0 = none
  bool Restart = false;         // a DRI with a non-zero interval was met
};

}  // namespace

std::int32_t TJpegRecover::AnalyseStream(TBytes Buffer, TPixelPoint CheckPoint) {
  try {
    return AnalyseWalk(Buffer, CheckPoint);
  } catch (const std::exception&) {
    return kAnalysisFault;
  }
}

// A marker whose fixed fields (code, length, SOF0 precision and component count, DRI interval)
// are cut off by the end of the buffer ends the walk as the end of the buffer does, with 0: like
// a segment whose length points past the end, it leaves nothing more to judge.
std::int32_t TJpegRecover::AnalyseWalk(TBytes Buffer, TPixelPoint CheckPoint) {
  const std::int64_t n = vantrel::Size(Buffer);
  TWalkState walk;
  while (walk.Pos < n) {
    const std::int64_t pos = walk.Pos;
    if (Buffer[pos] != 0xFF) return AnalyseNonMarker(Buffer, CheckPoint, walk.Remembered);
    if (pos + 1 >= n) return 0;
    const std::uint8_t m = Buffer[pos + 1];
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      walk.Pos += 2;
      continue;
    }
    if (m == 0xD9 || m == 0x00 || m == 0xFF || (m >= 0x02 && m <= 0xBF)) {
      walk.Remembered = m == 0xD9 ? 1005 : 1006;
      walk.Pos += 1;
      continue;
    }
    if (pos + 3 >= n) return 0;
    const std::int64_t next = pos + 2 + Be16At(Buffer, pos + 2);
    switch (m) {
      case 0xC0:
        if (pos + 9 >= n) return 0;
        if (Buffer[pos + 4] != 8) walk.Remembered = 1007;
        if (Buffer[pos + 9] != 3) walk.Remembered = 1008;
        if (walk.Remembered != 0) {
          walk.Pos += 1;  // the walk stops on the next byte, which is not 0xFF
          continue;
        }
        ReadFrameHeader(Buffer);
        break;
      case 0xC4:
        LoadHuffmanSegment(Buffer, pos);
        break;
      case 0xDB:
        FTables->LoadQuantTables(Buffer, pos + 2);
        break;
      case 0xDD:
        if (pos + 5 >= n) return 0;
        if (Be16At(Buffer, pos + 4) != 0) walk.Restart = true;
        break;
      case 0xDA:
        return CheckScanData(Buffer, next, walk.Restart, CheckPoint);
      default:
        break;
    }
    walk.Pos = next;
  }
  return 0;
}

void TJpegRecover::LoadHuffmanSegment(TBytes Buffer, std::int64_t Pos) {
  if (!CheckHuffmanSegment(Buffer, Pos)) {
    const TBytes defaults = vantrel::DefaultHuffmanSegment;
    FTables->LoadDcTable(defaults, 2);
    FTables->LoadAcTable(defaults, 31);
    FTables->LoadDcTable(defaults, 210);
    FTables->LoadAcTable(defaults, 239);
    return;
  }
  const std::int64_t end = Pos + 2 + Be16At(Buffer, Pos + 2);
  const std::int64_t n = vantrel::Size(Buffer);
  for (std::int64_t table = Pos + 4; table < end && table < n;) {
    const bool dc = (Buffer[table] >> 4) == 0;
    table += (dc ? FTables->LoadDcTable(Buffer, table) : FTables->LoadAcTable(Buffer, table)) + 1;
  }
}

std::int32_t TJpegRecover::AnalyseNonMarker(TBytes Buffer, TPixelPoint CheckPoint,
                                            std::int32_t Remembered) {
  const std::int64_t n = vantrel::Size(Buffer);
  if (FExifOffset < 0) {
    FExifOffset = 0;
    for (std::int64_t q = kSectorSize; n > kExifSearchEnd && q <= kExifSearchEnd;
         q += kSectorSize) {
      if (vantrel::IsExifStreamAt(Buffer, q)) {
        FExifOffset = static_cast<std::int32_t>(q);
        break;
      }
    }
    if (FExifOffset > 0) {
      if (AnalyseStream(Buffer.subspan(static_cast<std::size_t>(FExifOffset)), CheckPoint) == 0)
        return 0;
      FExifOffset = 0;
    }
  }
  if (FExifOffset == 0 && FSavedSoi[0] == 0 && TryHeaderRebuild(Buffer)) {
    std::vector<std::uint8_t> rebuilt(static_cast<std::size_t>(RebuiltStreamSize()));
    BuildRebuiltStream(rebuilt, Buffer);
    AnalyseStream(rebuilt,
                  CheckPoint);  // loads the rebuilt stream's tables and frame; its code is not used
    FHeaderRebuilt = true;
    return 0;
  }
  return Remembered != 0 ? Remembered : kNotAMarker;
}
