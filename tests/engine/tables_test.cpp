// The table holder and the engine's table checks and repairs: Huffman codes against the code
// tables of ITU-T T.81 Annex K, DHT and DQT segments of real photos and of libjpeg-turbo
// fixtures, the quantisation catalogue against libjpeg-turbo's scaled tables, and the check and
// repair of damaged segments.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "BuiltinTables.h"
#include "ByteAccess.h"
#include "JPEGRecover.h"
#include "JpegFixtures.h"
#include "JpegRecoverProbe.h"

namespace vantrel::test {
namespace {

using TQuantValues = std::array<std::uint16_t, 64>;

// ---- Segment helpers ----

// Offsets of the FF `code` markers among the segments in front of the first SOS.
std::vector<std::int64_t> HeaderSegments(std::span<const std::uint8_t> jpeg, std::uint8_t code) {
  // Collects the offsets by walking segment to segment from just after SOI, assuming every segment
  // there carries a length field; the walk stops at SOS or EOI, at the first byte that is not FF,
  // or when the marker and length field no longer both fit in the buffer.
  std::vector<std::int64_t> found;
  for (std::int64_t p = 2; ByteAt(jpeg, p) == 0xFF;) {
    const std::uint8_t marker = ByteAt(jpeg, p + 1);
    if (marker == 0xDA || marker == 0xD9 || p + 4 > Size(jpeg)) break;
    if (marker == code) found.push_back(p);
    // The length field counts itself but not the marker, hence the extra 2.
    p += 2 + Be16At(jpeg, p + 2);
  }
  return found;
}

// Loads every table of the DHT segment at pos the way the stream analysis does.
void LoadDhtSegment(TJpegInitTable& tables, std::span<const std::uint8_t> data, std::int64_t pos) {
  // The segment ends at pos + 2 + length; its tables start behind the marker and length field at
  // pos + 4.
  const std::int64_t end = pos + 2 + Be16At(data, pos + 2);
  for (std::int64_t p = pos + 4; p < end;) {
    // A class nibble of 0 is DC; every other class is loaded as AC.
    const bool dc = (ByteAt(data, p) >> 4) == 0;
    // The loaders return 16 + the code count, so 1 + step skips the class/id byte, the 16 count
    // bytes and the symbols.
    p += 1 + (dc ? tables.LoadDcTable(data, p) : tables.LoadAcTable(data, p));
  }
}

TByteVector Concat(std::initializer_list<TByteVector> parts) {
  TByteVector out;
  for (const TByteVector& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// One table of the default segment (class/id, counts, symbols).
TByteVector DefaultPart(int from, int to) {
  // DefaultHuffmanSegment begins with its 2-byte length field, so the tables start at offset 2.
  return TByteVector(DefaultHuffmanSegment.begin() + from, DefaultHuffmanSegment.begin() + to);
}
// 29 bytes each for the DC tables (1 + 16 + 12) and 179 for the AC tables (1 + 16 + 162). The
// segment stores them as K.3, K.5, K.4, K.6, ending at 418, the segment's length.
const TByteVector kK3 = DefaultPart(2, 31);
const TByteVector kK5 = DefaultPart(31, 210);
const TByteVector kK4 = DefaultPart(210, 239);
const TByteVector kK6 = DefaultPart(239, 418);

// A DHT segment, marker first, holding the given tables.
TByteVector Dht(std::initializer_list<TByteVector> tables) {
  // The length field covers itself and the body: Dht({kK3}) has body 29, so length 31, written 00
  // 1F.
  const TByteVector body = Concat(tables);
  const std::size_t length = body.size() + 2;
  return Concat({{0xFF, 0xC4, static_cast<std::uint8_t>(length >> 8),
                  static_cast<std::uint8_t>(length & 0xFF)},
                 body});
}

// The body must already start with its length field, as DefaultHuffmanSegment and the repair
// templates do.
TByteVector WithMarker(std::span<const std::uint8_t> body) {
  return Concat({{0xFF, 0xC4}, TByteVector(body.begin(), body.end())});
}

// The table with its second symbol made equal to its first.
TByteVector RepeatedSymbol(TByteVector table) {
  // Index 0 is the class/id byte and 1..16 the counts, so 17 and 18 are the first two symbols.
  table[18] = table[17];
  return table;
}

// A Huffman table of the class/id whose codes all have length `length`; symbols 0, 1, 2, ...
TByteVector UniformTable(std::uint8_t classId, int length, int codes, int symbolsWritten) {
  // Byte `length` is the count of codes of that many bits, since byte 0 holds the class/id. When
  // symbolsWritten is below codes, the remaining symbols are read from whatever follows the table.
  TByteVector table(17, 0);
  table[0] = classId;
  table[length] = static_cast<std::uint8_t>(codes);
  for (int s = 0; s < symbolsWritten; ++s)
    table.push_back(static_cast<std::uint8_t>(s));
  return table;
}

struct TDqtTable {
  std::uint8_t Id = 0;  // precision << 4 | table number
  TQuantValues Values{};
};

// A DQT segment, marker first; lengthOverride replaces the computed length field.
TByteVector Dqt(const std::vector<TDqtTable>& tables, int lengthOverride = 0) {
  // Tables are written in the order given, each as its id byte then 64 values.
  TByteVector body;
  for (const TDqtTable& t : tables) {
    body.push_back(t.Id);
    for (std::uint16_t v : t.Values) {
      // Only precision 1 writes two bytes, high byte first; precision 2 and above still write one
      // byte per value, so such tables are deliberately malformed.
      if ((t.Id >> 4) == 1) body.push_back(static_cast<std::uint8_t>(v >> 8));
      body.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
  }
  // The override allows length fields that disagree with the tables actually written.
  const int length = lengthOverride != 0 ? lengthOverride : static_cast<int>(body.size()) + 2;
  return Concat({{0xFF, 0xDB, static_cast<std::uint8_t>(length >> 8),
                  static_cast<std::uint8_t>(length & 0xFF)},
                 body});
}

TQuantValues Catalogue(int number) {
  // Catalogue numbers start at 1, so number n is slot n - 1.
  TQuantValues values{};
  std::copy(QuantCatalogue[number - 1].begin(), QuantCatalogue[number - 1].end(), values.begin());
  return values;
}

// Copy of values with the one position replaced.
TQuantValues With(TQuantValues values, int index, std::uint16_t value) {
  values[index] = value;
  return values;
}

TQuantValues Ramp(std::uint16_t first) {
  // Distinct values first, first + 1, ..., first + 63; Ramp(300) gives 300..363, which need 16-bit
  // precision.
  TQuantValues values{};
  for (int i = 0; i < 64; ++i)
    values[i] = static_cast<std::uint16_t>(first + i);
  return values;
}

// Catalogue 182 (luminance, quality 50) with one value changed: in no catalogue slot, nearest 182.
const TQuantValues kNearL50 = With(Catalogue(182), 10, 61);

TByteVector BufferWith(const TByteVector& segment, std::int64_t size) {
  // The segment sits at offset 0 and the rest is zeros; size must be at least the segment's size.
  // The size matters because the quantisation check and repair behave differently around
  // kThreshold.
  TByteVector buffer(static_cast<std::size_t>(size), 0);
  std::copy(segment.begin(), segment.end(), buffer.begin());
  return buffer;
}

struct TCorpusPhoto {
  std::filesystem::path Path;
  TByteVector Bytes;
};

// Every JPEG file of the corpus, read once for the whole test program.
const std::vector<TCorpusPhoto>& CorpusPhotos() {
  // Built once on first use. Sorting by path makes the order independent of the directory
  // iteration order. The extension test is case-sensitive, so only lower-case .jpg and .jpeg files
  // are taken.
  static const std::vector<TCorpusPhoto> photos = [] {
    std::vector<TCorpusPhoto> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(CorpusDir())) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".jpg" || ext == ".jpeg")) {
        found.push_back({entry.path(), ReadFileBytes(entry.path())});
      }
    }
    std::sort(found.begin(), found.end(),
              [](const TCorpusPhoto& a, const TCorpusPhoto& b) { return a.Path < b.Path; });
    return found;
  }();
  return photos;
}

// ---- Huffman code generation ----

struct TExpectedCode {
  // The code as a string of binary digits, most significant bit first.
  int Symbol;
  const char* Bits;
};

// Codes as ITU-T T.81 prints them: all of Tables K.3 and K.4, samples of K.5 and K.6.
const std::vector<TExpectedCode> kLuminanceDcCodes = {
    {0, "00"},   {1, "010"},   {2, "011"},    {3, "100"},     {4, "101"},       {5, "110"},
    {6, "1110"}, {7, "11110"}, {8, "111110"}, {9, "1111110"}, {10, "11111110"}, {11, "111111110"}};
const std::vector<TExpectedCode> kChrominanceDcCodes = {
    {0, "00"},       {1, "01"},        {2, "10"},          {3, "110"},
    {4, "1110"},     {5, "11110"},     {6, "111110"},      {7, "1111110"},
    {8, "11111110"}, {9, "111111110"}, {10, "1111111110"}, {11, "11111111110"}};
const std::vector<TExpectedCode> kLuminanceAcCodes = {
    {0x00, "1010"},  {0x01, "00"},     {0x02, "01"},          {0x03, "100"},
    {0x04, "1011"},  {0x05, "11010"},  {0x11, "1100"},        {0x12, "11011"},
    {0x21, "11100"}, {0x31, "111010"}, {0xF0, "11111111001"}, {0xFA, "1111111111111110"}};
const std::vector<TExpectedCode> kChrominanceAcCodes = {
    {0x00, "00"},    {0x01, "01"},    {0x02, "100"},        {0x03, "1010"},
    {0x04, "11000"}, {0x05, "11001"}, {0x11, "1011"},       {0x12, "111001"},
    {0x21, "11010"}, {0x31, "11011"}, {0xF0, "1111111010"}, {0xFA, "1111111111111110"}};

int SymbolOf(const TDcCode& code) {
  return code.Symbol;
}
// Run in the high nibble, size in the low nibble, as a symbol byte of a DHT table holds them; 0xF0
// is run 15, size 0.
int SymbolOf(const TAcCode& code) {
  return (code.Run << 4) | code.Size;
}

template <class TCode>
void ExpectCodes(const TCode* list, int count, const std::vector<TExpectedCode>& expected,
                 const std::string& name) {
  // Looks up each expected symbol and checks its length, its value, the value left-justified in 16
  // bits, and a mask of its top length bits. For "010": length 3, Code 2, AlignedCode 0x4000, Mask
  // 0xE000.
  for (const TExpectedCode& e : expected) {
    SCOPED_TRACE(name + " symbol " + std::to_string(e.Symbol));
    const TCode* found =
        std::find_if(list, list + count, [&](const TCode& c) { return SymbolOf(c) == e.Symbol; });
    ASSERT_NE(found, list + count);
    const int length = static_cast<int>(std::strlen(e.Bits));
    // Base 2: "11110" gives 30.
    const unsigned code = std::stoul(e.Bits, nullptr, 2);
    EXPECT_EQ(found->Length, length);
    EXPECT_EQ(found->Code, code);
    EXPECT_EQ(found->AlignedCode, (code << (16 - length)) & 0xFFFF);
    EXPECT_EQ(found->Mask, (0xFFFFu << (16 - length)) & 0xFFFF);
  }
}

TEST(HuffmanLoad, EncoderTablesGiveTheAnnexKCodes) {
  const TByteVector jpeg = EncodeJpeg({});
  // Offsets of the encoder's DHT segments, which may hold one or several tables each.
  const std::vector<std::int64_t> dht = HeaderSegments(jpeg, 0xC4);
  ASSERT_FALSE(dht.empty());

  // libjpeg-turbo writes its standard tables in the order of the default segment.
  TByteVector written;
  // Takes each segment's body without marker and length field, so the comparison holds however the
  // tables are split across segments.
  for (std::int64_t pos : dht) {
    written.insert(written.end(), jpeg.begin() + pos + 4,
                   jpeg.begin() + pos + 2 + Be16At(jpeg, pos + 2));
  }
  EXPECT_EQ(written, Concat({kK3, kK5, kK4, kK6}));

  TJpegInitTable tables;
  for (std::int64_t pos : dht)
    LoadDhtSegment(tables, jpeg, pos);
  // FCounts is ordered DC list 0, DC list 1, AC list 0, AC list 1.
  EXPECT_EQ(tables.FCounts, (std::array<std::int32_t, 4>{12, 12, 162, 162}));
  ExpectCodes(tables.FDcList[0].data(), tables.FCounts[0], kLuminanceDcCodes, "K.3");
  ExpectCodes(tables.FDcList[1].data(), tables.FCounts[1], kChrominanceDcCodes, "K.4");
  ExpectCodes(tables.FAcList[0].data(), tables.FCounts[2], kLuminanceAcCodes, "K.5");
  ExpectCodes(tables.FAcList[1].data(), tables.FCounts[3], kChrominanceAcCodes, "K.6");
}

TEST(HuffmanLoad, ReturnsSixteenPlusTheCodeCount) {
  TJpegInitTable tables;
  // 28 for K.3 and 178 for K.5; the caller adds 1 for the class/id byte.
  EXPECT_EQ(tables.LoadDcTable(kK3, 0), 16 + 12);
  EXPECT_EQ(tables.LoadAcTable(kK5, 0), 16 + 162);
}

// The list holds the table's symbols, and every code is matched first by its own entry: the
// codes are prefix-free and the decoders' first-match search finds each symbol.
template <class TCode, std::size_t N>
void ExpectListHolds(const std::array<TCode, N>& list, int count,
                     std::span<const std::uint8_t> symbols) {
  // A multiset, so a lost or duplicated symbol shows up even when the set of distinct symbols
  // matches.
  std::multiset<int> listed;
  for (int i = 0; i < count; ++i)
    listed.insert(SymbolOf(list[i]));
  EXPECT_EQ(listed, std::multiset<int>(symbols.begin(), symbols.end()));
  for (int i = 0; i < count; ++i) {
    // Scans from the start of the list for the first entry whose masked bits equal code i. Entry i
    // always matches itself because the bits below its mask are zero, so the scan ends at i at the
    // latest. Stopping earlier means an earlier code is a prefix of code i or equal to it.
    int first = 0;
    while ((list[i].AlignedCode & list[first].Mask) != list[first].AlignedCode)
      ++first;
    EXPECT_EQ(first, i) << "code " << i << " of " << count;
  }
}

TEST(HuffmanLoad, CorpusPhotoTablesArePrefixFreeAndKeepTheirSymbols) {
  int loaded = 0;
  for (const auto& [path, photo] : CorpusPhotos()) {
    SCOPED_TRACE(path.string());
    for (std::int64_t pos : HeaderSegments(photo, 0xC4)) {
      const std::int64_t end = pos + 2 + Be16At(photo, pos + 2);
      for (std::int64_t p = pos + 4; p < end; ++loaded) {
        // A fresh holder for each table, so the count read back belongs to this table alone.
        TJpegInitTable tables;
        // Ids 2 and 3 share the lists of 0 and 1, as the test of ids two and three shows, so only
        // the low bit picks the list.
        const int list = photo[p] & 1;
        const bool dc = (photo[p] >> 4) == 0;
        const std::int32_t step = dc ? tables.LoadDcTable(photo, p) : tables.LoadAcTable(photo, p);
        const int count = tables.FCounts[(dc ? 0 : 2) + list];
        // Both loaders report 16 + count, so the returned step must agree with the stored count.
        ASSERT_EQ(count, step - 16);
        // Keeps the symbol span inside the photo before it is built.
        ASSERT_LE(p + 17 + count, Size(photo));
        const std::span<const std::uint8_t> symbols(photo.data() + p + 17, count);
        if (dc) {
          ExpectListHolds(tables.FDcList[list], count, symbols);
        } else {
          ExpectListHolds(tables.FAcList[list], count, symbols);
        }
        p += 1 + step;
      }
    }
  }
  // Guards against an empty or missing corpus passing silently.
  EXPECT_GT(loaded, 100);
}

TEST(HuffmanLoad, DcTableOfSeventeenCodesKeepsTheSixteenLowestSymbols) {
  // Seventeen 5-bit codes for the symbols 16, 15, ..., 0: code k stands for symbol 16 - k.
  TByteVector table(17, 0);
  // Seventeen 5-bit codes: code k goes to the k-th symbol written, that is 16 - k.
  table[5] = 17;
  for (int s = 16; s >= 0; --s)
    table.push_back(static_cast<std::uint8_t>(s));
  TJpegInitTable tables;
  // The step still covers all 17 symbols, although the list keeps 16.
  EXPECT_EQ(tables.LoadDcTable(table, 0), 16 + 17);
  ASSERT_EQ(tables.FCounts[0], 16);
  for (int s = 0; s < 16; ++s) {
    // Symbol 16 held code 0 and is dropped. Symbol s keeps code 16 - s, and the list comes out
    // ordered by symbol.
    EXPECT_EQ(tables.FDcList[0][s].Symbol, s);
    EXPECT_EQ(tables.FDcList[0][s].Code, 16 - s);
    EXPECT_EQ(tables.FDcList[0][s].Length, 5);
  }
}

TEST(HuffmanLoad, TableOfMoreThan256CodesLeavesTheListUntouched) {
  TJpegInitTable tables;
  // Loads K.6 first so that a change to list 1 by the oversized table would show.
  tables.LoadAcTable(kK6, 0);
  const auto before = tables.FAcList[1];
  TByteVector tooMany = UniformTable(0x11, 16, 255, 0);
  // 255 codes of 16 bits plus 2 of 15 bits: 257 in all.
  tooMany[15] = 2;  // 257 codes
  EXPECT_EQ(tables.LoadAcTable(tooMany, 0), 16 + 257);
  EXPECT_EQ(tables.FCounts[3], 162);
  EXPECT_EQ(std::memcmp(before.data(), tables.FAcList[1].data(), sizeof(before)), 0);
}

TEST(HuffmanLoad, SymbolsBeyondTheBufferReadAsZero) {
  // The buffer ends after the 17 header bytes and 3 symbols. The other 9 of the 12 symbols lie
  // past the end.
  TByteVector cut(kK3.begin(), kK3.begin() + 17 + 3);  // 12 codes, 3 symbols in the buffer
  cut[17] = 7;
  cut[18] = 5;
  cut[19] = 6;
  TJpegInitTable tables;
  EXPECT_EQ(tables.LoadDcTable(cut, 0), 16 + 12);
  ASSERT_EQ(tables.FCounts[0], 12);
  std::vector<int> symbols;
  for (int i = 0; i < 12; ++i)
    symbols.push_back(tables.FDcList[0][i].Symbol);
  // The 9 symbols outside the buffer read as 0. Together with 7, 5, 6 they show up ordered by
  // symbol value.
  EXPECT_EQ(symbols, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 6, 7}));
}

TEST(HuffmanLoad, TableIdsTwoAndThreeShareTheListsOfZeroAndOne) {
  TJpegInitTable tables;
  TByteVector chromaAsId3 = kK6;
  // Class/id 0x13 is AC id 3 and 0x02 is DC id 2; the counts land in the AC list 1 and DC list 0
  // slots.
  chromaAsId3[0] = 0x13;
  TByteVector lumaAsId2 = kK3;
  lumaAsId2[0] = 0x02;
  tables.LoadAcTable(chromaAsId3, 0);
  tables.LoadDcTable(lumaAsId2, 0);
  EXPECT_EQ(tables.FCounts, (std::array<std::int32_t, 4>{12, 0, 0, 162}));
}

// ---- Quantisation tables ----

TEST(QuantLoad, CorpusPhotoTablesLoadAsStored) {
  const TByteVector photo = ReadFileBytes(CorpusDir() / "exif-samples/jpg/Nikon_D70.jpg");
  const std::vector<std::int64_t> dqt = HeaderSegments(photo, 0xDB);
  // The photo holds one table per DQT segment, so byte pos + 4 is that table's precision/number
  // and its values start at pos + 5.
  ASSERT_EQ(dqt.size(), 2u);
  TJpegInitTable tables;
  for (std::int64_t pos : dqt) {
    // The loader takes the offset of the length field, not of the marker.
    tables.LoadQuantTables(photo, pos + 2);
    const int number = photo[pos + 4] & 3;
    for (int i = 0; i < 64; ++i)
      EXPECT_EQ(tables.FQuant[number][i], photo[pos + 5 + i]) << i;
  }
  EXPECT_NE(tables.FQuant[0], tables.FQuant[1]);
}

struct TQuantLoadCase {
  const char* Name;
  TByteVector Buffer;  // the DQT segment (marker at 0), possibly cut short
  // Indexed by table number; a false entry expects the table to keep the prefill of 7.
  std::array<bool, 4> Loaded;
  TQuantValues Expected;  // the values of every loaded table
};

TEST(QuantLoad, SegmentCases) {
  const TQuantValues ramp = Ramp(1);
  // Two 8-bit tables: 2 + 2 × 65 = 132 bytes of length field and body.
  const TByteVector twoTables = Dqt({{0x00, ramp}, {0x01, ramp}});
  // One 8-bit table needs length 2 + 65 = 67; 519 is above 2 + 4 × 129 = 518, the most four 16-bit
  // tables need. In the past-the-segment case the stated length 132 fits table 3 (65 bytes) but
  // not the 16-bit table 1 (129 bytes) after it.
  const std::vector<TQuantLoadCase> cases = {
      {"length 66 is ignored", Dqt({{0x00, ramp}}, 66), {}, {}},
      {"length 519 is ignored", Dqt({{0x00, ramp}}, 519), {}, {}},
      {"a zero is loaded as one", Dqt({{0x00, With(ramp, 5, 0)}}), {true}, With(ramp, 5, 1)},
      {"16-bit values are big-endian", Dqt({{0x12, Ramp(300)}}), {false, false, true}, Ramp(300)},
      {"tables after a precision above 1 are not loaded",
       Dqt({{0x00, ramp}, {0x21, ramp}, {0x02, ramp}}),
       {true},
       ramp},
      {"a table running past the segment stops the load",
       Dqt({{0x03, ramp}, {0x11, ramp}}, 2 + 65 + 65),
       {false, false, false, true},
       ramp},
      {"a table running past the buffer stops the load",
       TByteVector(twoTables.begin(), twoTables.end() - 1),
       {true},
       ramp},
  };
  for (const TQuantLoadCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TJpegInitTable tables;
    // Prefilled with 7 so that any table the load does not touch stays recognisable.
    for (auto& table : tables.FQuant)
      table.fill(7);
    // The buffer starts with the marker, so its length field is at 2.
    tables.LoadQuantTables(c.Buffer, 2);
    for (int n = 0; n < 4; ++n) {
      TQuantValues expected{};
      expected.fill(7);
      EXPECT_EQ(tables.FQuant[n], c.Loaded[n] ? c.Expected : expected) << "table " << n;
    }
  }
}

TEST(QuantLoad, DequantizeMultipliesIndexByIndex) {
  TJpegInitTable tables;
  // Table 1 holds 1..64, so coefficient i is multiplied by i + 1.
  tables.LoadQuantTables(Dqt({{0x01, Ramp(1)}}), 2);
  std::array<std::int32_t, 64> coefficients{};
  for (int i = 0; i < 64; ++i)
    coefficients[i] = (i % 2 == 0) ? i - 32 : 3;
  // INT32_MAX × 64 does not fit in 32 bits, so the result is expected to stay at INT32_MAX.
  coefficients[63] = std::numeric_limits<std::int32_t>::max();
  const auto original = coefficients;

  tables.Dequantize(coefficients, 1);
  for (int i = 0; i < 63; ++i)
    EXPECT_EQ(coefficients[i], original[i] * (i + 1)) << i;
  EXPECT_EQ(coefficients[63], std::numeric_limits<std::int32_t>::max()) << "saturates";

  auto unchanged = original;
  // Table number 4 lies outside 0..3, so the coefficients are expected unchanged.
  tables.Dequantize(unchanged, 4);
  EXPECT_EQ(unchanged, original) << "no table 4";
}

// ---- The catalogue ----

struct TScaledEntry {
  // Catalogue number the table should equal.
  int Number;
  // Which table of the encoded picture to compare: 1 when true, 0 otherwise.
  bool Chrominance;
  int Quality;
};

// The fixed numbers of the Annex K tables scaled by the IJG quality formula.
const std::vector<TScaledEntry> kScaledEntries = {
    {4, true, 97},    {7, false, 96},   {10, false, 98},  {13, true, 96},   {15, false, 100},
    {16, true, 98},   {21, true, 100},  {23, true, 99},   {27, false, 95},  {31, true, 95},
    {36, false, 91},  {43, true, 91},   {45, true, 85},   {52, false, 99},  {59, false, 88},
    {63, true, 88},   {68, false, 93},  {71, false, 75},  {73, false, 80},  {75, true, 75},
    {77, true, 80},   {80, true, 93},   {83, false, 97},  {84, false, 85},  {178, false, 90},
    {179, true, 90},  {180, false, 40}, {181, true, 40},  {182, false, 50}, {183, true, 50},
    {184, false, 60}, {185, true, 60},  {186, false, 70}, {187, true, 70},  {188, false, 90},
    {189, true, 90},  {196, true, 94},  {199, true, 92},  {204, false, 86}, {205, true, 86},
    {209, true, 87}};

TEST(QuantCatalogue, ScaledEntriesAreLibjpegTurboTablesAtTheirQualities) {
  // The count guards against entries being lost from the list.
  ASSERT_EQ(kScaledEntries.size(), 41u);
  for (const TScaledEntry& e : kScaledEntries) {
    SCOPED_TRACE("number " + std::to_string(e.Number));
    // A 16x16 picture is enough: only its DQT segments are read.
    const TByteVector jpeg = EncodeJpeg({.Width = 16, .Height = 16, .Quality = e.Quality});
    TJpegInitTable tables;
    // Loads every DQT segment, whether the encoder writes one or two, so tables 0 and 1 are both
    // filled.
    for (std::int64_t pos : HeaderSegments(jpeg, 0xDB))
      tables.LoadQuantTables(jpeg, pos + 2);
    EXPECT_EQ(tables.FQuant[e.Chrominance ? 1 : 0], Catalogue(e.Number));
  }
}

TEST(QuantCatalogue, NumberOneIsTheCanonTableAndNumber233IsFixed) {
  const TByteVector canon = ReadFileBytes(CorpusDir() / "exif-samples/jpg/exif-org/canon-ixus.jpg");
  TJpegInitTable tables;
  for (std::int64_t pos : HeaderSegments(canon, 0xDB))
    tables.LoadQuantTables(canon, pos + 2);
  EXPECT_EQ(tables.FQuant[0], Catalogue(1));

  TQuantValues last{};
  last.fill(25);
  // The 64 values of number 233 are these 15, followed by 25 in every other position.
  const std::uint16_t head[] = {4, 4, 4, 6, 5, 6, 12, 6, 6, 12, 25, 17, 14, 17, 25};
  std::copy(std::begin(head), std::end(head), last.begin());
  EXPECT_EQ(Catalogue(233), last);
}

TEST(QuantCatalogue, EverySlotHoldsAStepTableAndOnlyTheFixedNumbersRepeat) {
  // 15 and 21 are the luminance and chrominance tables at quality 100, while 178/188 and 179/189
  // both appear at quality 90 in kScaledEntries, so those pairs are equal by construction.
  const std::set<std::pair<int, int>> knownRepeats = {{15, 21}, {178, 188}, {179, 189}};
  for (int n = 1; n <= kQuantCatalogueSize; ++n) {
    const TQuantValues values = Catalogue(n);
    // A zero would not be a usable step.
    EXPECT_EQ(std::count(values.begin(), values.end(), 0), 0) << "number " << n;
    // Compares each slot with every lower slot, so each repeated pair is met once, as (lower,
    // higher).
    for (int m = 1; m < n; ++m) {
      if (Catalogue(m) == values) {
        EXPECT_TRUE(knownRepeats.count({m, n})) << m << " = " << n;
      }
    }
  }
}

// ---- Checks and repairs of real segments ----

TEST(TableChecks, CorpusPhotoSegmentsPassAndStayUnrepaired) {
  TJpegRecover engine;
  int segments = 0;
  for (const auto& [path, photo] : CorpusPhotos()) {
    SCOPED_TRACE(path.string());
    // Every repair runs on one copy, and the final comparison requires that none of them changed a
    // byte.
    TByteVector repaired = photo;
    for (std::int64_t pos : HeaderSegments(photo, 0xC4)) {
      EXPECT_TRUE(TJpegRecoverProbe::CheckHuffmanSegment(engine, photo, pos)) << "DHT at " << pos;
      TJpegRecoverProbe::RepairHuffmanSegment(engine, repaired, pos);
      ++segments;
    }
    for (std::int64_t pos : HeaderSegments(photo, 0xDB)) {
      EXPECT_TRUE(TJpegRecoverProbe::CheckQuantSegment(engine, photo, pos)) << "DQT at " << pos;
      TJpegRecoverProbe::RepairQuantSegment(engine, repaired, pos);
      ++segments;
    }
    EXPECT_TRUE(repaired == photo);
  }
  // Guards against an empty corpus passing silently.
  EXPECT_GT(segments, 100);
}

// ---- Huffman check and repair ----

struct THuffmanCase {
  const char* Name;
  TByteVector Buffer;                   // the DHT segment (marker at 0) and what follows it
  bool Passes;                          // CheckHuffmanSegment
  std::optional<TByteVector> Repaired;  // the buffer after RepairHuffmanSegment; none: unchanged
};

TByteVector Prefix(const TByteVector& bytes, std::size_t n) {
  return TByteVector(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

std::vector<THuffmanCase> HuffmanCases() {
  // DefaultHuffmanSegment starts with its length field, so only the marker is added.
  const TByteVector defaultSegment = WithMarker(DefaultHuffmanSegment);
  const TByteVector encoderSegment = WithMarker(HuffmanRepairTemplates[5]);
  TByteVector brokenEncoder = encoderSegment;
  // With the marker the first table's class/id is at 4, its counts at 5..20 and its first two
  // symbols at 21 and 22.
  brokenEncoder[22] = brokenEncoder[21];  // repeated first symbol of its first table
  // Length field 200 followed by 198 filler bytes, so the buffer ends exactly where the stated
  // segment does.
  TByteVector invalid200(4 + 198, 0x55);
  invalid200[2] = 0x00;
  invalid200[3] = 200;
  const TByteVector badDc = Dht({RepeatedSymbol(kK3)});
  const TByteVector noTemplate = Dht({[] {
    TByteVector t = kK5;
    // 0x14: class 1 (AC) with table id 4.
    t[0] = 0x14;
    return t;
  }()});
  TByteVector tooManyAc = UniformTable(0x11, 16, 255, 162);
  // 255 + 2 = 257 codes, with only 162 symbols written, the length of K.6.
  tooManyAc[15] = 2;
  // A DC table of 16 four-bit codes has the same length field, 31, as Dht({kK3}), so its repair to
  // K.3 fits in place and leaves the 4 bytes after the segment alone. Sixteen 4-bit codes use
  // every 4-bit pattern, while fifteen leave one unused. The last case carries the same length,
  // 418, as the default segment, and the repair writes the default segment only up to the end of
  // the 100-byte buffer.
  return {
      {"the default segment passes", defaultSegment, true, {}},
      {"a segment of length 200 is not examined", invalid200, true, {}},
      {"damaged 418 starting with 00 becomes the default segment in any table order",
       Dht({kK3, kK4, kK5, RepeatedSymbol(kK6)}), false, defaultSegment},
      {"damaged 418 starting with 10 matches no template",
       Dht({kK5, kK3, kK6, RepeatedSymbol(kK4)}),
       false,
       {}},
      {"a DC table of 16 codes fails and becomes K.3",
       Concat({Dht({UniformTable(0x00, 4, 16, 12)}), {12, 13, 14, 15}}), false,
       Concat({Dht({kK3}), {12, 13, 14, 15}})},
      {"a DC table of 15 distinct codes passes, symbols past the segment",
       Concat({Dht({UniformTable(0x00, 4, 15, 12)}), {12, 13, 14}}),
       true,
       {}},
      {"a repeated DC symbol fails and becomes K.3", badDc, false, Dht({kK3})},
      {"a damaged chrominance DC table becomes K.4", Dht({RepeatedSymbol(kK4)}), false, Dht({kK4})},
      {"a damaged luminance AC table becomes K.5", Dht({RepeatedSymbol(kK5)}), false, Dht({kK5})},
      {"an AC table of 257 codes fails and becomes K.6", Dht({tooManyAc}), false, Dht({kK6})},
      {"table id 4 fails and matches no template", noTemplate, false, {}},
      {"class 2 fails and matches no template",
       Dht({[] {
         TByteVector t = kK3;
         t[0] = 0x20;
         return t;
       }()}),
       false,
       {}},
      {"the encoder's 227-byte segment passes", encoderSegment, true, {}},
      {"a damaged 227-byte segment becomes the encoder's tables", brokenEncoder, false,
       encoderSegment},
      {"an intact segment cut short by the end of the buffer fails",
       Prefix(defaultSegment, 100),
       false,
       {}},
      {"symbols past the end of the buffer fail; the repair stops at the end",
       Prefix(Dht({RepeatedSymbol(kK3), kK5, kK4, kK6}), 100), false, Prefix(defaultSegment, 100)},
  };
}

TEST(HuffmanSegment, CheckAndRepairCases) {
  for (const THuffmanCase& c : HuffmanCases()) {
    SCOPED_TRACE(c.Name);
    TJpegRecover engine;
    // A fresh engine for each case, so settings from one case do not reach the next.
    EXPECT_EQ(TJpegRecoverProbe::CheckHuffmanSegment(engine, c.Buffer, 0), c.Passes);
    TByteVector repaired = c.Buffer;
    TJpegRecoverProbe::RepairHuffmanSegment(engine, repaired, 0);
    // A case with no Repaired value expects the buffer byte for byte unchanged.
    EXPECT_EQ(repaired, c.Repaired.value_or(c.Buffer));
  }
}

TEST(HuffmanSegment, SkippedCheckPassesAndNothingIsRepaired) {
  TJpegRecover engine;
  engine.SetSkipCheckDht(true);
  const TByteVector damaged = Dht({RepeatedSymbol(kK3)});
  EXPECT_TRUE(TJpegRecoverProbe::CheckHuffmanSegment(engine, damaged, 0));
  TByteVector repaired = damaged;
  TJpegRecoverProbe::RepairHuffmanSegment(engine, repaired, 0);
  EXPECT_EQ(repaired, damaged);
}

// ---- Quantisation check ----

constexpr std::int64_t kThreshold = TJpegRecover::kQuantCatalogueThreshold;
// Buffer size for the cases that the test names "small buffer".
constexpr std::int64_t kSmall = 4096;

struct TEngineSetup {
  bool SkipCheck = false;
  bool RepairAll = false;
  bool QuantEdit = false;  // the edit list holds a quantisation repair
  // Chosen catalogue number per table number; 0 means no choice, so {0, 75} chooses only for table
  // 1.
  std::array<std::int32_t, 4> Choice{};
};

void Apply(TJpegRecover& engine, const TEngineSetup& setup) {
  engine.SetSkipCheckDqt(setup.SkipCheck);
  engine.SetRepairAllDqt(setup.RepairAll);
  engine.SetDqtChoice(setup.Choice);
  if (setup.QuantEdit) {
    // The sector cut is added before the quantisation repair.
    engine.AddSectorCut(3, 1);
    engine.AddQuantRepair();
  }
}

struct TQuantCheckCase {
  const char* Name;
  TByteVector Segment;
  std::int64_t BufferSize;
  TEngineSetup Setup;
  bool Passes;
};

TEST(QuantSegment, CheckCases) {
  // Catalogue 182 with an out-of-place value (200, or 0) at position 10.
  const TQuantValues implausible = With(Catalogue(182), 10, 200);
  const TQuantValues withZero = With(Catalogue(182), 10, 0);
  // The check compares with the catalogue only in buffers larger than kThreshold: an implausible
  // table passes at exactly kThreshold and fails one byte above. A length of 67 leaves room for
  // only 65 bytes of a 16-bit table that needs 129.
  const std::vector<TQuantCheckCase> cases = {
      {"length 66 fails", Dqt({{0x00, Catalogue(182)}}, 66), kSmall, {}, false},
      {"length 519 fails", Dqt({{0x00, Catalogue(182)}}, 519), kSmall, {}, false},
      {"precision 2 fails", Dqt({{0x20, Catalogue(182)}}), kSmall, {}, false},
      {"a table past the segment fails", Dqt({{0x10, Catalogue(182)}}, 67), kSmall, {}, false},
      {"an implausible table passes in a small buffer",
       Dqt({{0x00, implausible}}),
       kSmall,
       {},
       true},
      {"an implausible table passes at exactly the threshold",
       Dqt({{0x00, implausible}}),
       kThreshold,
       {},
       true},
      {"an implausible table fails above the threshold",
       Dqt({{0x00, implausible}}),
       kThreshold + 1,
       {},
       false},
      {"a zero fails above the threshold", Dqt({{0x01, withZero}}), kThreshold + 1, {}, false},
      {"a plausible unknown table passes", Dqt({{0x00, kNearL50}}), kThreshold + 1, {}, true},
      {"a catalogue table with steps of 128 and more passes",
       Dqt({{0x00, Catalogue(180)}}),
       kThreshold + 1,
       {},
       true},
      {"the same table as 16-bit values passes",
       Dqt({{0x10, Catalogue(180)}}),
       kThreshold + 1,
       {},
       true},
      {"a 16-bit value of 256 or more matches no catalogue table",
       Dqt({{0x10, With(Catalogue(180), 0, 256 + Catalogue(180)[0])}}),
       kThreshold + 1,
       {},
       false},
      {"the check is skipped",
       Dqt({{0x00, implausible}}, 66),
       kThreshold + 1,
       {.SkipCheck = true},
       true},
      {"repair-all fails a good table",
       Dqt({{0x00, Catalogue(182)}}),
       kSmall,
       {.RepairAll = true},
       false},
      {"a quantisation repair in the list passes even under repair-all",
       Dqt({{0x00, implausible}}, 519),
       kThreshold + 1,
       {.RepairAll = true, .QuantEdit = true},
       true},
  };
  for (const TQuantCheckCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TJpegRecover engine;
    Apply(engine, c.Setup);
    // The segment starts at offset 0 and is zero-padded to BufferSize, so the buffer size alone
    // decides whether the catalogue comparison runs.
    EXPECT_EQ(TJpegRecoverProbe::CheckQuantSegment(engine, BufferWith(c.Segment, c.BufferSize), 0),
              c.Passes);
  }
}

// ---- Quantisation repair ----

struct TQuantRepairCase {
  const char* Name;
  std::int64_t BufferSize;
  TEngineSetup Setup;
  std::vector<TDqtTable> Tables;
  std::vector<TDqtTable> Expected;  // the segment's tables after the repair
};

TEST(QuantSegment, RepairCases) {
  // Luminance quality 50 with its first value pushed to 256 or more, so it needs 16-bit precision.
  const TQuantValues nearL50Wide = With(Catalogue(182), 0, 256 + Catalogue(182)[0]);
  // The repair acts at kThreshold and not one byte below it, while the check needs a buffer above
  // kThreshold. A chosen number replaces only tables outside the catalogue, unless repair-all is
  // set, which overwrites every table with that number and leaves unchosen numbers alone. A choice
  // of 234 falls back to the nearest table, 182.
  const std::vector<TQuantRepairCase> cases = {
      {"below the threshold nothing changes",
       kThreshold - 1,
       {},
       {{0x00, kNearL50}},
       {{0x00, kNearL50}}},
      {"at the threshold the nearest table replaces a damaged one",
       kThreshold,
       {},
       {{0x00, kNearL50}, {0x01, Catalogue(183)}},
       {{0x00, Catalogue(182)}, {0x01, Catalogue(183)}}},
      {"a chosen number replaces a damaged table",
       kThreshold,
       {.Choice = {0, 75}},
       {{0x00, Catalogue(71)}, {0x01, kNearL50}},
       {{0x00, Catalogue(71)}, {0x01, Catalogue(75)}}},
      {"a chosen number leaves a catalogue table alone",
       kThreshold,
       {.Choice = {182}},
       {{0x00, Catalogue(71)}},
       {{0x00, Catalogue(71)}}},
      {"repair-all puts the chosen table over every table 0",
       kThreshold,
       {.RepairAll = true, .Choice = {182}},
       {{0x00, Catalogue(71)}, {0x01, Catalogue(75)}, {0x00, kNearL50}},
       {{0x00, Catalogue(182)}, {0x01, Catalogue(75)}, {0x00, Catalogue(182)}}},
      {"a 16-bit table is written as 00 and the catalogue byte",
       kThreshold,
       {},
       {{0x10, nearL50Wide}},
       {{0x10, Catalogue(182)}}},
      {"a choice outside the catalogue is no choice",
       kThreshold,
       {.Choice = {234}},
       {{0x00, kNearL50}},
       {{0x00, Catalogue(182)}}},
  };
  for (const TQuantRepairCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TJpegRecover engine;
    Apply(engine, c.Setup);
    // The expected buffer is built the same way, so the comparison also shows that nothing past
    // the segment changes.
    TByteVector buffer = BufferWith(Dqt(c.Tables), c.BufferSize);
    TJpegRecoverProbe::RepairQuantSegment(engine, buffer, 0);
    EXPECT_EQ(BufferWith(Dqt(c.Expected), c.BufferSize), buffer);
  }
}

TEST(QuantSegment, RepairTieGoesToTheLowerNumber) {
  // Halfway between 182 and 183: their values alternate over the positions where they differ.
  const TQuantValues low = Catalogue(182);
  const TQuantValues high = Catalogue(183);
  TQuantValues between = low;
  int differing = 0;
  int last = 0;
  for (int i = 0; i < 64; ++i) {
    if (low[i] == high[i]) continue;
    // Keeps 182's value at the even-counted differing positions and takes 183's at the odd ones,
    // so each number is off at half of them.
    if (differing++ % 2 == 1) between[i] = high[i];
    last = i;
  }
  // With an odd count the halves differ by one. For 3 differing positions, the last one (still
  // 182's value) becomes 250, which matches neither table, and both distances become 2.
  if (differing % 2 == 1) between[last] = 250;  // unlike either, to even out the distances
  // Number of positions where the table differs from catalogue entry n.
  auto distance = [&](int n) {
    int d = 0;
    for (int i = 0; i < 64; ++i)
      d += between[i] != QuantCatalogue[n - 1][i];
    return d;
  };
  ASSERT_EQ(distance(182), distance(183));
  for (int n = 1; n <= kQuantCatalogueSize; ++n) {
    if (n != 182 && n != 183) {
      // Every other entry must be strictly farther, so the tie is only between 182 and 183.
      ASSERT_GT(distance(n), distance(182)) << "number " << n;
    }
  }

  // Built at kThreshold, the smallest size at which the repair acts.
  TByteVector buffer = BufferWith(Dqt({{0x00, between}}), kThreshold);
  TJpegRecoverProbe::RepairQuantSegment(TJpegRecover(), buffer, 0);
  EXPECT_EQ(buffer, BufferWith(Dqt({{0x00, low}}), kThreshold));
}

TEST(QuantSegment, RepairOfASegmentCutByTheBufferEndStopsInside) {
  // Two 8-bit tables: 2 marker + 2 length + 2 × 65 = 134 bytes.
  const TByteVector segment = Dqt({{0x00, kNearL50}, {0x01, kNearL50}});
  TByteVector buffer(static_cast<std::size_t>(kThreshold), 0);
  // Places the segment so that its last byte would fall one past the buffer end, and copies only
  // the 133 bytes that fit.
  const std::int64_t pos = kThreshold - static_cast<std::int64_t>(segment.size()) + 1;
  std::copy(segment.begin(), segment.end() - 1, buffer.begin() + pos);
  TJpegRecover engine;
  TJpegRecoverProbe::RepairQuantSegment(engine, buffer, pos);
  const TQuantValues repairedTo = Catalogue(182);
  // The first table's values start at pos + 5, behind the marker, length and id byte.
  EXPECT_TRUE(std::equal(repairedTo.begin(), repairedTo.end(), buffer.begin() + pos + 5));
  // The second table's id byte is at pos + 4 + 65 = 69. That table is one byte short of whole and
  // must be left as it was.
  EXPECT_TRUE(std::equal(segment.begin() + 69, segment.end() - 1, buffer.begin() + pos + 69))
      << "the cut table stays as it was";
}

// ---- Segments cut short ----

// A stream that ends inside a table segment: nothing reads or writes past the end, and the
// checks fail once the length field is there.
TEST(TableChecks, SegmentsCutShortByTheEndOfTheBufferFail) {
  const TByteVector dht = WithMarker(DefaultHuffmanSegment);
  const TByteVector dqt = Dqt({{0x00, kNearL50}, {0x11, Catalogue(183)}});
  TJpegRecover engine;
  // Every cut from marker plus length field up to one byte short of the whole segment. Repair and
  // load run on each cut as well, to exercise them on a segment that ends early.
  for (std::size_t n = 4; n < dht.size(); ++n) {
    TByteVector cut = Prefix(dht, n);
    EXPECT_FALSE(TJpegRecoverProbe::CheckHuffmanSegment(engine, cut, 0)) << n;
    TJpegRecoverProbe::RepairHuffmanSegment(engine, cut, 0);
    // Loads the cut segment into the engine's own tables, as the stream analysis would.
    LoadDhtSegment(engine.Tables(), cut, 0);
  }
  // At the end of a buffer large enough for the quantisation repair to act.
  for (std::size_t n = 0; n < dqt.size(); ++n) {
    TByteVector buffer(static_cast<std::size_t>(kThreshold), 0);
    // The prefix is placed to end exactly at the buffer end; for n = 0 pos is the buffer size
    // itself.
    const std::int64_t pos = kThreshold - static_cast<std::int64_t>(n);
    std::copy_n(dqt.begin(), n, buffer.begin() + pos);
    // Every prefix, from no bytes up to one byte short, is expected to fail the check.
    EXPECT_FALSE(TJpegRecoverProbe::CheckQuantSegment(engine, buffer, pos)) << n;
    TJpegRecoverProbe::RepairQuantSegment(engine, buffer, pos);
    engine.Tables().LoadQuantTables(buffer, pos + 2);
  }
}

}  // namespace
}  // namespace vantrel::test
