#pragma once
// Bounds-checked reads for walks over untrusted bytes. A byte beyond either end of the buffer
// reads as 0, which no walk accepts as a marker code, so a walk that runs off the end of its
// data stops there instead of reading outside it.

#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Sixteen bytes as one vector, for tests on a block at a time: a GCC and Clang vector type (SSE2
// on x86-64, NEON on ARM, plain words elsewhere). A comparison gives 0xFF in the lanes where it
// holds and 0 in the others.
using TByteBlock = std::uint8_t __attribute__((vector_size(16)));

// The sixteen bytes at p; the caller has checked that they lie inside its buffer.
inline TByteBlock LoadBlock(const std::uint8_t* p) {
  TByteBlock v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The lanes of a comparison's result, as bytes.
template <typename TCompared>
inline TByteBlock Lanes(TCompared compared) {
  return reinterpret_cast<TByteBlock>(compared);
}

// One bit for each lane, lane 0 in bit 0: the lane's high bit, which a comparison sets in exactly
// the lanes where it holds.
inline unsigned HighBits(TByteBlock v) {
#if defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(v)));
#else
  unsigned bits = 0;
  for (unsigned i = 0; i < sizeof v; ++i)
    bits |= static_cast<unsigned>(v[i] >> 7) << i;
  return bits;
#endif
}

// Whether any lane has its high bit set: for a comparison's result, whether it holds anywhere.
inline bool AnyHighBit(TByteBlock v) {
  return HighBits(v) != 0;
}

}  // namespace vantrel
