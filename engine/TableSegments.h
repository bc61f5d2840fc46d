#pragma once
// Layout of DHT and DQT segments, shared by the table holder (loading) and the engine's table
// checks and repairs, so that all of them agree on where a segment's tables lie. Every read is
// bounds-checked: a byte beyond the buffer reads as 0.

#include <array>
#include <cstdint>
#include <span>

#include "ByteAccess.h"

namespace vantrel {

// Number of codes of the Huffman table whose class/id byte is at Pos: the sum of its 16 counts.
inline std::int32_t HuffmanCodeCount(std::span<const std::uint8_t> Data, std::int64_t Pos) {
  std::int32_t Count = 0;
  for (int Length = 1; Length <= 16; ++Length)
    Count += ByteAt(Data, Pos + Length);
  return Count;
}

inline constexpr std::int64_t kMinQuantSegmentLength = 67;   // length field, id byte, 64 bytes
inline constexpr std::int64_t kMaxQuantSegmentLength = 518;  // four 16-bit tables: 2 + 4 x 129
inline constexpr int kMaxTablesPerSegment = 7;  // 8-bit tables that fit in the longest segment

// One table of a DQT segment: its number (id byte & 3), whether its values are 16-bit, and the
// offset of its first value.
struct TQuantTableRef {
  int Number = 0;
  bool Wide = false;
  std::int64_t ValuesPos = 0;
};

// How the walk over a DQT segment ended: at the segment's end, at a length outside 67..518,
// at a table of precision above 1, or at a table running past the segment or the buffer.
enum class TQuantWalkEnd { Complete, BadLength, BadPrecision, Overrun };

struct TQuantSegmentLayout {
  TQuantWalkEnd End = TQuantWalkEnd::Complete;
  int Count = 0;  // tables listed, in segment order; all lie wholly inside the buffer
  std::array<TQuantTableRef, kMaxTablesPerSegment> Tables{};
};

// Lists the tables of the DQT segment whose length field is at LengthPos, up to the first table
// that does not fit. A table that runs past the end of the buffer counts as not fitting, like
// one that runs past the segment, so that no caller reads or writes outside the buffer.
inline TQuantSegmentLayout ParseQuantSegment(std::span<const std::uint8_t> Data,
                                             std::int64_t LengthPos) {
  TQuantSegmentLayout Layout;
  const std::int64_t Length = Be16At(Data, LengthPos);
  if (Length < kMinQuantSegmentLength || Length > kMaxQuantSegmentLength) {
    Layout.End = TQuantWalkEnd::BadLength;
    return Layout;
  }
  const std::int64_t End = LengthPos + Length - 1;  // the segment's last byte
  for (std::int64_t P = LengthPos + 2; P < End;) {
    const std::uint8_t Id = ByteAt(Data, P);
    if ((Id >> 4) > 1) {
      Layout.End = TQuantWalkEnd::BadPrecision;
      return Layout;
    }
    const bool Wide = (Id >> 4) == 1;
    const std::int64_t Last = P + (Wide ? 128 : 64);  // offset of the table's last byte
    if (Last > End || Last >= Size(Data) || Layout.Count == kMaxTablesPerSegment) {
      Layout.End = TQuantWalkEnd::Overrun;
      return Layout;
    }
    Layout.Tables[Layout.Count++] = {Id & 3, Wide, P + 1};
    P = Last + 1;
  }
  return Layout;
}

// Value i (0..63) of a listed table, 8-bit or big-endian 16-bit, exactly as stored.
inline std::uint16_t QuantValueAt(std::span<const std::uint8_t> Data, const TQuantTableRef& Table,
                                  int i) {
  return Table.Wide
             ? static_cast<std::uint16_t>(Be16At(Data, Table.ValuesPos + 2 * std::int64_t{i}))
             : ByteAt(Data, Table.ValuesPos + i);
}

}  // namespace vantrel
