#pragma once
// FlashPix stream-data segments: a preview stored in FlashPix streams is interrupted by APP2
// segments whose data carries the tag "FPXR", version 0, type 2. Joining the preview means cutting
// the head of each such segment out of the image data.

#include <cstdint>
#include <span>

namespace vantrel {

// "FPXR", version 0, type 2.
inline constexpr std::uint8_t kFlashPixTag[7] = {0x46, 0x50, 0x58, 0x52, 0x00, 0x00, 0x02};

// Whether the seven bytes at Pos are the tag; bytes beyond Bytes never match.
inline bool IsFlashPixTagAt(std::span<const std::uint8_t> Bytes, std::int64_t Pos) {
  if (Pos < 0 || Pos + 7 > static_cast<std::int64_t>(Bytes.size())) return false;
  for (int i = 0; i < 7; ++i) {
    if (Bytes[static_cast<std::size_t>(Pos + i)] != kFlashPixTag[i]) return false;
  }
  return true;
}

// Strips, in place, the first Length bytes of Bytes: for each position k from From on (at least
// 4) while k < Length - 7, on the bytes as the earlier cuts left them, when the seven bytes at k
// are the tag, the 17 bytes from k - 4 to k + 12 (the APP2 marker and length in front of the tag,
// the tag and the six bytes behind it) are removed; the search then goes on at k + 1. A cut that
// would reach past the end of the bytes stops there. Returns the new length. One pass: each kept
// byte moves once.
std::int64_t StripFlashPixHeads(std::span<std::uint8_t> Bytes, std::int64_t Length,
                                std::int64_t From);

}  // namespace vantrel
