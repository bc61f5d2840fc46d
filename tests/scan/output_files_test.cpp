// Writing the outputs of a recovery: which existing files may be replaced, numbered names for
// outputs of one run that share a name, failures that leave what was there unchanged, and the
// rules on a case-insensitive file system.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "OutputFiles.h"
#include "OutputNames.h"
#include "TestSupport.h"

using vantrel::TOutputWriter;
using vantrel::TSaveOutcome;
using vantrel::TSaveResult;

namespace fs = std::filesystem;
using vantrel::test::ReadFileBytes;
using vantrel::test::TByteVector;
using vantrel::test::TTempDir;
using vantrel::test::WriteFileBytes;

namespace {

const TByteVector kOld = {'o', 'l', 'd'};
const TByteVector kNew = {'n', 'e', 'w', '!'};

struct TExistingCase {
  const char* What;
  const char* Prefix;
  const char* Existing;  // made before the run; "" for nothing
  bool Listed;           // the scan listed it as a source
  const char* Output;    // the output name asked for
  TSaveOutcome Outcome;
};

// A folder holds one file made before the run; one output is saved.
TEST(OutputFiles, OnlyEarlierOutputsAreReplaced) {
  const TExistingCase cases[] = {
      {"nothing there", "R_", "", false, "R_a.JPG", TSaveOutcome::Saved},
      {"an earlier output", "R_", "R_a.JPG", false, "R_a.JPG", TSaveOutcome::Saved},
      {"prefix in another case", "R_", "r_a.JPG", false, "r_a.JPG", TSaveOutcome::Saved},
      {"a listed source with the prefix", "R_", "R_a.JPG", true, "R_a.JPG", TSaveOutcome::Refused},
      {"empty prefix, a file never listed", "", "a.JPG", false, "a.JPG", TSaveOutcome::Refused},
      {"empty prefix, a listed source", "", "a.JPG", true, "a.JPG", TSaveOutcome::Refused},
      {"empty prefix, nothing there", "", "", false, "a.JPG", TSaveOutcome::Saved},
      {"name without the prefix", "R_", "a.JPG", false, "a.JPG", TSaveOutcome::Refused},
  };
  for (const TExistingCase& c : cases) {
    TTempDir dir;
    const std::string output = (dir / c.Output).string();
    TOutputWriter writer(c.Prefix);
    if (*c.Existing != '\0') {
      WriteFileBytes(dir / c.Existing, kOld);
      if (c.Listed) writer.AddSource((dir / c.Existing).string());
    }
    const TSaveResult result = writer.Save(output, kNew);
    EXPECT_EQ(result.Outcome, c.Outcome) << c.What << ": " << result.Reason;
    EXPECT_EQ(result.Path, output) << c.What;
    const bool saved = c.Outcome == TSaveOutcome::Saved;
    EXPECT_EQ(ReadFileBytes(output), saved ? kNew : kOld) << c.What;
    EXPECT_EQ(result.Reason.empty(), saved) << c.What;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1)
        << c.What << ": no file left beside";
  }
}

// Outputs of one run with one name: each later one gets the next free number, skipping numbered
// names that are taken by files the run may not replace, and replacing earlier numbered outputs.
TEST(OutputFiles, OutputsOfOneRunNeverReplaceEachOther) {
  TTempDir dir;
  const std::string name = (dir / "R_IMG.JPG").string();
  WriteFileBytes(dir / "R_IMG~3.JPG", kOld);  // an earlier run's third output
  TOutputWriter writer("R_");
  const std::vector<std::string> expected = {name, (dir / "R_IMG~2.JPG").string(),
                                             (dir / "R_IMG~3.JPG").string(),
                                             (dir / "R_IMG~4.JPG").string()};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TByteVector bytes(i + 1, static_cast<std::uint8_t>('0' + i));
    const TSaveResult result = writer.Save(name, bytes);
    ASSERT_EQ(result.Outcome, TSaveOutcome::Saved) << i << result.Reason;
    EXPECT_EQ(result.Path, expected[i]);
    EXPECT_EQ(ReadFileBytes(result.Path), bytes);
  }
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(ReadFileBytes(expected[i]).size(), i + 1) << expected[i];

  // With an empty prefix a numbered name held by a file from before the run is passed over.
  TTempDir plain;
  WriteFileBytes(plain / "a~2.JPG", kOld);
  TOutputWriter noPrefix("");
  EXPECT_EQ(noPrefix.Save((plain / "a.JPG").string(), kNew).Path, (plain / "a.JPG").string());
  EXPECT_EQ(noPrefix.Save((plain / "a.JPG").string(), kNew).Path, (plain / "a~3.JPG").string());
  EXPECT_EQ(ReadFileBytes(plain / "a~2.JPG"), kOld);
}

TEST(OutputFiles, FailuresLeaveWhatWasThere) {
  TTempDir dir;
  fs::create_directories(dir / "R_folder.JPG");
  WriteFileBytes(dir / "blocked", kOld);
  TOutputWriter writer("R_");
  const TSaveResult folder = writer.Save((dir / "R_folder.JPG").string(), kNew);
  EXPECT_EQ(folder.Outcome, TSaveOutcome::WriteFailed);
  EXPECT_TRUE(fs::is_directory(dir / "R_folder.JPG"));
  const TSaveResult noFolder = writer.Save((dir / "blocked" / "R_a.JPG").string(), kNew);
  EXPECT_EQ(noFolder.Outcome, TSaveOutcome::NoFolder);
  EXPECT_EQ(ReadFileBytes(dir / "blocked"), kOld);
  EXPECT_EQ(writer.Save("/proc/R_a.JPG", kNew).Outcome, TSaveOutcome::WriteFailed);
  // Nothing but the two entries made above is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
}

// On a FAT file system "Canon_40D.JPG" is the source "Canon_40D.jpg".
TEST(OutputFiles, CaseInsensitiveCardKeepsItsFiles) {
  vantrel::test::TVfatImage card;
  if (!card.Mounted()) GTEST_SKIP() << card.WhyNot();
  const fs::path dir = card.Root();
  WriteFileBytes(dir / "Canon_40D.jpg", kOld);
  WriteFileBytes(dir / "user.jpg", kOld);
  WriteFileBytes(dir / "r_earlier.jpg", kOld);
  TOutputWriter noPrefix("");
  noPrefix.AddSource((dir / "Canon_40D.jpg").string());
  EXPECT_EQ(noPrefix.Save((dir / "Canon_40D.JPG").string(), kNew).Outcome, TSaveOutcome::Refused);
  EXPECT_EQ(noPrefix.Save((dir / "USER.JPG").string(), kNew).Outcome, TSaveOutcome::Refused);
  TOutputWriter prefixed("R_");
  EXPECT_EQ(prefixed.Save((dir / "R_EARLIER.JPG").string(), kNew).Outcome, TSaveOutcome::Saved);
  // The second output of one name in one run, whatever the case of its letters.
  EXPECT_EQ(prefixed.Save((dir / "r_Earlier.jpg").string(), kNew).Path,
            (dir / "r_Earlier~2.jpg").string());
  EXPECT_EQ(ReadFileBytes(dir / "canon_40d.jpg"), kOld);
  EXPECT_EQ(ReadFileBytes(dir / "user.jpg"), kOld);
  EXPECT_EQ(ReadFileBytes(dir / "r_earlier.jpg"), kNew);
}

}  // namespace
