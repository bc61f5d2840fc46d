// The gallery's fast 1/8-scale decode on the photo collection: byte for byte libjpeg-turbo's own
// 1/8-scale decode wherever it delivers, and it delivers for the camera photos it is made for.

#include <gtest/gtest.h>

#include "EighthScaleCheck.h"
#include "JpegFixtures.h"

namespace vantrel::test {
namespace {

class CorpusEighthScale : public testing::TestWithParam<std::string> {};

TEST_P(CorpusEighthScale, SameAsLibjpegWhereItDelivers) {
  const TEighthScaleDecodes decodes = DecodeEighthScaleBothWays(ReadFileBytes(GetParam()));
  if (!decodes.Fast) GTEST_SKIP() << "left to libjpeg";
  ASSERT_TRUE(decodes.Library);
  ASSERT_EQ(decodes.FastPicture.Width, decodes.LibraryPicture.Width);
  ASSERT_EQ(decodes.FastPicture.Height, decodes.LibraryPicture.Height);
  EXPECT_TRUE(decodes.FastPicture.Pixels == decodes.LibraryPicture.Pixels);
}

INSTANTIATE_TEST_SUITE_P(Photos, CorpusEighthScale, testing::ValuesIn(CorpusJpegFiles()),
                         [](const testing::TestParamInfo<std::string>& Info) {
                           return ParamNameForPath(Info.param, Info.index);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusEighthScale);

// 4:2:2 with a restart every four MCUs (the 12-megapixel photo of the benchmark), and 4:2:0,
// whose chroma libjpeg scales by 2/8 with its 2x2 inverse DCT.
TEST(CorpusEighthScaleCoverage, CameraPhotosTakeTheFastPath) {
  for (const char* photo :
       {"exif-samples/jpg/tests/42_IndexError.jpg", "exif-samples/jpg/Fujifilm_FinePix_E500.jpg"}) {
    const std::filesystem::path path = CorpusDir() / photo;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no photo collection";
    const TEighthScaleDecodes decodes = DecodeEighthScaleBothWays(ReadFileBytes(path));
    EXPECT_TRUE(decodes.Fast) << photo;
    EXPECT_TRUE(decodes.FastPicture.Pixels == decodes.LibraryPicture.Pixels) << photo;
  }
}

}  // namespace
}  // namespace vantrel::test
