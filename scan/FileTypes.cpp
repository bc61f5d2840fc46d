/*
 * Matches file names and typed text against the type catalogue without regard to case.
 * FindFileType maps text to a catalogue extension, UpperExtension takes a name's upper-cased
 * extension, and ExtensionOfType and IsMainImageName test that extension, with "JPEG" counted as
 * JPG throughout.
 */
#include "FileTypes.h"

#include <algorithm>
#include <cctype>

namespace vantrel {

namespace {

char Upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Only the first argument is upper-cased, so the second must already be upper case: "jpg" matches
// "JPG", but "JPG" does not match "jpg".
bool SameText(std::string_view text, std::string_view upper) {
  return text.size() == upper.size() && std::equal(text.begin(), text.end(), upper.begin(),
                                                   [](char a, char b) { return Upper(a) == b; });
}

}  // namespace

std::optional<std::string> FindFileType(std::string_view text) {
  // This is checked before the catalogue because "JPEG" is no catalogue entry; it gives "JPG".
  if (SameText(text, kJpegLongExtension)) return std::string(kJpegType);
  for (const TFileType& type : kFileTypeCatalogue) {
    if (SameText(text, type.Extension)) return std::string(type.Extension);
  }
  return std::nullopt;
}

// Each comma starts a new entry and nothing is trimmed, so "A,,B" gives an empty middle entry and
// "A," gives an empty last entry.
std::vector<std::string> SplitCommaText(std::string_view text) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = text.find(',', from);
    parts.emplace_back(
        text.substr(from, comma == std::string_view::npos ? text.npos : comma - from));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return parts;
}

bool ExtensionOfType(std::string_view UpperExtension, std::string_view Type) {
  return UpperExtension == Type || (Type == kJpegType && UpperExtension == kJpegLongExtension);
}

std::string UpperExtension(std::string_view FileName) {
  const std::size_t slash = FileName.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? FileName : FileName.substr(slash + 1);
  // The dot is searched only in the last component, so "a.b/c" gives an empty extension rather
  // than "B/C".
  const std::size_t dot = name.rfind('.');
  std::string extension(dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1));
  for (char& c : extension)
    c = Upper(c);
  return extension;
}

bool IsMainImageName(std::string_view FileName) {
  const std::string extension = UpperExtension(FileName);
  return ExtensionOfType(extension, kJpegType) || extension == "THM";
}

}  // namespace vantrel
