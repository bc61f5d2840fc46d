// The shifted scan rebuild: the bit writer and its output buffer, SplitMagnitude, and
// RebuildShifted on libjpeg-turbo pictures (identity, flat MCUs, DC steps, restart markers,
// trailing data) and on hand-made streams whose tables lack a code the writer needs.

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <functional>
#include <string>
// jpeglib.h needs FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "BitWriter.h"
#include "JPEGRecover.h"
#include "JpegFixtures.h"
#include "ScanCodes.h"
#include "ScanDecoder.h"
#include "ScanStreams.h"

namespace vantrel::test {
namespace {

// ---- Bit writer and output buffer ----

struct TWriterCase {
  std::string Name;
  std::function<void(TBitWriter&)> Write;
  TByteVector Expected;
};

TEST(BitWriter, PacksPadsAndStuffs) {
  const TByteVector Input{0x10, 0x20, 0x30};
  const std::vector<TWriterCase> Cases = {
      {"three bits padded with ones",
       [](TBitWriter& w) { w.PutBits(0b101, 3), w.PadBits(); },
       {0xBF}},
      {"a full byte of ones is stuffed", [](TBitWriter& w) { w.PutBits(0xFF, 8); }, {0xFF, 0x00}},
      {"padding that makes 0xFF is stuffed",
       [](TBitWriter& w) { w.PutBits(0x7F, 7), w.PadBits(); },
       {0xFF, 0x00}},
      {"only the low n bits count",
       [](TBitWriter& w) { w.PutBits(0xFFF0, 4), w.PutBits(0xF, 4); },
       {0x0F}},
      {"zero bits write nothing", [](TBitWriter& w) { w.PutBits(0xFFFF, 0), w.PadBits(); }, {}},
      {"sixteen bits", [](TBitWriter& w) { w.PutBits(0xABCD, 16); }, {0xAB, 0xCD}},
      {"thirty-two bits",
       [](TBitWriter& w) { w.PutBits(0x12FF3456, 32); },
       {0x12, 0xFF, 0x00, 0x34, 0x56}},
      {"across byte boundaries",
       [](TBitWriter& w) { w.PutBits(0b1, 1), w.PutBits(0b0101010, 7), w.PutBits(0b11, 2); },
       {0xAA, 0xFF, 0x00}},
      {"the end marker follows the stuffed byte",
       [](TBitWriter& w) { w.PutBits(0x3, 2), w.PadBits(), w.PutByte(0xFF), w.PutByte(0xD9); },
       {0xFF, 0x00, 0xFF, 0xD9}},
      {"copied input is clipped to the input",
       [&Input](TBitWriter& w) { w.CopyInput(Input, 1, 5), w.CopyInput(Input, -4, 2); },
       {0x20, 0x30, 0x10, 0x20}},
  };
  for (const TWriterCase& c : Cases) {
    TOutputBuffer Out(4);
    TBitWriter Writer(Out);
    c.Write(Writer);
    Writer.PadBits();  // whole bytes may wait in the writer until then
    const TByteVector Got(Out.Bytes().begin(), Out.Bytes().end());
    EXPECT_EQ(Got, c.Expected) << c.Name;
  }
}

TEST(OutputBuffer, GrowsByTheDoublingRules) {
  TOutputBuffer Out(10);
  EXPECT_EQ(Out.Capacity(), 15);  // size + size div 2
  for (int i = 0; i < 15; ++i)
    Out.Append(std::uint8_t{1});
  EXPECT_EQ(Out.Capacity(), 15);  // full, but nothing more appended yet
  Out.Append(std::uint8_t{2});
  EXPECT_EQ(Out.Capacity(), 30);  // one byte into a full buffer doubles it
  const TByteVector Run(10, 3);
  Out.Append(Run);
  EXPECT_EQ(Out.Capacity(), 30);  // 16 + 10 stays below 30
  Out.Append(std::span(Run).first(4));
  EXPECT_EQ(Out.Capacity(), 68);  // 26 + 4 reaches 30: 2 * (30 + 4)
  EXPECT_EQ(Out.Count(), 30);
  EXPECT_FALSE(Out.Failed());
  EXPECT_EQ(Out.Bytes()[15], 2);
  EXPECT_EQ(Out.Bytes()[29], 3);

  TOutputBuffer Small(2);
  Small.AppendWord(0x01020304);
  EXPECT_EQ(Small.Capacity(), 6);  // as four single bytes: the fourth doubles 3 to 6
  EXPECT_EQ(TByteVector(Small.Bytes().begin(), Small.Bytes().end()), (TByteVector{1, 2, 3, 4}));

  TOutputBuffer Empty(0);
  EXPECT_EQ(Empty.Capacity(), 0);
  Empty.Append(std::uint8_t{7});  // an empty start still grows
  EXPECT_EQ(Empty.Count(), 1);
}

TEST(SplitMagnitude, CategoryAndExtraBits) {
  struct TCase {
    std::int32_t Value;
    int Category;
    std::uint16_t Bits;
  };
  const TCase Cases[] = {{0, 0, 0},       {1, 1, 1},           {-1, 1, 0},
                         {2, 2, 2},       {-2, 2, 1},          {-3, 2, 0},
                         {5, 3, 5},       {-5, 3, 2},          {2047, 11, 2047},
                         {-2047, 11, 0},  {-1024, 11, 1023},   {32767, 15, 32767},
                         {-32767, 15, 0}, {-32768, 16, 32767}, {65535, 16, 65535}};
  for (const TCase& c : Cases) {
    const TMagnitude m = SplitMagnitude(c.Value);
    EXPECT_EQ(m.Category, c.Category) << c.Value;
    EXPECT_EQ(m.Bits, c.Bits) << c.Value;
    if (c.Category > 0) {
      EXPECT_EQ(Extend(m.Category, m.Bits), c.Value);  // the reader's inverse
    }
  }
}

// ---- Coefficients through libjpeg-turbo ----

using TBlock = std::array<JCOEF, DCTSIZE2>;
using TMcu = std::vector<TBlock>;  // blocks in decoding order

struct TMcuGrid {
  bool Ok = false;            // no error
  std::vector<int> Warnings;  // libjpeg's message codes
  std::vector<TMcu> Mcus;
};

struct TLibjpegErrors {
  jpeg_error_mgr Public;
  std::jmp_buf Escape;
  std::vector<int> Warnings;
};

// The blocks of every MCU of an interleaved three-component baseline picture, raster order.
void CollectMcus(jpeg_decompress_struct& cinfo, jvirt_barray_ptr* Arrays, TMcuGrid& Grid) {
  int MaxH = 1, MaxV = 1;
  for (int c = 0; c < cinfo.num_components; ++c) {
    MaxH = std::max(MaxH, cinfo.comp_info[c].h_samp_factor);
    MaxV = std::max(MaxV, cinfo.comp_info[c].v_samp_factor);
  }
  const int Across = static_cast<int>((cinfo.image_width + 8 * MaxH - 1) / (8 * MaxH));
  const int Down = static_cast<int>((cinfo.image_height + 8 * MaxV - 1) / (8 * MaxV));
  const auto Common = reinterpret_cast<j_common_ptr>(&cinfo);
  for (int r = 0; r < Down; ++r) {
    for (int m = 0; m < Across; ++m) {
      TMcu& Mcu = Grid.Mcus.emplace_back();
      for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& Info = cinfo.comp_info[c];
        for (int y = 0; y < Info.v_samp_factor; ++y) {
          const JBLOCKARRAY Row = (*cinfo.mem->access_virt_barray)(
              Common, Arrays[c], static_cast<JDIMENSION>(r * Info.v_samp_factor + y), 1, FALSE);
          for (int x = 0; x < Info.h_samp_factor; ++x) {
            const JCOEF* b = Row[0][m * Info.h_samp_factor + x];
            std::copy(b, b + DCTSIZE2, Mcu.emplace_back().begin());
          }
        }
      }
    }
  }
}

TMcuGrid ReadMcus(std::span<const std::uint8_t> Jpeg) {
  TMcuGrid Grid;
  jpeg_decompress_struct cinfo{};
  TLibjpegErrors Errors{};
  jpeg_std_error(&Errors.Public);
  Errors.Public.error_exit = [](j_common_ptr c) {
    std::longjmp(reinterpret_cast<TLibjpegErrors*>(c->err)->Escape, 1);
  };
  Errors.Public.emit_message = [](j_common_ptr c, int Level) {
    if (Level < 0) reinterpret_cast<TLibjpegErrors*>(c->err)->Warnings.push_back(c->err->msg_code);
  };
  cinfo.err = &Errors.Public;
  if (setjmp(Errors.Escape) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return {};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, Jpeg.data(), static_cast<unsigned long>(Jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  jvirt_barray_ptr* Arrays = jpeg_read_coefficients(&cinfo);
  CollectMcus(cinfo, Arrays, Grid);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  Grid.Ok = true;
  Grid.Warnings = Errors.Warnings;
  return Grid;
}

// ---- Rebuilding ----

struct TRebuilt {
  std::int32_t Code = -1;
  TByteVector Bytes;
  std::array<std::int16_t, 3> Steps{};
};

// RebuildShifted over the whole of In with the tables of In's DHT segments; Tweak may change the
// engine's tables first. The result starts out non-empty, so an empty one was emptied.
TRebuilt Rebuild(std::span<const std::uint8_t> In, const TShiftRequest& Request,
                 std::array<std::int16_t, 3> Steps = {},
                 const std::function<void(TJpegRecover&)>& Tweak = {}) {
  TJpegRecover Engine;
  LoadStreamTables(Engine.Tables(), In);
  if (Tweak) Tweak(Engine);
  TRebuilt Out{-1, {0xAA, 0xBB}, Steps};
  Out.Code = Engine.RebuildShifted(In, Size(In), Request, Out.Steps[0], Out.Steps[1], Out.Steps[2],
                                   Out.Bytes);
  return Out;
}

// The frame geometry of a stream.
struct TGeometry {
  TJpegRecover Engine;
  explicit TGeometry(std::span<const std::uint8_t> Jpeg) { Engine.ReadFrameHeader(Jpeg); }
  int W() const { return Engine.Frame().McusPerRow; }
  int K() const { return Engine.Frame().BlocksPerMcu; }
  // A realign that inserts D MCUs at MCU S with reference MCU C (the damage point when C < 0).
  TShiftRequest Request(int S, int D, int C = -1, bool Measure = false) const {
    const TPixelPoint Damage = Engine.McuOrigin(S);
    return {Damage, Engine.McuOrigin(D), C < 0 ? Damage : Engine.McuOrigin(C), Measure};
  }
};

const char* SamplingName(TSampling s) {
  return s == TSampling::S444 ? "444" : (s == TSampling::S422 ? "422" : "420");
}

// Flat last rows make the last blocks of the scan a few bits each: several of them stand in the
// reader's window when its position reaches the end marker.
TByteVector Picture(TSampling Sampling, int RestartInterval = 0, int Width = 96, int Height = 64,
                    int FlatRows = 0) {
  TJpegOptions o;
  o.FlatRows = FlatRows;
  o.Width = Width;
  o.Height = Height;
  o.Sampling = Sampling;
  o.RestartInterval = RestartInterval;
  o.Quality = 85;
  return EncodeJpeg(o);
}

// ---- Identity ----

struct TIdentityCase {
  TSampling Sampling;
  int RestartInterval;
  int DamageMcu;
  int FlatRows;
};

class Identity : public testing::TestWithParam<TIdentityCase> {};

// No MCU missing and all steps 0: the rewritten DC codes are the input's own, every other code
// is copied, restart markers stand where they stood and the padding is 1-bits as libjpeg writes
// it, so the stream comes back byte for byte.
TEST_P(Identity, NoMissingMcuAndZeroStepsGiveTheInputBack) {
  const TByteVector In =
      Picture(GetParam().Sampling, GetParam().RestartInterval, 100, 60, GetParam().FlatRows);
  const TGeometry g(In);
  const TRebuilt Out = Rebuild(In, g.Request(GetParam().DamageMcu, 0));
  ASSERT_EQ(Out.Code, 0);
  EXPECT_EQ(Out.Bytes, In);
  EXPECT_EQ(Out.Steps, (std::array<std::int16_t, 3>{}));
}

std::vector<TIdentityCase> IdentityCases() {
  std::vector<TIdentityCase> Cases;
  for (const TSampling s : {TSampling::S420, TSampling::S422, TSampling::S444}) {
    for (const int Restart : {0, 1, 5}) {
      for (const int Damage : {0, 9}) {
        for (const int FlatRows : {0, 16})
          Cases.push_back({s, Restart, Damage, FlatRows});
      }
    }
  }
  return Cases;
}

INSTANTIATE_TEST_SUITE_P(Pictures, Identity, testing::ValuesIn(IdentityCases()),
                         [](const testing::TestParamInfo<TIdentityCase>& i) {
                           return std::string("S") + SamplingName(i.param.Sampling) + "_Rst" +
                                  std::to_string(i.param.RestartInterval) + "_Damage" +
                                  std::to_string(i.param.DamageMcu) + "_Flat" +
                                  std::to_string(i.param.FlatRows);
                         });

// ---- Flat MCUs ----

struct TInsertCase {
  TSampling Sampling;
  int DamageMcu;
  int Missing;  // in MCUs; a negative value counts MCU rows
  int FlatRows = 0;
  int RestartInterval = 0;  // the missing MCUs a whole number of intervals
};

class FlatMcus : public testing::TestWithParam<TInsertCase> {};

// The output decodes cleanly; MCUs before S are unchanged; the D inserted MCUs have no AC and
// continue the row in front of the damage: each block carries the DC of the block above it
// there (a luminance block that of the bottom row of the MCU above in its column), or, where
// that row has no MCU, the DC of the block before the band; every later MCU is the input's MCU
// D places earlier, coefficient for coefficient (the first difference behind the band carries
// the value decoders had in front of it, and with a restart interval so do those behind the
// markers written among the inserted MCUs).
TEST_P(FlatMcus, ShiftTheRestOfThePictureByTheMissingMcus) {
  const TByteVector In =
      Picture(GetParam().Sampling, GetParam().RestartInterval, 96, 64, GetParam().FlatRows);
  const TGeometry g(In);
  const int S = GetParam().DamageMcu;
  const int D = GetParam().Missing > 0 ? GetParam().Missing : -GetParam().Missing * g.W();
  const TRebuilt Out = Rebuild(In, g.Request(S, D));
  ASSERT_EQ(Out.Code, 0);
  const TMcuGrid Before = ReadMcus(In);
  const TMcuGrid After = ReadMcus(Out.Bytes);
  ASSERT_TRUE(Before.Ok);
  ASSERT_TRUE(After.Ok);
  EXPECT_TRUE(Before.Warnings.empty());
  // The last D MCUs of the scan now lie beyond the frame; libjpeg passes over their bytes.
  for (const int w : After.Warnings)
    EXPECT_EQ(w, JWRN_EXTRANEOUS_DATA);
  ASSERT_EQ(After.Mcus.size(), Before.Mcus.size());
  const int Total = static_cast<int>(Before.Mcus.size());
  const int BlocksY = g.Engine.Frame().BlocksY;
  for (int m = 0; m < Total; ++m) {
    SCOPED_TRACE("MCU " + std::to_string(m));
    if (m < S) {
      EXPECT_EQ(After.Mcus[m], Before.Mcus[m]);
    } else if (m >= S + D) {
      EXPECT_EQ(After.Mcus[m], Before.Mcus[m - D]);
    } else {
      const int Above = S - g.W() + (m - S) % g.W();
      const int ColumnsY = g.Engine.Frame().McuWidth / 8;
      const int RowsY = g.Engine.Frame().McuHeight / 8;
      for (int b = 0; b < g.K(); ++b) {
        const int Last = b < BlocksY ? BlocksY - 1 : b;  // last block of the component before S
        const int Bottom = b < BlocksY ? (RowsY - 1) * ColumnsY + b % ColumnsY : b;
        const TBlock& Flat = After.Mcus[m][b];
        const JCOEF Wanted =
            Above >= 0 ? Before.Mcus[Above][Bottom][0] : Before.Mcus[S - 1][Last][0];
        EXPECT_EQ(Flat[0], Wanted) << "block " << b;
        EXPECT_TRUE(std::all_of(Flat.begin() + 1, Flat.end(), [](JCOEF v) { return v == 0; }));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, FlatMcus,
    testing::Values(TInsertCase{TSampling::S420, 7, 1}, TInsertCase{TSampling::S420, 8, 4},
                    TInsertCase{TSampling::S420, 6, -1}, TInsertCase{TSampling::S422, 13, 3},
                    TInsertCase{TSampling::S422, 5, -2}, TInsertCase{TSampling::S444, 30, 11},
                    TInsertCase{TSampling::S444, 1, 1}, TInsertCase{TSampling::S420, 9, 3, 32},
                    TInsertCase{TSampling::S444, 40, 5, 16},
                    TInsertCase{TSampling::S420, 7, 4, 0, 2},
                    TInsertCase{TSampling::S444, 9, 12, 16, 4},
                    TInsertCase{TSampling::S422, 5, 6, 0, 3}),
    [](const testing::TestParamInfo<TInsertCase>& i) {
      return std::string("S") + SamplingName(i.param.Sampling) + "_At" +
             std::to_string(i.param.DamageMcu) + "_Missing" +
             (i.param.Missing > 0 ? std::to_string(i.param.Missing)
                                  : std::to_string(-i.param.Missing) + "Rows") +
             (i.param.FlatRows > 0 ? "_Flat" + std::to_string(i.param.FlatRows) : "") +
             (i.param.RestartInterval > 0 ? "_Rst" + std::to_string(i.param.RestartInterval) : "");
    });

// ---- DC steps ----

// The DC of the first block of each class (1..3) of MCU m; index 0 unused.
std::array<int, 4> FirstDcs(const TMcu& Mcu, int BlocksY) {
  return {0, Mcu[0][0], Mcu[static_cast<std::size_t>(BlocksY)][0],
          Mcu[static_cast<std::size_t>(BlocksY) + 1][0]};
}

// Whether block b of an MCU lies at or after the first block of its component in MCU From.
int ClassOfBlock(int b, int BlocksY) {
  return b < BlocksY ? 1 : (b == BlocksY ? 2 : 3);
}

// Every DC from the first block of each class in MCU S + 1 on is off by Offset[class]; every
// other coefficient equals the original's.
void ExpectDcOffsetFrom(const TMcuGrid& Got, const TMcuGrid& Original, int S, int BlocksY,
                        const std::array<int, 4>& Offset) {
  ASSERT_EQ(Got.Mcus.size(), Original.Mcus.size());
  for (std::size_t m = 0; m < Got.Mcus.size(); ++m) {
    for (std::size_t b = 0; b < Got.Mcus[m].size(); ++b) {
      const int Class = ClassOfBlock(static_cast<int>(b), BlocksY);
      TBlock Expected = Original.Mcus[m][b];
      if (static_cast<int>(m) > S) Expected[0] = static_cast<JCOEF>(Expected[0] + Offset[Class]);
      EXPECT_EQ(Got.Mcus[m][b], Expected) << "MCU " << m << " block " << b;
    }
  }
}

class DcSteps : public testing::TestWithParam<TSampling> {};

// Stored steps of -Offset put a constant DC error into everything behind MCU S; stored steps of
// +Offset take it out again, giving back the original bytes.
TEST_P(DcSteps, StoredStepsRemoveAnInjectedOffset) {
  const TByteVector Original = Picture(GetParam());
  const TGeometry g(Original);
  const int S = 9;
  const TRebuilt Damaged = Rebuild(Original, g.Request(S, 0), {-7, 5, -3});
  ASSERT_EQ(Damaged.Code, 0);
  const TMcuGrid Base = ReadMcus(Original);
  const TMcuGrid Off = ReadMcus(Damaged.Bytes);
  ASSERT_TRUE(Off.Ok);
  EXPECT_TRUE(Off.Warnings.empty());
  ExpectDcOffsetFrom(Off, Base, S, g.Engine.Frame().BlocksY, {0, 7, -5, 3});

  const TRebuilt Repaired = Rebuild(Damaged.Bytes, g.Request(S, 0), {7, -5, 3});
  ASSERT_EQ(Repaired.Code, 0);
  EXPECT_EQ(Repaired.Bytes, Original);
}

INSTANTIATE_TEST_SUITE_P(Pictures, DcSteps,
                         testing::Values(TSampling::S420, TSampling::S422, TSampling::S444),
                         [](const testing::TestParamInfo<TSampling>& i) {
                           return std::string("S") + SamplingName(i.param);
                         });

// ---- Measured DC steps ----

struct TRgb {
  int R = 128;
  int G = 128;
  int B = 128;
};

// A picture of tiles one MCU each, raster order: tile m takes the colour Colour(m) and, when
// Textured, a checkerboard of 4-pixel cells that is the same in every tile, so that tiles of one
// colour code the same coefficients (with AC coefficients when textured, none otherwise).
// Quality 50: the luminance DC is quantised by 16, so a grey level v codes the DC (v - 128) / 2.
struct TTiles {
  TSampling Sampling = TSampling::S420;
  std::function<TRgb(int)> Colour;
  bool Textured = false;
  int RestartInterval = 0;
  static constexpr int Columns = 8;
  static constexpr int Rows = 6;
};

TByteVector TilePicture(const TTiles& t) {
  const int McuW = t.Sampling == TSampling::S444 ? 8 : 16;
  const int McuH = t.Sampling == TSampling::S420 ? 16 : 8;
  TJpegOptions o;
  o.Width = TTiles::Columns * McuW;
  o.Height = TTiles::Rows * McuH;
  o.Sampling = t.Sampling;
  o.Quality = 50;
  o.RestartInterval = t.RestartInterval;
  TByteVector Pixels;
  for (int y = 0; y < o.Height; ++y) {
    for (int x = 0; x < o.Width; ++x) {
      const TRgb c = t.Colour((y / McuH) * TTiles::Columns + x / McuW);
      const int d = !t.Textured ? 0 : ((x / 4 + y / 4) % 2 != 0 ? 16 : -16);
      for (const int v : {c.R, c.G, c.B})
        Pixels.push_back(static_cast<std::uint8_t>(std::clamp(v + d, 0, 255)));
    }
  }
  return EncodePixels(o, Pixels);
}

// A colour of its own for each column of tiles.
TRgb Stripe(int Column) {
  return {40 + 22 * Column, 200 - 18 * Column, 60 + 15 * (Column * 3 % 8)};
}

// Picture with the DC error a cut leaves: Error added to every DC from MCU S + 1 on (the
// stored steps -Error taken off there).
TByteVector WithDcError(const TByteVector& Picture, int S,
                        const std::array<std::int16_t, 3>& Error) {
  const TGeometry g(Picture);
  const std::array<std::int16_t, 3> Negated{static_cast<std::int16_t>(-Error[0]),
                                            static_cast<std::int16_t>(-Error[1]),
                                            static_cast<std::int16_t>(-Error[2])};
  const TRebuilt Out = Rebuild(Picture, g.Request(S, 0), Negated);
  EXPECT_EQ(Out.Code, 0);
  return Out.Bytes;
}

// The realign of D MCUs at S on Damaged with its steps measured (reference MCU C); a second
// rebuild with the stored steps must give the same bytes.
TRebuilt MeasuredRealign(const TByteVector& Damaged, int S, int D, int C = -1) {
  const TGeometry g(Damaged);
  const TShiftRequest Request = g.Request(S, D, C, true);
  const TRebuilt First = Rebuild(Damaged, Request, {99, 99, 99});
  EXPECT_EQ(First.Code, 0);
  TShiftRequest Again = Request;
  Again.MeasureStep = false;
  const TRebuilt Second = Rebuild(Damaged, Again, First.Steps);
  EXPECT_EQ(Second.Code, 0);
  EXPECT_TRUE(Second.Bytes == First.Bytes) << "the stored steps give other bytes";
  return First;
}

struct TRowCase {
  TSampling Sampling;
  int Missing;
  bool Textured;
};

class MeasuredSteps : public testing::TestWithParam<TRowCase> {};

// Columns of tiles, each of one colour from top to bottom, cut as lost sectors cut them: from MCU
// S on, the picture holds the tiles D places further on, with a DC error. The damage row's tile
// S + 4 has a colour of its own: measured there alone, as against the tile that will stand above
// it, the step would be far off. The median of the row's candidates gives the error exactly, and
// with no MCU missing the rebuild gives the picture without the error back byte for byte.
TEST_P(MeasuredSteps, MedianOfTheRowOutvotesAnOddReferenceMcu) {
  const TRowCase c = GetParam();
  constexpr int W = TTiles::Columns;
  constexpr int S = 2 * W + 3;
  constexpr int Odd = S + 4;
  const std::array<std::int16_t, 3> Error{7, -5, 3};
  const auto Cut = [&c](int m) {
    if (m == Odd) return TRgb{250, 240, 10};
    return Stripe((m < S ? m : m + c.Missing) % W);
  };
  const TByteVector Intact = TilePicture({c.Sampling, Cut, c.Textured});
  const TByteVector Damaged = WithDcError(Intact, S, Error);

  const TGeometry g(Damaged);
  const int Above = S - W + (c.Missing + 4) % W;  // stands above Odd once the MCUs are inserted
  const TMcuGrid Grid = ReadMcus(Damaged);
  ASSERT_TRUE(Grid.Ok);
  const int OddStep = FirstDcs(Grid.Mcus[Odd], g.Engine.Frame().BlocksY)[1] -
                      FirstDcs(Grid.Mcus[Above], g.Engine.Frame().BlocksY)[1];
  EXPECT_GT(std::abs(OddStep - Error[0]), 30) << "the odd tile alone would give " << OddStep;

  const TRebuilt Out = MeasuredRealign(Damaged, S, c.Missing, Odd);
  EXPECT_EQ(Out.Steps, Error);
  if (c.Missing == 0) {
    EXPECT_TRUE(Out.Bytes == Intact);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, MeasuredSteps,
    testing::Values(TRowCase{TSampling::S420, 0, false}, TRowCase{TSampling::S420, 3, true},
                    TRowCase{TSampling::S422, 5, false}, TRowCase{TSampling::S422, 0, true},
                    TRowCase{TSampling::S444, 6, true}, TRowCase{TSampling::S420, 11, true},
                    TRowCase{TSampling::S444, 13, false}),
    [](const testing::TestParamInfo<TRowCase>& i) {
      return std::string("S") + SamplingName(i.param.Sampling) + "_Missing" +
             std::to_string(i.param.Missing) + (i.param.Textured ? "_Textured" : "_Flat");
    });

// Grey tiles; in the row above the damage row they alternate 40 levels above and below the grey
// of the rest, so that the luminance samples split half and half, 20 DC units either side of the
// error (MAD 20, 6 samples). An error within two standard errors of the median (about 30 units)
// gives no step; a larger one is measured exactly. The chroma samples agree whatever the error.
TEST(MeasuredSteps, SpreadSamplesGiveNoStep) {
  constexpr int W = TTiles::Columns;
  constexpr int S = 2 * W;
  const auto Grey = [](int m) {
    const int v = m / W != 1 ? 128 : (m % 2 != 0 ? 168 : 88);
    return TRgb{v, v, v};
  };
  const struct {
    std::array<std::int16_t, 3> Error;
    std::array<std::int16_t, 3> Expected;
  } Cases[] = {{{10, -4, 6}, {0, -4, 6}},
               {{-25, 0, 0}, {0, 0, 0}},
               {{40, -4, 6}, {40, -4, 6}},
               {{-36, 2, 0}, {-36, 2, 0}}};
  for (const TSampling Sampling : {TSampling::S420, TSampling::S422, TSampling::S444}) {
    const TByteVector Intact = TilePicture({Sampling, Grey});
    for (const auto& c : Cases) {
      SCOPED_TRACE(std::string(SamplingName(Sampling)) + " error " + std::to_string(c.Error[0]));
      EXPECT_EQ(MeasuredRealign(WithDcError(Intact, S, c.Error), S, 0).Steps, c.Expected);
    }
  }
}

// Decoders reset their predictors at every restart marker, so the DC error ends at the first
// marker behind S and the candidates behind it show none. Markers in the row above (and in
// front of S) leave its real DC levels to compare with; a marker among the first candidates
// leaves fewer than four of them, and no step.
TEST(MeasuredSteps, RestartMarkersBehindTheDamageEndTheMeasuring) {
  constexpr int W = TTiles::Columns;
  constexpr int S = 2 * W;
  const std::array<std::int16_t, 3> Error{7, -5, 3};
  const struct {
    int Interval;
    std::array<std::int16_t, 3> Expected;
  } Cases[] = {{0, Error}, {W, Error}, {W / 2, {}}, {1, {}}, {3, {}}};
  for (const auto& c : Cases) {
    SCOPED_TRACE("interval " + std::to_string(c.Interval));
    const TByteVector Intact =
        TilePicture({TSampling::S420, [](int m) { return Stripe(m % W); }, true, c.Interval});
    EXPECT_EQ(MeasuredRealign(WithDcError(Intact, S, Error), S, 0).Steps, c.Expected);
  }
}

// A damage MCU beyond the scan: the measuring never ends, the stored steps stay as they were.
TEST(MeasuredSteps, UnreachedDamageStoresNothing) {
  const TByteVector In = Picture(TSampling::S420);
  const TGeometry g(In);
  const TRebuilt Out = Rebuild(In, g.Request(1000, 0, -1, true), {11, 12, 13});
  ASSERT_EQ(Out.Code, 0);
  EXPECT_EQ(Out.Steps, (std::array<std::int16_t, 3>{11, 12, 13}));
  EXPECT_EQ(Out.Bytes, In);
}

// ---- Restart markers ----

// The block count at each restart marker the decoder meets, and the marker codes in order.
struct TRestarts {
  std::int32_t Code = 0;
  std::vector<std::int64_t> Blocks;
  std::vector<std::uint8_t> Markers;
};

TRestarts RestartsOf(std::span<const std::uint8_t> Jpeg) {
  TJpegRecover Engine;
  LoadStreamTables(Engine.Tables(), Jpeg);
  Engine.ReadFrameHeader(Jpeg);
  const TScanTables Tables(Engine.Tables(), ReadCodeSets(Jpeg, FindMarker(Jpeg, 0xDA)));
  TScanReader<TPastEnd::ReadsFF> Reader(Jpeg);
  Reader.InitBits(ScanDataStart(Jpeg));
  TRestarts r;
  TDiscardCoefficients Discard;
  for (TBlockCursor c(Engine.Frame().BlocksY, Engine.Frame().BlocksCb, Engine.Frame().BlocksPerMcu);
       !ReachedScanEnd(Reader, Tables, c.Class(), true); c.Next()) {
    if (c.Class() == 1) {
      if (const std::int64_t At = ResyncAtRestart(Reader); At >= 0) {
        r.Blocks.push_back(c.Blocks());
        r.Markers.push_back(Jpeg[static_cast<std::size_t>(At) + 1]);
      }
    }
    if ((r.Code = DecodeBlock(Reader, Tables, c.Class(), Discard)) != 0) return r;
  }
  return r;
}

// With a restart interval, the output holds a marker in front of every MCU whose number is a
// multiple of the interval from the inserted MCUs up to the first input marker behind them, and
// every input marker at its place in the block sequence, counted past the inserted blocks. When
// the missing MCUs are a whole number of intervals, the input's markers behind the insertion land
// on such MCUs too: the output's markers are then the one sequence decoders expect, D0 to D7 in
// turn, in front of every interval.
TEST(RestartMarkers, OneMarkerInFrontOfEveryInterval) {
  const struct {
    TSampling Sampling;
    int Interval;
    int S;
    int D;
  } Cases[] = {{TSampling::S420, 1, 8, 3},  {TSampling::S420, 2, 7, 4},
               {TSampling::S444, 4, 9, 12}, {TSampling::S444, 3, 12, 30},
               {TSampling::S444, 4, 9, 5},  {TSampling::S420, 3, 6, 4}};
  for (const auto& c : Cases) {
    SCOPED_TRACE(std::string(SamplingName(c.Sampling)) + " interval " + std::to_string(c.Interval) +
                 " S " + std::to_string(c.S) + " D " + std::to_string(c.D));
    const TByteVector In = Picture(c.Sampling, c.Interval);
    const TGeometry g(In);
    const TRebuilt Out = Rebuild(In, g.Request(c.S, c.D));
    ASSERT_EQ(Out.Code, 0);
    const TRestarts Before = RestartsOf(In);
    const TRestarts After = RestartsOf(Out.Bytes);
    ASSERT_EQ(Before.Code, 0);
    ASSERT_EQ(After.Code, 0);
    const auto Code = [&](std::int64_t Mcu) {
      return static_cast<std::uint8_t>(0xD0 + (Mcu / c.Interval - 1) % 8);
    };
    std::vector<std::int64_t> Blocks;
    std::vector<std::uint8_t> Markers;
    for (std::size_t i = 0; i < Before.Blocks.size(); ++i) {
      const std::int64_t Mcu = Before.Blocks[i] / g.K();
      if (Mcu <= c.S) {
        Blocks.push_back(Before.Blocks[i]);
        Markers.push_back(Before.Markers[i]);
        continue;
      }
      // The first input marker behind the insertion; written markers stand in front of it.
      const std::int64_t From = Markers.empty() || Blocks.back() != c.S * g.K() ? c.S : c.S + 1;
      if (Blocks.size() == i) {
        for (std::int64_t m = From; m < Mcu + c.D; ++m) {
          if (m % c.Interval != 0) continue;
          Blocks.push_back(m * g.K());
          Markers.push_back(Code(m));
        }
      }
      const std::int64_t Moved = Mcu + c.D;
      Blocks.push_back(Moved * g.K());
      Markers.push_back(Moved % c.Interval == 0 ? Code(Moved) : Before.Markers[i]);
    }
    EXPECT_EQ(After.Blocks, Blocks);
    EXPECT_EQ(After.Markers, Markers);
    if (c.D % c.Interval == 0) {
      for (std::size_t k = 0; k < After.Blocks.size(); ++k) {
        const auto Mcu = static_cast<std::int64_t>(k + 1) * c.Interval;
        EXPECT_EQ(After.Blocks[k], Mcu * g.K()) << "marker " << k;
        EXPECT_EQ(After.Markers[k], Code(Mcu)) << "marker " << k;
      }
    }
  }
}

// A stream that says it has a restart interval (DRI 1) but holds no marker: markers are written
// into 64 intervals behind the inserted MCUs and no further, so that a stream short of markers
// cannot make the output grow without bound.
TEST(RestartMarkers, WrittenIntoSixtyFourIntervalsAtMost) {
  TByteVector In = Picture(TSampling::S444);  // 12 x 8 = 96 MCUs
  const TByteVector Dri{0xFF, 0xDD, 0x00, 0x04, 0x00, 0x01};
  In.insert(In.begin() + FindMarker(In, 0xDA), Dri.begin(), Dri.end());
  const TGeometry g(In);
  const int S = 9, D = 2;
  const TRebuilt Out = Rebuild(In, g.Request(S, D));
  ASSERT_EQ(Out.Code, 0);
  const TRestarts After = RestartsOf(Out.Bytes);
  ASSERT_EQ(After.Code, 0);
  // In front of the inserted MCUs 9 and 10 and of every MCU up to S + D + 64; none from 76 on,
  // although the output holds 98 MCUs.
  std::vector<std::int64_t> Blocks;
  std::vector<std::uint8_t> Markers;
  for (int m = S; m <= S + D + 64; ++m) {
    Blocks.push_back(m * g.K());
    Markers.push_back(static_cast<std::uint8_t>(0xD0 + (m - 1) % 8));
  }
  EXPECT_EQ(After.Blocks, Blocks);
  EXPECT_EQ(After.Markers, Markers);
}

// ---- The ends of the stream ----

TEST(StreamEnd, TrailingDataAndMissingEndMarker) {
  const TByteVector In = Picture(TSampling::S420);
  const TGeometry g(In);
  const TByteVector Trailing{'t', 'a', 'i', 'l', 0xFF, 0xD9, 0x00};
  TByteVector WithTrailing = In;
  WithTrailing.insert(WithTrailing.end(), Trailing.begin(), Trailing.end());
  const TByteVector Cut(In.begin(), In.end() - 2);

  EXPECT_EQ(Rebuild(WithTrailing, g.Request(4, 0)).Bytes, WithTrailing);
  EXPECT_EQ(Rebuild(Cut, g.Request(4, 0)).Bytes, In);  // FF D9 appended

  // With MCUs inserted the scan grows, and the trailing bytes still follow the new end marker.
  const TRebuilt Shifted = Rebuild(WithTrailing, g.Request(4, 2));
  ASSERT_EQ(Shifted.Code, 0);
  ASSERT_GT(Shifted.Bytes.size(), WithTrailing.size());
  const TByteVector Tail(Shifted.Bytes.end() - static_cast<std::ptrdiff_t>(Trailing.size()) - 2,
                         Shifted.Bytes.end());
  TByteVector ExpectedTail{0xFF, 0xD9};
  ExpectedTail.insert(ExpectedTail.end(), Trailing.begin(), Trailing.end());
  EXPECT_EQ(Tail, ExpectedTail);
}

// 0xFF fill bytes in front of the end marker are no data: the blocks in front of them all come
// through, the marker is written without them.
TEST(StreamEnd, FillBytesInFrontOfTheEndMarker) {
  for (const TSampling s : {TSampling::S420, TSampling::S444}) {
    const TByteVector In = Picture(s, 0, 96, 64, 16);
    const TGeometry g(In);
    for (const int Fill : {1, 2}) {
      TByteVector Filled = In;
      Filled.insert(Filled.end() - 2, static_cast<std::size_t>(Fill), 0xFF);
      EXPECT_EQ(Rebuild(Filled, g.Request(3, 0)).Bytes, In) << SamplingName(s) << " fill " << Fill;
    }
  }
}

// The given length bounds the input: bytes behind it are neither read nor copied.
TEST(StreamEnd, LengthBoundsTheInput) {
  const TByteVector In = Picture(TSampling::S444);
  const TGeometry g(In);
  TByteVector Longer = In;
  Longer.insert(Longer.end(), {0x12, 0x34, 0x56});
  TJpegRecover Engine;
  LoadStreamTables(Engine.Tables(), In);
  std::int16_t y = 0, cb = 0, cr = 0;
  TByteVector Out;
  ASSERT_EQ(Engine.RebuildShifted(Longer, Size(In), g.Request(2, 0), y, cb, cr, Out), 0);
  EXPECT_EQ(Out, In);
  // A length past the buffer is taken as the buffer's.
  ASSERT_EQ(Engine.RebuildShifted(In, Size(In) + 100, g.Request(2, 0), y, cb, cr, Out), 0);
  EXPECT_EQ(Out, In);
}

// ---- Failures ----

struct TFailureCase {
  std::string Name;
  std::int32_t Expected;
  std::function<void(TByteVector&)> Damage;
  std::function<void(TJpegRecover&)> Tweak;
  int Missing = 0;
  std::array<std::int16_t, 3> Steps{};
};

TEST(Failures, EveryResultCodeWithAnEmptyStream) {
  const TByteVector Fixture = Picture(TSampling::S420, 0, 32, 16);
  const auto Sof = [&Fixture] { return static_cast<std::size_t>(FindMarker(Fixture, 0xC0)); };
  const auto NoList = [](int i) {
    return [i](TJpegRecover& e) { e.Tables().FCounts[static_cast<std::size_t>(i)] = 0; };
  };
  const std::vector<TFailureCase> Cases = {
      {"no marker at the start", 1000, [](TByteVector& b) { b.insert(b.begin(), 0x00); }, {}},
      {"0xFF 0x00 where a marker is due",
       1006,
       [](TByteVector& b) {
         b.insert(b.begin() + 2, {0xFF, 0x00});
       },
       {}},
      {"0xFF 0xFF where a marker is due",
       1006,
       [](TByteVector& b) {
         b.insert(b.begin() + 2, {0xFF, 0xFF});
       },
       {}},
      {"12-bit precision", 1007, [&](TByteVector& b) { b[Sof() + 4] = 12; }, {}},
      {"two components", 1008, [&](TByteVector& b) { b[Sof() + 9] = 2; }, {}},
      {"no SOF0 frame header", 4100, [&](TByteVector& b) { b[Sof() + 1] = 0xC1; }, {}},
      {"no luminance DC list", 4000, nullptr, NoList(0)},
      {"no chrominance DC list", 4002, nullptr, NoList(1)},
      {"no luminance AC list", 4001, nullptr, NoList(2)},
      {"no chrominance AC list", 4003, nullptr, NoList(3)},
      {"more flat MCUs than the frame holds", 1998, nullptr, nullptr, 9},
      // A step that takes a DC difference past the largest category of the standard tables.
      {"luminance DC category without a code", 4000, nullptr, nullptr, 0, {-30000, 0, 0}},
      {"Cb DC category without a code", 4002, nullptr, nullptr, 0, {0, 30000, 0}},
      {"Cr DC category without a code", 4002, nullptr, nullptr, 0, {0, 0, -30000}},
  };
  for (const TFailureCase& c : Cases) {
    TByteVector In = Fixture;
    if (c.Damage) c.Damage(In);
    const TGeometry g(Fixture);  // 2 x 1 MCUs
    TShiftRequest Request = g.Request(0, 0);
    Request.Offset = g.Engine.McuOrigin(c.Missing);
    const TRebuilt Out = Rebuild(In, Request, c.Steps, c.Tweak);
    EXPECT_EQ(Out.Code, c.Expected) << c.Name;
    EXPECT_TRUE(Out.Bytes.empty()) << c.Name;
  }
}

// Hand-made streams of two 4:4:4 MCUs whose lists lack a code the insertion of a flat MCU needs:
// DC category 0, or EOB. The blocks of the scan avoid the missing symbol (DC category 1, and 63
// AC values of size 1 where EOB is missing), so the scan itself decodes; the rebuild then fails
// with the code of the class whose list lacks the symbol, instead of writing a code that does
// not exist.
TEST(Failures, ListsWithoutTheCodesOfAFlatBlock) {
  enum TLack { kNone, kYDc, kYAc, kCDc, kCAc };
  struct TCase {
    TLack Lack;
    std::int32_t Expected;
  };
  for (const TCase c : {TCase{kNone, 0}, TCase{kYDc, 4000}, TCase{kYAc, 4001}, TCase{kCDc, 4002},
                        TCase{kCAc, 4003}}) {
    SCOPED_TRACE(static_cast<int>(c.Lack));
    // Full lists: two 2-bit codes (symbol 0 or EOB "00", the other "01"); lacking: one 1-bit code.
    const auto DcTable = [&](std::uint8_t Id, bool Lacks) {
      return Lacks ? HuffmanTable(Id, {1}, {1}) : HuffmanTable(Id, {0, 2}, {0, 1});
    };
    const auto AcTable = [&](std::uint8_t Id, bool Lacks) {
      return Lacks ? HuffmanTable(Id, {1}, {0x01}) : HuffmanTable(Id, {0, 2}, {0x00, 0x01});
    };
    const auto Block = [](bool DcLacks, bool AcLacks) {
      std::string Bits = DcLacks ? "0"
                                   "1"
                                 : "01"
                                   "1";  // DC category 1, value +1
      if (!AcLacks) return Bits + "00";  // EOB
      for (int k = 1; k <= 63; ++k)
        Bits +=
            "0"
            "1";  // 63 values of +1
      return Bits;
    };
    TByteVector Dht = DcTable(0x00, c.Lack == kYDc);
    for (const TByteVector& t : {AcTable(0x10, c.Lack == kYAc), DcTable(0x01, c.Lack == kCDc),
                                 AcTable(0x11, c.Lack == kCAc)}) {
      Dht.insert(Dht.end(), t.begin(), t.end());
    }
    const std::string Y = Block(c.Lack == kYDc, c.Lack == kYAc);
    const std::string Chroma = Block(c.Lack == kCDc, c.Lack == kCAc);
    const std::string Mcu = Y + Chroma + Chroma;
    // Eight MCUs, so that the flat one lands well before the end of the scan, where the reader's
    // look-ahead may stop it an MCU or two early.
    const auto Stream = [&Dht](const std::string& Bits) {
      TStreamBuilder b;
      b.Soi().Segment(0xC4, Dht).Sof0(64, 8, {{1, 0x11}, {2, 0x11}, {3, 0x11}}).Sos();
      return b.Raw(ScanBits(Bits)).Eoi().Bytes();
    };
    std::string Scan;
    for (int m = 0; m < 8; ++m)
      Scan += Mcu;
    const TByteVector In = Stream(Scan);
    const TGeometry g(In);
    EXPECT_EQ(Rebuild(In, g.Request(1, 0)).Code, 0);  // nothing inserted: nothing lacking
    const TRebuilt Out = Rebuild(In, g.Request(1, 1));
    EXPECT_EQ(Out.Code, c.Expected);
    if (c.Expected != 0) {
      EXPECT_TRUE(Out.Bytes.empty());
      continue;
    }
    // The flat MCU is DC symbol 0 "00" and EOB "00" in each of its three blocks.
    const TByteVector Expected = Stream(Mcu +
                                        "0000"
                                        "0000"
                                        "0000" +
                                        Scan.substr(Mcu.size()));
    const std::size_t Prefix = static_cast<std::size_t>(ScanDataStart(In)) + 2 * Mcu.size() / 8;
    ASSERT_GE(Out.Bytes.size(), Prefix);
    EXPECT_TRUE(std::equal(Expected.begin(), Expected.begin() + Prefix, Out.Bytes.begin()));
  }
}

// A list whose code for a symbol is shadowed by an earlier entry (a prefix of it) cannot write
// that symbol: the decoders would read the earlier entry. The rebuild fails instead.
TEST(Failures, ShadowedCodeIsNotWritten) {
  // Luminance DC: symbol 1 "0" and symbol 0 "10"; the scan codes only symbol 1.
  TByteVector Dht = HuffmanTable(0x00, {1, 1}, {1, 0});
  for (const TByteVector& t :
       {HuffmanTable(0x10, {0, 2}, {0x00, 0x01}), HuffmanTable(0x01, {0, 2}, {0, 1}),
        HuffmanTable(0x11, {0, 2}, {0x00, 0x01})}) {
    Dht.insert(Dht.end(), t.begin(), t.end());
  }
  const std::string Mcu = std::string(
                              "0"
                              "1"
                              "00") +
                          "01"
                          "1"
                          "00" +
                          "01"
                          "1"
                          "00";
  TStreamBuilder b;
  b.Soi().Segment(0xC4, Dht).Sof0(64, 8, {{1, 0x11}, {2, 0x11}, {3, 0x11}}).Sos();
  b.Raw(ScanBits(Mcu + Mcu + Mcu + Mcu)).Eoi();
  const TGeometry g(b.Bytes());
  ASSERT_EQ(Rebuild(b.Bytes(), g.Request(1, 1)).Code, 0);
  // An entry "1" for symbol 5 put in front: symbol 0's code "10" now reads as symbol 5.
  const auto Shadow = [](TJpegRecover& e) {
    auto& List = e.Tables().FDcList[0];
    ASSERT_EQ(e.Tables().FCounts[0], 2);
    std::copy_backward(List.begin(), List.begin() + 2, List.begin() + 3);
    List[0] = TDcCode{0x8000, 0x8000, 1, 1, 5};
    e.Tables().FCounts[0] = 3;
  };
  const TRebuilt Out = Rebuild(b.Bytes(), g.Request(1, 1), {}, Shadow);
  EXPECT_EQ(Out.Code, 4000);
  EXPECT_TRUE(Out.Bytes.empty());
}

}  // namespace
}  // namespace vantrel::test
