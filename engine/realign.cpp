// The shifted scan rebuild: RebuildShifted, TranscodeScan. The stream is rewritten without
// decoding a pixel: segments are copied, the first scan is re-encoded code by code, flat MCUs
// stand in for the lost ones and the DC error the loss left behind is removed.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include "BitWriter.h"
#include "ByteAccess.h"
#include "JPEGRecover.h"
#include "ScanCodes.h"
#include "ScanDecoder.h"
#include "Segments.h"

namespace vantrel {

namespace {

constexpr int kBlockSize = 8;  // pixels across a block

// Flat MCUs stand in for data lost from this very stream: more flat data than this many times
// the stream (plus a margin for tiny streams) cannot come from a loss, only from bad parameters.
constexpr std::int64_t kMaxFlatGrowth = 16;
constexpr std::int64_t kFlatMargin = 65536;

using TReader = TScanReader<TPastEnd::ReadsFF>;

// With a restart interval, markers are written into at most this many intervals behind the
// inserted MCUs (see TScanLoop).
constexpr std::int64_t kMarkedIntervals = 64;

// ---- The realign in MCU numbers ----

// The DC steps are measured on the damage row's MCUs S + i from this i on: MCU S holds the
// junction of the cut and the MCU behind it often decodes out of step.
constexpr std::int64_t kFirstCandidate = 2;

struct TShiftPlan {
  std::int64_t S = 0;  // the damage MCU
  std::int64_t D = 0;  // MCUs missing
  std::int64_t W = 1;  // MCUs per row
  // The candidates of the step measurement are S + i for i = kFirstCandidate .. W - 1.

  // The MCU in front of S nearest above S + i in its column once D MCUs are inserted: directly
  // above it when D + i is less than a row, else one row higher (above the inserted MCUs). As in
  // TJpegRecover::TShiftSearch for the columns that window covers.
  std::int64_t AboveOf(std::int64_t i) const { return S - W + ((D + i) % W + W) % W; }
};

std::int32_t Saturated(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The MCU numbers of a realign on the frame the engine read last (which has MCUs in its rows).
TShiftPlan PlanOf(const TJpegRecover& Engine, const TShiftRequest& Request) {
  TShiftPlan Plan;
  Plan.S = Engine.McuIndexAt(Request.Damage.Y, Request.Damage.X);
  Plan.D = Engine.McuIndexAt(Saturated(std::int64_t{Request.Damage.Y} + Request.Offset.Y),
                             Saturated(std::int64_t{Request.Damage.X} + Request.Offset.X)) -
           Plan.S;
  Plan.W = std::max<std::int64_t>(Engine.Frame().McusPerRow, 1);
  return Plan;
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

// ---- DC steps ----

// A step is taken from at least this many candidates; fewer give no step.
constexpr std::size_t kMinSamples = 4;

// The median of Values (the mean of the two middle ones, rounded toward 0, for an even count);
// Values is reordered. Not empty.
std::int64_t Median(std::vector<std::int64_t>& Values) {
  const auto Middle = Values.begin() + static_cast<std::ptrdiff_t>(Values.size() / 2);
  std::nth_element(Values.begin(), Middle, Values.end());
  const std::int64_t Upper = *Middle;
  if (Values.size() % 2 != 0) return Upper;
  const std::int64_t Lower = *std::max_element(Values.begin(), Middle);
  return (Lower + Upper) / 2;
}

// v / d rounded to the nearest integer (halves away from 0); d > 0.
std::int64_t RoundedQuotient(std::int64_t v, std::int64_t d) {
  return v >= 0 ? (v + d / 2) / d : -((-v + d / 2) / d);
}

// The median of n samples whose median absolute deviation is MAD has a standard error of about
// kMedianError x MAD / sqrt(n) (1.4826 MAD estimates the samples' standard deviation, and a
// median's error is 1.2533 times a mean's). A median within kTrustedErrors such errors of 0 does
// not tell an error from the picture's own changes.
constexpr double kTrustedErrors = 2.0;
constexpr double kMedianError = 1.4826 * 1.2533;

// The step of one class from its samples, each Scale times a DC difference across the row
// boundary (see TStepSamples). The samples differ from the error the cut left behind by the
// picture's own change from one row to the next. Their median, divided by Scale, is the step
// when there are at least kMinSamples of them and the median stands out from 0 by more than
// kTrustedErrors standard errors: |median| x sqrt(n) > kTrustedErrors x kMedianError x MAD.
// Otherwise the samples disagree too much for their median to be trusted, and the step is 0: no
// correction rather than a wrong one.
std::int16_t StepOf(std::vector<std::int64_t> Samples, std::int64_t Scale) {
  if (Samples.size() < kMinSamples) return 0;
  const std::int64_t Centre = Median(Samples);
  for (std::int64_t& v : Samples)
    v = std::abs(v - Centre);
  const auto Spread = static_cast<double>(Median(Samples));
  const double StandardError =
      kMedianError * Spread / std::sqrt(static_cast<double>(Samples.size()));
  if (static_cast<double>(std::abs(Centre)) <= kTrustedErrors * StandardError) return 0;
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(
      RoundedQuotient(Centre, Scale), std::numeric_limits<std::int16_t>::min(),
      std::numeric_limits<std::int16_t>::max()));
}

// What the step measurement keeps of one MCU: by class, the DC values of the MCU's top row of
// blocks and of its bottom row (sums over the luminance blocks of the row; the first block's
// alone for chroma), and whether any of its blocks has an AC coefficient.
struct TMcuLevels {
  bool Seen = false;
  bool Flat = true;
  std::array<std::int64_t, 4> Top{};
  std::array<std::int64_t, 4> Bottom{};
};

// The levels of the candidates S + i and of the row of MCUs in front of S, and the steps they
// give. A sample of a class is the DC difference between the top blocks of S + i and the bottom
// blocks of the MCU that will stand nearest above it (TShiftPlan::AboveOf): the error the cut
// left behind, plus the picture's own change across the row boundary, which the median of many
// candidates takes out.
class TStepSamples {
 public:
  TStepSamples(const TShiftPlan& Plan, const TMcuLayout& Layout)
      : FPlan(Plan),
        FLayout(Layout),
        FRow(static_cast<std::size_t>(Plan.W)),
        FAboveRow(static_cast<std::size_t>(Plan.W)) {}

  void Record(std::int64_t Mcu, const TMcuLevels& Levels) {
    if (Mcu >= FPlan.S + kFirstCandidate && Mcu < FPlan.S + FPlan.W)
      FRow[static_cast<std::size_t>(Mcu - FPlan.S)] = Levels;
    if (Mcu >= FPlan.S - FPlan.W && Mcu < FPlan.S)
      FAboveRow[static_cast<std::size_t>(Mcu - FPlan.S + FPlan.W)] = Levels;
  }
  // The step of a class (StepOf) from the samples of every candidate whose MCU above it was
  // decoded, or from those alone where both MCUs have no AC coefficient, when there are at least
  // kMinSamples of these: across flat areas the picture keeps its DC, so they show the error
  // itself.
  std::int16_t Step(int Class) const {
    std::vector<std::int64_t> Samples;
    std::vector<std::int64_t> FlatSamples;
    for (std::int64_t i = kFirstCandidate; i < FPlan.W; ++i) {
      const TMcuLevels& Row = FRow[static_cast<std::size_t>(i)];
      const TMcuLevels& Above =
          FAboveRow[static_cast<std::size_t>(FPlan.AboveOf(i) - FPlan.S + FPlan.W)];
      if (!Row.Seen || !Above.Seen) continue;
      Samples.push_back(Row.Top[Class] - Above.Bottom[Class]);
      if (Row.Flat && Above.Flat) FlatSamples.push_back(Samples.back());
    }
    const std::int64_t Scale = Class == 1 ? FLayout.ColumnsY : 1;
    if (FlatSamples.size() >= kMinSamples) return StepOf(std::move(FlatSamples), Scale);
    return StepOf(std::move(Samples), Scale);
  }

 private:
  const TShiftPlan& FPlan;
  const TMcuLayout& FLayout;
  std::vector<TMcuLevels> FRow;       // S + i at i; entries below kFirstCandidate stay unseen
  std::vector<TMcuLevels> FAboveRow;  // S - W + j at j
};

// ---- The block loop ----

// The block loop (DecodeScan) of the rebuild, in two roles that may run together.
//
// Writing: every code goes back out as read, except the first DC code of each class in MCU
// S + 1, which is re-coded with the class's step taken off its difference. Restart markers are
// copied where the loop resynchronises at them (the bits in front padded with 1s), and the flat
// MCUs go out in front of the first block of MCU S.
//
// Measuring: DC values as a decoder sees them, from the row of MCUs in front of S through the
// damage row's candidates S + kFirstCandidate .. S + W - 1, give the steps (TStepSamples).
// Predictors start at 0 and, as JPEG defines, return to 0 at every restart marker, so that the
// row in front of S gives real DC levels whatever markers it holds. The DC error ends at the
// first input marker behind S: measuring ends there, and the candidates behind it are not taken.
//
// The steps are needed at MCU S + 1 and measured over the row behind it. The loop then pauses in
// front of S + 1; the caller measures on from there without writing, and writes on from the pause
// with the steps known, so that the scan is decoded about once (the damage row twice).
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
        FFirstMeasured(Plan.S - Plan.W),
        FLastMeasured(Plan.W > kFirstCandidate ? (Plan.S + Plan.W) * Scan.Layout.K - 1 : -1),
        FBeforeBand(FInsertAt >= 0),
        FAboveDc(FBeforeBand ? static_cast<std::size_t>(Plan.W * Scan.Layout.K) : 0),
        FAboveSeen(FBeforeBand ? static_cast<std::size_t>(Plan.W) : 0) {}

  bool Writing = true;
  // Steps by class (16 bits, as stored); Measured tells whether the loop measured them (the scan
  // reached the end of the measuring).
  std::array<std::int16_t, 4> Steps{};
  bool Measured = false;

  void StartMeasuring() {
    FMeasuring = true;
    FSamples.emplace(FPlan, FScan.Layout);
  }
  // Ends the measuring (when it is on) and takes the steps from the samples gathered.
  void EndMeasuring() {
    if (!FMeasuring) return;
    FMeasuring = false;
    for (int Class = 1; Class <= 3; ++Class)
      Steps[Class] = FSamples->Step(Class);
    Measured = true;
  }
  // Measuring through the candidates while writing stops in front of S + 1.
  bool NeedsPause() const { return FMeasuring && FLastMeasured >= FRewriteAt; }
  bool Paused() const { return FPaused; }
  // 0, or the code of a symbol the class's lists cannot write.
  std::int32_t Fault() const { return FFault; }

  bool BeforeBlock(std::int64_t Pos, const TBlockCursor& Cursor) {
    FPaused = Writing && FMeasuring && Cursor.Blocks() == FRewriteAt && NeedsPause();
    if (FPaused || FFault != 0) return false;
    std::int64_t Marker = 0;
    const bool InputMarker = BehindRestart(FReader, FScan, Pos, Cursor, Marker);
    // Predictors reset at an input marker behind S: the DC error ends there.
    const bool ErrorEnds = InputMarker && Cursor.Mcus() > FPlan.S;
    if (FMeasuring && (Cursor.Blocks() > FLastMeasured || ErrorEnds)) {
      EndMeasuring();
      if (!Writing) return false;
    }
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
    if (FMeasuring) AddLevel(Cursor);
    if (FBeforeBand && Cursor.Mcus() >= FPlan.S - FPlan.W) KeepAboveDc(Cursor);
  }
  // Once a block, out of line: the per-code path (AcCode) stays small enough for the block loop
  // to inline.
  [[gnu::noinline]] void DcCode(TCodeFacts Code, std::uint32_t Raw) {
    if (!FTrackDc && !FMeasuring && !FPending[FClass] && !FBeforeBand && FCarry[FClass] == 0) {
      if (Writing) FOut.PutBits(Raw, Code.Length + Code.Extra);  // most blocks: as read
      return;
    }
    const std::int32_t Difference = vantrel::Extend(Code.Extra, ExtraOf(Code, Raw));
    if (FMeasuring || FBeforeBand) FPredictor[FClass] += Difference;
    if (!Writing) return;
    if (FPending[FClass] || FCarry[FClass] != 0) [[unlikely]]
      return RewriteDc(Code, Raw, Difference);
    FOut.PutBits(Raw, Code.Length + Code.Extra);
    FWrittenDc[FClass] += Difference;
  }
  void AcCode(TCodeFacts Code, std::uint32_t Raw) {
    if (Writing) FOut.PutBits(Raw, Code.Length + Code.Extra);
    if (FMeasuring && Code.Extra != 0) FLevels.Flat = false;
  }
  void Dc(std::int32_t) {}
  void Ac(int, std::int32_t) {}

 private:
  static std::uint32_t ExtraOf(TCodeFacts Code, std::uint32_t Raw) {
    return Raw & ((1u << Code.Extra) - 1u);
  }
  // Adds the DC of the block just decoded to the levels of its MCU; the MCU's last block hands
  // them to the samples.
  void AddLevel(const TBlockCursor& Cursor) {
    const TMcuLayout& l = FScan.Layout;
    const std::int64_t Place = Cursor.Blocks() - Cursor.Mcus() * l.K;
    const std::int64_t Dc = FPredictor[FClass];
    if (FClass == 1) {
      const std::int64_t Row = Place / l.ColumnsY;
      if (Row == 0) FLevels.Top[1] += Dc;
      if (Row == l.RowsY - 1) FLevels.Bottom[1] += Dc;
    } else if (Place == l.First[FClass]) {
      FLevels.Top[FClass] = FLevels.Bottom[FClass] = Dc;
    }
    if (Place + 1 < l.K) return;
    FLevels.Seen = true;
    if (Cursor.Mcus() >= FFirstMeasured) FSamples->Record(Cursor.Mcus(), FLevels);
    FLevels = {};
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
    if (!vantrel::PutDcDifference(FOut, FCodes[FClass], v)) return false;
    FWrittenDc[FClass] += v;
    return true;
  }
  // Keeps the DC of the block just decoded when its MCU lies in the row in front of S.
  void KeepAboveDc(const TBlockCursor& Cursor) {
    const std::int64_t Column = Cursor.Mcus() - (FPlan.S - FPlan.W);
    if (Column < 0 || Column >= FPlan.W) return;
    const std::int64_t Place = Cursor.Blocks() - Cursor.Mcus() * FScan.Layout.K;
    FAboveDc[static_cast<std::size_t>(Column * FScan.Layout.K + Place)] = FPredictor[FClass];
    if (Place + 1 == FScan.Layout.K) FAboveSeen[static_cast<std::size_t>(Column)] = true;
  }
  // The flat MCUs that stand in for the lost ones. Each block takes the DC of the block above it
  // in the row in front of the damage (a luminance block that of the bottom row of the MCU above
  // in its column): the band continues the picture above it instead of the one MCU in front of
  // it, which may already be damaged. Where that row was not decoded, or the class's lists lack
  // the code for a difference, the block keeps the value in front of the band.
  bool PutFlatMcus() {
    const TFlatMcu Flat = FlatMcuOf(FScan.Layout, FCodes);
    FFault = Flat.Fault;
    if (FFault != 0) return false;
    FBeforeBand = false;
    if (!FTrackDc) FWrittenDc = FPredictor;  // the output is the input up to here
    for (std::int64_t m = 0; m < FPlan.D; ++m) {
      if (m > 0) MarkMcu(FPlan.S + m);
      PutBandMcu(Flat, m % FPlan.W);
    }
    // The first block of each class behind the band was coded against the input's predictor.
    for (int Class = 1; Class <= 3; ++Class)
      FCarry[static_cast<std::size_t>(Class)] +=
          FPredictor[static_cast<std::size_t>(Class)] - FWrittenDc[static_cast<std::size_t>(Class)];
    return true;
  }
  void PutBandMcu(const TFlatMcu& Flat, std::int64_t Column) {
    const TMcuLayout& l = FScan.Layout;
    const bool Above = FAboveSeen[static_cast<std::size_t>(Column)];
    TBlockCursor Cursor = l.Cursor();
    for (int Place = 0; Place < l.K; ++Place) {
      FClass = Cursor.Class();
      const auto Class = static_cast<std::size_t>(FClass);
      FCarry[Class] = 0;  // the block's DC is written whole
      const int From = Place < l.BlocksY ? (l.RowsY - 1) * l.ColumnsY + Place % l.ColumnsY : Place;
      const std::int64_t Wanted =
          Above ? FAboveDc[static_cast<std::size_t>(Column * l.K + From)] : FPredictor[Class];
      const TCode Eob = FCodes[Class].Eob;
      if (Wanted != FWrittenDc[Class] && PutDc(Wanted - FWrittenDc[Class])) {
        FOut.PutBits(Eob.Bits, Eob.Length);
      } else {
        const TCode& Block = Flat.Blocks[static_cast<std::size_t>(Place)];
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
  std::int64_t FFirstMeasured;  // the first MCU whose levels are kept
  std::int64_t FLastMeasured;   // the last block of the candidates; -1 without candidates
  bool FMeasuring = false;
  TMcuLevels FLevels;  // of the MCU being decoded
  std::optional<TStepSamples> FSamples;
  int FClass = 1;
  bool FPaused = false;
  std::array<bool, 4> FPending{};
  std::int32_t FFault = 0;
  std::array<std::int64_t, 4> FPredictor{};
  // The DC predictors of decoders reading the output, and the differences still to be carried
  // across written markers, by class.
  std::array<std::int64_t, 4> FWrittenDc{};
  std::array<std::int64_t, 4> FCarry{};
  // Until the band is written: the DC predictors are followed, and the DC of every block of the
  // row in front of S kept (by column and place in the MCU), for the band to continue.
  bool FBeforeBand;
  std::vector<std::int64_t> FAboveDc;
  std::vector<bool> FAboveSeen;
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
    Loop.EndMeasuring();  // the scan may end among the candidates
    Reader = AtPause;
    Cursor = CursorAtPause;
    Loop.Writing = true;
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

// The code of a walk over the segments in front of the first scan that ended without one: an
// EOI there, or the end of the input, leave nothing to re-encode and the segments are copied.
std::int32_t HeaderCode(const vantrel::TFirstScan& Header) {
  if (Header.FrameFault != 0) return Header.FrameFault;
  if (Header.Stop == vantrel::TWalkEnd::kNotAMarker) return vantrel::kRealignNotAMarker;
  if (Header.Stop == vantrel::TWalkEnd::kBadCode) return vantrel::kBadMarkerCode;
  return 0;
}

}  // namespace

std::int32_t TJpegRecover::TranscodeScan(TBytes Input, std::int64_t SosPos, bool Restart,
                                         std::int64_t Interval, std::int64_t& Pos,
                                         const TShiftRequest& Request,
                                         std::array<std::int16_t, 3>& Steps, TBitWriter& Writer) {
  if (!ReadFrameHeader(Input)) return vantrel::kNoFrameHeader;
  const TShiftPlan Plan = PlanOf(*this, Request);
  const TMcuLayout Layout = LayoutOf(FBlocksY, FBlocksCb, FBlocksCr, FBlocksPerMcu,
                                     FMcuWidth / kBlockSize, FMcuHeight / kBlockSize);
  const std::int64_t Rows = (std::int64_t{FHeight} + FMcuHeight - 1) / FMcuHeight;
  if (TooManyFlatMcus(Plan, Rows * FMcusPerRow, Layout, Restart ? Interval : 0,
                      vantrel::Size(Input))) {
    return vantrel::kRealignFault;
  }

  const TCodeSets Sets = vantrel::ReadCodeSets(Input, SosPos);
  const std::shared_ptr<const TScanTables> KeptTables = FScanTablesCache->Get(*FTables, Sets);
  const TScanTables& Tables = *KeptTables;
  const TScanSetup Scan{Input, Pos, Restart, Interval, Tables, Layout};

  const std::array<TClassCodes, 4> Codes = CodesByClass(*FTables, Sets);
  TReader Reader(Input);
  TScanLoop Loop(Reader, Scan, Plan, Codes, Writer);
  if (Request.MeasureStep) Loop.StartMeasuring();
  // The rewrite uses the steps as stored (16 bits), so that a later rebuild with the stored steps
  // gives the same bytes as the one that measured them.
  if (!Request.MeasureStep) Loop.Steps = {0, Steps[0], Steps[1], Steps[2]};
  const std::int32_t Code = RunScan(Scan, Reader, Loop, Pos);
  if (Loop.Measured) Steps = {Loop.Steps[1], Loop.Steps[2], Loop.Steps[3]};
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
  // The last DRI in front of the scan sets the interval; one of 0 leaves the flag as it was.
  vantrel::TFirstScan Header = vantrel::WalkToFirstScan(Input, vantrel::TWalkRules{});
  std::int32_t Code = HeaderCode(Header);
  if (Code == 0) Writer.CopyInput(Input, 0, Header.End);
  if (Header.Sos >= 0) {
    std::array<std::int16_t, 3> Steps{StepY, StepCb, StepCr};
    Code = TranscodeScan(Input, Header.Sos, Header.Restart, Header.Interval, Header.End, Request,
                         Steps, Writer);
    if (Request.MeasureStep)
      std::tie(StepY, StepCb, StepCr) = std::tie(Steps[0], Steps[1], Steps[2]);
    if (Code == 0) {
      Writer.PadBits();
      Writer.PutByte(0xFF);
      Writer.PutByte(0xD9);
      if (Header.End < Size) Writer.CopyInput(Input, Header.End, Size - Header.End);
    }
  }
  if (Code == 0 && Output.Failed()) Code = vantrel::kRealignFault;
  if (Code == 0) {
    Result.assign(Output.Bytes().begin(), Output.Bytes().end());
  } else {
    Result.clear();
  }
  return Code;
}

}  // namespace vantrel
