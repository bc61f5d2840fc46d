/*
 * Turns byte strings into JSON text that is always valid UTF-8. Utf8SequenceLength checks the one
 * sequence at the front of a string, and IsValidUtf8 walks it across a whole string. JsonString
 * uses it to copy well-formed sequences, escape quotes, backslashes and control bytes, and replace
 * each stray byte. JsonPathMember combines both, adding a Base64 copy whenever the path is not
 * valid UTF-8.
 */
#include "Json.h"

#include <algorithm>
#include <cstdio>

namespace vantrel::cli {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return 1;
  // The lead byte gives the length and the range its first continuation byte may take, which
  // rules out overlong forms, surrogates and code points above U+10FFFF.
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // E0 A0 80 gives 3, but E0 80 80 gives 0 because its second byte is under A0 (an overlong form).
  // ED A0 80 gives 0 as a surrogate and F4 90 80 80 gives 0 as above U+10FFFF. C0 and C1 fall to
  // the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut short at the end of text is rejected, which also keeps the reads of text[1]
  // onward in range.
  if (text.size() < length) return 0;
  const auto second = static_cast<unsigned char>(text[1]);
  if (second < low || second > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsContinuation(static_cast<unsigned char>(text[i]))) return 0;
  }
  return length;
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = Utf8SequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const std::size_t length = Utf8SequenceLength(text);
    const auto u = static_cast<unsigned char>(text[0]);
    // Only one byte is dropped, so a valid sequence right after a stray byte is still copied: FF
    // 41 becomes U+FFFD followed by A.
    if (length == 0) {
      out += kReplacementCharacter;
      text.remove_prefix(1);
      continue;
    }
    if (text[0] == '"' || text[0] == '\\') {
      out += '\\';
      out += text[0];
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += text.substr(0, length);
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      const std::uint32_t byte = j < count ? static_cast<unsigned char>(bytes[i + j]) : 0;
      group = (group << 8) | byte;
    }
    for (std::size_t j = 0; j < 4; ++j) {
      // With count bytes in a group, count+1 characters carry data and the rest are '='. For
      // example "M" gives group 0x4D0000 and "TQ==".
      out += j <= count ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=';
    }
  }
  return out;
}

std::string JsonPathMember(std::string_view key, std::string_view path) {
  std::string member = JsonString(key) + ":" + JsonString(path);
  if (!IsValidUtf8(path)) {
    member += "," + JsonString(std::string(key) + "_b64") + ":\"" + Base64(path) + "\"";
  }
  return member;
}

}  // namespace vantrel::cli
