// Frame facts and MCU geometry: ReadFrameHeader's walk and 8-bit arithmetic, McuIndexAt and
// McuOrigin.

#include <gtest/gtest.h>

#include "JPEGRecover.h"
#include "JpegFixtures.h"
#include "ScanStreams.h"

namespace vantrel::test {
namespace {

// One SOF0 given to ReadFrameHeader and the frame fields it must leave. Each block count is H
// times V, so 0x22 gives 4. The MCU is 8 times the largest counted H by 8 times the largest V, so
// in chromaLargerThanLuma the 0x31 and 0x12 give 24 x 16 and ceil(48 / 24) = 2 per row.
struct TGeometryCase {
  const char* Name;
  std::vector<TComponent> Components;
  int Width;
  int Height;
  // Expected result of ReadFrameHeader: a zero width, zero sampling, no known identifiers or a
  // block sum wrapping to 0 is refused, while a zero height is accepted.
  bool Usable;
  // Every refused row expects McusPerRow 1, while block counts and MCU size from the sampling
  // bytes remain. In repeatedIdOverwrites the second identifier 1 replaces the 0x22, giving an 8 x
  // 8 MCU and 64 / 8 = 8 per row.
  int BlocksY, BlocksCb, BlocksCr, BlocksPerMcu, McuWidth, McuHeight, McusPerRow;
};

// Sampling byte: H in the high nibble, V in the low.
const TGeometryCase kGeometryCases[] = {
    {"s420", {{1, 0x22}, {2, 0x11}, {3, 0x11}}, 1000, 750, true, 4, 1, 1, 6, 16, 16, 63},
    {"s422", {{1, 0x21}, {2, 0x11}, {3, 0x11}}, 640, 480, true, 2, 1, 1, 4, 16, 8, 40},
    {"s444", {{1, 0x11}, {2, 0x11}, {3, 0x11}}, 100, 50, true, 1, 1, 1, 3, 8, 8, 13},
    // Components are known by identifier: 0 is ignored, and nothing is left for the third.
    {"ids012", {{0, 0x22}, {1, 0x21}, {2, 0x11}}, 64, 64, true, 2, 1, 0, 3, 16, 8, 4},
    {"repeatedIdOverwrites",
     {{1, 0x22}, {1, 0x11}, {2, 0x11}, {3, 0x11}},
     64,
     64,
     true,
     1,
     1,
     1,
     3,
     8,
     8,
     8},
    {"chromaLargerThanLuma",
     {{1, 0x11}, {2, 0x12}, {3, 0x31}},
     48,
     16,
     true,
     1,
     2,
     3,
     6,
     24,
     16,
     2},
    // 3 x 225 = 675 blocks, kept in 8 bits: 163.
    {"blockSumWraps",
     {{1, 0xFF}, {2, 0xFF}, {3, 0xFF}},
     240,
     120,
     true,
     225,
     225,
     225,
     163,
     120,
     120,
     2},
    // 225 + 30 + 1 = 256 blocks: 0 in 8 bits, nothing to decode.
    {"blockSumWrapsToZero",
     {{1, 0xFF}, {2, 0x56}, {3, 0x11}},
     240,
     120,
     false,
     225,
     30,
     1,
     0,
     120,
     120,
     1},
    {"zeroWidth", {{1, 0x22}, {2, 0x11}, {3, 0x11}}, 0, 100, false, 4, 1, 1, 6, 16, 16, 1},
    {"zeroHeight", {{1, 0x22}, {2, 0x11}, {3, 0x11}}, 33, 0, true, 4, 1, 1, 6, 16, 16, 3},
    {"zeroSampling", {{1, 0x00}, {2, 0x00}, {3, 0x00}}, 64, 64, false, 0, 0, 0, 0, 0, 0, 1},
    {"noKnownIds", {{4, 0x11}, {5, 0x11}, {6, 0x11}}, 64, 64, false, 0, 0, 0, 0, 0, 0, 1},
};

class FrameGeometry : public testing::TestWithParam<TGeometryCase> {};

// SOF0 comes before the SOS, so the walk meets the frame header first; every field is checked
// whatever the return value.
TEST_P(FrameGeometry, FieldsFollowTheSamplingFactors) {
  const TGeometryCase& c = GetParam();
  const TByteVector Stream =
      TStreamBuilder().Soi().Sof0(c.Width, c.Height, c.Components).Sos().Eoi().Bytes();
  TJpegRecover Engine;
  EXPECT_EQ(Engine.ReadFrameHeader(Stream), c.Usable);
  const TFrameGeometry Frame = Engine.Frame();
  EXPECT_EQ(Frame.Width, c.Width);
  EXPECT_EQ(Frame.Height, c.Height);
  EXPECT_EQ(Frame.BlocksY, c.BlocksY);
  EXPECT_EQ(Frame.BlocksCb, c.BlocksCb);
  EXPECT_EQ(Frame.BlocksCr, c.BlocksCr);
  EXPECT_EQ(Frame.BlocksPerMcu, c.BlocksPerMcu);
  EXPECT_EQ(Frame.McuWidth, c.McuWidth);
  EXPECT_EQ(Frame.McuHeight, c.McuHeight);
  EXPECT_EQ(Frame.McusPerRow, c.McusPerRow);
}

// Each Name becomes the test name, so it must stay a unique identifier that gtest accepts.
INSTANTIATE_TEST_SUITE_P(Cases, FrameGeometry, testing::ValuesIn(kGeometryCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Luma sampled 2 x 2, both chroma 1 x 1: six blocks in a 16 x 16 MCU.
const std::vector<TComponent> k420 = {{1, 0x22}, {2, 0x11}, {3, 0x11}};

struct TWalkCase {
  const char* Name;
  TByteVector Stream;
  bool Usable;
};

std::vector<TWalkCase> WalkCases() {
  // 65 bytes is one 8-bit table: the table byte and 64 values.
  const TByteVector Dqt(65, 1);
  const TByteVector App1{'E', 'x', 'i', 'f', 0, 0};
  // APP1, DQT, DHT and the standalone FF 01 and FF D3 are passed over, as is an SOF2 when a SOF0
  // follows. An SOS or EOI first, an SOF2 alone, a stray FF, no leading SOI, a cut-off marker or a
  // length past the end makes the read fail.
  return {
      {"segmentsBeforeFrame",
       TStreamBuilder()
           .Soi()
           .Segment(0xE1, App1)
           .Segment(0xDB, Dqt)
           .Segment(0xC4, HuffmanTable(0x00, {1}, {0}))
           .Raw({0xFF, 0x01, 0xFF, 0xD3})
           .Sof0(64, 64, k420)
           .Bytes(),
       true},
      {"sosBeforeFrame", TStreamBuilder().Soi().Sos().Sof0(64, 64, k420).Bytes(), false},
      {"eoiBeforeFrame", TStreamBuilder().Soi().Eoi().Sof0(64, 64, k420).Bytes(), false},
      {"progressiveOnly", TStreamBuilder().Soi().Frame(0xC2, 64, 64, k420).Sos().Bytes(), false},
      {"progressiveThenBaseline",
       TStreamBuilder().Soi().Frame(0xC2, 64, 64, k420).Sof0(64, 64, k420).Bytes(), true},
      {"fillByte", TStreamBuilder().Soi().Raw({0xFF}).Sof0(64, 64, k420).Bytes(), false},
      {"garbageFirst", TStreamBuilder().Raw({0x00}).Soi().Sof0(64, 64, k420).Bytes(), false},
      {"empty", {}, false},
      {"frameMarkerCutOff", TStreamBuilder().Soi().Raw({0xFF, 0xC0}).Bytes(), false},
      {"lengthPastTheEnd", TStreamBuilder().Soi().Raw({0xFF, 0xE1, 0x40, 0x00, 1, 2}).Bytes(),
       false},
  };
}

TEST(FrameWalk, SegmentsInFrontOfTheFrameHeader) {
  for (const TWalkCase& c : WalkCases()) {
    TJpegRecover Engine;
    EXPECT_EQ(Engine.ReadFrameHeader(c.Stream), c.Usable) << c.Name;
  }
}

// The read of six components fails, yet the SOF0's width and height are still stored.
TEST(FrameWalk, TooManyComponentsKeepsTheSizes) {
  const std::vector<TComponent> Six(6, TComponent{1, 0x11});
  TJpegRecover Engine;
  EXPECT_FALSE(Engine.ReadFrameHeader(TStreamBuilder().Soi().Sof0(321, 123, Six).Bytes()));
  const TFrameGeometry Frame = Engine.Frame();
  EXPECT_EQ(Frame.Width, 321);
  EXPECT_EQ(Frame.Height, 123);
  EXPECT_EQ(Frame.BlocksPerMcu, 0);
  EXPECT_EQ(Frame.McusPerRow, 1);
}

// A failed second read clears the block and MCU values of the first and puts McusPerRow back to 1,
// but keeps the earlier 1000 x 750.
TEST(FrameWalk, FailureResetsTheGeometryButNotTheSizes) {
  TJpegRecover Engine;
  ASSERT_TRUE(Engine.ReadFrameHeader(TStreamBuilder().Soi().Sof0(1000, 750, k420).Bytes()));
  EXPECT_FALSE(Engine.ReadFrameHeader(TStreamBuilder().Soi().Sos().Bytes()));
  const TFrameGeometry Frame = Engine.Frame();
  EXPECT_EQ(Frame.Width, 1000);
  EXPECT_EQ(Frame.Height, 750);
  EXPECT_EQ(Frame.BlocksY, 0);
  EXPECT_EQ(Frame.BlocksPerMcu, 0);
  EXPECT_EQ(Frame.McuWidth, 0);
  EXPECT_EQ(Frame.McuHeight, 0);
  EXPECT_EQ(Frame.McusPerRow, 1);
}

// Frames from the test encoder; with width 100 the row holds ceil(100 / 16) = 7 MCUs for S420 and
// S422, and ceil(100 / 8) = 13 for S444.
TEST(FrameWalk, EncodedPicturesOfEachSampling) {
  const struct {
    TSampling Sampling;
    int BlocksPerMcu, McuWidth, McuHeight;
  } Cases[] = {
      {TSampling::S420, 6, 16, 16}, {TSampling::S422, 4, 16, 8}, {TSampling::S444, 3, 8, 8}};
  for (const auto& c : Cases) {
    TJpegOptions Options;
    Options.Width = 100;
    Options.Height = 36;
    Options.Sampling = c.Sampling;
    TJpegRecover Engine;
    ASSERT_TRUE(Engine.ReadFrameHeader(EncodeJpeg(Options)));
    const TFrameGeometry Frame = Engine.Frame();
    EXPECT_EQ(Frame.BlocksPerMcu, c.BlocksPerMcu);
    EXPECT_EQ(Frame.McuWidth, c.McuWidth);
    EXPECT_EQ(Frame.McuHeight, c.McuHeight);
    EXPECT_EQ(Frame.McusPerRow, (100 + c.McuWidth - 1) / c.McuWidth);
  }
}

struct TIndexCase {
  int Y, X, Mcu;
};

TEST(McuGeometry, IndexOfAPixel) {
  TJpegRecover Engine;  // 4:2:0, 1008 wide: 63 MCUs of 16 x 16 per row, no partial MCU
  ASSERT_TRUE(Engine.ReadFrameHeader(TStreamBuilder().Soi().Sof0(1008, 750, k420).Bytes()));
  // The cases follow one rule. A pixel left of x 0 moves 1008 right and 16 up, and one at x 1008
  // or more moves 1008 left and 16 down. The index is then (y / 16) * 63 + x / 16 with truncating
  // division. So (16, -1) becomes (0, 1007), which is 62, and (-17, 0) gives -63.
  const TIndexCase Cases[] = {
      {0, 0, 0},       {15, 15, 0},        {0, 16, 1}, {16, 0, 63},
      {31, 1007, 125}, {0, 1008, 63},  // one column past the right edge: first MCU of the next row
      {0, -1, -1},                     // one column before the left edge: last MCU of the row above
      {16, -1, 62},    {0, 2016, 63 + 63},  // only one wrap is made
      {-1, 0, 0},                           // line -1 still truncates into MCU row 0
      {-17, 0, -63},
  };
  for (const TIndexCase& c : Cases) {
    EXPECT_EQ(Engine.McuIndexAt(c.Y, c.X), c.Mcu) << "y " << c.Y << " x " << c.X;
  }
}

TEST(McuGeometry, OriginOfAnMcu) {
  TJpegRecover Engine;  // 4:2:0, 1000 wide: 63 MCUs per row, the last one partial
  ASSERT_TRUE(Engine.ReadFrameHeader(TStreamBuilder().Soi().Sof0(1000, 750, k420).Bytes()));
  const struct {
    int Mcu, X, Y;
  } Cases[] = {{0, 0, 0}, {62, 992, 0}, {63, 0, 16}, {64, 16, 16}, {-1, -16, 0}, {-64, -16, -16}};
  for (const auto& c : Cases) {
    const TPixelPoint p = Engine.McuOrigin(c.Mcu);
    EXPECT_EQ(p.X, c.X) << c.Mcu;
    EXPECT_EQ(p.Y, c.Y) << c.Mcu;
    if (c.Mcu >= 0) {
      EXPECT_EQ(Engine.McuIndexAt(p.Y, p.X), c.Mcu);
    }
  }
}

// With a zero MCU size and zero MCUs per row, McuIndexAt and McuOrigin must still return 0.
TEST(McuGeometry, NoFrameReadDividesByNothing) {
  TJpegRecover Engine;  // no frame header read yet: no MCU size, no MCUs per row
  ASSERT_EQ(Engine.Frame().McusPerRow, 0);
  ASSERT_EQ(Engine.Frame().McuWidth, 0);
  ASSERT_EQ(Engine.Frame().McuHeight, 0);
  EXPECT_EQ(Engine.McuIndexAt(100, 100), 0);
  EXPECT_EQ(Engine.McuOrigin(5).X, 0);
  ASSERT_FALSE(Engine.ReadFrameHeader(TStreamBuilder().Soi().Sof0(0, 64, k420).Bytes()));
  EXPECT_EQ(Engine.McuOrigin(5).X, 0);  // FMcusPerRow stays 1 for a zero-width frame
  // 5 / 1 * 16 = 80: the MCU height of 16 from k420 is kept even though the zero-width read
  // failed.
  EXPECT_EQ(Engine.McuOrigin(5).Y, 80);
}

}  // namespace
}  // namespace vantrel::test
