// The sector scan of the defect finder skips whole sectors that a block filter finds quiet; here it
// must give what a plain byte-at-a-time walk gives, on entropy-like data with events placed at
// word, block and sector edges, on uniform random data and on uniform fills.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "FlashPix.h"
#include "JPEGRecover.h"
#include "JpegRecoverProbe.h"
#include "Segments.h"
#include "TestSupport.h"

namespace vantrel::test {
namespace {

constexpr std::int64_t kSector = TJpegRecover::kSectorSize;

// Letters, digits, space, comma and full stop count as text. The near-miss events of sixteen '!'
// or sixteen 0x7F bytes are printable but fail this test, so they must not set off the text rule.
bool IsText(std::uint8_t c) {
  return c == ' ' || c == ',' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

// True when every byte in [p, p+n) passes test, and true for n = 0. There is no bounds check, so
// callers guard p + n <= size themselves.
bool Run(const TByteVector& w, std::int64_t p, std::int64_t n, bool (*test)(std::uint8_t)) {
  for (std::int64_t i = p; i < p + n; ++i) {
    if (!test(w[static_cast<std::size_t>(i)])) return false;
  }
  return true;
}

// The rule as first written: every byte of every sector looked at in turn.
struct TReferenceScan {
  // Held by reference, so the buffer must outlive the scan.
  const TByteVector& W;
  bool Restart;
  std::int64_t Threshold;
  // Counts foreign markers over the whole scan and is never reset per sector. A sector counts only
  // once Count exceeds Threshold.
  std::int64_t Count = 0;
  bool Eoi = false;
  bool FlashPix = false;
  // FirstSector 1 means nothing found yet. Scan starts at sector scanStart / kSector + 2, which is
  // at least 2, so 1 can never be a real hit.
  TDefect Result{false, TDefect::kCut, 1, -1};

  // One byte of sector s; returns whether it ends the sector's walk.
  bool Step(std::int64_t p, std::int64_t s, bool& flagged) {
    const auto len = static_cast<std::int64_t>(W.size());
    const std::uint8_t b = W[static_cast<std::size_t>(p)];
    // The p + 8 <= len guard keeps Run inside the buffer. Eight zeros, like a text run, push Count
    // past any threshold, so that sector counts at once.
    if (p + 8 <= len && b == 0 && Run(W, p, 8, [](std::uint8_t c) { return c == 0; })) {
      flagged = true;
      Count = Threshold + 1;
    } else if (b == 0xFF && p + 1 < len) {
      const std::uint8_t m = W[static_cast<std::size_t>(p + 1)];
      // A stuffed zero, and under a restart interval a restart code, are ordinary data. Returning
      // early here also skips the text check for this byte.
      if (m == 0x00 || (m >= 0xD0 && m <= 0xD7 && Restart)) return false;
      if (m == 0xFF && IsFillRun(W, p)) return false;
      // Assigns and returns true: an end marker ends the sector's walk, and Scan stops after this
      // sector.
      if (m == 0xD9) return Eoi = true;
      // A restart code outside restart mode flags the sector without raising Count.
      if (m >= 0xD0 && m <= 0xD7) {
        flagged = true;
      } else if (m == 0xE2 && IsFlashPixTagAt(W, p + 4)) {
        FlashPix = true;
      } else {
        flagged = true;
        ++Count;
      }
    }
    // The text rule looks only at 16-byte-aligned offsets. A 16-byte run at offset 1 is missed,
    // but a 33-byte run from offset 1 covers the aligned window 16..31.
    if (p % 16 == 0 && p + 16 <= len && Run(W, p, 16, IsText)) {
      flagged = true;
      Count = Threshold + 1;
    }
    // Only the first counted sector is recorded as FirstSector, while LastSector moves on with
    // each later one.
    if (!flagged || Count <= Threshold) return false;
    if (Result.FirstSector == 1) Result.FirstSector = static_cast<std::int32_t>(s);
    Result.LastSector = static_cast<std::int32_t>(s);
    return true;
  }

  TDefect Scan(std::int64_t scanStart) {
    const auto len = static_cast<std::int64_t>(W.size());
    // Sectors are numbered from 1, and sector s covers bytes (s-1)*kSector up to s*kSector. The
    // last one, (len-1)/kSector+1, holds the final byte: for len = 3*kSector+5 it is sector 4,
    // with 5 bytes.
    for (std::int64_t s = scanStart / kSector + 2; s <= (len - 1) / kSector + 1; ++s) {
      bool flagged = false;
      for (std::int64_t p = (s - 1) * kSector; p < std::min(s * kSector, len); ++p) {
        if (Step(p, s, flagged)) break;
      }
      // Flagged but not above the threshold gives a pad defect for this one sector. With threshold
      // 2, a lone FF C4 in sector 5 leaves Count at 1, and the result is {true, kPad, 5, 5}. With
      // threshold 0 the same marker is recorded instead, and the scan goes on.
      if (flagged && Count <= Threshold)
        return {true, TDefect::kPad, static_cast<std::int32_t>(s), static_cast<std::int32_t>(s)};
      if (Eoi) break;
      // Once something is found, the scan stops more than four sectors past the last counted
      // sector. Counted sectors close together therefore widen one range.
      if (Result.FirstSector > 1 && s > Result.LastSector + 4) break;
    }
    // Kind is still the kCut set when Result was made.
    if (Result.FirstSector > 1) return {true, Result.Kind, Result.FirstSector, Result.LastSector};
    // A FlashPix tag without any counted sector reports found, with sector 0 and -1.
    if (FlashPix) return {true, TDefect::kCut, 0, -1};
    return {};
  }
};

// Entropy-coded data as an encoder writes it: random bytes, each 0xFF followed by a stuffed zero,
// and under a restart interval a restart marker now and then.
TByteVector EntropyLike(std::mt19937& rng, std::size_t size, bool restart) {
  TByteVector w;
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> rst(0, 999);
  while (w.size() < size) {
    const auto c = static_cast<std::uint8_t>(byte(rng));
    w.push_back(c);
    // Stuff a zero behind each 0xFF so that FF never reads as a marker here.
    if (c == 0xFF) w.push_back(0x00);
    // About one byte in a thousand is followed by a restart marker with a random number, not in
    // sequence.
    if (restart && rst(rng) == 0)
      w.insert(w.end(), {0xFF, static_cast<std::uint8_t>(0xD0 + rst(rng) % 8)});
  }
  // The resize may cut a stuffed pair or marker at the end and leave a lone 0xFF.
  w.resize(size);
  return w;
}

// The events the sector scan looks for, and the near misses around them.
std::vector<TByteVector> Events() {
  // An FF E2 head; the reference looks for a FlashPix tag from offset 4 of such a marker.
  const std::uint8_t fpx[] = {0xFF, 0xE2, 0x00, 0x20, 0x46, 0x50, 0x58, 0x52, 0x00, 0x00, 0x02};
  std::vector<TByteVector> events = {TByteVector(fpx, fpx + sizeof fpx),
                                     {0xFF, 0xD9},
                                     {0xFF, 0xD8},
                                     {0xFF, 0xE2},
                                     {0xFF, 0x01},
                                     {0xFF, 0xC4},
                                     {0xFF, 0x7A},
                                     {0x00, 0x00},
                                     {0xFF, 0x00, 0x00},
                                     {0xFF}};
  // All eight restart codes, which count only outside restart mode.
  for (std::uint8_t rst = 0xD0; rst <= 0xD7; ++rst)
    events.push_back({0xFF, rst});
  // Zero runs of 6 to 9, around the eight-zero rule.
  for (std::size_t zeros = 6; zeros <= 9; ++zeros)
    events.emplace_back(zeros, 0x00);
  // Fill runs of 1 to 18 bytes of 0xFF, each ended by an end marker, a restart code, a zero or a
  // frame code, to exercise IsFillRun.
  for (std::size_t run = 1; run <= 18; ++run) {
    for (const std::uint8_t end : {0xD9, 0xD3, 0x00, 0xC0}) {
      TByteVector fill(run, 0xFF);
      fill.push_back(end);
      events.push_back(fill);
    }
  }
  const std::string text = "Quiet text, 42.. and more of it, as a log file would hold";
  // Text of 15, 16, 17 and 33 bytes, on either side of the 16-byte text rule.
  for (std::size_t n : {15, 16, 17, 33})
    events.emplace_back(text.begin(), text.begin() + n);
  events.push_back(TByteVector(16, '!'));  // ASCII, but not text characters
  events.push_back(TByteVector(16, 0x7F));
  return events;
}

// Offsets within a sector where an event is placed: word, block and sector edges on either side.
std::int64_t EdgeOffset(std::mt19937& rng) {
  static constexpr std::int64_t kEdges[] = {0,  1,   6,   7,   8,   9,   14,  15,  16,  17, 31,
                                            32, 255, 256, 495, 496, 503, 504, 505, 510, 511};
  // The range includes size(kEdges), and that one extra value picks a uniform offset instead.
  // About one placement in 22 falls off the edges.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kEdges));
  const std::size_t i = pick(rng);
  return i < std::size(kEdges) ? kEdges[i]
                               : std::uniform_int_distribution<std::int64_t>(0, 511)(rng);
}

// Overwrites in place, clipped at the buffer's end, so an event may straddle a sector edge or be
// cut short.
void Place(TByteVector& w, std::int64_t at, const TByteVector& event) {
  for (std::size_t i = 0;
       i < event.size() && at + static_cast<std::int64_t>(i) < static_cast<std::int64_t>(w.size());
       ++i)
    w[static_cast<std::size_t>(at) + i] = event[i];
}

// ASSERT failures return only from this helper, so the calling loop goes on to its next round.
void ExpectSameScan(const TByteVector& w, bool restart, std::int64_t threshold,
                    std::int64_t scanStart, const std::string& what) {
  TJpegRecover engine;
  engine.SetCorruptDataThreshold(static_cast<std::int32_t>(threshold));
  const TDefect got = TJpegRecoverProbe::ScanSectors(engine, w, restart, scanStart);
  const TDefect want = TReferenceScan{w, restart, threshold}.Scan(scanStart);
  ASSERT_EQ(got.Found, want.Found) << what;
  ASSERT_EQ(got.Kind, want.Kind) << what;
  ASSERT_EQ(got.FirstSector, want.FirstSector) << what;
  ASSERT_EQ(got.LastSector, want.LastSector) << what;
}

std::string Describe(int round, bool restart, std::int64_t threshold, std::size_t size) {
  return "round " + std::to_string(round) + (restart ? " restart" : "") + " threshold " +
         std::to_string(threshold) + " size " + std::to_string(size);
}

TEST(SectorScanTest, EventsAtEdgesOfEntropyLikeData) {
  std::mt19937 rng(20261212);
  const std::vector<TByteVector> events = Events();
  std::uniform_int_distribution<std::size_t> pickEvent(0, events.size() - 1);
  std::uniform_int_distribution<int> tail(0, 40);
  for (int round = 0; round < 3000; ++round) {
    const bool restart = round % 2 == 1;
    // Threshold 0 every third round, otherwise 2 to 6.
    const std::int64_t threshold = round % 3 == 0 ? 0 : 2 + round % 5;
    const std::size_t sectors = 3 + static_cast<std::size_t>(round % 14);
    const std::size_t size =
        sectors * kSector + (round % 4 == 0 ? 0 : static_cast<std::size_t>(tail(rng)));
    TByteVector w = EntropyLike(rng, size, restart);
    for (int e = 0; e < round % 4; ++e) {
      const std::int64_t sector =
          std::uniform_int_distribution<std::int64_t>(1, static_cast<std::int64_t>(sectors))(rng);
      // Sector is 1..sectors, so an even e lands at the start of the following sector and may fall
      // past an exact-size buffer, where Place drops it. An odd e moves back one sector.
      Place(w, sector * kSector + EdgeOffset(rng) - (e % 2 == 0 ? 0 : kSector),
            events[pickEvent(rng)]);
    }
    // The uniform distribution includes both ends, so scanStart runs from 0 to exactly 2*kSector.
    const std::int64_t scanStart = std::uniform_int_distribution<std::int64_t>(0, 2 * kSector)(rng);
    ExpectSameScan(w, restart, threshold, scanStart, Describe(round, restart, threshold, size));
  }
}

TEST(SectorScanTest, UniformRandomAndFilledSectors) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> ascii(0x20, 0x7A);
  const auto fill = [](std::size_t n, std::uint8_t c) { return TByteVector(n, c); };
  for (int round = 0; round < 600; ++round) {
    const std::size_t size = 6 * kSector + static_cast<std::size_t>(round % 3);
    TByteVector w(size);
    for (auto& c : w)
      c = static_cast<std::uint8_t>(round % 2 == 0 ? byte(rng) : ascii(rng));
    // Restart is on in rounds 0 and 1 of every four, so both modes meet both random bytes and
    // printable ASCII 0x20..0x7A.
    ExpectSameScan(w, round % 4 < 2, 2, 0, "random " + std::to_string(round));
  }
  for (const std::uint8_t c : TByteVector{0x00, 0xFF, 'a', 0x80, 0xD9}) {
    for (const bool restart : {false, true}) {
      ExpectSameScan(fill(8 * kSector, c), restart, 2, 0, "fill " + std::to_string(c));
      TByteVector w = fill(8 * kSector + 5, 0x55);
      // Seven bytes from 4*kSector-3: the last three of sector 4 and the first four of sector 5.
      // Seven zeros split this way stay below the eight-zero rule. The 0x55 background is itself a
      // text character under IsText.
      Place(w, 4 * kSector - 3, fill(7, c));
      ExpectSameScan(w, restart, 2, 0, "short fill " + std::to_string(c));
    }
  }
}

}  // namespace
}  // namespace vantrel::test
