// The segment walk: which markers it shows, passes over and stops at under each of its rules.

#include "Segments.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TestSupport.h"

namespace vantrel::test {
namespace {

// TWalkEnd's values in their order.
const char* StopName(TWalkEnd Stop) {
  // Indexed by the enum's value, so each TWalkEnd needs a name here in the same order.
  static constexpr const char* kNames[] = {"none",    "end",        "not a marker", "bad code",
                                           "cut off", "bad length", "by caller"};
  return kNames[static_cast<int>(Stop)];
}

// The markers a walk shows, as "code@offset", then why and where it stops.
std::string Trace(const TByteVector& Bytes, const TWalkRules& Rules, std::int64_t End = -1) {
  // Pos() is the marker's own offset while Next() succeeds. After the loop it is where the walk
  // stopped.
  std::string trace;
  TSegmentWalk walk(Bytes, Rules, 0, End);
  char text[32];
  while (walk.Next()) {
    std::snprintf(text, sizeof text, "%02X@%lld ", walk.Marker().Code,
                  static_cast<long long>(walk.Pos()));
    trace += text;
  }
  std::snprintf(text, sizeof text, "| %s@%lld", StopName(walk.Stop()),
                static_cast<long long>(walk.Pos()));
  return trace + text;
}

// The default rules pass over SOI, restart codes and TEM, as the standalone case shows.
constexpr TWalkRules kPlain{};
// These rules still pass over restart codes and TEM, but they show each SOI.
constexpr TWalkRules kRestartsOnly{.PassOver = TPassOver::kRestarts};
constexpr TWalkRules kCutOffStops{.CutOff = TCutOff::kStop};
constexpr TWalkRules kBadLengthStops{.BadLength = TBadLength::kStop};
constexpr TWalkRules kFill{.FillBytes = true};
constexpr TWalkRules kShowBadCodes{.BadCode = TBadCode::kShow};
constexpr TWalkRules kBadCodeSegments{.BadCode = TBadCode::kSegment};

struct TWalkCase {
  const char* Name;
  TByteVector Bytes;
  TWalkRules Rules;
  std::int64_t End;  // -1: the buffer's size
  const char* Expected;
};

TEST(SegmentWalk, ShowsStopsAndPassesOverByItsRules) {
  // SOI, then E0 of length 4 to offset 8, DB to 12 and DA to 16, which is the end.
  const TByteVector segments = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0xAA, 0xBB,
                                0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xDA, 0x00, 0x02};
  const TByteVector standalone = {0xFF, 0xD8, 0xFF, 0xD0, 0xFF, 0x01, 0xFF, 0xD7,
                                  0xFF, 0xE1, 0x00, 0x02, 0xFF, 0xD8, 0xFF, 0xD9};
  // The length 0x4000 sends the walk to 2 + 2 + 16384 = 16388, far past the 8-byte buffer. Under
  // kPlain it reports end there.
  const TByteVector pastTheEnd = {0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 0x01, 0x02};
  // Only one length byte: read on, the length counts as 0, and the next marker is expected at 4,
  // where a zero stands.
  const TByteVector lengthCut = {0xFF, 0xD8, 0xFF, 0xE1, 0x00};
  const TByteVector loneFF = {0xFF, 0xD8, 0xFF};
  // Read as one segment, the FF at 2 takes its length from FF E1 (65505), giving 2 + 2 + 65505 =
  // 65509.
  const TByteVector fill = {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xE1, 0x00, 0x02};
  // A shown bad code moves one byte on, to the 0x05 at 3, which is no marker. Read as a segment,
  // its length 2 leads to E1 at 6.
  const TByteVector badCode = {0xFF, 0xD8, 0xFF, 0x05, 0x00, 0x02, 0xFF, 0xE1, 0x00, 0x02};
  // A length of 1 leads to 2 + 2 + 1 = 5, where 0x01 stands.
  const TByteVector shortLength = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xD9};
  const TByteVector stray = {0xFF, 0xD8, 0x00, 0xFF, 0xE1, 0x00, 0x02};
  const TByteVector noScan = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x02, 0xFF, 0xE2, 0x00, 0x02};
  const TWalkCase cases[] = {
      {"segments by their lengths", segments, kPlain, -1, "E0@2 DB@8 DA@12 | end@16"},
      {"restarts, TEM and a repeated SOI passed over", standalone, kPlain, -1,
       "E1@8 D9@14 | end@16"},
      {"an SOI shown", standalone, kRestartsOnly, -1, "D8@0 E1@8 D8@12 D9@14 | end@16"},
      {"a length past the end, followed", pastTheEnd, kPlain, -1, "E1@2 | end@16388"},
      {"a length past the end, stopped at", pastTheEnd, kBadLengthStops, -1, "| bad length@2"},
      {"a length past the walk's end", segments, kBadLengthStops, 10, "E0@2 | bad length@8"},
      {"a length cut off, read as 0", lengthCut, kPlain, -1, "E1@2 | not a marker@4"},
      {"a length cut off, stopped at", lengthCut, kCutOffStops, -1, "| cut off@2"},
      {"a lone 0xFF at the end reads code 0x00", loneFF, kPlain, -1, "| bad code@2"},
      {"a lone 0xFF at the end, stopped at", loneFF, kCutOffStops, -1, "| cut off@2"},
      {"fill bytes are bad codes", fill, kPlain, -1, "| bad code@2"},
      {"fill bytes passed over", fill, kFill, -1, "E1@4 | end@8"},
      {"fill bytes shown one byte at a time", fill, kShowBadCodes, -1, "FF@2 FF@3 E1@4 | end@8"},
      {"a fill byte read as a segment", fill, kBadCodeSegments, -1, "FF@2 | end@65509"},
      {"a bad code stopped at", badCode, kPlain, -1, "| bad code@2"},
      {"a bad code shown", badCode, kShowBadCodes, -1, "05@2 | not a marker@3"},
      {"a bad code read as a segment", badCode, kBadCodeSegments, -1, "05@2 E1@6 | end@10"},
      {"a length below 2, followed", shortLength, kPlain, -1, "E1@2 | not a marker@5"},
      {"a length below 2, stopped at", shortLength, kBadLengthStops, -1, "| bad length@2"},
      {"a byte that is no marker", stray, kPlain, -1, "| not a marker@2"},
      {"no scan: the walk runs to its end", noScan, kPlain, -1, "E1@2 E2@6 | end@10"},
      {"no scan in front of the walk's end", noScan, kPlain, 6, "E1@2 | end@6"},
      {"nothing at all", {}, kPlain, -1, "| end@0"},
  };
  for (const TWalkCase& c : cases) {
    EXPECT_EQ(Trace(c.Bytes, c.Rules, c.End), c.Expected) << c.Name;
  }
}

TEST(SegmentWalk, GoesOnWhereTheCallerSays) {
  // A stray byte behind the first segment: the walk stops there and goes on where it is told.
  const TByteVector bytes = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x02, 0x55, 0xFF, 0xDB, 0x00, 0x02};
  // The stray 0x55 is at 6. GoTo(7) resumes at the DB marker, and GoTo(8) then lands on the code
  // byte.
  TSegmentWalk walk(bytes, kPlain);
  ASSERT_TRUE(walk.Next());
  EXPECT_EQ(walk.Pos(), 2);
  EXPECT_FALSE(walk.Next());
  EXPECT_EQ(walk.Stop(), TWalkEnd::kNotAMarker);
  EXPECT_EQ(walk.Pos(), 6);
  walk.GoTo(7);
  ASSERT_TRUE(walk.Next());
  EXPECT_EQ(walk.Marker().Code, 0xDB);
  // Inside a segment: a GoTo overrides the segment's length.
  walk.GoTo(walk.Pos() + 1);
  EXPECT_FALSE(walk.Next());
  EXPECT_EQ(walk.Stop(), TWalkEnd::kNotAMarker);
  EXPECT_EQ(walk.Pos(), 8);
}

TEST(SegmentWalk, HoldsTellsWhetherAFieldLiesInFrontOfTheEnd) {
  // A frame segment of length 11 whose last byte is at offset 10.
  const TByteVector frame = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10};
  TSegmentWalk walk(frame, kCutOffStops);
  ASSERT_TRUE(walk.Next());
  // Holds(n) covers the byte at the marker's offset + 2 + n: 8 reaches offset 10, and 9 reaches
  // 11, past the buffer.
  EXPECT_TRUE(walk.Holds(8));  // offset 10, the last byte
  EXPECT_FALSE(walk.Holds(9));
  // With the walk ending at 8, Holds(5) reaches offset 7, the last byte in front of the end.
  TSegmentWalk shortWalk(frame, kCutOffStops, 0, 8);
  ASSERT_TRUE(shortWalk.Next());
  EXPECT_TRUE(shortWalk.Holds(5));
  EXPECT_FALSE(shortWalk.Holds(6));
}

// What a walk to the first scan found, as text: the marker it ended at or why it stopped, where
// it ended, and the restart interval.
std::string FirstScanTrace(const TFirstScan& s) {
  char text[96];
  std::snprintf(text, sizeof text, "sos %lld eoi %lld fault %d | %s | end %lld | restart %d/%lld",
                static_cast<long long>(s.Sos), static_cast<long long>(s.Eoi), s.FrameFault,
                StopName(s.Stop), static_cast<long long>(s.End), s.Restart ? 1 : 0,
                static_cast<long long>(s.Interval));
  return text;
}

TEST(FirstScanWalk, EndsAtTheScanAnEndMarkerOrAFrameItCannotRead) {
  // Two interval segments, the first with interval 5 and the second with 0, then the scan at 14,
  // whose length 2 ends at 18.
  const TByteVector intervals = {0xFF, 0xD8, 0xFF, 0xDD, 0x00, 0x04, 0x00, 0x05, 0xFF,
                                 0xDD, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xDA, 0x00, 0x02};
  // The end marker at 2 ends the walk at 4, so the scan behind it is never reached.
  const TByteVector eoi = {0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xDA, 0x00, 0x02};
  // Precision 8 at offset 6, 16 x 16, and a component count of 3 at offset 11.
  const TByteVector frame = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00,
                             0x10, 0x03, 0x01, 0x22, 0x00, 0xFF, 0xDA, 0x00, 0x02};
  TByteVector twelveBits = frame;
  twelveBits[6] = 12;
  TByteVector oneComponent = frame;
  oneComponent[11] = 1;
  TByteVector bothFaults = twelveBits;
  bothFaults[11] = 1;
  // Nine bytes: the width and the component count are missing.
  const TByteVector frameCut(frame.begin(), frame.begin() + 9);
  // Six bytes: the interval segment's length is there but not its value. Read on, its length 4
  // takes the end to 8, and no restart is set.
  const TByteVector intervalCut(intervals.begin(), intervals.begin() + 6);
  const TByteVector noScan = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x02};
  const struct {
    const char* Name;
    TByteVector Bytes;
    TWalkRules Rules;
    const char* Expected;
  } cases[] = {
      {"the scan; the last interval is 0, the flag stays", intervals, kPlain,
       "sos 14 eoi -1 fault 0 | none | end 18 | restart 1/0"},
      {"an end marker first", eoi, kPlain, "sos -1 eoi 2 fault 0 | none | end 4 | restart 0/0"},
      {"a baseline colour frame", frame, kPlain,
       "sos 15 eoi -1 fault 0 | none | end 19 | restart 0/0"},
      {"12 bits", twelveBits, kPlain, "sos -1 eoi -1 fault 1007 | none | end 2 | restart 0/0"},
      {"one component", oneComponent, kPlain,
       "sos -1 eoi -1 fault 1008 | none | end 2 | restart 0/0"},
      {"both: the precision first", bothFaults, kPlain,
       "sos -1 eoi -1 fault 1007 | none | end 2 | restart 0/0"},
      {"a frame cut off, read on", frameCut, kPlain,
       "sos -1 eoi -1 fault 1008 | none | end 2 | restart 0/0"},
      {"a frame cut off, stopped at", frameCut, kCutOffStops,
       "sos -1 eoi -1 fault 0 | cut off | end 2 | restart 0/0"},
      {"an interval cut off, read on", intervalCut, kPlain,
       "sos -1 eoi -1 fault 0 | end | end 8 | restart 0/0"},
      {"an interval cut off, stopped at", intervalCut, kCutOffStops,
       "sos -1 eoi -1 fault 0 | cut off | end 2 | restart 0/0"},
      {"no scan", noScan, kPlain, "sos -1 eoi -1 fault 0 | end | end 6 | restart 0/0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstScanTrace(WalkToFirstScan(c.Bytes, c.Rules)), c.Expected) << c.Name;
  }
}

TEST(FirstScanWalk, TheCallerSeesEachSegmentInFrontOfTheScanAndMayEndTheWalk) {
  const TByteVector bytes = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x02, 0xFF, 0xDD, 0x00,
                             0x04, 0x00, 0x01, 0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xDA};
  std::string seen;
  // The callback sees E1, DD and DB (225, 221, 219) but not the SOI.
  const TFirstScan all = WalkToFirstScan(bytes, kPlain, [&](const TMarker& m) {
    seen += std::to_string(m.Code) + " ";
    return true;
  });
  EXPECT_EQ(seen, "225 221 219 ");
  EXPECT_EQ(all.Sos, 16);
  // Ending the walk at DB stops it at that marker's offset, 12. The interval 1 from the DD segment
  // in front of it is already set.
  const TFirstScan ended =
      WalkToFirstScan(bytes, kPlain, [](const TMarker& m) { return m.Code != 0xDB; });
  EXPECT_EQ(FirstScanTrace(ended), "sos -1 eoi -1 fault 0 | by caller | end 12 | restart 1/1");
}

TEST(SegmentWalk, EveryCodeStandsAloneIsBadOrStartsASegment) {
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    // Codes not standalone and not bad, C0..CF and DA..FE, start segments.
    const bool standalone = c == 0x01 || (c >= 0xD0 && c <= 0xD9);
    const bool bad = c == 0x00 || c == 0xFF || (c >= 0x02 && c <= 0xBF);
    EXPECT_EQ(IsStandaloneMarker(c), standalone) << code;
    EXPECT_EQ(IsBadMarkerCode(c), bad) << code;
    // A segment code: the walk reads a length behind it.
    if (standalone || bad) continue;
    const TByteVector bytes = {0xFF, c, 0x00, 0x06};
    // The walk's end is 4, yet the length 6 gives Next = 0 + 2 + 6 = 8 without a stop, as with a
    // length past the end under kPlain.
    const TMarker m = ReadMarker(bytes, 0, 4, kPlain);
    EXPECT_EQ(m.Stop, TWalkEnd::kNone) << code;
    EXPECT_EQ(m.Next, 8) << code;
  }
}

}  // namespace
}  // namespace vantrel::test
