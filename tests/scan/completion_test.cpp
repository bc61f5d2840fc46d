// Photos cut off in their scan data come back completed: the full frame, read by libjpeg without
// a warning, the picture above the cut unchanged, and the rows lost counted.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "JpegFixtures.h"
#include "Repaired.h"
#include "TestSupport.h"

namespace vantrel::test {
namespace {

std::int64_t Size(const TByteVector& bytes) {
  return static_cast<std::int64_t>(bytes.size());
}

constexpr int kWidth = 160;  // 10 MCUs of 4:2:0 a row, 20 of 4:4:4
constexpr int kHeight = 128;

struct TCutCase {
  std::string Name;
  TSampling Sampling = TSampling::S420;
  int RestartInterval = 0;
  // Where the file ends: at this per cent of the scan data, or, with a restart interval and
  // AfterMarker > 0, right behind that many restart markers.
  int Percent = 50;
  int AfterMarker = 0;
};

int McuSize(TSampling s) {
  return s == TSampling::S444 ? 8 : 16;
}

int McuHeight(TSampling s) {
  return s == TSampling::S420 ? 16 : 8;
}

// The first pixel row in which two decodes of the same size differ; their height when none does.
int FirstDifferentRow(const TDecodedJpeg& a, const TDecodedJpeg& b) {
  const std::size_t stride = static_cast<std::size_t>(a.Width) * a.Components;
  for (int y = 0; y < a.Height; ++y) {
    const auto row = a.Pixels.begin() + static_cast<std::ptrdiff_t>(y * stride);
    if (!std::equal(row, row + static_cast<std::ptrdiff_t>(stride),
                    b.Pixels.begin() + static_cast<std::ptrdiff_t>(y * stride))) {
      return y;
    }
  }
  return a.Height;
}

void PrintTo(const TCutCase& c, std::ostream* out) {
  *out << c.Name;
}

class CutOffPhoto : public testing::TestWithParam<TCutCase> {};

TEST_P(CutOffPhoto, IsCompletedAboveTheCutUnchanged) {
  const TCutCase& c = GetParam();
  TJpegOptions options;
  options.Width = kWidth;
  options.Height = kHeight;
  options.Sampling = c.Sampling;
  options.RestartInterval = c.RestartInterval;
  const TByteVector photo = EncodeJpeg(options);
  const std::int64_t start = ScanDataStart(photo);
  const std::int64_t cut = c.AfterMarker > 0 ? BehindRestartMarker(photo, c.AfterMarker)
                                             : start + (Size(photo) - 2 - start) * c.Percent / 100;
  ASSERT_GT(cut, start);
  const TByteVector source(photo.begin(), photo.begin() + cut);

  const TRepaired repaired = Repair(source);
  ASSERT_EQ(repaired.Analysis, 0);
  ASSERT_EQ(repaired.Edits.size(), 1u);
  const TRepairEdit& edit = repaired.Edits[0];
  EXPECT_EQ(edit.Kind, TRepairEdit::kCompletion);

  const TDecodedJpeg original = DecodeJpeg(photo);
  const TDecodedJpeg completed = DecodeJpeg(repaired.Bytes);
  ASSERT_TRUE(completed.Ok) << "libjpeg reports an error or a warning";
  ASSERT_EQ(completed.Width, kWidth);
  ASSERT_EQ(completed.Height, kHeight);

  const int mcuRows = kHeight / McuHeight(c.Sampling);
  const int perRow = kWidth / McuSize(c.Sampling);
  if (c.AfterMarker > 0) {  // every MCU in front of the marker is whole, none behind it
    EXPECT_EQ(edit.Param1, c.AfterMarker * c.RestartInterval);
  }
  EXPECT_EQ(edit.Param2, mcuRows - edit.Param1 / perRow);
  const int keptRows = mcuRows - edit.Param2;
  ASSERT_GT(keptRows, 1) << "the cut is meant to fall below the first rows";
  // Above the last whole MCU row the picture is the photo's (the row itself may differ in its
  // last pixel row, which chroma upsampling mixes with the row below); the first row not kept
  // whole changes.
  const int firstChanged = FirstDifferentRow(original, completed);
  EXPECT_GE(firstChanged, (keptRows - 1) * McuHeight(c.Sampling));
  EXPECT_LT(firstChanged, (keptRows + 1) * McuHeight(c.Sampling));
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CutOffPhoto,
    testing::Values(TCutCase{"half_420", TSampling::S420, 0, 50},
                    TCutCase{"late_444", TSampling::S444, 0, 90},
                    TCutCase{"early_422", TSampling::S422, 0, 20},
                    TCutCase{"restart_mid_interval_420", TSampling::S420, 3, 65},
                    TCutCase{"restart_behind_marker_420", TSampling::S420, 4, 0, 7},
                    TCutCase{"restart_behind_marker_444", TSampling::S444, 5, 0, 30}),
    [](const testing::TestParamInfo<TCutCase>& info) { return info.param.Name; });

// Damage in front of the cut: zeroed sectors, or a last sector of random bytes (a write broken
// off). Decoders lose step at damage with no restart marker behind it, so the completion keeps
// only the MCUs in front of the first that does not decode; the result decodes without a warning
// and is the photo's above the damage.
TEST(CutOffPhotoTest, DamageInFrontOfTheCut) {
  struct TCase {
    const char* Name;
    int RestartInterval;
    int DamagePercent;  // where the damage starts in the scan data; the cut is at 70 %
    int Sectors;
    bool Zeros;  // else random bytes
  };
  TJpegOptions options;
  options.Width = 512;
  options.Height = 384;
  options.Quality = 95;
  for (const TCase& c : {TCase{"zeroed sectors decoders lose step at", 0, 30, 3, true},
                         TCase{"random last sector", 0, 70, 1, false},
                         TCase{"random last sector under restart markers", 8, 70, 1, false}}) {
    options.RestartInterval = c.RestartInterval;
    const TByteVector photo = EncodeJpeg(options);
    const std::int64_t start = ScanDataStart(photo);
    const auto sectorAt = [&](int percent) {
      return (start + (Size(photo) - start) * percent / 100) / kSector * kSector;
    };
    const std::int64_t cut = sectorAt(70);
    const std::int64_t damage = std::min(sectorAt(c.DamagePercent), cut - c.Sectors * kSector);
    TByteVector source(photo.begin(), photo.begin() + cut);
    std::uint32_t random = 12345;
    for (std::int64_t i = damage; i < damage + c.Sectors * kSector; ++i) {
      random = random * 1103515245u + 12345u;
      source[static_cast<std::size_t>(i)] = c.Zeros ? 0 : static_cast<std::uint8_t>(random >> 16);
    }
    TJpegRecover locator;
    ASSERT_EQ(locator.AnalyseStream(photo, TPixelPoint{0, 0}), 0);
    const TMcuLocation atDamage = locator.LocateMcuAtOffset(photo, damage);
    ASSERT_EQ(atDamage.Code, 0);

    const TRepaired repaired = Repair(source);
    ASSERT_FALSE(repaired.Edits.empty()) << c.Name;
    const TRepairEdit& completion = repaired.Edits.back();
    EXPECT_EQ(completion.Kind, TRepairEdit::kCompletion) << c.Name;
    // Damaged bytes decode as codes for a few MCUs before one does not fit; nothing further
    // behind the damage is kept.
    const int perRow = options.Width / 16;
    EXPECT_LE(completion.Param1, atDamage.McuAtOffset + perRow) << c.Name;
    const TDecodedJpeg completed = DecodeJpeg(repaired.Bytes);
    ASSERT_TRUE(completed.Ok) << c.Name;
    ASSERT_EQ(completed.Height, options.Height);
    const int aboveDamage = (atDamage.McuAtOffset / perRow - 1) * 16;
    EXPECT_GE(FirstDifferentRow(DecodeJpeg(photo), completed), aboveDamage) << c.Name;
  }
}

// Cut at every length, with and without restart markers, a small photo is completed whenever the
// analysis finds a stream: the full frame, read without a warning. The cuts fall inside codes, on a
// stuffed 0xFF 0x00, between a restart marker's two bytes and right behind it.
TEST(CutOffPhotoTest, EveryLength) {
  for (const int interval : {0, 2}) {
    TJpegOptions options;
    options.Width = 48;
    options.Height = 32;
    options.Quality = 95;
    options.RestartInterval = interval;
    const TByteVector photo = EncodeJpeg(options);
    const std::int64_t start = ScanDataStart(photo);
    std::int64_t analysed = 0;
    for (std::int64_t cut = start + 1; cut < Size(photo); ++cut) {
      const TRepaired repaired = Repair(TByteVector(photo.begin(), photo.begin() + cut));
      // The analysis checks the first MCU: most cuts in front of its end leave no stream.
      if (repaired.Analysis != 0) continue;
      ++analysed;
      ASSERT_FALSE(repaired.Edits.empty()) << "interval " << interval << ", cut at " << cut;
      EXPECT_EQ(repaired.Edits.back().Kind, TRepairEdit::kCompletion) << cut;
      const TDecodedJpeg completed = DecodeJpeg(repaired.Bytes);
      EXPECT_TRUE(completed.Ok && completed.Width == 48 && completed.Height == 32)
          << "interval " << interval << ", cut at " << cut;
    }
    EXPECT_GT(analysed * 4, (Size(photo) - start) * 3) << "interval " << interval;
  }
}

// A stream that lost only its end marker gets it back, and nothing else changes: the scan is
// written back code for code, padded as libjpeg pads it.
TEST(CutOffPhotoTest, OnlyTheEndMarkerLost) {
  for (const int interval : {0, 4}) {
    TJpegOptions options;
    options.RestartInterval = interval;
    const TByteVector photo = EncodeJpeg(options);
    const TRepaired repaired = Repair(TByteVector(photo.begin(), photo.end() - 2));
    EXPECT_EQ(repaired.Bytes, photo) << "interval " << interval;
    ASSERT_EQ(repaired.Edits.size(), 1u);
    EXPECT_EQ(repaired.Edits[0].Kind, TRepairEdit::kCompletion);
    EXPECT_EQ(repaired.Edits[0].Param2, 0);
  }
}

// The missing MCUs continue the colour of the row above them: a photo whose lower part is one
// colour, cut inside that part, comes back with that colour down to its last row.
TEST(CutOffPhotoTest, MissingMcusContinueTheColourAbove) {
  TJpegOptions options;
  options.Width = kWidth;
  options.Height = kHeight;
  const std::uint8_t colour[3] = {200, 60, 30};
  TByteVector pixels;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int gradient = (x * 7 + y * 3 + c * 50 + (x * y) % 13) % 256;
        pixels.push_back(y < kHeight / 2 ? static_cast<std::uint8_t>(gradient) : colour[c]);
      }
    }
  }
  const TByteVector photo = EncodePixels(options, pixels);
  constexpr std::int64_t kLostBytes = 40;  // a flat MCU takes a few bytes: more than a row's worth
  const TRepaired repaired = Repair(TByteVector(photo.begin(), photo.end() - 2 - kLostBytes));
  ASSERT_EQ(repaired.Edits.size(), 1u);
  EXPECT_GE(repaired.Edits[0].Param2, 1);
  const TDecodedJpeg completed = DecodeJpeg(repaired.Bytes);
  ASSERT_TRUE(completed.Ok);
  for (std::size_t i = completed.Pixels.size() - 3 * kWidth; i < completed.Pixels.size(); ++i)
    EXPECT_NEAR(completed.Pixels[i], colour[i % 3], 3) << "sample " << i;
}

// A cut inside the first MCU row leaves nothing above the missing MCUs: they come out mid grey.
TEST(CutOffPhotoTest, CutInTheFirstRowFillsMidGrey) {
  TJpegOptions options;
  options.Width = 640;
  options.Height = 32;
  const TByteVector photo = EncodeJpeg(options);
  const std::int64_t start = ScanDataStart(photo);
  const TRepaired repaired = Repair(TByteVector(photo.begin(), photo.begin() + start + 200));
  ASSERT_EQ(repaired.Edits.size(), 1u);
  EXPECT_EQ(repaired.Edits[0].Param2, 2);
  const TDecodedJpeg completed = DecodeJpeg(repaired.Bytes);
  ASSERT_TRUE(completed.Ok);
  // The bottom-right pixel lies in a flat MCU of the second row, below a flat one of the first.
  const std::size_t last = completed.Pixels.size() - 3;
  for (std::size_t i = last; i < last + 3; ++i)
    EXPECT_NEAR(completed.Pixels[i], 128, 1);
}

}  // namespace
}  // namespace vantrel::test
