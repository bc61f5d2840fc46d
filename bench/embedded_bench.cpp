// Speed of the embedded-image search. The common case is a camera raw file at the scanner's size
// limit: compressed sensor data with thousands of stray SOI/EOI markers and a few real previews.
// The hard case is a crafted file whose stray SOIs all lead into one long chain of header
// segments; the search remembers the walks it has made, so its time grows with the chain's length
// rather than with its square. The same file walked once per SOI shows what that saves.

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE declared first
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "JPEGRecover.h"

using vantrel::TEmbeddedImageInfo;
using vantrel::TJpegRecover;

namespace {

using TByteVector = std::vector<std::uint8_t>;

// The scanner's default size limit: the largest file it reads whole.
constexpr std::int64_t kRawSize = 30 << 20;
// One deliberate stray FF D8 / FF D9 pair per 8 KiB: about 3,800 pairs in the raw-like buffer,
// on top of the ~480 of each that random bytes hold by chance.
constexpr std::int64_t kStrayPairSpacing = 8192;

struct TPreview {
  int Width;
  int Height;
  bool ExifHeader;      // an APP1 "Exif" segment follows the SOI
  std::int64_t Offset;  // where the preview starts in the raw-like buffer
};

// In ascending offset order, the order in which the search lists them. The Exif preview starts on
// a 512-byte boundary, as raw formats store their full-size previews.
const TPreview kPreviews[] = {
    {160, 120, false, (64 << 10) + 37},
    {640, 480, false, (3 << 20) + 1234},
    {1616, 1080, true, 12 << 20},
    {1024, 768, false, (20 << 20) + 77},
};

// A smooth colour gradient with some noise, so the entropy-coded data has a realistic size.
void FillRow(std::vector<JSAMPLE>& row, int y, std::mt19937& noise) {
  const std::size_t width = row.size() / 3;
  for (std::size_t x = 0; x < width; ++x) {
    const int grain = static_cast<int>(noise() % 24);
    row[3 * x] = static_cast<JSAMPLE>((x * 255 / width + grain) & 0xFF);
    row[3 * x + 1] = static_cast<JSAMPLE>((y + grain) & 0xFF);
    row[3 * x + 2] = static_cast<JSAMPLE>((x + y * 3) / 2 & 0xFF);
  }
}

// A baseline 4:2:0 JPEG at quality 85, encoded by libjpeg-turbo.
TByteVector EncodeJpeg(int width, int height) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&cinfo, &out, &outSize);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 85, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
  std::mt19937 noise(static_cast<unsigned>(width));
  while (cinfo.next_scanline < cinfo.image_height) {
    FillRow(row, static_cast<int>(cinfo.next_scanline), noise);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  TByteVector bytes(out, out + outSize);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

// The JPEG with an APP1 segment holding an empty little-endian Exif block right behind its SOI.
TByteVector WithExifHeader(const TByteVector& jpeg) {
  const TByteVector app1 = {0xFF, 0xE1, 0x00, 0x16, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I',
                            0x2A, 0,    8,    0,    0,   0,   0,   0,   0, 0, 0,   0};
  TByteVector bytes(jpeg.begin(), jpeg.begin() + 2);
  bytes.insert(bytes.end(), app1.begin(), app1.end());
  bytes.insert(bytes.end(), jpeg.begin() + 2, jpeg.end());
  return bytes;
}

void PutBytes(TByteVector& buffer, std::int64_t at, const TByteVector& bytes) {
  std::copy(bytes.begin(), bytes.end(), buffer.begin() + at);
}

// Compressed sensor data looks random, so about one byte in 256 is 0xFF; deliberate stray marker
// pairs come on top, and the previews are written last, over whatever lay there.
TByteVector MakeRawLike() {
  TByteVector buffer(static_cast<std::size_t>(kRawSize));
  std::mt19937_64 random(20240611);
  for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
    const std::uint64_t word = random();
    for (int k = 0; k < 8; ++k)
      buffer[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  for (std::int64_t p = kStrayPairSpacing / 2; p + kStrayPairSpacing < kRawSize;
       p += kStrayPairSpacing) {
    PutBytes(buffer, p, {0xFF, 0xD8});
    PutBytes(buffer, p + kStrayPairSpacing / 3, {0xFF, 0xD9});
  }
  for (const TPreview& preview : kPreviews) {
    const TByteVector jpeg = EncodeJpeg(preview.Width, preview.Height);
    PutBytes(buffer, preview.Offset, preview.ExifHeader ? WithExifHeader(jpeg) : jpeg);
  }
  return buffer;
}

std::int64_t CountMarkers(const TByteVector& buffer, std::uint8_t code) {
  std::int64_t count = 0;
  for (std::size_t i = 0; i + 1 < buffer.size(); ++i)
    count += buffer[i] == 0xFF && buffer[i + 1] == code;
  return count;
}

// Empty when the engine listed exactly the previews, with their dimensions, in offset order.
std::string PreviewMismatch(const TJpegRecover& engine) {
  const std::int32_t expected = static_cast<std::int32_t>(std::size(kPreviews));
  if (engine.EmbeddedCount() != expected) {
    return "listed " + std::to_string(engine.EmbeddedCount()) + " images, expected " +
           std::to_string(expected);
  }
  for (std::int32_t i = 0; i < expected; ++i) {
    const TEmbeddedImageInfo info = engine.GetEmbeddedImageInfo(i);
    if (info.Width != kPreviews[i].Width || info.Height != kPreviews[i].Height) {
      return "image " + std::to_string(i) + " is " + std::to_string(info.Width) + "x" +
             std::to_string(info.Height);
    }
  }
  return {};
}

void BM_FindEmbeddedRawLike(benchmark::State& state) {
  static const TByteVector buffer = MakeRawLike();
  TJpegRecover engine;
  for (auto _ : state) {
    engine.FindEmbeddedImages(buffer, 0, kRawSize);
    benchmark::DoNotOptimize(engine.EmbeddedCount());
  }
  if (const std::string mismatch = PreviewMismatch(engine); !mismatch.empty()) {
    state.SkipWithError(mismatch.c_str());
  }
  state.SetBytesProcessed(state.iterations() * kRawSize);
  state.counters["images"] = engine.EmbeddedCount();
  state.counters["SOIs"] = static_cast<double>(CountMarkers(buffer, 0xD8));
  state.counters["EOIs"] = static_cast<double>(CountMarkers(buffer, 0xD9));
}
BENCHMARK(BM_FindEmbeddedRawLike)->Unit(benchmark::kMillisecond);

// One link of the chain: an APP3 segment whose two payload bytes are an SOI. The chain's walk
// steps over the payloads; the walk of each payload SOI goes on at the next link.
const TByteVector kChainLink = {0xFF, 0xE3, 0x00, 0x04, 0xFF, 0xD8};

// An SOI, `links` links, the header and scan of a real image, filler, and one EOI. The filler
// makes every candidate longer than half the buffer, so nothing is copied or decoded: what is
// measured is the walks. Every SOI's walk runs through the rest of the chain to the image's SOS.
TByteVector MakeSharedChain(std::int64_t links) {
  TByteVector buffer = {0xFF, 0xD8};
  for (std::int64_t i = 0; i < links; ++i)
    buffer.insert(buffer.end(), kChainLink.begin(), kChainLink.end());
  const std::size_t chainSize = buffer.size();
  const TByteVector image = EncodeJpeg(64, 64);
  buffer.insert(buffer.end(), image.begin() + 2, image.end() - 2);
  buffer.insert(buffer.end(), chainSize + 1024, 0x55);  // no 0xFF, so no marker in the filler
  buffer.insert(buffer.end(), {0xFF, 0xD9});
  return buffer;
}

void BM_FindEmbeddedSharedChain(benchmark::State& state) {
  const TByteVector buffer = MakeSharedChain(state.range(0));
  TJpegRecover engine;
  for (auto _ : state) {
    engine.FindEmbeddedImages(buffer, 0, static_cast<std::int64_t>(buffer.size()));
    benchmark::DoNotOptimize(engine.EmbeddedCount());
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * (state.range(0) + 1));  // SOIs searched
}
BENCHMARK(BM_FindEmbeddedSharedChain)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 18)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The same buffer with every SOI's candidate walked on its own, as a search without the memory
// of earlier walks would do.
void BM_SharedChainWalkedPerSoi(benchmark::State& state) {
  const TByteVector buffer = MakeSharedChain(state.range(0));
  const std::int64_t size = static_cast<std::int64_t>(buffer.size());
  TJpegRecover engine;
  for (auto _ : state) {
    int accepted = 0;
    // The leading SOI and the SOI in each link's payload lie one link's length apart.
    for (std::int64_t i = 0; i <= state.range(0); ++i) {
      const std::int64_t soi = i * static_cast<std::int64_t>(kChainLink.size());
      accepted += engine.CheckEmbeddedStream(buffer, soi, size - soi).Accepted;
    }
    benchmark::DoNotOptimize(accepted);
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * (state.range(0) + 1));
}
BENCHMARK(BM_SharedChainWalkedPerSoi)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
