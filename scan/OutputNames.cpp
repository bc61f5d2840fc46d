/*
 * Derives output paths from a source path, the scanned folder, the output folder and a prefix,
 * working on '/'-delimited byte strings. RelativeOutputPart and EntryOutputFolder mirror where the
 * source sits below the scanned folder, without ever leading out of the output folder.
 * ChangeExtension, NumberedOutputPath and EmbeddedImagePath rewrite the file-name part. One
 * case-insensitive wildcard matcher serves both the earlier-output test and the listing of
 * prefixed entries.
 */
#include "OutputNames.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>

namespace vantrel {

namespace {

constexpr std::string_view kParentFolder = "..";
constexpr std::string_view kThisFolder = ".";
// Every name the outputs get has the form prefix + something + extension.
constexpr std::string_view kAnyNameMask = "*.*";

struct TSplitPath {
  std::vector<std::string_view> Folders;  // "/" first for an absolute path
  std::string_view Name;
};

// The folder components of a path whose last component is Name when HasName is set. Empty and
// "." components say nothing about the folder and are dropped.
TSplitPath SplitPath(std::string_view path, bool hasName) {
  TSplitPath split;
  if (!path.empty() && path.front() == kPathDelimiter) split.Folders.emplace_back("/");
  if (hasName) {
    const std::size_t slash = path.rfind(kPathDelimiter);
    split.Name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  }
  std::size_t start = 0;
  // Using <= lets the text after the last delimiter count as a component. For "/a/./b/" without a
  // name, the result is "/", "a", "b": the empty parts and "." are dropped.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(kPathDelimiter, start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != kThisFolder) split.Folders.push_back(part);
    start = end + 1;
  }
  return split;
}

std::string FileNamePart(std::string_view path) {
  const std::size_t slash = path.rfind(kPathDelimiter);
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Where the extension of the file-name part begins (its last '.'), or the end without one.
std::size_t ExtensionStart(std::string_view path) {
  const std::size_t slash = path.rfind(kPathDelimiter);
  const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  // A dot counts only inside the file-name part. "a.b/c" gives 5, its end, and "x/.cfg" gives 2,
  // so a name that starts with a dot is all extension.
  const std::size_t dot = path.rfind('.');
  return dot != std::string_view::npos && dot >= nameStart ? dot : path.size();
}

char FoldCase(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Matches from the given positions; '*' is tried shortest first, backtracking to the last star.
bool MatchFrom(std::string_view name, std::string_view mask) {
  std::size_t n = 0;
  std::size_t m = 0;
  std::size_t starMask = std::string_view::npos;
  std::size_t starName = 0;
  // With name "R_a.jpg" and mask "R_*.*", the star first takes nothing. At the mismatch of '.'
  // against 'a', the star grows by one character. The final star then absorbs "jpg" through
  // repeated backtracking.
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || FoldCase(mask[m]) == FoldCase(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*')
    ++m;
  return m == mask.size();
}

}  // namespace

std::string TrimBlanks(std::string_view Text) {
  // Every byte up to 32 counts as blank, control characters included; bytes above 127 are kept.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!Text.empty() && blank(Text.front()))
    Text.remove_prefix(1);
  while (!Text.empty() && blank(Text.back()))
    Text.remove_suffix(1);
  return std::string(Text);
}

std::string NamePartText(std::string_view Text) {
  std::string safe(Text);
  std::replace(safe.begin(), safe.end(), kPathDelimiter, '_');
  return safe;
}

std::string RelativeOutputPart(std::string_view Source, std::string_view ScannedFolder) {
  const std::string source = TrimBlanks(Source);
  const std::string scanned = TrimBlanks(ScannedFolder);
  const TSplitPath dest = SplitPath(source, true);
  const TSplitPath base = SplitPath(scanned, false);
  std::size_t common = 0;
  // Components are compared byte for byte, so "/Card/x" and "/card" share only the root.
  while (common < base.Folders.size() && common < dest.Folders.size() &&
         base.Folders[common] == dest.Folders[common]) {
    ++common;
  }
  std::string relative;
  for (std::size_t i = common; i < base.Folders.size(); ++i)
    relative.append(kParentFolder).push_back(kPathDelimiter);
  for (std::size_t i = common; i < dest.Folders.size(); ++i)
    relative.append(dest.Folders[i] == "/" ? "" : dest.Folders[i]).push_back(kPathDelimiter);
  relative.append(dest.Name);
  // A source outside the scanned folder starts with "../". For example, "/other/x.jpg" against
  // "/card/DCIM" gives "../../other/x.jpg", which becomes "/../other/x.jpg". A result made of dots
  // alone becomes empty.
  const std::size_t firstOther = relative.find_first_not_of('.');
  return firstOther == std::string::npos ? std::string() : relative.substr(firstOther);
}

std::string EntryOutputFolder(std::string_view OutputFolder, std::string_view RelativePart) {
  std::string folder(OutputFolder);
  if (folder.empty() || folder.back() != kPathDelimiter) folder.push_back(kPathDelimiter);
  for (const std::string_view part : SplitPath(RelativePart, true).Folders) {
    // "out" with "100/IMG.JPG" gives "out/100/"; with "/../other/x.jpg" it gives "out/other/".
    if (part == "/" || part == kParentFolder) continue;
    folder.append(part).push_back(kPathDelimiter);
  }
  return folder;
}

std::string ChangeExtension(std::string_view Path, std::string_view Extension) {
  std::string changed(Path.substr(0, ExtensionStart(Path)));
  changed.append(Extension);
  return changed;
}

std::string NumberedOutputPath(std::string_view Path, int Number) {
  const std::size_t end = ExtensionStart(Path);
  std::string numbered(Path.substr(0, end));
  // "out/R_IMG.JPG" numbered 2 gives "out/R_IMG~2.JPG"; "out/R_x" gives "out/R_x~2".
  numbered.append("~").append(std::to_string(Number)).append(Path.substr(end));
  return numbered;
}

TOutputPaths MakeOutputPaths(std::string_view Source, std::string_view ScannedFolder,
                             std::string_view OutputFolder, std::string_view Prefix) {
  TOutputPaths paths;
  // Source "/card/DCIM/100/IMG_1.CR2", scanned "/card/DCIM", output "/out" and prefix "R_" give
  // Folder "/out/100/" and Base "/out/100/R_IMG_1.CR2".
  paths.Folder = EntryOutputFolder(OutputFolder, RelativeOutputPart(Source, ScannedFolder));
  paths.Base = paths.Folder + NamePartText(Prefix) + FileNamePart(TrimBlanks(Source));
  paths.MainImage = ChangeExtension(paths.Base, kOutputExtension);
  return paths;
}

std::string ExpandThumbnailSuffix(std::string_view Pattern, int Number, int Width, int Height) {
  std::string text;
  for (std::size_t i = 0; i < Pattern.size(); ++i) {
    // A '%' followed by anything else, or at the end, is copied as it is. So "%%n" with Number 1
    // gives "%1", and "_t%n_%wx%h" with 1, 160, 120 gives "_t1_160x120".
    const char code = i + 1 < Pattern.size() ? FoldCase(Pattern[i + 1]) : '\0';
    if (Pattern[i] == '%' && (code == 'n' || code == 'w' || code == 'h')) {
      text += std::to_string(code == 'n' ? Number : code == 'w' ? Width : Height);
      ++i;
    } else {
      text += Pattern[i];
    }
  }
  return text;
}

std::string EmbeddedImagePath(std::string_view BasePath, std::string_view Pattern, int Number,
                              int Width, int Height) {
  // Base "/out/100/R_IMG_1.CR2" with the default pattern gives "/out/100/R_IMG_1_t1_160x120.JPG".
  std::string extension = NamePartText(ExpandThumbnailSuffix(Pattern, Number, Width, Height));
  extension.append(kOutputExtension);
  return ChangeExtension(BasePath, extension);
}

bool MatchesWildcard(std::string_view Name, std::string_view Mask) {
  // The appended dot lets an entry without an extension, such as the folder "R_old", match
  // "R_*.*".
  if (Name.find('.') != std::string_view::npos) return MatchFrom(Name, Mask);
  std::string dotted(Name);
  dotted.push_back('.');
  return MatchFrom(dotted, Mask);
}

std::vector<std::string> ListPrefixedEntries(const std::string& Folder, std::string_view Prefix) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(Folder.c_str());
  if (dir == nullptr) return names;
  const std::string mask = NamePartText(Prefix) + std::string(kAnyNameMask);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == kThisFolder || name == kParentFolder) continue;
    if (MatchesWildcard(name, mask)) names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

std::string RecoveryStatusLine(bool Aborted, int Recovered, int Marked, bool Thumbnails,
                               int Extracted) {
  std::string line = Aborted ? "Recovery aborted" : "Recovery finished";
  // (false, 3, 5, true, 2) gives "Recovery finished (3/5 images recovered, 2 thumbnails
  // extracted.)".
  line += " (" + std::to_string(Recovered) + "/" + std::to_string(Marked) + " images recovered";
  if (Thumbnails) line += ", " + std::to_string(Extracted) + " thumbnails extracted";
  line += ".)";
  return line;
}

}  // namespace vantrel
