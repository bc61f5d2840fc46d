#include "ReducedIdct.h"

namespace vantrel::app::eighth {
namespace {

// The odd part of the 2-point outputs from the entries 1, 3, 5, 7 of one row or column.
std::int64_t OddPart(std::int64_t c1, std::int64_t c3, std::int64_t c5, std::int64_t c7) {
  constexpr std::int64_t kC7 = -5906, kC5 = 6967, kC3 = -10426, kC1 = 29692;  // FIX(...) at 13 bits
  return c7 * kC7 + c5 * kC5 + c3 * kC3 + c1 * kC1;
}

}  // namespace

// Out: the 2x2 samples, row by row. False for a block beyond the agreed range.
bool Idct2x2(const TCoefficients& Block, const std::array<std::int16_t, 64>& Quant,
             std::array<std::uint8_t, 4>& Out) {
  constexpr int kConstBits = 13, kPass1Bits = 2;
  constexpr std::array<int, 5> kUsed = {0, 1, 3, 5, 7};
  std::array<std::array<std::int64_t, 8>, 2> work{};  // two rows of column results
  bool tame = true;
  for (const int col : kUsed) {
    std::array<std::int64_t, 8> in{};
    for (const int row : kUsed) {
      in[row] = Dequantize(Block[row * 8 + col], Quant[row * 8 + col]);
      tame = tame && in[row] >= -kMaxDequantized && in[row] <= kMaxDequantized;
    }
    const std::int64_t even = in[0] << (kConstBits + 2);
    const std::int64_t odd = OddPart(in[1], in[3], in[5], in[7]);
    work[0][col] = Descale(even + odd, kConstBits - kPass1Bits + 2);
    work[1][col] = Descale(even - odd, kConstBits - kPass1Bits + 2);
  }
  for (int row = 0; row < 2; ++row) {
    const auto& w = work[row];
    const std::int64_t even = w[0] << (kConstBits + 2);
    const std::int64_t odd = OddPart(w[1], w[3], w[5], w[7]);
    const std::array<std::int64_t, 2> sums = {even + odd, even - odd};
    for (std::size_t i = 0; i < 2; ++i) {
      const std::int64_t value = Descale(sums[i], kConstBits + kPass1Bits + 3 + 2);
      tame = tame && value >= kMinOutput && value <= kMaxOutput;
      Out[std::size_t(row) * 2 + i] = IdctSample(value);
    }
  }
  return tame;
}

}  // namespace vantrel::app::eighth
