// The whole repair of a 4032 x 3024 camera photo whose scan lost a run of sectors: the analysis,
// the defect finder, the cut, the realign (shift search, measured DC steps, re-encoding) and the
// final rebuild, as the folder scan runs them. scripts/bench-compare sets this figure against
// one djpeg decode of the same file.
//
// The photo: VANTREL_REPAIR_PHOTO from the environment, else the corpus photo named at build time.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "BenchPhoto.h"
#include "BulkRecover.h"

using vantrel::TBulkRecover;
using vantrel::TJpegRecover;
using vantrel::TPixelPoint;

namespace {

constexpr std::int64_t kSector = 512;
constexpr std::int64_t kLostSectors = 4;  // a short run of sectors overwritten with zeros

std::vector<std::uint8_t> DamagedPhoto() {
  std::vector<std::uint8_t> photo = ReadBenchPhoto("VANTREL_REPAIR_PHOTO");
  // Lose sectors in the middle of the scan data.
  const std::int64_t first = static_cast<std::int64_t>(photo.size()) / 2 / kSector;
  for (std::int64_t i = first * kSector;
       i < (first + kLostSectors) * kSector && i < static_cast<std::int64_t>(photo.size()); ++i) {
    photo[static_cast<std::size_t>(i)] = 0;
  }
  return photo;
}

void BM_RepairLostSectors(benchmark::State& state) {
  const std::vector<std::uint8_t> damaged = DamagedPhoto();
  std::int32_t edits = 0;
  for (auto _ : state) {
    TJpegRecover engine;
    if (engine.AnalyseStream(damaged, TPixelPoint{0, 0}) != 0) {
      state.SkipWithError("the photo does not analyse");
      return;
    }
    const auto repaired = TBulkRecover::RepairMainImage(engine, damaged);
    benchmark::DoNotOptimize(repaired->Bytes().data());
    edits = static_cast<std::int32_t>(engine.Edits().size());
  }
  state.counters["edits"] = edits;  // a cut and a realign
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * damaged.size()));
}
BENCHMARK(BM_RepairLostSectors)->Unit(benchmark::kMillisecond);

}  // namespace
