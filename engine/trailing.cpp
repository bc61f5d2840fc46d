// Declared trailing content: the MPF image list, the XMP container directory and the micro-video
// offset, and ISO media files behind the picture.

#include "Trailing.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "ByteAccess.h"
#include "Segments.h"

using vantrel::Be16At;
using vantrel::ByteAt;

namespace {

using TBytes = std::span<const std::uint8_t>;

// Numbers read from text stop growing here: far beyond any file, and no sum of them overflows.
constexpr std::int64_t kHugeNumber = std::int64_t{1} << 40;
constexpr std::string_view kMpfTag{"MPF\0", 4};
constexpr std::string_view kXmpTag{"http://ns.adobe.com/xap/1.0/\0", 29};

// Whether Count bytes from Pos lie in [0, End).
bool Inside(std::int64_t Pos, std::int64_t Count, std::int64_t End) {
  return Pos >= 0 && Count >= 0 && Pos <= End && Count <= End - Pos;
}

bool TextAt(TBytes b, std::int64_t Pos, std::string_view text) {
  if (!Inside(Pos, static_cast<std::int64_t>(text.size()), vantrel::Size(b))) return false;
  return std::equal(text.begin(), text.end(), b.begin() + Pos,
                    [](char c, std::uint8_t x) { return static_cast<std::uint8_t>(c) == x; });
}

std::int64_t Be32At(TBytes b, std::int64_t i) {
  return (Be16At(b, i) << 16) | Be16At(b, i + 2);
}

// ---- Formats of declared items ----

enum class TKind { Unknown, Jpeg, Png, IsoMedia };

// Whether an item of the kind starts at Pos; an item of unknown kind only has to start inside b.
bool StartsAs(TBytes b, std::int64_t Pos, TKind Kind) {
  switch (Kind) {
    case TKind::Jpeg:
      return TextAt(b, Pos, "\xFF\xD8\xFF");
    case TKind::Png:
      return TextAt(b, Pos, "\x89PNG\r\n\x1A\n");
    case TKind::IsoMedia:
      return Inside(Pos, 8, vantrel::Size(b)) && Be32At(b, Pos) >= 8 && TextAt(b, Pos + 4, "ftyp");
    default:
      return Inside(Pos, 1, vantrel::Size(b));
  }
}

// Whether the four bytes at Pos can name a box of a file's top level: letters, digits and spaces
// ("ftyp", "moov", "mdat", "free", "uuid"). Random bytes rarely do, so the walk ends where the file
// does.
bool IsBoxType(TBytes b, std::int64_t Pos) {
  for (std::int64_t i = Pos; i < Pos + 4; ++i) {
    const std::uint8_t c = ByteAt(b, i);
    if (!(c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
      return false;
  }
  return true;
}

// The end of the ISO media file at Pos: behind its last box, or the end of b when a box runs past
// it. Pos itself when no file starts there. Each step passes a whole box of at least 8 bytes.
std::int64_t IsoMediaEnd(TBytes b, std::int64_t Pos) {
  if (!StartsAs(b, Pos, TKind::IsoMedia)) return Pos;
  const std::int64_t n = vantrel::Size(b);
  std::int64_t p = Pos;
  while (Inside(p, 8, n) && IsBoxType(b, p + 4)) {
    std::uint64_t size = static_cast<std::uint64_t>(Be32At(b, p));
    std::uint64_t header = 8;
    if (size == 0) return n;  // the box reaches the end of the file
    if (size == 1) {          // a 64-bit size follows the type
      if (!Inside(p, 16, n)) break;
      size = (static_cast<std::uint64_t>(Be32At(b, p + 8)) << 32) |
             static_cast<std::uint64_t>(Be32At(b, p + 12));
      header = 16;
    }
    if (size < header) break;
    if (size > static_cast<std::uint64_t>(n - p)) return n;  // what exists of a box cut short
    p += static_cast<std::int64_t>(size);
  }
  return p;
}

// ---- Placing declared items ----

// One declared item: its offset from the first item's start, its length and its format.
struct TItem {
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
  TKind Kind = TKind::Unknown;
};

// Where the first item (offset 0) starts: the first candidate at or behind the end of the image at
// which it starts as its format says; -1 when there is none.
std::int64_t PlaceFirst(TBytes b, std::int64_t EndOfImage, const TItem& First,
                        std::initializer_list<std::int64_t> Candidates) {
  for (const std::int64_t c : Candidates) {
    if (c >= EndOfImage && StartsAs(b, c, First.Kind)) return c;
  }
  return -1;
}

// The end of the items placed from Anchor, clipped to b; EndOfImage when none of them is found.
std::int64_t ItemsEnd(TBytes b, std::int64_t EndOfImage, std::int64_t Anchor,
                      const std::vector<TItem>& Items) {
  std::int64_t end = EndOfImage;
  if (Anchor < EndOfImage) return end;
  for (const TItem& item : Items) {
    const std::int64_t start = Anchor + item.Offset;
    if (item.Length <= 0 || !StartsAs(b, start, item.Kind)) continue;
    end = std::max(end, std::min(vantrel::Size(b), start + item.Length));
  }
  return end;
}

// ---- Header segments ----

// A segment's payload: from behind its length field to its end.
struct TPayload {
  std::int64_t Start = -1;
  std::int64_t End = -1;
  bool Found() const { return Start >= 0; }
  // Whether the payload starts with the tag.
  bool Tagged(TBytes b, std::string_view Tag) const {
    return Inside(Start, static_cast<std::int64_t>(Tag.size()), End) && TextAt(b, Start, Tag);
  }
};

struct THeaderPayloads {
  TPayload Mpf;
  TPayload Xmp;
};

// The header walk reads only what lies in front of Limit, which may be short of the buffer's end,
// and gives up at anything no decoder would follow: a cut-off marker, a bad code or length, or a
// second SOI.
constexpr vantrel::TWalkRules kPayloadWalk{.PassOver = vantrel::TPassOver::kRestarts,
                                           .CutOff = vantrel::TCutOff::kStop,
                                           .BadLength = vantrel::TBadLength::kStop};

// The first MPF and XMP segments among the segments from the SOI at 0 up to the first scan, end
// marker or byte that is not a marker, within the first Limit bytes.
THeaderPayloads FindHeaderPayloads(TBytes b, std::int64_t Limit) {
  THeaderPayloads found;
  if (!TextAt(b, 0, "\xFF\xD8")) return found;
  vantrel::TSegmentWalk walk(b, kPayloadWalk, 2, Limit);
  while (walk.Next()) {
    const vantrel::TMarker& m = walk.Marker();
    if (m.Code == 0xD8 || m.Code == 0xD9 || m.Code == 0xDA) break;
    const TPayload payload{m.Pos + 4, m.Next};
    if (m.Code == 0xE2 && !found.Mpf.Found() && payload.Tagged(b, kMpfTag)) found.Mpf = payload;
    if (m.Code == 0xE1 && !found.Xmp.Found() && payload.Tagged(b, kXmpTag)) found.Xmp = payload;
  }
  return found;
}

// ---- MPF ----

// Reads of a TIFF structure whose offsets count from Base; nothing at or behind End is read.
class TTiffReader {
 public:
  TTiffReader(TBytes b, std::int64_t Base, std::int64_t End) : FBytes(b), FBase(Base), FEnd(End) {
    FLittle = TextAt(b, Base, std::string_view("II*\0", 4));
    FValid = FLittle || TextAt(b, Base, std::string_view("MM\0*", 4));
  }
  bool Valid() const { return FValid; }
  std::int64_t Base() const { return FBase; }
  bool Has(std::int64_t Offset, std::int64_t Count) const {
    return Offset >= 0 && Inside(FBase + Offset, Count, FEnd);
  }
  // Callers check Has first; a byte outside the structure reads as 0.
  std::int64_t U16(std::int64_t Offset) const {
    const std::int64_t p = FBase + Offset;
    if (!Inside(p, 2, FEnd)) return 0;
    return FLittle ? ByteAt(FBytes, p) | (ByteAt(FBytes, p + 1) << 8) : Be16At(FBytes, p);
  }
  std::int64_t U32(std::int64_t Offset) const {
    return FLittle ? U16(Offset) | (U16(Offset + 2) << 16) : (U16(Offset) << 16) | U16(Offset + 2);
  }

 private:
  TBytes FBytes;
  std::int64_t FBase;
  std::int64_t FEnd;
  bool FLittle = false;
  bool FValid = false;
};

constexpr std::int64_t kMpEntryTag = 0xB002;
constexpr std::int64_t kMpEntrySize = 16;  // attributes, size, offset, two dependent images
constexpr std::int64_t kIfdEntrySize = 12;

// The offset (from the TIFF header) and byte count of the MP entry list; {0, 0} without one.
std::pair<std::int64_t, std::int64_t> MpEntryList(const TTiffReader& tiff) {
  const std::int64_t ifd = tiff.U32(4);
  if (!tiff.Has(ifd, 2)) return {0, 0};
  const std::int64_t count = tiff.U16(ifd);
  for (std::int64_t i = 0; i < count && tiff.Has(ifd + 2 + i * kIfdEntrySize, kIfdEntrySize); ++i) {
    const std::int64_t e = ifd + 2 + i * kIfdEntrySize;
    if (tiff.U16(e) == kMpEntryTag) return {tiff.U32(e + 8), tiff.U32(e + 4)};
  }
  return {0, 0};
}

// The end of the images the MPF segment lists besides the primary. The TIFF header is at
// Payload.Start + 4 and the entries' offsets count from it; the primary's entry has offset 0 and
// its size tells where the primary ended in the file, so the gap between it and the first image
// can be kept behind a primary that repairs made shorter.
std::int64_t MpfEnd(TBytes b, std::int64_t EndOfImage, TPayload Payload) {
  const TTiffReader tiff(b, Payload.Start + 4, Payload.End);
  if (!tiff.Valid()) return EndOfImage;
  const auto [list, bytes] = MpEntryList(tiff);
  std::int64_t primarySize = 0;
  std::vector<TItem> items;
  for (std::int64_t e = list; e < list + bytes && tiff.Has(e, kMpEntrySize); e += kMpEntrySize) {
    const std::int64_t size = tiff.U32(e + 4);
    const std::int64_t offset = tiff.U32(e + 8);
    if (offset == 0) {
      primarySize = size;
    } else {
      items.push_back({offset, size, TKind::Jpeg});
    }
  }
  if (items.empty()) return EndOfImage;
  std::sort(items.begin(), items.end(),
            [](const TItem& a, const TItem& c) { return a.Offset < c.Offset; });
  const std::int64_t declared = tiff.Base() + items.front().Offset;
  for (TItem& item : items)
    item.Offset = tiff.Base() + item.Offset - declared;
  const std::int64_t anchor = PlaceFirst(
      b, EndOfImage, items.front(), {declared, EndOfImage + declared - primarySize, EndOfImage});
  return ItemsEnd(b, EndOfImage, anchor, items);
}

// ---- XMP ----

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::size_t SkipBlanks(std::string_view text, std::size_t Pos) {
  while (Pos < text.size() && IsBlank(text[Pos]))
    ++Pos;
  return Pos;
}

// Whether the name at Pos is the local part of a prefixed name: a ':' and a
// prefix of name characters in front of it.
bool HasPrefix(std::string_view text, std::size_t Pos) {
  return Pos >= 2 && text[Pos - 1] == ':' && IsNameCharacter(text[Pos - 2]);
}

// The text of the property with local name Name (any prefix), written as an attribute
// prefix:Name="value" or as an element <prefix:Name>value<; empty when there is none.
std::string_view PropertyText(std::string_view text, std::string_view Name) {
  for (std::size_t k = text.find(Name); k != std::string_view::npos; k = text.find(Name, k + 1)) {
    if (!HasPrefix(text, k)) continue;
    std::size_t p = SkipBlanks(text, k + Name.size());
    if (p >= text.size()) break;
    char close = '<';
    if (text[p] == '=') {
      p = SkipBlanks(text, p + 1);
      if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) continue;
      close = text[p];
    } else if (text[p] != '>') {
      continue;
    }
    const std::string_view value = text.substr(p + 1);
    return value.substr(0, value.find(close));
  }
  return {};
}

// The decimal number the property holds, up to kHugeNumber; -1 when it holds none.
std::int64_t NumberProperty(std::string_view text, std::string_view Name) {
  const std::string_view value = PropertyText(text, Name);
  std::size_t p = SkipBlanks(value, 0);
  if (p >= value.size() || value[p] < '0' || value[p] > '9') return -1;
  std::int64_t number = 0;
  for (; p < value.size() && value[p] >= '0' && value[p] <= '9'; ++p)
    number = std::min(kHugeNumber, number * 10 + (value[p] - '0'));
  return number;
}

TKind KindOfMime(std::string_view mime) {
  if (mime == "image/jpeg") return TKind::Jpeg;
  if (mime == "image/png") return TKind::Png;
  if (mime.starts_with("video/") || mime == "image/heic" || mime == "image/heif" ||
      mime == "image/avif") {
    return TKind::IsoMedia;
  }
  return TKind::Unknown;
}

// The position of the '<' of the first start tag at or behind From whose local name is Name.
std::size_t FindStartTag(std::string_view text, std::string_view Name, std::size_t From) {
  for (std::size_t k = text.find(Name, From); k != std::string_view::npos;
       k = text.find(Name, k + 1)) {
    const std::size_t after = k + Name.size();
    if (!HasPrefix(text, k) || after >= text.size()) continue;
    if (!IsBlank(text[after]) && text[after] != '>' && text[after] != '/') continue;
    std::size_t open = k - 1;
    while (open > 0 && IsNameCharacter(text[open - 1]))
      --open;
    if (open > From && text[open - 1] == '<') return open - 1;
  }
  return std::string_view::npos;
}

// The list items of the container directory, each as its text; the first is the primary.
std::vector<std::string_view> DirectoryItems(std::string_view text) {
  std::vector<std::string_view> items;
  const std::size_t directory = FindStartTag(text, "Directory", 0);
  if (directory == std::string_view::npos) return items;
  // The body runs from the directory's start tag to its end tag, or to the end of the packet.
  const std::size_t opened = text.find('>', directory);
  const std::size_t close =
      opened == std::string_view::npos ? opened : text.find("Directory>", opened);
  const std::string_view body =
      text.substr(directory, close == std::string_view::npos ? close : close - directory);
  for (std::size_t li = FindStartTag(body, "li", 0); li != std::string_view::npos;) {
    const std::size_t next = FindStartTag(body, "li", li + 1);
    items.push_back(body.substr(li, next == std::string_view::npos ? body.npos : next - li));
    li = next;
  }
  return items;
}

// The items of the container directory behind the primary: each at the sum of the lengths and
// paddings of the items in front of it, from the primary's end plus its padding.
std::int64_t DirectoryEnd(TBytes b, std::int64_t EndOfImage, std::string_view text) {
  const std::vector<std::string_view> listed = DirectoryItems(text);
  if (listed.size() < 2) return EndOfImage;
  std::vector<TItem> items;
  std::int64_t offset = 0;
  for (std::size_t i = 1; i < listed.size(); ++i) {
    const std::int64_t length = std::max<std::int64_t>(0, NumberProperty(listed[i], "Length"));
    items.push_back({offset, length, KindOfMime(PropertyText(listed[i], "Mime"))});
    offset += length + std::max<std::int64_t>(0, NumberProperty(listed[i], "Padding"));
  }
  const std::int64_t padding = std::max<std::int64_t>(0, NumberProperty(listed[0], "Padding"));
  const std::int64_t anchor =
      PlaceFirst(b, EndOfImage, items.front(), {EndOfImage + padding, EndOfImage});
  return ItemsEnd(b, EndOfImage, anchor, items);
}

// The older micro video: a video that many bytes before the end of the file.
std::int64_t MicroVideoEnd(TBytes b, std::int64_t EndOfImage, std::string_view text) {
  const std::int64_t length = NumberProperty(text, "MicroVideoOffset");
  if (length <= 0) return EndOfImage;
  const std::vector<TItem> video = {{0, length, TKind::IsoMedia}};
  const std::int64_t anchor =
      PlaceFirst(b, EndOfImage, video.front(), {vantrel::Size(b) - length, EndOfImage});
  return ItemsEnd(b, EndOfImage, anchor, video);
}

std::int64_t XmpEnd(TBytes b, std::int64_t EndOfImage, TPayload Payload) {
  const std::int64_t start = Payload.Start + static_cast<std::int64_t>(kXmpTag.size());
  const std::string_view text(reinterpret_cast<const char*>(b.data()) + start,
                              static_cast<std::size_t>(Payload.End - start));
  return std::max(DirectoryEnd(b, EndOfImage, text), MicroVideoEnd(b, EndOfImage, text));
}

}  // namespace

namespace vantrel {

std::int64_t DeclaredTrailingEnd(TBytes Stream, std::int64_t EndOfImage) {
  const std::int64_t eoi = std::clamp<std::int64_t>(EndOfImage, 0, Size(Stream));
  const THeaderPayloads header = FindHeaderPayloads(Stream, eoi);
  std::int64_t end = eoi;
  if (header.Mpf.Found()) end = std::max(end, MpfEnd(Stream, eoi, header.Mpf));
  if (header.Xmp.Found()) end = std::max(end, XmpEnd(Stream, eoi, header.Xmp));
  // A video right behind the picture, or behind what the header declares.
  return std::max(IsoMediaEnd(Stream, eoi), IsoMediaEnd(Stream, end));
}

}  // namespace vantrel
