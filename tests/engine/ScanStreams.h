#pragma once
// Small hand-made JPEG streams for the frame and scan-decoding tests: segments built byte by
// byte, scan data written bit by bit, and table loading from DHT segments.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "ByteAccess.h"
#include "InitTable.h"
#include "TestSupport.h"

namespace vantrel::test {

// One frame component: identifier and sampling byte (H in the high nibble, V in the low).
struct TComponent {
  std::uint8_t Id = 0;
  std::uint8_t Sampling = 0x11;
};

inline void PutBe16(TByteVector& b, int v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// Builds a stream segment by segment.
class TStreamBuilder {
 public:
  TStreamBuilder& Soi() { return Raw({0xFF, 0xD8}); }
  TStreamBuilder& Eoi() { return Raw({0xFF, 0xD9}); }
  TStreamBuilder& Raw(std::initializer_list<std::uint8_t> Bytes) {
    FBytes.insert(FBytes.end(), Bytes);
    return *this;
  }
  TStreamBuilder& Raw(const TByteVector& Bytes) {
    FBytes.insert(FBytes.end(), Bytes.begin(), Bytes.end());
    return *this;
  }
  // A segment FF Code with a length field that counts itself and Body.
  TStreamBuilder& Segment(std::uint8_t Code, const TByteVector& Body) {
    Raw({0xFF, Code});
    PutBe16(FBytes, static_cast<int>(Body.size()) + 2);
    return Raw(Body);
  }
  TStreamBuilder& Frame(std::uint8_t Code, int Width, int Height,
                        const std::vector<TComponent>& Components, int Precision = 8) {
    TByteVector Body{static_cast<std::uint8_t>(Precision)};
    PutBe16(Body, Height);
    PutBe16(Body, Width);
    Body.push_back(static_cast<std::uint8_t>(Components.size()));
    for (const TComponent& c : Components)
      Body.insert(Body.end(), {c.Id, c.Sampling, 0});
    return Segment(Code, Body);
  }
  TStreamBuilder& Sof0(int Width, int Height, const std::vector<TComponent>& Components) {
    return Frame(0xC0, Width, Height, Components);
  }
  TStreamBuilder& Dri(int Interval) {
    TByteVector Body;
    PutBe16(Body, Interval);
    return Segment(0xDD, Body);
  }
  // An SOS of components 1, 2, 3 with the given table selectors (DC in the high nibble).
  TStreamBuilder& Sos(std::uint8_t Y = 0x00, std::uint8_t Cb = 0x11, std::uint8_t Cr = 0x11) {
    return Segment(0xDA, {3, 1, Y, 2, Cb, 3, Cr, 0, 63, 0});
  }
  std::int64_t Size() const { return static_cast<std::int64_t>(FBytes.size()); }
  const TByteVector& Bytes() const { return FBytes; }

 private:
  TByteVector FBytes;
};

// Scan data written from a string of '0' and '1' (other characters are ignored), most
// significant bit first; the last byte is filled with 1-bits and every 0xFF byte is followed by
// a stuffed 0x00.
inline TByteVector ScanBits(std::string_view Bits) {
  TByteVector Out;
  int Count = 0;
  std::uint8_t Byte = 0;
  const auto Flush = [&] {
    Out.push_back(Byte);
    if (Byte == 0xFF) Out.push_back(0x00);
    Byte = 0;
    Count = 0;
  };
  for (const char c : Bits) {
    if (c != '0' && c != '1') continue;
    Byte = static_cast<std::uint8_t>((Byte << 1) | (c == '1'));
    if (++Count == 8) Flush();
  }
  if (Count > 0) {
    Byte = static_cast<std::uint8_t>((Byte << (8 - Count)) | ((1u << (8 - Count)) - 1));
    Flush();
  }
  return Out;
}

// One Huffman table as a DHT segment lists it: class/id byte, 16 counts, symbols.
inline TByteVector HuffmanTable(std::uint8_t ClassId, const std::vector<int>& CountsByLength,
                                const std::vector<std::uint8_t>& Symbols) {
  TByteVector t{ClassId};
  for (int Length = 1; Length <= 16; ++Length) {
    const auto i = static_cast<std::size_t>(Length - 1);
    t.push_back(i < CountsByLength.size() ? static_cast<std::uint8_t>(CountsByLength[i]) : 0);
  }
  t.insert(t.end(), Symbols.begin(), Symbols.end());
  return t;
}

// Loads one table (as HuffmanTable gives it) into the holder: DC for a class nibble of 0.
inline void LoadTable(TJpegInitTable& Tables, const TByteVector& Table) {
  if ((Table[0] >> 4) == 0) {
    Tables.LoadDcTable(Table, 0);
  } else {
    Tables.LoadAcTable(Table, 0);
  }
}

// Loads every table of every DHT segment in front of the first SOS of Stream.
inline void LoadStreamTables(TJpegInitTable& Tables, std::span<const std::uint8_t> Stream) {
  std::int64_t Pos = 2;
  while (Pos + 3 < Size(Stream) && ByteAt(Stream, Pos) == 0xFF && ByteAt(Stream, Pos + 1) != 0xDA) {
    const std::int64_t End = Pos + 2 + Be16At(Stream, Pos + 2);
    for (std::int64_t t = Pos + 4; ByteAt(Stream, Pos + 1) == 0xC4 && t < End;) {
      const bool Dc = (ByteAt(Stream, t) >> 4) == 0;
      t += 1 + (Dc ? Tables.LoadDcTable(Stream, t) : Tables.LoadAcTable(Stream, t));
    }
    Pos = End;
  }
}

}  // namespace vantrel::test
