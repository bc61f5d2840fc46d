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
// The decoding loops go faster still on a TRegisterRun, which holds the same state in a register
// and hands it back when they leave it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

namespace vantrel {

enum class TPastEnd {
  ReadsFF,        // the scan-data check, the shift search, the shifted rebuild
  GuardedWindow,  // the MCU locator
};

// The reader's state as a 64-bit register, for the decoding loops. While no two 0xFF bytes stand
// within four bytes of each other, GetBits behaves as if every byte that follows a 0xFF were cut
// out of the buffer: the window is the next 16 bits of that cut stream, pos the buffer offset of
// the byte that holds the bit behind the window, bitpos the bit inside it. TRegisterRun keeps
// that cut stream in Bits (Count valid bits from Bit(), the first bit of the window), cutting the
// bytes as it loads them, and maps its positions back to buffer offsets. At an 0xFF too close to
// another, and 24 bytes before the end of the buffer, it stops loading and lowers EndBit so that
// no code starts where the rules above could fail; the reader goes on from there byte by byte.
class TRegisterRun {
 public:
  // The part of the state that a decoding loop copies into locals (registers) while it runs:
  // Count valid bits at the top of Bits, from Bit() on; Next is the buffer offset of the next
  // byte to load, CutNext its place in the cut stream.
  struct TBits {
    std::uint64_t Bits = 0;
    int Count = 0;
    std::int64_t Next = 0;
    std::uint64_t CutNext = 0;

    std::uint64_t Bit() const { return CutNext * 8 - static_cast<std::uint64_t>(Count); }
    std::uint16_t Window() const { return static_cast<std::uint16_t>(Bits >> 48); }
    // The top n bits (1 <= n <= 32), then drops them.
    std::uint32_t Take(int n) {
      const auto Taken = static_cast<std::uint32_t>(Bits >> (64 - n));
      Bits <<= n;
      Count -= n;
      return Taken;
    }
  };

  TBits Regs;
  // A code of up to 32 bits (with its extra bits) may start while Bit() < EndBit.
  std::uint64_t EndBit = 0;

  // Starts at the reader's state; pos must not follow a 0xFF. The caller checks that Window()
  // then equals the reader's window.
  void Start(const std::uint8_t* Data, std::int64_t Size, std::int64_t Pos, int BitPos,
             std::uint16_t Window);
  // Starts afresh at Pos, as the reader's InitBits does; Pos must not follow a 0xFF. False when
  // the run cannot go on from there (the caller then leaves it to the reader's InitBits).
  bool Restart(std::int64_t Pos);

  std::uint64_t Bit() const { return Regs.Bit(); }
  std::uint16_t Window() const { return Regs.Window(); }
  // Tops R (this run's Regs, or a loop's copy of them) up to 49 or more valid bits; fewer only
  // where loading has stopped, which may lower EndBit.
  void Refill(TBits& R) {
    if (R.Next <= FFastLoadEnd) {
      std::uint64_t Bytes = 0;
      std::memcpy(&Bytes, FData + R.Next, sizeof Bytes);
      // All eight bytes must be free of 0xFF: those beyond the whole bytes that fit stay in Bits,
      // below Count, until the next refill loads them again.
      if (!HasFF(Bytes)) {
        R.Bits |= __builtin_bswap64(Bytes) >> R.Count;
        const int Loaded = (63 - R.Count) >> 3;  // whole bytes that fit, 0 to 7
        R.Next += Loaded;
        R.CutNext += static_cast<std::uint64_t>(Loaded);
        R.Count |= 56;
        return;
      }
    }
    Regs = R;
    RefillBytes();
    R = Regs;
  }
  // The reader's pos for the current window: the buffer offset of the byte holding the bit
  // 16 bits past Bit(). Positions only move forward.
  std::int64_t RawPos() {
    const std::uint64_t Cut = (Bit() + 16) >> 3;
    if (FPendingCount > 0 && FPending[FPendingHead].CutIndex < Cut) PassCuts(Cut);
    return static_cast<std::int64_t>(Cut) + FCutBehind;
  }
  // True when the three bytes in front of RawPos() hold no 0xFF (call RawPos first).
  bool LookBackClean(std::int64_t Pos) const { return Pos - 3 > FLastFF; }

 private:
  static bool HasFF(std::uint64_t v) {
    const std::uint64_t x = ~v;  // a 0xFF byte becomes a zero byte
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
  }
  void Begin(std::int64_t Pos);
  void RefillBytes();
  void PassCuts(std::uint64_t Cut);
  bool Isolated(std::int64_t FF) const;
  void StopLoading();

  static constexpr int kMaxPending = 8;  // cut bytes loaded ahead of the window: one per 5 bytes
  static constexpr std::int64_t kTail = 24;  // GetBits treats the last bytes of a buffer apart
  struct TCut {
    std::uint64_t CutIndex;  // the 0xFF's place in the cut stream
    std::int64_t Offset;     // its buffer offset
  };

  const std::uint8_t* FData = nullptr;
  std::int64_t FSize = 0;
  std::int64_t FStop = 0;         // no byte at or after this offset is loaded
  std::int64_t FFastLoadEnd = 0;  // eight bytes may be read at once from offsets up to here
  std::array<TCut, kMaxPending> FPending{};  // 0xFF bytes loaded, not yet behind RawPos
  int FPendingHead = 0;
  int FPendingCount = 0;
  std::int64_t FCutBehind = 0;  // bytes cut in front of RawPos
  std::int64_t FLastFF = -4;    // offset of the last 0xFF in front of RawPos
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

  // True, with Run set up from the reader's state, when the run's rules hold from here: pos does
  // not stand on a byte that follows a 0xFF, and the buffer goes on for at least 32 bytes.
  bool EnterRun(TRegisterRun& Run) const {
    if (FPos < 1 || FPos + 32 >= FSize || FData[FPos - 1] == 0xFF) return false;
    Run.Start(FData, FSize, FPos, FBitPos, static_cast<std::uint16_t>(FWindow));
    return Run.Window() == FWindow;
  }
  // Takes the state back from a run entered here, after codes that started before its EndBit.
  void LeaveRun(TRegisterRun& Run) {
    const std::uint64_t Bit = Run.Bit();
    FPos = Run.RawPos();
    FBitPos = static_cast<int>((Bit + 16) & 7);
    FWindow = Run.Window();
  }

  // True while the bytes pos-3 .. pos-1 lie in the clean run: no marker can start there.
  bool LookBackClean() const { return FPos - 3 >= FRunStart && FPos < FFastLimit; }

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
  // The 16 bits from Bit; the four bytes read lie inside the buffer for every Bit below a run's
  // EndBit + 32.
  std::uint32_t WindowAt(std::uint64_t Bit) const {
    std::uint32_t Bytes = 0;
    std::memcpy(&Bytes, FData + (Bit >> 3), sizeof Bytes);
    return (__builtin_bswap32(Bytes) << (Bit & 7)) >> 16;
  }

  const std::uint8_t* FData;
  std::int64_t FSize;
  std::int64_t FPos = 0;                 // next byte that feeds the window
  int FBitPos = 0;                       // bits of the byte at FPos already in the window (0..7)
  std::uint32_t FWindow = 0;             // 16 bits
  std::int64_t FFastLimit = kNoFastRun;  // GetBitsInRun applies while FPos < FFastLimit
  std::int64_t FRunStart = 0;            // first byte of the clean run
  std::int64_t FRunEnd = 0;              // the 0xFF (or the end of the buffer) that ends it
};

extern template class TScanReader<TPastEnd::ReadsFF>;
extern template class TScanReader<TPastEnd::GuardedWindow>;

}  // namespace vantrel
