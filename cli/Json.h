#pragma once
// A minimal JSON writer for the command line's JSON Lines output. Its output is always valid
// UTF-8: paths are byte strings, and a path that is not UTF-8 is written with a replacement
// character for each invalid byte, its exact bytes following in base64.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::cli {

// The length of the well-formed UTF-8 sequence at the start of text (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when it does not start with one.
std::size_t Utf8SequenceLength(std::string_view text);

bool IsValidUtf8(std::string_view text);

// The text as a JSON string literal, quotes included: quotes, backslashes and control characters
// escaped, every byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD.
std::string JsonString(std::string_view text);

// Standard base64 (RFC 4648), padded with '='.
std::string Base64(std::string_view bytes);

// A member holding a path: "key":"…", and when the path is not valid UTF-8 also
// "key_b64":"…" with its exact bytes.
std::string JsonPathMember(std::string_view key, std::string_view path);

}  // namespace vantrel::cli
