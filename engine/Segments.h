#pragma once
// The segment walk: the one loop that reads a JPEG stream's markers one after the other. Where a
// marker is due it reads 0xFF and a code; a marker without a length moves the walk two bytes, a
// segment moves it by its length field (which counts itself but not the marker). The walks of the
// engine differ only in their TWalkRules and in what they do with each marker shown to them; each
// walk states its rules, and why, where it walks.
//
// Reads go through ByteAt: nothing outside the buffer is read, and a byte beyond it reads as 0.
// Every step moves the walk at least one byte forward, and the walks that tell it where to go on
// (GoTo) send it forward too, so every walk ends.

#include <cstdint>
#include <functional>
#include <span>

#include "ResultCodes.h"

namespace vantrel {

// The markers that carry no length: TEM (0x01), RST0..RST7 (0xD0..0xD7), SOI (0xD8), EOI (0xD9).
constexpr bool IsStandaloneMarker(std::uint8_t Code) {
  return Code == 0x01 || (Code >= 0xD0 && Code <= 0xD9);
}

// A code behind 0xFF that starts no marker where one is due: 0x00 (a stuffed byte), 0x02..0xBF
// (reserved) and 0xFF (a fill byte).
constexpr bool IsBadMarkerCode(std::uint8_t Code) {
  return Code == 0x00 || Code == 0xFF || (Code >= 0x02 && Code <= 0xBF);
}

// True when the 0xFF at Pos starts a run of 2 to 16 bytes of 0xFF that runs straight into an
// EOI or restart marker: fill bytes in front of a marker, which T.81 allows. A longer run is
// erased memory.
bool IsFillRun(std::span<const std::uint8_t> Bytes, std::int64_t Pos);

// The standalone markers the walk passes over by itself, two bytes each; every other marker is
// shown to the caller. An EOI is always shown: what it means differs from walk to walk.
enum class TPassOver : std::uint8_t {
  kRestarts,        // TEM and RST0..RST7: the walk reacts to an SOI
  kRestartsAndSoi,  // and SOI: a walk over one stream, for which a repeated SOI changes nothing
};

// What a bad code does.
enum class TBadCode : std::uint8_t {
  kStop,     // the walk stops there (TWalkEnd::kBadCode)
  kShow,     // shown to the caller; behind it the walk goes on one byte further
  kSegment,  // read as a segment by the length field behind it
};

// What the walk does with a marker whose code or length field lies at or behind its end.
enum class TCutOff : std::uint8_t {
  kReadOn,  // reads them anyway: a lone 0xFF at the buffer's end has the bad code 0x00, and a
            // length beyond the buffer reads as 0 (the walk then moves two bytes)
  kStop,    // the walk stops there (TWalkEnd::kCutOff)
};

// What the walk does with a segment length below 2 or one that runs past the walk's end.
enum class TBadLength : std::uint8_t {
  kFollow,  // moves by the length as read
  kStop,    // the walk stops there (TWalkEnd::kBadLength)
};

// The defaults are those of a walk over one stream from its SOI to its first scan that gives up
// at the first thing it cannot read; most walks of the engine are such walks.
struct TWalkRules {
  TPassOver PassOver = TPassOver::kRestartsAndSoi;
  TBadCode BadCode = TBadCode::kStop;
  bool FillBytes = false;  // 0xFF 0xFF: the first is a fill byte the walk passes over, not a
                           // bad code
  TCutOff CutOff = TCutOff::kReadOn;
  TBadLength BadLength = TBadLength::kFollow;
};

// Why a walk stopped.
enum class TWalkEnd : std::uint8_t {
  kNone,        // it did not: a marker is shown
  kEndOfData,   // it reached its end
  kNotAMarker,  // a byte other than 0xFF stands where a marker is due
  kBadCode,     // 0xFF followed by a bad code (TBadCode::kStop)
  kCutOff,      // the marker's code or length lies at or behind the end (TCutOff::kStop)
  kBadLength,   // a segment length below 2 or past the end (TBadLength::kStop)
  kByCaller,    // the caller ended it
};

// One step of a walk: the marker at Pos, or why the walk stops there.
struct TMarker {
  TWalkEnd Stop = TWalkEnd::kNone;
  std::int64_t Pos = 0;   // offset of the 0xFF, or where the walk stopped
  std::uint8_t Code = 0;  // the byte behind the 0xFF
  std::int64_t Next = 0;  // where the walk goes on: behind the marker, or its segment
};

// The one step at Pos of a walk that ends at End (the walk's end, not the buffer's: bytes behind
// End are read when the rules read on). Passes over nothing.
TMarker ReadMarker(std::span<const std::uint8_t> Bytes, std::int64_t Pos, std::int64_t End,
                   const TWalkRules& Rules);

// A walk from From to End (the buffer's size when End is negative):
//
//   TSegmentWalk walk(Bytes, kRules);
//   while (walk.Next()) { const TMarker& m = walk.Marker(); ... }
//   walk.Stop() tells why the walk ended, walk.Pos() where.
class TSegmentWalk {
 public:
  TSegmentWalk(std::span<const std::uint8_t> Bytes, const TWalkRules& Rules, std::int64_t From = 0,
               std::int64_t End = -1);

  // Moves on to the next marker to show: behind the one shown last, or where GoTo put the walk.
  // False when the walk stops; it may go on after a GoTo.
  bool Next();
  // The marker shown, or the stop.
  const TMarker& Marker() const { return FMarker; }
  TWalkEnd Stop() const { return FMarker.Stop; }
  std::int64_t Pos() const { return FMarker.Pos; }
  // The walk goes on at Pos instead of behind the marker shown.
  void GoTo(std::int64_t Pos) { FNext = Pos; }
  // Whether the bytes up to the marker's offset + Last lie in front of the walk's end: a field
  // of a segment that TCutOff::kStop walks read only when it is there.
  bool Holds(std::int64_t Last) const { return FMarker.Pos + Last < FEnd; }

 private:
  bool PassesOver(std::uint8_t Code) const;

  std::span<const std::uint8_t> FBytes;
  TWalkRules FRules;
  std::int64_t FEnd = 0;
  std::int64_t FNext = 0;
  TMarker FMarker;
};

// ---- The walk to the first scan ----

// What the segments from offset 0 to the first scan said. The walk ends at the first SOS (Sos),
// at an EOI in front of it (Eoi), at an SOF0 the engine's decoders cannot read (FrameFault),
// where the caller ended it or where its rules stop it (Stop).
struct TFirstScan {
  TWalkEnd Stop = TWalkEnd::kNone;
  std::int64_t Sos = -1;        // the scan header's 0xFF
  std::int64_t Eoi = -1;        // the 0xFF of an EOI in front of any SOS
  std::int32_t FrameFault = 0;  // the FrameFault of the SOF0 that ended the walk
  // Behind the SOS or EOI segment (behind the scan header: the first entropy-coded byte), or
  // where the walk stopped.
  std::int64_t End = 0;
  bool Restart = false;       // a DRI with a non-zero interval stands in front
  std::int64_t Interval = 0;  // the last DRI's interval
};

// Sees each segment in front of the first scan other than the SOS itself, once the walk has
// read it; false ends the walk (TWalkEnd::kByCaller).
using TSegmentVisit = std::function<bool(const TMarker&)>;

// The walk from offset 0 to the first scan under Rules. A walk that stops at cut-off markers
// (TCutOff::kStop) also stops when an SOF0's precision and component count or a DRI's interval
// lie at or behind the end.
TFirstScan WalkToFirstScan(std::span<const std::uint8_t> Bytes, const TWalkRules& Rules,
                           const TSegmentVisit& Visit = {});

// Fields of the segments that several walks read. The frame header (SOF0) at Pos: sample
// precision and component count, and whether they are those of the only frames the engine
// decodes (8 bits, three components).
constexpr int kBaselinePrecision = 8;
constexpr int kColourComponents = 3;
std::uint8_t FramePrecision(std::span<const std::uint8_t> Bytes, std::int64_t Pos);
std::uint8_t FrameComponents(std::span<const std::uint8_t> Bytes, std::int64_t Pos);
bool IsBaselineColourFrame(std::span<const std::uint8_t> Bytes, std::int64_t Pos);
// Why the engine's decoders cannot read that frame: kBadPrecision, else kBadComponentCount; 0
// when they can.
std::int32_t FrameFault(std::span<const std::uint8_t> Bytes, std::int64_t Pos);
// The interval of the DRI segment at Pos; 0 for none.
std::int64_t RestartInterval(std::span<const std::uint8_t> Bytes, std::int64_t Pos);

}  // namespace vantrel
