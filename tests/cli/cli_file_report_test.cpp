// vantrel-cli inspect, run in-process: the analysis report, the stream written with -o, and the
// exit codes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Cli.h"
#include "JpegFixtures.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace vantrel::test {
namespace {

struct TRun {
  int Code = -1;
  std::string Out;
  std::string Err;
};

// Prepends the command name so each test passes only the inspect arguments, and captures both
// output streams in string streams so the report text can be matched exactly without touching the
// console.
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

// Each test gets a fresh temporary folder and its own copy of the corpus photo's bytes, which
// tests copy before damaging, so no case sees another's changes.
class CliInspect : public ::testing::Test {
 protected:
  void SetUp() override {
    photo_ = ReadFileBytes(CorpusDir() / "exif-samples/jpg/gps/DSCN0010.jpg");
  }
  // The file name is part of the input: inspect picks its analysis by the extension (see
  // EveryJpegSpellingIsAnalysed), so each caller names the file for the path it wants tested.
  // Returns the full path as the command-line argument.
  std::string Write(const std::string& name, const TByteVector& bytes) {
    WriteFileBytes(dir_ / name, bytes);
    return (dir_ / name).string();
  }
  TTempDir dir_;
  TByteVector photo_;
};

// Zeroing the first 4096 bytes wipes the start of the file, including the JPEG start-of-image
// marker. The report must still say the header was rebuilt from offset 0, and the output must
// decode to the undamaged photo's pixels.
TEST_F(CliInspect, PhotoWithItsFirstSectorsZeroedIsRebuilt) {
  TByteVector damaged = photo_;
  std::fill(damaged.begin(), damaged.begin() + 4096, 0);
  // The upper-case extension still selects the JPEG analysis.
  const std::string file = Write("damaged.JPG", damaged);
  const std::string output = (dir_ / "out.jpg").string();
  const TRun run = Inspect({file, "--json", "-o", output});
  ASSERT_EQ(run.Code, 0) << run.Err;
  // StartsWith pins the order of the leading JSON fields, not just their presence; "size" is the
  // damaged file's full length, not the length of any stream found in it.
  EXPECT_THAT(run.Out, ::testing::StartsWith(
                           "{\"file\":\"" + file + "\",\"size\":" + std::to_string(damaged.size()) +
                           ",\"analysis\":0,\"header_rebuilt\":true,\"exif_offset\":0,"
                           "\"orphan_scan_pos\":"));
  // The 160x120 embedded image is still listed, because its bytes lie past the zeroed area.
  EXPECT_THAT(run.Out, HasSubstr("\"embedded\":[{\"width\":160,\"height\":120,"));
  const TDecodedJpeg written = DecodeJpeg(ReadFileBytes(output));
  const TDecodedJpeg original = DecodeJpeg(photo_);
  ASSERT_TRUE(written.Ok);
  // Pixels are compared, not bytes: a rebuilt header need not match the lost one byte for byte,
  // only decode to the same image.
  EXPECT_TRUE(written.Pixels == original.Pixels);
}

// Both cases must write exactly the original photo. In behind.jpg, 4096 bytes of 'A' sit in front
// of the Exif stream, and only the stream is written. In sound.thm, the whole file is written
// unchanged.
TEST_F(CliInspect, WrittenStreamIsTheExifStreamOrTheFileItself) {
  TByteVector behind(4096, 0x41);
  behind.insert(behind.end(), photo_.begin(), photo_.end());
  struct TCase {
    std::string Name;
    TByteVector Bytes;
    std::string Facts;
  };
  for (const TCase& c :
       {TCase{"behind.jpg", behind,
              "stream: the Exif stream at offset 4096 (the bytes in front of it are no part of "
              "the photo)\nedits: 0\nresult: the Exif stream taken out, "},
        TCase{"sound.thm", photo_, "edits: 0\nresult: intact, "}}) {
    const std::string output = (dir_ / ("out-" + c.Name)).string();
    const TRun run = Inspect({Write(c.Name, c.Bytes), "-o", output});
    ASSERT_EQ(run.Code, 0) << run.Err;
    // The facts must follow the analysis line directly, so this also checks the order of the
    // report's lines.
    EXPECT_THAT(run.Out, HasSubstr("analysis: a JPEG stream to work on\n" + c.Facts));
    EXPECT_THAT(run.Out, HasSubstr("written: " + output));
    EXPECT_TRUE(ReadFileBytes(output) == photo_) << c.Name;
  }
}

TEST_F(CliInspect, ReportsTheEditsAndTheRepairedStream) {
  TByteVector damaged = photo_;
  // first is a sector index: the integer division rounds down to a sector boundary about 40
  // sectors into the scan data. Suppose the scan started at byte 1000 and a sector were 512 bytes.
  // Then first is (1000 + 20480) / 512 = 41, and bytes 20992 to 22527 are zeroed.
  const std::int64_t first = (ScanDataStart(photo_) + 40 * kSector) / kSector;
  std::fill(damaged.begin() + first * kSector, damaged.begin() + (first + 3) * kSector, 0);
  const std::string output = (dir_ / "repaired.jpg").string();
  const TRun json = Inspect({Write("lost.jpg", damaged), "--json", "-o", output});
  ASSERT_EQ(json.Code, 0) << json.Err;
  // The cut edit reports first + 1, so sectors in the report count from one. It is followed by the
  // realign edit with its damage point.
  EXPECT_THAT(json.Out,
              HasSubstr("\"edits\":[{\"kind\":2,\"first_sector\":" + std::to_string(first + 1) +
                        ",\"sector_count\":3},{\"kind\":6,\"damage\":["));
  EXPECT_THAT(json.Out, HasSubstr("\"repaired\":{\"size\":"));
  // The damaged file's repaired stream keeps the full 640x480 size with status 3. The intact file
  // below reports status 1 and the input's own size.
  EXPECT_THAT(json.Out, HasSubstr(",\"width\":640,\"height\":480,\"status\":3}"));
  const TDecodedJpeg written = DecodeJpeg(ReadFileBytes(output));
  EXPECT_TRUE(written.Ok);
  EXPECT_EQ(written.Height, 480);

  // An intact photo has an empty edit list, and its repaired size equals the file size, so nothing
  // was cut or added.
  const TRun intact = Inspect({Write("intact.jpg", photo_), "--json"});
  EXPECT_THAT(intact.Out,
              HasSubstr("\"edits\":[],\"repaired\":{\"size\":" + std::to_string(photo_.size()) +
                        ",\"width\":640,\"height\":480,\"status\":1}"));
}

// A photo cut off behind its sixth restart marker keeps the 30 MCUs in front of it, three of its
// eight MCU rows; the reports count the five rows lost.
TEST_F(CliInspect, ReportsTheMcuRowsACutOffPhotoLost) {
  TJpegOptions options;
  options.Width = 160;  // 4:2:0: 10 MCUs a row
  options.Height = 128;
  // A restart marker after every five MCUs: behind the sixth marker lie 6 × 5 = 30 MCUs, which
  // fill three rows exactly.
  options.RestartInterval = 5;
  const TByteVector photo = EncodeJpeg(options);
  // The cut offset must be positive, so a photo with fewer markers fails here instead of writing
  // an empty file.
  const std::int64_t cut = BehindRestartMarker(photo, 6);
  ASSERT_GT(cut, 0);
  const std::string file = Write("cut-off.jpg", TByteVector(photo.begin(), photo.begin() + cut));
  const TRun text = Inspect({file});
  ASSERT_EQ(text.Code, 0) << text.Err;
  EXPECT_THAT(text.Out, HasSubstr("edits: 1\n  1. completed: 30 MCUs kept whole, "));
  EXPECT_THAT(text.Out, HasSubstr("result: completed (5 MCU rows lost), "));
  EXPECT_THAT(text.Out, HasSubstr(" bytes, 160x128\nlost MCU rows: 5 "));
  const TRun json = Inspect({file, "--json"});
  EXPECT_THAT(json.Out,
              HasSubstr("\"edits\":[{\"kind\":10,\"kept_mcus\":30,\"lost_mcu_rows\":5}]"));
  // The count appears twice in JSON: inside the edit and as its own member right after the
  // repaired object.
  EXPECT_THAT(json.Out, HasSubstr(",\"status\":3},\"lost_mcu_rows\":5,\"embedded\":"));
  const TRun intact = Inspect({Write("whole.jpg", photo), "--json"});
  // A whole photo reports 0 lost rows in JSON, while the text report leaves the line out entirely
  // (next check).
  EXPECT_THAT(intact.Out, HasSubstr("\"lost_mcu_rows\":0,"));
  EXPECT_THAT(Inspect({Write("whole.jpg", photo)}).Out, Not(HasSubstr("lost MCU rows")));
}

// The text report says in words what the engine found and did; the numbers are in --json.
TEST_F(CliInspect, TextReportSaysWhatWasFoundAndDone) {
  // The same sector arithmetic as ReportsTheEditsAndTheRepairedStream, so the zeroed and text
  // cases damage the same place.
  const std::int64_t first = (ScanDataStart(photo_) + 40 * kSector) / kSector;
  TByteVector zeroed = photo_;
  std::fill(zeroed.begin() + first * kSector, zeroed.begin() + (first + 3) * kSector, 0);
  TByteVector text = photo_;
  const std::string words = "The quick brown fox jumps over the lazy dog. ";
  // Two sectors are overwritten with a repeating English sentence instead of zeros. The report
  // must class the run as text, with a range ending at first + 2 rather than first + 3.
  for (std::int64_t i = 0; i < 2 * kSector; ++i)
    text[static_cast<std::size_t>(first * kSector + i)] =
        static_cast<std::uint8_t>(words[i % words.size()]);
  TByteVector headless = photo_;
  std::fill(headless.begin(), headless.begin() + 4096, 0);
  TByteVector trailing = photo_;
  // 3000 bytes of 0x5A behind the photo. By default they are cut and the result is the photo's
  // size; with --keep-trailing the result is "intact" at the full file size.
  trailing.insert(trailing.end(), 3000, 0x5A);
  // The range separator is an en dash (U+2013); each case appends its own last sector number.
  const std::string cut = "cut sectors " + std::to_string(first + 1) + "\u2013";
  struct TCase {
    std::string Name;
    TByteVector Bytes;
    std::vector<std::string> Extra;
    std::vector<std::string> Said;
  };
  // The empty file and the bare two-byte start marker still exit 0. Their reports say why no
  // picture was found and end with "result: none".
  const std::vector<TCase> cases = {
      {"intact.jpg",
       photo_,
       {},
       {"analysis: a JPEG stream to work on\nedits: 0\nresult: intact, " +
        std::to_string(photo_.size()) + " bytes, 640x480\n"}},
      {"trailing.jpg",
       trailing,
       {},
       {"edits: 0\nresult: trailing data removed, " + std::to_string(photo_.size()) + " bytes"}},
      {"kept.jpg",
       trailing,
       {"--keep-trailing"},
       {"result: intact, " + std::to_string(trailing.size()) + " bytes"}},
      {"zeroed.jpg",
       zeroed,
       {},
       {"edits: 2\n  1. " + cut + std::to_string(first + 3) + " (zero run)\n  2. realigned: ",
        "result: repaired (cut, realign), "}},
      {"text.jpg",
       text,
       {},
       {"  1. " + cut + std::to_string(first + 2) + " (text run)\n",
        "result: repaired (cut, realign), "}},
      {"headless.jpg",
       headless,
       {},
       {"header: rebuilt from the segments in front of the scan at offset ",
        "(the file's start is lost)\n", "result: header rebuilt, "}},
      {"empty.jpg",
       {},
       {},
       {"size: 0 bytes\nanalysis: nothing to analyse: the file is empty\n", "result: none\n"}},
      {"start.jpg",
       {0xFF, 0xD8},
       {},
       {"analysis: no picture: the file ends before a frame and a scan\n", "result: none\n"}},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = {Write(c.Name, c.Bytes)};
    args.insert(args.end(), c.Extra.begin(), c.Extra.end());
    const TRun run = Inspect(args);
    EXPECT_EQ(run.Code, 0) << c.Name << run.Err;
    for (const std::string& said : c.Said)
      EXPECT_THAT(run.Out, HasSubstr(said)) << c.Name;
    // Numeric analysis codes never reach the text report; they appear only under --json.
    EXPECT_THAT(run.Out, Not(HasSubstr("analysis: 0"))) << c.Name;
  }
}

// The realign's words carry the MCUs it inserted and where, as its numbers in --json give them:
// the MCU at the damage point plus the offset, less the damage MCU, in rows of 40 MCUs of 16x8
// pixels (640 pixels wide, 4:2:2).
TEST_F(CliInspect, RealignSaysHowManyMcusWereInsertedWhere) {
  TByteVector damaged = photo_;
  const std::int64_t first = (ScanDataStart(photo_) + 40 * kSector) / kSector;
  std::fill(damaged.begin() + first * kSector, damaged.begin() + (first + 3) * kSector, 0);
  const std::string file = Write("lost.jpg", damaged);
  const std::string json = Inspect({file, "--json"}).Out;
  std::smatch m;
  // The regex captures the damage pixel (x, y) and the offset (ox, oy) from the realign edit. It
  // fails the test, printing the JSON, when the edit or its field order differs.
  ASSERT_TRUE(std::regex_search(
      json, m, std::regex(R"("kind":6,"damage":\[(\d+),(\d+)\],"offset":\[(\d+),(\d+)\])")))
      << json;
  const int x = std::stoi(m[1]), y = std::stoi(m[2]), ox = std::stoi(m[3]), oy = std::stoi(m[4]);
  // MCU index in row-major order for 16x8 MCUs, 40 per row. Say the damage were at (32, 16) with
  // offset (48, 8). Then mcu(80, 24) = 3*40 + 5 = 125, mcu(32, 16) = 2*40 + 2 = 82, and 43 MCUs
  // were inserted.
  const auto mcu = [](int px, int py) { return (py / 8) * 40 + px / 16; };
  const int inserted = mcu(x + ox, y + oy) - mcu(x, y);
  // The expected text below is worded with the plural "MCUs".
  ASSERT_GT(inserted, 1);
  EXPECT_THAT(Inspect({file}).Out, HasSubstr("  2. realigned: " + std::to_string(inserted) +
                                             " MCUs inserted at the MCU at pixel (" +
                                             std::to_string(x) + ", " + std::to_string(y) + ")\n"));
}

// A path that is no file is named for what it is.
TEST_F(CliInspect, WhatIsNoFileIsNamed) {
  const fs::path fifo = dir_ / "pipe.jpg";
  // A POSIX named pipe, readable and writable by the owner only; it exists but is not a regular
  // file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Two links pointing at each other form a loop that can never resolve; the third link points at
  // a name that is never created.
  fs::create_symlink(dir_ / "loop2.jpg", dir_ / "loop1.jpg");
  fs::create_symlink(dir_ / "loop1.jpg", dir_ / "loop2.jpg");
  fs::create_symlink(dir_ / "gone.jpg", dir_ / "dangling.jpg");
  // The temporary folder itself stands in for the folder case.
  const std::string folder = dir_.Path().string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {folder, "Not a file: " + folder + " is a folder"},
      {fifo.string(), "Not a file: " + fifo.string() + " is a FIFO (named pipe)"},
      {(dir_ / "loop1.jpg").string(),
       "Not a file: " + (dir_ / "loop1.jpg").string() + " is a loop of symbolic links"},
      {(dir_ / "dangling.jpg").string(), "Not a file: " + (dir_ / "dangling.jpg").string() +
                                             " is a symbolic link to a missing entry"},
      {(dir_ / "absent.jpg").string(), "File does not exist: " + (dir_ / "absent.jpg").string()},
  };
  for (const auto& [path, message] : cases) {
    const TRun run = Inspect({path});
    // Each case exits 2, writes exactly one line to stderr with the program-name prefix, and
    // writes nothing to stdout.
    EXPECT_EQ(run.Code, 2) << path;
    EXPECT_EQ(run.Err, "vantrel-cli: " + message + "\n");
    EXPECT_TRUE(run.Out.empty());
  }
}

TEST_F(CliInspect, EveryJpegSpellingIsAnalysed) {
  // Extensions are matched without regard to case for jpg, jpeg and thm. The leading newline in
  // the check makes sure the analysis line starts a line of its own.
  for (const std::string name : {"a.jpg", "b.JPEG", "c.jpeg", "d.JpEg", "e.thm"}) {
    const TRun run = Inspect({Write(name, photo_)});
    EXPECT_EQ(run.Code, 0) << name << run.Err;
    EXPECT_THAT(run.Out, HasSubstr("\nanalysis: a JPEG stream to work on\n")) << name;
  }
  // Same bytes, but "jpegx" is not a JPEG spelling, so the analysis is reported as not run.
  EXPECT_THAT(Inspect({Write("f.jpegx", photo_)}).Out, HasSubstr("analysis: not run"));
}

// A .nef file is not analysed (analysis null, no edits, no repaired stream), yet its embedded
// images are still listed.
TEST_F(CliInspect, OtherFilesListOnlyTheirEmbeddedImages) {
  const TRun run = Inspect({Write("raw.nef", photo_), "--json"});
  ASSERT_EQ(run.Code, 0);
  EXPECT_THAT(run.Out, HasSubstr("\"analysis\":null,\"header_rebuilt\":false,\"exif_offset\":-1"));
  EXPECT_THAT(run.Out, HasSubstr("\"edits\":[],\"repaired\":null,"));
  EXPECT_THAT(run.Out, HasSubstr("\"embedded\":[{\"width\":160,\"height\":120,"));
  // Asking to write a stream from a file that was not analysed exits 1 and creates no output file.
  EXPECT_EQ(Inspect({Write("raw2.nef", photo_), "-o", (dir_ / "x.jpg").string()}).Code, 1);
  EXPECT_FALSE(fs::exists(dir_ / "x.jpg"));
}

TEST_F(CliInspect, FailuresAndUsage) {
  // An immediately invoked lambda builds the greyscale JPEG's bytes in place.
  const std::string grey = Write("grey.jpg", [] {
    TJpegOptions options;
    options.Grayscale = true;
    return EncodeJpeg(options);
  }());
  const TRun failed = Inspect({grey, "-o", (dir_ / "never.jpg").string()});
  EXPECT_EQ(failed.Code, 1);
  // The analysis refuses a stream without three colour components, exits 1, and writes no output.
  EXPECT_THAT(failed.Out, HasSubstr("analysis: not three colour components\n"));
  EXPECT_FALSE(fs::exists(dir_ / "never.jpg"));

  // The output's parent folder does not exist, so saving fails with exit 1 after the analysis has
  // run.
  const TRun unwritable =
      Inspect({Write("ok.jpg", photo_), "-o", (dir_ / "missing" / "out.jpg").string()});
  EXPECT_EQ(unwritable.Code, 1);
  EXPECT_THAT(unwritable.Err, HasSubstr("Failed to save: "));

  // Usage errors: no arguments, -o without a value, an unknown option, two input files, a missing
  // file, and a folder. Each exits 2 with nothing on stdout.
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
