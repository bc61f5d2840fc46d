/*
 * Finds scan headers and reads their table selectors, and builds and reuses the Huffman lookups
 * that scan decoders use. ReadCodeSets turns a header's selectors into the list used by each block
 * class. CodeSetsEndingAt finds that header by working back from the first entropy-coded byte.
 * TScanTablesCache::Get returns the kept TScanTables while Holds finds the in-use lists and sets
 * unchanged; otherwise it builds new tables and records what they came from.
 */
#include "ScanDecoder.h"

#include <algorithm>
#include <cstring>

#include "ByteAccess.h"

namespace vantrel {

namespace {

constexpr int kMaxScanComponents = 4;  // an interleaved scan codes at most four components

// The entries in use of a list: its count, kept within the list's capacity.
template <class TEntry, std::size_t N>
std::span<const TEntry> InUse(const std::array<TEntry, N>& List, std::int32_t Count) {
  // A negative count gives an empty span, and a count above N gives all N entries.
  const auto Used = std::clamp<std::int64_t>(Count, 0, static_cast<std::int64_t>(N));
  return std::span<const TEntry>(List.data(), static_cast<std::size_t>(Used));
}

}  // namespace

bool IsScanHeader(std::span<const std::uint8_t> Buffer, std::int64_t Pos) {
  const int Components = ByteAt(Buffer, Pos + 4);
  // The length counts its own two bytes, the Ns byte, two bytes per component and three trailing
  // bytes: Ns 3 gives 12.
  const std::int64_t Length = Be16At(Buffer, Pos + 2);
  return Pos >= 0 && ByteAt(Buffer, Pos) == 0xFF && ByteAt(Buffer, Pos + 1) == 0xDA &&
         Components >= 1 && Components <= kMaxScanComponents && Length == 6 + 2 * Components &&
         Pos + 2 + Length <= Size(Buffer);
}

TCodeSets ReadCodeSets(std::span<const std::uint8_t> Buffer, std::int64_t SosPos) {
  TCodeSets Sets;
  if (!IsScanHeader(Buffer, SosPos)) return Sets;
  const int Components = ByteAt(Buffer, SosPos + 4);
  for (int c = 0; c < Components; ++c) {
    const int Id = ByteAt(Buffer, SosPos + 5 + 2 * std::int64_t{c});
    const std::uint8_t Selectors = ByteAt(Buffer, SosPos + 6 + 2 * std::int64_t{c});
    // Only the low bit of a selector is kept, so selectors 2 and 3 pick lists 0 and 1.
    if (Id < 1 || Id > 3) continue;
    Sets.Dc[static_cast<std::size_t>(Id)] = (Selectors >> 4) & 1;
    Sets.Ac[static_cast<std::size_t>(Id)] = Selectors & 1;
  }
  return Sets;
}

TCodeSets CodeSetsEndingAt(std::span<const std::uint8_t> Buffer, std::int64_t Start) {
  for (int Components = 1; Components <= kMaxScanComponents; ++Components) {
    // For example, Start 100 with one component gives a length of 8 and Sos 90, a segment ending
    // at byte 99.
    const std::int64_t Sos = Start - 2 - (6 + 2 * Components);
    if (IsScanHeader(Buffer, Sos) && ByteAt(Buffer, Sos + 4) == Components) {
      return ReadCodeSets(Buffer, Sos);
    }
  }
  return {};
}

std::shared_ptr<const TScanTables> TScanTablesCache::Get(const TJpegInitTable& Tables,
                                                         const TCodeSets& Sets) {
  // A hit returns the same shared object, so callers keep sharing one set of lookups.
  if (FKept != nullptr && Holds(Tables, Sets)) return FKept;
  FKept = std::make_shared<const TScanTables>(Tables, Sets);
  FDcList = Tables.FDcList;
  FAcList = Tables.FAcList;
  FCounts = Tables.FCounts;
  FSets = Sets;
  return FKept;
}

bool TScanTablesCache::Holds(const TJpegInitTable& Tables, const TCodeSets& Sets) const {
  // The cheap count and set checks come before any list bytes are compared.
  if (Tables.FCounts != FCounts || Sets.Dc != FSets.Dc || Sets.Ac != FSets.Ac) return false;
  // The entries are plain 16-bit fields without padding, so equal bytes are equal entries.
  static_assert(sizeof(TDcCode) == 5 * sizeof(std::uint16_t));
  static_assert(sizeof(TAcCode) == 6 * sizeof(std::uint16_t));
  auto same = [](auto kept, auto now) {
    return kept.size() == now.size() &&
           std::memcmp(kept.data(), now.data(), kept.size_bytes()) == 0;
  };
  // Counts 0 and 1 belong to the DC lists and counts 2 and 3 to the AC lists.
  for (std::size_t i = 0; i < 2; ++i) {
    if (!same(InUse(FDcList[i], FCounts[i]), InUse(Tables.FDcList[i], FCounts[i])) ||
        !same(InUse(FAcList[i], FCounts[i + 2]), InUse(Tables.FAcList[i], FCounts[i + 2]))) {
      return false;
    }
  }
  return true;
}

TScanTables::TScanTables(const TJpegInitTable& Tables, const TCodeSets& Sets)
    : FDc{THuffmanLookup(InUse(Tables.FDcList[0], Tables.FCounts[0])),
          THuffmanLookup(InUse(Tables.FDcList[1], Tables.FCounts[1]))},
      FAc{THuffmanLookup(InUse(Tables.FAcList[0], Tables.FCounts[2])),
          THuffmanLookup(InUse(Tables.FAcList[1], Tables.FCounts[3]))},
      FSets(Sets) {}

}  // namespace vantrel
