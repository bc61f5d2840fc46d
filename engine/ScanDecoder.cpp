#include "ScanDecoder.h"

#include <algorithm>

namespace vantrel {

namespace {

// The entries in use of a list: its count, kept within the list's capacity.
template <class TEntry, std::size_t N>
std::span<const TEntry> InUse(const std::array<TEntry, N>& List, std::int32_t Count) {
  const auto Used = std::clamp<std::int64_t>(Count, 0, static_cast<std::int64_t>(N));
  return std::span<const TEntry>(List.data(), static_cast<std::size_t>(Used));
}

}  // namespace

TScanTables::TScanTables(const TJpegInitTable& Tables)
    : FDc{THuffmanLookup(InUse(Tables.FDcList[0], Tables.FCounts[0])),
          THuffmanLookup(InUse(Tables.FDcList[1], Tables.FCounts[1]))},
      FAc{THuffmanLookup(InUse(Tables.FAcList[0], Tables.FCounts[2])),
          THuffmanLookup(InUse(Tables.FAcList[1], Tables.FCounts[3]))} {}

}  // namespace vantrel
