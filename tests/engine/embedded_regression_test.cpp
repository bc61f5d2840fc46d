// Inputs that once broke the embedded-image search, found by fuzz/fuzz_embedded. Each buffer is
// a heap block of exactly its size, so that AddressSanitizer sees any read past its end.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "JPEGRecover.h"
#include "JpegFixtures.h"

using vantrel::TEmbeddedImageInfo;
using vantrel::TJpegRecover;

namespace {

using TByteVector = std::vector<std::uint8_t>;

using vantrel::test::AppendSegment;

// The smallest 8x8 baseline three-component image whose header libjpeg reads: one quantisation
// table of ones, one DC and one AC Huffman table of a single one-bit code, a few bytes of scan.
TByteVector TinyJpeg() {
  TByteVector jpeg = {0xFF, 0xD8};
  TByteVector dqt(65, 1);
  dqt[0] = 0;  // 8-bit table 0
  AppendSegment(jpeg, 0xDB, dqt);
  AppendSegment(jpeg, 0xC0, {8, 0, 8, 0, 8, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
  TByteVector dht = {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const TByteVector acTable = {0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  dht.insert(dht.end(), acTable.begin(), acTable.end());
  AppendSegment(jpeg, 0xC4, dht);
  AppendSegment(jpeg, 0xDA, {3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0});
  jpeg.insert(jpeg.end(), {0x00, 0x00, 0x00, 0x00, 0xFF, 0xD9});
  return jpeg;
}

// The tiny image between filler, short enough against the buffer to be listed.
TByteVector TinyJpegBetweenFiller() {
  const TByteVector jpeg = TinyJpeg();
  TByteVector bytes(jpeg.size(), 0x55);
  bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
  bytes.insert(bytes.end(), jpeg.size(), 0x55);
  return bytes;
}

struct TRegressionCase {
  const char* Name;
  TByteVector Bytes;
  std::int64_t Start;
  std::int64_t Count;
  std::int32_t Images;
};

const std::int64_t kImageBufferSize = static_cast<std::int64_t>(TinyJpegBetweenFiller().size());

// A negative Start once put the end of the marker census past the end of the buffer, and the
// census read beyond it. Bytes outside the buffer never match; the image is found whenever the
// window covers the whole buffer.
const TRegressionCase kCases[] = {
    {"FuzzInput", {0xFF, 0xE0, 0xF2, 0xFD, 0xFC, 0xFD, 0xF5}, -1, 12, 0},
    {"WindowFromBeforeTheBuffer", TinyJpegBetweenFiller(), -8, kImageBufferSize + 8, 1},
    {"WindowPastBothEnds", TinyJpegBetweenFiller(), -100000, kImageBufferSize + 200000, 1},
};

class EmbeddedRegressionTest : public testing::TestWithParam<TRegressionCase> {};

TEST_P(EmbeddedRegressionTest, SearchStaysInsideTheBuffer) {
  const TRegressionCase& c = GetParam();
  const TByteVector bytes = c.Bytes;  // a heap block of exactly the buffer's size
  TJpegRecover engine;
  engine.FindEmbeddedImages(bytes, c.Start, c.Count);
  ASSERT_EQ(engine.EmbeddedCount(), c.Images);
  if (c.Images == 1) {
    const TEmbeddedImageInfo info = engine.GetEmbeddedImageInfo(0);
    EXPECT_EQ(info.Size, static_cast<std::int64_t>(TinyJpeg().size()));
    EXPECT_EQ(info.Width, 8);
    EXPECT_EQ(info.Height, 8);
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, EmbeddedRegressionTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TRegressionCase>& info) {
                           return info.param.Name;
                         });

}  // namespace
