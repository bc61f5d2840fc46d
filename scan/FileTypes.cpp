#include "FileTypes.h"

#include <algorithm>
#include <cctype>

std::optional<std::string> FindFileType(std::string_view text) {
  for (const TFileType& type : kFileTypeCatalogue) {
    const bool same =
        type.Extension.size() == text.size() &&
        std::equal(text.begin(), text.end(), type.Extension.begin(),
                   [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
    if (same) return std::string(type.Extension);
  }
  return std::nullopt;
}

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
