#pragma once
// Bounds-checked reads for walks over untrusted bytes. A byte beyond either end of the buffer
// reads as 0, which no walk accepts as a marker code, so a walk that runs off the end of its
// data stops there instead of reading outside it.

#include <cstdint>
#include <span>

namespace vantrel {

inline std::uint8_t ByteAt(std::span<const std::uint8_t> b, std::int64_t i) {
  return (i >= 0 && i < static_cast<std::int64_t>(b.size())) ? b[static_cast<std::size_t>(i)] : 0;
}

// Big-endian 16-bit value at i and i + 1, with the same rule for bytes beyond the buffer.
inline std::int64_t Be16At(std::span<const std::uint8_t> b, std::int64_t i) {
  return (static_cast<std::int64_t>(ByteAt(b, i)) << 8) | ByteAt(b, i + 1);
}

inline std::int64_t Size(std::span<const std::uint8_t> b) {
  return static_cast<std::int64_t>(b.size());
}

}  // namespace vantrel
