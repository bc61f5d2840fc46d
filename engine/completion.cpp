// The completion of a scan cut off before its end: CompletionOf, FinishCutOff, CompleteScan,
// ApplyCompletion.
// A photo whose file was cut short (a card pulled out mid-write, a carving tool that stopped
// early) keeps every MCU its data hold whole; the rest of the frame is written as flat MCUs that
// continue the colour above them, and the end marker follows, so that strict decoders read the
// whole frame without a warning.
//
// The MCU the cut runs through is not kept, not even the blocks of it that the data hold whole:
// its chroma blocks come last, so such an MCU almost never has its own colour, and its luminance
// blocks coloured with a neighbour's chroma next to flat luminance blocks look worse than one
// flat MCU. Nor is its last, partial block decoded with bits made up for the missing ones: any
// bits would decode as some coefficients, invented detail at the edge of the picture. Keeping
// whole MCUs only also keeps the rule simple: everything kept decodes exactly as in the photo.

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "BitWriter.h"
#include "ByteAccess.h"
#include "JPEGRecover.h"
#include "ScanCodes.h"
#include "ScanDecoder.h"
#include "ScanHealth.h"

namespace vantrel {

namespace {

using TReader = vantrel::TScanReader<vantrel::TPastEnd::ReadsFF>;

constexpr int kBlockSize = 8;       // pixels across a block
constexpr int kScanComponents = 3;  // the engine re-encodes interleaved scans of three components
constexpr std::int64_t kScanHeaderSize = 2 + 6 + 2 * kScanComponents;  // marker and segment

// The kept data are decoded from a copy with this many zero bytes behind the cut: the reader's
// position runs two bytes ahead of the bits it has used, and its end test would stop in front of
// the last MCUs the data hold. Zero bytes hold no marker, and decoding stops in front of the
// MCU the cut runs through, whatever the zeros would decode to.
constexpr std::int64_t kReadAhead = 64;

// A photo cut off early needs far more flat data than what is left of it, but a frame that needs
// more than this many times its bytes, plus a margin, has the bad dimensions of a damaged header.
constexpr std::int64_t kMaxFlatGrowth = 16;
constexpr std::int64_t kFlatMargin = std::int64_t{1} << 20;
// Bytes one flat block may take at most: a DC code with its extra bits and an EOB, 16 bits each;
// and one written restart marker with the byte padded in front of it (stuffed).
constexpr std::int64_t kMaxFlatBlockBytes = 6;
constexpr std::int64_t kMaxMarkerBytes = 4;

// True when an end marker (FF D9, possibly behind fill bytes) stands at or behind From.
bool EndMarkerBehind(TBytes Bytes, std::int64_t From) {
  const std::int64_t n = vantrel::Size(Bytes);
  for (std::int64_t p = std::max<std::int64_t>(From, 0); p + 1 < n; ++p) {
    const void* hit = std::memchr(Bytes.data() + p, 0xD9, static_cast<std::size_t>(n - p));
    if (hit == nullptr) return false;
    p = static_cast<const std::uint8_t*>(hit) - Bytes.data();
    if (p > 0 && vantrel::ByteAt(Bytes, p - 1) == 0xFF) return true;
  }
  return false;
}

// The MCUs in front of the first event of the strict decode: a block without a code or with
// too many coefficients spoils the MCU it is in; any other event stands in front of its MCU.
std::int64_t McusBeforeFirstEvent(const vantrel::TScanHealth& Health) {
  const bool InMcu = Health.First == vantrel::TScanEvent::kBadCode ||
                     Health.First == vantrel::TScanEvent::kCoefficientOverrun;
  return std::max<std::int64_t>(Health.FirstEventMcu - (InMcu ? 1 : 0), 0);
}

// The MCUs a completion keeps. Without damage in front of the cut, every MCU the data hold
// whole. Damage in front of it: decoders lose step at it, and without restart markers never find
// it again, so the completion starts in front of it; with restart markers the intervals behind
// it decode again, and when one of them decoded cleanly the damage is no part of the cut (the
// repair loop's business): every MCU the data reach is kept.
std::int64_t KeptMcusOf(const vantrel::TScanHealth& Health) {
  if (Health.InnerEvents == 0 || Health.FirstEventMcu < 0) return Health.DecodedMcus;
  const std::int64_t Before = McusBeforeFirstEvent(Health);
  if (Health.Interval <= 0) return Before;
  const std::int64_t IntervalStart = Before / Health.Interval * Health.Interval;
  return Health.GoodMcus <= IntervalStart ? Before : Health.DecodedMcus;
}

// The frame in MCUs, as the engine read it last.
struct TFrameMcus {
  std::int64_t PerRow = 1;
  std::int64_t Rows = 0;
  std::int64_t Total() const { return PerRow * Rows; }
};

TFrameMcus FrameMcusOf(const TJpegRecover& Engine) {
  const TFrameGeometry Frame = Engine.Frame();
  TFrameMcus f;
  f.PerRow = std::max<std::int64_t>(Frame.McusPerRow, 1);
  if (Frame.McuHeight > 0)
    f.Rows = (std::int64_t{Frame.Height} + Frame.McuHeight - 1) / Frame.McuHeight;
  return f;
}

// The block loop over the kept MCUs and the writer of the flat ones behind them.
//
// Kept MCUs: every code goes back out as read, and the input's restart markers where the loop
// resynchronises at them (the bits in front padded with 1s); the DC predictors are followed, and
// reset at each marker, as decoders do. The DC of every block of the last MCU row is kept by
// column, for the flat MCUs below to continue.
//
// Flat MCUs: each block takes the DC of the block above it (a luminance block that of the bottom
// row of the MCU above), so that the colour of the last kept row runs down the missing part; in
// the first MCU row, with nothing above, mid grey (DC 0). A restart marker goes in front of every
// MCU whose number is a multiple of the interval, numbered in sequence.
class TCompletionLoop {
 public:
  static constexpr bool KeepsValues = false;

  TCompletionLoop(const TReader& Reader, TBytes Input, const TMcuLayout& Layout,
                  const TFrameMcus& Frame, std::int64_t Kept, std::int64_t Interval,
                  TBitWriter& Out)
      : FReader(Reader),
        FInput(Input),
        FLayout(Layout),
        FFrame(Frame),
        FKept(Kept),
        FInterval(Interval),
        FOut(Out),
        FAbove(static_cast<std::size_t>(Frame.PerRow * Layout.K)) {}

  bool BeforeBlock(std::int64_t Pos, const TBlockCursor& Cursor) {
    if (Cursor.Blocks() >= FKept * FLayout.K) return false;
    FClass = Cursor.Class();
    if (FInterval > 0 && FClass == 1) {
      const std::int64_t Marker = vantrel::RestartMarkerBehind(FReader, Pos);
      if (Marker >= 0) {
        FPredictor = {};
        FOut.PadBits();
        FOut.CopyInput(FInput, Marker, 2);
      }
    }
    return true;
  }
  void DcCode(TCodeFacts Code, std::uint32_t Raw) {
    FOut.PutBits(Raw, Code.Length + Code.Extra);
    FPredictor[FClass] += vantrel::Extend(Code.Extra, Raw & ((1u << Code.Extra) - 1u));
  }
  void AcCode(TCodeFacts Code, std::uint32_t Raw) { FOut.PutBits(Raw, Code.Length + Code.Extra); }
  void Dc(std::int32_t) {}
  void Ac(int, std::int32_t) {}
  void AfterBlock(const TBlockCursor& Cursor) {
    const std::int64_t Place = Cursor.Blocks() - Cursor.Mcus() * FLayout.K;
    AboveAt(Cursor.Mcus() % FFrame.PerRow, Place) = FPredictor[FClass];
  }

  void PutFlatMcus(const TFlatMcu& Flat, const std::array<TClassCodes, 4>& Codes) {
    for (std::int64_t m = FKept; m < FFrame.Total(); ++m) {
      if (FInterval > 0 && m > 0 && m % FInterval == 0) PutRestartMarker(m / FInterval - 1);
      PutFlatMcu(Flat, Codes, m);
    }
  }

 private:
  std::int64_t& AboveAt(std::int64_t Column, std::int64_t Place) {
    return FAbove[static_cast<std::size_t>(Column * FLayout.K + Place)];
  }
  void PutRestartMarker(std::int64_t Number) {
    FOut.PadBits();
    FOut.PutByte(0xFF);
    FOut.PutByte(static_cast<std::uint8_t>(0xD0 + (Number & 7)));
    FPredictor = {};
  }
  // Where the class's lists lack the code of a difference, the block keeps the DC in front.
  void PutFlatMcu(const TFlatMcu& Flat, const std::array<TClassCodes, 4>& Codes, std::int64_t m) {
    const std::int64_t Column = m % FFrame.PerRow;
    const bool Above = m >= FFrame.PerRow;
    TBlockCursor Cursor = FLayout.Cursor();
    for (int Place = 0; Place < FLayout.K; ++Place, Cursor.Next()) {
      const auto Class = static_cast<std::size_t>(Cursor.Class());
      const int From = Place < FLayout.BlocksY
                           ? (FLayout.RowsY - 1) * FLayout.ColumnsY + Place % FLayout.ColumnsY
                           : Place;
      const std::int64_t Wanted = Above ? AboveAt(Column, From) : 0;
      const TClassCodes& c = Codes[Class];
      if (Wanted != FPredictor[Class] &&
          vantrel::PutDcDifference(FOut, c, Wanted - FPredictor[Class])) {
        FOut.PutBits(c.Eob.Bits, c.Eob.Length);
        FPredictor[Class] = Wanted;
      } else {
        const vantrel::TCode& Block = Flat.Blocks[static_cast<std::size_t>(Place)];
        FOut.PutBits(Block.Bits, Block.Length);
      }
      AboveAt(Column, Place) = FPredictor[Class];
    }
  }

  const TReader& FReader;
  TBytes FInput;
  const TMcuLayout& FLayout;
  const TFrameMcus& FFrame;
  std::int64_t FKept;
  std::int64_t FInterval;
  TBitWriter& FOut;
  int FClass = 1;
  std::array<std::int64_t, 4> FPredictor{};  // by class, as decoders of the output have them
  std::vector<std::int64_t> FAbove;          // the last DC of each block place, by column
};

// True when the flat MCUs from Kept on need more bytes than a cut-off photo of Size bytes can.
bool TooMuchFlatData(const TFrameMcus& Frame, std::int64_t Kept, const TMcuLayout& Layout,
                     std::int64_t Interval, std::int64_t Size) {
  const std::int64_t Missing = Frame.Total() - Kept;
  const std::int64_t Markers = Interval > 0 ? Missing / Interval + 1 : 0;
  return Missing * Layout.K * kMaxFlatBlockBytes + Markers * kMaxMarkerBytes >
         kMaxFlatGrowth * Size + kFlatMargin;
}

}  // namespace

std::optional<TRepairEdit> TJpegRecover::CompletionOf(TBytes Work) {
  // Most streams end with their end marker, and need no strict decode to tell.
  const std::int64_t n = vantrel::Size(Work);
  if (vantrel::ByteAt(Work, n - 2) == 0xFF && vantrel::ByteAt(Work, n - 1) == 0xD9) return {};
  return CompletionOf(Work, vantrel::JudgeStream(Work));
}

std::optional<TRepairEdit> TJpegRecover::CompletionOf(TBytes Work, const TScanHealth& Health) {
  if (!Health.Judged || Health.End >= 0 || Health.DecodedMcus > Health.ExpectedMcus ||
      EndMarkerBehind(Work, Health.ScanStart) || !ReadFrameHeader(Work)) {
    return {};
  }
  const TFrameMcus Frame = FrameMcusOf(*this);
  if (Health.ExpectedMcus != Frame.Total()) return {};  // not the frame's interleaved scan
  const std::int64_t Kept = KeptMcusOf(Health);
  TRepairEdit Edit;
  Edit.Kind = TRepairEdit::kCompletion;
  Edit.Param1 = static_cast<std::int32_t>(Kept);
  Edit.Param2 = static_cast<std::int32_t>(Frame.Rows - Kept / Frame.PerRow);
  return Edit;
}

bool TJpegRecover::FinishCutOff(TBytes Work) {
  const std::optional<TRepairEdit> Edit = CompletionOf(Work);
  if (Edit) AddEdit(*Edit);
  return Edit.has_value();
}

std::int32_t TJpegRecover::CompleteScan(TBytes Buffer, std::int64_t KeptMcus,
                                        std::vector<std::uint8_t>& Result) {
  Result.clear();
  if (!ReadFrameHeader(Buffer)) return vantrel::kNoFrameHeader;
  const vantrel::TScanHealth Health = vantrel::JudgeStream(Buffer);
  const std::int64_t Start = Health.ScanStart;
  const std::int64_t SosPos = Start - kScanHeaderSize;
  const TFrameMcus Frame = FrameMcusOf(*this);
  const TMcuLayout Layout = vantrel::LayoutOf(FBlocksY, FBlocksCb, FBlocksCr, FBlocksPerMcu,
                                              FMcuWidth / kBlockSize, FMcuHeight / kBlockSize);
  if (Start < 0 || !vantrel::IsScanHeader(Buffer, SosPos) ||
      vantrel::ByteAt(Buffer, SosPos + 4) != kScanComponents || KeptMcus < 0 ||
      KeptMcus > Frame.Total() ||
      TooMuchFlatData(Frame, KeptMcus, Layout, Health.Interval, vantrel::Size(Buffer))) {
    return vantrel::kCompletionFault;
  }
  const vantrel::TCodeSets Sets = vantrel::ReadCodeSets(Buffer, SosPos);
  const std::array<TClassCodes, 4> Codes = vantrel::CodesByClass(*FTables, Sets);
  const TFlatMcu Flat = vantrel::FlatMcuOf(Layout, Codes);
  if (Flat.Fault != 0 && KeptMcus < Frame.Total()) return Flat.Fault;

  std::vector<std::uint8_t> Input(Buffer.begin(), Buffer.end());
  Input.resize(Input.size() + kReadAhead, 0x00);
  vantrel::TOutputBuffer Output(vantrel::Size(Buffer));
  TBitWriter Writer(Output);
  Writer.CopyInput(Buffer, 0, Start);
  TReader Reader(Input);
  Reader.InitBits(Start);
  TCompletionLoop Loop(Reader, Input, Layout, Frame, KeptMcus, Health.Interval, Writer);
  TBlockCursor Cursor = Layout.Cursor();
  const std::shared_ptr<const vantrel::TScanTables> Tables = FScanTablesCache->Get(*FTables, Sets);
  const std::int32_t Code = vantrel::DecodeScan(Reader, *Tables, Cursor, Health.Interval > 0, Loop);
  if (Code != 0) return Code;
  if (Cursor.Blocks() != KeptMcus * Layout.K) return vantrel::kCompletionFault;
  Loop.PutFlatMcus(Flat, Codes);
  Writer.PadBits();
  Writer.PutByte(0xFF);
  Writer.PutByte(0xD9);
  if (Output.Failed()) return vantrel::kCompletionFault;
  Result.assign(Output.Bytes().begin(), Output.Bytes().end());
  return 0;
}

void TJpegRecover::ApplyCompletion(const TRepairEdit& Edit, std::vector<std::uint8_t>& Bytes,
                                   std::int64_t& Len) {
  std::vector<std::uint8_t> Completed;
  const TBytes Valid(Bytes.data(), static_cast<std::size_t>(std::clamp<std::int64_t>(
                                       Len, 0, static_cast<std::int64_t>(Bytes.size()))));
  if (CompleteScan(Valid, Edit.Param1, Completed) != 0) return;
  Bytes.swap(Completed);
  Len = static_cast<std::int64_t>(Bytes.size());
}

}  // namespace vantrel
