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
#include "Segments.h"

namespace vantrel {

namespace {

constexpr std::int64_t kExifSearchEnd = 65536;  // an Exif stream is looked for in the first 64 KiB

// The analysis reads on past the anomalies it remembers: a bad code is shown to it, and it goes
// on one byte further. A marker cut off by the end of the buffer ends the walk as the end does.
constexpr vantrel::TWalkRules kAnalysisWalk{.BadCode = vantrel::TBadCode::kShow,
                                            .CutOff = vantrel::TCutOff::kStop};

}  // namespace

std::int32_t TJpegRecover::AnalyseStream(TBytes Buffer, TPixelPoint CheckPoint) {
  try {
    return AnalyseWalk(Buffer, CheckPoint);
  } catch (const std::exception&) {
    return vantrel::kAnalysisFault;
  }
}

// A marker whose fixed fields (code, length, SOF0 precision and component count, DRI interval)
// are cut off by the end of the buffer ends the walk as the end of the buffer does, with 0: like
// a segment whose length points past the end, it leaves nothing more to judge.
std::int32_t TJpegRecover::AnalyseWalk(TBytes Buffer, TPixelPoint CheckPoint) {
  std::int32_t remembered = 0;  // the last anomaly met (kEoiBeforeScan .. kBadComponentCount)
  bool restart = false;         // a DRI with a non-zero interval was met
  vantrel::TSegmentWalk walk(Buffer, kAnalysisWalk);
  while (walk.Next()) {
    const vantrel::TMarker& m = walk.Marker();
    if (m.Code == 0xD9 || vantrel::IsBadMarkerCode(m.Code)) {
      remembered = m.Code == 0xD9 ? vantrel::kEoiBeforeScan : vantrel::kBadMarkerCode;
      walk.GoTo(m.Pos + 1);
      continue;
    }
    switch (m.Code) {
      case 0xC0:
        if (!walk.Holds(9)) return 0;
        // A frame with both faults is remembered by its component count, the field read last.
        if (vantrel::FramePrecision(Buffer, m.Pos) != vantrel::kBaselinePrecision)
          remembered = vantrel::kBadPrecision;
        if (vantrel::FrameComponents(Buffer, m.Pos) != vantrel::kColourComponents)
          remembered = vantrel::kBadComponentCount;
        if (remembered != 0) {
          walk.GoTo(m.Pos + 1);  // the walk stops on the next byte, which is not 0xFF
          continue;
        }
        ReadFrameHeader(Buffer);
        break;
      case 0xC4:
        LoadHuffmanSegment(Buffer, m.Pos);
        break;
      case 0xDB:
        FTables->LoadQuantTables(Buffer, m.Pos + 2);
        break;
      case 0xDD:
        if (!walk.Holds(5)) return 0;
        if (vantrel::RestartInterval(Buffer, m.Pos) != 0) restart = true;
        break;
      case 0xDA:
        return CheckScanData(Buffer, m.Next, restart, CheckPoint);
      default:
        break;
    }
  }
  if (walk.Stop() == vantrel::TWalkEnd::kNotAMarker) {
    return AnalyseNonMarker(Buffer, CheckPoint, remembered);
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
  return Remembered != 0 ? Remembered : vantrel::kNotAMarker;
}

}  // namespace vantrel
