#include "InitTable.h"

#include <algorithm>
#include <limits>

#include "ByteAccess.h"
#include "TableSegments.h"

namespace vantrel {

namespace {

constexpr std::int32_t kMaxCodes = 256;  // one code per symbol byte; more cannot be a table

// The codes of one table, in the form of DC list entries (Symbol is the whole symbol byte).
struct TGeneratedTable {
  std::int32_t Count = 0;  // codes of the table; above kMaxCodes nothing was generated
  std::array<TDcCode, kMaxCodes> Codes{};
};

// Generates the codes of the table whose class/id byte is at Pos the way ITU-T T.81 Annex C
// does (lengths in order, each code one above the last, shifted left as the length grows) and
// sorts them by symbol, keeping code order among repeated symbols. Symbols beyond the buffer
// read as 0; codes of invalid tables that outgrow their length are cut to 16 bits.
TGeneratedTable GenerateCodes(std::span<const std::uint8_t> Data, std::int64_t Pos) {
  TGeneratedTable Table;
  Table.Count = vantrel::HuffmanCodeCount(Data, Pos);
  if (Table.Count > kMaxCodes) return Table;
  std::uint32_t Code = 0;
  std::int32_t k = 0;
  for (int Length = 1; Length <= 16; ++Length) {
    for (int n = ByteAt(Data, Pos + Length); n > 0; --n, ++k, ++Code) {
      const int Shift = 16 - Length;
      Table.Codes[k] = {static_cast<std::uint16_t>(0xFFFFu << Shift),
                        static_cast<std::uint16_t>(Code << Shift),
                        static_cast<std::uint16_t>(Length), static_cast<std::uint16_t>(Code),
                        ByteAt(Data, Pos + 17 + k)};
    }
    Code <<= 1;
  }
  std::stable_sort(Table.Codes.begin(), Table.Codes.begin() + Table.Count,
                   [](const TDcCode& a, const TDcCode& b) { return a.Symbol < b.Symbol; });
  return Table;
}

}  // namespace

std::int32_t TJpegInitTable::LoadDcTable(std::span<const std::uint8_t> Data, std::int64_t Pos) {
  const TGeneratedTable Table = GenerateCodes(Data, Pos);
  if (Table.Count > kMaxCodes) return Table.Count + 16;
  const int List = ByteAt(Data, Pos) & 1;
  // A DC table codes at most 16 categories; of a longer (invalid) table the list keeps the first
  // 16 codes in symbol order, which puts the categories 0 to 11 of baseline DC differences first.
  const std::int32_t Kept = std::min(Table.Count, kDcCapacity);
  FDcList[List] = {};
  std::copy_n(Table.Codes.begin(), Kept, FDcList[List].begin());
  FCounts[List] = Kept;
  return Table.Count + 16;
}

std::int32_t TJpegInitTable::LoadAcTable(std::span<const std::uint8_t> Data, std::int64_t Pos) {
  const TGeneratedTable Table = GenerateCodes(Data, Pos);
  if (Table.Count > kMaxCodes) return Table.Count + 16;
  const int List = ByteAt(Data, Pos) & 1;
  FAcList[List] = {};
  for (std::int32_t i = 0; i < Table.Count; ++i) {
    const TDcCode& c = Table.Codes[i];
    FAcList[List][i] = {c.Mask,
                        c.AlignedCode,
                        c.Length,
                        c.Code,
                        static_cast<std::int16_t>(c.Symbol >> 4),
                        static_cast<std::int16_t>(c.Symbol & 0x0F)};
  }
  FCounts[2 + List] = Table.Count;
  return Table.Count + 16;
}

void TJpegInitTable::LoadQuantTables(std::span<const std::uint8_t> Data, std::int64_t LengthPos) {
  const vantrel::TQuantSegmentLayout Layout = vantrel::ParseQuantSegment(Data, LengthPos);
  for (int t = 0; t < Layout.Count; ++t) {
    const vantrel::TQuantTableRef& Ref = Layout.Tables[t];
    for (int i = 0; i < kQuantValues; ++i) {
      const std::uint16_t Value = vantrel::QuantValueAt(Data, Ref, i);
      FQuant[Ref.Number][i] = Value == 0 ? 1 : Value;  // a zero step would erase the coefficient
    }
  }
}

void TJpegInitTable::Dequantize(std::span<std::int32_t, 64> Coefficients, int N) const {
  if (N < 0 || N >= kQuantTables) return;
  for (int i = 0; i < kQuantValues; ++i) {
    // Coefficients of damaged data may be anything; the product saturates instead of overflowing.
    const std::int64_t Product = std::int64_t{Coefficients[i]} * FQuant[N][i];
    Coefficients[i] = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(Product, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
  }
}

}  // namespace vantrel
