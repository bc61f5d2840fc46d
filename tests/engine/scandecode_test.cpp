// The entropy-decoding core: the bit reader, the Huffman match, DecodeBlock, CheckScanData and
// LocateMcuAtOffset, on hand-made scans and on libjpeg-turbo pictures, and against a literal
// byte-at-a-time decoder on damaged scans.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "BitReader.h"
#include "JPEGRecover.h"
#include "JpegFixtures.h"
#include "LiteralDecoder.h"
#include "ScanDecoder.h"
#include "ScanStreams.h"

namespace vantrel::test {
namespace {

// ---- Fixtures ----

// Tables in which every block is the two bits 00: DC category 0, then EOB; any 1 bit where a
// code is due matches nothing.
void LoadZeroTables(TJpegInitTable& t) {
  for (const std::uint8_t ClassId : {0x00, 0x01, 0x10, 0x11}) {
    LoadTable(t, HuffmanTable(ClassId, {1}, {0}));
  }
}

const std::vector<TComponent> k444 = {{1, 0x11}, {2, 0x11}, {3, 0x11}};
const std::vector<TComponent> k422 = {{1, 0x21}, {2, 0x11}, {3, 0x11}};
const std::vector<TComponent> k420 = {{1, 0x22}, {2, 0x11}, {3, 0x11}};
const std::vector<TComponent> kLumaListedSecond = {{2, 0x11}, {1, 0x12}, {3, 0x11}};

// A stream of one frame whose scan is ScanBytes, followed by an EOI.
TByteVector HandMade(const std::vector<TComponent>& Components, int Width, int Height,
                     const TByteVector& ScanBytes, int RestartInterval = 0) {
  TStreamBuilder b;
  b.Soi().Sof0(Width, Height, Components);
  if (RestartInterval > 0) b.Dri(RestartInterval);
  return b.Sos().Raw(ScanBytes).Eoi().Bytes();
}

std::string Repeat(std::string_view Bits, int Times) {
  std::string s;
  for (int i = 0; i < Times; ++i)
    s += Bits;
  return s;
}

TByteVector Encoded(TSampling Sampling, int RestartInterval, int Width = 48, int Height = 40,
                    int FlatRows = 0) {
  TJpegOptions o;
  o.FlatRows = FlatRows;
  o.Width = Width;
  o.Height = Height;
  o.Sampling = Sampling;
  o.RestartInterval = RestartInterval;
  o.Quality = 90;
  return EncodeJpeg(o);
}

std::int32_t McuCount(const TJpegRecover& e) {
  return ((e.Frame().Height + e.Frame().McuHeight - 1) / e.Frame().McuHeight) *
         e.Frame().McusPerRow;
}

// ---- Bit reader ----

template <class TReader>
void ExpectState(const TReader& r, std::int64_t Pos, int BitPos, std::uint16_t Window) {
  EXPECT_EQ(r.Pos(), Pos);
  EXPECT_EQ(r.BitPos(), BitPos);
  EXPECT_EQ(r.Window(), Window);
}

template <class TReader>
void RunWorkedExample(TReader r) {
  // Entropy-coded bytes 12 FF 00 34 56 from offset 1; the byte in front is not 0xFF.
  r.InitBits(1);
  ExpectState(r, 4, 0, 0x12FF);  // pos on the 0x34 byte: the stuffed 0x00 carries no bits
  EXPECT_EQ(r.GetBits(4), 0x1);
  ExpectState(r, 4, 4, 0x2FF3);
  EXPECT_EQ(r.GetBits(8), 0x2F);
  ExpectState(r, 5, 4, 0xF345);
}

TEST(ScanReader, WorkedExample) {
  const TByteVector Bytes{0x00, 0x12, 0xFF, 0x00, 0x34, 0x56, 0x78, 0x9A};
  RunWorkedExample(TScanReader<TPastEnd::ReadsFF>(Bytes));
  RunWorkedExample(TScanReader<TPastEnd::GuardedWindow>(Bytes));
}

TEST(ScanReader, RulesForBytesBeyondTheEnd) {
  // The same bytes ending right after 0x56: the refill at pos 4 needs the byte at pos + 2 = 6.
  const TByteVector Bytes{0x00, 0x12, 0xFF, 0x00, 0x34, 0x56};
  TScanReader<TPastEnd::ReadsFF> Plain(Bytes);
  Plain.InitBits(1);
  Plain.GetBits(4);
  Plain.GetBits(8);
  ExpectState(Plain, 5, 4, 0xF345);  // 34 56 then a 0xFF past the end
  TScanReader<TPastEnd::GuardedWindow> Guarded(Bytes);
  Guarded.InitBits(1);
  Guarded.GetBits(4);
  Guarded.GetBits(8);
  ExpectState(Guarded, 5, 4, 0xF3FF);  // pos + 2 at the end: FF FF FF instead of 34 56 ..
  EXPECT_EQ(Guarded.GetBits(16), 0xF3FF);
  EXPECT_EQ(Guarded.Window(), 0xFFFF);
  EXPECT_EQ(Guarded.ByteAt(6), 0xFF);
  EXPECT_EQ(Guarded.ByteAt(-1), 0x00);
}

TEST(ScanReader, BitCountsOutsideOneToSixteen) {
  const TByteVector Bytes{0xA5, 0x5A, 0xC3, 0x3C, 0x0F};
  TScanReader<TPastEnd::ReadsFF> r(Bytes);
  r.InitBits(0);
  EXPECT_EQ(r.GetBits(0), 0);
  EXPECT_EQ(r.GetBits(-3), 0);
  ExpectState(r, 2, 0, 0xA55A);
  EXPECT_EQ(r.GetBits(20), 0xA55A);  // taken as 16
  ExpectState(r, 4, 0, 0xC33C);
}

// Bytes rich in 0xFF, stuffing, restart and end markers, cut at random lengths.
TByteVector MarkerRichBytes(std::mt19937& Random, int Length) {
  static constexpr std::uint8_t kPicks[] = {0xFF, 0xFF, 0x00, 0xD0, 0xD9, 0x12, 0x80, 0x7F};
  TByteVector b(static_cast<std::size_t>(Length));
  for (auto& x : b) {
    const unsigned Pick = Random() % 16;
    x = Pick < 8 ? kPicks[Pick] : static_cast<std::uint8_t>(Random());
  }
  return b;
}

template <TPastEnd Rule>
void CompareWithLiteralReader(std::uint32_t Seed) {
  std::mt19937 Random(Seed);
  for (int Trial = 0; Trial < 4000; ++Trial) {
    const TByteVector Bytes = MarkerRichBytes(Random, 1 + static_cast<int>(Random() % 24));
    const std::int64_t Start = Random() % (Bytes.size() + 1);
    TScanReader<Rule> Fast(Bytes);
    TLiteralReader Literal(Bytes, Rule == TPastEnd::GuardedWindow);
    Fast.InitBits(Start);
    Literal.InitBits(Start);
    for (int Call = 0; Call < 24; ++Call) {
      const int n = static_cast<int>(Random() % 19) - 1;
      ASSERT_EQ(Fast.GetBits(n), Literal.GetBits(n)) << "trial " << Trial << " call " << Call;
      ASSERT_EQ(Fast.Pos(), Literal.Pos) << "trial " << Trial << " call " << Call;
      ASSERT_EQ(Fast.BitPos(), Literal.BitPos);
      ASSERT_EQ(Fast.Window(), Literal.W);
    }
  }
}

TEST(ScanReader, FollowsTheByteRulesOnMarkerRichData) {
  CompareWithLiteralReader<TPastEnd::ReadsFF>(1);
  CompareWithLiteralReader<TPastEnd::GuardedWindow>(2);
}

// ---- Huffman match ----

template <class TEntry>
void ExpectSameMatchForEveryWindow(std::span<const TEntry> List, const char* What) {
  const THuffmanLookup Lookup(List);
  for (std::uint32_t w = 0; w <= 0xFFFF; ++w) {
    const auto Window = static_cast<std::uint16_t>(w);
    const int First = FirstMatch(List, Window);
    const TCodeFacts Got = Lookup.Match(Window);
    if (First < 0) {
      ASSERT_EQ(Got.Length, 0) << What << " window " << w;
      continue;
    }
    const TCodeFacts Want = FactsOf(List[static_cast<std::size_t>(First)], First);
    ASSERT_EQ(Got.Index, Want.Index) << What << " window " << w;
    ASSERT_EQ(Got.Length, Want.Length);
    ASSERT_EQ(Got.Extra, Want.Extra);
    ASSERT_EQ(Got.Run, Want.Run);
  }
}

void ExpectSameMatch(const TJpegInitTable& t, const char* What) {
  for (int Set = 0; Set < 2; ++Set) {
    ExpectSameMatchForEveryWindow(Used(t.FDcList[Set], t.FCounts[Set]), What);
    ExpectSameMatchForEveryWindow(Used(t.FAcList[Set], t.FCounts[2 + Set]), What);
  }
}

TEST(HuffmanMatch, TypicalTablesOfAnEncodedPicture) {
  TJpegInitTable t;
  LoadStreamTables(t, Encoded(TSampling::S420, 0));
  ASSERT_EQ(t.FCounts[2], 162);  // the typical luminance AC table is loaded
  ExpectSameMatch(t, "typical");
}

// Tables as a damaged DHT segment gives them to the loader: random counts (so codes overflow
// their lengths and stop being prefix-free), repeated symbols, DC tables of more than 16 codes.
TEST(HuffmanMatch, InvalidTablesThroughTheLoader) {
  std::mt19937 Random(7);
  for (int Trial = 0; Trial < 12; ++Trial) {
    TJpegInitTable t;
    for (const std::uint8_t ClassId : {0x00, 0x01, 0x10, 0x11}) {
      std::vector<int> Counts(16);
      int Total = 0;
      for (int& c : Counts)
        Total += c = static_cast<int>(Random() % (Trial < 6 ? 4 : 30));
      Total = std::min(Total, 256);
      std::vector<std::uint8_t> Symbols(static_cast<std::size_t>(Total));
      for (auto& s : Symbols)
        s = static_cast<std::uint8_t>(Random() % (Trial % 2 ? 12 : 256));
      LoadTable(t, HuffmanTable(ClassId, Counts, Symbols));
    }
    ExpectSameMatch(t, "loaded");
  }
}

// Lists written directly: codes of any length in any order, entries that can never match.
TEST(HuffmanMatch, ArbitraryCodeLists) {
  std::mt19937 Random(11);
  for (int Trial = 0; Trial < 20; ++Trial) {
    std::vector<TAcCode> Ac(1 + Random() % 256);
    std::vector<TDcCode> Dc(1 + Random() % 16);
    const auto Fill = [&](auto& e) {
      e.Length = static_cast<std::uint16_t>(Random() % 18);  // 0 (no code) and above 16 too
      const int Bits = std::min<int>(e.Length, 16);
      e.Mask = static_cast<std::uint16_t>(Bits == 0 ? 0 : 0xFFFF << (16 - Bits));
      e.AlignedCode = static_cast<std::uint16_t>(Random() & e.Mask);
      if (Random() % 16 == 0) e.AlignedCode ^= 1;  // a bit outside the mask: never matches
    };
    for (TAcCode& e : Ac) {
      Fill(e);
      e.Run = static_cast<std::int16_t>(Random() % 16);
      e.Size = static_cast<std::int16_t>(Random() % 16);
    }
    for (TDcCode& e : Dc) {
      Fill(e);
      e.Symbol = static_cast<std::uint16_t>(Random() % 256);
    }
    ExpectSameMatchForEveryWindow(std::span<const TAcCode>(Ac), "arbitrary AC");
    ExpectSameMatchForEveryWindow(std::span<const TDcCode>(Dc), "arbitrary DC");
  }
}

TEST(HuffmanMatch, EmptyListMatchesNothing) {
  const THuffmanLookup Lookup(std::span<const TDcCode>{});
  EXPECT_EQ(Lookup.Match(0x0000).Length, 0);
  EXPECT_EQ(Lookup.Match(0xFFFF).Length, 0);
}

// ---- Extend and DecodeBlock ----

TEST(ScanDecoder, Extend) {
  const struct {
    int s;
    std::uint32_t v;
    std::int32_t Want;
  } Cases[] = {{0, 0, 0},        {-1, 5, 0},      {1, 0, -1},          {1, 1, 1},
               {2, 1, -2},       {2, 2, 2},       {3, 2, -5},          {11, 0, -2047},
               {11, 1024, 1024}, {16, 0, -65535}, {16, 0xFFFF, 65535}, {20, 0, -65535}};
  for (const auto& c : Cases)
    EXPECT_EQ(Extend(c.s, c.v), c.Want) << c.s << " " << c.v;
}

// DC codes 0 -> category 0, 10 -> 2, 11 -> 5. AC codes 00 EOB, 01 (0,1), 10 ZRL, 110 (1,2),
// 111 (2,3).
void LoadValueTables(TJpegInitTable& t) {
  LoadTable(t, HuffmanTable(0x00, {1, 2}, {0, 2, 5}));
  LoadTable(t, HuffmanTable(0x10, {0, 3, 2}, {0x00, 0x01, 0xF0, 0x12, 0x23}));
}

TEST(ScanDecoder, DecodeBlockPlacesValuesByRun) {
  TJpegInitTable t;
  LoadValueTables(t);
  const TScanTables Tables(t);
  // DC 10+01 = -2; AC 01+1 = 1 at 1; ZRL to 18; 110+11 = 3 at 19; 111+010 = -5 at 22; EOB.
  const TByteVector Scan = ScanBits("10 01  01 1  10  110 11  111 010  00  0000");
  TScanReader<TPastEnd::ReadsFF> r(Scan);
  r.InitBits(0);
  TBlockCoefficients Block;
  ASSERT_EQ(DecodeBlock(r, Tables, 1, Block), 0);
  EXPECT_EQ(Block.DcDifference, -2);
  std::array<std::int32_t, 64> Want{};
  Want[1] = 1;
  Want[19] = 3;
  Want[22] = -5;
  EXPECT_EQ(Block.Zigzag, Want);
  EXPECT_EQ(r.Window() >> 12, 0x0);  // the last four bits 0000 are next
}

TEST(ScanDecoder, ValuesPastIndex63AreReadAndDropped) {
  TJpegInitTable t;
  LoadValueTables(t);
  const TScanTables Tables(t);
  // DC 0; three ZRL to k = 49; (2,3) values at 51, 54, 57, 60; (1,2) at 62; a (2,3) value for
  // index 65 is read and dropped and ends the block. The next block: DC 11+11111, EOB.
  const TByteVector Scan = ScanBits(
      "0  10 10 10  111 011  111 001  111 100  111 111  110 10  111 101   11 11111 00  0000");
  TScanReader<TPastEnd::ReadsFF> r(Scan);
  r.InitBits(0);
  TBlockCoefficients Block;
  ASSERT_EQ(DecodeBlock(r, Tables, 1, Block), 0);
  std::array<std::int32_t, 64> Want{};
  Want[51] = -4;
  Want[54] = -6;
  Want[57] = 4;
  Want[60] = 7;
  Want[62] = 2;
  EXPECT_EQ(Block.Zigzag, Want);
  TBlockCoefficients Next;
  ASSERT_EQ(DecodeBlock(r, Tables, 1, Next), 0);
  EXPECT_EQ(Next.DcDifference, 31);
  EXPECT_EQ(r.Window() >> 12, 0x0);
}

// ---- CheckScanData ----

struct TCheckCase {
  const char* Name;
  std::string Bits;
  std::int32_t Code;
};

// Every hand-made 4:4:4 scan: one MCU is Y, Cb, Cr; each block 00 with the zero tables.
TEST(CheckScanData, FirstFailingCodeGivesItsClass) {
  const TCheckCase Cases[] = {
      {"whole", "00 00 00 1111", 0}, {"lumaDc", "1", 4000},   {"lumaAc", "01", 4001},
      {"cbDc", "00 1", 4002},        {"cbAc", "00 01", 4003}, {"crDc", "00 00 1", 4002},
      {"crAc", "00 00 01", 4003},
  };
  for (const TCheckCase& c : Cases) {
    TJpegRecover e;
    LoadZeroTables(e.Tables());
    const TByteVector s = HandMade(k444, 64, 8, ScanBits(c.Bits + Repeat("1", 32)));
    EXPECT_EQ(e.CheckScanData(s, ScanDataStart(s), false, {0, 0}), c.Code) << c.Name;
  }
}

// A 1 bit as the DC code of block k of the first MCU tells that block's class.
TEST(CheckScanData, BlockClassesFollowTheSampling) {
  const struct {
    const std::vector<TComponent>* Components;
    std::vector<std::int32_t> Codes;
  } Cases[] = {{&k420, {4000, 4000, 4000, 4000, 4002, 4002}},
               {&k422, {4000, 4000, 4002, 4002}},
               {&k444, {4000, 4002, 4002}},
               {&kLumaListedSecond, {4000, 4000, 4002, 4002}}};
  for (const auto& c : Cases) {
    for (std::size_t k = 0; k < c.Codes.size(); ++k) {
      TJpegRecover e;
      LoadZeroTables(e.Tables());
      const std::string Bits = Repeat("00", static_cast<int>(k)) + Repeat("1", 40);
      const TByteVector s = HandMade(*c.Components, 64, 64, ScanBits(Bits));
      EXPECT_EQ(e.CheckScanData(s, ScanDataStart(s), false, {0, 0}), c.Codes[k]) << "block " << k;
    }
    TJpegRecover e;
    LoadZeroTables(e.Tables());
    const std::string Bits = Repeat("00", static_cast<int>(c.Codes.size())) + Repeat("1", 40);
    const TByteVector s = HandMade(*c.Components, 64, 64, ScanBits(Bits));
    EXPECT_EQ(e.CheckScanData(s, ScanDataStart(s), false, {0, 0}), 0) << "one whole MCU";
  }
}

TEST(CheckScanData, DecodesUpToTheMcuOfTheCheckPoint) {
  // 4:4:4, 64 x 16: 8 MCUs a row. Three whole MCUs, then 1-bits.
  const TByteVector s = HandMade(k444, 64, 16, ScanBits(Repeat("000000", 3) + Repeat("1", 64)));
  const struct {
    TPixelPoint Point;
    std::int32_t Code;
  } Cases[] = {{{0, 0}, 0},     {{7, 7}, 0},    {{16, 0}, 0}, {{23, 7}, 0},
               {{24, 0}, 4000}, {{0, 8}, 4000}, {{-1, 0}, 0}};  // (-1, 0) wraps to MCU -1: none
  for (const auto& c : Cases) {
    TJpegRecover e;
    LoadZeroTables(e.Tables());
    EXPECT_EQ(e.CheckScanData(s, ScanDataStart(s), false, c.Point), c.Code)
        << c.Point.X << "," << c.Point.Y;
  }
}

TEST(CheckScanData, EmptyCodeListsFailTheFirstBlock) {
  TJpegRecover Luma;
  const TByteVector s = HandMade(k444, 8, 8, ScanBits(Repeat("000000", 8)));
  EXPECT_EQ(Luma.CheckScanData(s, ScanDataStart(s), false, {0, 0}), 4000);
  // Without a component 1 the first block is chrominance.
  TJpegRecover Chroma;
  const TByteVector c =
      HandMade({{2, 0x11}, {3, 0x11}, {4, 0x11}}, 8, 8, ScanBits(Repeat("0000", 8)));
  EXPECT_EQ(Chroma.CheckScanData(c, ScanDataStart(c), false, {0, 0}), 4002);
}

// A start in front of the buffer or beyond its end reads 0x00 or 0xFF bytes there and never
// outside the buffer.
TEST(CheckScanData, StartOutsideTheBuffer) {
  const TByteVector s = HandMade(k444, 64, 8, ScanBits(Repeat("000000", 8)));
  const struct {
    std::int64_t Start;
    std::int32_t Code;
  } Cases[] = {{-40, 0}, {-3, 4000}, {Size(s), 0}, {Size(s) + 1000, 0}};
  for (const auto& c : Cases) {
    TJpegRecover e;
    LoadZeroTables(e.Tables());
    // 40 zero bytes in front hold the eight MCUs up to the check point; three hold four, and
    // then the SOI's 1-bits match no code. Beyond the end the end test stops at once.
    EXPECT_EQ(e.CheckScanData(s, c.Start, false, {63, 7}), c.Code) << c.Start;
  }
}

TEST(CheckScanData, NoUsableFrameHeader) {
  TJpegRecover e;
  LoadZeroTables(e.Tables());
  const TByteVector Progressive =
      TStreamBuilder().Soi().Frame(0xC2, 8, 8, k444).Sos().Raw(ScanBits("000000")).Eoi().Bytes();
  EXPECT_EQ(e.CheckScanData(Progressive, ScanDataStart(Progressive), false, {0, 0}), 4100);
}

// 4:2:0 (6 blocks an MCU); one zero byte (four blocks) and an end marker.
TEST(CheckScanData, ScanEndingInsideTheFirstMcu) {
  const struct {
    const char* Name;
    TByteVector Tail;  // after the zero byte
    std::int32_t Code;
  } Cases[] = {
      {"eoiAtBufferEnd", {0xFF, 0xD9}, 0},
      {"eoiThenMoreBytes", {0xFF, 0xD9, 0x00, 0x00, 0x00, 0x00}, 0},
      // pos stops on the D9 behind a fill byte: still the end.
      {"eoiBehindFillByte", {0xFF, 0xFF, 0xD9, 0x00, 0x00, 0x00, 0x00}, 0},
      // Not an end: the 1-bits of the 0xFF reach the first chrominance block.
      {"otherMarker", {0xFF, 0xD4, 0x00, 0x00, 0x00, 0x00}, 4002},
  };
  for (const auto& c : Cases) {
    TJpegRecover e;
    LoadZeroTables(e.Tables());
    const TByteVector s =
        TStreamBuilder().Soi().Sof0(16, 16, k420).Sos().Raw({0x00}).Raw(c.Tail).Bytes();
    EXPECT_EQ(e.CheckScanData(s, ScanDataStart(s), false, {0, 0}), c.Code) << c.Name;
  }
}

// Every block is DC 10 with seven extra bits, then EOB 0: ten bits, so that a 4:4:4 MCU fills
// four bytes and its restart marker lies beyond the reader's look-back when the MCU starts.
void LoadRestartTables(TJpegInitTable& t) {
  for (const std::uint8_t ClassId : {0x00, 0x01})
    LoadTable(t, HuffmanTable(ClassId, {1, 1}, {0, 7}));
  for (const std::uint8_t ClassId : {0x10, 0x11})
    LoadTable(t, HuffmanTable(ClassId, {1}, {0}));
}

// Four 4:4:4 MCUs in a row, each padded with 11 and followed by RST0..RST2.
TByteVector RestartScan() {
  TByteVector Scan;
  for (int m = 0; m < 4; ++m) {
    const TByteVector Mcu = ScanBits(Repeat("10 0000000 0", 3));
    Scan.insert(Scan.end(), Mcu.begin(), Mcu.end());
    if (m < 3) Scan.insert(Scan.end(), {0xFF, static_cast<std::uint8_t>(0xD0 + m)});
  }
  return Scan;
}

TEST(CheckScanData, RestartMarkersNeedTheRestartFlag) {
  const TByteVector s = HandMade(k444, 32, 8, RestartScan(), 1);
  TJpegRecover e;
  LoadRestartTables(e.Tables());
  EXPECT_EQ(e.CheckScanData(s, ScanDataStart(s), true, {24, 0}), 0);
  // Without resync the padding bits 11 stand where MCU 1's first DC code is due.
  EXPECT_EQ(e.CheckScanData(s, ScanDataStart(s), false, {24, 0}), 4000);
}

// Only lists 0 hold tables; the scan header's selectors decide which lists each class uses.
TEST(CheckScanData, TableSelectorsChooseTheLists) {
  const TByteVector Scan = ScanBits(Repeat("000000", 8));
  const TByteVector BadLength = TStreamBuilder()
                                    .Soi()
                                    .Sof0(64, 8, k444)
                                    .Segment(0xDA, {3, 1, 0, 2, 0, 3, 0, 0, 63, 0, 0})
                                    .Raw(Scan)
                                    .Eoi()
                                    .Bytes();
  const struct {
    const char* Name;
    TByteVector Stream;
    std::int32_t Code;
  } Cases[] = {
      {"allTable0",
       TStreamBuilder().Soi().Sof0(64, 8, k444).Sos(0x00, 0x00, 0x00).Raw(Scan).Eoi().Bytes(), 0},
      {"ids2And3ShareLists0And1",
       TStreamBuilder().Soi().Sof0(64, 8, k444).Sos(0x22, 0x22, 0x02).Raw(Scan).Eoi().Bytes(), 0},
      {"chromaTable1", TStreamBuilder().Soi().Sof0(64, 8, k444).Sos().Raw(Scan).Eoi().Bytes(),
       4002},
      {"crAcTable1",
       TStreamBuilder().Soi().Sof0(64, 8, k444).Sos(0x00, 0x00, 0x01).Raw(Scan).Eoi().Bytes(),
       4003},
      // A scan header of a wrong length names nothing: classes 2 and 3 use lists 1.
      {"malformedHeader", BadLength, 4002},
  };
  for (const auto& c : Cases) {
    TJpegRecover e;
    LoadTable(e.Tables(), HuffmanTable(0x00, {1}, {0}));
    LoadTable(e.Tables(), HuffmanTable(0x10, {1}, {0}));
    EXPECT_EQ(e.CheckScanData(c.Stream, ScanDataStart(c.Stream), false, {63, 7}), c.Code) << c.Name;
    EXPECT_EQ(e.LocateMcuAtOffset(c.Stream, 0).Code, c.Code) << c.Name;
  }
}

// ---- LocateMcuAtOffset ----

TEST(LocateMcuAtOffset, MarkerWalkCodes) {
  const TByteVector Scan = ScanBits(Repeat("000000", 4));
  const auto Tail = [&](TStreamBuilder b) {
    return b.Sof0(32, 8, k444).Sos().Raw(Scan).Eoi().Bytes();
  };
  const struct {
    const char* Name;
    TByteVector Stream;
    std::int32_t Code;
  } Cases[] = {
      {"sound", Tail(TStreamBuilder().Soi()), 0},
      {"empty", {}, 1003},
      {"soiOnly", TStreamBuilder().Soi().Bytes(), 1003},
      {"noScan", TStreamBuilder().Soi().Sof0(32, 8, k444).Eoi().Bytes(), 1003},
      {"markerCutOff", TStreamBuilder().Soi().Raw({0xFF}).Bytes(), 1003},
      {"lengthCutOff", TStreamBuilder().Soi().Raw({0xFF, 0xE1, 0x00}).Bytes(), 1003},
      {"sofCutOff", TStreamBuilder().Soi().Raw({0xFF, 0xC0, 0x00, 0x11, 8, 0, 8, 0}).Bytes(), 1003},
      {"notAMarker", Tail(TStreamBuilder().Soi().Raw({0x00})), 1004},
      {"eoiBeforeScan", Tail(TStreamBuilder().Soi().Eoi().Raw({0xFF})), 1005},
      {"stuffedZero", Tail(TStreamBuilder().Soi().Raw({0xFF, 0x00})), 1006},
      {"fillByte", Tail(TStreamBuilder().Soi().Raw({0xFF})), 1006},
      {"code02", Tail(TStreamBuilder().Soi().Raw({0xFF, 0x02})), 1006},
      {"codeBF", Tail(TStreamBuilder().Soi().Raw({0xFF, 0xBF})), 1006},
      {"precision12",
       TStreamBuilder().Soi().Frame(0xC0, 32, 8, k444, 12).Sos().Raw(Scan).Eoi().Bytes(), 1007},
      {"grayscale", TStreamBuilder().Soi().Sof0(32, 8, {{1, 0x11}}).Sos().Raw(Scan).Eoi().Bytes(),
       1008},
      {"tablesSkipped",
       Tail(TStreamBuilder()
                .Soi()
                .Segment(0xC4, HuffmanTable(0x00, {1}, {0}))
                .Segment(0xDB, TByteVector(65, 1))
                .Raw({0xFF, 0x01, 0xFF, 0xD5})
                .Segment(0xFE, {'h', 'i'})),
       0},
      {"progressiveOnly",
       TStreamBuilder().Soi().Frame(0xC2, 32, 8, k444).Sos().Raw(Scan).Eoi().Bytes(), 4100},
      {"badScan", HandMade(k444, 32, 8, ScanBits("01" + Repeat("1", 32))), 4001},
  };
  for (const auto& c : Cases) {
    TJpegRecover e;
    LoadZeroTables(e.Tables());
    const TMcuLocation Got = e.LocateMcuAtOffset(c.Stream, 0);
    EXPECT_EQ(Got.Code, c.Code) << c.Name;
    if (c.Code != 0) {
      EXPECT_EQ(Got.TotalMcus, 0) << c.Name;
      EXPECT_EQ(Got.McuAtOffset, 0) << c.Name;
    }
  }
}

// 4:2:2 with the zero tables: every MCU is 4 blocks of 2 bits, one zero byte. The reader runs
// two bytes ahead, so MCU m starts with pos = start + m + 2; for the last MCU the reader has read
// the end marker's 0xFF and stepped over its D9, to the end of the buffer.
TEST(LocateMcuAtOffset, McuAtAnOffset) {
  constexpr int kMcus = 20;
  const TByteVector s = HandMade(k422, 16 * kMcus, 8, TByteVector(kMcus, 0x00));
  const std::int64_t Start = ScanDataStart(s);
  const struct {
    std::int64_t Offset;
    std::int32_t Mcu;
  } Cases[] = {{0, 0},          {Start, 0},          {Start + 2, 0},       {Start + 3, 1},
               {Start + 10, 8}, {Start + kMcus, 18}, {Size(s), kMcus - 1}, {Size(s) + 100, 0}};
  for (const auto& c : Cases) {
    TJpegRecover e;
    LoadZeroTables(e.Tables());
    const TMcuLocation Got = e.LocateMcuAtOffset(s, c.Offset);
    ASSERT_EQ(Got.Code, 0);
    EXPECT_EQ(Got.McuAtOffset, c.Mcu) << "offset " << c.Offset - Start << " from the scan";
    // The last MCU's byte is still in the window when pos reaches the end marker.
    EXPECT_EQ(Got.TotalMcus, kMcus);
  }
}

TEST(LocateMcuAtOffset, FillBytesInFrontOfTheEndMarker) {
  constexpr int kMcus = 20;
  TByteVector Scan(kMcus, 0x00);
  Scan.insert(Scan.end(), {0xFF, 0xFF});  // and the EOI
  TJpegRecover e;
  LoadZeroTables(e.Tables());
  const TMcuLocation Got = e.LocateMcuAtOffset(HandMade(k422, 16 * kMcus, 8, Scan), 0);
  EXPECT_EQ(Got.Code, 0);
  EXPECT_EQ(Got.TotalMcus, kMcus);
}

TEST(LocateMcuAtOffset, UnreachedOffsetWithOneBlockPerMcu) {
  // Components 4 and 5 contribute nothing: one block an MCU.
  const TByteVector s =
      HandMade({{1, 0x11}, {4, 0x11}, {5, 0x11}}, 64, 8, ScanBits(Repeat("00", 8)));
  TJpegRecover e;
  LoadZeroTables(e.Tables());
  const TMcuLocation Got = e.LocateMcuAtOffset(s, Size(s) + 1);
  ASSERT_EQ(Got.Code, 0);
  EXPECT_EQ(Got.McuAtOffset, -1);
}

TEST(LocateMcuAtOffset, RestartIntervalsWithAndWithoutDri) {
  TJpegRecover e;
  LoadRestartTables(e.Tables());
  const TMcuLocation WithDri = e.LocateMcuAtOffset(HandMade(k444, 32, 8, RestartScan(), 1), 0);
  EXPECT_EQ(WithDri.Code, 0);
  EXPECT_EQ(WithDri.TotalMcus, 4);  // each MCU starts from a freshly primed reader
  EXPECT_EQ(e.LocateMcuAtOffset(HandMade(k444, 32, 8, RestartScan(), 0), 0).Code, 4000);
  // A DRI with interval 0 does not switch resync on either.
  TStreamBuilder b;
  b.Soi().Sof0(32, 8, k444).Dri(0).Sos().Raw(RestartScan()).Eoi();
  EXPECT_EQ(e.LocateMcuAtOffset(b.Bytes(), 0).Code, 4000);
}

// The stream with its end marker (the last two bytes) behind Fill 0xFF fill bytes, and Trailer
// bytes after it.
TByteVector WithTail(TByteVector s, int Fill, const TByteVector& Trailer = {}) {
  s.insert(s.end() - 2, static_cast<std::size_t>(Fill), 0xFF);
  s.insert(s.end(), Trailer.begin(), Trailer.end());
  return s;
}

// libjpeg-turbo pictures of each sampling, with and without restart intervals, decode to their
// very last MCU. The reader's position reaches the end marker while the last blocks still wait in
// its window; flat last rows make those blocks a few bits, so that several stand there. Fill
// bytes in front of the marker and data behind it change nothing.
TEST(LocateMcuAtOffset, EncodedPicturesDecodeToTheirLastMcu) {
  const TByteVector Trailer{'t', 'r', 'a', 'i', 'l', 0x00, 0xFF, 0xD8, 0x12, 0x34};
  for (const TSampling Sampling : {TSampling::S420, TSampling::S422, TSampling::S444}) {
    for (const int Restart : {0, 1, 3}) {
      for (const int FlatRows : {0, 16, 72}) {
        const TByteVector Sound = Encoded(Sampling, Restart, 120, 72, FlatRows);
        for (const TByteVector& s : {Sound, WithTail(Sound, 1), WithTail(Sound, 2),
                                     WithTail(Sound, 0, Trailer), WithTail(Sound, 1, Trailer)}) {
          TJpegRecover e;
          LoadStreamTables(e.Tables(), s);
          const TMcuLocation Got = e.LocateMcuAtOffset(s, 0);
          const std::string Case = "sampling " + std::to_string(static_cast<int>(Sampling)) +
                                   " restart " + std::to_string(Restart) + " flat " +
                                   std::to_string(FlatRows) + " size " + std::to_string(s.size());
          ASSERT_EQ(Got.Code, 0) << Case;
          EXPECT_EQ(Got.TotalMcus, McuCount(e)) << Case;
          EXPECT_EQ(e.CheckScanData(s, ScanDataStart(s), Restart > 0, {119, 71}), 0) << Case;
        }
      }
    }
  }
}

// ---- Against the literal decoder on damaged scans ----

// A copy of Stream with a few scan bytes overwritten by marker-like bytes, or cut short.
// A copy of Stream with scan bytes overwritten by marker-like bytes, marker-like pairs inserted
// (stuffing, restart and end markers, fill bytes, runs of them close together), or cut short.
TByteVector Damaged(const TByteVector& Stream, std::mt19937& Random) {
  TByteVector s = Stream;
  const std::int64_t Start = ScanDataStart(s);
  static constexpr std::uint8_t kPicks[] = {0xFF, 0x00, 0xD0, 0xD1, 0xD9, 0xFF};
  const auto At = [&] {
    return static_cast<std::size_t>(Start + Random() % static_cast<std::uint32_t>(Size(s) - Start));
  };
  for (int Hits = 1 + static_cast<int>(Random() % 6); Hits > 0; --Hits) {
    s[At()] = Random() % 3 ? kPicks[Random() % 6] : static_cast<std::uint8_t>(Random());
  }
  for (int Pairs = static_cast<int>(Random() % 4); Pairs > 0; --Pairs) {
    const std::size_t Where = At();
    for (int Repeat = 1 + static_cast<int>(Random() % 3); Repeat > 0; --Repeat) {
      const TByteVector Pair{0xFF, kPicks[1 + Random() % 5]};
      s.insert(s.begin() + static_cast<std::ptrdiff_t>(Where), Pair.begin(), Pair.end());
    }
  }
  if (Random() % 3 == 0) s.resize(At());
  return s;
}

TEST(LocateMcuAtOffset, AgreesWithTheLiteralDecoderOnDamagedScans) {
  std::mt19937 Random(5);
  for (const TSampling Sampling : {TSampling::S420, TSampling::S422, TSampling::S444}) {
    for (const int Restart : {0, 1, 3}) {
      // Flat last rows put several blocks in the reader's window at the end marker.
      const TByteVector Sound = Encoded(Sampling, Restart, 96 + 32 * Restart, 80, Restart * 8);
      for (int Trial = 0; Trial < 100; ++Trial) {
        const TByteVector s = Damaged(Sound, Random);
        const std::int64_t Offset = Random() % (s.size() + 8);
        TJpegRecover e;
        LoadStreamTables(e.Tables(), s);
        const TMcuLocation Got = e.LocateMcuAtOffset(s, Offset);
        ASSERT_TRUE(e.ReadFrameHeader(s));
        const TMcuLocation Want = LiteralLocate(e, s, ScanDataStart(s), Restart > 0, Offset);
        ASSERT_EQ(Got.Code, Want.Code) << "trial " << Trial;
        ASSERT_EQ(Got.TotalMcus, Want.TotalMcus) << "trial " << Trial;
        ASSERT_EQ(Got.McuAtOffset, Want.McuAtOffset) << "trial " << Trial;
      }
    }
  }
}

TEST(CheckScanData, AgreesWithTheLiteralDecoderOnDamagedScans) {
  std::mt19937 Random(6);
  for (const int Restart : {0, 2}) {
    const TByteVector Sound = Encoded(TSampling::S420, Restart, 128, 96);
    for (int Trial = 0; Trial < 150; ++Trial) {
      const TByteVector s = Damaged(Sound, Random);
      const TPixelPoint Point{static_cast<std::int32_t>(Random() % 128),
                              static_cast<std::int32_t>(Random() % 96)};
      TJpegRecover e;
      LoadStreamTables(e.Tables(), s);
      const std::int32_t Got = e.CheckScanData(s, ScanDataStart(s), Restart > 0, Point);
      const std::int32_t Limit = e.McuIndexAt(Point.Y, Point.X);
      ASSERT_EQ(Got, LiteralCheck(e, s, ScanDataStart(s), Restart > 0, Limit)) << "trial " << Trial;
    }
  }
}

// The register run against the byte rules: from any reader state, codes of up to 32 bits taken
// at once leave the position, bit position and window that GetBits for the code and for its
// extra bits would leave, over bytes with lone and clustered 0xFF bytes.
TEST(ScanReader, RegisterRunFollowsTheByteRules) {
  std::mt19937 Random(13);
  for (int Trial = 0; Trial < 3000; ++Trial) {
    TByteVector Bytes(40 + Random() % 200);
    const unsigned Density = 4 + Random() % 60;  // one 0xFF in so many bytes, about
    for (auto& b : Bytes) {
      b = static_cast<std::uint8_t>(Random() % Density == 0 ? 0xFF : Random() % 0xFF);
      if (b != 0xFF && Random() % 8 == 0) b = static_cast<std::uint8_t>(0xD0 + Random() % 10);
    }
    TScanReader<TPastEnd::GuardedWindow> Reader(Bytes);
    TLiteralReader Literal(Bytes, true);
    const std::int64_t Start = 1 + Random() % 16;
    Reader.InitBits(Start);
    Literal.InitBits(Start);
    for (int Lead = static_cast<int>(Random() % 4); Lead > 0; --Lead) {
      const int n = 1 + static_cast<int>(Random() % 16);
      Reader.GetBits(n);
      Literal.GetBits(n);
    }
    TRegisterRun Run;
    if (!Reader.EnterRun(Run)) continue;
    for (int Code = 0; Code < 100; ++Code) {
      Run.Refill(Run.Regs);
      if (Run.Bit() >= Run.EndBit) break;
      const int a = 1 + static_cast<int>(Random() % 16);
      const int b = static_cast<int>(Random() % 17);
      const std::uint32_t Taken = Run.Regs.Take(a + b);
      const std::uint32_t First = Literal.GetBits(a);
      ASSERT_EQ(Taken, (First << b) | Literal.GetBits(b)) << "trial " << Trial;
      ASSERT_EQ(Run.RawPos(), Literal.Pos) << "trial " << Trial << " code " << Code;
      ASSERT_EQ(static_cast<int>((Run.Bit() + 16) & 7), Literal.BitPos);
    }
    Reader.LeaveRun(Run);
    ASSERT_EQ(Reader.Pos(), Literal.Pos) << "trial " << Trial;
    ASSERT_EQ(Reader.BitPos(), Literal.BitPos);
    ASSERT_EQ(Reader.Window(), Literal.W);
  }
}

// Block by block: the same code, reader state and coefficients as the literal decoder.
TEST(ScanDecoder, DecodeBlockAgreesWithTheLiteralDecoder) {
  std::mt19937 Random(9);
  const TByteVector Sound = Encoded(TSampling::S420, 0, 64, 48);
  for (int Trial = 0; Trial < 200; ++Trial) {
    const TByteVector s = Damaged(Sound, Random);
    TJpegRecover e;
    LoadStreamTables(e.Tables(), s);
    ASSERT_TRUE(e.ReadFrameHeader(s));
    const TScanTables Tables(e.Tables());
    TScanReader<TPastEnd::ReadsFF> Fast(s);
    TLiteralReader Literal(s, false);
    Fast.InitBits(ScanDataStart(s));
    Literal.InitBits(ScanDataStart(s));
    for (std::int64_t Block = 0; Block < 400 && Fast.Pos() < Size(s); ++Block) {
      TBlockCoefficients Got, Want;
      const int Class = ClassOf(Block, e);
      const std::int32_t Code = DecodeBlock(Fast, Tables, Class, Got);
      ASSERT_EQ(Code, LiteralBlock(Literal, e.Tables(), Class, Want)) << Trial << "/" << Block;
      ASSERT_EQ(Fast.Pos(), Literal.Pos) << Trial << "/" << Block;
      ASSERT_EQ(Fast.BitPos(), Literal.BitPos);
      ASSERT_EQ(Fast.Window(), Literal.W);
      if (Code != 0) break;
      ASSERT_EQ(Got.DcDifference, Want.DcDifference);
      ASSERT_EQ(Got.Zigzag, Want.Zigzag);
    }
  }
}

}  // namespace
}  // namespace vantrel::test
