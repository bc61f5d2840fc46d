// The gallery's fast 1/8-scale decode against libjpeg-turbo's own decode at scale 1/8: the same
// pixels, byte for byte, on every stream it takes; and every stream it must leave to libjpeg.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "EighthScaleCheck.h"
#include "JpegFixtures.h"

namespace vantrel::test {
namespace {

// Same size and pixels; on a difference, where the first one is.
void ExpectSamePixels(const TEighthScaleDecodes& Decodes) {
  ASSERT_TRUE(Decodes.Library);
  const app::TRgbPicture& fast = Decodes.FastPicture;
  const app::TRgbPicture& library = Decodes.LibraryPicture;
  ASSERT_EQ(fast.Width, library.Width);
  ASSERT_EQ(fast.Height, library.Height);
  ASSERT_EQ(fast.Pixels.size(), library.Pixels.size());
  const auto [at, _] =
      std::mismatch(fast.Pixels.begin(), fast.Pixels.end(), library.Pixels.begin());
  const auto index = at - fast.Pixels.begin();
  EXPECT_EQ(at, fast.Pixels.end())
      << "first difference at pixel " << index / 3 << " of " << fast.Width << " x " << fast.Height;
}

constexpr std::size_t kNoMarker = static_cast<std::size_t>(-1);

// The offset of the 0xFF of the n-th restart marker (from 0) at or after From, or kNoMarker.
std::size_t RestartMarker(const TByteVector& Jpeg, std::size_t From, int N) {
  for (std::size_t i = From; i + 1 < Jpeg.size(); ++i) {
    if (Jpeg[i] == 0xFF && Jpeg[i + 1] >= 0xD0 && Jpeg[i + 1] <= 0xD7 && N-- == 0) return i;
  }
  return kNoMarker;
}

struct TCleanCase {
  const char* Name;
  TJpegOptions Options;
};

class EighthScaleClean : public testing::TestWithParam<TCleanCase> {};

TEST_P(EighthScaleClean, DeliversLibraryPixels) {
  const TByteVector jpeg = EncodeJpeg(GetParam().Options);
  const TEighthScaleDecodes decodes = DecodeEighthScaleBothWays(jpeg);
  ASSERT_TRUE(decodes.Fast);
  ExpectSamePixels(decodes);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, EighthScaleClean,
    testing::Values(
        TCleanCase{"S420", {.Width = 256, .Height = 192}},
        TCleanCase{"S422", {.Width = 256, .Height = 192, .Sampling = TSampling::S422}},
        TCleanCase{"S444", {.Width = 256, .Height = 192, .Sampling = TSampling::S444}},
        TCleanCase{"Grayscale", {.Width = 256, .Height = 192, .Grayscale = true}},
        // Partial MCUs at the right and bottom edges: the output is cut from whole blocks.
        TCleanCase{"S420OddSize", {.Width = 97, .Height = 61}},
        TCleanCase{"S422OddSizeRestarts",
                   {.Width = 203, .Height = 45, .Sampling = TSampling::S422, .RestartInterval = 3}},
        TCleanCase{"S420RestartEveryMcu", {.Width = 128, .Height = 96, .RestartInterval = 1}},
        TCleanCase{"GrayscaleRestarts",
                   {.Width = 129, .Height = 77, .RestartInterval = 7, .Grayscale = true}},
        // Large values (long codes and wide value fields) and nearly empty blocks.
        TCleanCase{"Quality100", {.Width = 160, .Height = 120, .Quality = 100}},
        TCleanCase{"Quality5", {.Width = 160, .Height = 120, .Quality = 5}}),
    [](const testing::TestParamInfo<TCleanCase>& Info) { return std::string(Info.param.Name); });

// A photo large enough to be decoded in two halves, split at a restart marker.
TByteVector LargeRestartPhoto(TSampling Sampling) {
  TJpegOptions options{
      .Width = 2048, .Height = 1536, .Sampling = Sampling, .Quality = 98, .RestartInterval = 4};
  TByteVector jpeg = EncodeJpeg(options);
  EXPECT_GT(jpeg.size(), 600u * 1024) << "too small to be split";
  return jpeg;
}

TEST(EighthScaleSplit, TwoHalvesGiveLibraryPixels) {
  for (const TSampling sampling : {TSampling::S420, TSampling::S422}) {
    const TEighthScaleDecodes decodes = DecodeEighthScaleBothWays(LargeRestartPhoto(sampling));
    ASSERT_TRUE(decodes.Fast);
    ExpectSamePixels(decodes);
  }
}

// A restart marker out of place in the second half is found whichever half meets it.
TEST(EighthScaleSplit, MarkerOutOfPlaceInEitherHalfLeavesItToLibjpeg) {
  const TByteVector photo = LargeRestartPhoto(TSampling::S422);
  const auto start = static_cast<std::size_t>(ScanDataStart(photo));
  for (const std::size_t from : {start, start + (photo.size() - start) / 2}) {
    TByteVector renumbered = photo;
    const std::size_t marker = RestartMarker(renumbered, from, 3);
    ASSERT_NE(marker, kNoMarker);
    renumbered[marker + 1] = static_cast<std::uint8_t>(0xD0 + ((renumbered[marker + 1] + 1) & 7));
    EXPECT_FALSE(DecodeEighthScaleBothWays(renumbered).Fast) << "marker at " << marker;

    TByteVector dropped = photo;
    dropped.erase(dropped.begin() + static_cast<std::ptrdiff_t>(marker),
                  dropped.begin() + static_cast<std::ptrdiff_t>(marker) + 2);
    EXPECT_FALSE(DecodeEighthScaleBothWays(dropped).Fast) << "marker at " << marker;
  }
}

// Streams the fast decode must leave to libjpeg, which warns, fails or chooses differently there.
TEST(EighthScale, LeavesOtherStreamsToLibjpeg) {
  const TByteVector plain = EncodeJpeg({.Width = 128, .Height = 96, .RestartInterval = 2});
  const auto start = static_cast<std::size_t>(ScanDataStart(plain));
  const std::size_t marker = RestartMarker(plain, start, 0);
  ASSERT_NE(marker, kNoMarker);

  struct TCase {
    const char* Name;
    TByteVector Bytes;
  };
  std::vector<TCase> cases;
  cases.push_back({"progressive", EncodeJpeg({.Width = 128, .Height = 96, .Progressive = true})});
  TByteVector cut(plain.begin(),
                  plain.begin() + static_cast<std::ptrdiff_t>((start + plain.size()) / 2));
  cases.push_back({"data ends early", cut});
  TByteVector renumbered = plain;
  renumbered[marker + 1] = 0xD5;
  cases.push_back({"restart marker out of order", renumbered});
  TByteVector eoi = plain;
  eoi.insert(eoi.begin() + static_cast<std::ptrdiff_t>(start + 20), {0xFF, 0xD9});
  cases.push_back({"end marker inside the scan", eoi});
  // Every code of 16 ones: no symbol of the scan has a code any more (libjpeg: bad Huffman code).
  TByteVector allOnes = plain;
  std::fill(allOnes.begin() + static_cast<std::ptrdiff_t>(start),
            allOnes.begin() + static_cast<std::ptrdiff_t>(start + 8), 0xFF);
  allOnes.insert(allOnes.begin() + static_cast<std::ptrdiff_t>(start + 8), 0x00);
  cases.push_back({"no matching code", allOnes});

  for (const TCase& c : cases) {
    const TEighthScaleDecodes decodes = DecodeEighthScaleBothWays(c.Bytes);
    EXPECT_TRUE(decodes.Header) << c.Name;
    EXPECT_FALSE(decodes.Fast) << c.Name;
  }

  // Bytes between an interval's last code and its restart marker: libjpeg warns, drops them and
  // decodes the same pixels, and so may this.
  TByteVector extraneous = plain;
  extraneous.insert(extraneous.begin() + static_cast<std::ptrdiff_t>(marker), {0x12, 0x34});
  const TEighthScaleDecodes decodes = DecodeEighthScaleBothWays(extraneous);
  if (decodes.Fast) ExpectSamePixels(decodes);
}

// One MCU of 16 x 32 pixels with the given sampling byte of the third component, every block a
// zero DC difference and an end of block: one-bit codes for both, two bits a block.
TByteVector OneMcuStream(std::uint8_t ThirdSampling) {
  TByteVector jpeg = {0xFF, 0xD8};
  TByteVector dqt(65, 1);
  dqt[0] = 0;
  AppendSegment(jpeg, 0xDB, dqt);
  AppendSegment(jpeg, 0xC0, {8, 0, 32, 0, 16, 3, 1, 0x24, 0, 2, 0x11, 0, 3, ThirdSampling, 0});
  for (const std::uint8_t tableClass : {0x00, 0x10}) {
    TByteVector dht(18, 0);
    dht[0] = tableClass;
    dht[1] = 1;  // one code of one bit, for symbol 0
    AppendSegment(jpeg, 0xC4, dht);
  }
  AppendSegment(jpeg, 0xDA, {3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0});
  jpeg.insert(jpeg.end(), {0x00, 0x00, 0x00, 0xFF, 0xD9});
  return jpeg;
}

// Found by fuzz/fuzz_eighth_scale: libjpeg refuses an MCU of more than ten blocks when it starts
// decompressing; the header alone passes.
TEST(EighthScale, RefusesAnMcuOfMoreThanTenBlocks) {
  const TEighthScaleDecodes ten = DecodeEighthScaleBothWays(OneMcuStream(0x11));  // 8 + 1 + 1
  ASSERT_TRUE(ten.Fast);
  ExpectSamePixels(ten);
  const TEighthScaleDecodes eleven = DecodeEighthScaleBothWays(OneMcuStream(0x21));  // 8 + 1 + 2
  EXPECT_TRUE(eleven.Header);
  EXPECT_FALSE(eleven.Library);
  EXPECT_FALSE(eleven.Fast);
}

// Random damage inside the scan: whatever the fast decode still takes, it decodes as libjpeg does.
TEST(EighthScale, DamagedScansDecodeAsLibjpegOrNotAtAll) {
  for (const TJpegOptions& options :
       {TJpegOptions{.Width = 96, .Height = 80, .Quality = 100, .RestartInterval = 2},
        TJpegOptions{.Width = 96, .Height = 80, .Sampling = TSampling::S422},
        TJpegOptions{.Width = 80, .Height = 64, .Grayscale = true}}) {
    const TByteVector clean = EncodeJpeg(options);
    const auto start = static_cast<std::size_t>(ScanDataStart(clean));
    std::mt19937 random(7);
    int delivered = 0;
    for (int trial = 0; trial < 1000; ++trial) {
      TByteVector damaged = clean;
      std::uniform_int_distribution<std::size_t> at(start, clean.size() - 3);
      for (int hits = 1 + trial % 3; hits > 0; --hits)
        damaged[at(random)] = static_cast<std::uint8_t>(random());
      const TEighthScaleDecodes decodes = DecodeEighthScaleBothWays(damaged);
      if (!decodes.Fast) continue;
      ++delivered;
      ExpectSamePixels(decodes);
      if (testing::Test::HasFailure()) return;
    }
    EXPECT_GT(delivered, 0) << "no damaged stream took the fast path";
  }
}

}  // namespace
}  // namespace vantrel::test
