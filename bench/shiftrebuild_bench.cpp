// The realign of a repair: RebuildShifted on a 4032 x 3024 camera photo, inserting three flat
// MCUs at the middle of the scan and measuring the DC steps there, so that the scan is decoded
// about one and a half times and re-encoded once. scripts/bench-compare sets this figure against
// one djpeg decode of the same file.
//
// The photo: VANTREL_REBUILD_PHOTO from the environment, else the corpus photo named at build
// time.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "BenchPhoto.h"
#include "JPEGRecover.h"

using vantrel::TBytes;
using vantrel::TFrameGeometry;
using vantrel::TJpegRecover;
using vantrel::TPixelPoint;
using vantrel::TShiftRequest;

namespace {

constexpr int kMissingMcus = 3;     // a few MCUs, as a short run of lost sectors leaves
constexpr int kReferenceAfter = 5;  // the reference MCU stands this far behind the damage MCU

void BM_RebuildShifted(benchmark::State& State) {
  const std::vector<std::uint8_t> Photo = ReadBenchPhoto("VANTREL_REBUILD_PHOTO");
  const TBytes Stream(Photo);
  TJpegRecover Engine;
  Engine.Reset();
  if (Engine.AnalyseStream(Stream, {0, 0}) != 0) {
    State.SkipWithError("the photo does not analyse");
    return;
  }
  const TFrameGeometry Frame = Engine.Frame();
  const std::int32_t Rows = (Frame.Height + Frame.McuHeight - 1) / Frame.McuHeight;
  const std::int32_t Mcus = Rows * Frame.McusPerRow;
  const std::int32_t S = Mcus / 2;
  const TPixelPoint Damage = Engine.McuOrigin(S);
  const TShiftRequest Request{Damage, Engine.McuOrigin(kMissingMcus),
                              Engine.McuOrigin(S + kReferenceAfter), true};
  std::vector<std::uint8_t> Out;
  std::int32_t Code = 0;
  for (auto _ : State) {
    std::int16_t y = 0, cb = 0, cr = 0;
    Code = Engine.RebuildShifted(Stream, static_cast<std::int64_t>(Photo.size()), Request, y, cb,
                                 cr, Out);
    benchmark::DoNotOptimize(Out.data());
  }
  if (Code != 0) State.SkipWithError("the rebuild failed");
  State.counters["mcus"] = Mcus;
  State.counters["growth_bytes"] =
      static_cast<double>(Out.size()) - static_cast<double>(Photo.size());
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * Photo.size()));
}
BENCHMARK(BM_RebuildShifted)->Unit(benchmark::kMillisecond);

}  // namespace
