#pragma once
// The reduced inverse DCTs libjpeg-turbo uses for output at 1/8 scale (jpeg_idct_1x1, and
// jpeg_idct_2x2 for a chroma component scaled by 2/8), with its integer arithmetic and range limit,
// for the gallery's 1/8-scale decode (EighthScale.h).

#include <array>
#include <cstdint>

namespace vantrel::app::eighth {

using TCoefficients = std::array<std::int16_t, 64>;  // natural order, as libjpeg's JCOEF

// libjpeg's range limit after an inverse DCT: the value plus 128, clamped, on the low ten bits.
// As a table, as libjpeg has it: whether a sample is above or below the middle does not follow a
// pattern either.
inline constexpr std::array<std::uint8_t, 1024> kRangeLimit = [] {
  std::array<std::uint8_t, 1024> table{};
  for (std::uint32_t u = 0; u < 1024; ++u) {
    table[u] =
        static_cast<std::uint8_t>(u < 128 ? u + 128 : (u < 512 ? 255 : (u < 896 ? 0 : u - 896)));
  }
  return table;
}();

inline std::uint8_t IdctSample(std::int64_t Value) {
  return kRangeLimit[static_cast<std::uint32_t>(Value) & 1023u];
}

inline std::int64_t Descale(std::int64_t Value, int Bits) {
  return (Value + (std::int64_t{1} << (Bits - 1))) >> Bits;
}

// DEQUANTIZE with libjpeg-turbo's 16-bit multipliers.
inline std::int64_t Dequantize(std::int16_t Coefficient, std::int16_t Quant) {
  return std::int64_t{Coefficient} * Quant;
}

inline std::uint8_t Idct1x1(std::int16_t Dc, std::int16_t Quant) {
  return IdctSample(Descale(Dequantize(Dc, Quant), 3));
}

// libjpeg-turbo runs the 2x2 inverse DCT with SIMD code on 16-bit lanes, which agrees with the
// integer arithmetic here while the dequantized coefficients stay within +-2048 (twice the range
// an 8-bit picture gives them: every intermediate then fits its lane) and the outputs within
// -512..511 before the range limit (where saturation and libjpeg's wrapping table agree). Blocks
// beyond that only come from damaged data, and are left to libjpeg.
constexpr std::int64_t kMaxDequantized = 2048;
constexpr std::int64_t kMinOutput = -512, kMaxOutput = 511;

// Out: the 2x2 samples, row by row. False for a block beyond the agreed range.
bool Idct2x2(const TCoefficients& Block, const std::array<std::int16_t, 64>& Quant,
             std::array<std::uint8_t, 4>& Out);

}  // namespace vantrel::app::eighth
