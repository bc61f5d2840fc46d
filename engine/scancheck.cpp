// Scan decoding for the analysis and the repair loop: CheckScanData and LocateMcuAtOffset.

#include "ByteAccess.h"
#include "JPEGRecover.h"
#include "ScanDecoder.h"

using vantrel::Be16At;
using vantrel::ByteAt;
using vantrel::TBlockCursor;
using vantrel::TDiscardCoefficients;
using vantrel::TPastEnd;
using vantrel::TScanReader;
using vantrel::TScanTables;

namespace {

constexpr std::int32_t kEndBeforeScan = 1003;
constexpr std::int32_t kNotAMarker = 1004;
constexpr std::int32_t kDataAfterEoi = 1005;
constexpr std::int32_t kBadMarkerCode = 1006;
constexpr std::int32_t kBadPrecision = 1007;
constexpr std::int32_t kBadComponentCount = 1008;

constexpr int kBaselinePrecision = 8;
constexpr int kColourComponents = 3;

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

// One step of the walk for the marker at Pos: moves Pos, or ends the walk (Done).
struct TWalk {
  TBytes Buffer{};
  std::int64_t Pos = 0;
  TScanStart Result;
  bool Done = false;

  std::int64_t Size() const { return vantrel::Size(Buffer); }
  // True when the bytes up to Pos + Last lie inside the buffer; otherwise the marker is cut off
  // by the end of the buffer, which ends the walk before an SOS.
  bool Holds(std::int64_t Last) {
    if (Pos + Last < Size()) return true;
    Stop(kEndBeforeScan);
    return false;
  }
  void Stop(std::int32_t Code) {
    Result.Code = Code;
    Done = true;
  }
  void SkipSegment() { Pos += 2 + Be16At(Buffer, Pos + 2); }

  void Step();
  void Sof0();
};

void TWalk::Sof0() {
  if (!Holds(9)) return;
  if (ByteAt(Buffer, Pos + 4) != kBaselinePrecision) return Stop(kBadPrecision);
  if (ByteAt(Buffer, Pos + 9) != kColourComponents) return Stop(kBadComponentCount);
  SkipSegment();
}

void TWalk::Step() {
  if (ByteAt(Buffer, Pos) != 0xFF) return Stop(kNotAMarker);
  if (!Holds(1)) return;
  const std::uint8_t Code = ByteAt(Buffer, Pos + 1);
  if (Code == 0x01 || (Code >= 0xD0 && Code <= 0xD8)) {
    Pos += 2;
  } else if (Code == 0xD9) {
    Pos += 2;
    if (Pos < Size()) Stop(kDataAfterEoi);
  } else if (Code == 0xC0) {
    Sof0();
  } else if (Code == 0xDD) {
    if (!Holds(5)) return;
    if (Be16At(Buffer, Pos + 4) != 0) Result.Restart = true;
    SkipSegment();
  } else if (Code == 0xDA) {
    if (!Holds(3)) return;
    Result.Sos = Pos;
    SkipSegment();
    Result.Start = Pos;
    Done = true;
  } else if ((Code >= 0xC1 && Code <= 0xCF) || Code == 0xDB || Code == 0xDC ||
             (Code >= 0xDE && Code <= 0xFE)) {
    if (!Holds(3)) return;
    SkipSegment();
  } else {
    Stop(kBadMarkerCode);
  }
}

// The marker walk of LocateMcuAtOffset, from offset 0 to the first SOS.
TScanStart WalkToScan(TBytes Buffer) {
  TWalk Walk;
  Walk.Buffer = Buffer;
  while (!Walk.Done) {
    if (Walk.Pos >= Walk.Size()) return {kEndBeforeScan};
    Walk.Step();
  }
  return Walk.Result;
}

}  // namespace

std::int32_t TJpegRecover::CheckScanData(TBytes Buffer, std::int64_t Start, bool RestartFlag,
                                         TPixelPoint CheckPoint) {
  if (!ReadFrameHeader(Buffer)) return kNoFrameHeader;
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
  const TScanStart Scan = WalkToScan(Buffer);
  if (Scan.Code != 0) return {Scan.Code};
  if (!ReadFrameHeader(Buffer)) return {kNoFrameHeader};
  TScanReader<TPastEnd::GuardedWindow> Reader(Buffer);
  Reader.InitBits(Scan.Start);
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
