// The decoding core against real photos: every baseline three-component photo of the corpus that
// libjpeg-turbo decodes cleanly is decoded to the end of its scan by LocateMcuAtOffset; other
// files are skipped. Every MCU of the frame must be decoded, the last one in front of the end
// marker too, although the reader's position reaches the marker while that MCU's last blocks
// still wait in its window.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "JPEGRecover.h"
#include "JpegFixtures.h"
#include "ScanStreams.h"

namespace vantrel::test {
namespace {

bool IsFrameHeader(std::uint8_t Code) {
  return Code >= 0xC0 && Code <= 0xCF && Code != 0xC4 && Code != 0xC8 && Code != 0xCC;
}

// Offset of the first frame header of the stream's own header (Exif thumbnails inside APP1 are
// passed over with their segment); -1 when the walk meets an SOS or a non-marker first.
std::int64_t FirstFrameHeader(std::span<const std::uint8_t> b) {
  std::int64_t Pos = 2;
  while (Pos + 3 < Size(b) && ByteAt(b, Pos) == 0xFF && ByteAt(b, Pos + 1) != 0xDA) {
    if (IsFrameHeader(ByteAt(b, Pos + 1))) return Pos;
    Pos += 2 + Be16At(b, Pos + 2);
  }
  return -1;
}

bool IsBaselineColourPhoto(const TByteVector& b) {
  if (ByteAt(b, 0) != 0xFF || ByteAt(b, 1) != 0xD8) return false;
  const std::int64_t Frame = FirstFrameHeader(b);
  if (Frame < 0 || ByteAt(b, Frame + 1) != 0xC0) return false;
  return ByteAt(b, Frame + 4) == 8 && ByteAt(b, Frame + 9) == 3;
}

class CorpusScan : public testing::TestWithParam<std::string> {};

TEST_P(CorpusScan, WholeScanDecodes) {
  const TByteVector Photo = ReadFileBytes(GetParam());
  if (!IsBaselineColourPhoto(Photo)) GTEST_SKIP() << "not a baseline three-component stream";
  if (!DecodeJpeg(Photo).Ok) GTEST_SKIP() << "libjpeg-turbo reports damage";
  TJpegRecover Engine;
  LoadStreamTables(Engine.Tables(), Photo);
  const TMcuLocation Got = Engine.LocateMcuAtOffset(Photo, 0);
  ASSERT_EQ(Got.Code, 0);
  const std::int32_t Rows =
      (Engine.Frame().Height + Engine.Frame().McuHeight - 1) / Engine.Frame().McuHeight;
  const std::int32_t Mcus = Rows * Engine.Frame().McusPerRow;
  EXPECT_EQ(Got.TotalMcus, Mcus);
}

INSTANTIATE_TEST_SUITE_P(Photos, CorpusScan, testing::ValuesIn(CorpusJpegFiles()),
                         [](const testing::TestParamInfo<std::string>& Info) {
                           return ParamNameForPath(Info.param, Info.index);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusScan);

}  // namespace
}  // namespace vantrel::test
