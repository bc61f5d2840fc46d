/*
 * Builds the tables the 1/8-scale decode uses for Huffman codes and serves the codes too long for
 * their look-ups. DeriveTable turns a JHUFF_TBL's counts per length into canonical codes and fills
 * libjpeg's search by length, the single-code look-up and, for AC tables only, the two-code Pair
 * look-up. LongCode and SkipLong take over whenever a look-up entry is 0.
 */
#include "SkipHuffman.h"

namespace vantrel::app::eighth {

// For example, symbol 0x32 (run 3, size 2) moves the index 4 places, and 0x00 ends the block.
int AcAdvance(int Symbol) {
  const int run = Symbol >> 4;
  if ((Symbol & 15) != 0) return run + 1;
  return run == 15 ? 16 : kBlockEnd;
}

namespace {

void FillSymbols(const std::array<std::uint8_t, 257>& Sizes,
                 const std::array<std::uint32_t, 256>& Codes, int Count, TDerivedTable& Out) {
  for (int p = 0; p < Count; ++p) {
    const int length = Sizes[p];
    // Longer codes keep entry 0, which sends NextSymbol and SkipStep to LongCode.
    if (length > kLookBits) continue;
    // For example, a 3-bit code 101 fills entries 1280 to 1535: every 11-bit window that starts
    // with those bits.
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
    // The code's length plus the size of the value bits that follow it.
    const int bits = (first >> 8) + (first & 15);
    const int advance = AcAdvance(first & 0xFF);
    Out.Pair[w] = TPairStep::Make(bits, advance, bits, advance);
    // No second code follows an end of block, and none fits when the first code with its value
    // fills the look-up bits.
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

}  // namespace

bool DeriveTable(const JHUFF_TBL* Table, bool Dc, TDerivedTable& Out) {
  if (Table == nullptr) return false;
  std::array<std::uint8_t, 257> sizes{};  // code lengths in symbol order; 0 ends the list
  int count = 0;
  for (int length = 1; length <= kMaxCodeLength; ++length) {
    const int n = Table->bits[length];
    // More than 256 symbols would overrun sizes and Values.
    if (count + n > 256) return false;
    for (int i = 0; i < n; ++i)
      sizes[count++] = static_cast<std::uint8_t>(length);
  }
  std::array<std::uint32_t, 256> codes{};
  std::uint32_t code = 0;
  int p = 0;
  // Canonical order: codes count up within a length and double on the way to the next. The zero at
  // sizes[count] ends the loop.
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
    // Makes code + ValOffset the index into Values for a code of this length.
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

int LongCode(std::uint64_t Bits, const TDerivedTable& Table, int& Symbol) {
  for (int length = kLookBits + 1; length <= kMaxCodeLength; ++length) {
    const auto code = static_cast<std::int32_t>(Bits >> (64 - length));
    if (code <= Table.MaxCode[length]) {
      Symbol = Table.Values[static_cast<std::uint32_t>(code + Table.ValOffset[length]) & 0xFF];
      return length;
    }
  }
  return 0;
}

bool SkipLong(TBitSource& Bits, const TDerivedTable& Ac, int& K) {
  // Refilled first, and again at the end, so that the caller has at least 56 bits.
  Bits.Refill();  // a long code and its value take up to 31 bits
  int symbol = 0;
  const int length = LongCode(Bits.Bits, Ac, symbol);
  if (length == 0) return false;
  Bits.Drop(length + (symbol & 15));
  K += AcAdvance(symbol);
  Bits.Refill();
  return true;
}

}  // namespace vantrel::app::eighth
