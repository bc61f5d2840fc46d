// Output names of recovered images: the mirrored folder, the prefix, ".JPG", the suffix codes,
// paths that must stay inside the output folder, the overwrite check's listing and the final
// status line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "OutputNames.h"
#include "TestSupport.h"

namespace vantrel::test {
namespace {

// One naming case: Source is the file found, Scanned the folder that was scanned, Output the
// output folder. Base keeps the source's own extension, while Main always ends in ".JPG".
struct TNameCase {
  const char* What;
  const char* Source;
  const char* Scanned;
  const char* Output;
  const char* Prefix;
  const char* Base;
  const char* Main;
};

// The expected paths show that whatever leading delimiter or ".." components the relative part
// keeps are dropped before it is joined to the output folder. So "/200CANON/x.jpg" lands in
// "/Out/200CANON" and "/../x/y.jpg" lands in "/Out/x". A '/' inside the prefix becomes '_', which
// keeps the file in its mirrored folder.
TEST(OutputNames, MainImagePathsMirrorTheScannedTree) {
  const TNameCase cases[] = {
      {"the worked example", "/DCIM/100CANON/IMG_0002.JPG", "/DCIM", "/Out", "R_",
       "/Out/100CANON/R_IMG_0002.JPG", "/Out/100CANON/R_IMG_0002.JPG"},
      {"scanned folder with a trailing delimiter", "/DCIM/100CANON/IMG_0002.JPG", "/DCIM/", "/Out/",
       "R_", "/Out/100CANON/R_IMG_0002.JPG", "/Out/100CANON/R_IMG_0002.JPG"},
      {"doubled delimiters", "/DCIM//100CANON/IMG_0002.JPG", "/DCIM//", "/Out", "R_",
       "/Out/100CANON/R_IMG_0002.JPG", "/Out/100CANON/R_IMG_0002.JPG"},
      {"the root scanned", "/DCIM/100CANON/a.jpg", "/", "/Out", "R_", "/Out/DCIM/100CANON/R_a.jpg",
       "/Out/DCIM/100CANON/R_a.JPG"},
      {"the root as output", "/DCIM/100CANON/a.jpg", "/DCIM", "/", "R_", "/100CANON/R_a.jpg",
       "/100CANON/R_a.JPG"},
      {"a file right in the scanned folder", "/DCIM/img.jpeg", "/DCIM", "/Out", "R_",
       "/Out/R_img.jpeg", "/Out/R_img.JPG"},
      {"a THM gets the same main name as its JPG", "/DCIM/100CANON/IMG_0002.THM", "/DCIM", "/Out",
       "R_", "/Out/100CANON/R_IMG_0002.THM", "/Out/100CANON/R_IMG_0002.JPG"},
      {"a raw file", "/DCIM/IMG_0001.CR2", "/DCIM", "/Out", "R_", "/Out/R_IMG_0001.CR2",
       "/Out/R_IMG_0001.JPG"},
      {"no extension", "/DCIM/IMG", "/DCIM", "/Out", "R_", "/Out/R_IMG", "/Out/R_IMG.JPG"},
      {"only the last dot starts the extension", "/DCIM/a.b.jpg", "/DCIM", "/Out", "R_",
       "/Out/R_a.b.jpg", "/Out/R_a.b.JPG"},
      {"empty prefix", "/DCIM/100CANON/IMG_0002.JPG", "/DCIM", "/Out", "",
       "/Out/100CANON/IMG_0002.JPG", "/Out/100CANON/IMG_0002.JPG"},
      {"relative folders", "photos/sub/a.jpg", "photos", "out", "R_", "out/sub/R_a.jpg",
       "out/sub/R_a.JPG"},
      {"dot components", "./photos/./sub/a.jpg", "./photos", "out", "R_", "out/sub/R_a.jpg",
       "out/sub/R_a.JPG"},
      {"blanks around the source", "  /DCIM/IMG.JPG \t", "/DCIM", "/Out", "R_", "/Out/R_IMG.JPG",
       "/Out/R_IMG.JPG"},
      {"a hidden subfolder loses its leading dot", "/DCIM/.thumbs/a.jpg", "/DCIM", "/Out", "R_",
       "/Out/thumbs/R_a.jpg", "/Out/thumbs/R_a.JPG"},
      {"a hidden file keeps its name", "/DCIM/.a.jpg", "/DCIM", "/Out", "", "/Out/.a.jpg",
       "/Out/.a.JPG"},
      {"a sibling of the scanned folder", "/DCIM/200CANON/x.jpg", "/DCIM/100CANON", "/Out", "R_",
       "/Out/200CANON/R_x.jpg", "/Out/200CANON/R_x.JPG"},
      {"two levels up cannot leave the output", "/a/x/y.jpg", "/a/b/c", "/Out", "R_",
       "/Out/x/R_y.jpg", "/Out/x/R_y.JPG"},
      {"nothing shared cannot leave the output", "/z.jpg", "/a/b", "/Out", "R_", "/Out/R_z.jpg",
       "/Out/R_z.JPG"},
      {"a prefix with a delimiter stays one name", "/DCIM/a.jpg", "/DCIM", "/Out", "../",
       "/Out/.._a.jpg", "/Out/.._a.JPG"},
  };
  for (const TNameCase& c : cases) {
    const TOutputPaths paths = MakeOutputPaths(c.Source, c.Scanned, c.Output, c.Prefix);
    EXPECT_EQ(paths.Base, c.Base) << c.What;
    EXPECT_EQ(paths.MainImage, c.Main) << c.What;
    // Folder is Base up to and including its last '/'. For the worked example that is
    // "/Out/100CANON/", and with "/" as the output folder it is "/100CANON/".
    EXPECT_EQ(paths.Folder, paths.Base.substr(0, paths.Base.rfind('/') + 1)) << c.What;
  }
}

// The raw relative part is not yet made safe. When the scanned folder is not an ancestor of the
// source, it keeps a leading '/' and ".." components, as in "/../x/y.jpg". Every leading dot of
// the first component is stripped, so "..odd" becomes "odd".
TEST(OutputNames, RelativePartDropsCommonFoldersThenLeadingDots) {
  struct TCase {
    const char* Source;
    const char* Scanned;
    const char* Relative;
  };
  const TCase cases[] = {
      {"/DCIM/100CANON/IMG_0002.JPG", "/DCIM", "100CANON/IMG_0002.JPG"},
      {"/DCIM/100CANON/IMG_0002.JPG", "/", "DCIM/100CANON/IMG_0002.JPG"},
      {"/DCIM/..odd/a.jpg", "/DCIM", "odd/a.jpg"},
      {"/DCIM/.a.jpg", "/DCIM", "a.jpg"},
      {"/DCIM/200CANON/x.jpg", "/DCIM/100CANON", "/200CANON/x.jpg"},
      {"/a/x/y.jpg", "/a/b/c", "/../x/y.jpg"},
      {"/dcim/a.jpg", "/DCIM", "/dcim/a.jpg"},  // case matters, as in the file system
  };
  for (const TCase& c : cases)
    EXPECT_EQ(RelativeOutputPart(c.Source, c.Scanned), c.Relative) << c.Source;
}

// In the pattern, %n and %N give the number, %w and %W the width, and %h and %H the height. A '%'
// that is not followed by a known letter stays as written. In "%%n%x%" the first '%' is kept, the
// second with 'n' gives 4, and "%x" and the trailing '%' are left alone. A '/' in the pattern
// becomes '_'. The suffix goes before the file name's extension, which is replaced by ".JPG", or
// ".JPG" is added when there is none.
TEST(OutputNames, EmbeddedImagePathsExpandTheSuffixCodes) {
  struct TCase {
    const char* Base;
    const char* Pattern;
    int Number;
    const char* Path;
  };
  // A pattern without a number code gives the same path for every number, as "_thumb" does for 1
  // and 2. Telling those apart is left to the numbered names of the output writer.
  const TCase cases[] = {
      {"/Out/100CANON/R_IMG_0002.JPG", "_t%n_%wx%h", 1, "/Out/100CANON/R_IMG_0002_t1_160x120.JPG"},
      {"/Out/R_IMG_0001.CR2", "_t%n_%wx%h", 2, "/Out/R_IMG_0001_t2_160x120.JPG"},
      {"/Out/R_a.jpg", "_%N", 1, "/Out/R_a_1.JPG"},
      {"/Out/R_a.jpg", "_%N", 12, "/Out/R_a_12.JPG"},
      {"/Out/R_a.jpg", "-%W-%h-%H-%w", 3, "/Out/R_a-160-120-120-160.JPG"},
      {"/Out/R_a.jpg", "_thumb", 1, "/Out/R_a_thumb.JPG"},
      {"/Out/R_a.jpg", "_thumb", 2, "/Out/R_a_thumb.JPG"},
      {"/Out/R_a.jpg", "%%n%x%", 4, "/Out/R_a%4%x%.JPG"},
      {"/Out/R_a.jpg", "", 1, "/Out/R_a.JPG"},
      {"/Out/R_a", "_t%n", 1, "/Out/R_a_t1.JPG"},
      {"/Out/x.y/R_a", "_t%n", 1, "/Out/x.y/R_a_t1.JPG"},
      {"/Out/R_a.jpg", "/../../%n", 1, "/Out/R_a_.._.._1.JPG"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(EmbeddedImagePath(c.Base, c.Pattern, c.Number, 160, 120), c.Path) << c.Pattern;
}

// "~N" goes right before the last dot of the file name itself. A dot that appears only in a folder
// ("x.y") is not an extension, so the number goes at the end. Numbers with two digits, such as 13,
// go in whole.
TEST(OutputNames, NumberedNamesCarryTheNumberBeforeTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Out/R_IMG.JPG", "/Out/R_IMG~2.JPG"},
      {"/Out/R_a.b.JPG", "/Out/R_a.b~2.JPG"},
      {"/Out/x.y/R_a", "/Out/x.y/R_a~2"},
      {"R_a.JPG", "R_a~2.JPG"},
  };
  for (const auto& [path, numbered] : cases)
    EXPECT_EQ(NumberedOutputPath(path, 2), numbered) << path;
  EXPECT_EQ(NumberedOutputPath("/Out/R_a.JPG", 13), "/Out/R_a~13.JPG");
}

// '*' matches any run of characters and '?' exactly one, with case ignored. A name without a dot
// is matched as if it ended in '.'. That is why "R_folder" and the empty name match "*.*"
// patterns, and why "abc" fails "a?c" while "a.c" passes. A name that already has a dot gets none
// added, so "r.x" fails "r.*.*".
TEST(OutputNames, WildcardMatchIgnoresCaseAndGivesDotlessNamesADot) {
  struct TCase {
    const char* Name;
    const char* Mask;
    bool Matches;
  };
  const TCase cases[] = {
      {"R_IMG_0002.JPG", "R_*.*", true},
      {"r_img.jpg", "R_*.*", true},
      {"R_", "R_*.*", true},
      {"R_folder", "R_*.*", true},
      {"IMG.JPG", "R_*.*", false},
      {"XR_a.jpg", "R_*.*", false},
      {"R", "R_*.*", false},
      {"anything", "*.*", true},
      {".hidden", "*.*", true},
      {"r.x", "r.*.*", false},
      {"r.a.b", "r.*.*", true},
      {"abc", "a?c", false},
      {"a.c", "a?c", true},
      {"aXbXc.d", "a*b*c.*", true},
      {"aXbXc.d", "a*b*c", false},
      {"", "*.*", true},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(MatchesWildcard(c.Name, c.Mask), c.Matches) << c.Name << " ~ " << c.Mask;
}

// The listing returns files and folders alike. It compares the prefix without regard to case and
// only at the start of the name, so "r_lower.jpg" and "R_sub" are listed but "XR_b.jpg" is not.
TEST(OutputNames, ListingFindsPrefixedFilesAndFolders) {
  TTempDir dir;
  for (const char* file : {"R_a.JPG", "R_", "r_lower.jpg", "IMG.JPG", "XR_b.jpg", ".hidden"})
    WriteFileBytes(dir / file, {1});
  std::filesystem::create_directory(dir / "R_sub");
  std::filesystem::create_directory(dir / "other");

  // Directory iteration gives no fixed order, so both sides are sorted before they are compared.
  auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(sorted(ListPrefixedEntries(dir.Path().string(), "R_")),
            (std::vector<std::string>{"R_", "R_a.JPG", "R_sub", "r_lower.jpg"}));
  // With an empty prefix every entry is listed, hidden ones included.
  EXPECT_EQ(sorted(ListPrefixedEntries(dir.Path().string(), "")),
            (std::vector<std::string>{".hidden", "IMG.JPG", "R_", "R_a.JPG", "R_sub", "XR_b.jpg",
                                      "other", "r_lower.jpg"}));
  EXPECT_THAT(ListPrefixedEntries(dir.Path().string(), "IMG_"), ::testing::IsEmpty());
  // A folder that does not exist gives an empty list.
  EXPECT_THAT(ListPrefixedEntries((dir / "absent").string(), ""), ::testing::IsEmpty());
}

// The first flag chooses "aborted" over "finished". The fourth flag decides whether the thumbnail
// part appears at all. When it is false the count of 7 is left out, and when it is true even a
// count of 0 is shown.
TEST(OutputNames, StatusLineCarriesTheCounts) {
  EXPECT_EQ(RecoveryStatusLine(false, 3, 5, true, 4),
            "Recovery finished (3/5 images recovered, 4 thumbnails extracted.)");
  EXPECT_EQ(RecoveryStatusLine(false, 0, 1, false, 7), "Recovery finished (0/1 images recovered.)");
  EXPECT_EQ(RecoveryStatusLine(true, 1, 2, true, 0),
            "Recovery aborted (1/2 images recovered, 0 thumbnails extracted.)");
}

}  // namespace
}  // namespace vantrel::test
