// The shifted scan rebuild: RebuildShifted, TranscodeScan, SplitMagnitude. The stream is
// rewritten without decoding a pixel: segments are copied, the first scan is re-encoded code by
// code, flat MCUs stand in for the lost ones and the DC error the loss left behind is removed.

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include "BitWriter.h"
#include "ByteAccess.h"
#include "JPEGRecover.h"
#include "ScanDecoder.h"

using vantrel::Be16At;
using vantrel::ByteAt;
using vantrel::TBitWriter;
using vantrel::TBlockCursor;
using vantrel::TCodeFacts;
using vantrel::TCodeSets;
using vantrel::TOutputBuffer;
using vantrel::TPastEnd;
using vantrel::TScanReader;
using vantrel::TScanTables;

namespace {

constexpr std::int32_t kBadMarkerCode = 1006;
constexpr std::int32_t kBadPrecision = 1007;
constexpr std::int32_t kBadComponentCount = 1008;

constexpr int kBaselinePrecision = 8;
constexpr int kColourComponents = 3;
constexpr int kMaxCategory = 16;  // the most extra bits the reader takes for one value

// Flat MCUs stand in for data lost from this very stream: more flat data than this many times
// the stream (plus a margin for tiny streams) cannot come from a loss, only from bad parameters.
constexpr std::int64_t kMaxFlatGrowth = 16;
constexpr std::int64_t kFlatMargin = 65536;

using TReader = TScanReader<TPastEnd::ReadsFF>;

// With a restart interval, markers are written into at most this many intervals behind the
// inserted MCUs (see TScanLoop).
constexpr std::int64_t kMarkedIntervals = 64;

// ---- Codes to write ----
//
// The writer needs codes the scan itself may never use: DC category 0 and EOB for flat blocks, and
// the category of a re-coded DC difference. A list without one (or whose entry an earlier entry
// shadows) fails the rebuild with the class's DC or AC code, 4000 to 4003, and no stream: writing
// any other code would silently change what the decoders read from there on.

// One Huffman code, right-aligned; Length 0 when the lists have none to write.
struct TCode {
  std::uint32_t Bits = 0;
  int Length = 0;
};

// An entry the decoders may match (see THuffmanLookup::Build).
template <class TEntry>
bool Matchable(const TEntry& e) {
  return e.Length != 0 && (e.AlignedCode & ~e.Mask & 0xFFFFu) == 0;
}

// An entry whose code can be written: its mask is that of its length.
template <class TEntry>
bool Writable(const TEntry& e) {
  return Matchable(e) && e.Length <= 16 && e.Mask == ((0xFFFFu << (16 - e.Length)) & 0xFFFFu);
}

// The code of the first entry in list order that Wants, when the decoders read that entry back
// from it whatever bits follow: no earlier entry's code may be a prefix of it or start with it,
// since the first match in list order decides. Otherwise the lists have no code to write.
template <class TEntry, class TWants>
TCode CodeOf(std::span<const TEntry> List, TWants Wants) {
  for (std::size_t i = 0; i < List.size(); ++i) {
    const TEntry& e = List[i];
    if (!Writable(e) || !Wants(e)) continue;
    for (std::size_t j = 0; j < i; ++j) {
      const TEntry& f = List[j];
      if (Matchable(f) && ((e.AlignedCode ^ f.AlignedCode) & e.Mask & f.Mask) == 0) return {};
    }
    return {static_cast<std::uint32_t>(e.AlignedCode >> (16 - e.Length)), e.Length};
  }
  return {};
}

template <class TEntry, std::size_t N>
std::span<const TEntry> InUse(const std::array<TEntry, N>& List, std::int32_t Count) {
  const auto Used = std::clamp<std::int64_t>(Count, 0, static_cast<std::int64_t>(N));
  return std::span<const TEntry>(List.data(), static_cast<std::size_t>(Used));
}

// What the writer may need of one block class's lists: a DC code per category, and EOB.
struct TClassCodes {
  std::array<TCode, kMaxCategory + 1> Dc{};
  TCode Eob;
};

// Index 1..3 by block class, with the lists the scan header's selectors name.
std::array<TClassCodes, 4> CodesByClass(const TJpegInitTable& Tables, const TCodeSets& Sets) {
  std::array<TClassCodes, 4> Codes{};
  for (int Class = 1; Class <= 3; ++Class) {
    const int DcSet = Sets.Dc[Class];
    const int AcSet = Sets.Ac[Class];
    const auto Dc = InUse(Tables.FDcList[DcSet], Tables.FCounts[DcSet]);
    const auto Ac = InUse(Tables.FAcList[AcSet], Tables.FCounts[2 + AcSet]);
    for (int c = 0; c <= kMaxCategory; ++c) {
      Codes[Class].Dc[c] = CodeOf(Dc, [c](const TDcCode& e) { return e.Symbol == c; });
    }
    Codes[Class].Eob = CodeOf(Ac, [](const TAcCode& e) { return e.Run == 0 && e.Size == 0; });
  }
  return Codes;
}

std::int32_t NoDcCode(int Class) {
  return Class == 1 ? vantrel::kNoLuminanceDcCode : vantrel::kNoChrominanceDcCode;
}
std::int32_t NoAcCode(int Class) {
  return Class == 1 ? vantrel::kNoLuminanceAcCode : vantrel::kNoChrominanceAcCode;
}

// ---- The realign in MCU numbers ----

struct TShiftPlan {
  std::int64_t S = 0;  // the damage MCU
  std::int64_t D = 0;  // MCUs missing
  std::int64_t C = 0;  // the reference MCU
  std::int64_t A = 0;  // the MCU that will stand above C (same column) once D MCUs are inserted
};

std::int32_t Saturated(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The MCU numbers of a realign on the frame the engine read last.
TShiftPlan PlanOf(const TJpegRecover& Engine, const TShiftRequest& Request) {
  TShiftPlan Plan;
  Plan.S = Engine.McuIndexAt(Request.Damage.Y, Request.Damage.X);
  Plan.D = Engine.McuIndexAt(Saturated(std::int64_t{Request.Damage.Y} + Request.Offset.Y),
                             Saturated(std::int64_t{Request.Damage.X} + Request.Offset.X)) -
           Plan.S;
  Plan.C = Engine.McuIndexAt(Request.Reference.Y, Request.Reference.X);
  if (Plan.C == Plan.S) Plan.C = Plan.S + 1;
  Plan.A = Plan.C - Engine.FMcusPerRow + Plan.D % Engine.FMcusPerRow;
  return Plan;
}

// Block geometry of one MCU: where the first block of each class (1..3) stands, and whether the
// class has blocks at all.
struct TMcuLayout {
  int BlocksY = 0;
  int BlocksCb = 0;
  int K = 1;
  std::array<int, 4> First{};
  std::array<bool, 4> Present{};
  int LastClass = 1;

  TBlockCursor Cursor() const { return TBlockCursor(BlocksY, BlocksCb, K); }
};

TMcuLayout LayoutOf(int BlocksY, int BlocksCb, int BlocksCr, int K) {
  TMcuLayout l;
  l.BlocksY = BlocksY;
  l.BlocksCb = BlocksCb;
  l.K = K;
  l.First = {0, 0, BlocksY, BlocksY + BlocksCb};
  l.Present = {false, BlocksY > 0, BlocksCb > 0, BlocksCr > 0};
  for (int Class = 1; Class <= 3; ++Class) {
    if (l.Present[Class]) l.LastClass = Class;
  }
  return l;
}

// True when the next block of Cursor is the first block of its class in its MCU.
bool FirstOfClass(const TBlockCursor& Cursor, const TMcuLayout& Layout) {
  const std::int64_t Place = Cursor.Blocks() - Cursor.Mcus() * Layout.K;
  return Place == Layout.First[Cursor.Class()];
}

struct TScanSetup {
  TBytes Input;
  std::int64_t Start = 0;
  bool Restart = false;
  std::int64_t Interval = 0;  // MCUs between restart markers; 0 without a restart interval
  const TScanTables& Tables;
  TMcuLayout Layout;
};

// True when the block about to be decoded is a class-1 block that the block loop decodes behind
// a restart marker; Marker is then the offset of its 0xFF.
bool BehindRestart(const TReader& Reader, const TScanSetup& Scan, std::int64_t Pos,
                   const TBlockCursor& Cursor, std::int64_t& Marker) {
  if (!Scan.Restart || Cursor.Class() != 1) return false;
  Marker = vantrel::RestartMarkerBehind(Reader, Pos);
  return Marker >= 0;
}

// ---- Flat MCUs ----

// The bits of one flat MCU (DC category 0 and EOB in every block, in block order), or the code of
// the first class whose lists lack one of them.
struct TFlatMcu {
  std::vector<TCode> Blocks;
  std::int32_t Fault = 0;
};

TFlatMcu FlatMcuOf(const TMcuLayout& Layout, const std::array<TClassCodes, 4>& Codes) {
  TFlatMcu Flat;
  for (TBlockCursor Cursor = Layout.Cursor(); Cursor.Mcus() == 0; Cursor.Next()) {
    const TClassCodes& c = Codes[Cursor.Class()];
    if (c.Dc[0].Length == 0) Flat.Fault = NoDcCode(Cursor.Class());
    if (c.Dc[0].Length != 0 && c.Eob.Length == 0) Flat.Fault = NoAcCode(Cursor.Class());
    if (Flat.Fault != 0) return Flat;
    Flat.Blocks.push_back(
        {(c.Dc[0].Bits << c.Eob.Length) | c.Eob.Bits, c.Dc[0].Length + c.Eob.Length});
  }
  return Flat;
}

// ---- The block loop ----

// The block loop (DecodeScan) of the rebuild, in two roles that may run together.
//
// Writing: every code goes back out as read, except the first DC code of each class in MCU
// S + 1, which is re-coded with the class's step taken off its difference. Restart markers are
// copied where the loop resynchronises at them (the bits in front padded with 1s), and the flat
// MCUs go out in front of the first block of MCU S.
//
// Measuring: DC values as a decoder sees them, up to the first block of the last class in MCU C,
// give the steps (DC in C less DC in A; a block of A never decoded counts as 0). Predictors start
// at 0 and, as JPEG defines, return to 0 at every restart marker, so that a step measured across
// a restart boundary compares real DC levels.
//
// The steps are needed at MCU S + 1 and measured at C, usually a few MCUs later. The loop then
// pauses in front of S + 1; the caller measures on from there without writing, and writes on from
// the pause with the steps known, so that the scan is decoded about once.
//
// With a restart interval, decoders expect a marker in front of every MCU whose number is a
// multiple of the interval, numbered in sequence, and discard data where one is missing; inserted
// MCUs without markers would have them drop data and move the rest of the picture again. From
// the inserted MCUs up to the first marker the input brings behind them (for kMarkedIntervals
// intervals at most), the loop therefore writes a marker at every such MCU; input markers behind
// the inserted MCUs that stand at such an MCU are renumbered for their new place. After a cut of
// lost sectors that first input marker starts the intact rest of the scan, which the inserted MCUs
// bring back to its place. Decoders reset their predictors at the written markers too, so the first
// DC difference of each class behind a written marker carries the value decoders had in front of
// it: the DC values read as without the marker.
class TScanLoop {
 public:
  static constexpr bool KeepsValues = false;

  TScanLoop(const TReader& Reader, const TScanSetup& Scan, const TShiftPlan& Plan,
            const std::array<TClassCodes, 4>& Codes, TBitWriter& Out)
      : FReader(Reader),
        FScan(Scan),
        FPlan(Plan),
        FCodes(Codes),
        FOut(Out),
        FInsertAt(Plan.D > 0 ? Plan.S * Scan.Layout.K : -1),
        FMarkMcus(Plan.D > 0 && Scan.Restart && Scan.Interval > 0),
        FTrackDc(FMarkMcus),
        FRewriteAt((Plan.S + 1) * Scan.Layout.K),
        FLastMeasured(Plan.C * Scan.Layout.K + Scan.Layout.First[Scan.Layout.LastClass]) {}

  bool Writing = true;
  bool Measuring = false;
  // Steps by class (16 bits, as stored); Measured tells which ones the scan reached.
  std::array<std::int16_t, 4> Steps{};
  std::array<bool, 4> Measured{};

  // Measuring until C while writing stops in front of S + 1.
  bool NeedsPause() const { return Measuring && FLastMeasured >= FRewriteAt; }
  bool Paused() const { return FPaused; }
  // 0, or the code of a symbol the class's lists cannot write.
  std::int32_t Fault() const { return FFault; }

  bool BeforeBlock(std::int64_t Pos, const TBlockCursor& Cursor) {
    FPaused = Writing && Measuring && Cursor.Blocks() == FRewriteAt && NeedsPause();
    if (FPaused || FFault != 0) return false;
    if (Measuring && Cursor.Blocks() > FLastMeasured) {
      Measuring = false;
      if (!Writing) return false;
    }
    std::int64_t Marker = 0;
    const bool InputMarker = BehindRestart(FReader, FScan, Pos, Cursor, Marker);
    if (InputMarker) {
      FPredictor = {};
      if (Writing) CopyMarker(Marker, Cursor);
    }
    if (Writing && Cursor.Blocks() == FInsertAt) {
      if (!InputMarker) MarkMcu(FPlan.S);
      if (!PutFlatMcus()) return false;
      MarkMcu(FPlan.S + FPlan.D);
    } else if (Writing && !InputMarker && Cursor.Mcus() > FPlan.S && FirstOfMcu(Cursor)) {
      MarkMcu(OutputMcu(Cursor.Mcus()));
    }
    if (Writing && Cursor.Blocks() == FRewriteAt) FPending = {false, true, true, true};
    FClass = Cursor.Class();
    return true;
  }
  void AfterBlock(const TBlockCursor& Cursor) {
    if (Measuring && FirstOfClass(Cursor, FScan.Layout)) Measure(Cursor.Mcus());
  }
  // Once a block, out of line: the per-code path (AcCode) stays small enough for the block loop
  // to inline.
  [[gnu::noinline]] void DcCode(TCodeFacts Code, std::uint32_t Raw) {
    if (!FTrackDc && !Measuring && !FPending[FClass]) {  // most blocks: the code goes out as read
      if (Writing) FOut.PutBits(Raw, Code.Length + Code.Extra);
      return;
    }
    const std::int32_t Difference = vantrel::Extend(Code.Extra, ExtraOf(Code, Raw));
    if (Measuring) FPredictor[FClass] += Difference;
    if (!Writing) return;
    if (FPending[FClass] || FCarry[FClass] != 0) [[unlikely]]
      return RewriteDc(Code, Raw, Difference);
    FOut.PutBits(Raw, Code.Length + Code.Extra);
    FWrittenDc[FClass] += Difference;
  }
  void AcCode(TCodeFacts Code, std::uint32_t Raw) {
    if (Writing) FOut.PutBits(Raw, Code.Length + Code.Extra);
  }
  void Dc(std::int32_t) {}
  void Ac(int, std::int32_t) {}

 private:
  static std::uint32_t ExtraOf(TCodeFacts Code, std::uint32_t Raw) {
    return Raw & ((1u << Code.Extra) - 1u);
  }
  void Measure(std::int64_t Mcu) {
    if (Mcu == FPlan.A) FAboveDc[FClass] = FPredictor[FClass];
    if (Mcu != FPlan.C) return;
    Steps[FClass] = static_cast<std::int16_t>(FPredictor[FClass] - FAboveDc[FClass]);
    Measured[FClass] = true;
  }
  // Writes the block's DC difference with the class's step taken off (in MCU S + 1) and the
  // carry of a written marker added.
  void RewriteDc(TCodeFacts Code, std::uint32_t Raw, std::int32_t Difference) {
    const bool Step = FPending[FClass];
    FPending[FClass] = false;
    const std::int64_t Wanted =
        std::int64_t{Difference} - (Step ? Steps[FClass] : 0) + FCarry[FClass];
    FCarry[FClass] = 0;
    if (PutDc(Wanted)) return;
    if (Step) {
      FFault = NoDcCode(FClass);
      return;
    }
    // Without a code for the carried difference the block keeps its own; decoders then take its
    // DC from 0, as the marker in front of it says.
    FOut.PutBits(Raw, Code.Length + Code.Extra);
    FWrittenDc[FClass] = Difference;
  }
  // Writes the DC difference v with the class's code of its category; false when the lists have
  // none (nothing is written then).
  bool PutDc(std::int64_t v) {
    const auto Clamped = static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -65535, 65535));
    const TMagnitude m = TJpegRecover::SplitMagnitude(Clamped);
    const TCode c =
        m.Category <= kMaxCategory && Clamped == v ? FCodes[FClass].Dc[m.Category] : TCode{};
    if (c.Length == 0) return false;
    FOut.PutBits(c.Bits, c.Length);
    FOut.PutBits(m.Bits, m.Category);
    FWrittenDc[FClass] += Clamped;
    return true;
  }
  bool PutFlatMcus() {
    const TFlatMcu Flat = FlatMcuOf(FScan.Layout, FCodes);
    FFault = Flat.Fault;
    if (FFault != 0) return false;
    for (std::int64_t m = 0; m < FPlan.D; ++m) {
      if (m > 0) MarkMcu(FPlan.S + m);
      if (FCarry == std::array<std::int64_t, 4>{}) {
        for (const TCode& Block : Flat.Blocks)
          FOut.PutBits(Block.Bits, Block.Length);
      } else {
        PutCarriedFlatMcu(Flat);
      }
    }
    return true;
  }
  // A flat MCU behind a written marker: the first block of each class carries the DC the flat
  // MCUs in front of the marker had; without a code for it, the block is flat from 0.
  void PutCarriedFlatMcu(const TFlatMcu& Flat) {
    TBlockCursor Cursor = FScan.Layout.Cursor();
    for (const TCode& Block : Flat.Blocks) {
      FClass = Cursor.Class();
      const TCode Eob = FCodes[FClass].Eob;
      const std::int64_t Carry = FCarry[FClass];
      FCarry[FClass] = 0;
      if (Carry != 0 && PutDc(Carry)) {
        FOut.PutBits(Eob.Bits, Eob.Length);
      } else {
        FOut.PutBits(Block.Bits, Block.Length);
      }
      Cursor.Next();
    }
  }
  bool FirstOfMcu(const TBlockCursor& Cursor) const {
    return Cursor.Blocks() == Cursor.Mcus() * FScan.Layout.K;
  }
  // The number of input MCU m in the output.
  std::int64_t OutputMcu(std::int64_t m) const {
    return FInsertAt >= 0 && m >= FPlan.S ? m + FPlan.D : m;
  }
  // The restart marker code due in front of output MCU n, or 0 when none is due there.
  std::uint8_t MarkerDue(std::int64_t n) const {
    if (FScan.Interval <= 0 || n <= 0 || n % FScan.Interval != 0) return 0;
    return static_cast<std::uint8_t>(0xD0 + ((n / FScan.Interval - 1) & 7));
  }
  // Writes the marker due in front of output MCU n while the realigned span is being marked.
  void MarkMcu(std::int64_t n) {
    if (!FMarkMcus) return;
    // Behind the inserted MCUs the damaged stretch decodes into MCUs of its own until the input's
    // next marker, often more than an interval's worth; a stream without a marker for far longer
    // gets no more markers than kMarkedIntervals intervals hold.
    if (n > FPlan.S + FPlan.D + kMarkedIntervals * FScan.Interval) {
      FMarkMcus = false;
      return;
    }
    if (const std::uint8_t Code = MarkerDue(n); Code != 0) {
      FOut.PadBits();
      FOut.PutByte(0xFF);
      FOut.PutByte(Code);
      // Decoders take the next DC of each class from 0 behind the marker: its difference carries
      // the value they had, so that the DC values read on as without the marker.
      for (int Class = 1; Class <= 3; ++Class) {
        FCarry[Class] += FWrittenDc[Class];
        FWrittenDc[Class] = 0;
      }
    }
  }
  // Copies the input's marker at Marker in front of the block at Cursor: renumbered for its place
  // when it stands behind the inserted MCUs at an MCU that is due one. The first such marker ends
  // the marking of the realigned span.
  void CopyMarker(std::int64_t Marker, const TBlockCursor& Cursor) {
    FOut.PadBits();
    FWrittenDc = {};
    FCarry = {};
    const bool Behind = FInsertAt >= 0 && Cursor.Blocks() > FInsertAt;
    const std::uint8_t Due = FirstOfMcu(Cursor) ? MarkerDue(OutputMcu(Cursor.Mcus())) : 0;
    if (Behind && Due != 0) {
      FOut.PutByte(0xFF);
      FOut.PutByte(Due);
    } else {
      FOut.CopyInput(FScan.Input, Marker, 2);
    }
    if (Behind) FMarkMcus = false;
  }

  const TReader& FReader;
  const TScanSetup& FScan;
  const TShiftPlan& FPlan;
  const std::array<TClassCodes, 4>& FCodes;
  TBitWriter& FOut;
  std::int64_t FInsertAt;
  bool FMarkMcus;       // markers are written into the realigned span (see the class comment)
  const bool FTrackDc;  // FWrittenDc is kept up to date (only markers written need it)
  std::int64_t FRewriteAt;
  std::int64_t FLastMeasured;
  int FClass = 1;
  bool FPaused = false;
  std::array<bool, 4> FPending{};
  std::int32_t FFault = 0;
  std::array<std::int64_t, 4> FPredictor{};
  std::array<std::int64_t, 4> FAboveDc{};
  // The DC predictors of decoders reading the output, and the differences still to be carried
  // across written markers, by class.
  std::array<std::int64_t, 4> FWrittenDc{};
  std::array<std::int64_t, 4> FCarry{};
};

// The position where the input continues behind the scan: the byte after the end marker that
// ended it, or the reader's position when the scan ran to the end of the data.
std::int64_t ResumePosition(const TReader& Reader) {
  const std::int64_t D9 = vantrel::ScanEndMarker(Reader);
  return D9 >= 0 ? D9 + 1 : std::max(Reader.Pos(), Reader.Size());
}

// Runs the loop over the scan: writing (and measuring) up to a pause in front of MCU S + 1, then
// measuring alone up to C from there, then writing on from the pause. Resume receives where the
// input continues behind the scan.
std::int32_t RunScan(const TScanSetup& Scan, TReader& Reader, TScanLoop& Loop,
                     std::int64_t& Resume) {
  Reader.InitBits(Scan.Start);
  TBlockCursor Cursor = Scan.Layout.Cursor();
  const auto Run = [&] {
    const std::int32_t Code = vantrel::DecodeScan(Reader, Scan.Tables, Cursor, Scan.Restart, Loop);
    return Code != 0 ? Code : Loop.Fault();
  };
  if (const std::int32_t Code = Run(); Code != 0) return Code;
  if (Loop.Paused()) {
    const TReader AtPause = Reader;
    const TBlockCursor CursorAtPause = Cursor;
    Loop.Writing = false;
    if (const std::int32_t Code = Run(); Code != 0) return Code;
    Reader = AtPause;
    Cursor = CursorAtPause;
    Loop.Writing = true;
    Loop.Measuring = false;
    if (const std::int32_t Code = Run(); Code != 0) return Code;
  }
  Resume = ResumePosition(Reader);
  return 0;
}

// True when D flat MCUs are more than the frame holds or more data than a loss can explain.
// Interval is the restart interval in force (0 for none).
bool TooManyFlatMcus(const TShiftPlan& Plan, std::int64_t FrameMcus, const TMcuLayout& Layout,
                     std::int64_t Interval, std::int64_t InputSize) {
  if (Plan.D <= 0) return false;
  if (Plan.D > FrameMcus) return true;
  // A flat block takes at most two 16-bit codes. A written marker takes its two bytes and the
  // padded byte in front (stuffed, at most two), and the three DC differences carried behind it
  // at most a 16-bit code and 16 bits each: a marker in front of every interval among the
  // inserted MCUs and of every interval of the damaged stretch behind them (TScanLoop::MarkMcu).
  constexpr std::int64_t kMarkerBytes = 4 + 3 * 4;
  const std::int64_t Markers = Interval > 0 ? Plan.D / Interval + kMarkedIntervals + 2 : 0;
  const std::int64_t MaxFlatBytes = Plan.D * Layout.K * 4 + Markers * kMarkerBytes;
  return MaxFlatBytes > kMaxFlatGrowth * InputSize + kFlatMargin;
}

// ---- Segment walk ----

enum class TWalkStep { Next, Scan, End };

// The walk of RebuildShifted over the segments in front of the first scan, copying each.
struct TSegmentWalk {
  TBytes Input;
  TBitWriter& Out;
  std::int64_t Pos = 0;
  std::int64_t SosPos = -1;
  bool Restart = false;
  std::int64_t Interval = 0;
  std::int32_t Code = 0;

  TWalkStep Step();
  TWalkStep Copy(std::int64_t n) {
    Out.CopyInput(Input, Pos, n);
    Pos += n;
    return TWalkStep::Next;
  }
  TWalkStep CopySegment() { return Copy(2 + Be16At(Input, Pos + 2)); }
  TWalkStep Fail(std::int32_t Failure) {
    Code = Failure;
    return TWalkStep::End;
  }
};

TWalkStep TSegmentWalk::Step() {
  if (Pos >= vantrel::Size(Input)) return TWalkStep::End;
  if (ByteAt(Input, Pos) != 0xFF) return Fail(TJpegRecover::kRebuildNotAMarker);
  const std::uint8_t Marker = ByteAt(Input, Pos + 1);
  if (Marker == 0x01 || (Marker >= 0xD0 && Marker <= 0xD8)) return Copy(2);
  if (Marker == 0xD9) {
    Copy(2);
    return TWalkStep::End;
  }
  if (Marker == 0xC0) {
    if (ByteAt(Input, Pos + 4) != kBaselinePrecision) return Fail(kBadPrecision);
    if (ByteAt(Input, Pos + 9) != kColourComponents) return Fail(kBadComponentCount);
    return CopySegment();
  }
  if (Marker == 0xDD) {
    // The last DRI in front of the scan sets the interval; one of 0 leaves the flag as it was.
    Interval = Be16At(Input, Pos + 4);
    if (Interval != 0) Restart = true;
    return CopySegment();
  }
  if (Marker == 0xDA) {
    SosPos = Pos;
    CopySegment();
    return TWalkStep::Scan;
  }
  if ((Marker >= 0xC1 && Marker <= 0xCF) || Marker == 0xDB || Marker == 0xDC ||
      (Marker >= 0xDE && Marker <= 0xFE)) {
    return CopySegment();
  }
  return Fail(kBadMarkerCode);
}

}  // namespace

TMagnitude TJpegRecover::SplitMagnitude(std::int32_t v) {
  const std::uint32_t Magnitude =
      v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
  const int Category = std::bit_width(Magnitude);
  const std::int64_t Bits = v >= 0 ? v : v + (std::int64_t{1} << Category) - 1;
  return {Category, static_cast<std::uint16_t>(Bits)};
}

std::int32_t TJpegRecover::TranscodeScan(TBytes Input, std::int64_t SosPos, bool Restart,
                                         std::int64_t Interval, std::int64_t& Pos,
                                         const TShiftRequest& Request,
                                         std::array<std::int16_t, 3>& Steps, TBitWriter& Writer) {
  if (!ReadFrameHeader(Input)) return kNoFrameHeader;
  const TShiftPlan Plan = PlanOf(*this, Request);
  const TMcuLayout Layout = LayoutOf(FBlocksY, FBlocksCb, FBlocksCr, FBlocksPerMcu);
  const std::int64_t Rows = (std::int64_t{FHeight} + FMcuHeight - 1) / FMcuHeight;
  if (TooManyFlatMcus(Plan, Rows * FMcusPerRow, Layout, Restart ? Interval : 0,
                      vantrel::Size(Input))) {
    return kRebuildFault;
  }

  const TCodeSets Sets = vantrel::ReadCodeSets(Input, SosPos);
  const TScanTables Tables(*FTables, Sets);
  const TScanSetup Scan{Input, Pos, Restart, Interval, Tables, Layout};

  const std::array<TClassCodes, 4> Codes = CodesByClass(*FTables, Sets);
  TReader Reader(Input);
  TScanLoop Loop(Reader, Scan, Plan, Codes, Writer);
  Loop.Measuring = Request.MeasureStep;
  // The rewrite uses the steps as stored (16 bits), so that a later rebuild with the stored steps
  // gives the same bytes as the one that measured them.
  if (!Request.MeasureStep) Loop.Steps = {0, Steps[0], Steps[1], Steps[2]};
  const std::int32_t Code = RunScan(Scan, Reader, Loop, Pos);
  for (int Class = 1; Class <= 3; ++Class) {
    if (Loop.Measured[Class]) Steps[Class - 1] = Loop.Steps[Class];
  }
  return Code;
}

std::int32_t TJpegRecover::RebuildShifted(TBytes Buffer, std::int64_t Length,
                                          const TShiftRequest& Request, std::int16_t& StepY,
                                          std::int16_t& StepCb, std::int16_t& StepCr,
                                          std::vector<std::uint8_t>& Result) {
  const auto Size = std::clamp<std::int64_t>(Length, 0, vantrel::Size(Buffer));
  const TBytes Input = Buffer.first(static_cast<std::size_t>(Size));
  TOutputBuffer Output(Size);
  TBitWriter Writer(Output);
  TSegmentWalk Walk{Input, Writer};
  TWalkStep Step = TWalkStep::Next;
  while (Step == TWalkStep::Next)
    Step = Walk.Step();
  std::int32_t Code = Walk.Code;
  if (Step == TWalkStep::Scan) {
    std::array<std::int16_t, 3> Steps{StepY, StepCb, StepCr};
    Code = TranscodeScan(Input, Walk.SosPos, Walk.Restart, Walk.Interval, Walk.Pos, Request, Steps,
                         Writer);
    if (Request.MeasureStep)
      std::tie(StepY, StepCb, StepCr) = std::tie(Steps[0], Steps[1], Steps[2]);
    if (Code == 0) {
      Writer.PadBits();
      Writer.PutByte(0xFF);
      Writer.PutByte(0xD9);
      if (Walk.Pos < Size) Writer.CopyInput(Input, Walk.Pos, Size - Walk.Pos);
    }
  }
  if (Code == 0 && Output.Failed()) Code = kRebuildFault;
  if (Code == 0) {
    Result.assign(Output.Bytes().begin(), Output.Bytes().end());
  } else {
    Result.clear();
  }
  return Code;
}
