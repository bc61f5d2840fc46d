// The segment walk (Segments.h).

#include "Segments.h"

#include "ByteAccess.h"

namespace vantrel {

TMarker ReadMarker(std::span<const std::uint8_t> Bytes, std::int64_t Pos, std::int64_t End,
                   const TWalkRules& Rules) {
  TMarker m;
  m.Pos = Pos;
  if (Pos >= End) {
    m.Stop = TWalkEnd::kEndOfData;
    return m;
  }
  if (ByteAt(Bytes, Pos) != 0xFF) {
    m.Stop = TWalkEnd::kNotAMarker;
    return m;
  }
  // Under kReadOn a marker at the walk's end is still read; only TCutOff::kStop needs the code
  // byte at Pos + 1 to lie in front of End.
  const bool stopWhenCut = Rules.CutOff == TCutOff::kStop;
  if (stopWhenCut && Pos + 1 >= End) {
    m.Stop = TWalkEnd::kCutOff;
    return m;
  }
  m.Code = ByteAt(Bytes, Pos + 1);
  // The fill test comes before the bad-code test because 0xFF is also a bad code. Moving one byte
  // lets the second 0xFF start the next step.
  if (m.Code == 0xFF && Rules.FillBytes) {
    m.Next = Pos + 1;
    return m;
  }
  // With kShow, Stop stays kNone, so the caller sees the code and the walk resumes one byte on.
  // With kSegment the code falls through and is read by its length field.
  if (IsBadMarkerCode(m.Code) && Rules.BadCode != TBadCode::kSegment) {
    if (Rules.BadCode == TBadCode::kStop) m.Stop = TWalkEnd::kBadCode;
    m.Next = Pos + 1;
    return m;
  }
  if (IsStandaloneMarker(m.Code)) {
    m.Next = Pos + 2;
    return m;
  }
  // The length field takes Pos + 2 and Pos + 3, so both must lie in front of End.
  if (stopWhenCut && Pos + 3 >= End) {
    m.Stop = TWalkEnd::kCutOff;
    return m;
  }
  const std::int64_t length = Be16At(Bytes, Pos + 2);
  // The length counts itself but not the marker: FF C4 00 1F at Pos 10 gives Next = 10 + 2 + 31 =
  // 43. Under kFollow, a length of 0 gives Pos + 2, so the walk still moves on.
  m.Next = Pos + 2 + length;
  if (Rules.BadLength == TBadLength::kStop && (length < 2 || m.Next > End)) {
    m.Stop = TWalkEnd::kBadLength;
  }
  return m;
}

TSegmentWalk::TSegmentWalk(std::span<const std::uint8_t> Bytes, const TWalkRules& Rules,
                           std::int64_t From, std::int64_t End)
    : FBytes(Bytes), FRules(Rules), FEnd(End < 0 ? Size(Bytes) : End), FNext(From) {}

// An EOI is never passed over, though it is standalone. An SOI is passed over only under
// kRestartsAndSoi.
bool TSegmentWalk::PassesOver(std::uint8_t Code) const {
  if (Code == 0xFF) return FRules.FillBytes;
  if (Code == 0xD9) return false;
  if (Code == 0xD8) return FRules.PassOver == TPassOver::kRestartsAndSoi;
  return IsStandaloneMarker(Code);
}

// FNext changes only on a shown or passed marker. After a stop it still points at the stopping
// byte, so a GoTo followed by Next can resume the walk.
bool TSegmentWalk::Next() {
  for (;;) {
    FMarker = ReadMarker(FBytes, FNext, FEnd, FRules);
    if (FMarker.Stop != TWalkEnd::kNone) return false;
    FNext = FMarker.Next;
    if (!PassesOver(FMarker.Code)) return true;
  }
}

TFirstScan WalkToFirstScan(std::span<const std::uint8_t> Bytes, const TWalkRules& Rules,
                           const TSegmentVisit& Visit) {
  TFirstScan scan;
  const bool fieldsMayBeCut = Rules.CutOff == TCutOff::kStop;
  TSegmentWalk walk(Bytes, Rules);
  auto stop = [&](TWalkEnd why) {
    scan.Stop = why;
    scan.End = walk.Pos();
    return scan;
  };
  while (walk.Next()) {
    const TMarker& m = walk.Marker();
    switch (m.Code) {
      case 0xDA:
        scan.Sos = m.Pos;
        scan.End = m.Next;
        return scan;
      case 0xD9:
        scan.Eoi = m.Pos;
        scan.End = m.Next;
        return scan;
      case 0xC0:
        // Holds(9) requires Pos + 9 < End: the component count byte is the last field read.
        if (fieldsMayBeCut && !walk.Holds(9)) return stop(TWalkEnd::kCutOff);
        // Precision is checked first, so a frame with both faults reports kBadPrecision.
        scan.FrameFault = FrameFault(Bytes, m.Pos);
        if (scan.FrameFault != 0) {
          // A faulted frame ends the walk with Stop still kNone, and Visit never sees it.
          scan.End = m.Pos;
          return scan;
        }
        break;
      case 0xDD:
        if (fieldsMayBeCut && !walk.Holds(5)) return stop(TWalkEnd::kCutOff);
        scan.Interval = RestartInterval(Bytes, m.Pos);
        // Interval holds the last DRI read. Restart, once set, stays true even if a later DRI has
        // interval 0.
        if (scan.Interval != 0) scan.Restart = true;
        break;
      default:
        break;
    }
    if (Visit && !Visit(m)) return stop(TWalkEnd::kByCaller);
  }
  // scan.End becomes the offset where the walk stopped.
  return stop(walk.Stop());
}

namespace {

constexpr std::int64_t kFillRunMax = 16;  // more 0xFF in a row is erased memory, not fill

}  // namespace

bool IsFillRun(std::span<const std::uint8_t> Bytes, std::int64_t Pos) {
  std::int64_t p = Pos;
  while (p < Size(Bytes) && Bytes[static_cast<std::size_t>(p)] == 0xFF)
    ++p;
  // FF FF FF D9 gives a run of 3, which counts as fill. A lone FF D9 is a run of 1, which is a
  // plain marker, not fill.
  if (p - Pos > kFillRunMax || p - Pos < 2) return false;
  // A run ending at the buffer's end reads 0 here, so it yields false.
  const std::uint8_t m = ByteAt(Bytes, p);
  return m == 0xD9 || (m >= 0xD0 && m <= 0xD7);
}

std::uint8_t FramePrecision(std::span<const std::uint8_t> Bytes, std::int64_t Pos) {
  // Pos is the marker's 0xFF: the length takes Pos + 2..3, and precision is at Pos + 4.
  return ByteAt(Bytes, Pos + 4);
}

std::uint8_t FrameComponents(std::span<const std::uint8_t> Bytes, std::int64_t Pos) {
  return ByteAt(Bytes, Pos + 9);
}

bool IsBaselineColourFrame(std::span<const std::uint8_t> Bytes, std::int64_t Pos) {
  return FramePrecision(Bytes, Pos) == kBaselinePrecision &&
         FrameComponents(Bytes, Pos) == kColourComponents;
}

std::int32_t FrameFault(std::span<const std::uint8_t> Bytes, std::int64_t Pos) {
  if (FramePrecision(Bytes, Pos) != kBaselinePrecision) return kBadPrecision;
  if (FrameComponents(Bytes, Pos) != kColourComponents) return kBadComponentCount;
  return 0;
}

std::int64_t RestartInterval(std::span<const std::uint8_t> Bytes, std::int64_t Pos) {
  // The big-endian interval follows the length field, at Pos + 4..5.
  return Be16At(Bytes, Pos + 4);
}

}  // namespace vantrel
