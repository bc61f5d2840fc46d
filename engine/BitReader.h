#pragma once
// TScanReader: the bit reader under every scan decoder of the engine.
//
// The reader walks the entropy-coded bytes of a scan and keeps a 16-bit window whose top bit is
// the next bit of the scan. Every byte that follows a 0xFF byte carries no bits: the stuffed 0x00
// of the entropy coding, and equally the second byte of a marker. The reader's byte position
// runs ahead of the bits consumed by the 16 bits of the window; sector positions, MCU numbers and
// the end-of-scan tests of the decoders are computed from that position, so GetBits moves it
// exactly as the engine always has, including its handling of runs of 0xFF bytes. Calls with the
// same sequence of bit counts over the same bytes always leave the same state.
//
// Bytes beyond the buffer (the reader never reads outside it):
// - every byte at or beyond the end reads as 0xFF, under both rules;
// - a byte in front of the buffer (position -1) reads as 0x00;
// - under TPastEnd::GuardedWindow, a refill that crosses a byte boundary while pos + 2 is at or
//   beyond the end takes FF FF FF instead of the three bytes from pos, so the last two bytes of
//   the buffer are never read across a byte boundary.
// Reading past the end therefore yields 1-bits; the block loops end on pos >= end.
//
// Speed: GetBits takes an inline path while the bytes pos-1 .. pos+4 hold no 0xFF and lie inside
// the buffer (then the refill is a plain big-endian read); everything else goes through the
// out-of-line Refill, which follows the byte-by-byte rules and finds the next such clean run.

#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

namespace vantrel {

enum class TPastEnd {
  ReadsFF,        // the scan-data check, the shift search, the shifted rebuild
  GuardedWindow,  // the MCU locator
};

template <TPastEnd Rule>
class TScanReader {
 public:
  explicit TScanReader(std::span<const std::uint8_t> Data)
      : FData(Data.data()), FSize(static_cast<std::int64_t>(Data.size())) {}

  // Starts the reader at Start (the first entropy-coded byte, or the byte behind a restart
  // marker): bit position 0, empty window, then 16 bits are read into the window. Pos() then
  // stands two bytes (plus skipped bytes) beyond Start.
  void InitBits(std::int64_t Start) {
    FPos = Start;
    FBitPos = 0;
    FWindow = 0;
    FFastLimit = kNoFastRun;
    GetBits(16);
  }

  // The next n bits of the scan, most significant first; n <= 0 returns 0 and changes nothing,
  // n above 16 is taken as 16.
  std::uint16_t GetBits(int n) {
    if (n <= 0) return 0;
    if (n > 16) n = 16;
    if (FPos < FFastLimit) return GetBitsInRun(n);
    return Refill(n);
  }

  // True while the bytes pos-1 .. pos+4 hold no 0xFF and lie inside the buffer. Then one
  // GetBits(a + b) with a + b <= 16 leaves the same state as GetBits(a) followed by GetBits(b),
  // and GetBitsInRun may be used.
  bool InCleanRun() const { return FPos < FFastLimit; }

  // GetBits for 1 <= n <= 16 while InCleanRun().
  std::uint16_t GetBitsInRun(int n) {
    std::uint32_t Next = 0;  // the bytes pos .. pos+3, all inside the buffer in a clean run
    std::memcpy(&Next, FData + FPos, sizeof Next);
    Next = __builtin_bswap32(Next);
    const std::uint32_t Taken = (Next << FBitPos) >> (32 - n);
    const std::uint16_t Result = static_cast<std::uint16_t>(FWindow >> (16 - n));
    FWindow = ((FWindow << n) | Taken) & 0xFFFFu;
    const int Consumed = FBitPos + n;
    FPos += Consumed >> 3;
    FBitPos = Consumed & 7;
    return Result;
  }

  std::uint16_t Window() const { return static_cast<std::uint16_t>(FWindow); }
  std::int64_t Pos() const { return FPos; }
  int BitPos() const { return FBitPos; }
  std::int64_t Size() const { return FSize; }

  // The byte at i under the reader's rule: 0xFF at or beyond the end, 0x00 in front of the start.
  std::uint8_t ByteAt(std::int64_t i) const {
    if (i >= FSize) return 0xFF;
    return i < 0 ? 0x00 : FData[i];
  }

 private:
  static constexpr std::int64_t kNoFastRun = std::numeric_limits<std::int64_t>::min();
  // The clean run must cover pos-1 .. pos+4: the four bytes read at once, and the bytes that a
  // split of one read into two would look at.
  static constexpr std::int64_t kRunMargin = 4;

  // The byte-by-byte refill of GetBits for 1 <= n <= 16 (BitReader.cpp).
  std::uint16_t Refill(int n);
  std::uint32_t TakeWithinByte(int n);
  std::uint32_t TakeAcrossBytes(int n);
  void FindCleanRun();

  const std::uint8_t* FData;
  std::int64_t FSize;
  std::int64_t FPos = 0;                 // next byte that feeds the window
  int FBitPos = 0;                       // bits of the byte at FPos already in the window (0..7)
  std::uint32_t FWindow = 0;             // 16 bits
  std::int64_t FFastLimit = kNoFastRun;  // GetBitsInRun applies while FPos < FFastLimit
};

extern template class TScanReader<TPastEnd::ReadsFF>;
extern template class TScanReader<TPastEnd::GuardedWindow>;

}  // namespace vantrel
