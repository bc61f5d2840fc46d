// What the repair made of a main image, in words: the outcome of each kind of edit list and
// start, and the scanner's records carrying what a folder scan did to each file.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "BulkRecover.h"
#include "JpegFixtures.h"
#include "RepairWords.h"
#include "TestSupport.h"

namespace vantrel::test {
namespace {

// A sector-cut edit, with the first sector in Param1 and the count in Param2. Cut(0, 0) is the
// empty cut the cases use.
TRepairEdit Cut(std::int32_t first, std::int32_t count) {
  TRepairEdit e;
  e.Kind = TRepairEdit::kSectorCut;
  e.Param1 = first;
  e.Param2 = count;
  return e;
}

// Param1 stays 480 in every case; the words depend on Param2. The cases show 0 lost rows read as
// "end marker added", and 1 as the singular "row".
TRepairEdit Completion(std::int32_t lostRows) {
  TRepairEdit e;
  e.Kind = TRepairEdit::kCompletion;
  e.Param1 = 480;
  e.Param2 = lostRows;
  return e;
}

// The expected texts mention no parameter of these kinds, so one fixed value serves for all of
// them.
TRepairEdit OfKind(std::uint8_t kind) {
  TRepairEdit e;
  e.Kind = kind;
  e.Param1 = 9;
  return e;
}

// One row of the table: the outcome's status, its two flags and its edit list, with the exact text
// expected for them.
struct TWordsCase {
  std::uint8_t Status;
  bool HeaderRebuilt;
  bool ExifStreamTaken;
  std::vector<TRepairEdit> Edits;
  std::string Text;
};

// The first four rows give the words for statuses 0 to 3 with no edits. Later rows show that edits
// turn even status 1 into "repaired (...)", that repeated kinds are counted ("2 cuts", "in 3
// sectors"), and that a rebuilt header, a taken Exif stream or a completion are joined by "and".
TEST(RepairWords, OutcomeInWords) {
  const TRepairEdit realign = OfKind(TRepairEdit::kRealign);
  const TRepairEdit pad = OfKind(TRepairEdit::kMarkerPad);
  const std::vector<TWordsCase> cases = {
      {0, false, false, {}, ""},  // no main image
      {1, false, false, {}, "intact"},
      {2, false, false, {}, "trailing data removed"},
      {3, false, false, {}, "repaired"},
      {3, true, false, {}, "header rebuilt"},
      {3, false, true, {}, "the Exif stream taken out"},
      {3, false, false, {Cut(51, 3), realign}, "repaired (cut, realign)"},
      {3, false, false, {Cut(51, 3), Cut(80, 1), realign}, "repaired (2 cuts, realign)"},
      {1, false, false, {pad}, "repaired (stray markers padded)"},
      {1, false, false, {pad, pad, pad}, "repaired (stray markers padded in 3 sectors)"},
      {1,
       false,
       false,
       {OfKind(TRepairEdit::kHuffmanRepair), OfKind(TRepairEdit::kQuantRepair)},
       "repaired (damaged Huffman tables replaced, damaged quantisation tables replaced)"},
      // An empty cut first did nothing; one behind another edit strips FlashPix heads.
      {3, false, false, {Cut(0, 0)}, "repaired"},
      {2, false, false, {Cut(0, 0)}, "trailing data removed"},
      {3,
       false,
       false,
       {Cut(0, 0), Cut(7, 2), Cut(0, 0)},
       "repaired (cut, FlashPix segment heads stripped from the scan)"},
      {3, true, false, {Cut(12, 1)}, "header rebuilt and repaired (cut)"},
      {3, false, true, {realign}, "the Exif stream taken out and repaired (realign)"},
      {3, false, false, {Completion(12)}, "completed (12 MCU rows lost)"},
      {3,
       false,
       false,
       {Cut(51, 3), realign, Completion(1)},
       "repaired (cut, realign) and completed (1 MCU row lost)"},
      {3, true, false, {Completion(0)}, "header rebuilt and completed (end marker added)"},
  };
  for (const TWordsCase& c : cases) {
    const TRepairOutcome outcome{c.Status, c.HeaderRebuilt, c.ExifStreamTaken, c.Edits};
    EXPECT_EQ(OutcomeText(outcome), c.Text);
    // IsRepaired is expected to be true for every text that is neither empty nor "intact", so
    // "trailing data removed" also counts as repaired.
    EXPECT_EQ(IsRepaired(outcome), c.Text != "intact" && !c.Text.empty()) << c.Text;
  }
}

// A scan hands each file's record over with what the repair did to it.
TEST(RepairWords, ScannedRecordsSayWhatWasDone) {
  // A camera photo: its Exif stream is found behind lost bytes, its header rebuilt from the
  // segments that survive its lost start.
  const TByteVector photo = ReadFileBytes(CorpusDir() / "exif-samples/jpg/gps/DSCN0010.jpg");
  TByteVector trailing = photo;
  // The photo followed by 3000 bytes of 0x5A.
  trailing.insert(trailing.end(), 3000, 0x5A);
  // 4096 bytes of 0x41 in front, so the file no longer opens with the photo's SOI.
  TByteVector behind(4096, 0x41);
  behind.insert(behind.end(), photo.begin(), photo.end());
  TByteVector headless = photo;
  // The first 4096 bytes, eight 512-byte sectors, are zeroed.
  std::fill(headless.begin(), headless.begin() + 4096, 0);
  TByteVector zeroed = photo;
  // The sector index (from 0) 40 sectors past the start of the scan data, rounded down. With scan
  // data at 1000, (1000 + 20480) / 512 = 41, so bytes 20992..22527 are zeroed.
  const std::int64_t first = (ScanDataStart(photo) + 40 * kSector) / kSector;
  std::fill(zeroed.begin() + first * kSector, zeroed.begin() + (first + 3) * kSector, 0);
  // Only the first half of the photo is kept.
  const TByteVector cutOff(photo.begin(),
                           photo.begin() + static_cast<std::ptrdiff_t>(photo.size() / 2));
  // Keys are the file names; the second string is a prefix of the expected text, since the edit
  // details after it may vary.
  const std::map<std::string, std::pair<TByteVector, std::string>> files = {
      {"a-zeroed.jpg", {zeroed, "repaired (cut"}},
      {"b-intact.jpg", {photo, "intact"}},
      {"c-behind.jpg", {behind, "the Exif stream taken out"}},
      {"d-trailing.jpg", {trailing, "trailing data removed"}},
      {"e-headless.jpg", {headless, "header rebuilt"}},
      {"f-cut-off.jpg", {cutOff, "completed ("}},
  };
  TTempDir dir;
  for (const auto& [name, file] : files)
    WriteFileBytes(dir / name, file.first);
  std::map<std::string, std::string> said;
  TBulkRecover scanner;
  scanner.SetExtensions({"JPG"});
  // The callback sets abort to 0 so the scan goes on, and records only calls with a positive
  // index.
  scanner.ScanFolder(dir.Path().string(), false, 0, 0,
                     [&](std::int32_t index, const TBulkImageInfo& info, std::int32_t& abort) {
                       abort = 0;
                       if (index > 0) {
                         // The base name follows the last '/'; with no '/', rfind gives npos, and
                         // npos + 1 is 0, which keeps the whole name.
                         said[info.FileName.substr(info.FileName.rfind('/') + 1)] =
                             OutcomeText(OutcomeOf(info));
                       }
                     });
  // Keyed by base name, so exactly one record per written file is needed.
  ASSERT_EQ(said.size(), files.size());
  for (const auto& [name, file] : files)
    EXPECT_EQ(said[name].substr(0, file.second.size()), file.second) << name << ": " << said[name];
}

}  // namespace
}  // namespace vantrel::test
