#pragma once
// Huffman decoding for the gallery's 1/8-scale decode (EighthScale.h): libjpeg's tables and rules
// for baseline scans, with look-ups that pass over AC codes without their values, mostly two codes
// in one step. Every function here gives the result libjpeg's decoder gives for the same bits, or
// reports the cases where libjpeg would warn (a code without a match).

#include <cstddef>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <array>
#include <cstdint>

#include "ReducedIdct.h"
#include "ScanBits.h"

namespace vantrel::app::eighth {

// Codes of up to this many bits resolve with one look-up; the 2048 entries of a look-up keep the
// tables a scan uses in the first-level cache. Longer codes take libjpeg's search by length.
inline constexpr int kLookBits = 11;
inline constexpr int kMaxCodeLength = 16;
// A block ends when the zig-zag index reaches this; an end-of-block code moves it there at once.
inline constexpr int kBlockEnd = 64;

// One table as libjpeg derives it (jpeg_make_d_derived_tbl: canonical codes in length order),
// with the look-ups of the short codes.
struct TDerivedTable {
  std::array<std::int32_t, kMaxCodeLength + 2> MaxCode{};  // -1: no code of that length
  std::array<std::int32_t, kMaxCodeLength + 1> ValOffset{};
  std::array<std::uint8_t, 256> Values{};
  // By the next kLookBits bits: code length << 8 | symbol; 0 when the code is longer.
  std::array<std::uint16_t, 1u << kLookBits> Symbol{};
  // AC tables, by the same bits: the codes to pass over, with their values, in one step. The first
  // code, and the second too when it lies wholly inside the bits behind the first one's value
  // (never behind an end of block). A TPairStep each; 0 when the first code is longer.
  std::array<std::uint32_t, 1u << kLookBits> Pair{};
};

// An entry of TDerivedTable::Pair: the bits and places of the first code alone, and of all the
// codes of the entry. Bits of a code with its value: at most kLookBits + 15.
struct TPairStep {
  static constexpr std::uint32_t Make(int FirstBits, int FirstAdvance, int AllBits,
                                      int AllAdvance) {
    return static_cast<std::uint32_t>(FirstBits | FirstAdvance << 5 | AllBits << 12 |
                                      AllAdvance << 17);
  }
  static int FirstBits(std::uint32_t e) { return e & 31; }
  static int FirstAdvance(std::uint32_t e) { return (e >> 5) & 127; }
  static int AllBits(std::uint32_t e) { return (e >> 12) & 31; }
  static int AllAdvance(std::uint32_t e) { return static_cast<int>(e >> 17); }
};

// The places an AC symbol moves the zig-zag index, as libjpeg's loop counts them: a value after
// Run zeros moves Run + 1; ZRL (F0) moves 16; any other symbol of size 0 ends the block.
int AcAdvance(int Symbol);

// False where libjpeg would stop with "Bogus Huffman table definition" (or has no table).
bool DeriveTable(const JHUFF_TBL* Table, bool Dc, TDerivedTable& Out);

// libjpeg's HUFF_EXTEND: the signed value of the s-bit field v (0 <= s <= 16; 0 for s = 0).
// Without a branch: the sign of a DC difference does not follow a pattern a predictor could learn.
inline std::int32_t Extend(std::uint32_t v, int s) {
  const std::uint32_t negative = v < ((1u << s) >> 1) ? ~0u : 0u;
  return static_cast<std::int32_t>(v - (negative & ((1u << s) - 1)));
}

// A code longer than the look-up, searched length by length as libjpeg does: its length, with
// Symbol set; 0 when none of up to 16 bits matches (libjpeg warns and goes on with symbol 0).
int LongCode(std::uint64_t Bits, const TDerivedTable& Table, int& Symbol);

// The next symbol of Table, read from at least 16 bits in Bits; false when no code matches.
[[gnu::always_inline]] inline bool NextSymbol(TBitSource& Bits, const TDerivedTable& Table,
                                              int& Symbol) {
  const std::uint16_t entry = Table.Symbol[Bits.Peek(kLookBits)];
  if (entry != 0) {
    Bits.Drop(entry >> 8);
    Symbol = entry & 0xFF;
    return true;
  }
  const int length = LongCode(Bits.Bits, Table, Symbol);
  Bits.Drop(length);
  return length != 0;
}

// The block's DC difference, from a refilled source. A short code and its value take at most
// 26 bits; after a long code the source is refilled, so that 30 bits remain either way.
[[gnu::always_inline]] inline bool DcDifference(TBitSource& Bits, const TDerivedTable& Dc,
                                                std::int32_t& Difference) {
  int size = 0;
  const std::uint16_t entry = Dc.Symbol[Bits.Peek(kLookBits)];
  if (entry != 0) {
    Bits.Drop(entry >> 8);
    size = entry & 0xFF;
  } else {
    const int length = LongCode(Bits.Bits, Dc, size);
    if (length == 0) return false;
    Bits.Drop(length);
    Bits.Refill();
  }
  Difference = Extend(Bits.Take(size), size);
  return true;
}

// A code longer than the look-up and its value; moves K on. Leaves at least 56 bits, as a refill.
bool SkipLong(TBitSource& Bits, const TDerivedTable& Ac, int& K);

enum class TStep { GoOn, Ended, Failed };

// One step over AC codes: mostly two codes with their values, at most kLookBits + 15 = 26 bits.
[[gnu::always_inline]] inline TStep SkipStep(TBitSource& Bits, const TDerivedTable& Ac, int& K) {
  const std::uint32_t step = Ac.Pair[Bits.Peek(kLookBits)];
  if (step == 0) {
    if (!SkipLong(Bits, Ac, K)) return TStep::Failed;
  } else if (K + TPairStep::FirstAdvance(step) >= kBlockEnd) {  // the block ends with the first
    Bits.Drop(TPairStep::FirstBits(step));
    return TStep::Ended;
  } else {
    Bits.Drop(TPairStep::AllBits(step));
    K += TPairStep::AllAdvance(step);
  }
  return K >= kBlockEnd ? TStep::Ended : TStep::GoOn;
}

// Passes over the block's AC codes and their values. Called with at least 30 bits in the source
// (a refill less a short DC code and its value), enough for one step; after that one refill
// serves two steps: the refill's load then does not wait for the codes just read, and no branch
// asks how many bits are left.
[[gnu::always_inline]] inline bool SkipAc(TBitSource& Bits, const TDerivedTable& Ac) {
  int k = 1;
  TStep state = SkipStep(Bits, Ac, k);
  while (state == TStep::GoOn) {
    Bits.Refill();
    state = SkipStep(Bits, Ac, k);
    if (state == TStep::GoOn) state = SkipStep(Bits, Ac, k);
  }
  return state == TStep::Ended;
}

// libjpeg's jpeg_natural_order: zig-zag index to the coefficient's place in the block, with 16
// more entries for an index that a bad run carries past 63.
inline constexpr std::array<std::uint8_t, 80> kNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// The block's AC values into Block (cleared by the caller), as libjpeg stores them.
inline bool ReadAc(TBitSource& Bits, const TDerivedTable& Ac, TCoefficients& Block) {
  for (int k = 1; k < kBlockEnd; ++k) {
    Bits.Refill();
    int symbol = 0;
    if (!NextSymbol(Bits, Ac, symbol)) return false;
    const int run = symbol >> 4;
    const int size = symbol & 15;
    if (size == 0) {
      if (run != 15) break;
      k += 15;
      continue;
    }
    k += run;
    Block[kNatural[k]] = static_cast<std::int16_t>(Extend(Bits.Take(size), size));
  }
  return true;
}

}  // namespace vantrel::app::eighth
