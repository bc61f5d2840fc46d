// vantrel-cli recover, run in-process over a small tree made in code: output names below the
// output folder, embedded images on request, the counts of the final line, the refusal to
// overwrite, failures to write, untouched sources and JSON Lines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CliRun.h"
#include "JpegFixtures.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

namespace vantrel::test {
namespace {

// Adds OutputLines to the shared run result, so per-file lines can be compared as an unordered set
// apart from the summary line.
struct TRun : TCliRun {
  // Every line but the final one, whose order follows the folder listing.
  std::vector<std::string> OutputLines() const {
    std::vector<std::string> lines = Lines();
    if (!lines.empty()) lines.pop_back();
    return lines;
  }
};

// The RunCliCommand result initialises the TCliRun base of TRun.
TRun Recover(const std::vector<std::string>& args) {
  std::vector<std::string> full = {"recover"};
  full.insert(full.end(), args.begin(), args.end());
  return {RunCliCommand(full)};
}

// Every regular file below root, as relative paths, with its bytes.
std::map<std::string, TByteVector> FilesBelow(const fs::path& root) {
  std::map<std::string, TByteVector> files;
  // Errors are ignored, so a missing root gives an empty map instead of an exception, and a
  // listing cut short gives what was seen so far.
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Keys are paths relative to root, so tests compare them with names written below the output
    // folder.
    if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = ReadFileBytes(*it);
  }
  return files;
}

std::vector<std::string> Keys(const std::map<std::string, TByteVector>& files) {
  std::vector<std::string> keys;
  for (const auto& entry : files)
    keys.push_back(entry.first);
  return keys;
}

// A scanned tree: two photos with an Exif thumbnail (one in a subfolder), a raw-like file with a
// preview beside the second photo, and a file of another type.
class CliRecover : public ::testing::Test {
 protected:
  // The seeds give the thumbnail and preview different pixels, so the byte checks can tell the
  // images apart. The same photo is written at top level and in the subfolder, so -r decides
  // whether the second is seen.
  void SetUp() override {
    thumb_ = EncodeJpeg({.Width = 16, .Height = 12, .Seed = 2});
    preview_ = EncodeJpeg({.Width = 32, .Height = 24, .Seed = 3});
    photo_ = InsertAfterSoi(EncodeJpeg({.Width = 64, .Height = 48}), MakeExifApp1(thumb_));
    WriteFileBytes(in_ / "IMG_0002.JPG", photo_);
    WriteFileBytes(in_ / "100CANON" / "IMG_0003.JPG", photo_);
    WriteFileBytes(in_ / "100CANON" / "IMG_0001.CR2", MakeRawContainer(4096, {{1024, preview_}}));
    WriteFileBytes(in_ / "notes.txt", {'h', 'i'});
  }
  std::string In() const { return (root_ / "in").string(); }
  std::string Out() const { return (root_ / "Out").string(); }
  std::string OutPath(const std::string& relative) const { return Out() + "/" + relative; }

  TTempDir root_;
  // in_ is initialised from root_, so root_ must stay declared above it to be constructed first.
  fs::path in_ = root_ / "in";
  TByteVector thumb_;
  TByteVector preview_;
  TByteVector photo_;
};

// Each case clears the output folder first. The default prefix is "R_", and embedded images get
// "_t<n>_<width>x<height>". The prefix " x_ " is trimmed to "x_", and the suffix "_%N" numbers
// embedded images from 1.
TEST_F(CliRecover, OutputsMirrorTheTreeUnderThePrefixAndSuffix) {
  struct TCase {
    std::vector<std::string> Extra;
    std::vector<std::string> Files;  // below the output folder
    std::string Final;
  };
  const std::vector<TCase> cases = {
      {{"-r"},
       {"R_IMG_0002.JPG", "100CANON/R_IMG_0003.JPG"},
       "Recovery finished (2/3 images recovered.)"},
      {{"-r", "--thumbnails"},
       {"R_IMG_0002.JPG", "R_IMG_0002_t1_16x12.JPG", "100CANON/R_IMG_0003.JPG",
        "100CANON/R_IMG_0003_t1_16x12.JPG", "100CANON/R_IMG_0001_t1_32x24.JPG"},
       "Recovery finished (2/3 images recovered, 3 thumbnails extracted.)"},
      {{"-r", "--thumbnails", "--prefix", " x_ ", "--suffix", "_%N"},
       {"x_IMG_0002.JPG", "x_IMG_0002_1.JPG", "100CANON/x_IMG_0003.JPG",
        "100CANON/x_IMG_0003_1.JPG", "100CANON/x_IMG_0001_1.JPG"},
       "Recovery finished (2/3 images recovered, 3 thumbnails extracted.)"},
      {{"-r", "--thumbnails", "-t", "cr2"},  // a raw file gives embedded images only
       {"100CANON/R_IMG_0001_t1_32x24.JPG"},
       "Recovery finished (0/1 images recovered, 1 thumbnails extracted.)"},
      {{"--thumbnails"},  // without -r the subfolder is not scanned
       {"R_IMG_0002.JPG", "R_IMG_0002_t1_16x12.JPG"},
       "Recovery finished (1/1 images recovered, 1 thumbnails extracted.)"},
  };
  for (const TCase& c : cases) {
    const std::string what = ::testing::PrintToString(c.Extra);
    fs::remove_all(Out());
    std::vector<std::string> args = {In(), "-o", Out()};
    args.insert(args.end(), c.Extra.begin(), c.Extra.end());
    const TRun run = Recover(args);
    EXPECT_EQ(run.Code, 0) << what << run.Err;
    // A successful run writes nothing to stderr.
    EXPECT_TRUE(run.Err.empty()) << what << run.Err;
    EXPECT_THAT(Keys(FilesBelow(Out())), UnorderedElementsAreArray(c.Files)) << what;
    std::vector<std::string> saved;
    for (const std::string& file : c.Files)
      saved.push_back("Saved successfully: " + OutPath(file));
    EXPECT_THAT(run.OutputLines(), UnorderedElementsAreArray(saved)) << what;
    ASSERT_FALSE(run.Lines().empty()) << what;
    EXPECT_EQ(run.Lines().back(), c.Final) << what;
  }
}

TEST_F(CliRecover, WrittenBytesAreTheRecoveredStreams) {
  const TRun run = Recover({In(), "-o", Out(), "-r", "--thumbnails"});
  ASSERT_EQ(run.Code, 0) << run.Err;
  const std::map<std::string, TByteVector> files = FilesBelow(Out());
  ASSERT_EQ(files.size(), 5u);
  // An intact photo is written byte for byte; the thumbnail and preview equal the bytes that were
  // embedded.
  EXPECT_EQ(files.at("100CANON/R_IMG_0003.JPG"), photo_);  // an intact photo comes back whole
  EXPECT_EQ(files.at("100CANON/R_IMG_0003_t1_16x12.JPG"), thumb_);
  EXPECT_EQ(files.at("100CANON/R_IMG_0001_t1_32x24.JPG"), preview_);
}

TEST_F(CliRecover, TrailingDataIsCutUnlessKept) {
  TByteVector trailing = photo_;
  const std::string junk = "trailing junk behind the end marker";
  trailing.insert(trailing.end(), junk.begin(), junk.end());
  WriteFileBytes(in_ / "IMG_0002.JPG", trailing);
  // Junk after the end marker is cut by default and kept with --keep-trailing.
  for (const bool keep : {false, true}) {
    fs::remove_all(Out());
    std::vector<std::string> args = {In(), "-o", Out()};
    if (keep) args.push_back("--keep-trailing");
    const TRun run = Recover(args);
    ASSERT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(ReadFileBytes(OutPath("R_IMG_0002.JPG")), keep ? trailing : photo_) << keep;
  }
}

TEST_F(CliRecover, RefusesWhenOutputsMayReplaceEntries) {
  struct TCase {
    const char* What;
    std::vector<std::string> Files;    // made below the output folder first
    std::vector<std::string> Folders;  // likewise
    std::vector<std::string> Extra;
    bool Refused;
  };
  // The prefix is matched without regard to case, and it applies to folders and to a name equal to
  // the prefix. With -r it also applies to mirrored subfolders; with an empty prefix, any entry
  // counts. A name that only contains the prefix, or sits in a subfolder that is not mirrored,
  // does not count.
  const std::vector<TCase> cases = {
      {"a prefixed file, any case", {"r_old.txt"}, {}, {}, true},
      {"a prefixed folder", {}, {"R_folder"}, {}, true},
      {"a prefixed name without a dot", {"R_"}, {}, {}, true},
      {"a prefixed file in a mirrored subfolder", {"100CANON/R_IMG_0003.JPG"}, {}, {"-r"}, true},
      {"any entry with an empty prefix", {"IMG.JPG"}, {}, {"--prefix", ""}, true},
      {"names without the prefix", {"IMG.JPG", "XR_a.jpg", "other/R_x.JPG"}, {}, {}, false},
  };
  for (const TCase& c : cases) {
    for (const bool overwrite : {false, true}) {
      fs::remove_all(Out());
      fs::create_directories(Out());
      for (const std::string& file : c.Files)
        WriteFileBytes(OutPath(file), {7});
      for (const std::string& folder : c.Folders)
        fs::create_directories(OutPath(folder));
      const std::map<std::string, TByteVector> before = FilesBelow(Out());
      std::vector<std::string> args = {In(), "-o", Out()};
      args.insert(args.end(), c.Extra.begin(), c.Extra.end());
      if (overwrite) args.push_back("--overwrite");
      const TRun run = Recover(args);
      const std::string what = std::string(c.What) + (overwrite ? " --overwrite" : "");
      // A refusal exits 3, writes nothing to stdout, names --overwrite on stderr, and leaves the
      // output tree unchanged. With --overwrite every case runs and exits 0.
      if (c.Refused && !overwrite) {
        EXPECT_EQ(run.Code, 3) << what;
        EXPECT_TRUE(run.Out.empty()) << what << run.Out;
        EXPECT_THAT(run.Err, HasSubstr("--overwrite")) << what;
        EXPECT_EQ(FilesBelow(Out()), before) << what;
      } else {
        EXPECT_EQ(run.Code, 0) << what << run.Err;
        // With an empty prefix the main output keeps the source's own name.
        EXPECT_TRUE(fs::exists(OutPath(c.Extra == std::vector<std::string>{"--prefix", ""}
                                           ? "IMG_0002.JPG"
                                           : "R_IMG_0002.JPG")))
            << what;
      }
    }
  }
}

TEST_F(CliRecover, RefusesTheScannedFolderWithAnEmptyPrefix) {
  const std::map<std::string, TByteVector> before = FilesBelow(In());
  // The output folder is the scanned folder. The prefix of spaces trims to empty, as " x_ " was
  // trimmed, so any entry would match and the run is refused. The trailing slash on the input does
  // not hide that the two folders are the same.
  const TRun run = Recover({In() + "/", "-o", In(), "--prefix", "  "});
  EXPECT_EQ(run.Code, 3);
  EXPECT_TRUE(run.Out.empty()) << run.Out;
  EXPECT_THAT(run.Err, HasSubstr("vantrel-cli: "));
  EXPECT_EQ(FilesBelow(In()), before);
}

TEST_F(CliRecover, OutputFolderIsCreatedWithAllMissingLevels) {
  const std::string deep = Out() + "/a/b";
  const TRun run = Recover({In(), "-o", deep});
  ASSERT_EQ(run.Code, 0) << run.Err;
  // All missing levels of the output path are created before anything is written.
  EXPECT_EQ(ReadFileBytes(deep + "/R_IMG_0002.JPG"), photo_);
}

TEST_F(CliRecover, FailuresToWriteAreReportedAndTheRunGoesOn) {
  // A file where the subfolder must go, and a folder where a main image must go.
  WriteFileBytes(OutPath("100CANON"), {1});
  fs::create_directories(OutPath("R_IMG_0002.JPG"));
  // The same blocked tree serves both passes. --overwrite is needed because the folder named
  // R_IMG_0002.JPG starts with the prefix, and because the first pass leaves its saved thumbnail
  // behind.
  for (const bool json : {false, true}) {
    std::vector<std::string> args = {In(), "-o", Out(), "-r", "--thumbnails", "--overwrite"};
    if (json) args.push_back("--json");
    const TRun run = Recover(args);
    EXPECT_EQ(run.Code, 1);
    // The file named 100CANON blocks all three outputs below it, and the folder blocks the main
    // image. Only the top-level thumbnail is saved. Each failure is named on stderr and listed on
    // stdout, and the run exits 1.
    const std::vector<std::string> failed = {
        OutPath("R_IMG_0002.JPG"), OutPath("100CANON/R_IMG_0003.JPG"),
        OutPath("100CANON/R_IMG_0003_t1_16x12.JPG"), OutPath("100CANON/R_IMG_0001_t1_32x24.JPG")};
    const std::string saved = OutPath("R_IMG_0002_t1_16x12.JPG");
    std::vector<std::string> expected;
    for (const std::string& path : failed) {
      expected.push_back(json ? "{\"failed\":\"" + path + "\"}" : "Failed to save: " + path);
      EXPECT_THAT(run.Err, HasSubstr("vantrel-cli: cannot write " + path));
    }
    expected.push_back(json ? "{\"saved\":\"" + saved + "\"}" : "Saved successfully: " + saved);
    EXPECT_THAT(run.OutputLines(), UnorderedElementsAreArray(expected)) << json;
    EXPECT_EQ(run.Lines().back(),
              json ? "{\"recovered\":0,\"selected\":3,\"extracted\":1,\"message\":\"Recovery "
                     "finished (0/3 images recovered, 1 thumbnails extracted.)\"}"
                   : "Recovery finished (0/3 images recovered, 1 thumbnails extracted.)");
  }
}

// Content plus modification time in nanoseconds, so a rewrite with identical bytes still shows up
// as a change. The defaulted == compares both.
struct TSourceState {
  TByteVector Bytes;
  std::int64_t ModifiedNs = 0;
  bool operator==(const TSourceState&) const = default;
};

std::map<std::string, TSourceState> SourceStates(const fs::path& root) {
  std::map<std::string, TSourceState> states;
  for (const auto& [name, bytes] : FilesBelow(root)) {
    struct stat st {};
    EXPECT_EQ(::stat((root / name).c_str(), &st), 0);
    // st_mtim is the POSIX nanosecond timestamp; seconds and nanoseconds are joined into one
    // count.
    states[name] = {bytes, std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
  }
  return states;
}

TEST_F(CliRecover, SourcesAreNeverModified) {
  struct TCase {
    std::vector<std::string> Extra;
    std::vector<std::string> Failed;  // outputs that would be sources
    std::string Final;
  };
  // Outputs go into the scanned folder itself. With the default prefix they sit beside the sources
  // under R_ names. Both main photos and the raw file are selected, so three are counted.
  const std::vector<TCase> cases = {
      {{}, {}, "Recovery finished (2/3 images recovered, 3 thumbnails extracted.)"},
      // Asked to overwrite, with no prefix, a main image would replace its own source, and the
      // raw file's base output path is the raw file itself: none of them counts.
      {{"--prefix", "", "--overwrite"},
       {"IMG_0002.JPG", "100CANON/IMG_0003.JPG"},
       "Recovery finished (0/3 images recovered, 3 thumbnails extracted.)"},
  };
  for (const TCase& c : cases) {
    const std::map<std::string, TSourceState> before = SourceStates(in_);
    std::vector<std::string> args = {In(), "-o", In(), "-r", "--thumbnails"};
    args.insert(args.end(), c.Extra.begin(), c.Extra.end());
    const TRun run = Recover(args);
    // Failures are expected only in the empty-prefix case, where the main outputs would be their
    // own sources.
    EXPECT_EQ(run.Code, c.Failed.empty() ? 0 : 1) << run.Err;
    for (const std::string& failed : c.Failed)
      EXPECT_THAT(run.Out, HasSubstr("Failed to save: " + In() + "/" + failed + "\n"));
    ASSERT_FALSE(run.Lines().empty());
    EXPECT_EQ(run.Lines().back(), c.Final);
    std::map<std::string, TSourceState> after = SourceStates(in_);
    for (const auto& [name, state] : before) {
      ASSERT_TRUE(after.count(name)) << name;
      EXPECT_TRUE(after.at(name) == state) << name;
    }
    // More files afterwards proves outputs were written into the same folder.
    EXPECT_GT(after.size(), before.size());  // the outputs sit beside their sources
    // Outputs are removed, so the next case's before state holds only the sources.
    for (const auto& [name, state] : after) {
      if (!before.count(name)) fs::remove(in_ / name);
    }
  }
}

// A file that existed before the run is replaced only when it is an earlier output: the prefix
// is not empty, its name starts with the prefix and the scan did not list it. Every case runs
// with --overwrite; the scanned folder is "in" without its subfolders.
TEST_F(CliRecover, OnlyEarlierOutputsAreReplaced) {
  struct TCase {
    const char* What;
    std::vector<std::string> Extra;
    std::string Output;    // below the root
    std::string Existing;  // below the root, made before the run
    bool Replaced;
    std::string Final;
  };
  const TByteVector old = {'o', 'l', 'd'};
  // The THM file holds the thumbnail's bytes, and its output name IMG_0002.JPG is the full-size
  // photo beside it.
  WriteFileBytes(in_ / "IMG_0002.THM", thumb_);
  const std::vector<TCase> cases = {
      {"only THM files scanned: the full-size photo of that name is never listed",
       {"-t", "thm", "--prefix", ""},
       "in",
       "in/IMG_0002.JPG",
       false,
       "Recovery finished (0/1 images recovered.)"},
      {"the first result skipped: the photo or its THM file is never listed",
       {"-t", "jpg,thm", "--skip", "1", "--prefix", ""},
       "in",
       "in/IMG_0002.JPG",
       false,
       "Recovery finished (0/1 images recovered.)"},
      {"a file of the user's with the output's name, empty prefix",
       {"-t", "jpg", "--prefix", ""},
       "Out",
       "Out/IMG_0002.JPG",
       false,
       "Recovery finished (0/1 images recovered.)"},
      {"an earlier output",
       {"-t", "jpg"},
       "Out",
       "Out/R_IMG_0002.JPG",
       true,
       "Recovery finished (1/1 images recovered.)"},
      {"an earlier output in a folder inside the scanned tree",
       {"-t", "jpg"},
       "in/out",
       "in/out/R_IMG_0002.JPG",
       true,
       "Recovery finished (1/1 images recovered.)"},
  };
  for (const TCase& c : cases) {
    fs::remove_all(root_ / "Out");
    fs::remove_all(in_ / "out");
    const fs::path existing = root_ / c.Existing;
    // When the existing entry is the source photo, its own bytes are written back unchanged;
    // otherwise "old" stands in for an earlier file.
    const TByteVector before = fs::exists(existing) ? ReadFileBytes(existing) : old;
    WriteFileBytes(existing, before);
    // Without -r, the in/out folder of the last case is not scanned, so its R_ file is never
    // listed.
    std::vector<std::string> args = {In(), "-o", (root_ / c.Output).string(), "--overwrite"};
    args.insert(args.end(), c.Extra.begin(), c.Extra.end());
    const TRun run = Recover(args);
    const std::string line =
        (c.Replaced ? "Saved successfully: " : "Failed to save: ") + existing.string();
    EXPECT_EQ(run.Code, c.Replaced ? 0 : 1) << c.What << run.Err;
    // Exactly one per-file line, naming the existing path as saved or failed.
    EXPECT_EQ(run.OutputLines(), std::vector<std::string>{line}) << c.What;
    ASSERT_FALSE(run.Lines().empty()) << c.What;
    EXPECT_EQ(run.Lines().back(), c.Final) << c.What;
    // The bytes change exactly when the case expects a replacement.
    EXPECT_EQ(ReadFileBytes(existing) == before, !c.Replaced) << c.What;
  }
  // After all cases, including two that aimed their output at it, the source photo is unchanged.
  EXPECT_EQ(ReadFileBytes(in_ / "IMG_0002.JPG"), photo_);
}

// Outputs of one run that get one name: a photo and its THM file, and two embedded images under a
// suffix without %n. Each later one is numbered, written and counted.
TEST_F(CliRecover, OutputsOfOneRunNeverReplaceEachOther) {
  const fs::path in = root_ / "pair";
  const TByteVector thm = EncodeJpeg({.Width = 24, .Height = 16, .Seed = 5});
  WriteFileBytes(in / "IMG.JPG", photo_);
  WriteFileBytes(in / "IMG.thm", thm);
  // Two identical previews at different offsets in one raw container, so both embedded outputs get
  // the same name.
  WriteFileBytes(in / "RAW.CR2", MakeRawContainer(8192, {{1024, preview_}, {4096, preview_}}));
  const TRun run = Recover({in.string(), "-o", Out(), "--thumbnails", "--suffix", "_p"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  // A later duplicate gets "~2" before the extension. R_IMG_p.JPG is the photo's Exif thumbnail;
  // the THM has no embedded image.
  const std::vector<std::string> files = {"R_IMG.JPG", "R_IMG~2.JPG", "R_IMG_p.JPG", "R_RAW_p.JPG",
                                          "R_RAW_p~2.JPG"};
  EXPECT_THAT(Keys(FilesBelow(Out())), UnorderedElementsAreArray(files));
  std::vector<std::string> saved;
  for (const std::string& file : files)
    saved.push_back("Saved successfully: " + OutPath(file));
  EXPECT_THAT(run.OutputLines(), UnorderedElementsAreArray(saved));
  EXPECT_EQ(run.Lines().back(),
            "Recovery finished (2/3 images recovered, 3 thumbnails extracted.)");
  const std::vector<TByteVector> photos = {ReadFileBytes(OutPath("R_IMG.JPG")),
                                           ReadFileBytes(OutPath("R_IMG~2.JPG"))};
  // Unordered, because which of the photo and the THM gets the plain name follows the listing
  // order.
  EXPECT_THAT(photos, ::testing::UnorderedElementsAre(photo_, thm));
  EXPECT_EQ(ReadFileBytes(OutPath("R_RAW_p~2.JPG")), preview_);
}

// On a FAT card the output name "Canon_40D.JPG" is the source "Canon_40D.jpg" itself.
TEST_F(CliRecover, CaseInsensitiveCardKeepsItsSources) {
  TVfatImage card;
  // Needs a mounted FAT image; otherwise the test is skipped with the reason given.
  if (!card.Mounted()) GTEST_SKIP() << card.WhyNot();
  const fs::path dcim = card.Root() / "DCIM";
  WriteFileBytes(dcim / "Canon_40D.jpg", photo_);
  WriteFileBytes(dcim / "Canon_40D.thm", thumb_);
  // Output equals input with an empty prefix and --overwrite. Each output name differs from a
  // source only in case, so on FAT it is that source.
  const TRun run = Recover({dcim.string(), "-o", dcim.string(), "--prefix", "", "--overwrite"});
  EXPECT_EQ(run.Code, 1);
  // These reads succeed only because FAT ignores case. They show both sources keep their bytes and
  // no new entry appears.
  EXPECT_EQ(ReadFileBytes(dcim / "canon_40d.jpg"), photo_);
  EXPECT_EQ(ReadFileBytes(dcim / "CANON_40D.THM"), thumb_);
  EXPECT_THAT(Keys(FilesBelow(dcim)),
              UnorderedElementsAreArray({"Canon_40D.jpg", "Canon_40D.thm"}));
  EXPECT_EQ(run.Lines().back(), "Recovery finished (0/2 images recovered.)");
}

TEST_F(CliRecover, UsageErrorsAndMissingFoldersExitWith2) {
  // A regular file used as the output path is one of the usage cases below.
  WriteFileBytes(root_ / "file", {1});
  const std::vector<std::vector<std::string>> cases = {
      {In()},
      {In(), "-o"},
      {"-o", Out()},
      {In(), "-o", Out(), "--prefix", "a/b"},
      {In(), "-o", Out(), "--suffix", "/../%n"},
      {In(), "-o", Out(), "--bogus"},
      {In(), "-o", Out(), "--max", "x"},
      {In(), "-o", (root_ / "file").string()},
      {(root_ / "absent").string(), "-o", Out()},
  };
  // Each case exits 2 with nothing on stdout and a prefixed message on stderr. The prefix may not
  // hold a separator, and the suffix may not climb out of the folder.
  for (const auto& args : cases) {
    const TRun run = Recover(args);
    EXPECT_EQ(run.Code, 2) << ::testing::PrintToString(args);
    EXPECT_TRUE(run.Out.empty()) << run.Out;
    EXPECT_THAT(run.Err, HasSubstr("vantrel-cli: ")) << ::testing::PrintToString(args);
  }
  EXPECT_THAT(Recover({(root_ / "absent").string(), "-o", Out()}).Err,
              HasSubstr("Folder does not exist."));
  // None of the refused runs created the output folder.
  EXPECT_FALSE(fs::exists(Out()));
}

TEST_F(CliRecover, ReadFailureIsNamedAndTheOtherFilesAreRecovered) {
  // A kernel attribute file that is listed but whose read can fail. The test is skipped when it is
  // missing or reads without error.
  const char* failing = "/sys/devices/software/power/autosuspend_delay_ms";
  std::error_code error;
  if (!fs::exists(failing, error)) GTEST_SKIP() << failing << " is not available";
  fs::create_symlink(failing, in_ / "failing.jpg");
  const TRun run = Recover({In(), "-o", Out()});
  if (run.Code == 0) GTEST_SKIP() << failing << " reads without error here";
  EXPECT_EQ(run.Code, 1);
  // The read failure is named on stderr and sets exit 1. The final line counts only the photo
  // beside it, which is still recovered.
  EXPECT_THAT(run.Err, HasSubstr("read error: " + (in_ / "failing.jpg").string()));
  // The walk went on: the photo beside it is recovered.
  EXPECT_EQ(run.Lines().back(), "Recovery finished (1/1 images recovered.)");
  EXPECT_EQ(ReadFileBytes(OutPath("R_IMG_0002.JPG")), photo_);
}

}  // namespace
}  // namespace vantrel::test
