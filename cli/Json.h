#pragma once
// A minimal JSON writer for the command line's JSON Lines output.

#include <cstdio>
#include <string>
#include <string_view>

namespace vantrel::cli {

// The text as a JSON string literal, quotes included. Paths are byte strings: bytes from 0x80 up
// pass through unchanged, control characters are escaped.
inline std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace vantrel::cli
