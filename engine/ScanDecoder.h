#pragma once
// The entropy-decoding core shared by every scan decoder of the engine: block classes, the
// Huffman match over the table holder's code lists, DecodeBlock for baseline sequential DCT
// data, the restart resync and the end-of-scan test. Each decoder owns one TScanReader and one
// TScanTables for the length of one call; nothing survives the call.

#include <array>
#include <cstdint>

#include "BitReader.h"
#include "HuffmanLookup.h"
#include "InitTable.h"

namespace vantrel {

// Result codes of a block without a matching Huffman code.
inline constexpr std::int32_t kNoLuminanceDcCode = 4000;
inline constexpr std::int32_t kNoLuminanceAcCode = 4001;
inline constexpr std::int32_t kNoChrominanceDcCode = 4002;
inline constexpr std::int32_t kNoChrominanceAcCode = 4003;

// JPEG EXTEND: the signed value of the s extra bits v. s <= 0 gives 0; a category above 16
// (only an invalid DC table has one) is taken as 16, the most bits GetBits delivers.
inline std::int32_t Extend(int s, std::uint32_t v) {
  if (s <= 0) return 0;
  if (s > 16) s = 16;
  const std::int32_t Value = static_cast<std::int32_t>(v);
  return Value < (1 << (s - 1)) ? Value - (1 << s) + 1 : Value;
}

// The DC and AC list (0 or 1) that serves each block class (index 1 to 3). Without a scan header
// class 1 uses the luminance lists 0 and classes 2 and 3 the chrominance lists 1; a scan header
// may name others through its table selectors, which a stream that codes all components with
// one table pair needs (table ids 2 and 3 share the lists of ids 0 and 1, as the loader does).
struct TCodeSets {
  std::array<std::uint8_t, 4> Dc{0, 0, 1, 1};
  std::array<std::uint8_t, 4> Ac{0, 0, 1, 1};
};

// True when a well-formed scan header starts at Pos: FF DA, a length of 6 + 2 Ns for its
// component count Ns of 1 to 4, the whole segment inside Buffer.
bool IsScanHeader(std::span<const std::uint8_t> Buffer, std::int64_t Pos);
// The code sets of the scan header at SosPos: the selectors of components 1, 2 and 3; a
// component the header does not list keeps its default. The defaults when IsScanHeader is false.
TCodeSets ReadCodeSets(std::span<const std::uint8_t> Buffer, std::int64_t SosPos);

// The holder's four code lists as lookups, handed out by block class. A list that was never
// loaded (count 0) matches nothing; a count above the list's capacity is taken as the capacity.
class TScanTables {
 public:
  explicit TScanTables(const TJpegInitTable& Tables, const TCodeSets& Sets = {});
  const THuffmanLookup& Dc(int BlockClass) const { return FDc[FSets.Dc[BlockClass]]; }
  const THuffmanLookup& Ac(int BlockClass) const { return FAc[FSets.Ac[BlockClass]]; }

 private:
  std::array<THuffmanLookup, 2> FDc;
  std::array<THuffmanLookup, 2> FAc;
  TCodeSets FSets;
};

// Counts the blocks of a scan in decoding order and tells the class of the next one: block b
// lies at place k = b mod BlocksPerMcu of its MCU; class 1 (luminance) for k < BlocksY, class 2
// (first chrominance component) for k < BlocksY + BlocksCb, else class 3.
// Precondition: BlocksPerMcu >= 1 (ReadFrameHeader guarantees it when it returns true).
class TBlockCursor {
 public:
  TBlockCursor(int BlocksY, int BlocksCb, int BlocksPerMcu)
      : FBlocksY(BlocksY), FChromaEnd(BlocksY + BlocksCb), FBlocksPerMcu(BlocksPerMcu) {}

  int Class() const { return FPlace < FBlocksY ? 1 : (FPlace < FChromaEnd ? 2 : 3); }
  std::int64_t Blocks() const { return FBlocks; }
  // Complete MCUs decoded so far: Blocks() div BlocksPerMcu.
  std::int64_t Mcus() const { return FMcus; }
  void Next() {
    ++FBlocks;
    if (++FPlace == FBlocksPerMcu) {
      FPlace = 0;
      ++FMcus;
    }
  }

 private:
  int FBlocksY;
  int FChromaEnd;
  int FBlocksPerMcu;
  int FPlace = 0;
  std::int64_t FBlocks = 0;
  std::int64_t FMcus = 0;
};

// Receivers of DecodeBlock's values. KeepsValues false lets the decoder skip EXTEND. A receiver
// that also has DcCode and AcCode (TCodeSink) is handed every code as read: the matched entry's
// facts and its raw bits (see detail::TakeCode), which lets a re-encoder write them back.
struct TDiscardCoefficients {
  static constexpr bool KeepsValues = false;
  void Dc(std::int32_t) {}
  void Ac(int, std::int32_t) {}
};

// The DC difference and the AC coefficients of one block, in zig-zag order (index 0 unused);
// cleared by the caller before each block.
struct TBlockCoefficients {
  static constexpr bool KeepsValues = true;
  std::int32_t DcDifference = 0;
  std::array<std::int32_t, 64> Zigzag{};
  void Dc(std::int32_t Difference) { DcDifference = Difference; }
  void Ac(int Index, std::int32_t Value) { Zigzag[static_cast<std::size_t>(Index)] = Value; }
};

template <class TSink>
concept TCodeSink = requires(TSink& Sink, TCodeFacts Code, std::uint32_t Raw) {
  Sink.DcCode(Code, Raw);
  Sink.AcCode(Code, Raw);
};

namespace detail {

// Consumes a matched code and its extra bits; returns the code's bits followed by the extra bits.
// In a clean run the two reads are one (same state, see TScanReader::InCleanRun).
template <TPastEnd Rule>
inline std::uint32_t TakeCode(TScanReader<Rule>& Reader, TCodeFacts Code) {
  const int Bits = Code.Length + Code.Extra;
  if (Bits <= 16 && Reader.InCleanRun()) return Reader.GetBitsInRun(Bits);
  const std::uint32_t CodeBits = Reader.GetBits(Code.Length);
  return (CodeBits << Code.Extra) | Reader.GetBits(Code.Extra);
}

}  // namespace detail

// Reads one block's codes with the lists of its class (1, 2 or 3): the DC code and its extra
// bits, then AC codes until EOB (run 0, size 0) or past index 63. An AC code with size z reads z
// bits; its value goes to zig-zag index k + run when that is at most 63 (beyond, it is read and
// dropped); k then moves run + 1 places. Returns 0, or 4000 / 4001 (class 1: no DC / AC entry
// matches) or 4002 / 4003 (classes 2, 3). Every block consumes at least one bit.
template <TPastEnd Rule, class TSink>
std::int32_t DecodeBlock(TScanReader<Rule>& Reader, const TScanTables& Tables, int BlockClass,
                         TSink& Sink) {
  const bool Luminance = BlockClass == 1;
  const TCodeFacts Dc = Tables.Dc(BlockClass).Match(Reader.Window());
  if (Dc.Length == 0) return Luminance ? kNoLuminanceDcCode : kNoChrominanceDcCode;
  const std::uint32_t DcRaw = detail::TakeCode(Reader, Dc);
  if constexpr (TCodeSink<TSink>) Sink.DcCode(Dc, DcRaw);
  if constexpr (TSink::KeepsValues) Sink.Dc(Extend(Dc.Extra, DcRaw & ((1u << Dc.Extra) - 1u)));
  const THuffmanLookup& Ac = Tables.Ac(BlockClass);
  for (int k = 1; k <= 63;) {
    const TCodeFacts Code = Ac.Match(Reader.Window());
    if (Code.Length == 0) return Luminance ? kNoLuminanceAcCode : kNoChrominanceAcCode;
    const std::uint32_t Raw = detail::TakeCode(Reader, Code);
    if constexpr (TCodeSink<TSink>) Sink.AcCode(Code, Raw);
    const std::uint32_t Bits = Raw & ((1u << Code.Extra) - 1u);
    if (Code.Run == 0 && Code.Extra == 0) break;
    if constexpr (TSink::KeepsValues) {
      if (Code.Extra != 0 && k + Code.Run <= 63) Sink.Ac(k + Code.Run, Extend(Code.Extra, Bits));
    }
    k += Code.Run + 1;
  }
  return 0;
}

// Restart resync, run before a class-1 block while a restart interval is in force: at the first
// of the positions pos-3, pos-2, pos-1 that holds 0xFF followed by RST0..RST7, the reader starts
// afresh behind the marker (InitBits). Nothing else is reset. Returns the offset of the marker's
// 0xFF, or -1 when the reader did not stand at one.
template <TPastEnd Rule>
std::int64_t ResyncAtRestart(TScanReader<Rule>& Reader) {
  const std::int64_t Pos = Reader.Pos();
  for (std::int64_t j = Pos - 3; j <= Pos - 1; ++j) {
    const std::uint8_t Next = Reader.ByteAt(j + 1);
    if (Reader.ByteAt(j) == 0xFF && Next >= 0xD0 && Next <= 0xD7) {
      Reader.InitBits(j + 2);
      return j;
    }
  }
  return -1;
}

// The end of the scan as the block loops see it, before each block: pos at or past the end of
// the buffer, or an EOI marker that starts at pos-3, pos-2 or pos-1. The marker may stand behind
// 0xFF fill bytes (FF FF D9); the reader's position can then stop on the D9 itself, and the
// loop must not decode the marker as data.
// ScanEndMarker gives the offset of that marker's D9 byte, or -1 when none starts there.
template <TPastEnd Rule>
std::int64_t ScanEndMarker(const TScanReader<Rule>& Reader) {
  const auto EoiFrom = [&](std::int64_t j) -> std::int64_t {
    if (Reader.ByteAt(j) != 0xFF) return -1;
    do {
      ++j;
    } while (j < Reader.Size() && Reader.ByteAt(j) == 0xFF);
    return Reader.ByteAt(j) == 0xD9 ? j : -1;
  };
  for (std::int64_t j = Reader.Pos() - 3; j < Reader.Pos(); ++j) {
    if (const std::int64_t D9 = EoiFrom(j); D9 >= 0) return D9;
  }
  return -1;
}

template <TPastEnd Rule>
bool ReachedScanEnd(const TScanReader<Rule>& Reader) {
  return Reader.Pos() >= Reader.Size() || ScanEndMarker(Reader) >= 0;
}

}  // namespace vantrel
