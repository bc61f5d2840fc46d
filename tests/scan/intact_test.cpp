// Do no harm: intact photos come back byte for byte, whatever zero runs, text-like runs or
// unusual tables their encoders left in them; the same photos with real damage are still
// repaired.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "BulkRecover.h"
#include "JpegFixtures.h"
#include "Repaired.h"
#include "ScanHealth.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace vantrel::test {
namespace {

const fs::path kPhotos = CorpusDir() / "exif-samples" / "jpg";
constexpr std::array<std::uint8_t, 2> kDqtMarker{0xFF, 0xDB};

// Whether the finder sees anything in the stream: the evidence the repair has to confirm.
bool FinderReports(const TByteVector& bytes) {
  TJpegRecover engine;
  if (engine.AnalyseStream(bytes, TPixelPoint{0, 0}) != 0) return false;
  return engine.FindDefect(bytes).Found;
}

// A picture whose lower three quarters are one grey level, with tables optimised for it: its flat
// blocks code as runs of zero bytes.
TByteVector FlatOptimizedPicture() {
  TJpegOptions o;
  o.Width = 320;
  o.Height = 320;
  o.FlatRows = 240;
  o.Optimize = true;
  return EncodeJpeg(o);
}

struct TIntactCase {
  std::string Name;
  TByteVector Bytes;
  // Whether the test zeroes a run of its data: a realign writes DC differences and flat blocks
  // with the stream's own codes, which tables optimised for one picture may lack.
  bool StandardTables = false;
};

std::vector<TIntactCase> IntactCases() {
  TJpegOptions lowQuality;
  lowQuality.Quality = 20;
  return {{"a photo with text-like runs", ReadFileBytes(kPhotos / "tests/33-type_error.jpg"), true},
          {"an optimised copy of a photo with a flat area",
           OptimizeHuffman(ReadFileBytes(kPhotos / "tests/67-0_length_string.jpg"))},
          {"a flat picture with optimised tables", FlatOptimizedPicture()},
          {"a low-quality baseline re-encode of a 12-megapixel photo",
           Reencode(ReadFileBytes(kPhotos / "tests/42_IndexError.jpg"), lowQuality), true}};
}

class IntactScan : public ::testing::Test {
 protected:
  TTempDir dir_;

  // The status and stream the folder scan delivers for one file.
  std::pair<std::uint8_t, TByteVector> Scan(const TByteVector& bytes) {
    fs::remove_all(dir_.Path());
    fs::create_directories(dir_.Path());
    WriteFileBytes(dir_ / "photo.jpg", bytes);
    std::pair<std::uint8_t, TByteVector> delivered{0, {}};
    TBulkRecover scanner;
    const TBulkScanCallback callback = [&](std::int32_t index, const TBulkImageInfo& info,
                                           std::int32_t& abort) {
      abort = 0;
      if (index <= 0 || !info.Stream) return;
      delivered = {info.Status,
                   TByteVector(info.Stream->Bytes().begin(), info.Stream->Bytes().end())};
    };
    EXPECT_EQ(scanner.ScanFolder(dir_.Path().string(), false, 0, 0, callback), 0);
    return delivered;
  }
};

TEST_F(IntactScan, IntactStreamsWithEvidenceComeBackByteForByte) {
  for (const TIntactCase& c : IntactCases()) {
    ASSERT_TRUE(FinderReports(c.Bytes)) << c.Name << ": the finder sees nothing to confirm";
    ASSERT_TRUE(JudgeStream(c.Bytes).Clean) << c.Name;
    const auto [status, stream] = Scan(c.Bytes);
    EXPECT_EQ(status, 1) << c.Name;
    EXPECT_TRUE(stream == c.Bytes) << c.Name;
  }
}

// Fill bytes in front of a marker are allowed, and decoders pass over them; the analysis reads
// them as a broken marker and rebuilds the header from the segments behind them. The file still
// comes back as it is.
TEST_F(IntactScan, FillBytesInFrontOfAMarkerAreKept) {
  TByteVector bytes = EncodeJpeg(TJpegOptions{});
  const auto dqt =
      std::search(bytes.begin() + 2, bytes.end(), kDqtMarker.begin(), kDqtMarker.end());
  ASSERT_NE(dqt, bytes.end());
  bytes.insert(dqt, {0xFF, 0xFF});
  ASSERT_TRUE(JudgeStream(bytes).Clean);
  const TRepaired kept = Repair(bytes);
  EXPECT_TRUE(kept.Edits.empty());
  EXPECT_TRUE(kept.Bytes == bytes);
  const auto [status, stream] = Scan(bytes);
  EXPECT_EQ(status, 1);
}

// The first sector boundary at or behind `fraction` of the scan data.
std::int64_t SectorBoundaryIn(const TByteVector& jpeg, double fraction) {
  const std::int64_t start = ScanDataStart(jpeg);
  const std::int64_t at =
      start + static_cast<std::int64_t>(
                  static_cast<double>(static_cast<std::int64_t>(jpeg.size()) - start) * fraction);
  return (at + kSector - 1) / kSector * kSector;
}

// The first of three sectors (1-based) at or behind `fraction` of the scan data that hold no
// zero run of the picture's own, so that zeroing them loses data.
std::int64_t DataSectorsIn(const TByteVector& jpeg, double fraction) {
  const auto hasZeroRun = [&](std::int64_t s) {
    const auto begin = jpeg.begin() + (s - 1) * kSector;
    return std::search_n(begin, begin + kSector, 8, std::uint8_t{0}) != begin + kSector;
  };
  std::int64_t s = SectorBoundaryIn(jpeg, fraction) / kSector + 1;
  while ((s + 3) * kSector < static_cast<std::int64_t>(jpeg.size()) &&
         (hasZeroRun(s) || hasZeroRun(s + 1) || hasZeroRun(s + 2)))
    ++s;
  return s;
}

// Mean absolute difference of two decodes of one picture over its lower quarter; a decode that
// failed or differs in size counts as far off.
double LowerQuarterDifference(const TDecodedJpeg& a, const TDecodedJpeg& b) {
  if (!a.Ok || !b.Ok || a.Pixels.size() != b.Pixels.size() || a.Pixels.empty()) return 255.0;
  const std::size_t from = a.Pixels.size() * 3 / 4;
  double sum = 0;
  for (std::size_t i = from; i < a.Pixels.size(); ++i)
    sum += std::abs(a.Pixels[i] - b.Pixels[i]);
  return sum / static_cast<double>(a.Pixels.size() - from);
}

TEST(Intact, TheSamePhotosWithRealDamageAreStillRepaired) {
  for (const TIntactCase& c : IntactCases()) {
    // A foreign sector of zeros inserted on a sector boundary is cut out again.
    TByteVector inserted = c.Bytes;
    InsertSector(inserted, SectorBoundaryIn(c.Bytes, 0.3));
    const TRepaired cut = Repair(inserted);
    EXPECT_GT(cut.Edits.size(), 0u) << c.Name;
    EXPECT_TRUE(cut.Bytes == c.Bytes) << c.Name;

    // Three sectors lost to zeros: the repair decodes without a warning, and its picture below
    // the damage is nearer the original than the unrepaired one.
    if (!c.StandardTables) continue;
    TByteVector lost = c.Bytes;
    const std::int64_t first = DataSectorsIn(c.Bytes, 0.7);
    for (std::int64_t s = first; s < first + 3; ++s)
      ZeroSector(lost, s);
    const TRepaired realigned = Repair(lost);
    const TDecodedJpeg original = DecodeJpeg(c.Bytes);
    const TDecodedJpeg repaired = DecodeJpeg(realigned.Bytes);
    EXPECT_GT(realigned.Edits.size(), 0u) << c.Name;
    EXPECT_TRUE(repaired.Ok) << c.Name;
    EXPECT_LT(LowerQuarterDifference(original, repaired),
              LowerQuarterDifference(original, DecodeJpeg(lost)))
        << c.Name;
  }
}

// A zeroed sector can leave a stream that decodes cleanly, when the data behind it falls back into
// step; the DC differences it held are still missing, and the picture behind it changes colour.
// Such a stream is repaired, unlike the flat areas that optimised tables code as zero bytes.
TEST(Intact, ZeroedSectorsThatDecodeCleanlyAreStillRepaired) {
  for (const auto& [name, fraction] : {std::pair{"orientation/landscape_6.jpg", 0.5},
                                       std::pair{"orientation/landscape_2.jpg", 0.7}}) {
    const TByteVector photo = ReadFileBytes(kPhotos / name);
    TByteVector lost;
    for (std::int64_t s = DataSectorsIn(photo, fraction), tries = 0; tries < 40; ++s, ++tries) {
      lost = photo;
      ZeroSector(lost, s);
      if (JudgeStream(lost).Clean) break;
      lost.clear();
    }
    ASSERT_FALSE(lost.empty()) << name << ": no zeroed sector near " << fraction
                               << " decodes cleanly";
    const TRepaired repaired = Repair(lost);
    EXPECT_GT(repaired.Edits.size(), 0u) << name;
    const TDecodedJpeg original = DecodeJpeg(photo);
    EXPECT_LT(LowerQuarterDifference(original, DecodeJpeg(repaired.Bytes)),
              LowerQuarterDifference(original, DecodeJpeg(lost)))
        << name;
  }
}

// ---- Every photo of the collection, and copies made with libjpeg-turbo's tools ----

class CorpusIntact : public ::testing::TestWithParam<std::string> {};

// The stream through its end marker.
TByteVector ThroughEndMarker(const TByteVector& bytes) {
  const TScanHealth h = JudgeStream(bytes);
  return h.End > 0 ? Slice(bytes, 0, h.End) : bytes;
}

void ExpectUnaltered(const std::string& what, const TByteVector& bytes) {
  const TRepaired kept = Repair(bytes, false);
  if (kept.Analysis != 0) return;  // not a stream the pipeline works on
  EXPECT_TRUE(kept.Edits.empty()) << what;
  EXPECT_TRUE(kept.Bytes == bytes) << what << ": altered with trailing data kept";
  EXPECT_TRUE(Repair(bytes).Bytes == ThroughEndMarker(bytes)) << what << ": altered";
}

TEST_P(CorpusIntact, ComesBackUnaltered) {
  const TByteVector photo = ReadFileBytes(GetParam());
  TJpegRecover probe;
  if (probe.AnalyseStream(photo, TPixelPoint{0, 0}) != 0) GTEST_SKIP() << "not analysed";
  ExpectUnaltered("the photo", photo);
  // Copies made as libjpeg-turbo's tools make them, from photos libjpeg reads.
  if (!DecodeJpeg(photo).Ok || DecodeJpeg(photo).Components != 3) return;
  ExpectUnaltered("its optimised copy", OptimizeHuffman(photo));
  TJpegOptions optimized;
  optimized.Quality = 85;
  optimized.Optimize = true;
  ExpectUnaltered("an optimised re-encode", Reencode(photo, optimized));
  TJpegOptions baseline;
  baseline.Quality = 20;
  baseline.Sampling = TSampling::S444;
  ExpectUnaltered("a low-quality baseline re-encode", Reencode(photo, baseline));
}

std::vector<std::string> IntactCorpusFiles() {
  std::vector<std::string> files;
  for (const std::string& f : CorpusJpegFiles()) {
    if (fs::path(f).filename() != "corrupted.jpg") files.push_back(f);
  }
  return files;
}

INSTANTIATE_TEST_SUITE_P(Photos, CorpusIntact, ::testing::ValuesIn(IntactCorpusFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return ParamNameForPath(info.param, info.index);
                         });

}  // namespace
}  // namespace vantrel::test
