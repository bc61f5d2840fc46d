// vantrel-cli scan, run in-process: output lines, JSON Lines, type selection, limits, exit codes
// and the progress line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "CliRun.h"
#include "ScanOptions.h"
#include "TestSupport.h"

using vantrel::TBulkImageInfo;
using vantrel::TBulkRecover;

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using vantrel::test::ReadFileBytes;
using vantrel::test::TTempDir;
using vantrel::test::WriteFileBytes;

namespace {

using TRun = vantrel::test::TCliRun;

// The progress flag is passed through unchanged. Only the progress test sets it to true and
// expects a progress line on stderr. Every other caller keeps the default false, so Err holds only
// messages.
TRun RunCli(const std::vector<std::string>& args, bool progress = false) {
  return vantrel::test::RunCliCommand(args, progress);
}

// The folder holds three copies of one JPEG: a.jpg at the top, b.THM and c.jpeg in sub, plus
// notes.txt. Without -r only a.jpg is reached, and no case in this file finds four files, so
// notes.txt is never counted.
class CliScan : public ::testing::Test {
 protected:
  void SetUp() override {
    // The exact numbers checked below come from this sample: a 100x72 image of 3224 bytes with one
    // 72x51 thumbnail of 1061 bytes. Any other sample breaks those expectations.
    photo_ = ReadFileBytes(vantrel::test::CorpusDir() / "exif-samples/jpg/Olympus_C8080WZ.jpg");
    WriteFileBytes(dir_ / "a.jpg", photo_);
    // The upper-case extension makes "-t thm" find exactly this one file, so type matching ignores
    // case.
    WriteFileBytes(dir_ / "sub" / "b.THM", photo_);
    WriteFileBytes(dir_ / "sub" / "c.jpeg", photo_);
    WriteFileBytes(dir_ / "notes.txt", {'h', 'i'});
  }
  std::string Folder() const { return dir_.Path().string(); }

  TTempDir dir_;
  vantrel::test::TByteVector photo_;
};

// With -r, each of the three files gives one line made of its index, two spaces, the folder path
// and a slash, in the order 1, 2, 3. The outcome line comes fourth and stderr stays empty.
TEST_F(CliScan, HumanOutputListsEachResultFileAndTheOutcome) {
  const TRun run = RunCli({"scan", Folder(), "-r"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  const std::vector<std::string> lines = run.Lines();
  ASSERT_EQ(lines.size(), 4u) << run.Out;
  // This is the thumbnail byte count of the sample, the same 1061 that the JSON test checks.
  const std::string size = std::to_string(1061);
  for (int i = 0; i < 3; ++i) {
    EXPECT_THAT(lines[i], ::testing::StartsWith(std::to_string(i + 1) + "  " + Folder() + "/"));
    EXPECT_THAT(lines[i], HasSubstr("embedded images: 1 (72x51, " + size + " bytes)"));
  }
  EXPECT_EQ(lines[3], "Scanning completed. 3 files found.");
  EXPECT_TRUE(run.Err.empty());
}

// Without -r and with -t jpg, only a.jpg is read, so the output is one record followed by one
// summary object. The record is compared whole, so field order and spelling matter.
TEST_F(CliScan, JsonLinesCarryEveryField) {
  const TRun run = RunCli({"scan", Folder(), "--json", "-t", "jpg"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  const std::vector<std::string> lines = run.Lines();
  ASSERT_EQ(lines.size(), 2u) << run.Out;
  EXPECT_EQ(
      lines[0],
      "{\"index\":1,\"file\":\"" + Folder() +
          "/a.jpg\",\"analysis\":0,\"status\":1,\"header_rebuilt\":false,"
          "\"size\":3224,\"width\":100,\"height\":72,\"thumbnails\":[{\"width\":72,\"height\":51,"
          "\"size\":1061}]}");
  EXPECT_EQ(lines[1], "{\"result\":0,\"message\":\"Scanning completed.\",\"found\":1}");
}

TEST_F(CliScan, TypesChooseWhatIsRead) {
  struct TCase {
    std::vector<std::string> Extra;
    std::string Outcome;
  };
  // Worked counts from the fixture: "jpg" and "jpeg" each reach both a.jpg and c.jpeg, "--max 1"
  // stops after the first file with its own message, "--skip 1" drops one of three leaving 2, and
  // "--max-size 0" finds nothing because every file is larger than 0 MB.
  const std::vector<TCase> cases = {
      {{}, "Scanning completed. 3 files found."},  // every catalogue type but "***"
      {{"-t", "thm"}, "Scanning completed. 1 file found."},
      {{"--types", "JPG,Thm"}, "Scanning completed. 3 files found."},
      {{"-t", "jpeg"}, "Scanning completed. 2 files found."},  // a.jpg and c.jpeg
      {{"-t", "JPEG,thm"}, "Scanning completed. 3 files found."},
      {{"-t", "***"}, "Scanning completed. 3 files found."},
      {{"-t", "nef,dng"}, "Scanning completed. 0 files found."},
      {{"--max", "1"}, "Scanning stopped. Maximum number of file reached. 1 file found."},
      {{"--skip", "1"}, "Scanning completed. 2 files found."},
      {{"--max-size", "0"}, "Scanning completed. 0 files found."},
  };
  for (const TCase& c : cases) {
    // Every case adds -r so the files in sub are reached, and the case's own arguments come after
    // it.
    std::vector<std::string> args = {"scan", Folder(), "-r"};
    args.insert(args.end(), c.Extra.begin(), c.Extra.end());
    const TRun run = RunCli(args);
    EXPECT_EQ(run.Code, 0) << run.Err;
    ASSERT_FALSE(run.Lines().empty());
    // Only the last line is compared, and PrintToString names the failing case in the message.
    EXPECT_EQ(run.Lines().back(), c.Outcome) << ::testing::PrintToString(c.Extra);
  }
}

TEST_F(CliScan, UsageErrorsAndMissingFolderExitWith2) {
  // In order, these are: no arguments, scan without a folder, an unknown command, an unknown
  // option, an unknown type in the list, an empty type list, --max without a value, a negative
  // count, a non-numeric skip, an out-of-range --max-size, two folders and a missing folder. Each
  // must exit 2 with nothing on stdout.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"scan"},
      {"frobnicate", Folder()},
      {"scan", Folder(), "--bogus"},
      {"scan", Folder(), "-t", "jpg,xyz"},
      {"scan", Folder(), "-t", ""},
      {"scan", Folder(), "--max"},
      {"scan", Folder(), "--max", "-1"},
      {"scan", Folder(), "--skip", "12x"},
      {"scan", Folder(), "--max-size", "10000"},
      {"scan", Folder(), Folder()},
      {"scan", (dir_ / "absent").string()},
  };
  for (const auto& args : cases) {
    const TRun run = RunCli(args);
    EXPECT_EQ(run.Code, 2) << ::testing::PrintToString(args);
    EXPECT_TRUE(run.Out.empty()) << run.Out;
    EXPECT_THAT(run.Err, HasSubstr("vantrel-cli: ")) << ::testing::PrintToString(args);
  }
  EXPECT_THAT(RunCli({"scan", (dir_ / "absent").string()}).Err,
              HasSubstr("Folder does not exist."));
  // --help is not a usage error and exits 0.
  EXPECT_EQ(RunCli({"--help"}).Code, 0);
}

// A real file that opens but cannot be read: named on stderr, skipped, and the walk goes on; the
// read error makes the exit code 1.
TEST_F(CliScan, ReadFailureIsNamedAndTheWalkGoesOn) {
  // The sysfs file exists but reading it can fail with an I/O error. The test skips where the file
  // is absent or reads cleanly.
  const char* failing = "/sys/devices/software/power/autosuspend_delay_ms";
  std::error_code error;
  if (!fs::exists(failing, error)) GTEST_SKIP() << failing << " is not available";
  // The link's .jpg name makes the type filter pick it up, so the read is attempted.
  fs::create_symlink(failing, dir_ / "failing.jpg");
  const TRun run = RunCli({"scan", Folder()});
  if (run.Code == 0) GTEST_SKIP() << failing << " reads without error here";
  EXPECT_EQ(run.Code, 1);
  EXPECT_EQ(run.Err, "vantrel-cli: read error: " + (dir_ / "failing.jpg").string() +
                         ": no byte readable (Input/output error), skipped\n"
                         "vantrel-cli: 1 file skipped: 1 unreadable\n");
  // a.jpg is still listed and the walk completes, so a read failure skips only that one file.
  ASSERT_EQ(run.Lines().size(), 2u) << run.Out;
  EXPECT_THAT(run.Lines()[0], HasSubstr("/a.jpg"));
  EXPECT_EQ(run.Lines()[1], "Scanning completed. 1 file found.");
}

// Files that are not read are named on stderr and summed up in one line at the end; the outcome
// on stdout is unchanged. Unreadable files make the exit code 1, files over the size limit do not.
TEST_F(CliScan, SkippedFilesAreNamedAndSummedUp) {
  // All three files are larger than 0 MB, so each is skipped. Size skips alone leave the exit code
  // at 0.
  const TRun large = RunCli({"scan", Folder(), "-r", "--max-size", "0"});
  EXPECT_EQ(large.Code, 0);
  EXPECT_EQ(large.Lines().back(), "Scanning completed. 0 files found.");
  for (const std::string name : {"a.jpg", "sub/b.THM", "sub/c.jpeg"}) {
    EXPECT_THAT(large.Err, HasSubstr("vantrel-cli: " + (dir_ / name).string() +
                                     ": larger than --max-size (0 MB), skipped\n"));
  }
  // The summary comes last on stderr and counts skips by cause.
  EXPECT_THAT(large.Err, ::testing::EndsWith(
                             "vantrel-cli: 3 files skipped: 3 larger than --max-size (0 MB)\n"));

  // Root reads a file without read permission; a sysctl file that only root may write is refused
  // to root as well.
  const fs::path locked = dir_ / "locked.jpg";
  WriteFileBytes(locked, photo_);
  // With no permission bits, an ordinary user cannot open the file. Root still can, so the
  // fallback below links to a sysctl file that is write-only for everyone.
  fs::permissions(locked, fs::perms::none);
  if (std::ifstream(locked).good()) {
    fs::remove(locked);
    fs::create_symlink("/proc/sys/vm/compact_memory", locked);
  }
  // If even the fallback opens, no unreadable file can be made and the rest is skipped.
  if (std::ifstream(locked).good()) GTEST_SKIP() << "every file can be read here";
  const TRun unreadable = RunCli({"scan", Folder()});
  EXPECT_EQ(unreadable.Code, 1);
  // Without -r, a.jpg is still found, so the outcome reads 1 file while the unreadable locked.jpg
  // raises the exit code to 1.
  EXPECT_EQ(unreadable.Lines().back(), "Scanning completed. 1 file found.");
  EXPECT_EQ(unreadable.Err, "vantrel-cli: " + locked.string() +
                                ": cannot be read (Permission denied), skipped\n"
                                "vantrel-cli: 1 file skipped: 1 unreadable\n");
}

// A folder scan without -r that finds no file names the subfolders it left out.
TEST(CliScanHint, SubfoldersLeftOutAreNamed) {
  const vantrel::test::TByteVector photo =
      ReadFileBytes(vantrel::test::CorpusDir() / "exif-samples/jpg/Olympus_C8080WZ.jpg");
  struct TCase {
    std::vector<std::string> Files;
    std::vector<std::string> Extra;
    bool Hint;
  };
  // The hint appears only when -r is absent, no file of the chosen types sits in the folder
  // itself, and a subfolder exists.
  const std::vector<TCase> cases = {
      {{"sub/a.jpg"}, {}, true},
      {{"sub/a.jpg", "notes.txt"}, {}, true},  // no file of the chosen types in the folder
      {{"sub/a.jpg"}, {"-r"}, false},
      {{"a.jpg", "sub/b.jpg"}, {}, false},
      {{"a.jpg"}, {"-t", "thm"}, false},  // no subfolder
  };
  for (const TCase& c : cases) {
    // Each case gets a fresh folder, so files from one case cannot affect the next.
    TTempDir dir;
    for (const std::string& name : c.Files)
      WriteFileBytes(dir / name, photo);
    std::vector<std::string> args = {"scan", dir.Path().string()};
    args.insert(args.end(), c.Extra.begin(), c.Extra.end());
    const TRun run = RunCli(args);
    const std::string context =
        ::testing::PrintToString(c.Files) + ::testing::PrintToString(c.Extra);
    EXPECT_EQ(run.Code, 0) << context;
    // The hint goes to stderr and still leaves the exit code at 0.
    EXPECT_EQ(run.Err, c.Hint ? "vantrel-cli: no files in " + dir.Path().string() +
                                    " itself; add -r to scan its subfolders\n"
                              : "")
        << context;
    ASSERT_FALSE(run.Lines().empty());
    EXPECT_THAT(run.Lines().back(), ::testing::StartsWith("Scanning completed. ")) << context;
  }
}

// A path that is not a folder is named for what it is, by every command that scans one.
TEST_F(CliScan, FileGivenAsFolderIsSaidNotToBeAFolder) {
  // Both scan and recover must reject a file path with exit code 2 and the same message.
  const std::string file = (dir_ / "a.jpg").string();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"scan", file},
        std::vector<std::string>{"recover", file, "-o", (dir_ / "out").string()}}) {
    const TRun run = RunCli(args);
    EXPECT_EQ(run.Code, 2) << args[0];
    EXPECT_EQ(run.Err, "vantrel-cli: Not a folder: " + file + " is a file\n") << args[0];
    EXPECT_TRUE(run.Out.empty()) << args[0];
  }
  // recover must fail before it creates the output folder.
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// --max 0 takes away the count limit, also the desktop program's stand-in of 99,999 files; a
// limit the scanner's counter holds together with any skip count.
TEST(CliScanLimit, MaxZeroSetsNoLimit) {
  TTempDir dir;
  struct TCase {
    std::int32_t Max;
    std::int32_t Skip;
    std::int32_t Stop;  // the count the walk stops at, skipped files included
  };
  // The largest int32 is the counter value that means no limit.
  const std::int32_t none = std::numeric_limits<std::int32_t>::max();
  // Worked cases: Max 5 with Skip 2 stops at 7, because skipped files count toward the walk's
  // counter. Max 0 gives no limit whatever the skip. Max 99999 is kept exactly as given.
  for (const TCase& c :
       {TCase{0, 0, none}, TCase{0, 99999, none}, TCase{5, 2, 7}, TCase{99999, 0, 99999}}) {
    vantrel::cli::TScanOptions options;
    options.Folder = dir.Path().string();
    options.Max = c.Max;
    options.Skip = c.Skip;
    TBulkRecover scanner;
    std::ostringstream err;
    // Progress is off, so nothing is written to err.
    vantrel::cli::TProgress progress(err, false);
    vantrel::cli::RunFolderScan(scanner, options, progress, err,
                                [](std::int32_t, const TBulkImageInfo&) {});
    // FMaxCount is the counter limit the scanner was given, checked directly after the run.
    EXPECT_EQ(scanner.FMaxCount, c.Stop) << c.Max << " " << c.Skip;
  }
}

// Without a terminal, stderr stays empty. With one, "Scanning... " lines appear and end with a
// carriage return and ESC [K, which clears the line. stdout is identical either way, and JSON mode
// shows no progress even on a terminal.
TEST_F(CliScan, ProgressOnlyOnATerminalAndClearedAtTheEnd) {
  const TRun quiet = RunCli({"scan", Folder(), "-r"}, false);
  EXPECT_TRUE(quiet.Err.empty());
  const TRun shown = RunCli({"scan", Folder(), "-r"}, true);
  EXPECT_EQ(shown.Code, 0);
  EXPECT_THAT(shown.Err, HasSubstr("Scanning... "));
  EXPECT_THAT(shown.Err, ::testing::EndsWith("\r\033[K"));
  EXPECT_EQ(shown.Out, quiet.Out);
  const TRun json = RunCli({"scan", Folder(), "-r", "--json"}, true);
  EXPECT_TRUE(json.Err.empty());
  EXPECT_THAT(json.Out, Not(HasSubstr("Scanning...")));
}

}  // namespace
