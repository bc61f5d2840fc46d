// The main-image pipeline on copies of real photos: intact photos come back unchanged, foreign
// sectors are cut out, lost sectors are cut and the picture realigned, stray markers padded,
// broken tables replaced, trailing data cut; and the scan and the single-file re-processing.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "BulkRecover.h"
#include "JpegFixtures.h"
#include "Repaired.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace vantrel::test {
namespace {

const fs::path kPhotos = CorpusDir() / "exif-samples" / "jpg";

std::int64_t ScanSectorOf(const TByteVector& jpeg, double fraction) {
  const std::int64_t start = ScanDataStart(jpeg);
  const std::int64_t end = static_cast<std::int64_t>(jpeg.size());
  return (start + static_cast<std::int64_t>((end - start) * fraction)) / kSector;  // 0-based
}

TEST(MainImage, IntactCameraPhotosComeBackByteForByte) {
  for (const char* name : {"gps/DSCN0010.jpg", "exif-org/canon-ixus.jpg", "exif-org/nikon-e950.jpg",
                           "Reconyx_HC500_Hyperfire.jpg", "xmp/no_exif.jpg", "hdr/canon_hdr_NO.jpg",
                           "orientation/portrait_3.jpg", "tests/22-canon_tags.jpg"}) {
    const TByteVector photo = ReadFileBytes(kPhotos / name);
    const TRepaired repaired = Repair(photo);
    EXPECT_EQ(repaired.Analysis, 0) << name;
    EXPECT_TRUE(repaired.Edits.empty()) << name;
    EXPECT_TRUE(repaired.Bytes == photo) << name;
  }
}

TEST(MainImage, ForeignSectorsInsertedInTheScanAreCutOut) {
  const TByteVector photo = ReadFileBytes(kPhotos / "gps/DSCN0012.jpg");
  const std::int64_t at = ScanSectorOf(photo, 0.5) * kSector;
  TByteVector zeros = photo;
  InsertSector(zeros, at, 0x00);
  InsertSector(zeros, at, 0x00);
  TByteVector text = photo;
  TByteVector sentence;
  while (sentence.size() < 512) {
    for (char c : std::string("The quick brown fox jumps over the lazy dog, 1234567890. "))
      sentence.push_back(c);
  }
  text.insert(text.begin() + at, sentence.begin(), sentence.begin() + 512);
  TByteVector erased = photo;
  InsertSector(erased, at, 0xFF);  // erased flash memory
  for (const TByteVector* damaged : {&zeros, &text, &erased}) {
    const TRepaired repaired = Repair(*damaged);
    ASSERT_EQ(repaired.Analysis, 0);
    ASSERT_FALSE(repaired.Edits.empty());
    EXPECT_EQ(repaired.Edits[0].Kind, 2);
    EXPECT_EQ(repaired.Edits[0].Param1, at / kSector + 1);
    EXPECT_TRUE(repaired.Bytes == photo);
  }
}

double MeanAbsoluteDifference(const TDecodedJpeg& a, const TDecodedJpeg& b, int fromRow) {
  const std::size_t row =
      static_cast<std::size_t>(a.Width) * static_cast<std::size_t>(a.Components);
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = static_cast<std::size_t>(fromRow) * row;
       i < a.Pixels.size() && i < b.Pixels.size(); ++i) {
    sum += std::abs(static_cast<int>(a.Pixels[i]) - static_cast<int>(b.Pixels[i]));
    ++count;
  }
  return count == 0 ? 1e9 : sum / static_cast<double>(count);
}

TEST(MainImage, LostSectorsAreCutAndThePictureRealigned) {
  const TByteVector photo = ReadFileBytes(kPhotos / "gps/DSCN0010.jpg");
  TByteVector damaged = photo;
  const std::int64_t first = ScanSectorOf(photo, 0.4);
  std::fill(damaged.begin() + first * kSector, damaged.begin() + (first + 3) * kSector, 0);

  const TRepaired repaired = Repair(damaged);
  ASSERT_EQ(repaired.Analysis, 0);
  ASSERT_EQ(repaired.Edits.size(), 2u);
  EXPECT_EQ(repaired.Edits[0].Kind, 2);
  EXPECT_EQ(repaired.Edits[0].Param1, first + 1);
  EXPECT_EQ(repaired.Edits[0].Param2, 3);
  EXPECT_EQ(repaired.Edits[1].Kind, 6);
  EXPECT_EQ(repaired.Edits[1].MeasureStep, 0);  // measured once, then stored

  const TDecodedJpeg original = DecodeJpeg(photo);
  const TDecodedJpeg result = DecodeJpeg(repaired.Bytes);
  const TDecodedJpeg unrepaired = DecodeJpeg(damaged);
  ASSERT_TRUE(original.Ok);
  ASSERT_TRUE(result.Ok) << "the repaired stream decodes to its end without a warning";
  EXPECT_EQ(result.Width, original.Width);
  EXPECT_EQ(result.Height, original.Height);
  // Below the damage the repaired picture is close to the original; the unrepaired one is not.
  const int damageRow = repaired.Edits[1].Param1 + 16;
  const double fixed = MeanAbsoluteDifference(original, result, damageRow);
  const double broken = MeanAbsoluteDifference(original, unrepaired, damageRow);
  EXPECT_LT(fixed, broken / 2) << "repaired " << fixed << ", unrepaired " << broken;
}

// Photos whose last blocks take only a few bits: the decoder must not stop in front of them when
// its position meets the end marker, or the cut stream counts an MCU too few and the realign
// moves everything below the damage one MCU too far (and the repaired stream may lose its last
// MCU). Photos with restart intervals: without a marker in front of every interval among the
// inserted MCUs, decoders drop data and move the rest of the picture again. Done right, the
// repaired stream decodes without a warning and its bottom lines up with the original.
TEST(MainImage, RealignedPictureLinesUpWithTheOriginal) {
  const struct {
    const char* Name;
    double Fraction;      // where the lost sectors start in the scan, unless Sector says it
    std::int64_t Sector;  // the first lost sector (0-based), or -1
    int Sectors;
    double MaxDifference;
  } cases[] = {{"exif-org/fujifilm-dx10.jpg", 0.7, -1, 3, 4.0},
               {"Reconyx_HC500_Hyperfire.jpg", 0.3, -1, 3, 3.0},
               {"orientation/portrait_4.jpg", 0.5, -1, 3, 8.0},
               // Restart intervals: the intact intervals behind the cut come back exactly.
               {"exif-org/fujifilm-mx1700.jpg", 0.5, -1, 3, 0.5},
               {"tests/42_IndexError.jpg", 0.5, -1, 3, 0.5},
               // The damaged stretch behind the inserted MCUs decodes into 9 MCUs, more than the
               // interval of 4, before the next marker of the input.
               {"tests/42_IndexError.jpg", 0, 3812, 6, 0.5}};
  for (const auto& c : cases) {
    const TByteVector photo = ReadFileBytes(kPhotos / c.Name);
    TByteVector damaged = photo;
    const std::int64_t first = c.Sector >= 0 ? c.Sector : ScanSectorOf(photo, c.Fraction);
    std::fill(damaged.begin() + first * kSector, damaged.begin() + (first + c.Sectors) * kSector,
              0);
    const TRepaired repaired = Repair(damaged);
    ASSERT_EQ(repaired.Edits.size(), 2u) << c.Name;
    EXPECT_EQ(repaired.Edits[1].Kind, 6) << c.Name;
    const TDecodedJpeg original = DecodeJpeg(photo);
    const TDecodedJpeg result = DecodeJpeg(repaired.Bytes);
    ASSERT_TRUE(result.Ok) << c.Name;
    ASSERT_EQ(result.Height, original.Height) << c.Name;
    EXPECT_LT(MeanAbsoluteDifference(original, result, original.Height * 3 / 4), c.MaxDifference)
        << c.Name;
  }
}

// The first two stuffed bytes (FF 00) of the sector at `sector` (0-based), or none.
std::vector<std::int64_t> StuffedBytesIn(const TByteVector& jpeg, std::int64_t sector) {
  std::vector<std::int64_t> found;
  for (std::int64_t p = sector * kSector; p + 1 < (sector + 1) * kSector && found.size() < 2; ++p) {
    if (jpeg[p] == 0xFF && jpeg[p + 1] == 0x00) found.push_back(p);
  }
  return found;
}

TEST(MainImage, StrayMarkersArePaddedAndBrokenTablesReplaced) {
  const TByteVector photo = ReadFileBytes(kPhotos / "gps/DSCN0010.jpg");
  // Bit errors that turn two stuffed bytes of one sector into marker codes: the pad gives the
  // photo back.
  std::int64_t sector = ScanSectorOf(photo, 0.6);
  while (StuffedBytesIn(photo, sector).size() < 2)
    ++sector;
  const std::vector<std::int64_t> stuffed = StuffedBytesIn(photo, sector);
  TByteVector stray = photo;
  stray[stuffed[0] + 1] = 0x12;
  stray[stuffed[1] + 1] = 0xC9;
  const TRepaired repairedStray = Repair(stray);
  ASSERT_EQ(repairedStray.Analysis, 0);
  ASSERT_EQ(repairedStray.Edits.size(), 1u);
  EXPECT_EQ(repairedStray.Edits[0].Kind, 7);
  EXPECT_TRUE(repairedStray.Bytes == photo);

  // Markers written over data bytes: the pad leaves the picture behind them out of step, which
  // decodes worse than the source (whose decoders stop at the marker). The source is delivered.
  const std::int64_t at = ScanSectorOf(photo, 0.6) * kSector + 40;
  TByteVector overwritten = photo;
  overwritten[at] = 0xFF;
  overwritten[at + 1] = 0x12;
  overwritten[at + 200] = 0xFF;
  overwritten[at + 201] = 0xC9;
  const TRepaired kept = Repair(overwritten);
  EXPECT_TRUE(kept.Edits.empty());
  EXPECT_TRUE(kept.Bytes == overwritten);

  // The photo's 418-byte DHT segment (behind the Exif segment, whose thumbnail has tables of its
  // own) holds the standard tables; a symbol is corrupted.
  TByteVector table = photo;
  const std::int64_t dht = FindMarker(table, 0xC4, 4 + ((table[4] << 8) | table[5]));
  ASSERT_EQ((table[dht + 2] << 8) | table[dht + 3], 418);
  table[dht + 4 + 17 + 3] = table[dht + 4 + 17 + 2];
  const TRepaired repairedTable = Repair(table);
  ASSERT_EQ(repairedTable.Analysis, 0);
  ASSERT_EQ(repairedTable.Edits.size(), 1u);
  EXPECT_EQ(repairedTable.Edits[0].Kind, 8);
  EXPECT_TRUE(repairedTable.Bytes == photo);
}

class MainImageScan : public ::testing::Test {
 protected:
  TByteVector photo_ = ReadFileBytes(kPhotos / "gps/DSCN0021.jpg");
  TTempDir dir_;

  // The record the scan delivers for the one file in the folder.
  struct TDelivered {
    std::uint8_t Status = 0;
    std::uint32_t StreamSize = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    TByteVector Stream;
    bool HeaderRebuilt = false;
  };
  TDelivered Scan(const std::string& name, const TByteVector& bytes) {
    fs::remove_all(dir_.Path());
    fs::create_directories(dir_.Path());
    WriteFileBytes(dir_ / name, bytes);
    TBulkRecover scanner;
    TDelivered delivered;
    const TBulkScanCallback callback = [&](std::int32_t index, const TBulkImageInfo& info,
                                           std::int32_t& abort) {
      abort = 0;
      if (index <= 0) return;
      delivered.Status = info.Status;
      delivered.StreamSize = info.StreamSize;
      delivered.Width = info.Width;
      delivered.Height = info.Height;
      delivered.HeaderRebuilt = info.HeaderRebuilt;
      if (info.Stream)
        delivered.Stream.assign(info.Stream->Bytes().begin(), info.Stream->Bytes().end());
    };
    EXPECT_EQ(scanner.ScanFolder(dir_.Path().string(), false, 0, 0, callback), 0);
    return delivered;
  }
};

TEST_F(MainImageScan, StatusAgainstTheSource) {
  const TDelivered intact = Scan("a.jpg", photo_);
  EXPECT_EQ(intact.Status, 1);
  EXPECT_EQ(intact.StreamSize, photo_.size());
  EXPECT_EQ(intact.Width, 640);
  EXPECT_EQ(intact.Height, 480);
  EXPECT_FALSE(intact.HeaderRebuilt);
  EXPECT_TRUE(intact.Stream == photo_);

  TByteVector trailing = photo_;
  trailing.resize(photo_.size() + 3000, 0x33);
  const TDelivered cut = Scan("b.THM", trailing);
  EXPECT_EQ(cut.Status, 2);
  EXPECT_TRUE(cut.Stream == photo_);

  TByteVector inserted = photo_;
  InsertSector(inserted, ScanSectorOf(photo_, 0.5) * kSector, 0x00);
  const TDelivered fixed = Scan("c.jpg", inserted);
  EXPECT_EQ(fixed.Status, 3);
  EXPECT_TRUE(fixed.Stream == photo_);

  TByteVector zeroed = photo_;
  std::fill(zeroed.begin(), zeroed.begin() + 4096, 0);
  const TDelivered rebuilt = Scan("d.jpg", zeroed);
  EXPECT_TRUE(rebuilt.HeaderRebuilt);
  EXPECT_EQ(rebuilt.Status, 3);
  EXPECT_TRUE(DecodeJpeg(rebuilt.Stream).Pixels == DecodeJpeg(photo_).Pixels);

  // A JPE file is never repaired: only its embedded image is delivered.
  const TDelivered jpe = Scan("e.jpe", photo_);
  EXPECT_EQ(jpe.Status, 0);
  EXPECT_TRUE(jpe.Stream.empty());
}

// Content the photo declares behind its end marker, or a video right behind it, is no trailing
// data: the photo comes back whole, as the source was.
TEST_F(MainImageScan, DeclaredTrailingContentComesBackWhole) {
  const TByteVector video = MakeIsoMedia(5000);
  const std::string directory = ContainerDirectoryPacket(
      {{"image/jpeg", "Primary", 0, 0},
       {"video/mp4", "MotionPhoto", static_cast<std::int64_t>(video.size()), 0}});
  TByteVector motion = InsertAfterSoi(photo_, MakeXmpSegment(directory));
  motion.insert(motion.end(), video.begin(), video.end());
  TByteVector followed = photo_;
  followed.insert(followed.end(), video.begin(), video.end());
  const std::vector<std::pair<const char*, TByteVector>> files = {
      {"mpf.jpg", WithMpfImages(photo_, {EncodeJpeg({.Width = 160, .Height = 120})})},
      {"motion.jpg", motion},
      {"video.jpg", followed},
  };
  for (const auto& [name, file] : files) {
    const TDelivered whole = Scan(name, file);
    EXPECT_EQ(whole.Status, 1) << name;
    EXPECT_EQ(whole.StreamSize, file.size()) << name;
    EXPECT_EQ(whole.Width, 640) << name;
    EXPECT_TRUE(whole.Stream == file) << name;
  }
}

TEST_F(MainImageScan, RecoverFileSwitches) {
  TByteVector trailing = photo_;
  trailing.resize(photo_.size() + 3000, 0x33);
  WriteFileBytes(dir_ / "big.jpg", trailing);
  TBulkRecover scanner;
  scanner.FMaxFileSize = 10;  // no size limit applies to the single-file re-processing
  TBulkImageInfo info;

  scanner.RecoverFile((dir_ / "big.jpg").string(), true, true, info);
  ASSERT_NE(info.Stream, nullptr);
  EXPECT_TRUE(TByteVector(info.Stream->Bytes().begin(), info.Stream->Bytes().end()) == photo_);
  EXPECT_EQ(info.StreamSize, photo_.size());
  EXPECT_EQ(info.Width, 640);
  EXPECT_EQ(info.Status, 0);
  EXPECT_EQ(info.AnalysisResult, 0);
  EXPECT_EQ(info.ThumbnailCount, 1);
  EXPECT_FALSE(info.HeaderRebuilt);

  scanner.FRemoveTrailingGarbage = false;
  scanner.RecoverFile((dir_ / "big.jpg").string(), true, false, info);
  ASSERT_NE(info.Stream, nullptr);
  EXPECT_TRUE(TByteVector(info.Stream->Bytes().begin(), info.Stream->Bytes().end()) == trailing);
  EXPECT_EQ(info.ThumbnailCount, 0);

  scanner.RecoverFile((dir_ / "big.jpg").string(), false, true, info);
  EXPECT_EQ(info.Stream, nullptr);
  EXPECT_EQ(info.ThumbnailCount, 1);

  scanner.RecoverFile((dir_ / "big.jpg").string(), false, false, info);
  EXPECT_EQ(info.FileName, (dir_ / "big.jpg").string());
  EXPECT_EQ(info.Stream, nullptr);
  EXPECT_EQ(info.ThumbnailCount, 0);
  EXPECT_FALSE(info.HeaderRebuilt);  // the analysis still runs and gives its flag

  scanner.RecoverFile((dir_ / "absent.jpg").string(), true, true, info);
  EXPECT_TRUE(info.FileName.empty());
  EXPECT_EQ(scanner.FEngine, nullptr);
}

}  // namespace
}  // namespace vantrel::test
