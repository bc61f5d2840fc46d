// The defect finder and the last step of the repair loop: what is wrong with a stream, and the
// realign edit after a cut.

#include <algorithm>
#include <cstring>
#include <vector>

#include "ByteAccess.h"
#include "ExifStream.h"
#include "FlashPix.h"
#include "JPEGRecover.h"
#include "Segments.h"

namespace vantrel {

namespace {

constexpr std::int64_t kZeroRun = 8;   // eight zero bytes never occur in entropy-coded data
constexpr std::int64_t kTextRun = 16;  // sixteen text characters on a 16-byte boundary
constexpr std::int32_t kCleanSectorsEndingARun = 5;
constexpr std::int64_t kScanHeaderLength = 12;  // marker, length and three component entries

bool IsTextCharacter(std::uint8_t c) {
  return c == ' ' || c == ',' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

bool AllOf(TBytes b, std::int64_t from, std::int64_t count, bool (*test)(std::uint8_t)) {
  for (std::int64_t i = from; i < from + count; ++i) {
    if (!test(b[static_cast<std::size_t>(i)])) return false;
  }
  return true;
}

bool IsZero(std::uint8_t c) {
  return c == 0;
}

static_assert(sizeof(TByteBlock) == kTextRun, "a text run is tested as one block");

// Whether none of the 16 bytes at p is 0x00 or 0xFF: then no zero run and no marker can start
// among them, and only the text-run test at p can see anything.
bool QuietBlock(const std::uint8_t* p) {
  const TByteBlock v = LoadBlock(p);
  return !AnyHighBit(Lanes(v == 0) | Lanes(v == 0xFF));
}

// Whether the 16 bytes at p may be text: text characters are ASCII, and entropy-coded data has a
// byte with its high bit set in nearly every block.
bool MayBeText(const std::uint8_t* p) {
  return !AnyHighBit(LoadBlock(p));
}

// Lanes set for the bytes of the 16 at p where an event of the sector scan may start: a 0xFF
// that is not a stuffed one, or the first of two zero bytes. Reads the byte behind the 16 too.
TByteBlock EventCandidates(const std::uint8_t* p) {
  const TByteBlock v = LoadBlock(p);
  const TByteBlock zeroNext = Lanes(LoadBlock(p + 1) == 0);
  return (Lanes(v == 0xFF) & ~zeroNext) | (Lanes(v == 0) & zeroNext);
}

// Whether the byte at p leaves the sector scan as it is: neither the start of a zero run nor a
// 0xFF with a byte behind it other than a stuffed zero or, under an interval, a restart code.
bool QuietByte(TBytes b, std::int64_t p, bool restart) {
  const std::int64_t len = vantrel::Size(b);
  const std::uint8_t c = b[static_cast<std::size_t>(p)];
  if (c == 0) return p + kZeroRun > len || !AllOf(b, p, kZeroRun, IsZero);
  if (c != 0xFF || p + 1 >= len) return true;
  const std::uint8_t m = b[static_cast<std::size_t>(p + 1)];
  return m == 0x00 || (restart && m >= 0xD0 && m <= 0xD7);
}

// The exact test behind QuietSector's filter, block by block: the text test of every block that
// may be text, and every byte of a block with a candidate.
bool QuietSectorExact(TBytes b, std::int64_t start, bool restart) {
  for (std::int64_t p = start; p < start + TJpegRecover::kSectorSize; p += kTextRun) {
    const std::uint8_t* block = b.data() + p;
    if (MayBeText(block) && QuietBlock(block) && AllOf(b, p, kTextRun, IsTextCharacter))
      return false;
    if (!AnyHighBit(EventCandidates(block))) continue;
    for (std::int64_t i = p; i < p + kTextRun; ++i) {
      if (!QuietByte(b, i, restart)) return false;
    }
  }
  return true;
}

// Whether the sector at start, with at least one byte of b behind it, holds no event of the
// sector scan: no text block, no zero run, no 0xFF but stuffed ones and restart markers under an
// interval. Fill runs and every other marker count as events, so the byte loop decides them.
// A filter over the whole sector without branches comes first: entropy-coded data hardly ever
// has a block without high bits, two zeros in a row or an unstuffed 0xFF.
bool QuietSector(TBytes b, std::int64_t start, bool restart) {
  const std::uint8_t* sector = b.data() + start;
  TByteBlock candidates{};
  bool mayBeText = false;
  for (int i = 0; i < TJpegRecover::kSectorSize; i += kTextRun) {
    candidates |= EventCandidates(sector + i);
    mayBeText |= MayBeText(sector + i);
  }
  return (!AnyHighBit(candidates) && !mayBeText) || QuietSectorExact(b, start, restart);
}

// What the segment walk in front of the scan found.
struct THeaderWalk {
  bool Stop = false;  // the stream cannot be walked: no defect is reported
  TDefect Defect;     // a damaged table segment
  bool Restart = false;
  std::int64_t ScanStart = TJpegRecover::kSectorSize;
};

}  // namespace

namespace {

// The segments in front of the first scan: each is shown to JudgeTables (the defect of a damaged
// table segment, or none found), the restart interval noted.
template <class TJudge>
THeaderWalk WalkHeader(TBytes w, const TJudge& JudgeTables) {
  THeaderWalk walk;
  const vantrel::TFirstScan scan =
      vantrel::WalkToFirstScan(w, vantrel::TWalkRules{}, [&](const vantrel::TMarker& m) {
        walk.Defect = JudgeTables(m);
        return !walk.Defect.Found;
      });
  if (walk.Defect.Found) return walk;
  walk.Restart = scan.Restart;
  if (scan.Sos >= 0) {
    walk.ScanStart = scan.Sos + kScanHeaderLength;
  } else if (scan.Eoi >= 0) {
    walk.Stop = scan.End < vantrel::Size(w);  // an EOI ends a stream only at its end
  } else {
    walk.Stop = scan.FrameFault != 0 || scan.Stop != vantrel::TWalkEnd::kEndOfData;
  }
  return walk;
}

}  // namespace

TDefect TJpegRecover::FindDefect(TBytes Data) const {
  // The bytes examined count sectors as the stream rebuild's working bytes do. Given a stream
  // that a rebuild already produced, the two tests below fail and the bytes are taken as they are.
  std::vector<std::uint8_t> rebuilt;
  TBytes w = Data;
  if (FExifOffset > 0 && vantrel::IsExifStreamAt(Data, FExifOffset)) {
    w = Data.subspan(static_cast<std::size_t>(FExifOffset));
  } else if (FOrphanScanPos >= 0 && ByteAt(Data, FOrphanScanPos) == 0xFF &&
             ByteAt(Data, FOrphanScanPos + 1) == 0xDA && RebuiltStreamSize() > 0) {
    // Scan bytes the given stream does not hold are rebuilt as zeros, so no read leaves it.
    rebuilt.resize(static_cast<std::size_t>(RebuiltStreamSize()));
    BuildRebuiltStream(rebuilt, Data);
    w = rebuilt;
  }
  const THeaderWalk walk = WalkHeader(w, [&](const vantrel::TMarker& m) -> TDefect {
    if (m.Code == 0xC4 && !CheckHuffmanSegment(w, m.Pos)) return {true, TDefect::kHuffman, 1, -1};
    if (m.Code == 0xDB && !CheckQuantSegment(w, m.Pos)) return {true, TDefect::kQuant, 1, -1};
    return {};
  });
  if (walk.Stop) return {};
  if (walk.Defect.Found) return walk.Defect;
  return ScanSectors(w, walk.Restart, walk.ScanStart);
}

namespace {

// The running state of one sector scan.
struct TSectorScan {
  TBytes W;
  bool Restart = false;
  std::int64_t Threshold = 0;
  // Counted in 64 bits: a 16-bit count would wrap on a large damaged file and turn the rest of a
  // damaged run into marker pads.
  std::int64_t Count = 0;
  bool Eoi = false;
  bool FlashPix = false;
  TDefect Result{false, TDefect::kCut, 1, -1};

  void AddToRun(std::int64_t s) {
    if (Result.FirstSector == 1) Result.FirstSector = static_cast<std::int32_t>(s);
    Result.LastSector = static_cast<std::int32_t>(s);
  }
};

// Whether the 0xFF at p, with a byte behind it, flags its sector; a stray marker other than a
// restart marker also counts toward the threshold. An EOI or a FlashPix segment is noted instead.
bool MarkerFlags(TSectorScan& scan, std::int64_t p) {
  const std::uint8_t m = scan.W[static_cast<std::size_t>(p + 1)];
  if (m == 0x00 || (m >= 0xD0 && m <= 0xD7 && scan.Restart)) return false;
  if (m == 0xFF && IsFillRun(scan.W, p)) return false;
  if (m == 0xD9) {
    scan.Eoi = true;
    return false;
  }
  if (m >= 0xD0 && m <= 0xD7) return true;
  if (m == 0xE2 && vantrel::IsFlashPixTagAt(scan.W, p + 4)) {
    scan.FlashPix = true;
    return false;
  }
  ++scan.Count;
  return true;
}

// The byte loop over sector s, up to the first EOI or the event that makes it part of a damaged
// run; returns whether it flagged the sector. A text block or a zero run sets the count over the
// threshold. Text runs start on 16-byte boundaries, so only blocks without 0x00 or 0xFF need the
// text test.
bool ScanSectorBytes(TSectorScan& scan, std::int64_t s) {
  const TBytes w = scan.W;
  const std::int64_t len = vantrel::Size(w);
  const std::int64_t end = std::min(s * TJpegRecover::kSectorSize, len);
  bool flagged = false;
  for (std::int64_t p = (s - 1) * TJpegRecover::kSectorSize; p < end; ++p) {
    if (p % kTextRun == 0 && p + kTextRun <= end && QuietBlock(w.data() + p)) {
      if (AllOf(w, p, kTextRun, IsTextCharacter)) {
        scan.Count = scan.Threshold + 1;
        scan.AddToRun(s);
        return true;
      }
      p += kTextRun - 1;
      continue;
    }
    const std::uint8_t b = w[static_cast<std::size_t>(p)];
    if (b == 0 && p + kZeroRun <= len && AllOf(w, p, kZeroRun, IsZero)) {
      flagged = true;
      scan.Count = scan.Threshold + 1;
    } else if (b == 0xFF && p + 1 < len) {
      flagged = MarkerFlags(scan, p) || flagged;
      if (scan.Eoi) break;
    }
    if (flagged && scan.Count > scan.Threshold) {
      scan.AddToRun(s);
      break;
    }
  }
  return flagged;
}

}  // namespace

TDefect TJpegRecover::ScanSectors(TBytes W, bool Restart, std::int64_t ScanStart) const {
  TSectorScan scan{W, Restart, FCorruptDataThreshold};
  const std::int64_t len = vantrel::Size(W);
  const std::int64_t lastSector = (len - 1) / kSectorSize + 1;
  for (std::int64_t s = ScanStart / kSectorSize + 2; s <= lastSector; ++s) {
    // A whole sector without events leaves the state as it is: only the others are walked byte
    // by byte.
    const std::int64_t start = (s - 1) * kSectorSize;
    const bool quiet = start + kSectorSize < len && QuietSector(W, start, Restart);
    if (!quiet && ScanSectorBytes(scan, s) && scan.Count <= scan.Threshold) {
      return {true, TDefect::kPad, static_cast<std::int32_t>(s), static_cast<std::int32_t>(s)};
    }
    if (scan.Eoi) break;
    const TDefect& run = scan.Result;
    if (run.FirstSector > 1 && s > run.LastSector + kCleanSectorsEndingARun - 1) break;
  }
  if (scan.Result.FirstSector > 1) {
    scan.Result.Found = true;
    return scan.Result;
  }
  if (scan.FlashPix) return {true, TDefect::kCut, 0, -1};
  return {};
}

void TJpegRecover::FinishRepair(TBytes Work) {
  std::int32_t cuts = 0;
  std::int32_t first = 0;
  for (std::int32_t i = 0; i < FEditCount; ++i) {
    const TRepairEdit& edit = FEdits[static_cast<std::size_t>(i)];
    if (edit.Kind == TRepairEdit::kSectorCut && edit.Param1 > 0 && edit.Param2 > 0 && cuts++ == 0)
      first = edit.Param1;
  }
  if (cuts != 1 || HasEditOfKind(TRepairEdit::kRealign)) return;

  const TMcuLocation located =
      LocateMcuAtOffset(Work, static_cast<std::int64_t>(first - 1) * kSectorSize);
  if (located.Code != 0 || located.McuAtOffset <= 0 || FMcuHeight == 0) return;
  const std::int64_t expected =
      static_cast<std::int64_t>((FHeight + FMcuHeight - 1) / FMcuHeight) * FMcusPerRow;
  if (expected <= static_cast<std::int64_t>(located.TotalMcus) + 2) return;

  const TPixelPoint damage = McuOrigin(located.McuAtOffset);
  const TPixelPoint offset = McuOrigin(static_cast<std::int32_t>(expected - located.TotalMcus));
  const TMemoryStream stream(Work);
  const TPixelPoint reference = FindShiftPoint(stream, damage, offset.X, offset.Y);

  TRepairEdit realign;
  realign.Kind = TRepairEdit::kRealign;
  realign.Param1 = damage.Y;
  realign.Param2 = damage.X;
  realign.OffsetY = offset.Y;
  realign.OffsetX = offset.X;
  realign.ReferenceY = reference.Y;
  realign.ReferenceX = reference.X;
  realign.Forward = 1;
  realign.MeasureStep = 1;
  AddEdit(realign);
}

}  // namespace vantrel
