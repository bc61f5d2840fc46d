// The embedded-image search: SOI/EOI pairing, the sector-aligned Exif pass, the structure test of
// a candidate, the FlashPix join and the libjpeg header read, over fixtures made in code.

#include <gtest/gtest.h>
#include <libexif/exif-data.h>

#include <algorithm>
#include <random>
#include <string>

#include "JPEGRecover.h"
#include "JpegFixtures.h"
#include "JpegHeader.h"
#include "JpegRecoverProbe.h"

namespace vantrel::test {
namespace {

std::int64_t SizeOf(const TByteVector& b) {
  return static_cast<std::int64_t>(b.size());
}

TByteVector StreamBytes(const TJpegRecover& engine, int i) {
  const TMemoryStream* stream = engine.GetEmbeddedImageStream(i);
  if (stream == nullptr) return {};
  return TByteVector(stream->Bytes().begin(), stream->Bytes().end());
}

std::vector<TByteVector> ListedBytes(const TJpegRecover& engine) {
  std::vector<TByteVector> listed;
  for (int i = 0; i < engine.EmbeddedCount(); ++i)
    listed.push_back(StreamBytes(engine, i));
  return listed;
}

void SearchAll(TJpegRecover& engine, const TByteVector& file) {
  engine.FindEmbeddedImages(file, 0, SizeOf(file));
}

TByteVector Preview(std::uint32_t seed) {
  return EncodeJpeg({.Width = 64, .Height = 48, .Seed = seed});
}

TByteVector WithoutEoi(TByteVector jpeg) {
  jpeg.resize(jpeg.size() - 2);
  return jpeg;
}

// A preview behind an Exif APP1 segment without a thumbnail, as raw files store them.
TByteVector ExifPreview(std::uint32_t seed) {
  return InsertAfterSoi(Preview(seed), MakeExifApp1({}));
}

// ---- Camera JPEG with an Exif thumbnail ----

TEST(EmbeddedSearch, CameraJpegListsItsExifThumbnailButNotTheMainImage) {
  const TByteVector thumbnail =
      EncodeJpeg({.Width = 40, .Height = 30, .Sampling = TSampling::S422, .Seed = 7});
  const TByteVector camera =
      InsertAfterSoi(EncodeJpeg({.Width = 320, .Height = 240, .Seed = 3}), MakeExifApp1(thumbnail));

  ExifData* exif = exif_data_new_from_data(camera.data(), static_cast<unsigned int>(camera.size()));
  ASSERT_NE(exif, nullptr);
  const TByteVector exifThumbnail(exif->data, exif->data + exif->size);
  exif_data_unref(exif);
  ASSERT_EQ(exifThumbnail, thumbnail) << "libexif does not find the fixture's thumbnail";

  TJpegRecover engine;
  SearchAll(engine, camera);
  ASSERT_EQ(engine.EmbeddedCount(), 1);
  EXPECT_EQ(StreamBytes(engine, 0), thumbnail);
  const TEmbeddedImageInfo info = engine.GetEmbeddedImageInfo(0);
  EXPECT_EQ(info.Size, SizeOf(thumbnail));
  EXPECT_EQ(info.Width, 40);
  EXPECT_EQ(info.Height, 30);
}

// ---- Raw container: pairing in ascending order, then the aligned pass in descending order ----

TEST(EmbeddedSearch, RawContainerListsPairedPreviewsThenSectorAlignedExifStarts) {
  constexpr std::int64_t kFileSize = 64 * kSector;  // half: 32 sectors
  constexpr std::int64_t kPairedA = 700;
  constexpr std::int64_t kPairedExif = 2900;  // Exif, but off a sector boundary
  // No EOI: its pairing with the EOI of the image at kPairedAligned is longer than half the file.
  constexpr std::int64_t kNoEoiLow = 16 * kSector;
  constexpr std::int64_t kPairedAligned = 52 * kSector;
  constexpr std::int64_t kNoEoiHigh = 57 * kSector;
  const TByteVector a = Preview(1), exifPaired = ExifPreview(2), aligned = ExifPreview(3);
  const TByteVector file = MakeRawContainer(kFileSize, {{kPairedA, a},
                                                        {kPairedExif, exifPaired},
                                                        {kNoEoiLow, WithoutEoi(ExifPreview(4))},
                                                        {kPairedAligned, aligned},
                                                        {kNoEoiHigh, WithoutEoi(ExifPreview(5))}});

  TJpegRecover engine;
  SearchAll(engine, file);
  const TByteVector highToEnd = Slice(file, kNoEoiHigh, kFileSize - kNoEoiHigh);
  const TByteVector lowToNextStart = Slice(file, kNoEoiLow, kPairedAligned - kNoEoiLow);
  const std::vector<TByteVector> expected = {a, exifPaired, aligned, highToEnd, lowToNextStart};
  EXPECT_EQ(ListedBytes(engine), expected);
  for (int i = 0; i < engine.EmbeddedCount(); ++i) {
    EXPECT_EQ(engine.GetEmbeddedImageInfo(i).Width, 64) << "entry " << i;
    EXPECT_EQ(engine.GetEmbeddedImageInfo(i).Height, 48) << "entry " << i;
  }
}

// ---- The half-length rule and the aligned pass ----

struct THalfCase {
  const char* Name;
  std::int64_t Offset;
  std::int64_t ImageSize;
  bool WithApp1;
  std::int32_t ExifOffset;  // what the stream analysis would have found; -1 not searched
  std::int64_t ListedSize;  // 0 = not listed
};

class EmbeddedHalfLength : public testing::TestWithParam<THalfCase> {};

TEST_P(EmbeddedHalfLength, PairsUpToHalfTheFileAndAlignedExifReachesTheEnd) {
  constexpr std::int64_t kFileSize = 10000;
  const THalfCase& c = GetParam();
  const TByteVector app1 = c.WithApp1 ? MakeExifApp1({}) : TByteVector{};
  const TByteVector image =
      InsertAfterSoi(PadWithComment(Preview(9), c.ImageSize - SizeOf(app1)), app1);
  ASSERT_EQ(SizeOf(image), c.ImageSize);
  const TByteVector file = MakeRawContainer(kFileSize, {{c.Offset, image}});

  TJpegRecover engine;
  TJpegRecoverProbe::SetExifOffset(engine, c.ExifOffset);
  SearchAll(engine, file);
  if (c.ListedSize == 0) {
    EXPECT_EQ(engine.EmbeddedCount(), 0);
    return;
  }
  ASSERT_EQ(engine.EmbeddedCount(), 1);
  EXPECT_EQ(StreamBytes(engine, 0), Slice(file, c.Offset, c.ListedSize));
}

INSTANTIATE_TEST_SUITE_P(Cases, EmbeddedHalfLength,
                         testing::Values(THalfCase{"one_byte_over_half", 1000, 5001, false, -1, 0},
                                         THalfCase{"exactly_half", 1000, 5000, false, -1, 5000},
                                         THalfCase{"aligned_exif_over_half", 2 * kSector, 5001,
                                                   true, -1, 10000 - 2 * kSector},
                                         THalfCase{"aligned_without_exif", 2 * kSector, 5001, false,
                                                   -1, 0},
                                         THalfCase{"aligned_exif_of_the_analysis", 2 * kSector,
                                                   5001, true, 2 * kSector, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- No duplicate test beyond one image per SOI ----

TEST(EmbeddedSearch, NestedImageAndImageStoredTwiceYieldAnEntryEach) {
  const TByteVector thumbnail = EncodeJpeg({.Width = 32, .Height = 16, .Seed = 11});
  const TByteVector outer = InsertAfterSoi(Preview(12), MakeExifApp1(thumbnail));
  const TByteVector twice = Preview(13);
  const TByteVector file = MakeRawContainer(20000, {{600, outer}, {9000, twice}, {13000, twice}});

  TJpegRecover engine;
  SearchAll(engine, file);
  const std::vector<TByteVector> expected = {outer, thumbnail, twice, twice};
  EXPECT_EQ(ListedBytes(engine), expected);
}

// ---- Rejections ----

struct TRejectCase {
  const char* Name;
  TByteVector (*Make)();
  bool StructureAccepted;  // CheckEmbeddedStream's verdict; libjpeg may still reject
  int Listed;
};

TByteVector Intact() {
  return Preview(21);
}

// A second SOI in front of the SOF0: neither SOI sees SOI, DQT, SOF0 and DHT before the SOS.
TByteVector SecondSoiBeforeSos() {
  TByteVector jpeg = Preview(21);
  InsertStrayMarker(jpeg, FindMarker(jpeg, 0xC0), 0xD8);
  return jpeg;
}

TByteVector Grayscale() {
  return EncodeJpeg({.Grayscale = true, .Seed = 21});
}
TByteVector Progressive() {
  return EncodeJpeg({.Progressive = true, .Seed = 21});
}

TByteVector TwelveBitPrecision() {
  TByteVector jpeg = Preview(21);
  jpeg[static_cast<std::size_t>(FindMarker(jpeg, 0xC0) + 4)] = 12;
  return jpeg;
}

TByteVector EoiAmongHeaderSegments() {
  TByteVector jpeg = Preview(21);
  InsertStrayMarker(jpeg, FindMarker(jpeg, 0xC4), 0xD9);
  return jpeg;
}

// libjpeg knows quantisation tables 0 to 3 only.
TByteVector DqtTableNumberFour() {
  TByteVector jpeg = Preview(21);
  jpeg[static_cast<std::size_t>(FindMarker(jpeg, 0xDB) + 4)] = 0x04;
  return jpeg;
}

class EmbeddedRejection : public testing::TestWithParam<TRejectCase> {};

TEST_P(EmbeddedRejection, CandidateIsListedOnlyWhenStructureAndLibjpegAccept) {
  constexpr std::int64_t kOffset = 1000;
  const TRejectCase& c = GetParam();
  const TByteVector image = c.Make();
  const TByteVector file = MakeRawContainer(8000, {{kOffset, image}});

  TJpegRecover engine;
  EXPECT_EQ(engine.CheckEmbeddedStream(file, kOffset, SizeOf(image)).Accepted, c.StructureAccepted);
  SearchAll(engine, file);
  EXPECT_EQ(engine.EmbeddedCount(), c.Listed);
  EXPECT_EQ(engine.EmbeddedCount(),
            static_cast<std::int32_t>(TJpegRecoverProbe::Embedded(engine).size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmbeddedRejection,
    testing::Values(TRejectCase{"intact", Intact, true, 1},
                    TRejectCase{"second_soi_before_sos", SecondSoiBeforeSos, false, 0},
                    TRejectCase{"grayscale", Grayscale, false, 0},
                    TRejectCase{"progressive", Progressive, false, 0},
                    TRejectCase{"twelve_bit", TwelveBitPrecision, false, 0},
                    TRejectCase{"eoi_among_header_segments", EoiAmongHeaderSegments, false, 0},
                    TRejectCase{"dqt_table_number_four", DqtTableNumberFour, true, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- FlashPix ----

TEST(EmbeddedSearch, FlashPixSplitPreviewIsJoinedIntoTheOriginalImage) {
  const TByteVector preview = Preview(31);
  const TFlashPixSplit split = SplitIntoFlashPix(preview, 160);
  ASSERT_GE(split.Cuts, 3);
  ASSERT_FALSE(DecodeJpeg(split.Bytes).Ok) << "the split fixture should need the join";
  const TByteVector file = MakeRawContainer(6000, {{777, split.Bytes}});

  TJpegRecover engine;
  SearchAll(engine, file);
  ASSERT_EQ(engine.EmbeddedCount(), 1);
  EXPECT_EQ(engine.GetEmbeddedImageInfo(0).Size,
            SizeOf(split.Bytes) - kFlashPixHeaderSize * split.Cuts);
  EXPECT_EQ(StreamBytes(engine, 0), preview);
  const TDecodedJpeg decoded = DecodeJpeg(StreamBytes(engine, 0));
  EXPECT_TRUE(decoded.Ok);
  EXPECT_EQ(decoded.Width, 64);
}

// ---- Access out of range ----

TEST(EmbeddedSearch, EntriesOutOfRangeGiveZerosAndNoStream) {
  TJpegRecover engine;
  SearchAll(engine, MakeRawContainer(4000, {{900, Preview(41)}}));
  ASSERT_EQ(engine.EmbeddedCount(), 1);
  for (const std::int32_t i : {-1, engine.EmbeddedCount()}) {
    const TEmbeddedImageInfo info = engine.GetEmbeddedImageInfo(i);
    EXPECT_EQ(info.Size, 0) << i;
    EXPECT_EQ(info.Width, 0) << i;
    EXPECT_EQ(info.Height, 0) << i;
    EXPECT_EQ(engine.GetEmbeddedImageStream(i), nullptr) << i;
  }
}

// ---- CheckEmbeddedStream ----

struct TCheckCase {
  const char* Name;
  bool Progressive;     // an SOF2 image: the walk reaches its SOS but no SOF0
  std::int64_t Offset;  // of the image inside a container; -1 = the image alone
  int Trailer;          // filler bytes behind the image, within the candidate
  bool DropEoi;
  bool CutBeforeSos;         // the candidate ends at the SOS marker
  std::int64_t ExtraLength;  // added to the candidate's length, past the buffer's end
  bool Accepted;
};

class EmbeddedCheck : public testing::TestWithParam<TCheckCase> {};

TEST_P(EmbeddedCheck, ReportsAcceptanceSosOffsetAndStreamLength) {
  const TCheckCase& c = GetParam();
  TByteVector image = EncodeJpeg({.Progressive = c.Progressive, .Seed = 51});
  if (c.DropEoi) image = WithoutEoi(image);
  const std::int64_t start = std::max<std::int64_t>(c.Offset, 0);
  const TByteVector buffer =
      c.Offset < 0 ? image : MakeRawContainer(start + SizeOf(image) + c.Trailer, {{start, image}});
  const std::int64_t sos = FindMarker(image, 0xDA);
  const std::int64_t length = c.CutBeforeSos ? sos : SizeOf(buffer) - start + c.ExtraLength;

  TJpegRecover engine;
  const TEmbeddedCheck check = engine.CheckEmbeddedStream(buffer, start, length);
  EXPECT_EQ(check.Accepted, c.Accepted);
  EXPECT_EQ(check.SosOffset, c.CutBeforeSos ? length + 1 : start + sos + 1);
  const bool hasEoi = c.Accepted && !c.DropEoi;
  EXPECT_EQ(check.StreamLength, hasEoi ? SizeOf(image) : -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmbeddedCheck,
    testing::Values(TCheckCase{"whole_stream", false, -1, 0, false, false, 0, true},
                    TCheckCase{"inside_container", false, 300, 0, false, false, 0, true},
                    TCheckCase{"trailing_garbage", false, 300, 700, false, false, 0, true},
                    TCheckCase{"no_eoi", false, 300, 700, true, false, 0, true},
                    TCheckCase{"cut_before_sos", false, 300, 0, false, true, 0, false},
                    TCheckCase{"length_past_buffer", false, 300, 40, false, false, 5000, true},
                    TCheckCase{"progressive", true, 300, 0, false, false, 0, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- Search window ----

struct TWindowCase {
  const char* Name;
  std::int64_t Start;
  std::int64_t Count;
  std::vector<std::int64_t> Listed;  // offsets of the images listed, in order
};

class EmbeddedWindow : public testing::TestWithParam<TWindowCase> {};

TEST_P(EmbeddedWindow, ListsTheImagesInsideStartAndCount) {
  const TWindowCase& c = GetParam();
  const TByteVector first = Preview(61), second = Preview(62);
  const TByteVector file = MakeRawContainer(8000, {{1000, first}, {6000, second}});
  ASSERT_LT(6000 + SizeOf(second), 7500);

  TJpegRecover engine;
  engine.FindEmbeddedImages(file, c.Start, c.Count);
  std::vector<TByteVector> expected;
  for (const std::int64_t offset : c.Listed)
    expected.push_back(offset == 1000 ? first : second);
  EXPECT_EQ(ListedBytes(engine), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmbeddedWindow,
    testing::Values(TWindowCase{"whole", 0, 8000, {1000, 6000}},
                    TWindowCase{"from_the_middle_to_the_end", 3000, 5000, {6000}},
                    TWindowCase{"front_part", 0, 5000, {1000}},
                    TWindowCase{"before_the_buffer", -500, 9000, {1000, 6000}},
                    TWindowCase{"count_past_the_end", 500, 1 << 20, {1000, 6000}},
                    TWindowCase{"start_past_the_end", 9000, 100, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The census notes a marker whose 0xFF is the window's last byte, reading its code behind the
// window, and none whose 0xFF lies just behind the window; at every phase of the window's end
// against the blocks the census tests at once.
TEST(EmbeddedWindowEnd, EndMarkerOnTheLastByteOfTheWindowPairs) {
  const TByteVector image = Preview(63);
  for (std::int64_t at = 1000; at < 1000 + 17; ++at) {
    const TByteVector file = MakeRawContainer(8000, {{at, image}});
    const std::int64_t eoi = at + SizeOf(image) - 2;
    for (const bool eoiInside : {true, false}) {
      TJpegRecover engine;
      engine.FindEmbeddedImages(file, 0, eoiInside ? eoi + 1 : eoi);
      const std::vector<TByteVector> expected =
          eoiInside ? std::vector<TByteVector>{image} : std::vector<TByteVector>{};
      EXPECT_EQ(ListedBytes(engine), expected)
          << "image at " << at << (eoiInside ? "" : ", EOI out");
    }
  }
}

// ---- Differential test of the pairing ----

// Pieces that the generated buffers are made of: real JPEGs of several kinds and parts of them.
struct TPiecePool {
  std::vector<TByteVector> Jpegs;
  TPiecePool() {
    const TByteVector small = EncodeJpeg({.Width = 16, .Height = 16, .Quality = 50, .Seed = 2});
    const TByteVector restart = EncodeJpeg(
        {.Width = 16, .Height = 8, .Sampling = TSampling::S444, .RestartInterval = 1, .Seed = 3});
    Jpegs = {small, restart, EncodeJpeg({.Width = 16, .Height = 16, .Grayscale = true}),
             EncodeJpeg({.Width = 16, .Height = 16, .Progressive = true}),
             InsertAfterSoi(small, MakeExifApp1(restart))};
  }
};

class TBufferGenerator {
 public:
  explicit TBufferGenerator(std::uint32_t seed) : FRng(seed) {}

  TByteVector Next() {
    TByteVector buffer;
    const int pieces = Uniform(2, 24);
    for (int i = 0; i < pieces && buffer.size() < 6000; ++i)
      AppendPiece(buffer);
    BreakAlignedExifStarts(buffer);
    return buffer;
  }

 private:
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(FRng); }

  void Append(TByteVector& to, const TByteVector& bytes, std::int64_t first, std::int64_t last) {
    to.insert(to.end(), bytes.begin() + first, bytes.begin() + last);
  }

  void AppendPiece(TByteVector& b) {
    static const TPiecePool pool;
    static constexpr std::uint8_t kCodes[] = {0xD8, 0xD9, 0xDA, 0xC0, 0xC2, 0xC4,
                                              0xDB, 0xE1, 0xD0, 0x01, 0x00, 0xFF};
    const TByteVector& jpeg = pool.Jpegs[Uniform(0, static_cast<int>(pool.Jpegs.size()) - 1)];
    const int scan = static_cast<int>(ScanDataStart(jpeg));
    const int size = static_cast<int>(jpeg.size());
    switch (Uniform(0, 9)) {
      case 0:
        Append(b, jpeg, 0, size);
        break;
      case 1:  // the header through the SOS
        Append(b, jpeg, 0, scan);
        break;
      case 2:  // header segments without their SOI
        Append(b, jpeg, 2, scan);
        break;
      case 3:
        Append(b, jpeg, 0, Uniform(1, size));
        break;
      case 4:
        Append(b, jpeg, Uniform(0, size - 1), size);
        break;
      case 5:
        b.insert(b.end(), {0xFF, kCodes[Uniform(0, sizeof kCodes - 1)]});
        break;
      case 6:
        AppendSegmentHeader(b, Uniform(0xC0, 0xFE), Uniform(2, 255));
        break;
      case 7:
        AppendNoise(b, Uniform(1, 64));
        break;
      case 8:
        AppendWrappedSoi(b, jpeg, scan);
        break;
      default:  // an SOI and an EOI around header segments and noise
        b.insert(b.end(), {0xFF, 0xD8});
        Append(b, jpeg, 2, std::min(size, scan + Uniform(0, 40)));
        b.insert(b.end(), {0xFF, 0xD9});
        break;
    }
  }

  void AppendSegmentHeader(TByteVector& b, int code, int length) {
    b.insert(b.end(), {0xFF, static_cast<std::uint8_t>(code),
                       static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  }

  void AppendNoise(TByteVector& b, int n) {
    for (; n > 0; --n)
      b.push_back(static_cast<std::uint8_t>(Uniform(0, 255)));
  }

  // An SOI whose APP1 segment wraps the SOI (and maybe the APP0) of a JPEG header, so that the
  // walks of both SOIs join at the same segment; then some scan bytes and an EOI.
  void AppendWrappedSoi(TByteVector& b, const TByteVector& jpeg, int scan) {
    const int wrapped = (Uniform(0, 1) == 0 || jpeg[3] != 0xE0) ? 2 : 4 + (jpeg[4] << 8 | jpeg[5]);
    b.insert(b.end(), {0xFF, 0xD8});
    AppendSegmentHeader(b, 0xE1, 2 + wrapped);
    Append(b, jpeg, 0, scan);
    AppendNoise(b, Uniform(0, 40));
    b.insert(b.end(), {0xFF, 0xD9});
  }

  // Keeps the sector-aligned pass out of this test: it sees no sector-aligned Exif start.
  static void BreakAlignedExifStarts(TByteVector& b) {
    for (std::size_t p = 0; p + 3 < b.size(); p += kSector) {
      if (b[p] == 0xFF && b[p + 1] == 0xD8 && b[p + 2] == 0xFF && b[p + 3] == 0xE1) b[p + 3] = 0xE0;
    }
  }

  std::mt19937 FRng;
};

struct TPairing {
  std::int64_t Start = 0;
  std::int64_t Length = 0;
};

// The pairing as first described: every SOI against every later EOI, ascending, up to half the
// buffer; the first pair whose structure is accepted wins.
std::vector<TPairing> ReferencePairing(const TJpegRecover& engine, const TByteVector& b) {
  std::vector<std::int64_t> sois, eois;
  for (std::size_t p = 0; p + 1 < b.size(); ++p) {
    if (b[p] == 0xFF && b[p + 1] == 0xD8) sois.push_back(static_cast<std::int64_t>(p));
    if (b[p] == 0xFF && b[p + 1] == 0xD9) eois.push_back(static_cast<std::int64_t>(p));
  }
  std::vector<TPairing> pairs;
  for (const std::int64_t s : sois) {
    for (const std::int64_t e : eois) {
      if (e <= s) continue;
      const std::int64_t length = e - s + 2;
      if (length > SizeOf(b) / 2) break;
      if (engine.CheckEmbeddedStream(b, s, length).Accepted) {
        pairs.push_back({s, length});
        break;
      }
    }
  }
  return pairs;
}

TEST(EmbeddedPairing, MatchesTheEveryPairSearchOnGeneratedBuffers) {
  constexpr int kBuffers = 400;
  TBufferGenerator generator(20240611);
  int accepted = 0;
  for (int i = 0; i < kBuffers; ++i) {
    const TByteVector buffer = generator.Next();
    TJpegRecover engine;
    std::vector<TByteVector> expected;
    for (const TPairing& pair : ReferencePairing(engine, buffer)) {
      const TByteVector bytes = Slice(buffer, pair.Start, pair.Length);
      TJpegHeaderFacts facts;
      if (ReadJpegHeader(bytes, facts)) expected.push_back(bytes);
    }
    SearchAll(engine, buffer);
    ASSERT_EQ(ListedBytes(engine), expected)
        << "buffer " << i << " of " << buffer.size() << " bytes";
    accepted += static_cast<int>(expected.size());
  }
  EXPECT_GT(accepted, kBuffers / 2) << "the generator should yield many acceptable candidates";
}

// ---- Robustness: nothing crashes, reads outside its buffer or leaves a broken list ----

// A raw container with an aligned Exif preview without EOI and a FlashPix-split thumbnail.
TByteVector RobustnessFixture() {
  const TByteVector thumbnail = EncodeJpeg({.Width = 16, .Height = 16, .Quality = 50, .Seed = 71});
  const TByteVector exif = InsertAfterSoi(thumbnail, MakeExifApp1({}));
  return MakeRawContainer(
      3 * 1024, {{kSector, WithoutEoi(exif)}, {1700, SplitIntoFlashPix(thumbnail, 64).Bytes}});
}

// Empty when the list is consistent with a search of `buffer`; else what is wrong.
std::string ListFault(const TJpegRecover& engine, const TByteVector& buffer) {
  if (engine.EmbeddedCount() !=
      static_cast<std::int32_t>(TJpegRecoverProbe::Embedded(engine).size()))
    return "count";
  for (int i = 0; i < engine.EmbeddedCount(); ++i) {
    const TEmbeddedImageInfo info = engine.GetEmbeddedImageInfo(i);
    const TByteVector bytes = StreamBytes(engine, i);
    if (info.Size != SizeOf(bytes) || info.Size < 4 || info.Size > SizeOf(buffer)) return "size";
    if (bytes[0] != 0xFF || bytes[1] != 0xD8) return "no SOI at the start";
    if (info.Width <= 0 || info.Height <= 0) return "dimensions";
  }
  return "";
}

// Searches an exactly sized copy, so that any read past its end is one the sanitizer sees.
std::string SearchCopy(std::span<const std::uint8_t> bytes) {
  const TByteVector copy(bytes.begin(), bytes.end());
  TJpegRecover engine;
  SearchAll(engine, copy);
  return ListFault(engine, copy);
}

TEST(EmbeddedRobustness, FixtureFindsBothImages) {
  TJpegRecover engine;
  SearchAll(engine, RobustnessFixture());
  EXPECT_EQ(engine.EmbeddedCount(), 2);
}

TEST(EmbeddedRobustness, EveryByteChangedToMarkerValues) {
  const TByteVector fixture = RobustnessFixture();
  for (const std::uint8_t value : {0x00, 0xFF, 0xD8, 0xD9, 0xDA}) {
    for (std::size_t i = 0; i < fixture.size(); ++i) {
      TByteVector mutated = fixture;
      mutated[i] = value;
      ASSERT_EQ(SearchCopy(mutated), "") << "byte " << i << " set to " << int{value};
    }
  }
}

TEST(EmbeddedRobustness, FixtureCutShortAtEveryLength) {
  const TByteVector fixture = RobustnessFixture();
  for (std::size_t length = 0; length <= fixture.size(); ++length) {
    ASSERT_EQ(SearchCopy(std::span(fixture).first(length)), "") << "length " << length;
  }
}

// Thousands of SOIs whose header walks all lead, through comment segments, to one image
// header: every candidate is acceptable, and listing each whole would copy the file's square.
TEST(EmbeddedRobustness, SharedHeaderCopiesStayWithinTwiceTheFileSize) {
  TJpegOptions options;
  options.Width = 16;
  options.Height = 16;
  const TByteVector image = EncodeJpeg(options);
  constexpr std::int64_t kSois = 4000;
  constexpr std::int64_t kStride = 6;  // FF D8, then FF FE and a length that reaches the header
  const std::int64_t header = kSois * kStride;
  TByteVector file;
  for (std::int64_t i = 0; i < kSois; ++i) {
    const std::int64_t length = header - (i * kStride + 2) - 2;
    file.insert(file.end(), {0xFF, 0xD8, 0xFF, 0xFE, static_cast<std::uint8_t>(length >> 8),
                             static_cast<std::uint8_t>(length & 0xFF)});
  }
  file.insert(file.end(), image.begin() + 2, image.end());
  file.resize(file.size() * 2 + 2, 0x00);

  TJpegRecover engine;
  engine.FindEmbeddedImages(file, 0, static_cast<std::int64_t>(file.size()));
  std::int64_t copied = 0;
  for (std::int32_t i = 0; i < engine.EmbeddedCount(); ++i)
    copied += engine.GetEmbeddedImageInfo(i).Size;
  EXPECT_GT(engine.EmbeddedCount(), 0);
  EXPECT_LT(engine.EmbeddedCount(), kSois);
  EXPECT_LE(copied, 2 * static_cast<std::int64_t>(file.size()) + (1 << 20));
  // The first SOI's image, the whole run of comments and the image, comes first.
  EXPECT_EQ(engine.GetEmbeddedImageInfo(0).Size,
            header + static_cast<std::int64_t>(image.size()) - 2);
}

}  // namespace
}  // namespace vantrel::test
