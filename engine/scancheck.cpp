// Scan decoding for the analysis and the repair loop: CheckScanData and LocateMcuAtOffset.

#include "ByteAccess.h"
#include "JPEGRecover.h"
#include "ScanDecoder.h"
#include "Segments.h"

namespace vantrel {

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

// The MCU locator names each way its walk can fail; a marker cut off by the end of the buffer
// ends the walk before an SOS, as the end itself does.
constexpr vantrel::TWalkRules kLocatorWalk{.CutOff = vantrel::TCutOff::kStop};

// The code of a locator walk that found no scan.
std::int32_t WalkFailure(const vantrel::TFirstScan& Scan, std::int64_t Size) {
  if (Scan.FrameFault != 0) return Scan.FrameFault;
  // An EOI that ends the buffer leaves the walk at the end, before any SOS.
  if (Scan.Eoi >= 0) return Scan.End < Size ? vantrel::kEoiBeforeScan : vantrel::kEndBeforeScan;
  switch (Scan.Stop) {
    case vantrel::TWalkEnd::kNotAMarker:
      return vantrel::kNotAMarker;
    case vantrel::TWalkEnd::kBadCode:
      return vantrel::kBadMarkerCode;
    default:
      return vantrel::kEndBeforeScan;
  }
}

}  // namespace

std::int32_t TJpegRecover::CheckScanData(TBytes Buffer, std::int64_t Start, bool RestartFlag,
                                         TPixelPoint CheckPoint) {
  if (!ReadFrameHeader(Buffer)) return vantrel::kNoFrameHeader;
  TScanReader<TPastEnd::ReadsFF> Reader(Buffer);
  Reader.InitBits(Start);
  const std::shared_ptr<const TScanTables> KeptTables =
      FScanTablesCache->Get(*FTables, vantrel::CodeSetsEndingAt(Buffer, Start));
  const TScanTables& Tables = *KeptTables;
  TScanDataCheck Check;
  Check.McuLimit = McuIndexAt(CheckPoint.Y, CheckPoint.X);
  TBlockCursor Cursor(FBlocksY, FBlocksCb, FBlocksPerMcu);
  return DecodeScan(Reader, Tables, Cursor, RestartFlag, Check);
}

TMcuLocation TJpegRecover::LocateMcuAtOffset(TBytes Buffer, std::int64_t Offset) {
  const vantrel::TFirstScan Scan = vantrel::WalkToFirstScan(Buffer, kLocatorWalk);
  if (Scan.Sos < 0) return {WalkFailure(Scan, vantrel::Size(Buffer))};
  if (!ReadFrameHeader(Buffer)) return {vantrel::kNoFrameHeader};
  TScanReader<TPastEnd::GuardedWindow> Reader(Buffer);
  Reader.InitBits(Scan.End);
  const std::shared_ptr<const TScanTables> KeptTables =
      FScanTablesCache->Get(*FTables, vantrel::ReadCodeSets(Buffer, Scan.Sos));
  const TScanTables& Tables = *KeptTables;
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

}  // namespace vantrel
