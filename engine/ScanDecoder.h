#pragma once
// The entropy-decoding core shared by every scan decoder of the engine: block classes, the
// Huffman match over the table holder's code lists, DecodeBlock for baseline sequential DCT
// data, the restart resync and the end-of-scan test. Each decoder owns one TScanReader for the
// length of one call, and takes its TScanTables from the engine's TScanTablesCache.

#include <array>
#include <cstdint>
#include <memory>

#include "BitReader.h"
#include "HuffmanLookup.h"
#include "InitTable.h"
#include "ResultCodes.h"

namespace vantrel {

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
// The code sets of the well-formed scan header that ends right at Start (the first entropy-coded
// byte, as the stream analysis hands a scan over); the defaults when none ends there.
TCodeSets CodeSetsEndingAt(std::span<const std::uint8_t> Buffer, std::int64_t Start);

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

// The TScanTables last built, handed out again while the code lists in use and the sets are the
// same: the several decodes of one photo, and the photos of one camera, share their tables, and
// comparing the lists costs far less than building four lookups.
class TScanTablesCache {
 public:
  // Shared, so that tables a caller holds stay as they are when a nested call builds others.
  std::shared_ptr<const TScanTables> Get(const TJpegInitTable& Tables, const TCodeSets& Sets = {});

 private:
  bool Holds(const TJpegInitTable& Tables, const TCodeSets& Sets) const;

  std::shared_ptr<const TScanTables> FKept;
  // What FKept was built from: the in-use entries of each list (the rest is never read).
  std::array<std::array<TDcCode, TJpegInitTable::kDcCapacity>, 2> FDcList{};
  std::array<std::array<TAcCode, TJpegInitTable::kAcCapacity>, 2> FAcList{};
  std::array<std::int32_t, 4> FCounts{};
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

// Where a block's decoding stands: K is the next zig-zag index, 0 while the DC code is due.
struct TBlockProgress {
  int K = 0;
  bool Done = false;
};

// The result code of a code without a match, by block class and coefficient kind.
inline std::int32_t NoCode(bool Luminance, bool Dc) {
  if (Luminance) return Dc ? kNoLuminanceDcCode : kNoLuminanceAcCode;
  return Dc ? kNoChrominanceDcCode : kNoChrominanceAcCode;
}

// Takes one matched code into the block: Extra holds its extra bits, Raw the code's bits followed
// by the extra bits, as read. False when the block has ended.
template <class TSink>
bool TakeIntoBlock(TCodeFacts Code, std::uint32_t Extra, std::uint32_t Raw, TSink& Sink,
                   TBlockProgress& P) {
  if constexpr (TCodeSink<TSink>) {
    if (P.K == 0) {
      Sink.DcCode(Code, Raw);
    } else {
      Sink.AcCode(Code, Raw);
    }
  }
  if (P.K == 0) {
    if constexpr (TSink::KeepsValues) Sink.Dc(Extend(Code.Extra, Extra));
    P.K = 1;
    return true;
  }
  if (Code.Run == 0 && Code.Extra == 0) {
    P.Done = true;
    return false;
  }
  if constexpr (TSink::KeepsValues) {
    if (Code.Extra != 0 && P.K + Code.Run <= 63) Sink.Ac(P.K + Code.Run, Extend(Code.Extra, Extra));
  }
  P.K += Code.Run + 1;
  P.Done = P.K > 63;
  return !P.Done;
}

// Decodes the block's codes from a clean run held in a register until the block ends, a code has
// no match, or the run's end draws near (then P tells how far it got and the code-by-code path
// goes on). Returns 0 or the code of the missing match.
template <class TSink>
[[gnu::always_inline]] inline std::int32_t BlockInRun(TRegisterRun& Run, const THuffmanLookup& Dc,
                                                      const THuffmanLookup& Ac, bool Luminance,
                                                      TSink& Sink, TBlockProgress& P) {
  TRegisterRun::TBits R = Run.Regs;  // in registers for the loop
  TBlockProgress Q = P;
  std::int32_t Result = 0;
  // One code from Lookup; false when decoding stops before it.
  const auto Next = [&](const THuffmanLookup& Lookup) {
    Run.Refill(R);  // may lower EndBit
    if (R.Bit() >= Run.EndBit) return false;
    const TCodeFacts Code = Lookup.Match(R.Window());
    if (Code.Length == 0) {
      Result = NoCode(Luminance, Q.K == 0);
      return false;
    }
    if constexpr (TSink::KeepsValues || TCodeSink<TSink>) {
      const std::uint32_t Raw = R.Take(Code.Used);
      TakeIntoBlock(Code, Raw & ((1u << Code.Extra) - 1u), Raw, Sink, Q);
    } else {
      R.Take(Code.Used);
      Q.K += Code.Advance;
      Q.Done = Q.K > 63;
    }
    return true;
  };
  if (Q.K != 0 || Next(Dc)) {
    while (!Q.Done && Next(Ac)) {
    }
  }
  Run.Regs = R;
  P = Q;
  return Result;
}

// Consumes a matched code and its extra bits; returns the code's bits followed by the extra bits.
// In a clean run the two reads are one (same state, see TScanReader::InCleanRun).
template <TPastEnd Rule>
inline std::uint32_t TakeCode(TScanReader<Rule>& Reader, TCodeFacts Code) {
  const int Bits = Code.Length + Code.Extra;
  if (Bits <= 16 && Reader.InCleanRun()) return Reader.GetBitsInRun(Bits);
  const std::uint32_t CodeBits = Reader.GetBits(Code.Length);
  return (CodeBits << Code.Extra) | Reader.GetBits(Code.Extra);
}

// The rest of the block, one code at a time through GetBits.
template <TPastEnd Rule, class TSink>
std::int32_t DecodeByCode(TScanReader<Rule>& Reader, const THuffmanLookup& Dc,
                          const THuffmanLookup& Ac, bool Luminance, TSink& Sink,
                          TBlockProgress& P) {
  while (!P.Done) {
    const TCodeFacts Code = (P.K == 0 ? Dc : Ac).Match(Reader.Window());
    if (Code.Length == 0) return NoCode(Luminance, P.K == 0);
    const std::uint32_t Raw = TakeCode(Reader, Code);
    TakeIntoBlock(Code, Raw & ((1u << Code.Extra) - 1u), Raw, Sink, P);
  }
  return 0;
}

}  // namespace detail

// Reads one block's codes with the lists of its class (1, 2 or 3): the DC code and its extra
// bits, then AC codes until EOB (run 0, size 0) or past index 63. An AC code with size z reads z
// bits; its value goes to zig-zag index k + run when that is at most 63 (beyond, it is read and
// dropped); k then moves run + 1 places. Returns 0, or 4000 / 4001 (class 1: no DC / AC entry
// matches) or 4002 / 4003 (classes 2, 3). Every block consumes at least one bit. The reader ends
// in the same state as after one GetBits per code and one per extra-bits field.
template <TPastEnd Rule, class TSink>
std::int32_t DecodeBlock(TScanReader<Rule>& Reader, const TScanTables& Tables, int BlockClass,
                         TSink& Sink) {
  const bool Luminance = BlockClass == 1;
  const THuffmanLookup& Dc = Tables.Dc(BlockClass);
  const THuffmanLookup& Ac = Tables.Ac(BlockClass);
  detail::TBlockProgress P;
  TRegisterRun Run;
  if (Reader.EnterRun(Run)) {
    const std::int32_t Result = detail::BlockInRun(Run, Dc, Ac, Luminance, Sink, P);
    Reader.LeaveRun(Run);
    if (Result != 0 || P.Done) return Result;
  }
  return detail::DecodeByCode(Reader, Dc, Ac, Luminance, Sink, P);
}

// The offset of the 0xFF of the first restart marker (FF D0..D7) that starts at Pos-3, Pos-2 or
// Pos-1; -1 when there is none.
template <TPastEnd Rule>
std::int64_t RestartMarkerBehind(const TScanReader<Rule>& Reader, std::int64_t Pos) {
  for (std::int64_t j = Pos - 3; j <= Pos - 1; ++j) {
    const std::uint8_t Next = Reader.ByteAt(j + 1);
    if (Reader.ByteAt(j) == 0xFF && Next >= 0xD0 && Next <= 0xD7) return j;
  }
  return -1;
}

// An end marker that starts at Pos-3, Pos-2 or Pos-1, possibly behind 0xFF fill bytes
// (FF FF D9): FF is the offset of its first 0xFF, D9 that of its D9; both -1 when there is none.
struct TEndMarker {
  std::int64_t FF = -1;
  std::int64_t D9 = -1;
};

template <TPastEnd Rule>
TEndMarker EndMarkerAt(const TScanReader<Rule>& Reader, std::int64_t Pos) {
  for (std::int64_t j = Pos - 3; j < Pos; ++j) {
    if (Reader.ByteAt(j) != 0xFF) continue;
    std::int64_t k = j + 1;
    while (k < Reader.Size() && Reader.ByteAt(k) == 0xFF)
      ++k;
    if (Reader.ByteAt(k) == 0xD9) return {j, k};
  }
  return {};
}

// The offset of the D9 of an end marker that starts at Pos-3, Pos-2 or Pos-1; -1 when none.
template <TPastEnd Rule>
std::int64_t EndMarkerBehind(const TScanReader<Rule>& Reader, std::int64_t Pos) {
  return EndMarkerAt(Reader, Pos).D9;
}

// Restart resync, run before a class-1 block while a restart interval is in force: at the first
// of the positions pos-3, pos-2, pos-1 that holds 0xFF followed by RST0..RST7, the reader starts
// afresh behind the marker (InitBits). Nothing else is reset. Returns the offset of the marker's
// 0xFF, or -1 when the reader did not stand at one.
template <TPastEnd Rule>
std::int64_t ResyncAtRestart(TScanReader<Rule>& Reader) {
  if (Reader.LookBackClean()) return -1;
  const std::int64_t Marker = RestartMarkerBehind(Reader, Reader.Pos());
  if (Marker >= 0) Reader.InitBits(Marker + 2);
  return Marker;
}

// ScanEndMarker gives the offset of the D9 of an end marker that starts at pos-3, pos-2 or pos-1,
// possibly behind 0xFF fill bytes (FF FF D9; the reader's position can then stop on the D9
// itself), or -1 when none starts there.
template <TPastEnd Rule>
std::int64_t ScanEndMarker(const TScanReader<Rule>& Reader) {
  return Reader.LookBackClean() ? -1 : EndMarkerBehind(Reader, Reader.Pos());
}

namespace detail {

// Counts the bits of the codes of one block, extra bits included.
struct TBitCount : TDiscardCoefficients {
  std::int64_t Bits = 0;
  void DcCode(TCodeFacts Code, std::uint32_t) { Bits += Code.Used; }
  void AcCode(TCodeFacts Code, std::uint32_t) { Bits += Code.Used; }
};

}  // namespace detail

// True when the bits in front of the end marker whose first 0xFF is at FF hold one more block of
// Class. The reader's position runs two bytes ahead of the bits it has used, so it meets the
// marker while the last block or two of the scan (a flat block takes a few bits) still wait in
// its window; stopping there would drop them. With the marker's 0xFF at pos-2 or pos-1, the
// window holds 8 - bitpos bits in front of it (the 0xFF's own 8 bits follow, the byte behind it
// carries none); at pos-3 the window has reached the marker. The block is there when those bits
// are no padding (JPEG pads with 1-bits, and no Huffman code is all 1-bits) and it decodes, on a
// copy of the reader, within them.
template <TPastEnd Rule>
bool BlockBeforeEndMarker(const TScanReader<Rule>& Reader, const TScanTables& Tables, int Class,
                          bool Restart, std::int64_t FF) {
  const std::int64_t Pos = Reader.Pos();
  if (FF < Pos - 2 || (Reader.Window() & 0xFF00u) == 0xFF00u) return false;
  if (Restart && Class == 1 && RestartMarkerBehind(Reader, Pos) >= 0) return false;
  TScanReader<Rule> Ahead = Reader;
  detail::TBitCount Count;
  if (DecodeBlock(Ahead, Tables, Class, Count) != 0) return false;
  return Count.Bits <= 8 - Reader.BitPos();
}

// The end of the scan as the block loops see it, before each block of Class: an end marker at
// pos-3, pos-2 or pos-1 with no further block in front of it (BlockBeforeEndMarker), or, without
// such a marker, pos at or past the end of the buffer.
template <TPastEnd Rule>
bool ReachedScanEnd(const TScanReader<Rule>& Reader, const TScanTables& Tables, int Class,
                    bool Restart) {
  // The marker decides first: when it ends the buffer, pos reaches the end with the last block
  // still in the window.
  if (!Reader.LookBackClean()) {
    const TEndMarker Marker = EndMarkerAt(Reader, Reader.Pos());
    if (Marker.FF >= 0) return !BlockBeforeEndMarker(Reader, Tables, Class, Restart, Marker.FF);
  }
  return Reader.Pos() >= Reader.Size();
}

// ---- The block loop ----

// What a scan decoder adds to the block loop of DecodeScan: it is the sink of DecodeBlock
// (KeepsValues, Dc, Ac, and DcCode / AcCode when it is a TCodeSink), and
//   bool BeforeBlock(std::int64_t Pos, const TBlockCursor& Cursor): after the end test, before
//       the restart resync; Pos is the reader's byte position; false ends the loop with 0;
//   void AfterBlock(const TBlockCursor& Cursor): after a block decoded, before Cursor.Next().

namespace detail {

enum class TRunOutcome { NotEntered, Continue, Stop, Failed };

// Decodes whole blocks with the reader's state in a register. The end test and the restart resync
// look at the three bytes in front of the position only when one of them is 0xFF; a resync
// starts the run afresh behind the marker.
template <TPastEnd Rule, class TLoop>
TRunOutcome RunBlocks(TScanReader<Rule>& Reader, const TScanTables& Tables, TBlockCursor& Cursor,
                      bool Restart, TLoop& Loop, std::int32_t& Code) {
  TRegisterRun Run;
  if (!Reader.EnterRun(Run)) return TRunOutcome::NotEntered;
  TRunOutcome Outcome = TRunOutcome::NotEntered;
  for (;;) {
    if (Run.Bit() >= Run.EndBit) break;
    const std::int64_t Pos = Run.RawPos();
    const bool Clean = Run.LookBackClean(Pos);
    // At an end marker the reader decides, block by block, whether the scan ends.
    if (!Clean && EndMarkerBehind(Reader, Pos) >= 0) {
      Outcome = TRunOutcome::NotEntered;
      break;
    }
    if (!Loop.BeforeBlock(Pos, Cursor)) {
      Outcome = TRunOutcome::Stop;
      break;
    }
    const int Class = Cursor.Class();
    TBlockProgress P;
    if (!Clean && Class == 1 && Restart) {
      const std::int64_t Marker = RestartMarkerBehind(Reader, Pos);
      if (Marker >= 0 && !Run.Restart(Marker + 2)) {  // the reader takes this block over
        Reader.InitBits(Marker + 2);
        Code = DecodeBlock(Reader, Tables, Class, Loop);
        if (Code != 0) return TRunOutcome::Failed;
        Loop.AfterBlock(Cursor);
        Cursor.Next();
        return TRunOutcome::Continue;
      }
    }
    Code = BlockInRun(Run, Tables.Dc(Class), Tables.Ac(Class), Class == 1, Loop, P);
    if (Code != 0) {
      Outcome = TRunOutcome::Failed;
      break;
    }
    if (!P.Done) {  // the run ends inside the block: finish it code by code
      Reader.LeaveRun(Run);
      Code = DecodeByCode(Reader, Tables.Dc(Class), Tables.Ac(Class), Class == 1, Loop, P);
      if (Code != 0) return TRunOutcome::Failed;
      Loop.AfterBlock(Cursor);
      Cursor.Next();
      return TRunOutcome::Continue;
    }
    Loop.AfterBlock(Cursor);
    Cursor.Next();
    Outcome = TRunOutcome::Continue;
  }
  Reader.LeaveRun(Run);
  return Outcome;
}

}  // namespace detail

// The block loop of a scan decoder, from the reader's current state: before each block the end
// test (ReachedScanEnd) and Loop.BeforeBlock, then for a class-1 block the restart resync when
// Restart is set, DecodeBlock into Loop, Loop.AfterBlock and Cursor.Next(). Returns 0 when the
// loop ends, or the code of the block that failed. Stretches of clean bytes are decoded with the
// reader's state in a register; the blocks, positions and results are the same.
template <TPastEnd Rule, class TLoop>
std::int32_t DecodeScan(TScanReader<Rule>& Reader, const TScanTables& Tables, TBlockCursor& Cursor,
                        bool Restart, TLoop& Loop) {
  for (;;) {
    std::int32_t Code = 0;
    switch (detail::RunBlocks(Reader, Tables, Cursor, Restart, Loop, Code)) {
      case detail::TRunOutcome::Stop:
        return 0;
      case detail::TRunOutcome::Failed:
        return Code;
      case detail::TRunOutcome::Continue:
        continue;
      case detail::TRunOutcome::NotEntered:
        break;
    }
    const int Class = Cursor.Class();
    if (ReachedScanEnd(Reader, Tables, Class, Restart) || !Loop.BeforeBlock(Reader.Pos(), Cursor)) {
      return 0;
    }
    if (Class == 1 && Restart) ResyncAtRestart(Reader);
    Code = DecodeBlock(Reader, Tables, Class, Loop);
    if (Code != 0) return Code;
    Loop.AfterBlock(Cursor);
    Cursor.Next();
  }
}

}  // namespace vantrel
