// The shift reference search: its two activity windows, the candidates they leave, and the
// reference it picks, checked against activities computed from libjpeg-turbo's own coefficients
// and tables on pictures encoded with libjpeg-turbo.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <functional>
#include <tuple>
#include <vector>

#include "JPEGRecover.h"
#include "JpegErrors.h"
#include "JpegFixtures.h"

namespace vantrel::test {
namespace {

constexpr std::int64_t kNone = TJpegRecover::kNoMeasurement;

// ---- Activities from libjpeg-turbo's coefficients ----

// Natural (row-major) index of each zig-zag position, walking the anti-diagonals of the block in
// alternating directions.
std::array<int, 64> ZigzagToNatural() {
  std::array<int, 64> Order{};
  std::size_t k = 0;
  for (int d = 0; d < 15; ++d) {
    for (int i = 0; i <= d; ++i) {
      const int Row = d % 2 == 0 ? d - i : i;
      const int Col = d - Row;
      if (Row < 8 && Col < 8) Order[k++] = Row * 8 + Col;
    }
  }
  return Order;
}

// (64 - k) |coefficient k x quantisation value k| over zig-zag positions k = 1..63.
std::int64_t BlockActivity(const JCOEF* Block, const JQUANT_TBL& Table) {
  static const std::array<int, 64> kNatural = ZigzagToNatural();
  std::int64_t Sum = 0;
  for (int k = 1; k < 64; ++k) {
    const int n = kNatural[static_cast<std::size_t>(k)];
    Sum += (64 - k) * std::abs(std::int64_t{Block[n]} * Table.quantval[n]);
  }
  return Sum;
}

// Adds the activity of every block of component c to its MCU's entry. The quantisation table is
// the one the component's AC table selector names. Fixtures are whole MCUs wide and high.
void AddComponent(jpeg_decompress_struct& cinfo, jvirt_barray_ptr Array, int c,
                  std::vector<std::int64_t>& Mcus) {
  const jpeg_component_info& Comp = cinfo.comp_info[c];
  const JQUANT_TBL& Table = *cinfo.quant_tbl_ptrs[Comp.ac_tbl_no];
  for (JDIMENSION By = 0; By < Comp.height_in_blocks; ++By) {
    const JBLOCKARRAY Row =
        cinfo.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo), Array, By, 1, FALSE);
    for (JDIMENSION Bx = 0; Bx < Comp.width_in_blocks; ++Bx) {
      const std::size_t Mcu =
          (By / Comp.v_samp_factor) * cinfo.MCUs_per_row + Bx / Comp.h_samp_factor;
      Mcus.at(Mcu) += BlockActivity(Row[0][Bx], Table);
    }
  }
}

// The weighted AC activity of every MCU in raster order; empty when libjpeg rejects the stream.
// Nothing with a destructor is created between setjmp and a longjmp.
std::vector<std::int64_t> LibjpegActivities(std::span<const std::uint8_t> Jpeg) {
  std::vector<std::int64_t> Mcus;
  jpeg_decompress_struct cinfo{};
  TJpegErrors Errors;
  cinfo.err = InstallJpegErrors(Errors);
  if (setjmp(Errors.Escape) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return {};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, Jpeg.data(), static_cast<unsigned long>(Jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  jvirt_barray_ptr* Arrays = jpeg_read_coefficients(&cinfo);
  Mcus.assign(std::size_t{cinfo.MCUs_per_row} * cinfo.MCU_rows_in_scan, 0);
  for (int c = 0; c < cinfo.num_components; ++c)
    AddComponent(cinfo, Arrays[c], c, Mcus);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return Mcus;
}

// The same picture with every AC coefficient 0, written by libjpeg with the source's tables and
// restart interval: every MCU then has activity 0.
TByteVector WithoutAc(std::span<const std::uint8_t> Jpeg) {
  jpeg_decompress_struct In{};
  jpeg_compress_struct Out{};
  TJpegErrors Errors;
  In.err = Out.err = InstallJpegErrors(Errors);
  unsigned char* Bytes = nullptr;
  unsigned long Size = 0;
  if (setjmp(Errors.Escape) != 0) {
    jpeg_destroy_compress(&Out);
    jpeg_destroy_decompress(&In);
    std::free(Bytes);
    return {};
  }
  jpeg_create_decompress(&In);
  jpeg_create_compress(&Out);
  jpeg_mem_src(&In, Jpeg.data(), static_cast<unsigned long>(Jpeg.size()));
  jpeg_read_header(&In, TRUE);
  jvirt_barray_ptr* Arrays = jpeg_read_coefficients(&In);
  for (int c = 0; c < In.num_components; ++c) {
    for (JDIMENSION By = 0; By < In.comp_info[c].height_in_blocks; ++By) {
      const JBLOCKARRAY Row =
          In.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&In), Arrays[c], By, 1, TRUE);
      for (JDIMENSION Bx = 0; Bx < In.comp_info[c].width_in_blocks; ++Bx) {
        std::fill(Row[0][Bx] + 1, Row[0][Bx] + DCTSIZE2, JCOEF{0});
      }
    }
  }
  jpeg_mem_dest(&Out, &Bytes, &Size);
  jpeg_copy_critical_parameters(&In, &Out);
  Out.restart_interval = In.restart_interval;
  jpeg_write_coefficients(&Out, Arrays);
  jpeg_finish_compress(&Out);
  jpeg_finish_decompress(&In);
  jpeg_destroy_decompress(&In);
  TByteVector Result(Bytes, Bytes + Size);
  jpeg_destroy_compress(&Out);
  std::free(Bytes);
  return Result;
}

// ---- What the search found ----

// First and last i in 1..W-1 whose two entries are both measured; {0, 0} when there is none.
std::pair<int, int> Candidates(const TJpegRecover::TShiftSearch& Search) {
  std::pair<int, int> Range{0, 0};
  for (std::size_t i = 1; i < Search.Row.size(); ++i) {
    if (Search.Above[i] == kNone || Search.Row[i] == kNone) continue;
    if (Range.first == 0) Range.first = static_cast<int>(i);
    Range.second = static_cast<int>(i);
  }
  return Range;
}

// The best candidate of First..Last by the search's score, from independent activities.
int ExpectedBest(const std::vector<std::int64_t>& Activity, std::int64_t A0, std::int64_t S,
                 int First, int Last, int BlocksPerMcu) {
  int Best = 0;
  std::int64_t Lowest = kNone;
  for (int i = First; i <= Last && First > 0; ++i) {
    const std::int64_t Above = Activity.at(static_cast<std::size_t>(A0 + i));
    const std::int64_t Row = Activity.at(static_cast<std::size_t>(S + i));
    const std::int64_t Score = (Above + Row) / BlocksPerMcu + std::abs(Above - Row);
    if (Score < Lowest) {
      Lowest = Score;
      Best = i;
    }
  }
  return Best;
}

// Every entry of both windows holds the independent activity of its MCU, or kNone for an MCU
// outside 0..Decoded-1 or, in the row-above window, at or behind S.
void ExpectWindowsHold(const TJpegRecover::TShiftSearch& Search,
                       const std::vector<std::int64_t>& Activity, std::int64_t Decoded) {
  const std::int64_t S = Search.DamageMcu;
  const std::int64_t A0 = Search.FirstAbove();
  const auto Of = [&](std::int64_t m) {
    return m >= 0 && m < Decoded ? Activity.at(static_cast<std::size_t>(m)) : kNone;
  };
  for (std::size_t i = 0; i < Search.Row.size(); ++i) {
    const auto I = static_cast<std::int64_t>(i);
    EXPECT_EQ(Search.Above[i], A0 + I < S ? Of(A0 + I) : kNone) << "above, i = " << i;
    EXPECT_EQ(Search.Row[i], Of(S + I)) << "row, i = " << i;
  }
}

// ---- Windows, candidates and reference on whole pictures ----

struct TShiftCase {
  const char* Name;
  TSampling Sampling;
  int Width, Height;
  TPixelPoint Damage;
  std::int32_t OffsetX, OffsetY;
  // Worked out by hand: the damage MCU S, the missing MCUs D, the first MCU of the row-above
  // window, and the range of candidates with both entries measured ({0, 0}: none).
  std::int64_t S, D, A0;
  std::pair<int, int> Range;
  bool Flat = false;  // every AC coefficient 0: all scores equal
  int Best = -1;  // the chosen i when fixed by hand; -1: the best score of the libjpeg activities
};

// MCUs: 4:2:0 16x16, 4:2:2 16x8, 4:4:4 8x8. 128x64 in 4:2:0 is 8 MCUs a row, 4 rows; 80x48 in
// 4:4:4 is 10 a row, 6 rows.
const TShiftCase kShiftCases[] = {
    // D = W: the row-above window is the MCU row right above, MCUs 9..16.
    {"dIsOneRow", TSampling::S420, 128, 64, {16, 32}, 0, 16, 17, 8, 9, {1, 7}},
    // The offset counts by its magnitude: a negated one means the same D.
    {"negatedOffset", TSampling::S420, 128, 64, {16, 32}, 0, -16, 17, 8, 9, {1, 7}},
    // D mod W = 3 with W = 10: the window covers S-7..S-1, so only i = 1..6 qualify.
    {"dModWIsThree", TSampling::S444, 80, 48, {0, 16}, 24, 0, 20, 3, 13, {1, 6}},
    // D = W + 3: the MCU above stands two rows up; again i = 1..6.
    {"dAboveOneRow", TSampling::S444, 80, 48, {40, 16}, 24, 8, 25, 13, 18, {1, 6}},
    // First MCU row: MCUs -4..-1 are never decoded, so i = 1..3 are skipped.
    {"firstRow", TSampling::S444, 80, 48, {32, 0}, 16, 8, 4, 12, -4, {4, 7}},
    // Damage at MCU 0: the whole row-above window lies in front of the picture.
    {"firstMcu", TSampling::S420, 128, 64, {0, 0}, 0, 16, 0, 8, -8, {0, 0}, false, 0},
    // Damage in the last row: MCUs 32.. do not exist, so the row window ends at i = 3.
    {"lastRow", TSampling::S420, 128, 64, {64, 48}, 0, 16, 28, 8, 20, {1, 3}},
    // x + 80 = 160 passes the right edge (128) and wraps into the next MCU row: D = 5 in raster
    // order.
    {"wrapPastRightEdge", TSampling::S420, 128, 64, {80, 16}, 80, 0, 13, 5, 10, {1, 2}},
    // x + 64 = 96 lands exactly on the right edge (96) and wraps: D = 4.
    {"wrapAtRightEdge", TSampling::S422, 96, 32, {32, 8}, 64, 0, 8, 4, 6, {1, 1}},
    // W = 1: i = 0 is never a candidate, so the damage MCU itself comes back.
    {"oneMcuPerRow", TSampling::S444, 8, 48, {0, 16}, 0, 8, 2, 1, 1, {0, 0}, false, 0},
    // All activities 0, all scores equal: the smallest i wins.
    {"allScoresEqual", TSampling::S420, 128, 64, {16, 32}, 0, 16, 17, 8, 9, {1, 7}, true, 1},
};

class ShiftSearchTest : public testing::TestWithParam<std::tuple<TShiftCase, int>> {};

TEST_P(ShiftSearchTest, WindowsAndReferenceFollowTheActivities) {
  const auto& [c, Restart] = GetParam();
  TByteVector Jpeg = EncodeJpeg(
      {.Width = c.Width, .Height = c.Height, .Sampling = c.Sampling, .RestartInterval = Restart});
  if (c.Flat) Jpeg = WithoutAc(Jpeg);
  const std::vector<std::int64_t> Activity = LibjpegActivities(Jpeg);
  ASSERT_FALSE(Activity.empty());
  TJpegRecover Engine;
  ASSERT_EQ(Engine.AnalyseStream(Jpeg, {}), 0);

  const auto Search = Engine.MeasureShiftActivity(Jpeg, c.Damage, c.OffsetX, c.OffsetY);
  ASSERT_TRUE(Search.has_value());
  EXPECT_EQ(Search->DamageMcu, c.S);
  EXPECT_EQ(Search->MissingMcus, c.D);
  EXPECT_EQ(Search->FirstAbove(), c.A0);
  EXPECT_EQ(Candidates(*Search), c.Range);
  ExpectWindowsHold(*Search, Activity, static_cast<std::int64_t>(Activity.size()));
  if (c.Flat) {
    EXPECT_EQ(*std::max_element(Activity.begin(), Activity.end()), 0);
  }

  const int Best = c.Best >= 0 ? c.Best
                               : ExpectedBest(Activity, c.A0, c.S, c.Range.first, c.Range.second,
                                              Engine.Frame().BlocksPerMcu);
  TMemoryStream Stream(Jpeg);
  Stream.Seek(Stream.Size() / 2);  // the search reads from offset 0 whatever the position
  const TPixelPoint Reference = Engine.FindShiftPoint(Stream, c.Damage, c.OffsetX, c.OffsetY);
  const TPixelPoint Expected = Engine.McuOrigin(static_cast<std::int32_t>(c.S + Best));
  EXPECT_EQ(Reference.X, Expected.X);
  EXPECT_EQ(Reference.Y, Expected.Y);
}

INSTANTIATE_TEST_SUITE_P(Pictures, ShiftSearchTest,
                         testing::Combine(testing::ValuesIn(kShiftCases), testing::Values(0, 1, 3)),
                         [](const auto& Info) {
                           return std::string(std::get<0>(Info.param).Name) + "_restart" +
                                  std::to_string(std::get<1>(Info.param));
                         });

// ---- A scan that ends early ----

// The stream cut behind its n-th restart marker, with an EOI appended: with an interval of 1 its
// scan holds MCUs 0..n-1.
TByteVector CutAfterRestart(const TByteVector& Jpeg, int n) {
  std::int64_t Pos = ScanDataStart(Jpeg);
  for (int k = 0; k < n; ++k)
    Pos = FindMarker(Jpeg, static_cast<std::uint8_t>(0xD0 + k % 8), Pos);
  TByteVector Cut = Slice(Jpeg, 0, Pos + 2);
  Cut.insert(Cut.end(), {0xFF, 0xD9});
  return Cut;
}

// Damage at MCU 17 with D = 8 on a 4:2:0 picture of 32 MCUs: candidates whose damage-row MCU
// lies beyond the last decoded MCU are skipped.
TEST(ShiftSearch, CandidatesBeyondTheDecodedMcusAreSkipped) {
  const struct {
    int DecodedMcus;
    std::pair<int, int> Range;
  } kCuts[] = {{20, {1, 2}}, {19, {1, 1}}, {18, {0, 0}}, {17, {0, 0}}, {10, {0, 0}}};
  const TByteVector Whole =
      EncodeJpeg({.Width = 128, .Height = 64, .Sampling = TSampling::S420, .RestartInterval = 1});
  const std::vector<std::int64_t> Activity = LibjpegActivities(Whole);
  ASSERT_EQ(Activity.size(), 32u);
  for (const auto& Cut : kCuts) {
    SCOPED_TRACE(Cut.DecodedMcus);
    const TByteVector Jpeg = CutAfterRestart(Whole, Cut.DecodedMcus);
    TJpegRecover Engine;
    ASSERT_EQ(Engine.AnalyseStream(Jpeg, {}), 0);
    const auto Search = Engine.MeasureShiftActivity(Jpeg, {16, 32}, 0, 16);
    ASSERT_TRUE(Search.has_value());
    EXPECT_EQ(Candidates(*Search), Cut.Range);
    ExpectWindowsHold(*Search, Activity, Cut.DecodedMcus);
    const int Best = ExpectedBest(Activity, 9, 17, Cut.Range.first, Cut.Range.second, 6);
    const TPixelPoint Reference = Engine.FindShiftPoint(TMemoryStream(Jpeg), {16, 32}, 0, 16);
    const TPixelPoint Expected = Engine.McuOrigin(17 + Best);
    EXPECT_EQ(Reference.X, Expected.X);
    EXPECT_EQ(Reference.Y, Expected.Y);
  }
}

// ---- Which quantisation table weighs a block ----

// The offset of the first SOF0's first component entry, and of the first SOS's first selector
// byte.
std::int64_t FrameComponents(const TByteVector& Jpeg) {
  return FindMarker(Jpeg, 0xC0) + 10;
}
std::int64_t ScanSelectors(const TByteVector& Jpeg) {
  return FindMarker(Jpeg, 0xDA) + 6;
}

// The scan header's AC selectors name the quantisation tables, not the frame header's table
// numbers; a selector above 3 names the table of its low two bits, as a DQT table number does.
TEST(ShiftSearch, AcSelectorNamesTheQuantisationTable) {
  const TByteVector Jpeg = EncodeJpeg({.Width = 128, .Height = 64, .Sampling = TSampling::S420});
  const struct {
    const char* Name;
    std::function<void(TByteVector&)> Patch;
  } kPatches[] = {
      {"frameTablesSwapped",
       [](TByteVector& b) {
         const std::int64_t p = FrameComponents(b);  // id, sampling, table: three per component
         b[p + 2] = 1;
         b[p + 5] = 0;
         b[p + 8] = 0;
       }},
      {"chromaAcSelector5",
       [](TByteVector& b) {
         const std::int64_t p = ScanSelectors(b);  // id, selectors: two per component
         b[p + 2] = 0x15;
         b[p + 4] = 0x15;
       }},
  };
  const std::vector<std::int64_t> Activity = LibjpegActivities(Jpeg);
  ASSERT_EQ(Activity.size(), 32u);
  for (const auto& Case : kPatches) {
    SCOPED_TRACE(Case.Name);
    TByteVector Patched = Jpeg;
    Case.Patch(Patched);
    TJpegRecover Engine;
    ASSERT_EQ(Engine.AnalyseStream(Patched, {}), 0);
    const auto Search = Engine.MeasureShiftActivity(Patched, {16, 32}, 0, 16);
    ASSERT_TRUE(Search.has_value());
    ExpectWindowsHold(*Search, Activity, 32);
  }
}

// ---- Streams without a usable frame or scan ----

// Damage (21, 35) is no MCU origin; in 4:2:0 it lies in MCU 17, whose origin is (16, 32).
TEST(ShiftSearch, StreamsWithoutAFrameOrScanGiveTheDamagePointOrItsMcu) {
  const TByteVector Jpeg = EncodeJpeg({.Width = 128, .Height = 64, .Sampling = TSampling::S420});
  const std::int64_t Sof = FindMarker(Jpeg, 0xC0);
  const struct {
    const char* Name;
    TByteVector Stream;
    TPixelPoint Expected;
  } kCases[] = {
      {"empty", {}, {21, 35}},
      {"progressive", EncodeJpeg({.Progressive = true}), {21, 35}},
      // A frame of width 0 has no MCU column to search.
      {"widthZero",
       [&] {
         TByteVector b = Jpeg;
         b[Sof + 7] = b[Sof + 8] = 0;
         return b;
       }(),
       {21, 35}},
      // The frame is read, but the walk stops at a frame header that is not baseline.
      {"precision12",
       [&] {
         TByteVector b = Jpeg;
         b[Sof + 4] = 12;
         return b;
       }(),
       {16, 32}},
      // The scan header is the last thing in the stream: nothing is decoded.
      {"noScanData", Slice(Jpeg, 0, ScanDataStart(Jpeg)), {16, 32}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    TJpegRecover Engine;
    Engine.AnalyseStream(Jpeg, {});
    const TPixelPoint Reference = Engine.FindShiftPoint(TMemoryStream(c.Stream), {21, 35}, 0, 16);
    EXPECT_EQ(Reference.X, c.Expected.X);
    EXPECT_EQ(Reference.Y, c.Expected.Y);
  }
}

}  // namespace
}  // namespace vantrel::test
