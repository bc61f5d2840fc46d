// The JSON Lines writer: string escapes, paths that are not UTF-8 and their base64 bytes, read
// back by a decoder written here from the JSON and base64 grammars.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CliRun.h"
#include "Json.h"
#include "TestSupport.h"

using ::testing::HasSubstr;

namespace vantrel::test {
namespace {

// Encodes one code point as UTF-8, choosing 1 to 4 bytes by range. For example, 0xE9 gives
// 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9, which is "é".
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The value of the JSON string literal at the start of text (RFC 8259), and where it ends;
// nothing when it is not one: raw control characters, unknown escapes, a missing quote.
std::optional<std::string> DecodeJsonString(const std::string& text, std::size_t& end) {
  // The literal must begin at the first character; leading whitespace is rejected.
  if (text.empty() || text[0] != '"') return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      end = i + 1;
      return value;
    }
    // JSON forbids unescaped bytes below 0x20, so a raw control character means the writer failed
    // to escape it.
    if (c < 0x20) return std::nullopt;
    if (c != '\\') {
      value += static_cast<char>(c);
      continue;
    }
    // A backslash as the last character leaves an unfinished escape.
    if (++i >= text.size()) return std::nullopt;
    // These are parallel tables: the position of the escape letter in simple picks the byte at the
    // same position in meant. For example, 'n' at position 5 gives '\n'.
    const std::string simple = "\"\\/bfnrt";
    const std::string meant = "\"\\/\b\f\n\r\t";
    if (const std::size_t at = simple.find(text[i]); at != std::string::npos) {
      value += meant[at];
      continue;
    }
    if (text[i] != 'u' || i + 4 >= text.size()) return std::nullopt;
    const std::uint32_t code = std::stoul(text.substr(i + 1, 4), nullptr, 16);
    i += 4;
    if (code >= 0xD800 && code <= 0xDFFF) return std::nullopt;  // the writer needs no pairs
    AppendUtf8(value, code);
  }
  // Reaching the end without a closing quote means the literal is unterminated.
  return std::nullopt;
}

// Standard-alphabet base64 decoder. Six bits are added per character, and a byte is emitted
// whenever eight have built up. For "TWE=": T(19) and W(22) give 12 bits, emitting 0x4D 'M' with 4
// left. E(4) makes 10 bits, emitting 0x61 'a' with 2 left over, and those are dropped.
std::optional<std::string> DecodeBase64(const std::string& text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      // Padding is accepted only in the last two positions; any '=' earlier rejects the text.
      if (i + 2 < text.size()) return std::nullopt;
      continue;
    }
    const std::size_t value = alphabet.find(text[i]);
    if (value == std::string::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return bytes;
}

// The value of the string member key of the JSON object line; nothing when absent.
std::optional<std::string> StringMember(const std::string& line, const std::string& key) {
  // The quote and colon after the key keep "file" from matching "file_b64".
  const std::string name = "\"" + key + "\":";
  const std::size_t at = line.find(name);
  if (at == std::string::npos) return std::nullopt;
  std::size_t end = 0;
  // Only the decoded value matters here, so the end position is discarded.
  return DecodeJsonString(line.substr(at + name.size()), end);
}

// U+FFFD for each invalid byte, as the writer promises.
const std::string kReplacement = "\xEF\xBF\xBD";

// Every writer output must be valid UTF-8 and decode as one whole literal ending at its last byte.
// Control characters, NUL included, must come back exactly, so the writer escapes them. Each
// invalid byte becomes one U+FFFD: the truncated "\xE2\x82" gives two.
TEST(JsonString, ValuesComeBackAsWrittenOrWithEachInvalidByteReplaced) {
  struct TCase {
    std::string Text;
    std::string Decoded;
  };
  const std::vector<TCase> cases = {
      {"plain/path.jpg", "plain/path.jpg"},
      {"quote \" backslash \\ slash /", "quote \" backslash \\ slash /"},
      {std::string("controls \x01\x1f\t\n\r", 15) + std::string(1, '\0') + "\x7f",
       std::string("controls \x01\x1f\t\n\r", 15) + std::string(1, '\0') + "\x7f"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7"},
      {"caf\xE9.jpg", "caf" + kReplacement + ".jpg"},                // Latin-1
      {"\xC3", kReplacement},                                        // cut short
      {"\xE2\x82", kReplacement + kReplacement},                     // cut short
      {"\xC0\xAF", kReplacement + kReplacement},                     // overlong '/'
      {"\xE0\x80\xAF", kReplacement + kReplacement + kReplacement},  // overlong '/'
      {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},  // a surrogate
      {"\xF4\x90\x80\x80",
       kReplacement + kReplacement + kReplacement + kReplacement},  // > U+10FFFF
      {"\xFF\xFE a", kReplacement + kReplacement + " a"},
      {"\x80"
       "b",
       kReplacement + "b"},  // a lone continuation
  };
  for (const TCase& c : cases) {
    const std::string literal = vantrel::cli::JsonString(c.Text);
    EXPECT_TRUE(vantrel::cli::IsValidUtf8(literal)) << literal;
    std::size_t end = 0;
    const std::optional<std::string> decoded = DecodeJsonString(literal, end);
    ASSERT_TRUE(decoded.has_value()) << literal;
    EXPECT_EQ(end, literal.size()) << literal;
    EXPECT_EQ(*decoded, c.Decoded) << literal;
  }
}

// A valid UTF-8 path is shown as is, with no _b64 member. Any other path is shown with
// replacements and carries its exact bytes in file_b64.
TEST(JsonString, PathMemberHasItsBytesBesideOnlyWhenNotUtf8) {
  for (const std::string& path :
       {std::string("/photos/caf\xC3\xA9.jpg"), std::string("/photos/a.jpg"),
        std::string("/photos/caf\xE9.jpg"), std::string("\xFF"), std::string("/p/\xFF\xC3"),
        std::string("/p/\x80\x80\x80")}) {
    const std::string line = "{" + vantrel::cli::JsonPathMember("file", path) + "}";
    EXPECT_TRUE(vantrel::cli::IsValidUtf8(line)) << line;
    const std::optional<std::string> shown = StringMember(line, "file");
    ASSERT_TRUE(shown.has_value()) << line;
    const std::optional<std::string> b64 = StringMember(line, "file_b64");
    if (vantrel::cli::IsValidUtf8(path)) {
      EXPECT_EQ(*shown, path);
      EXPECT_FALSE(b64.has_value()) << line;
      continue;
    }
    EXPECT_NE(*shown, path);
    ASSERT_TRUE(b64.has_value()) << line;
    EXPECT_EQ(DecodeBase64(*b64), path) << line;
  }
}

TEST(JsonString, Base64OfEveryTailLength) {
  std::string bytes;
  // Lengths 0 to 9 cover each remainder mod 3 (no padding, "==", "=") more than once. The expected
  // size rounds up to whole groups of four: 4 bytes give 8 characters.
  for (int i = 0; i < 10; ++i) {
    const std::string encoded = vantrel::cli::Base64(bytes);
    EXPECT_EQ(encoded.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(DecodeBase64(encoded), bytes) << encoded;
    bytes += static_cast<char>(0xFB - 37 * i);
  }
  EXPECT_EQ(vantrel::cli::Base64("Man"), "TWFu");
  EXPECT_EQ(vantrel::cli::Base64("Ma"), "TWE=");
  // These bytes put '+' and '/', the two symbols of the alphabet, into the output.
  EXPECT_EQ(vantrel::cli::Base64("\xFB\xFF"), "+/8=");
}

// Every command's JSON names a file that is not UTF-8 in valid UTF-8, its exact bytes beside.
TEST(JsonString, CommandsNameAFileThatIsNotUtf8) {
  const TByteVector photo = ReadFileBytes(CorpusDir() / "exif-samples/jpg/Olympus_C8080WZ.jpg");
  TTempDir dir;
  // 0xE9 (Latin-1 é) and 0xFF are both invalid as UTF-8, so every command must fall back to
  // replacements plus base64.
  const std::string name = "caf\xE9 \xFF.jpg";
  WriteFileBytes(dir / "in" / name, photo);
  const std::string path = (dir / "in" / name).string();
  const std::string out = (dir / "out").string();
  struct TCase {
    std::vector<std::string> Args;
    std::string Key;
    std::string Path;
  };
  const std::vector<TCase> cases = {
      {{"scan", (dir / "in").string(), "--json"}, "file", path},
      {{"inspect", path, "--json"}, "file", path},
      {{"recover", (dir / "in").string(), "-o", out, "--json", "--prefix", ""},
       "saved",
       out + "/caf\xE9 \xFF.JPG"},
  };
  for (const TCase& c : cases) {
    const TCliRun run = RunCliCommand(c.Args);
    EXPECT_EQ(run.Code, 0) << run.Err;
    ASSERT_FALSE(run.Lines().empty()) << c.Args[0];
    const std::string line = run.Lines().front();
    EXPECT_TRUE(vantrel::cli::IsValidUtf8(run.Out)) << c.Args[0];
    const std::optional<std::string> shown = StringMember(line, c.Key);
    ASSERT_TRUE(shown.has_value()) << line;
    EXPECT_THAT(*shown, HasSubstr("caf" + kReplacement + " " + kReplacement + "."));
    const std::optional<std::string> b64 = StringMember(line, c.Key + "_b64");
    ASSERT_TRUE(b64.has_value()) << line;
    EXPECT_EQ(DecodeBase64(*b64), c.Path) << line;
  }
  // On disk, the saved file carries the raw, unreplaced name bytes.
  EXPECT_TRUE(std::filesystem::exists(out + "/caf\xE9 \xFF.JPG"));
}

}  // namespace
}  // namespace vantrel::test
