#pragma once
// TJpegInitTable: the engine's holder of the Huffman decode lists and quantisation tables of the
// stream being worked on. Created zero-filled and owned by TJpegRecover; the tables of each new
// stream overwrite those of the previous one as its DHT and DQT segments are loaded.

#include <array>
#include <cstdint>
#include <span>

namespace vantrel {

// One Huffman code of a DC table. A 16-bit window whose first bit is the next bit of the
// entropy-coded data matches when (window & Mask) == AlignedCode.
struct TDcCode {
  std::uint16_t Mask = 0;
  std::uint16_t AlignedCode = 0;
  std::uint16_t Length = 0;  // 1 to 16 bits
  std::uint16_t Code = 0;    // right-aligned
  std::uint16_t Symbol = 0;  // the magnitude category
};

// One Huffman code of an AC table; Run and Size are the high and low nibble of its symbol.
struct TAcCode {
  std::uint16_t Mask = 0;
  std::uint16_t AlignedCode = 0;
  std::uint16_t Length = 0;
  std::uint16_t Code = 0;
  std::int16_t Run = 0;
  std::int16_t Size = 0;
};

class TJpegInitTable {
 public:
  static constexpr int kDcCapacity = 16;   // a DC table codes at most 16 categories
  static constexpr int kAcCapacity = 256;  // one code per possible symbol byte
  static constexpr int kQuantTables = 4;   // table numbers 0 to 3
  static constexpr int kQuantValues = 64;  // one value per coefficient, zig-zag order

  // Pos is the offset of a table's class/id byte inside a DHT segment; the table goes into list
  // (class/id & 1). Returns 16 + the number of codes of the table (the caller adds 1 to reach the
  // next table's class/id byte). A table of more than 256 codes leaves the list untouched.
  // Symbols beyond the end of Data read as 0. A DC list holds at most 16 codes: of a longer
  // (invalid) table it keeps those of the 16 lowest symbols, and its count becomes 16.
  std::int32_t LoadDcTable(std::span<const std::uint8_t> Data, std::int64_t Pos);
  std::int32_t LoadAcTable(std::span<const std::uint8_t> Data, std::int64_t Pos);
  // LengthPos is the offset of a DQT segment's length field; loads every table of the segment,
  // stopping at the first that does not fit (in the segment or in Data). A value of 0 is loaded
  // as 1.
  void LoadQuantTables(std::span<const std::uint8_t> Data, std::int64_t LengthPos);
  // Multiplies the 64 coefficients in place by quantisation table N, index by index; products
  // saturate to the int32 range. N outside 0..3 leaves the coefficients unchanged.
  void Dequantize(std::span<std::int32_t, 64> Coefficients, int N) const;

  std::array<std::array<TDcCode, kDcCapacity>, 2> FDcList{};
  std::array<std::array<TAcCode, kAcCapacity>, 2> FAcList{};
  // Codes loaded into DC list 0, DC list 1, AC list 0, AC list 1; 0 = nothing loaded.
  std::array<std::int32_t, 4> FCounts{};
  std::array<std::array<std::uint16_t, kQuantValues>, kQuantTables> FQuant{};
};

}  // namespace vantrel
