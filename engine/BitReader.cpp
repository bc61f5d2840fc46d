#include "BitReader.h"

#include <algorithm>
#include <limits>

namespace vantrel {

namespace {

constexpr std::uint8_t kFF = 0xFF;

std::uint32_t LowBits(std::uint32_t Value, int n) {
  return Value & ((1u << n) - 1u);
}

}  // namespace

template <TPastEnd Rule>
std::uint16_t TScanReader<Rule>::Refill(int n) {
  const std::uint16_t Result = static_cast<std::uint16_t>(FWindow >> (16 - n));
  FWindow = (FWindow << n) & 0xFFFFu;
  const std::uint32_t Taken = FBitPos + n < 8 ? TakeWithinByte(n) : TakeAcrossBytes(n);
  FWindow |= Taken;
  // Until pos has passed the 0xFF that ends the current run, the run and its limit stand.
  if (FFastLimit == kNoFastRun || FPos - 1 > FRunEnd) FindCleanRun();
  return Result;
}

// The n bits stay inside the byte that feeds the window: the byte at pos, or the one behind it
// when pos stands on a byte that follows a 0xFF. The guarded rule's own case (pos-1 is 0xFF and
// pos at or beyond the end) reads 0xFF, which is what the byte at pos+1 reads there anyway.
template <TPastEnd Rule>
std::uint32_t TScanReader<Rule>::TakeWithinByte(int n) {
  const std::uint8_t Source = ByteAt(FPos - 1) == kFF ? ByteAt(FPos + 1) : ByteAt(FPos);
  const std::uint32_t Taken = LowBits(Source >> (8 - FBitPos - n), n);
  FBitPos += n;
  return Taken;
}

// The n bits reach into the next byte or two: three bit-carrying bytes are gathered from pos on,
// skipping the byte behind each 0xFF among the first two, and pos moves over the whole bytes
// consumed plus one byte for every 0xFF in the range fixed before the move.
template <TPastEnd Rule>
std::uint32_t TScanReader<Rule>::TakeAcrossBytes(int n) {
  std::uint32_t B0 = kFF;
  std::uint32_t B1 = kFF;
  std::uint32_t B2 = kFF;
  if (Rule == TPastEnd::ReadsFF || FPos + 2 < FSize) {
    std::int64_t s = ByteAt(FPos - 1) == kFF ? 1 : 0;
    B0 = ByteAt(FPos + s);
    if (B0 == kFF) ++s;
    B1 = ByteAt(FPos + s + 1);
    if (B1 == kFF) ++s;
    B2 = ByteAt(FPos + s + 2);
  }
  const std::uint32_t Bytes = (B0 << 16) | (B1 << 8) | B2;
  const std::uint32_t Taken = LowBits(Bytes >> (24 - FBitPos - n), n);
  const int Whole = (FBitPos + n) / 8;
  const std::int64_t Old = FPos;
  FPos += Whole;
  for (std::int64_t j = Old - 1; j <= Old - 1 + Whole; ++j) {
    if (ByteAt(j) == kFF) ++FPos;
  }
  FBitPos = (FBitPos + n) % 8;
  return Taken;
}

// Finds the run of bytes free of 0xFF that starts at pos-1 and ends inside the buffer; the
// inline path of GetBits serves the calls while pos+4 stays inside it.
template <TPastEnd Rule>
void TScanReader<Rule>::FindCleanRun() {
  // A position in front of the buffer (a caller's start below 0) takes the byte rules only.
  const std::int64_t From = std::max<std::int64_t>(FPos - 1, 0);
  if (FPos < 0 || From >= FSize) {
    FFastLimit = kNoFastRun;
    return;
  }
  const void* Hit = std::memchr(FData + From, kFF, static_cast<std::size_t>(FSize - From));
  FRunEnd = Hit ? static_cast<const std::uint8_t*>(Hit) - FData : FSize;
  FFastLimit = FRunEnd - kRunMargin;
  // The run reaches back over the clean bytes in front of pos-1 that LookBackClean looks at.
  FRunStart = From;
  while (FRunStart > std::max<std::int64_t>(From - 3, 0) && FData[FRunStart - 1] != kFF) {
    --FRunStart;
  }
}

// Loading from Pos on, with cut-stream places counted from Pos.
void TRegisterRun::Begin(std::int64_t Pos) {
  Regs.Next = Pos;
  Regs.CutNext = static_cast<std::uint64_t>(Pos);
  FStop = std::max<std::int64_t>(FSize - kTail, Pos);
  FFastLoadEnd = FStop - 8;
  EndBit = std::numeric_limits<std::uint64_t>::max();
  FPendingHead = FPendingCount = 0;
  FCutBehind = 0;
  FLastFF = -4;
  for (std::int64_t i = std::max<std::int64_t>(Pos - 3, 0); i < Pos; ++i) {
    if (FData[i] == kFF) FLastFF = i;
  }
}

void TRegisterRun::Start(const std::uint8_t* Data, std::int64_t Size, std::int64_t Pos, int BitPos,
                         std::uint16_t Window) {
  FData = Data;
  FSize = Size;
  Begin(Pos);
  // The window without its last BitPos bits: those come again with the byte at pos.
  Regs.Bits = (static_cast<std::uint64_t>(Window) >> BitPos) << (48 + BitPos);
  Regs.Count = 16 - BitPos;
  Refill(Regs);
}

bool TRegisterRun::Restart(std::int64_t Pos) {
  if (Pos < 1 || Pos + 32 >= FSize || FData[Pos - 1] == kFF) return false;
  Begin(Pos);
  Regs.Bits = 0;
  Regs.Count = 0;
  Refill(Regs);
  return Regs.Count >= 16 && Bit() < EndBit;
}

// Byte by byte up to 49 or more valid bits: a code takes at most 32, and Refill needs fewer than
// 64 on entry.
void TRegisterRun::RefillBytes() {
  while (Regs.Count <= 48) {
    if (Regs.Next >= FStop) return StopLoading();
    const std::uint8_t Byte = FData[Regs.Next];
    const bool Cut = Byte == kFF;
    if (Cut && (FPendingCount == kMaxPending || !Isolated(Regs.Next))) return StopLoading();
    Regs.Bits |= static_cast<std::uint64_t>(Byte) << (56 - Regs.Count);
    Regs.Count += 8;
    ++Regs.Next;
    ++Regs.CutNext;
    if (Cut) {
      FPending[(FPendingHead + FPendingCount++) % kMaxPending] = {Regs.CutNext - 1, Regs.Next - 1};
      ++Regs.Next;  // the byte behind an 0xFF carries no bits
    }
  }
}

// An 0xFF at FF with no other 0xFF among the three bytes in front of it and the four behind it.
bool TRegisterRun::Isolated(std::int64_t FF) const {
  if (FF + 4 >= FSize) return false;
  for (std::int64_t i = std::max<std::int64_t>(FF - 3, 0); i <= FF + 4; ++i) {
    if (i != FF && FData[i] == kFF) return false;
  }
  return true;
}

// No code may start within six bytes of the first byte not loaded: GetBits at a code's start
// (and at its extra bits, up to two bytes on) reads up to four bytes beyond pos.
void TRegisterRun::StopLoading() {
  FStop = Regs.Next;
  FFastLoadEnd = FStop - 8;
  const std::int64_t Limit = 8 * (static_cast<std::int64_t>(Regs.CutNext) - 6) - 16;
  EndBit = std::min(EndBit, static_cast<std::uint64_t>(std::max<std::int64_t>(Limit, 0)));
}

// Counts the cut bytes that the window has passed.
void TRegisterRun::PassCuts(std::uint64_t Cut) {
  while (FPendingCount > 0 && FPending[FPendingHead].CutIndex < Cut) {
    FLastFF = FPending[FPendingHead].Offset;
    ++FCutBehind;
    FPendingHead = (FPendingHead + 1) % kMaxPending;
    --FPendingCount;
  }
}

template class TScanReader<TPastEnd::ReadsFF>;
template class TScanReader<TPastEnd::GuardedWindow>;

}  // namespace vantrel
