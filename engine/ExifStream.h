#pragma once
// Where an Exif stream starts: an SOI followed at once by an APP1 segment tagged "Exif", as a
// camera writes the start of its photos. The analysis looks for one on the sector boundaries
// behind a damaged start, and the defect finder and the repair take the stream from there.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace vantrel {

// True when the ten bytes from Pos in Data are FF D8 FF E1, a segment length of any value and
// "Exif"; false when any of the ten lies outside Data, Pos below 0 included.
inline bool IsExifStreamAt(std::span<const std::uint8_t> Data, std::int64_t Pos) {
  static constexpr std::array<std::uint8_t, 4> kStart = {0xFF, 0xD8, 0xFF, 0xE1};
  static constexpr std::array<std::uint8_t, 4> kTag = {0x45, 0x78, 0x69, 0x66};  // "Exif"
  constexpr std::int64_t kProbeLength = 10;  // SOI, APP1 marker, length, tag
  if (Pos < 0 || Pos > static_cast<std::int64_t>(Data.size()) - kProbeLength) return false;
  const auto at = Data.begin() + Pos;
  return std::equal(kStart.begin(), kStart.end(), at) &&
         std::equal(kTag.begin(), kTag.end(), at + 6);
}

}  // namespace vantrel
