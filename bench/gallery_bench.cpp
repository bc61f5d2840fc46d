// One gallery picture of a 4032 x 3024 camera photo (DCT-scaled decode, Exif facts, Catmull-Rom
// resample to the 120-pixel cell) beside one full libjpeg-turbo decode of the same file, in the
// same program run. The figure is the ratio of the two times; the target is at most 0.25.
//
// The photo: VANTREL_GALLERY_PHOTO from the environment, else the corpus photo named at build
// time.

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdio>  // jpeglib.h needs FILE declared first
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "BenchPhoto.h"
#include "GalleryPicture.h"

namespace {

// The gallery's cell, as the window lays it out.
constexpr int kCell = 120;

const std::vector<std::uint8_t>& Photo() {
  static const std::vector<std::uint8_t> bytes = ReadBenchPhoto("VANTREL_GALLERY_PHOTO");
  return bytes;
}

void BM_GalleryPicture(benchmark::State& State) {
  const std::vector<std::uint8_t>& photo = Photo();
  vantrel::app::TGalleryPicture picture;
  for (auto _ : State) {
    picture = vantrel::app::MakeGalleryPicture(photo, kCell, kCell);
    benchmark::DoNotOptimize(picture);
  }
  if (!picture.Picture || !picture.Exif) State.SkipWithError("no picture or no Exif facts");
}
BENCHMARK(BM_GalleryPicture)->Unit(benchmark::kMillisecond);

// Its two parts on their own: the scaled decode with the resample, and the Exif facts.
void BM_CellPictureOnly(benchmark::State& State) {
  const std::vector<std::uint8_t>& photo = Photo();
  for (auto _ : State)
    benchmark::DoNotOptimize(vantrel::app::DecodeCellPicture(photo, kCell, kCell));
}
BENCHMARK(BM_CellPictureOnly)->Unit(benchmark::kMillisecond);

void BM_ExifFactsOnly(benchmark::State& State) {
  const std::vector<std::uint8_t>& photo = Photo();
  for (auto _ : State)
    benchmark::DoNotOptimize(vantrel::app::ReadExifFacts(photo));
}
BENCHMARK(BM_ExifFactsOnly)->Unit(benchmark::kMillisecond);

// The whole photo decoded to one RGB buffer, at full size with libjpeg's defaults.
void BM_FullDecode(benchmark::State& State) {
  const std::vector<std::uint8_t>& photo = Photo();
  std::vector<JSAMPLE> pixels;
  for (auto _ : State) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, photo.data(), static_cast<unsigned long>(photo.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const std::size_t stride = std::size_t{info.output_width} * 3;
    pixels.resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = pixels.data() + stride * info.output_scanline;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_FullDecode)->Unit(benchmark::kMillisecond);

}  // namespace
