// Stream analysis: the marker walk and its remembered codes, the table loading, the Exif search
// on sector boundaries and the header rebuild, on streams encoded with libjpeg-turbo and on a
// real camera photo.

#include <gtest/gtest.h>

#include <limits>

#include "BuiltinTables.h"
#include "ExifStream.h"
#include "JPEGRecover.h"
#include "JpegFixtures.h"
#include "JpegRecoverProbe.h"
#include "TestSupport.h"

namespace vantrel::test {
namespace {

TByteVector Sound(TJpegOptions options = {}) {
  return EncodeJpeg(options);
}

TByteVector Concat(std::initializer_list<TByteVector> parts) {
  TByteVector out;
  for (const TByteVector& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Bytes that are never 0xFF, so a walk stops on them at once.
TByteVector Garbage(std::size_t size) {
  TByteVector out(size);
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<std::uint8_t>(0x20 + i % 0x50);
  return out;
}

std::int32_t Analyse(TJpegRecover& engine, const TByteVector& bytes, TPixelPoint check = {}) {
  return engine.AnalyseStream(bytes, check);
}

TByteVector WithByte(TByteVector bytes, std::int64_t at, std::uint8_t value) {
  bytes[static_cast<std::size_t>(at)] = value;
  return bytes;
}

TEST(AnalyseStream, WalkResults) {
  const TByteVector sound = Sound();
  const std::int64_t sof = FindMarker(sound, 0xC0);
  TJpegOptions progressive;
  progressive.Progressive = true;
  TJpegOptions grey;
  grey.Grayscale = true;
  // A segment that runs past the end: an APP1 whose length is larger than what follows.
  const TByteVector longSegment = {0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 0x01, 0x02};

  struct TCase {
    const char* Name;
    TByteVector Bytes;
    std::int32_t Expected;
  };
  const std::vector<TCase> cases = {
      {"empty", {}, 0},
      {"SOI alone", {0xFF, 0xD8}, 0},
      {"sound baseline", sound, 0},
      {"segments up to the end, no scan", Slice(sound, 0, FindMarker(sound, 0xDA)), 0},
      {"segment length past the end", longSegment, 0},
      {"marker code cut off", {0xFF, 0xD8, 0xFF}, 0},
      {"segment length cut off", {0xFF, 0xD8, 0xFF, 0xC0, 0x00}, 0},
      {"SOF0 fields cut off", Slice(sound, 0, sof + 8), 0},
      {"progressive", Sound(progressive), kNoFrameHeader},
      {"grayscale", Sound(grey), 1008},
      {"12-bit under 512 bytes", Slice(WithByte(sound, sof + 4, 12), 0, 500), 1007},
      {"12 bits and one component: 1008 wins",
       Slice(WithByte(WithByte(sound, sof + 4, 12), sof + 9, 1), 0, 500), 1008},
      {"EOI before any scan", {0xFF, 0xD8, 0xFF, 0xD9}, 1005},
      {"fill bytes in front of SOI, under 512 bytes", Slice(Concat({{0xFF, 0xFF}, sound}), 0, 500),
       1006},
      {"fill bytes between SOF0 and SOS leave the scan check",
       Concat({Slice(sound, 0, FindMarker(sound, 0xDA)),
               {0xFF, 0xFF},
               TByteVector(sound.begin() + FindMarker(sound, 0xDA), sound.end())}),
       0},
      {"no marker at all, small", Garbage(400), kNotAMarker},
      {"non-marker after the header", Concat({Slice(sound, 0, 20), Garbage(300)}), kNotAMarker},
  };
  for (const TCase& c : cases) {
    TJpegRecover engine;
    EXPECT_EQ(Analyse(engine, c.Bytes), c.Expected) << c.Name;
    EXPECT_FALSE(engine.HeaderRebuilt()) << c.Name;
  }
}

TEST(AnalyseStream, SoundStreamLoadsItsTablesAndFrameWithoutSearching) {
  TJpegOptions options;
  options.Width = 40;
  options.Height = 24;
  options.Sampling = TSampling::S422;
  TJpegRecover engine;
  ASSERT_EQ(Analyse(engine, Sound(options)), 0);
  EXPECT_EQ(engine.ExifOffset(), -1);
  EXPECT_EQ(TJpegRecoverProbe::SavedSoi(engine)[0], 0);
  EXPECT_EQ(engine.Frame().Width, 40);
  EXPECT_EQ(engine.Frame().Height, 24);
  EXPECT_EQ(engine.Frame().BlocksPerMcu, 4);
  // libjpeg writes the typical tables: 12 DC categories, 162 AC symbols.
  EXPECT_EQ(engine.Tables().FCounts[0], 12);
  EXPECT_EQ(engine.Tables().FCounts[2], 162);
  EXPECT_NE(engine.Tables().FQuant[0][0], 0);
}

TEST(AnalyseStream, FailingHuffmanSegmentIsReplacedByTheDefaultTables) {
  // libjpeg's streams use the typical tables, so the defaults decode them just as well.
  TByteVector stream = Sound();
  const std::int64_t dht = FindMarker(stream, 0xC4);
  ASSERT_EQ((stream[dht + 2] << 8) | stream[dht + 3], 31);  // the luminance DC table alone
  stream[dht + 4 + 17 + 1] = stream[dht + 4 + 17];          // a repeated symbol fails the check
  TJpegRecover engine;
  engine.Tables().FCounts = {0, 0, 0, 0};
  EXPECT_EQ(Analyse(engine, stream), 0);
  EXPECT_EQ(engine.Tables().FCounts[0], 12);
  EXPECT_EQ(engine.Tables().FCounts[1], 12);
  EXPECT_EQ(engine.Tables().FCounts[2], 162);
  EXPECT_EQ(engine.Tables().FCounts[3], 162);
}

TEST(AnalyseStream, RestartFlagComesFromANonZeroInterval) {
  TJpegOptions options;
  options.Width = 64;
  options.Height = 64;
  options.Sampling = TSampling::S444;
  options.RestartInterval = 2;
  const TByteVector stream = Sound(options);
  const std::int64_t dri = FindMarker(stream, 0xDD);
  ASSERT_GT(dri, 0);
  const TPixelPoint far{56, 56};  // the last MCU: decoding crosses every restart marker

  TJpegRecover engine;
  EXPECT_EQ(Analyse(engine, stream, far), 0);
  // An interval of 0 leaves the flag off, and the restart markers are then read as scan data.
  TJpegRecover off;
  EXPECT_NE(Analyse(off, WithByte(stream, dri + 5, 0), far), 0);
  // An earlier DRI of interval 0 does not switch the flag off again.
  const TByteVector zeroDri = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x00};
  TByteVector twice = stream;
  twice.insert(twice.begin() + dri + 6, zeroDri.begin(), zeroDri.end());
  TJpegRecover again;
  EXPECT_EQ(Analyse(again, twice, far), 0);
}

// The worked example of the rebuild: two 8-bit DQT segments, no Huffman table, the SOS at 4699
// or at 580, behind garbage.
TEST(AnalyseStream, HeaderRebuiltFromOrphanSegments) {
  const TByteVector sound = Sound();
  const std::int64_t sos = FindMarker(sound, 0xDA);
  TByteVector dqts;
  for (std::uint8_t tq : {0, 1}) {
    TByteVector dqt = {0xFF, 0xDB, 0x00, 0x43, tq};
    dqt.resize(69, 8);
    dqts.insert(dqts.end(), dqt.begin(), dqt.end());
  }
  const TByteVector sof = Slice(sound, FindMarker(sound, 0xC0), 19);
  const TByteVector scan(sound.begin() + sos, sound.end());
  for (const std::int64_t sosAt : {4699, 580}) {
    const TByteVector damaged =
        Concat({Garbage(static_cast<std::size_t>(sosAt - 157)), dqts, sof, scan, Garbage(600)});
    ASSERT_EQ(FindMarker(damaged, 0xDA), sosAt);
    TJpegRecover engine;
    EXPECT_EQ(Analyse(engine, damaged), 0) << sosAt;
    EXPECT_TRUE(engine.HeaderRebuilt());
    EXPECT_EQ(engine.ExifOffset(), 0);
    EXPECT_EQ(engine.OrphanScanPos(), sosAt);
    EXPECT_EQ(engine.RebuiltHeaderLength(), 583);
    // The rebuilt stream decodes: its tables, its frame and libjpeg's scan.
    TByteVector rebuilt(static_cast<std::size_t>(engine.RebuiltStreamSize()));
    ASSERT_TRUE(engine.BuildRebuiltStream(rebuilt, damaged));
    EXPECT_EQ(FindMarker(rebuilt, 0xDA) % 512, sosAt % 512);
    EXPECT_TRUE(DecodeJpeg(rebuilt).Ok);
  }
}

TEST(AnalyseStream, TwelveBitStreamOver512BytesIsRebuilt) {
  TJpegOptions options;
  options.Width = 96;
  options.Height = 96;
  TByteVector stream = Sound(options);
  stream[FindMarker(stream, 0xC0) + 4] = 12;
  ASSERT_GE(stream.size() - FindMarker(stream, 0xDA), 512u);
  TJpegRecover engine;
  EXPECT_EQ(Analyse(engine, stream), 0);
  EXPECT_TRUE(engine.HeaderRebuilt());
  EXPECT_EQ(engine.OrphanScanPos(), FindMarker(stream, 0xDA));
}

TEST(AnalyseStream, FillBytesInFrontOfTheSoiAreRemembered) {
  const TByteVector sound = Sound();
  const TByteVector stream = Concat({{0xFF, 0xFF}, sound});
  ASSERT_LT(stream.size(), 4000u);
  // Over 512 bytes, the walk stops at the SOF0 with 1006 remembered, and the rebuild then helps.
  TJpegRecover engine;
  EXPECT_EQ(Analyse(engine, stream), 0);
  EXPECT_TRUE(engine.HeaderRebuilt());
}

struct TExifProbe {
  std::int64_t Offset;
  bool Found;
};

class AnalyseExifSearch : public ::testing::TestWithParam<TExifProbe> {};

// A camera photo behind garbage, in a buffer of more than 64 KiB.
TEST_P(AnalyseExifSearch, ExifStreamOnASectorBoundaryInTheFirst64KiB) {
  TJpegOptions thumbOptions;
  thumbOptions.Width = 32;
  thumbOptions.Height = 24;
  const TByteVector photo = InsertAfterSoi(Sound(), MakeExifApp1(Sound(thumbOptions)));
  const std::int64_t at = GetParam().Offset;
  TByteVector buffer = Concat({Garbage(static_cast<std::size_t>(at)), photo});
  buffer.resize(70000 + buffer.size(), 0x00);
  TJpegRecover engine;
  EXPECT_EQ(Analyse(engine, buffer), 0);
  if (GetParam().Found) {
    EXPECT_EQ(engine.ExifOffset(), at);
    EXPECT_FALSE(engine.HeaderRebuilt());
  } else {
    // Not found by the search: the rebuild attempt takes the photo's own segments.
    EXPECT_EQ(engine.ExifOffset(), 0);
    EXPECT_TRUE(engine.HeaderRebuilt());
    EXPECT_EQ(engine.OrphanScanPos(), at + FindMarker(photo, 0xDA, 4 + (photo[4] << 8 | photo[5])));
  }
}

INSTANTIATE_TEST_SUITE_P(Offsets, AnalyseExifSearch,
                         ::testing::Values(TExifProbe{4096, true}, TExifProbe{512, true},
                                           TExifProbe{65536, true}, TExifProbe{4000, false},
                                           TExifProbe{66048, false}));

// The probe that the search and the repair share: SOI, APP1 marker, a length of any value and
// "Exif", all ten bytes inside the buffer.
TEST(ExifStreamProbe, TenBytesWithinTheBuffer) {
  const TByteVector start = {0xFF, 0xD8, 0xFF, 0xE1, 0x12, 0x34, 'E', 'x', 'i', 'f'};
  const TByteVector behindGarbage = Concat({Garbage(6), start});
  EXPECT_TRUE(IsExifStreamAt(start, 0));
  EXPECT_TRUE(IsExifStreamAt(behindGarbage, 6));
  EXPECT_FALSE(IsExifStreamAt(behindGarbage, 5));
  EXPECT_FALSE(IsExifStreamAt(behindGarbage, 7));
  for (std::int64_t i = 0; i < std::ssize(start); ++i) {
    const bool lengthByte = i == 4 || i == 5;
    EXPECT_EQ(IsExifStreamAt(WithByte(start, i, start[static_cast<std::size_t>(i)] ^ 0x01), 0),
              lengthByte)
        << "byte " << i << " changed";
  }
  // Cut short at every length, in buffers of exactly that size, so that a read past the end shows.
  for (std::size_t n = 0; n < start.size(); ++n) {
    const TByteVector cut(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(IsExifStreamAt(cut, 0)) << n << " bytes";
  }
  for (const std::int64_t pos :
       {std::int64_t{-1}, std::int64_t{-6}, std::ssize(behindGarbage),
        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    EXPECT_FALSE(IsExifStreamAt(behindGarbage, pos)) << "at " << pos;
  }
}

TEST(AnalyseStream, ExifStreamThatFailsIsDroppedForTheRebuild) {
  // An Exif start at 4096 whose stream is grayscale: its analysis gives 1008, the search result
  // is forgotten, and the rebuild attempt finds no usable SOF0.
  TJpegOptions grey;
  grey.Grayscale = true;
  const TByteVector photo = InsertAfterSoi(Sound(grey), MakeExifApp1({}));
  TByteVector buffer = Concat({Garbage(4096), photo});
  buffer.resize(70000, 0x00);
  TJpegRecover engine;
  EXPECT_EQ(Analyse(engine, buffer), kNotAMarker);
  EXPECT_EQ(engine.ExifOffset(), 0);
  EXPECT_EQ(TJpegRecoverProbe::SavedSoi(engine)[0], 0xFF);
}

TEST(AnalyseStream, SmallBuffersAreNeverSearchedForExif) {
  const TByteVector photo = InsertAfterSoi(Sound(), MakeExifApp1({}));
  TByteVector buffer = Concat({Garbage(4096), photo});
  ASSERT_LE(buffer.size(), 65536u);
  TJpegRecover engine;
  Analyse(engine, buffer);
  EXPECT_EQ(engine.ExifOffset(), 0);
}

TEST(AnalyseStream, FallbacksRunOncePerReset) {
  const TByteVector sound = Sound();
  const TByteVector damaged = Concat(
      {Garbage(1024), Slice(sound, 2, static_cast<std::int64_t>(sound.size())), Garbage(600)});
  TJpegRecover engine;
  ASSERT_EQ(Analyse(engine, damaged), 0);
  ASSERT_TRUE(engine.HeaderRebuilt());
  TJpegRecoverProbe::SetHeaderRebuilt(engine, false);
  // A second call without Reset neither searches nor rebuilds.
  EXPECT_EQ(Analyse(engine, damaged), kNotAMarker);
  EXPECT_FALSE(engine.HeaderRebuilt());
  engine.Reset();
  EXPECT_EQ(Analyse(engine, damaged), 0);
  EXPECT_TRUE(engine.HeaderRebuilt());
}

TByteVector CameraPhoto() {
  return ReadFileBytes(CorpusDir() / "exif-samples/jpg/gps/DSCN0010.jpg");
}

TEST(AnalyseStream, CameraPhotoWithItsFirstSectorsZeroed) {
  const TByteVector original = CameraPhoto();
  ASSERT_GT(original.size(), 65536u);
  TByteVector damaged = original;
  std::fill(damaged.begin(), damaged.begin() + 4096, 0);
  TJpegRecover engine;
  ASSERT_EQ(Analyse(engine, damaged), 0);
  EXPECT_TRUE(engine.HeaderRebuilt());
  EXPECT_EQ(engine.ExifOffset(), 0);
  TByteVector rebuilt(static_cast<std::size_t>(engine.RebuiltStreamSize()));
  ASSERT_TRUE(engine.BuildRebuiltStream(rebuilt, damaged));
  EXPECT_EQ(FindMarker(rebuilt, 0xDA, 2 + 199 + 19) % 512, engine.OrphanScanPos() % 512);
  const TDecodedJpeg expected = DecodeJpeg(original);
  const TDecodedJpeg got = DecodeJpeg(rebuilt);
  ASSERT_TRUE(expected.Ok);
  ASSERT_TRUE(got.Ok);
  EXPECT_EQ(got.Width, expected.Width);
  EXPECT_EQ(got.Height, expected.Height);
  EXPECT_TRUE(got.Pixels == expected.Pixels);
}

TEST(AnalyseStream, CameraPhotoBehindGarbageIsFoundAtItsExifOffset) {
  const TByteVector original = CameraPhoto();
  const TByteVector buffer = Concat({Garbage(4096), original});
  TJpegRecover engine;
  ASSERT_EQ(Analyse(engine, buffer), 0);
  EXPECT_EQ(engine.ExifOffset(), 4096);
  EXPECT_FALSE(engine.HeaderRebuilt());
  const TDecodedJpeg expected = DecodeJpeg(original);
  const TDecodedJpeg got =
      DecodeJpeg(std::span(buffer).subspan(static_cast<std::size_t>(engine.ExifOffset())));
  ASSERT_TRUE(got.Ok);
  EXPECT_TRUE(got.Pixels == expected.Pixels);
}

}  // namespace
}  // namespace vantrel::test
