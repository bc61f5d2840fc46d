#include "BitReader.h"

#include <algorithm>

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
  FindCleanRun();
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
  const std::int64_t From = std::max<std::int64_t>(FPos - 1, 0);
  if (From >= FSize) {
    FFastLimit = kNoFastRun;
    return;
  }
  const void* Hit = std::memchr(FData + From, kFF, static_cast<std::size_t>(FSize - From));
  const std::int64_t RunEnd = Hit ? static_cast<const std::uint8_t*>(Hit) - FData : FSize;
  FFastLimit = RunEnd - kRunMargin;
}

template class TScanReader<TPastEnd::ReadsFF>;
template class TScanReader<TPastEnd::GuardedWindow>;

}  // namespace vantrel
