// libFuzzer target: the shifted rebuild over any stream, with the damage point, the offset, the
// reference point, the stored DC steps, the measure flag and the length taken from the input's
// first bytes. The stream is analysed first, as the repair loop does, which loads its DHT and DQT
// tables (default Huffman tables for a failing DHT). Besides the sanitizers' checks: the result
// is empty unless the code is 0, the code is one of the rebuild's, the output stays within the
// growth the flat MCUs may bring, and a second rebuild with the steps the first one stored gives
// the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <vector>

#include "JPEGRecover.h"

using vantrel::TBytes;
using vantrel::TJpegRecover;
using vantrel::TShiftRequest;

namespace {

// Flags byte, then damage x, damage y, offset x, offset y, reference x, reference y and the three
// stored steps as little-endian int16, then the number of bytes to leave off the stream's end.
constexpr std::size_t kParameterBytes = 1 + 2 * 9 + 1;
// Flag bit 0: the seven coordinates are scaled by 2^16, to reach the ends of the int32 range.
constexpr int kWideShift = 16;
// The most the output may grow: sixteen times the input for flat MCUs plus the rebuild's margin,
// and a few bytes for the end marker and a re-coded DC difference.
constexpr std::int64_t kMaxGrowth = 17;
constexpr std::int64_t kGrowthMargin = 65536 + 64;

void Expect(bool fact) {
  if (!fact) std::abort();
}

std::int16_t Value(const std::uint8_t* data, int i) {
  return static_cast<std::int16_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
}

std::int32_t Coordinate(const std::uint8_t* data, int i, bool wide) {
  const std::int16_t v = Value(data, i);
  return wide ? static_cast<std::int32_t>(v * (std::int32_t{1} << kWideShift)) : v;
}

bool KnownCode(std::int32_t code) {
  static const std::set<std::int32_t> Codes = {0,
                                               vantrel::kRealignNotAMarker,
                                               vantrel::kBadMarkerCode,
                                               vantrel::kBadPrecision,
                                               vantrel::kBadComponentCount,
                                               vantrel::kRealignFault,
                                               vantrel::kNoLuminanceDcCode,
                                               vantrel::kNoLuminanceAcCode,
                                               vantrel::kNoChrominanceDcCode,
                                               vantrel::kNoChrominanceAcCode,
                                               vantrel::kNoFrameHeader};
  return Codes.count(code) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kParameterBytes) return 0;
  const bool wide = (data[0] & 1) != 0;
  const bool measure = (data[0] & 2) != 0;
  TShiftRequest request;
  request.Damage = {Coordinate(data, 0, wide), Coordinate(data, 1, wide)};
  request.Offset = {Coordinate(data, 2, wide), Coordinate(data, 3, wide)};
  request.Reference = {Coordinate(data, 4, wide), Coordinate(data, 5, wide)};
  request.MeasureStep = measure;
  // A realign edit that is still to be measured holds steps of 0 (a step the measure pass does
  // not reach is not stored, so the second rebuild must find 0 there too).
  std::int16_t steps[3] = {0, 0, 0};
  if (!measure) {
    for (int i = 0; i < 3; ++i)
      steps[i] = Value(data, 6 + i);
  }
  const TBytes stream(data + kParameterBytes, size - kParameterBytes);
  const auto n = static_cast<std::int64_t>(stream.size());
  const std::int64_t length = n - data[kParameterBytes - 1];

  TJpegRecover engine;
  engine.AnalyseStream(stream, {0, 0});
  std::vector<std::uint8_t> out{0xAA};
  const std::int32_t code =
      engine.RebuildShifted(stream, length, request, steps[0], steps[1], steps[2], out);
  Expect(KnownCode(code));
  Expect(code == 0 || out.empty());
  const std::int64_t valid = length < 0 ? 0 : (length < n ? length : n);
  Expect(static_cast<std::int64_t>(out.size()) <= kMaxGrowth * valid + kGrowthMargin);
  if (code != 0 || !measure) return 0;

  request.MeasureStep = false;
  std::vector<std::uint8_t> again;
  Expect(engine.RebuildShifted(stream, length, request, steps[0], steps[1], steps[2], again) == 0);
  Expect(again == out);
  return 0;
}
