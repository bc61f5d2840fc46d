// Decoding a 12-megapixel scan to locate an MCU: LocateMcuAtOffset over the whole scan of a
// 4032 x 3024 camera photo, and the strict scan judge over the same stream, beside a full
// libjpeg-turbo decode of the same file in the same program. scripts/bench-compare sets this figure
// against one djpeg decode.
//
// The photo: VANTREL_DECODE_PHOTO from the environment, else the corpus photo named at build
// time.

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "BenchPhoto.h"
#include "JPEGRecover.h"
#include "ScanHealth.h"

using vantrel::TBytes;
using vantrel::TJpegRecover;
using vantrel::TMcuLocation;

namespace {

const std::vector<std::uint8_t>& Photo() {
  static const std::vector<std::uint8_t> Bytes = ReadBenchPhoto("VANTREL_DECODE_PHOTO");
  return Bytes;
}

// Loads the tables of every DHT segment in front of the first SOS, as the analysis does.
void LoadTables(TJpegRecover& Engine, TBytes Stream) {
  std::size_t Pos = 2;
  while (Pos + 4 < Stream.size() && Stream[Pos] == 0xFF && Stream[Pos + 1] != 0xDA) {
    const std::size_t End = Pos + 2 + (Stream[Pos + 2] << 8 | Stream[Pos + 3]);
    for (std::size_t t = Pos + 4; Stream[Pos + 1] == 0xC4 && t < End && t < Stream.size();) {
      const bool Dc = (Stream[t] >> 4) == 0;
      t += 1 + static_cast<std::size_t>(Dc ? Engine.Tables().LoadDcTable(Stream, t)
                                           : Engine.Tables().LoadAcTable(Stream, t));
    }
    Pos = End;
  }
}

void BM_LocateMcuAtOffset(benchmark::State& State) {
  const TBytes Stream(Photo());
  TJpegRecover Engine;
  LoadTables(Engine, Stream);
  const auto Middle = static_cast<std::int64_t>(Stream.size() / 2);
  TMcuLocation Found;
  for (auto _ : State) {
    Found = Engine.LocateMcuAtOffset(Stream, Middle);
    benchmark::DoNotOptimize(Found);
  }
  if (Found.Code != 0) State.SkipWithError("the scan does not decode");
  State.counters["mcus"] = Found.TotalMcus;
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * Stream.size()));
}
BENCHMARK(BM_LocateMcuAtOffset)->Unit(benchmark::kMillisecond);

// The same scan through the strict judge that confirms evidence of damage before any edit.
void BM_JudgeStream(benchmark::State& State) {
  const TBytes Stream(Photo());
  vantrel::TScanHealth Health;
  for (auto _ : State) {
    Health = vantrel::JudgeStream(Stream);
    benchmark::DoNotOptimize(Health);
  }
  if (!Health.Judged) State.SkipWithError("the stream is not judged");
  State.counters["clean"] = Health.Clean ? 1 : 0;
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * Stream.size()));
}
BENCHMARK(BM_JudgeStream)->Unit(benchmark::kMillisecond);

// The same file decoded to RGB rows by libjpeg-turbo, in process, as a reference beside the
// djpeg run of scripts/bench-compare.
void BM_LibjpegDecode(benchmark::State& State) {
  const std::vector<std::uint8_t>& Stream = Photo();
  for (auto _ : State) {
    jpeg_decompress_struct Info{};
    jpeg_error_mgr Errors{};
    Info.err = jpeg_std_error(&Errors);
    jpeg_create_decompress(&Info);
    jpeg_mem_src(&Info, Stream.data(), static_cast<unsigned long>(Stream.size()));
    jpeg_read_header(&Info, TRUE);
    jpeg_start_decompress(&Info);
    std::vector<JSAMPLE> Row(static_cast<std::size_t>(Info.output_width) * Info.output_components);
    JSAMPROW Rows[1] = {Row.data()};
    while (Info.output_scanline < Info.output_height)
      jpeg_read_scanlines(&Info, Rows, 1);
    jpeg_finish_decompress(&Info);
    jpeg_destroy_decompress(&Info);
    benchmark::DoNotOptimize(Row.data());
  }
}
BENCHMARK(BM_LibjpegDecode)->Unit(benchmark::kMillisecond);

}  // namespace
