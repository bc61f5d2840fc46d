// Shift reference search: after lost sectors, picks on the damage row the MCU that is calm and
// most like the MCU that will stand above it once the missing MCUs are inserted. The realign
// rebuild measures the DC error between those two MCUs.

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "ByteAccess.h"
#include "JPEGRecover.h"
#include "ScanDecoder.h"
#include "Segments.h"

namespace vantrel {

namespace {

constexpr int kMaxListedComponents = 3;  // a scan header listing more is not read for selectors
constexpr int kQuantTableMask = 3;       // the four quantisation tables 0..3

// Where the segment walk found the first scan, with what the segments in front of it said.
struct TScanFacts {
  bool Found = false;
  std::int64_t Sos = 0;    // offset of the scan header's FF DA
  std::int64_t Start = 0;  // first entropy-coded byte
  bool Restart = false;
  std::array<std::uint8_t, 4> AcSelector{};  // by component id 1..3
};

// Records the AC table selectors that the scan header at Pos gives components 1, 2 and 3; they
// serve as quantisation table numbers. The DC selectors play no part in the search.
void ReadSelectors(TBytes Buffer, std::int64_t Pos, TScanFacts& Facts) {
  Facts.AcSelector.fill(0);
  const int Listed = ByteAt(Buffer, Pos + 4);
  if (Listed > kMaxListedComponents) return;
  for (int c = 0; c < Listed; ++c) {
    const int Id = ByteAt(Buffer, Pos + 5 + 2 * std::int64_t{c});
    const std::uint8_t Selectors = ByteAt(Buffer, Pos + 6 + 2 * std::int64_t{c});
    if (Id < 1 || Id > vantrel::kColourComponents) continue;
    Facts.AcSelector[static_cast<std::size_t>(Id)] = Selectors & 0x0F;
  }
}

// The block loop's part while it passes over the blocks in front of block End.
struct TBlocksPassed : TDiscardCoefficients {
  std::int64_t End = 0;
  bool BeforeBlock(std::int64_t, const TBlockCursor& Cursor) const { return Cursor.Blocks() < End; }
  void AfterBlock(const TBlockCursor&) {}
};

// The first scan of a baseline three-component frame: the walk from offset 0 gives up at an
// EOI, at a frame header that is not baseline three-component, at a byte that is no marker or
// no marker code, and at the end of the buffer.
TScanFacts FindScanFacts(TBytes Buffer) {
  TScanFacts Facts;
  const vantrel::TFirstScan Scan = vantrel::WalkToFirstScan(Buffer, vantrel::TWalkRules{});
  if (Scan.Sos < 0) return Facts;
  ReadSelectors(Buffer, Scan.Sos, Facts);
  Facts.Sos = Scan.Sos;
  Facts.Start = Scan.End;
  Facts.Restart = Scan.Restart;
  Facts.Found = true;
  return Facts;
}

// The quantisation table of a component's AC selector. Baseline scan headers give 0 or 1; a
// selector of 4 to 15 is folded onto 0..3 the way the DQT loader folds table numbers, so it names
// the table a DQT segment with that number would have filled and never one outside the four.
int QuantTableOf(std::uint8_t AcSelector) {
  return AcSelector & kQuantTableMask;
}

// The weighted AC activity of one dequantised block, slots in zig-zag order: (64 - k) |slot k|
// for k = 1..63; the DC slot never counts. At most 2^31 x 2016 per block.
std::int64_t BlockActivity(const std::array<std::int32_t, 64>& Slots) {
  std::int64_t Sum = 0;
  for (int k = 1; k < 64; ++k) {
    Sum += (64 - k) * std::abs(std::int64_t{Slots[static_cast<std::size_t>(k)]});
  }
  return Sum;
}

// Adds a block's activity to the entry of MCU m in the window that starts at MCU First; the
// MCU's first block replaces the sentinel with 0.
void AddActivity(std::vector<std::int64_t>& Window, std::int64_t First, std::int64_t m,
                 bool FirstBlock, std::int64_t Activity) {
  std::int64_t& Entry = Window[static_cast<std::size_t>(m - First)];
  if (FirstBlock) Entry = 0;
  Entry += Activity;
}

// The candidate i of 1..W-1 with the lowest score (above + row) div K + |above - row| among
// those whose two entries are both below the sentinel; a tie keeps the smaller i. 0 when none
// qualifies.
std::int64_t BestCandidate(const TJpegRecover::TShiftSearch& Search, int BlocksPerMcu) {
  std::int64_t Best = 0;
  std::int64_t Lowest = TJpegRecover::kNoMeasurement;
  for (std::size_t i = 1; i < Search.Row.size(); ++i) {
    const std::int64_t Above = Search.Above[i];
    const std::int64_t Row = Search.Row[i];
    if (Above >= TJpegRecover::kNoMeasurement || Row >= TJpegRecover::kNoMeasurement) continue;
    const std::int64_t Score = (Above + Row) / BlocksPerMcu + std::abs(Above - Row);
    if (Score < Lowest) {
      Lowest = Score;
      Best = static_cast<std::int64_t>(i);
    }
  }
  return Best;
}

// a + |b|, kept within the int32 range of pixel coordinates.
std::int32_t AddMagnitude(std::int32_t a, std::int32_t b) {
  const std::int64_t Sum = std::int64_t{a} + std::abs(std::int64_t{b});
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      Sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::int64_t TJpegRecover::TShiftSearch::FirstAbove() const {
  const auto W = static_cast<std::int64_t>(Above.size());
  return W == 0 ? DamageMcu : DamageMcu - W + MissingMcus % W;
}

std::int64_t TJpegRecover::TShiftSearch::LastAbove() const {
  const auto W = static_cast<std::int64_t>(Above.size());
  return std::min(FirstAbove() + W - 1, DamageMcu - 1);
}

std::int64_t TJpegRecover::TShiftSearch::LastInRow() const {
  return DamageMcu + static_cast<std::int64_t>(Row.size()) - 1;
}

std::optional<TJpegRecover::TShiftSearch> TJpegRecover::MeasureShiftActivity(TBytes Buffer,
                                                                             TPixelPoint Damage,
                                                                             std::int32_t OffsetX,
                                                                             std::int32_t OffsetY) {
  if (!ReadFrameHeader(Buffer)) return std::nullopt;
  // ReadFrameHeader refuses frames without blocks or columns; the search does not rely on it.
  if (FBlocksPerMcu == 0 || FMcusPerRow == 0) return std::nullopt;
  TShiftSearch Search;
  Search.DamageMcu = McuIndexAt(Damage.Y, Damage.X);
  Search.MissingMcus =
      std::int64_t{McuIndexAt(AddMagnitude(Damage.Y, OffsetY), AddMagnitude(Damage.X, OffsetX))} -
      Search.DamageMcu;
  Search.Above.assign(FMcusPerRow, kNoMeasurement);
  Search.Row.assign(FMcusPerRow, kNoMeasurement);
  const TScanFacts Scan = FindScanFacts(Buffer);
  if (!Scan.Found) return Search;
  Search.Restart = Scan.Restart;
  Search.ScanHeader = Scan.Sos;
  Search.AcSelector = Scan.AcSelector;
  ScanMcuActivity(Buffer, Scan.Start, Search);  // a missing code keeps what was gathered
  return Search;
}

TPixelPoint TJpegRecover::FindShiftPoint(const TMemoryStream& Stream, TPixelPoint Damage,
                                         std::int32_t OffsetX, std::int32_t OffsetY) {
  const std::optional<TShiftSearch> Search =
      MeasureShiftActivity(Stream.Bytes(), Damage, OffsetX, OffsetY);
  if (!Search) return Damage;
  // A candidate lies among the decoded MCUs, so the sum stays far inside the int32 range.
  const std::int64_t Reference = Search->DamageMcu + BestCandidate(*Search, FBlocksPerMcu);
  return McuOrigin(static_cast<std::int32_t>(Reference));
}

std::int32_t TJpegRecover::ScanMcuActivity(TBytes Buffer, std::int64_t Start,
                                           TShiftSearch& Search) const {
  if (FBlocksPerMcu == 0) return 0;
  const std::int64_t A0 = Search.FirstAbove();
  const std::int64_t A1 = Search.LastAbove();
  const std::int64_t B1 = Search.LastInRow();
  TScanReader<TPastEnd::ReadsFF> Reader(Buffer);
  Reader.InitBits(Start);
  const std::shared_ptr<const TScanTables> KeptTables =
      FScanTablesCache->Get(*FTables, vantrel::ReadCodeSets(Buffer, Search.ScanHeader));
  const TScanTables& Tables = *KeptTables;
  TBlockCursor Cursor(FBlocksY, FBlocksCb, FBlocksPerMcu);
  // The MCUs in front of the windows are passed over by the block loop, which pauses in front of
  // the first MCU measured; the loop below takes the same steps block by block from there.
  TBlocksPassed PassOver;
  PassOver.End = std::max<std::int64_t>(std::min(A0, Search.DamageMcu), 0) * FBlocksPerMcu;
  if (const std::int32_t Code =
          vantrel::DecodeScan(Reader, Tables, Cursor, Search.Restart, PassOver);
      Code != 0) {
    return Code;
  }
  TDiscardCoefficients Discard;
  for (; !ReachedScanEnd(Reader, Tables, Cursor.Class(), Search.Restart); Cursor.Next()) {
    const int Class = Cursor.Class();
    if (Class == 1 && Search.Restart) ResyncAtRestart(Reader);
    const std::int64_t m = Cursor.Mcus();
    // Nothing behind the damage row's window is measured, and FindShiftPoint ignores the code
    // that decoding further could give, so the search ends here.
    if (m > B1 && m > A1) break;
    const bool InAbove = m >= A0 && m <= A1;
    const bool InRow = m >= Search.DamageMcu && m <= B1;
    TBlockCoefficients Block;
    const std::int32_t Code = (InAbove || InRow) ? DecodeBlock(Reader, Tables, Class, Block)
                                                 : DecodeBlock(Reader, Tables, Class, Discard);
    if (Code != 0) return Code;
    if (!InAbove && !InRow) continue;
    FTables->Dequantize(Block.Zigzag, QuantTableOf(Search.AcSelector[Class]));
    const bool FirstBlock = Cursor.Blocks() % FBlocksPerMcu == 0;
    AddActivity(InAbove ? Search.Above : Search.Row, InAbove ? A0 : Search.DamageMcu, m, FirstBlock,
                BlockActivity(Block.Zigzag));
  }
  return 0;
}

}  // namespace vantrel
