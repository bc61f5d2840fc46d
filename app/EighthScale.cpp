#include "EighthScale.h"

#include <array>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace vantrel::app {
namespace {

// ---- Huffman tables ----

// Codes of up to this many bits resolve with one look-up; the 2048 entries of a look-up keep the
// tables a scan uses in the first-level cache. Longer codes take libjpeg's search by length.
constexpr int kLookBits = 11;
constexpr int kMaxCodeLength = 16;
// A block ends when the zig-zag index reaches this; an end-of-block code moves it there at once.
constexpr int kBlockEnd = 64;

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
int AcAdvance(int Symbol) {
  const int run = Symbol >> 4;
  if ((Symbol & 15) != 0) return run + 1;
  return run == 15 ? 16 : kBlockEnd;
}

void FillSymbols(const std::array<std::uint8_t, 257>& Sizes,
                 const std::array<std::uint32_t, 256>& Codes, int Count, TDerivedTable& Out) {
  for (int p = 0; p < Count; ++p) {
    const int length = Sizes[p];
    if (length > kLookBits) continue;
    const std::uint32_t first = Codes[p] << (kLookBits - length);
    const std::uint32_t last = first + (1u << (kLookBits - length));
    for (std::uint32_t i = first; i < last; ++i)
      Out.Symbol[i] = static_cast<std::uint16_t>(length << 8 | Out.Values[p]);
  }
}

void FillPairs(TDerivedTable& Out) {
  constexpr std::uint32_t kMask = (1u << kLookBits) - 1;
  for (std::uint32_t w = 0; w <= kMask; ++w) {
    const std::uint16_t first = Out.Symbol[w];
    if (first == 0) continue;
    const int bits = (first >> 8) + (first & 15);
    const int advance = AcAdvance(first & 0xFF);
    Out.Pair[w] = TPairStep::Make(bits, advance, bits, advance);
    if (advance == kBlockEnd || bits >= kLookBits) continue;
    // The bits behind the first value, the unknown ones as zeros: the second code counts only
    // when all of its bits are known.
    const std::uint16_t second = Out.Symbol[(w << bits) & kMask];
    const int length = second >> 8;
    if (second == 0 || length > kLookBits - bits) continue;
    Out.Pair[w] = TPairStep::Make(bits, advance, bits + length + (second & 15),
                                  advance + AcAdvance(second & 0xFF));
  }
}

// False where libjpeg would stop with "Bogus Huffman table definition" (or has no table).
bool DeriveTable(const JHUFF_TBL* Table, bool Dc, TDerivedTable& Out) {
  if (Table == nullptr) return false;
  std::array<std::uint8_t, 257> sizes{};  // code lengths in symbol order; 0 ends the list
  int count = 0;
  for (int length = 1; length <= kMaxCodeLength; ++length) {
    const int n = Table->bits[length];
    if (count + n > 256) return false;
    for (int i = 0; i < n; ++i)
      sizes[count++] = static_cast<std::uint8_t>(length);
  }
  std::array<std::uint32_t, 256> codes{};
  std::uint32_t code = 0;
  int p = 0;
  for (int length = sizes[0]; sizes[p] != 0; ++length) {
    while (sizes[p] == length)
      codes[p++] = code++;
    if (code >= (1u << length)) return false;  // more codes than the length can hold
    code <<= 1;
  }
  p = 0;
  for (int length = 1; length <= kMaxCodeLength; ++length) {
    Out.MaxCode[length] = -1;
    if (Table->bits[length] == 0) continue;
    Out.ValOffset[length] = p - static_cast<std::int32_t>(codes[p]);
    p += Table->bits[length];
    Out.MaxCode[length] = static_cast<std::int32_t>(codes[p - 1]);
  }
  Out.MaxCode[kMaxCodeLength + 1] = 0xFFFFF;  // ends the search by length
  std::memcpy(Out.Values.data(), Table->huffval, Out.Values.size());
  for (int i = 0; Dc && i < count; ++i) {
    if (Out.Values[i] > 15) return false;  // a DC size above 15
  }
  FillSymbols(sizes, codes, count, Out);
  if (!Dc) FillPairs(Out);
  return true;
}

// ---- The entropy-coded bits ----

// A mark in the high bit of the first 0xFF byte of eight loaded little-endian (marks above it may
// be false), or 0 when there is none.
std::uint64_t FirstFFMark(std::uint64_t Bytes) {
  const std::uint64_t x = ~Bytes;  // a 0xFF byte becomes a zero byte
  return (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
}

// What the byte-by-byte load hands back.
struct TLoaded {
  std::uint64_t Bits;
  std::int64_t Pos;
  int Count;
  bool Stopped;  // at a marker (Pos on its 0xFF) or at the end of the data
};

// Loads bytes one at a time until Count reaches 56: a 0xFF followed by 0x00 is one 0xFF of data;
// a 0xFF followed by anything else, or the end of the data, stops loading.
[[gnu::noinline]] TLoaded LoadBytes(const std::uint8_t* Data, std::int64_t End, std::int64_t Pos,
                                    std::uint64_t Bits, int Count) {
  while (Count < 56) {  // Count stays below 64 for the shifts of the fast load
    if (Pos >= End) return {Bits, Pos, Count, true};
    const std::uint8_t byte = Data[Pos];
    if (byte == 0xFF) {
      if (Pos + 1 >= End || Data[Pos + 1] != 0x00) return {Bits, Pos, Count, true};
      ++Pos;  // the stuffed zero
    }
    ++Pos;
    Bits |= std::uint64_t{byte} << (56 - Count);
    Count += 8;
  }
  return {Bits, Pos, Count, false};
}

// The bits of a scan, most significant first: stuffed zeros after 0xFF are taken out, and loading
// stops at a marker or at the end of the data. Count may drop below zero once loading stopped:
// then bits were used that the data does not hold, which a caller treats as a failure.
// The decoding loops keep it in a local, whose fields stay in registers: nothing takes its
// address, and the byte-by-byte load gets and returns plain values.
struct TBitSource {
  const std::uint8_t* Data = nullptr;
  std::int64_t DataEnd = 0;
  std::int64_t LoadEnd = 0;  // DataEnd, or Pos once loading stopped
  std::int64_t Pos = 0;      // next byte to load
  std::uint64_t Bits = 0;    // valid from the top, Count of them
  int Count = 0;

  // At least 56 bits, unless loading has stopped. Eight bytes are read at once while they hold no
  // 0xFF; otherwise the bytes in front of the first 0xFF, and only a 0xFF itself goes byte by byte.
  [[gnu::always_inline]] void Refill() {
    if (Pos + 8 <= LoadEnd) {
      std::uint64_t bytes = 0;
      std::memcpy(&bytes, Data + Pos, sizeof bytes);
      const std::uint64_t mark = FirstFFMark(bytes);
      const int room = (63 - Count) >> 3;  // whole bytes that fit
      const int clean = mark == 0 ? 8 : __builtin_ctzll(mark) >> 3;
      if (clean > room) {
        // Count ends at 56 or more, so what lies below it is part of the next byte alone: no
        // 0xFF (clean > room), and the next load puts that same byte there.
        Bits |= __builtin_bswap64(bytes) >> Count;
        Pos += room;
        Count += room * 8;
        return;
      }
      if (clean > 0) {
        Bits |= (__builtin_bswap64(bytes) & ~(~std::uint64_t{0} >> (8 * clean))) >> Count;
        Pos += clean;
        Count += clean * 8;
        if (Count >= 56) return;
      }
    }
    if (Pos < LoadEnd) {
      const TLoaded loaded = LoadBytes(Data, DataEnd, Pos, Bits, Count);
      Bits = loaded.Bits;
      Pos = loaded.Pos;
      Count = loaded.Count;
      if (loaded.Stopped) LoadEnd = Pos;
    }
  }
  std::uint32_t Peek(int n) const { return static_cast<std::uint32_t>(Bits >> (64 - n)); }
  void Drop(int n) {
    Bits <<= n;
    Count -= n;
  }
  // The next n bits, 0 <= n <= 16.
  std::uint32_t Take(int n) {
    const auto value = static_cast<std::uint32_t>((Bits >> 1) >> (63 - n));
    Drop(n);
    return value;
  }
  // The restart between two intervals: the bits left over are padding, and the data must go on
  // with the marker RST<Number> right there. Then loading starts afresh behind it.
  bool Restart(int Number) {
    if (Pos + 1 >= DataEnd || Data[Pos] != 0xFF || Data[Pos + 1] != 0xD0 + Number) return false;
    Pos += 2;
    LoadEnd = DataEnd;
    Bits = 0;
    Count = 0;
    return true;
  }
};

// libjpeg's HUFF_EXTEND: the signed value of the s-bit field v (0 <= s <= 16; 0 for s = 0).
// Without a branch: the sign of a DC difference does not follow a pattern a predictor could learn.
std::int32_t Extend(std::uint32_t v, int s) {
  const std::uint32_t negative = v < ((1u << s) >> 1) ? ~0u : 0u;
  return static_cast<std::int32_t>(v - (negative & ((1u << s) - 1)));
}

// A code longer than the look-up, searched length by length as libjpeg does: its length, with
// Symbol set; 0 when none of up to 16 bits matches (libjpeg warns and goes on with symbol 0).
[[gnu::noinline]] int LongCode(std::uint64_t Bits, const TDerivedTable& Table, int& Symbol) {
  for (int length = kLookBits + 1; length <= kMaxCodeLength; ++length) {
    const auto code = static_cast<std::int32_t>(Bits >> (64 - length));
    if (code <= Table.MaxCode[length]) {
      Symbol = Table.Values[static_cast<std::uint32_t>(code + Table.ValOffset[length]) & 0xFF];
      return length;
    }
  }
  return 0;
}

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
[[gnu::noinline]] bool SkipLong(TBitSource& Bits, const TDerivedTable& Ac, int& K) {
  Bits.Refill();  // a long code and its value take up to 31 bits
  int symbol = 0;
  const int length = LongCode(Bits.Bits, Ac, symbol);
  if (length == 0) return false;
  Bits.Drop(length + (symbol & 15));
  K += AcAdvance(symbol);
  Bits.Refill();
  return true;
}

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
constexpr std::array<std::uint8_t, 80> kNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

using TCoefficients = std::array<std::int16_t, 64>;  // natural order, as libjpeg's JCOEF

// The block's AC values into Block (cleared by the caller), as libjpeg stores them.
bool ReadAc(TBitSource& Bits, const TDerivedTable& Ac, TCoefficients& Block) {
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

// ---- Reduced inverse DCTs (libjpeg's jpeg_idct_1x1 and jpeg_idct_2x2) ----

// libjpeg's range limit after an inverse DCT: the value plus 128, clamped, on the low ten bits.
// As a table, as libjpeg has it: whether a sample is above or below the middle does not follow a
// pattern either.
constexpr std::array<std::uint8_t, 1024> kRangeLimit = [] {
  std::array<std::uint8_t, 1024> table{};
  for (std::uint32_t u = 0; u < 1024; ++u) {
    table[u] =
        static_cast<std::uint8_t>(u < 128 ? u + 128 : (u < 512 ? 255 : (u < 896 ? 0 : u - 896)));
  }
  return table;
}();

std::uint8_t IdctSample(std::int64_t Value) {
  return kRangeLimit[static_cast<std::uint32_t>(Value) & 1023u];
}

std::int64_t Descale(std::int64_t Value, int Bits) {
  return (Value + (std::int64_t{1} << (Bits - 1))) >> Bits;
}

// DEQUANTIZE with libjpeg-turbo's 16-bit multipliers.
std::int64_t Dequantize(std::int16_t Coefficient, std::int16_t Quant) {
  return std::int32_t{Coefficient} * std::int32_t{Quant};
}

std::uint8_t Idct1x1(std::int16_t Dc, std::int16_t Quant) {
  return IdctSample(Descale(Dequantize(Dc, Quant), 3));
}

// The odd part of the 2-point outputs from the entries 1, 3, 5, 7 of one row or column.
std::int64_t OddPart(std::int64_t c1, std::int64_t c3, std::int64_t c5, std::int64_t c7) {
  constexpr std::int64_t kC7 = -5906, kC5 = 6967, kC3 = -10426, kC1 = 29692;  // FIX(...) at 13 bits
  return c7 * kC7 + c5 * kC5 + c3 * kC3 + c1 * kC1;
}

// libjpeg-turbo runs the 2x2 inverse DCT with SIMD code on 16-bit lanes, which agrees with the
// integer arithmetic here while the dequantized coefficients stay within +-2048 (twice the range
// an 8-bit picture gives them: every intermediate then fits its lane) and the outputs within
// -512..511 before the range limit (where saturation and libjpeg's wrapping table agree). Blocks
// beyond that only come from damaged data, and are left to libjpeg.
constexpr std::int64_t kMaxDequantized = 2048;
constexpr std::int64_t kMinOutput = -512, kMaxOutput = 511;

// Out: the 2x2 samples, row by row. False for a block beyond the agreed range.
bool Idct2x2(const TCoefficients& Block, const std::array<std::int16_t, 64>& Quant,
             std::array<std::uint8_t, 4>& Out) {
  constexpr int kConstBits = 13, kPass1Bits = 2;
  constexpr std::array<int, 5> kUsed = {0, 1, 3, 5, 7};
  std::array<std::array<std::int64_t, 8>, 2> work{};  // two rows of column results
  bool tame = true;
  for (const int col : kUsed) {
    std::array<std::int64_t, 8> in{};
    for (const int row : kUsed) {
      in[row] = Dequantize(Block[row * 8 + col], Quant[row * 8 + col]);
      tame = tame && in[row] >= -kMaxDequantized && in[row] <= kMaxDequantized;
    }
    const std::int64_t even = in[0] << (kConstBits + 2);
    const std::int64_t odd = OddPart(in[1], in[3], in[5], in[7]);
    work[0][col] = Descale(even + odd, kConstBits - kPass1Bits + 2);
    work[1][col] = Descale(even - odd, kConstBits - kPass1Bits + 2);
  }
  for (int row = 0; row < 2; ++row) {
    const auto& w = work[row];
    const std::int64_t even = w[0] << (kConstBits + 2);
    const std::int64_t odd = OddPart(w[1], w[3], w[5], w[7]);
    const std::array<std::int64_t, 2> sums = {even + odd, even - odd};
    for (std::size_t i = 0; i < 2; ++i) {
      const std::int64_t value = Descale(sums[i], kConstBits + kPass1Bits + 3 + 2);
      tame = tame && value >= kMinOutput && value <= kMaxOutput;
      Out[std::size_t(row) * 2 + i] = IdctSample(value);
    }
  }
  return tame;
}

// ---- Colour (libjpeg's ycc_rgb_convert) ----

struct TYccTables {
  std::array<std::int32_t, 256> CrR{}, CbB{}, CrG{}, CbG{};
  TYccTables() {
    constexpr int kScaleBits = 16;
    constexpr std::int64_t kHalf = std::int64_t{1} << (kScaleBits - 1);
    const auto fix = [](double x) { return static_cast<std::int64_t>(x * 65536.0 + 0.5); };
    for (int i = 0; i < 256; ++i) {
      const std::int64_t x = i - 128;
      CrR[i] = static_cast<std::int32_t>((fix(1.40200) * x + kHalf) >> kScaleBits);
      CbB[i] = static_cast<std::int32_t>((fix(1.77200) * x + kHalf) >> kScaleBits);
      CrG[i] = static_cast<std::int32_t>(-fix(0.71414) * x);
      CbG[i] = static_cast<std::int32_t>(-fix(0.34414) * x + kHalf);
    }
  }
};

std::uint8_t Clamp(std::int32_t v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

void ConvertPixel(const TYccTables& t, int Y, int Cb, int Cr, std::uint8_t* Rgb) {
  Rgb[0] = Clamp(Y + t.CrR[Cr]);
  Rgb[1] = Clamp(Y + ((t.CbG[Cb] + t.CrG[Cr]) >> 16));
  Rgb[2] = Clamp(Y + t.CbB[Cb]);
}

// ---- The decoder ----

// One component: its place in the MCU, its tables, and its samples at 1/8 scale before they are
// replicated to the output size.
struct TPlane {
  int H = 1, V = 1;          // blocks of the component in one MCU
  int Scale = 1;             // samples per block side: 1, or 2 where libjpeg scales by 2/8
  int StepX = 1, StepY = 1;  // output pixels per sample
  int FrameIndex = 0;        // place in the frame's component list (colour order)
  const TDerivedTable* Dc = nullptr;
  const TDerivedTable* Ac = nullptr;
  std::array<std::int16_t, 64> Quant{};
  int Width = 0;              // samples per row
  std::int64_t McuWidth = 0;  // samples of one MCU across
  std::int64_t McuRow = 0;    // samples of one row of MCUs
  std::vector<std::uint8_t> Samples;
};

// A block of the MCU: its plane, and its top-left sample from the plane's first one of the MCU.
struct TSlot {
  std::size_t Plane = 0;
  std::int64_t Offset = 0;
};

constexpr std::size_t kMaxComponents = 4;

class TEighthDecoder {
 public:
  TEighthDecoder(const jpeg_decompress_struct& Header, std::span<const std::uint8_t> Jpeg)
      : FHeader(Header), FJpeg(Jpeg) {}

  bool Run(TRgbPicture& Out) {
    return Covered() && SetUpTables() && SetUpPlanes() && DecodeScan() && (Convert(Out), true);
  }

 private:
  // The kinds of stream this decoder follows, with the scale and sizes libjpeg chose for them.
  bool Covered() const {
    const jpeg_decompress_struct& h = FHeader;
    const bool colour = h.num_components == 3 && h.jpeg_color_space == JCS_YCbCr;
    const bool gray = h.num_components == 1 && h.jpeg_color_space == JCS_GRAYSCALE;
    return (colour || gray) && !h.progressive_mode && !h.arith_code && h.data_precision == 8 &&
           h.comps_in_scan == h.num_components && h.Ss == 0 && h.Se == 63 && h.Ah == 0 &&
           h.Al == 0 && !h.CCIR601_sampling && h.out_color_space == JCS_RGB && h.scale_num == 1 &&
           h.scale_denom == 8 && h.min_DCT_scaled_size == 1 && h.src != nullptr &&
           h.src->next_input_byte >= FJpeg.data() &&
           h.src->next_input_byte <= FJpeg.data() + FJpeg.size();
  }

  bool SetUpTables() {
    for (int i = 0; i < FHeader.comps_in_scan; ++i) {
      const jpeg_component_info* c = FHeader.cur_comp_info[i];
      if (c == nullptr || c->dc_tbl_no < 0 || c->dc_tbl_no >= NUM_HUFF_TBLS || c->ac_tbl_no < 0 ||
          c->ac_tbl_no >= NUM_HUFF_TBLS) {
        return false;
      }
      if (!DeriveTable(FHeader.dc_huff_tbl_ptrs[c->dc_tbl_no], true, FDc[c->dc_tbl_no]) ||
          !DeriveTable(FHeader.ac_huff_tbl_ptrs[c->ac_tbl_no], false, FAc[c->ac_tbl_no])) {
        return false;
      }
    }
    return true;
  }

  bool SetUpPlane(const jpeg_component_info& c, TPlane& p) const {
    const int maxH = FHeader.max_h_samp_factor, maxV = FHeader.max_v_samp_factor;
    const JQUANT_TBL* quant = c.quant_tbl_no >= 0 && c.quant_tbl_no < NUM_QUANT_TBLS
                                  ? FHeader.quant_tbl_ptrs[c.quant_tbl_no]
                                  : nullptr;
    if (quant == nullptr || (c.DCT_scaled_size != 1 && c.DCT_scaled_size != 2)) return false;
    p.H = FInterleaved ? c.h_samp_factor : 1;
    p.V = FInterleaved ? c.v_samp_factor : 1;
    p.Scale = c.DCT_scaled_size;
    const int inH = c.h_samp_factor * p.Scale, inV = c.v_samp_factor * p.Scale;
    if (inH < 1 || inV < 1 || maxH % inH != 0 || maxV % inV != 0) return false;
    p.StepX = maxH / inH;
    p.StepY = maxV / inV;
    p.FrameIndex = c.component_index;
    p.Dc = &FDc[c.dc_tbl_no];
    p.Ac = &FAc[c.ac_tbl_no];
    for (int i = 0; i < 64; ++i)
      p.Quant[i] = static_cast<std::int16_t>(quant->quantval[i]);
    p.Width = static_cast<int>(FMcusX) * p.H * p.Scale;
    p.McuWidth = p.H * p.Scale;
    p.McuRow = std::int64_t{p.Width} * p.V * p.Scale;
    p.Samples.assign(std::size_t(p.Width) * FMcusY * p.V * p.Scale, 0);
    return true;
  }

  bool SetUpPlanes() {
    const std::int64_t width = FHeader.image_width, height = FHeader.image_height;
    FInterleaved = FHeader.comps_in_scan > 1;
    const int mcuW = 8 * (FInterleaved ? FHeader.max_h_samp_factor : 1);
    const int mcuH = 8 * (FInterleaved ? FHeader.max_v_samp_factor : 1);
    FMcusX = (width + mcuW - 1) / mcuW;
    FMcusY = (height + mcuH - 1) / mcuH;
    // Every block takes two bits at least (a DC code and an end of block): data too short for the
    // frame is left to libjpeg before any plane is allocated.
    std::int64_t blocks = 0;
    for (int i = 0; i < FHeader.comps_in_scan; ++i) {
      blocks += std::int64_t{FHeader.cur_comp_info[i]->h_samp_factor} *
                FHeader.cur_comp_info[i]->v_samp_factor;
    }
    FStart = FHeader.src->next_input_byte - FJpeg.data();
    if (FMcusX * FMcusY * (FInterleaved ? blocks : 1) * 2 >
        (std::int64_t(FJpeg.size()) - FStart) * 8)
      return false;
    FPlanes.resize(static_cast<std::size_t>(FHeader.comps_in_scan));
    unsigned seen = 0;  // frame components with a plane: each exactly once
    for (std::size_t i = 0; i < FPlanes.size(); ++i) {
      TPlane& plane = FPlanes[i];
      if (!SetUpPlane(*FHeader.cur_comp_info[i], plane)) return false;
      if (plane.FrameIndex < 0 || plane.FrameIndex >= FHeader.num_components ||
          (seen & 1u << plane.FrameIndex) != 0) {
        return false;
      }
      seen |= 1u << plane.FrameIndex;
      for (int y = 0; y < plane.V; ++y) {
        for (int x = 0; x < plane.H; ++x)
          FSlots.push_back({i, std::int64_t{y} * plane.Scale * plane.Width + x * plane.Scale});
      }
    }
    return true;
  }

  // One block whose top-left sample is Sample.
  [[gnu::always_inline]] static bool DecodeBlock(TBitSource& Bits, const TPlane& Plane,
                                                 std::uint32_t& Prediction, std::uint8_t* Sample) {
    Bits.Refill();
    std::int32_t difference = 0;
    if (!DcDifference(Bits, *Plane.Dc, difference)) return false;
    Prediction += static_cast<std::uint32_t>(difference);
    const auto dc = static_cast<std::int16_t>(Prediction);
    if (Plane.Scale == 1) {
      *Sample = Idct1x1(dc, Plane.Quant[0]);
      return SkipAc(Bits, *Plane.Ac);
    }
    return DecodeBlock2x2(Bits, Plane, dc, Sample);
  }

  [[gnu::noinline]] static bool DecodeBlock2x2(TBitSource& Bits, const TPlane& Plane,
                                               std::int16_t Dc, std::uint8_t* Sample) {
    TCoefficients block{};
    block[0] = Dc;
    if (!ReadAc(Bits, *Plane.Ac, block)) return false;
    std::array<std::uint8_t, 4> samples{};
    if (!Idct2x2(block, Plane.Quant, samples)) return false;
    std::memcpy(Sample, samples.data(), 2);
    std::memcpy(Sample + Plane.Width, samples.data() + 2, 2);
    return true;
  }

  // The MCUs First to End - 1, from Bits standing at the start of First's restart interval (or of
  // the scan). The planes' samples of these MCUs are written, no others.
  bool DecodeRange(TBitSource& Bits, std::int64_t First, std::int64_t End) {
    std::array<std::uint32_t, kMaxComponents> predictions{};
    std::array<std::uint8_t*, kMaxComponents> origins{};  // each plane's samples of this MCU
    const std::int64_t interval = FHeader.restart_interval;
    std::int64_t toGo = interval == 0 ? -1 : interval;  // never 0 without restarts
    int next = interval == 0 ? 0 : static_cast<int>((First / interval) & 7);
    std::int64_t mx = First % FMcusX, my = First / FMcusX;
    for (std::int64_t m = First; m < End; ++m) {
      if (toGo == 0) {
        if (!Bits.Restart(next)) return false;
        next = (next + 1) & 7;
        toGo = interval;
        predictions = {};
      }
      for (std::size_t p = 0; p < FPlanes.size(); ++p)
        origins[p] = FPlanes[p].Samples.data() + my * FPlanes[p].McuRow + mx * FPlanes[p].McuWidth;
      for (const TSlot& slot : FSlots) {
        if (!DecodeBlock(Bits, FPlanes[slot.Plane], predictions[slot.Plane],
                         origins[slot.Plane] + slot.Offset)) {
          return false;
        }
      }
      if (Bits.Count < 0) return false;  // the MCU used bits the data does not hold
      --toGo;
      if (++mx == FMcusX) {
        mx = 0;
        ++my;
      }
    }
    return true;
  }

  TBitSource SourceAt(std::int64_t Pos) const {
    const auto end = static_cast<std::int64_t>(FJpeg.size());
    return TBitSource{FJpeg.data(), end, end, Pos};
  }

  // Where a second thread may take over: behind a restart marker near the middle of the data.
  struct TSplit {
    std::int64_t Pos = 0;  // the byte behind the marker
    std::int64_t Mcu = 0;  // the first MCU of the interval it starts
    int Number = 0;        // the marker's number, RST0 to RST7
  };

  // The first restart marker at or behind the middle of a scan of at least kMinSplit bytes,
  // counting the markers in front of it: the n-th marker starts interval n. A marker out of
  // count shows up as a failed restart in one of the two halves.
  bool FindSplit(TSplit& Split) const {
    constexpr std::int64_t kMinSplit = 256 * 1024;  // below this a thread costs more than it saves
    const std::int64_t interval = FHeader.restart_interval;
    const auto end = static_cast<std::int64_t>(FJpeg.size());
    if (interval == 0 || end - FStart < kMinSplit) return false;
    const std::int64_t middle = FStart + (end - FStart) / 2;
    const std::uint8_t* data = FJpeg.data();
    std::int64_t markers = 0;
    for (std::int64_t p = FStart; p + 1 < end;) {
      const void* ff = std::memchr(data + p, 0xFF, static_cast<std::size_t>(end - 1 - p));
      if (ff == nullptr) return false;
      p = static_cast<const std::uint8_t*>(ff) - data;
      const std::uint8_t next = data[p + 1];
      if (next == 0x00 || next == 0xFF) {  // a stuffed zero, or a fill byte in front of a marker
        p += next == 0x00 ? 2 : 1;
        continue;
      }
      if (next < 0xD0 || next > 0xD7) return false;  // the scan ends in front of the middle
      ++markers;
      if (p >= middle) {
        Split = {p + 2, markers * interval, static_cast<int>((markers - 1) & 7)};
        return Split.Mcu < FMcusX * FMcusY;
      }
      p += 2;
    }
    return false;
  }

  // The whole scan; on two threads when a restart marker splits it.
  bool DecodeScan() {
    TBitSource bits = SourceAt(FStart);
    const std::int64_t total = FMcusX * FMcusY;
    TSplit split;
    if (!FindSplit(split)) return DecodeRange(bits, 0, total);
    bool secondHalf = false;
    std::thread worker;
    try {
      worker = std::thread([&] {
        TBitSource from = SourceAt(split.Pos);
        secondHalf = DecodeRange(from, split.Mcu, total);
      });
    } catch (const std::system_error&) {
      return DecodeRange(bits, 0, total);  // no thread to be had: one goes through alone
    }
    // The first half must end right at the marker where the second began.
    const bool firstHalf =
        DecodeRange(bits, 0, split.Mcu) && bits.Restart(split.Number) && bits.Pos == split.Pos;
    worker.join();
    return firstHalf && secondHalf;
  }

  // Replicates each plane to the output size and converts to RGB.
  void Convert(TRgbPicture& Out) const {
    Out.Width = static_cast<std::int32_t>(FHeader.output_width);
    Out.Height = static_cast<std::int32_t>(FHeader.output_height);
    Out.Pixels.resize(std::size_t(Out.Width) * Out.Height * 3);
    std::array<const TPlane*, 3> byColour{};  // Y, Cb, Cr in frame order
    for (const TPlane& plane : FPlanes)
      byColour[static_cast<std::size_t>(plane.FrameIndex)] = &plane;  // each index once
    if (FPlanes.size() == 1) byColour = {&FPlanes[0], &FPlanes[0], &FPlanes[0]};
    // The sample column of each output column, per plane.
    std::array<std::vector<std::uint32_t>, 3> columns;
    for (std::size_t c = 0; c < 3; ++c) {
      columns[c].resize(std::size_t(Out.Width));
      for (std::int32_t x = 0; x < Out.Width; ++x)
        columns[c][std::size_t(x)] = static_cast<std::uint32_t>(x / byColour[c]->StepX);
    }
    static const TYccTables tables;
    std::uint8_t* out = Out.Pixels.data();
    for (std::int32_t y = 0; y < Out.Height; ++y) {
      std::array<const std::uint8_t*, 3> rows{};
      for (std::size_t c = 0; c < 3; ++c) {
        const TPlane& p = *byColour[c];
        rows[c] = p.Samples.data() + std::size_t(y / p.StepY) * std::size_t(p.Width);
      }
      if (FPlanes.size() == 1) {
        for (std::int32_t x = 0; x < Out.Width; ++x, out += 3)
          out[0] = out[1] = out[2] = rows[0][columns[0][std::size_t(x)]];
        continue;
      }
      for (std::int32_t x = 0; x < Out.Width; ++x, out += 3) {
        const std::size_t i = std::size_t(x);
        ConvertPixel(tables, rows[0][columns[0][i]], rows[1][columns[1][i]], rows[2][columns[2][i]],
                     out);
      }
    }
  }

  const jpeg_decompress_struct& FHeader;
  std::span<const std::uint8_t> FJpeg;
  std::array<TDerivedTable, NUM_HUFF_TBLS> FDc{};
  std::array<TDerivedTable, NUM_HUFF_TBLS> FAc{};
  bool FInterleaved = false;
  std::int64_t FMcusX = 0, FMcusY = 0;
  std::int64_t FStart = 0;
  std::vector<TPlane> FPlanes;
  std::vector<TSlot> FSlots;  // the blocks of an MCU in decoding order
};

}  // namespace

bool DecodeEighthScale(const jpeg_decompress_struct& Header, std::span<const std::uint8_t> Jpeg,
                       TRgbPicture& Out) {
  return TEighthDecoder(Header, Jpeg).Run(Out);
}

}  // namespace vantrel::app
