#pragma once
// The bits of a scan as the gallery's 1/8-scale decode reads them (EighthScale.h): a 64-bit
// register refilled eight bytes at a time, with libjpeg's rules for the bytes. A 0xFF followed by
// 0x00 is one 0xFF of data; a 0xFF followed by anything else is a marker, and loading stops in
// front of it, as it stops at the end of the data. Nothing past the end of the data is read.

#include <cstdint>
#include <cstring>

namespace vantrel::app::eighth {

// A mark in the high bit of the first 0xFF byte of eight loaded little-endian (marks above it may
// be false), or 0 when there is none.
inline std::uint64_t FirstFFMark(std::uint64_t Bytes) {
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
TLoaded LoadBytes(const std::uint8_t* Data, std::int64_t End, std::int64_t Pos, std::uint64_t Bits,
                  int Count);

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
        Bits |= __builtin_bswap64(bytes) >> (Count & 63);  // Count is 0..63 here
        Pos += room;
        Count += room * 8;
        return;
      }
      if (clean > 0) {
        const std::uint64_t front =
            ~(~std::uint64_t{0} >> ((8 * clean) & 63));  // clean <= room <= 7
        Bits |= (__builtin_bswap64(bytes) & front) >> (Count & 63);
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

}  // namespace vantrel::app::eighth
