#pragma once
// The codes a scan writer needs besides those it copies, and the block geometry of an MCU: shared
// by the scan re-encoders (the shifted rebuild, the completion of a cut-off scan), which write
// flat blocks and re-coded DC differences with the code lists of the engine's table holder.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "BitWriter.h"
#include "InitTable.h"
#include "JPEGRecover.h"
#include "ScanDecoder.h"

namespace vantrel {

inline constexpr int kMaxCategory = 16;  // the most extra bits the reader takes for one value

// ---- Codes to write ----
//
// The writer needs codes the scan itself may never use: DC category 0 and EOB for flat blocks, and
// the category of a re-coded DC difference. A list without one (or whose entry an earlier entry
// shadows) fails the rebuild with the class's DC or AC code, 4000 to 4003, and no stream: writing
// any other code would silently change what the decoders read from there on.

// One Huffman code, right-aligned; Length 0 when the lists have none to write.
struct TCode {
  std::uint32_t Bits = 0;
  int Length = 0;
};

// An entry the decoders may match (see THuffmanLookup::Build).
template <class TEntry>
inline bool Matchable(const TEntry& e) {
  return e.Length != 0 && (e.AlignedCode & ~e.Mask & 0xFFFFu) == 0;
}

// An entry whose code can be written: its mask is that of its length.
template <class TEntry>
inline bool Writable(const TEntry& e) {
  return Matchable(e) && e.Length <= 16 && e.Mask == ((0xFFFFu << (16 - e.Length)) & 0xFFFFu);
}

// The code of the first entry in list order that Wants, when the decoders read that entry back
// from it whatever bits follow: no earlier entry's code may be a prefix of it or start with it,
// since the first match in list order decides. Otherwise the lists have no code to write.
template <class TEntry, class TWants>
inline TCode CodeOf(std::span<const TEntry> List, TWants Wants) {
  for (std::size_t i = 0; i < List.size(); ++i) {
    const TEntry& e = List[i];
    if (!Writable(e) || !Wants(e)) continue;
    for (std::size_t j = 0; j < i; ++j) {
      const TEntry& f = List[j];
      if (Matchable(f) && ((e.AlignedCode ^ f.AlignedCode) & e.Mask & f.Mask) == 0) return {};
    }
    return {static_cast<std::uint32_t>(e.AlignedCode >> (16 - e.Length)), e.Length};
  }
  return {};
}

template <class TEntry, std::size_t N>
inline std::span<const TEntry> InUse(const std::array<TEntry, N>& List, std::int32_t Count) {
  const auto Used = std::clamp<std::int64_t>(Count, 0, static_cast<std::int64_t>(N));
  return std::span<const TEntry>(List.data(), static_cast<std::size_t>(Used));
}

// What the writer may need of one block class's lists: a DC code per category, and EOB.
struct TClassCodes {
  std::array<TCode, kMaxCategory + 1> Dc{};
  TCode Eob;
};

// Index 1..3 by block class, with the lists the scan header's selectors name.
inline std::array<TClassCodes, 4> CodesByClass(const TJpegInitTable& Tables,
                                               const TCodeSets& Sets) {
  std::array<TClassCodes, 4> Codes{};
  for (int Class = 1; Class <= 3; ++Class) {
    const int DcSet = Sets.Dc[Class];
    const int AcSet = Sets.Ac[Class];
    const auto Dc = InUse(Tables.FDcList[DcSet], Tables.FCounts[DcSet]);
    const auto Ac = InUse(Tables.FAcList[AcSet], Tables.FCounts[2 + AcSet]);
    for (int c = 0; c <= kMaxCategory; ++c) {
      Codes[Class].Dc[c] = CodeOf(Dc, [c](const TDcCode& e) { return e.Symbol == c; });
    }
    Codes[Class].Eob = CodeOf(Ac, [](const TAcCode& e) { return e.Run == 0 && e.Size == 0; });
  }
  return Codes;
}

inline std::int32_t NoDcCode(int Class) {
  return Class == 1 ? kNoLuminanceDcCode : kNoChrominanceDcCode;
}
inline std::int32_t NoAcCode(int Class) {
  return Class == 1 ? kNoLuminanceAcCode : kNoChrominanceAcCode;
}

// Block geometry of one MCU: where the first block of each class (1..3) stands, whether the
// class has blocks at all, and how the luminance blocks stand (in rows of ColumnsY blocks, left
// to right and top to bottom).
struct TMcuLayout {
  int BlocksY = 0;
  int BlocksCb = 0;
  int K = 1;
  std::array<int, 4> First{};
  std::array<bool, 4> Present{};
  int LastClass = 1;
  int ColumnsY = 1;
  int RowsY = 1;

  TBlockCursor Cursor() const { return TBlockCursor(BlocksY, BlocksCb, K); }
};

// McuColumns x McuRows: the MCU's size in blocks. Luminance fills it whenever it has that many
// blocks; otherwise its blocks are taken as one row.
inline TMcuLayout LayoutOf(int BlocksY, int BlocksCb, int BlocksCr, int K, int McuColumns,
                           int McuRows) {
  TMcuLayout l;
  l.BlocksY = BlocksY;
  l.BlocksCb = BlocksCb;
  l.K = K;
  const bool Fills = McuColumns > 0 && McuRows > 0 && McuColumns * McuRows == BlocksY;
  l.ColumnsY = Fills ? McuColumns : std::max(BlocksY, 1);
  l.RowsY = Fills ? McuRows : 1;
  l.First = {0, 0, BlocksY, BlocksY + BlocksCb};
  l.Present = {false, BlocksY > 0, BlocksCb > 0, BlocksCr > 0};
  for (int Class = 1; Class <= 3; ++Class) {
    if (l.Present[Class]) l.LastClass = Class;
  }
  return l;
}

// ---- Flat MCUs ----

// The bits of one flat MCU (DC category 0 and EOB in every block, in block order), or the code of
// the first class whose lists lack one of them.
struct TFlatMcu {
  std::vector<TCode> Blocks;
  std::int32_t Fault = 0;
};

inline TFlatMcu FlatMcuOf(const TMcuLayout& Layout, const std::array<TClassCodes, 4>& Codes) {
  TFlatMcu Flat;
  for (TBlockCursor Cursor = Layout.Cursor(); Cursor.Mcus() == 0; Cursor.Next()) {
    const TClassCodes& c = Codes[Cursor.Class()];
    if (c.Dc[0].Length == 0) Flat.Fault = NoDcCode(Cursor.Class());
    if (c.Dc[0].Length != 0 && c.Eob.Length == 0) Flat.Fault = NoAcCode(Cursor.Class());
    if (Flat.Fault != 0) return Flat;
    Flat.Blocks.push_back(
        {(c.Dc[0].Bits << c.Eob.Length) | c.Eob.Bits, c.Dc[0].Length + c.Eob.Length});
  }
  return Flat;
}

// A DC difference as JPEG codes it: the magnitude category and the extra bits.
struct TMagnitude {
  int Category = 0;
  std::uint16_t Bits = 0;
};

// The category of v (the number of significant bits of |v|: 0 for 0, at most 16 for
// |v| <= 65535) and its extra bits: v when v >= 0, else v + 2^category - 1, as 16 bits.
inline TMagnitude SplitMagnitude(std::int32_t v) {
  const std::uint32_t Magnitude =
      v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
  const int Category = std::bit_width(Magnitude);
  const std::int64_t Bits = v >= 0 ? v : v + (std::int64_t{1} << Category) - 1;
  return {Category, static_cast<std::uint16_t>(Bits)};
}

// Writes the DC difference v: the code of its category from Codes and the category's extra bits.
// False, with nothing written, when v needs more than 16 bits or the lists have no such code.
inline bool PutDcDifference(TBitWriter& Out, const TClassCodes& Codes, std::int64_t v) {
  const auto Clamped = static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -65535, 65535));
  const TMagnitude m = SplitMagnitude(Clamped);
  const TCode c = m.Category <= kMaxCategory && Clamped == v ? Codes.Dc[m.Category] : TCode{};
  if (c.Length == 0) return false;
  Out.PutBits(c.Bits, c.Length);
  Out.PutBits(m.Bits, m.Category);
  return true;
}

}  // namespace vantrel
