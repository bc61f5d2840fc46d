// The shifted rebuild against real photos: each baseline three-component photo of the corpus
// whose whole scan the reader reaches comes back byte for byte when no MCU is missing and the
// steps are 0, its last MCU included; 0xFF fill bytes in front of the end marker may be dropped.
// Photos whose padding bits are not all 1s are skipped, since the rebuild pads with 1s as JPEG
// asks.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>

#include "JPEGRecover.h"
#include "JpegFixtures.h"
#include "ScanStreams.h"

namespace vantrel::test {
namespace {

// True when a and b differ only in bytes that stand directly in front of a marker inside the
// scan (FF D0..D7 or FF D9), each where b has the byte's low bits (at most 7) set to 1 and a does
// not: what padding with 1s changes in a byte that was padded otherwise.
bool DiffersOnlyInPadding(const TByteVector& a, const TByteVector& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    const bool BeforeMarker = i + 2 < a.size() && a[i + 1] == 0xFF &&
                              ((a[i + 2] >= 0xD0 && a[i + 2] <= 0xD7) || a[i + 2] == 0xD9);
    const unsigned Low = (1u << std::bit_width(static_cast<unsigned>(b[i] & ~a[i]))) - 1;
    if (!BeforeMarker || (a[i] & ~b[i]) != 0 || Low > 0x7F || (b[i] & Low) != Low) return false;
  }
  return true;
}

// The photo without the 0xFF fill bytes in front of the end marker of its scan (FF FF D9 becomes
// FF D9): the rebuild writes the marker alone.
TByteVector WithoutFillBytes(TByteVector Photo) {
  const std::int64_t Start = ScanDataStart(Photo);
  for (std::int64_t i = Start; i + 2 < Size(Photo); ++i) {
    if (Photo[i] != 0xFF || Photo[i + 1] != 0xFF) continue;
    std::int64_t k = i + 1;
    while (k < Size(Photo) && Photo[k] == 0xFF)
      ++k;
    if (k < Size(Photo) && Photo[k] == 0xD9) Photo.erase(Photo.begin() + i, Photo.begin() + k - 1);
    break;
  }
  return Photo;
}

class CorpusRebuild : public testing::TestWithParam<std::string> {};

TEST_P(CorpusRebuild, NothingMissingGivesTheFileBack) {
  const TByteVector Photo = ReadFileBytes(GetParam());
  TJpegRecover Engine;
  LoadStreamTables(Engine.Tables(), Photo);
  const TMcuLocation Whole = Engine.LocateMcuAtOffset(Photo, 0);
  if (Whole.Code != 0) {
    GTEST_SKIP() << "not a baseline three-component scan the reader decodes: " << Whole.Code;
  }
  const std::int32_t Rows =
      (Engine.Frame().Height + Engine.Frame().McuHeight - 1) / Engine.Frame().McuHeight;
  const std::int32_t FrameMcus = Rows * Engine.Frame().McusPerRow;
  ASSERT_EQ(Whole.TotalMcus, FrameMcus);
  std::int16_t y = 0, cb = 0, cr = 0;
  TByteVector Out;
  const TShiftRequest Request{{0, 0}, {0, 0}, {0, 0}, false};
  ASSERT_EQ(Engine.RebuildShifted(Photo, Size(Photo), Request, y, cb, cr, Out), 0);
  const TByteVector Want = WithoutFillBytes(Photo);
  if (Out != Want && DiffersOnlyInPadding(Want, Out)) {
    GTEST_SKIP() << "padding bits not all 1s";
  }
  EXPECT_TRUE(Out == Want) << "sizes " << Out.size() << " and " << Want.size();
}

INSTANTIATE_TEST_SUITE_P(Photos, CorpusRebuild, testing::ValuesIn(CorpusJpegFiles()),
                         [](const testing::TestParamInfo<std::string>& Info) {
                           return ParamNameForPath(Info.param, Info.index);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusRebuild);

}  // namespace
}  // namespace vantrel::test
