#pragma once
// The output side of the shifted scan rebuild: a growable byte buffer and a bit writer on top of
// it that produces entropy-coded data as JPEG stores it.
//
// TOutputBuffer starts at one and a half times the input size, so that a rebuild that inserts a
// few MCUs never reallocates. Before one byte is appended, a full buffer doubles its capacity;
// before a run of n bytes, the capacity becomes 2 * (capacity + n) when count + n reaches it.
// When memory cannot be had the buffer turns failed: it keeps what it holds, drops every later
// byte, and Failed() tells the caller, which reports the rebuild as failed (no exception leaves).
//
// TBitWriter packs bits most significant first. Every 0xFF byte it appends, whether filled by
// PutBits or by PadBits, is followed by a stuffed 0x00 before any other byte reaches the output;
// PutByte and CopyInput append bytes unchanged (markers and copied segments).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>

namespace vantrel {

class TOutputBuffer {
 public:
  explicit TOutputBuffer(std::int64_t InputSize) { Allocate(InputSize + InputSize / 2); }

  void Append(std::uint8_t Byte) {
    if (FCount == FCapacity && !RoomForSingles(1)) return;
    FData[FCount++] = Byte;
  }
  // Four bytes, most significant first, appended as four single bytes would be.
  void AppendWord(std::uint32_t Word) {
    if (FCount + 4 > FCapacity && !RoomForSingles(4)) return;
    Word = __builtin_bswap32(Word);
    std::memcpy(FData.get() + FCount, &Word, sizeof Word);
    FCount += 4;
  }
  void Append(std::span<const std::uint8_t> Bytes) {
    const auto n = static_cast<std::int64_t>(Bytes.size());
    if (n == 0) return;
    if (FCount + n >= FCapacity && !Grow(2 * (FCapacity + n))) return;
    std::memcpy(FData.get() + FCount, Bytes.data(), Bytes.size());
    FCount += n;
  }

  std::int64_t Count() const { return FCount; }
  std::int64_t Capacity() const { return FCapacity; }
  bool Failed() const { return FFailed; }
  std::span<const std::uint8_t> Bytes() const {
    return {FData.get(), static_cast<std::size_t>(FCount)};
  }

 private:
  void Allocate(std::int64_t Capacity) {
    FData.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(Capacity)]);
    FCapacity = FData ? Capacity : 0;
    FFailed = !FData;
  }
  // The capacity that n single-byte appends reach, each doubling a full buffer.
  bool RoomForSingles(std::int64_t n) {
    std::int64_t Capacity = FCapacity;
    while (FCount + n > Capacity)
      Capacity = std::max<std::int64_t>(2 * Capacity, 1);
    return Grow(Capacity);
  }
  // False (and failed from then on) when the larger buffer cannot be had.
  bool Grow(std::int64_t Capacity) {
    if (FFailed) return false;
    std::unique_ptr<std::uint8_t[]> Old = std::move(FData);
    Allocate(Capacity);
    if (FFailed) return false;
    if (FCount > 0) std::memcpy(FData.get(), Old.get(), static_cast<std::size_t>(FCount));
    return true;
  }

  std::unique_ptr<std::uint8_t[]> FData;
  std::int64_t FCapacity = 0;
  std::int64_t FCount = 0;
  bool FFailed = false;
};

class TBitWriter {
 public:
  explicit TBitWriter(TOutputBuffer& Out) : FOut(Out) {}

  // Appends the n low bits of Value, most significant first; n = 0 appends nothing. n may be up
  // to 32, so that a code and its extra bits go out in one call.
  void PutBits(std::uint32_t Value, int n) {
    if (n <= 0) return;
    const std::uint64_t Low = n >= 32 ? Value : Value & ((1u << n) - 1u);
    FBits = (FBits << n) | Low;
    FPending += n;
    if (FPending >= 32) PutWord();
  }
  // When bits are pending, fills the rest of their byte with 1s and appends it.
  void PadBits() {
    PutWholeBytes();
    if (FPending == 0) return;
    const int Free = 8 - FPending;
    Emit(static_cast<std::uint8_t>((FBits << Free) | ((1u << Free) - 1u)));
    FPending = 0;
  }
  // Appends one byte unchanged (no stuffing): the bytes of a marker.
  void PutByte(std::uint8_t Byte) {
    PutWholeBytes();
    FOut.Append(Byte);
  }
  // Appends the n bytes of Input from From on unchanged, clipped to Input.
  void CopyInput(std::span<const std::uint8_t> Input, std::int64_t From, std::int64_t n) {
    PutWholeBytes();
    const auto Size = static_cast<std::int64_t>(Input.size());
    From = std::clamp<std::int64_t>(From, 0, Size);
    n = std::clamp<std::int64_t>(n, 0, Size - From);
    FOut.Append(Input.subspan(static_cast<std::size_t>(From), static_cast<std::size_t>(n)));
  }

 private:
  // Whole bytes wait in the accumulator until 32 bits are there; they leave before any byte that
  // is appended unchanged, so the output is as if each had gone out when it was complete. Out of
  // line, as it runs once in 32 bits and PutBits runs for every code.
  [[gnu::noinline]] void PutWord() {
    FPending -= 32;
    const auto Word = static_cast<std::uint32_t>(FBits >> FPending);
    const std::uint32_t Inverted = ~Word;  // a 0xFF byte of Word is a zero byte here
    if (((Inverted - 0x01010101u) & ~Inverted & 0x80808080u) == 0) return FOut.AppendWord(Word);
    for (int Shift = 24; Shift >= 0; Shift -= 8)
      Emit(static_cast<std::uint8_t>(Word >> Shift));
  }
  void PutWholeBytes() {
    while (FPending >= 8) {
      FPending -= 8;
      Emit(static_cast<std::uint8_t>(FBits >> FPending));
    }
  }
  void Emit(std::uint8_t Byte) {
    FOut.Append(Byte);
    if (Byte == 0xFF) FOut.Append(std::uint8_t{0x00});
  }

  TOutputBuffer& FOut;
  std::uint64_t FBits = 0;  // the pending bits are the low FPending bits (fewer than 32)
  int FPending = 0;
};

}  // namespace vantrel
