// libFuzzer target: the stream analysis of any bytes, then the rebuilt stream whenever the
// rebuild store holds a rebuilt header, and a second analysis without a reset.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "JPEGRecover.h"

using vantrel::TJpegRecover;
using vantrel::TPixelPoint;

namespace {

void Analyse(std::span<const std::uint8_t> bytes, TPixelPoint checkPoint) {
  TJpegRecover engine;
  const std::int32_t code = engine.AnalyseStream(bytes, checkPoint);
  if (engine.HeaderRebuilt() && code != 0) std::abort();
  const std::int64_t size = engine.RebuiltStreamSize();
  if (size > 0) {
    std::vector<std::uint8_t> rebuilt(static_cast<std::size_t>(size));
    if (!engine.BuildRebuiltStream(rebuilt, bytes)) std::abort();
    if (rebuilt[0] != 0xFF || rebuilt[1] != 0xD8) std::abort();
    // The scan keeps its offset modulo 512: it stands behind the filler of the comment segment
    // that ends the rebuilt header.
    const auto header = static_cast<std::size_t>(engine.RebuiltHeaderLength());
    const std::int64_t filler = (rebuilt[header - 2] << 8) | rebuilt[header - 1];
    const std::int64_t sos = static_cast<std::int64_t>(header) + filler - 2;
    if (sos % 512 != engine.OrphanScanPos() % 512) std::abort();
  }
  engine.AnalyseStream(bytes, checkPoint);
  engine.Reset();
  engine.AnalyseStream(bytes, checkPoint);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  Analyse(bytes, {0, 0});
  // A far check point decodes the whole scan.
  if (size >= 4) Analyse(bytes, {data[size - 1] * 8, data[size - 2] * 8});
  return 0;
}
