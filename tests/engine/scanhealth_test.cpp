// The strict scan judge: what it calls clean, how it names the first fault of a damaged stream,
// how it ranks a repair against its source, and that no byte sequence upsets it.

#include "ScanHealth.h"

#include <gtest/gtest.h>

#include <functional>

#include "JpegFixtures.h"

namespace vantrel::test {
namespace {

TByteVector Photo(TSampling sampling, int restart, bool optimize) {
  TJpegOptions o;
  o.Width = 96;
  o.Height = 80;
  o.Sampling = sampling;
  o.RestartInterval = restart;
  o.Optimize = optimize;
  o.FlatRows = 32;
  return EncodeJpeg(o);
}

// The MCUs of the 96 x 80 fixture by sampling.
std::int64_t McusOf(TSampling sampling) {
  switch (sampling) {
    case TSampling::S444:
      return 12 * 10;
    case TSampling::S422:
      return 6 * 10;
    default:
      return 6 * 5;
  }
}

TEST(ScanHealth, LibjpegStreamsAreClean) {
  for (const TSampling sampling : {TSampling::S444, TSampling::S422, TSampling::S420}) {
    for (const int restart : {0, 1, 7}) {
      for (const bool optimize : {false, true}) {
        const TScanHealth h = JudgeStream(Photo(sampling, restart, optimize));
        const std::string what = "sampling " + std::to_string(static_cast<int>(sampling)) +
                                 ", restart " + std::to_string(restart) + ", optimize " +
                                 std::to_string(optimize);
        EXPECT_TRUE(h.Judged && h.Clean && h.EndExact) << what;
        EXPECT_EQ(h.Events, 0) << what;
        EXPECT_EQ(h.ExpectedMcus, McusOf(sampling)) << what;
        EXPECT_EQ(h.DecodedMcus, h.ExpectedMcus) << what;
        EXPECT_EQ(h.GoodMcus, h.ExpectedMcus) << what;
        EXPECT_EQ(h.Restart, restart > 0) << what;
      }
    }
  }
  TJpegOptions gray;
  gray.Grayscale = true;
  gray.Width = 50;  // 7 x 6 blocks, no interleaving
  gray.Height = 41;
  const TScanHealth g = JudgeStream(EncodeJpeg(gray));
  EXPECT_TRUE(g.Clean);
  EXPECT_EQ(g.ExpectedMcus, 7 * 6);
  // Fill bytes in front of the end marker are allowed.
  TByteVector filled = Photo(TSampling::S420, 0, false);
  filled.insert(filled.end() - 2, {0xFF, 0xFF});
  EXPECT_TRUE(JudgeStream(filled).Clean);
  // Trailing bytes behind the end marker are not the scan's business.
  filled.insert(filled.end(), {1, 2, 3});
  EXPECT_TRUE(JudgeStream(filled).Clean);
  // So are fill bytes in front of a header segment.
  TByteVector filledHeader = Photo(TSampling::S420, 0, false);
  filledHeader.insert(filledHeader.begin() + FindMarker(filledHeader, 0xC4), {0xFF, 0xFF, 0xFF});
  EXPECT_TRUE(JudgeStream(filledHeader).Clean);
}

// The stream with a second SOI in front of its first DHT segment.
TByteVector SecondSoi(const TByteVector& jpeg) {
  TByteVector b = jpeg;
  const auto at = b.begin() + FindMarker(jpeg, 0xC4);
  b.insert(at, {0xFF, 0xD8});
  return b;
}

TEST(ScanHealth, StreamsThatAreNotJudged) {
  TJpegOptions progressive;
  progressive.Progressive = true;
  const TByteVector good = Photo(TSampling::S420, 0, false);
  // A DHT whose first length holds two 1-bit codes: the second is all 1-bits, which decoders
  // refuse.
  TByteVector overfull = good;
  overfull[static_cast<std::size_t>(FindMarker(good, 0xC4) + 5)] = 2;
  TByteVector zeroQuant = good;
  zeroQuant[static_cast<std::size_t>(FindMarker(good, 0xDB) + 5 + 10)] = 0;
  const struct {
    const char* Name;
    TByteVector Bytes;
  } cases[] = {{"progressive", EncodeJpeg(progressive)},
               {"overfull Huffman table", overfull},
               {"zero in a quantisation table", zeroQuant},
               {"no start marker", Slice(good, 2, static_cast<std::int64_t>(good.size()))},
               {"a second start of image in the header", SecondSoi(good)},
               {"header cut off", Slice(good, 0, ScanDataStart(good) - 5)},
               {"empty", {}}};
  for (const auto& c : cases) {
    const TScanHealth h = JudgeStream(c.Bytes);
    EXPECT_FALSE(h.Judged) << c.Name;
    EXPECT_FALSE(h.Clean) << c.Name;
  }
}

// The offset of the n-th restart marker (from 0) of a stream.
std::int64_t RestartMarker(const TByteVector& jpeg, int n) {
  std::int64_t p = ScanDataStart(jpeg);
  for (int i = 0; i <= n; ++i) {
    p = FindMarker(jpeg, static_cast<std::uint8_t>(0xD0 + i % 8), p) + 2;
  }
  return p - 2;
}

struct TDamageCase {
  const char* Name;
  int Restart;
  std::function<void(TByteVector&)> Damage;
  TScanEvent First;
  bool EndExact;
  bool Inner;  // an event inside the data, from which decoding went on
  int LostIntervals = 0;
};

TEST(ScanHealth, DamageIsNamedByItsFirstEvent) {
  const std::vector<TDamageCase> cases = {
      {"cut short, end marker behind", 0,
       [](TByteVector& b) {
         b.resize(static_cast<std::size_t>(ScanDataStart(b) + 200));
         b.insert(b.end(), {0xFF, 0xD9});
       },
       TScanEvent::kEndedEarly, false, false},
      {"cut short, nothing behind", 0,
       [](TByteVector& b) { b.resize(static_cast<std::size_t>(ScanDataStart(b) + 200)); },
       TScanEvent::kEndedEarly, false, false},
      {"bytes in front of the end marker", 0,
       [](TByteVector& b) {
         b.insert(b.end() - 2, {0x12, 0x34, 0x56});
       },
       TScanEvent::kDataBeforeMarker, false, false},
      {"no end marker", 0, [](TByteVector& b) { b.resize(b.size() - 2); }, TScanEvent::kNoEndMarker,
       false, false},
      // Decoders pass over bytes between segments with a warning: the scan may decode to its
      // end, the stream is not clean.
      {"stray bytes between segments", 0,
       [](TByteVector& b) {
         const auto at = b.begin() + FindMarker(b, 0xC4);
         b.insert(at, {0x12, 0x34, 0x56});
       },
       TScanEvent::kDataBeforeMarker, true, false},
      {"stray marker in the data", 0,
       [](TByteVector& b) { InsertStrayMarker(b, ScanDataStart(b) + 100, 0xC9); },
       TScanEvent::kUnexpectedMarker, false, false},
      {"restart marker with a wrong number", 1,
       [](TByteVector& b) { b[static_cast<std::size_t>(RestartMarker(b, 3) + 1)] = 0xD6; },
       TScanEvent::kRestartOutOfSequence, true, true, 1},
      {"restart marker lost", 1,
       [](TByteVector& b) {
         const auto at = b.begin() + RestartMarker(b, 3);
         b.erase(at, at + 2);
       },
       // The data of the interval behind the lost marker are passed over to the next marker.
       TScanEvent::kRestartMissing, true, true, 2},
      // Zeros decode as valid codes that take more bits than the data they replace: decoding
      // runs into the next restart marker, and goes on behind it.
      {"zeros running into a restart marker", 1,
       [](TByteVector& b) {
         const auto at = b.begin() + RestartMarker(b, 3);
         std::fill(at - 40, at, 0);
       },
       TScanEvent::kUnexpectedMarker, true, true, 1},
      {"bytes in front of a restart marker", 1,
       [](TByteVector& b) {
         const auto at = b.begin() + RestartMarker(b, 3);
         b.insert(at, {0x12, 0x34});
       },
       TScanEvent::kDataBeforeMarker, true, true, 1},
  };
  for (const TDamageCase& c : cases) {
    TByteVector b = Photo(TSampling::S420, c.Restart, false);
    c.Damage(b);
    const TScanHealth h = JudgeStream(b);
    EXPECT_TRUE(h.Judged) << c.Name;
    EXPECT_FALSE(h.Clean) << c.Name;
    EXPECT_EQ(h.First, c.First) << c.Name;
    EXPECT_EQ(h.EndExact, c.EndExact) << c.Name;
    EXPECT_EQ(h.InnerEvents > 0, c.Inner) << c.Name;
    if (c.Restart > 0) {
      // Every MCU outside the lost intervals stands in an intact interval.
      EXPECT_EQ(h.GoodMcus, h.ExpectedMcus - c.LostIntervals * c.Restart) << c.Name;
    }
  }
}

TEST(ScanHealth, ForeignBytesInTheDataAreInnerEvents) {
  // A zeroed stretch decodes as valid codes; the data behind it is read out of step, which a
  // decoder notices by invalid codes, runs past coefficient 63 or an end that does not fit.
  TJpegOptions o;
  o.Width = 256;
  o.Height = 192;
  const TByteVector good = EncodeJpeg(o);
  TByteVector zeroed = good;
  ZeroSector(zeroed, ScanDataStart(good) / kSector + 4);
  const TScanHealth h = JudgeStream(zeroed);
  EXPECT_TRUE(h.Judged);
  EXPECT_FALSE(h.Clean);
  EXPECT_FALSE(h.EndExact);
  EXPECT_LT(h.GoodMcus, h.ExpectedMcus);

  // With restart markers the damage stays in its intervals.
  o.RestartInterval = 2;
  const TByteVector restart = EncodeJpeg(o);
  TByteVector hit = restart;
  ZeroSector(hit, ScanDataStart(restart) / kSector + 4);
  const TScanHealth r = JudgeStream(hit);
  EXPECT_TRUE(r.EndExact);
  EXPECT_GT(r.InnerEvents, 0);
  EXPECT_GE(r.GoodMcus, r.ExpectedMcus - 2 * 20);  // a sector holds far fewer than 20 intervals
  EXPECT_LT(r.GoodMcus, r.ExpectedMcus);
}

// A health record of the tier wanted, with a few measures set.
TScanHealth Health(bool clean, bool endExact, int inner, std::int64_t decoded,
                   std::int64_t good = 0, bool restart = false, std::int64_t left = 0) {
  TScanHealth h;
  h.Judged = true;
  h.Clean = clean;
  h.EndExact = endExact || clean;
  h.InnerEvents = inner;
  h.Events = clean ? 0 : inner + (endExact ? 0 : 1);
  h.ExpectedMcus = 100;
  h.DecodedMcus = decoded;
  h.GoodMcus = good;
  h.Restart = restart;
  h.BytesLeft = left;
  return h;
}

TEST(ScanHealth, RepairsAreRankedByHowTheyEnd) {
  const TScanHealth notJudged;
  const TScanHealth clean = Health(true, true, 0, 100, 100);
  const TScanHealth inPlace = Health(false, true, 3, 100, 40);
  const TScanHealth consistent = Health(false, false, 0, 98, 98);
  const TScanHealth damaged = Health(false, false, 2, 80, 90);
  const struct {
    const char* Name;
    TScanHealth Repair;
    TScanHealth Source;
    bool Better;
  } cases[] = {
      {"clean over in place", clean, inPlace, true},
      {"in place over consistent", inPlace, consistent, true},
      {"consistent over damaged", consistent, damaged, true},
      {"damaged over not judged", damaged, notJudged, true},
      {"clean over damaged", clean, damaged, true},
      {"worse tier", damaged, consistent, false},
      {"in place under clean", inPlace, clean, false},
      {"not judged under damaged", notJudged, damaged, false},
      // Within a tier the source stays, whatever the repair decodes further or with fewer
      // events: zeroed or foreign data decode far.
      {"clean and clean", clean, clean, false},
      {"not judged and not judged", notJudged, notJudged, false},
      {"in place with fewer inner events", Health(false, true, 1, 100, 90), inPlace, false},
      {"consistent nearer the MCU count", Health(false, false, 0, 99, 99), consistent, false},
      {"damaged with more MCUs without an event", Health(false, false, 1, 100, 99), damaged, false},
      {"restart: more MCUs in intact intervals", Health(false, false, 2, 100, 95, true),
       Health(false, false, 2, 100, 60, true), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecodesBetter(c.Repair, c.Source), c.Better) << c.Name;
}

TEST(ScanHealth, AnyByteSequenceIsJudgedSafely) {
  // Every byte of a small restart-coded stream set to values that change its structure, and the
  // stream cut at every length: the judge reads nothing outside the buffer and ends.
  TJpegOptions o;
  o.Width = 24;
  o.Height = 16;
  o.RestartInterval = 1;
  const TByteVector good = EncodeJpeg(o);
  std::int64_t judged = 0;
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (const std::uint8_t v : {0x00, 0xFF, 0xD0, 0xD9, 0x7F}) {
      TByteVector b = good;
      b[i] = v;
      judged += JudgeStream(b).Judged ? 1 : 0;
    }
  }
  for (std::size_t n = 0; n <= good.size(); ++n) {
    judged += JudgeStream(Slice(good, 0, static_cast<std::int64_t>(n))).Judged ? 1 : 0;
  }
  EXPECT_GT(judged, 0);
  EXPECT_TRUE(JudgeStream(good).Clean);
}

}  // namespace
}  // namespace vantrel::test
