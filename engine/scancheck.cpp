// Scan decoding for the analysis and the repair loop: CheckScanData and LocateMcuAtOffset.

#include "ByteAccess.h"
#include "JPEGRecover.h"
#include "ScanDecoder.h"
#include "Segments.h"

using vantrel::TBlockCursor;
using vantrel::TDiscardCoefficients;
using vantrel::TPastEnd;
using vantrel::TScanReader;
using vantrel::TScanTables;

namespace {

// The scan-data check's part of the block loop. Its end test (AtScanEnd) is the loop's own,
// pos at the end or an EOI just behind it, and the MCU limit: the loop stops once the MCU that
// holds the check point is complete.
struct TScanDataCheck : TDiscardCoefficients {
  std::int32_t McuLimit = 0;
  bool BeforeBlock(std::int64_t, const TBlockCursor& Cursor) const {
    return Cursor.Mcus() <= McuLimit;
  }
  void AfterBlock(const TBlockCursor&) {}
};

// The MCU locator's part: marks the block about to be decoded when the reader's byte position
// first stands at or beyond Offset.
struct TMcuLocator : TDiscardCoefficients {
  std::int64_t Offset = 0;
  std::int64_t Mark = -1;
  bool BeforeBlock(std::int64_t Pos, const TBlockCursor& Cursor) {
    if (Mark == -1 && Pos >= Offset) Mark = Cursor.Blocks();
    return true;
  }
  void AfterBlock(const TBlockCursor&) {}
};

// Where the marker walk of LocateMcuAtOffset stopped: Code 0 with the scan header and the first
// entropy-coded byte, or a failure code.
struct TScanStart {
  std::int32_t Code = 0;
  std::int64_t Sos = 0;
  std::int64_t Start = 0;
  bool Restart = false;
};

// The MCU locator names each way its walk can fail; a marker cut off by the end of the buffer
// ends the walk before an SOS, as the end itself does.
constexpr vantrel::TWalkRules kLocatorWalk{.CutOff = vantrel::TCutOff::kStop};

std::int32_t WalkFailure(vantrel::TWalkEnd Stop) {
  switch (Stop) {
    case vantrel::TWalkEnd::kNotAMarker:
      return vantrel::kNotAMarker;
    case vantrel::TWalkEnd::kBadCode:
      return vantrel::kBadMarkerCode;
    default:
      return vantrel::kEndBeforeScan;
  }
}

// The marker walk of LocateMcuAtOffset, from offset 0 to the first SOS.
TScanStart FindLocatorScan(TBytes Buffer) {
  TScanStart Result;
  vantrel::TSegmentWalk Walk(Buffer, kLocatorWalk);
  while (Walk.Next()) {
    const vantrel::TMarker& m = Walk.Marker();
    switch (m.Code) {
      case 0xD9:
        if (m.Next < vantrel::Size(Buffer)) return {vantrel::kEoiBeforeScan};
        break;
      case 0xC0:
        if (!Walk.Holds(9)) return {vantrel::kEndBeforeScan};
        if (const std::int32_t Fault = vantrel::FrameFault(Buffer, m.Pos)) return {Fault};
        break;
      case 0xDD:
        if (!Walk.Holds(5)) return {vantrel::kEndBeforeScan};
        if (vantrel::RestartInterval(Buffer, m.Pos) != 0) Result.Restart = true;
        break;
      case 0xDA:
        Result.Sos = m.Pos;
        Result.Start = m.Next;
        return Result;
      default:
        break;
    }
  }
  return {WalkFailure(Walk.Stop())};
}

}  // namespace

std::int32_t TJpegRecover::CheckScanData(TBytes Buffer, std::int64_t Start, bool RestartFlag,
                                         TPixelPoint CheckPoint) {
  if (!ReadFrameHeader(Buffer)) return vantrel::kNoFrameHeader;
  TScanReader<TPastEnd::ReadsFF> Reader(Buffer);
  Reader.InitBits(Start);
  const TScanTables Tables(*FTables, vantrel::CodeSetsEndingAt(Buffer, Start));
  TScanDataCheck Check;
  Check.McuLimit = McuIndexAt(CheckPoint.Y, CheckPoint.X);
  TBlockCursor Cursor(FBlocksY, FBlocksCb, FBlocksPerMcu);
  return DecodeScan(Reader, Tables, Cursor, RestartFlag, Check);
}

TMcuLocation TJpegRecover::LocateMcuAtOffset(TBytes Buffer, std::int64_t Offset) {
  const TScanStart Scan = FindLocatorScan(Buffer);
  if (Scan.Code != 0) return {Scan.Code};
  if (!ReadFrameHeader(Buffer)) return {vantrel::kNoFrameHeader};
  TScanReader<TPastEnd::GuardedWindow> Reader(Buffer);
  Reader.InitBits(Scan.Start);
  const TScanTables Tables(*FTables, vantrel::ReadCodeSets(Buffer, Scan.Sos));
  TMcuLocator Locator;
  Locator.Offset = Offset;
  TBlockCursor Cursor(FBlocksY, FBlocksCb, FBlocksPerMcu);
  if (const std::int32_t Code = DecodeScan(Reader, Tables, Cursor, Scan.Restart, Locator)) {
    return {Code};
  }
  // Truncating division: an offset never reached gives MCU 0, or -1 with one block per MCU.
  return {0, static_cast<std::int32_t>(Cursor.Mcus()),
          static_cast<std::int32_t>(Locator.Mark / FBlocksPerMcu)};
}
