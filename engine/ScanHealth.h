#pragma once
// The health of a stream's scans as a conforming baseline decoder reads them: the verdict
// "intact" that the repair loop asks for before it edits a stream, and the measure by which it
// compares a repair with its source. Self-contained: it reads the tables that the stream itself
// carries, exactly as written, decodes no pixels and changes nothing in the engine.
//
// A stream is clean when every segment in front of its scans is one a decoder accepts, with no
// stray byte between segments and no second start of image; every scan decodes every MCU of the
// frame without an invalid code or a coefficient run past 63; restart markers stand where the
// interval puts them and in sequence; no whole byte is left in front of a marker (the bits that
// finish a byte and 0xFF fill bytes are allowed); every component of the frame was coded; and
// the end marker follows the last scan.

#include <cstdint>
#include <span>

namespace vantrel {

enum class TScanEvent : std::uint8_t {
  kNone,
  kBadCode,               // no Huffman code of the table matches
  kCoefficientOverrun,    // an AC run reaches past coefficient 63
  kUnexpectedMarker,      // a marker other than the end marker inside the data of an MCU
  kRestartMissing,        // data where a restart marker is due
  kRestartOutOfSequence,  // a restart marker with the wrong number
  kDataBeforeMarker,      // whole bytes left over in front of a restart or an end marker
  kEndedEarly,            // the end marker or the end of the buffer before the last MCU
  kNoEndMarker,           // every scan complete, but no end marker behind the last one
};

struct TScanHealth {
  // Judged: the stream starts with SOI and carries a baseline Huffman frame whose segments a
  // decoder accepts, and at least one scan was decoded. Streams that are not judged are never
  // clean.
  bool Judged = false;
  bool Clean = false;
  bool Restart = false;           // the first scan has a restart interval
  std::int64_t Interval = 0;      // the first scan's restart interval in MCUs; 0 none
  std::int64_t ExpectedMcus = 0;  // MCUs of the first scan
  std::int64_t ScanStart = -1;    // offset of the first scan's entropy-coded data
  std::int64_t DecodedMcus = 0;   // MCUs of the first scan that its data reached
  std::int64_t GoodMcus = 0;      // of those, MCUs decoded in stretches without any event
  std::int64_t BytesLeft = 0;     // whole bytes behind the last MCU of the first scan
  std::int32_t Events = 0;        // events of every scan and of the end
  std::int32_t InnerEvents = 0;   // of those, events inside the data that decoding went on from
  // Every scan decoded to its last MCU, with no byte left over, and the end marker behind: the
  // picture behind any inner event stands in place.
  bool EndExact = false;
  TScanEvent First = TScanEvent::kNone;
  std::int64_t FirstEventMcu = -1;  // first scan's MCU at the first event; -1 none or later
  std::int64_t End = -1;            // offset behind the end marker; -1 when none was reached
};

// Judges the stream that starts at offset 0 of Stream. Reads nothing outside Stream, allocates
// a bounded amount of memory and takes time linear in the stream's length.
TScanHealth JudgeStream(std::span<const std::uint8_t> Stream);

// Whether Repair decodes better than Source: it ranks in a higher tier. The tiers, best first:
// clean; in place (inner events, but every scan ends exactly, so the picture behind them stands
// where it belongs); consistent (no inner event, but the first scan ends MCUs short or long,
// bytes are left over or the end marker is missing); damaged (inner events and an inexact end);
// not judged. Zeroed or foreign data often decode as valid codes, so how far a stream decodes
// counts for nothing; how it ends decides. Within a tier the source is kept: on photos damaged
// by zeroed, lost, random and foreign sectors and by bit errors, repairs that stayed in their
// source's tier came out worse below the damage more often than better (163 against 38, with
// PSNR against the original).
bool DecodesBetter(const TScanHealth& Repair, const TScanHealth& Source);

}  // namespace vantrel
