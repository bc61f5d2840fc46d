// libFuzzer target: the scan decoders over any byte sequence. The tables of the stream's DHT and
// DQT segments in front of its first SOS are loaded (as the stream analysis loads them), then
// LocateMcuAtOffset and CheckScanData run with an offset, a check point and a restart flag taken
// from the input's last bytes. Besides the sanitizers' checks and libFuzzer's time limit, every
// result must be one the contract allows and must equal what the literal byte-at-a-time decoder
// of the tests gives: the register run and the table-driven Huffman match may change the speed,
// never a position, a count or a code.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ByteAccess.h"
#include "JPEGRecover.h"
#include "LiteralDecoder.h"
#include "ScanDecoder.h"

using vantrel::TBytes;
using vantrel::TJpegRecover;
using vantrel::TMcuLocation;
using vantrel::TPixelPoint;

namespace {

using vantrel::Be16At;
using vantrel::ByteAt;

void Expect(bool Fact) {
  if (!Fact) std::abort();
}

// Where the first scan starts, from a walk that loads the tables on its way.
struct TScanFound {
  std::int64_t Sos = -1;    // offset of the FF DA marker
  std::int64_t Start = -1;  // first entropy-coded byte
  bool Restart = false;     // a DRI with a non-zero interval stands in front of the scan
};

void LoadHuffmanSegment(TJpegRecover& Engine, TBytes Buffer, std::int64_t Pos) {
  const std::int64_t End = Pos + 2 + Be16At(Buffer, Pos + 2);
  for (std::int64_t t = Pos + 4; t < End && t < vantrel::Size(Buffer);) {
    const bool Dc = (ByteAt(Buffer, t) >> 4) == 0;
    t += 1 + (Dc ? Engine.Tables().LoadDcTable(Buffer, t) : Engine.Tables().LoadAcTable(Buffer, t));
  }
}

TScanFound LoadTablesToScan(TJpegRecover& Engine, TBytes Buffer) {
  TScanFound Found;
  for (std::int64_t Pos = 0; Pos + 1 < vantrel::Size(Buffer) && ByteAt(Buffer, Pos) == 0xFF;) {
    const std::uint8_t Code = ByteAt(Buffer, Pos + 1);
    if (Code == 0x01 || (Code >= 0xD0 && Code <= 0xD9)) {
      Pos += 2;
      continue;
    }
    if (Code == 0xC4) LoadHuffmanSegment(Engine, Buffer, Pos);
    if (Code == 0xDB) Engine.Tables().LoadQuantTables(Buffer, Pos + 2);
    if (Code == 0xDD && Be16At(Buffer, Pos + 4) != 0) Found.Restart = true;
    const std::int64_t Next = Pos + 2 + Be16At(Buffer, Pos + 2);
    if (Code == 0xDA) {
      Found.Sos = Pos;
      Found.Start = Next;
      break;
    }
    Pos = Next;
  }
  return Found;
}

bool IsScanCode(std::int32_t Code) {
  return Code == 0 ||
         (Code >= vantrel::kNoLuminanceDcCode && Code <= vantrel::kNoChrominanceAcCode);
}

void CheckLocate(TJpegRecover& Engine, TBytes Buffer, const TScanFound& Scan, std::int64_t Offset) {
  const TMcuLocation Got = Engine.LocateMcuAtOffset(Buffer, Offset);
  const bool Known =
      IsScanCode(Got.Code) ||
      (Got.Code >= vantrel::kEndBeforeScan && Got.Code <= vantrel::kBadComponentCount) ||
      Got.Code == vantrel::kNoFrameHeader;
  Expect(Known);
  if (Got.Code != 0) {
    Expect(Got.TotalMcus == 0 && Got.McuAtOffset == 0);
    return;
  }
  Expect(Got.TotalMcus >= 0 && Got.McuAtOffset >= -1 && Got.McuAtOffset <= Got.TotalMcus);
  // Code 0 means the locator's walk reached the same scan, with the same restart flag.
  Expect(Scan.Start >= 0 && Engine.ReadFrameHeader(Buffer));
  const TMcuLocation Want = vantrel::test::LiteralLocate(
      Engine, Buffer, Scan.Start, Scan.Restart, Offset, vantrel::ReadCodeSets(Buffer, Scan.Sos));
  Expect(Want.Code == 0 && Want.TotalMcus == Got.TotalMcus && Want.McuAtOffset == Got.McuAtOffset);
}

void CheckScan(TJpegRecover& Engine, TBytes Buffer, std::int64_t Start, bool Restart,
               TPixelPoint Point) {
  const std::int32_t Got = Engine.CheckScanData(Buffer, Start, Restart, Point);
  Expect(IsScanCode(Got) || Got == vantrel::kNoFrameHeader);
  if (Got == vantrel::kNoFrameHeader) return;
  const std::int32_t Limit = Engine.McuIndexAt(Point.Y, Point.X);
  Expect(Got == vantrel::test::LiteralCheck(Engine, Buffer, Start, Restart, Limit,
                                            vantrel::CodeSetsEndingAt(Buffer, Start)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const TBytes Buffer(Data, Size);
  TJpegRecover Engine;
  const TScanFound Scan = LoadTablesToScan(Engine, Buffer);
  // The last bytes choose the offset, the check point and, without a scan, where to start.
  const std::int64_t N = vantrel::Size(Buffer);
  const auto Pick = [&](std::int64_t i) {
    return static_cast<std::int64_t>(ByteAt(Buffer, N - i));
  };
  const std::int64_t Offset = N * Pick(1) / 255;
  CheckLocate(Engine, Buffer, Scan, Offset);
  const TPixelPoint Point{static_cast<std::int32_t>(Pick(2) * 8 - 64),
                          static_cast<std::int32_t>(Pick(3) * 8 - 64)};
  const std::int64_t Start = Scan.Start >= 0 ? Scan.Start : N * Pick(4) / 255;
  CheckScan(Engine, Buffer, Start, Scan.Restart || (Pick(5) & 1) != 0, Point);
  return 0;
}
