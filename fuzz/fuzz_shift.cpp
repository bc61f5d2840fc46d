// libFuzzer target: the shift reference search over any stream, with the damage point and the
// offset taken from the input's first bytes. The stream is analysed first, as the repair loop
// does, which loads its DHT and DQT tables (default Huffman tables for a failing DHT) and its
// frame. Besides the sanitizers' checks, the reference must be one the search may give: the
// damage point when no frame is usable, else the origin of the damage MCU or of a candidate
// whose two activity entries were both measured.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "JPEGRecover.h"

using vantrel::TJpegRecover;
using vantrel::TMemoryStream;
using vantrel::TPixelPoint;

namespace {

// Flags byte, then damage x, damage y, offset x, offset y as little-endian int16.
constexpr std::size_t kParameterBytes = 9;
// With flag bit 0 the four values are scaled by 2^16, so that coordinates near the ends of the
// int32 range are tried as well.
constexpr int kWideShift = 16;

void Expect(bool fact) {
  if (!fact) std::abort();
}

std::int32_t Parameter(const std::uint8_t* data, int i, bool wide) {
  const auto value = static_cast<std::int16_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
  return wide ? static_cast<std::int32_t>(value * (std::int32_t{1} << kWideShift)) : value;
}

bool Same(TPixelPoint a, TPixelPoint b) {
  return a.X == b.X && a.Y == b.Y;
}

// Every measured entry lies in its window and among the MCUs a scan can hold.
void CheckWindows(const TJpegRecover::TShiftSearch& search) {
  const std::int64_t a0 = search.FirstAbove();
  for (std::size_t i = 0; i < search.Row.size(); ++i) {
    const auto m = static_cast<std::int64_t>(i);
    if (search.Above[i] != TJpegRecover::kNoMeasurement) {
      Expect(search.Above[i] >= 0 && a0 + m >= 0 && a0 + m < search.DamageMcu);
    }
    if (search.Row[i] != TJpegRecover::kNoMeasurement) {
      Expect(search.Row[i] >= 0 && search.DamageMcu + m >= 0);
    }
  }
}

// The reference is the damage MCU's origin or that of a candidate i in 1..W-1 with both entries
// measured.
void CheckReference(const TJpegRecover& engine, const TJpegRecover::TShiftSearch& search,
                    TPixelPoint reference) {
  const auto origin = [&](std::int64_t i) {
    return engine.McuOrigin(static_cast<std::int32_t>(search.DamageMcu + i));
  };
  if (Same(reference, origin(0))) return;
  for (std::size_t i = 1; i < search.Row.size(); ++i) {
    const bool measured = search.Above[i] < TJpegRecover::kNoMeasurement &&
                          search.Row[i] < TJpegRecover::kNoMeasurement;
    if (measured && Same(reference, origin(static_cast<std::int64_t>(i)))) return;
  }
  Expect(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kParameterBytes) return 0;
  const bool wide = (data[0] & 1) != 0;
  const TPixelPoint damage{Parameter(data, 0, wide), Parameter(data, 1, wide)};
  const std::int32_t offsetX = Parameter(data, 2, wide);
  const std::int32_t offsetY = Parameter(data, 3, wide);
  const TMemoryStream stream(std::span(data + kParameterBytes, size - kParameterBytes));

  TJpegRecover engine;
  engine.AnalyseStream(stream.Bytes(), {0, 0});
  const TPixelPoint reference = engine.FindShiftPoint(stream, damage, offsetX, offsetY);
  const auto search = engine.MeasureShiftActivity(stream.Bytes(), damage, offsetX, offsetY);
  if (!search) {
    Expect(Same(reference, damage));
    return 0;
  }
  CheckWindows(*search);
  CheckReference(engine, *search, reference);
  return 0;
}
