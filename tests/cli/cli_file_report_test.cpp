// vantrel-cli inspect, run in-process: the analysis report, the stream written with -o, and the
// exit codes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Cli.h"
#include "JpegFixtures.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace vantrel::test {
namespace {

struct TRun {
  int Code = -1;
  std::string Out;
  std::string Err;
};

TRun Inspect(std::vector<std::string> args) {
  args.insert(args.begin(), "inspect");
  std::ostringstream out;
  std::ostringstream err;
  TRun run;
  run.Code = vantrel::cli::RunCli(args, out, err, false);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

class CliInspect : public ::testing::Test {
 protected:
  void SetUp() override {
    photo_ = ReadFileBytes(CorpusDir() / "exif-samples/jpg/gps/DSCN0010.jpg");
  }
  std::string Write(const std::string& name, const TByteVector& bytes) {
    WriteFileBytes(dir_ / name, bytes);
    return (dir_ / name).string();
  }
  TTempDir dir_;
  TByteVector photo_;
};

TEST_F(CliInspect, PhotoWithItsFirstSectorsZeroedIsRebuilt) {
  TByteVector damaged = photo_;
  std::fill(damaged.begin(), damaged.begin() + 4096, 0);
  const std::string file = Write("damaged.JPG", damaged);
  const std::string output = (dir_ / "out.jpg").string();
  const TRun run = Inspect({file, "--json", "-o", output});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_THAT(run.Out, ::testing::StartsWith(
                           "{\"file\":\"" + file + "\",\"size\":" + std::to_string(damaged.size()) +
                           ",\"analysis\":0,\"header_rebuilt\":true,\"exif_offset\":0,"
                           "\"orphan_scan_pos\":"));
  EXPECT_THAT(run.Out, HasSubstr("\"embedded\":[{\"width\":160,\"height\":120,"));
  const TDecodedJpeg written = DecodeJpeg(ReadFileBytes(output));
  const TDecodedJpeg original = DecodeJpeg(photo_);
  ASSERT_TRUE(written.Ok);
  EXPECT_TRUE(written.Pixels == original.Pixels);
}

TEST_F(CliInspect, WrittenStreamIsTheExifStreamOrTheFileItself) {
  TByteVector behind(4096, 0x41);
  behind.insert(behind.end(), photo_.begin(), photo_.end());
  struct TCase {
    std::string Name;
    TByteVector Bytes;
    std::string Facts;
  };
  for (const TCase& c : {TCase{"behind.jpg", behind, "exif offset: 4096\n"},
                         TCase{"sound.thm", photo_, "exif offset: -1\n"}}) {
    const std::string output = (dir_ / ("out-" + c.Name)).string();
    const TRun run = Inspect({Write(c.Name, c.Bytes), "-o", output});
    ASSERT_EQ(run.Code, 0) << run.Err;
    EXPECT_THAT(run.Out, HasSubstr("analysis: 0\nheader rebuilt: no\n" + c.Facts));
    EXPECT_THAT(run.Out, HasSubstr("written: " + output));
    EXPECT_TRUE(ReadFileBytes(output) == photo_) << c.Name;
  }
}

TEST_F(CliInspect, ReportsTheEditsAndTheRepairedStream) {
  TByteVector damaged = photo_;
  const std::int64_t first = (ScanDataStart(photo_) + 40 * kSector) / kSector;
  std::fill(damaged.begin() + first * kSector, damaged.begin() + (first + 3) * kSector, 0);
  const std::string output = (dir_ / "repaired.jpg").string();
  const TRun json = Inspect({Write("lost.jpg", damaged), "--json", "-o", output});
  ASSERT_EQ(json.Code, 0) << json.Err;
  EXPECT_THAT(json.Out,
              HasSubstr("\"edits\":[{\"kind\":2,\"first_sector\":" + std::to_string(first + 1) +
                        ",\"sector_count\":3},{\"kind\":6,\"damage\":["));
  EXPECT_THAT(json.Out, HasSubstr("\"repaired\":{\"size\":"));
  EXPECT_THAT(json.Out, HasSubstr(",\"width\":640,\"height\":480,\"status\":3}"));
  const TDecodedJpeg written = DecodeJpeg(ReadFileBytes(output));
  EXPECT_TRUE(written.Ok);
  EXPECT_EQ(written.Height, 480);

  const TRun text = Inspect({Write("lost2.jpg", damaged)});
  EXPECT_THAT(text.Out,
              HasSubstr("edits: 2\n  1. cut sectors " + std::to_string(first + 1) + " to " +
                        std::to_string(first + 3) + "\n  2. realign: damage at ("));
  EXPECT_THAT(text.Out, HasSubstr("repaired: "));

  const TRun intact = Inspect({Write("intact.jpg", photo_), "--json"});
  EXPECT_THAT(intact.Out,
              HasSubstr("\"edits\":[],\"repaired\":{\"size\":" + std::to_string(photo_.size()) +
                        ",\"width\":640,\"height\":480,\"status\":1}"));
}

TEST_F(CliInspect, EveryJpegSpellingIsAnalysed) {
  for (const std::string name : {"a.jpg", "b.JPEG", "c.jpeg", "d.JpEg", "e.thm"}) {
    const TRun run = Inspect({Write(name, photo_)});
    EXPECT_EQ(run.Code, 0) << name << run.Err;
    EXPECT_THAT(run.Out, HasSubstr("\nanalysis: 0\n")) << name;
  }
  EXPECT_THAT(Inspect({Write("f.jpegx", photo_)}).Out, HasSubstr("analysis: not run"));
}

TEST_F(CliInspect, OtherFilesListOnlyTheirEmbeddedImages) {
  const TRun run = Inspect({Write("raw.nef", photo_), "--json"});
  ASSERT_EQ(run.Code, 0);
  EXPECT_THAT(run.Out, HasSubstr("\"analysis\":null,\"header_rebuilt\":false,\"exif_offset\":-1"));
  EXPECT_THAT(run.Out, HasSubstr("\"edits\":[],\"repaired\":null,"));
  EXPECT_THAT(run.Out, HasSubstr("\"embedded\":[{\"width\":160,\"height\":120,"));
  EXPECT_EQ(Inspect({Write("raw2.nef", photo_), "-o", (dir_ / "x.jpg").string()}).Code, 1);
  EXPECT_FALSE(fs::exists(dir_ / "x.jpg"));
}

TEST_F(CliInspect, FailuresAndUsage) {
  const std::string grey = Write("grey.jpg", [] {
    TJpegOptions options;
    options.Grayscale = true;
    return EncodeJpeg(options);
  }());
  const TRun failed = Inspect({grey, "-o", (dir_ / "never.jpg").string()});
  EXPECT_EQ(failed.Code, 1);
  EXPECT_THAT(failed.Out, HasSubstr("analysis: 1008"));
  EXPECT_FALSE(fs::exists(dir_ / "never.jpg"));

  const TRun unwritable =
      Inspect({Write("ok.jpg", photo_), "-o", (dir_ / "missing" / "out.jpg").string()});
  EXPECT_EQ(unwritable.Code, 1);
  EXPECT_THAT(unwritable.Err, HasSubstr("Failed to save: "));

  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                {grey, "-o"},
                                                                {grey, "--bogus"},
                                                                {grey, grey},
                                                                {(dir_ / "absent.jpg").string()},
                                                                {dir_.Path().string()}}) {
    const TRun run = Inspect(args);
    EXPECT_EQ(run.Code, 2) << ::testing::PrintToString(args);
    EXPECT_TRUE(run.Out.empty());
  }
}

}  // namespace
}  // namespace vantrel::test
