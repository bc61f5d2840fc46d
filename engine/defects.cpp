// The defect finder and the last step of the repair loop: what is wrong with a stream, and the
// realign edit after a cut.

#include <algorithm>
#include <cstring>
#include <vector>

#include "ByteAccess.h"
#include "FlashPix.h"
#include "JPEGRecover.h"

using vantrel::Be16At;
using vantrel::ByteAt;

namespace {

constexpr std::int64_t kZeroRun = 8;      // eight zero bytes never occur in entropy-coded data
constexpr std::int64_t kTextRun = 16;     // sixteen text characters on a 16-byte boundary
constexpr std::int64_t kFillRunMax = 16;  // more 0xFF in a row is erased memory, not fill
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

// Whether none of the 16 bytes at p is 0x00 or 0xFF: then no zero run and no marker can start
// among them, and only the text-run test at p can see anything.
bool QuietBlock(const std::uint8_t* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  for (int half = 0; half < 2; ++half) {
    std::uint64_t v = 0;
    std::memcpy(&v, p + 8 * half, sizeof v);
    const std::uint64_t zero = (v - kOnes) & ~v & kHighs;
    const std::uint64_t ff = (~v - kOnes) & v & kHighs;
    if ((zero | ff) != 0) return false;
  }
  return true;
}

bool IsExifStreamAt(TBytes b, std::int64_t q) {
  static constexpr std::uint8_t kExif[4] = {0x45, 0x78, 0x69, 0x66};
  if (ByteAt(b, q) != 0xFF || ByteAt(b, q + 1) != 0xD8 || ByteAt(b, q + 2) != 0xFF ||
      ByteAt(b, q + 3) != 0xE1) {
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    if (ByteAt(b, q + 6 + i) != kExif[i]) return false;
  }
  return true;
}

// What the segment walk in front of the scan found.
struct THeaderWalk {
  bool Stop = false;  // the stream cannot be walked: no defect is reported
  TDefect Defect;     // a damaged table segment
  bool Restart = false;
  std::int64_t ScanStart = TJpegRecover::kSectorSize;
};

}  // namespace

bool TJpegRecover::IsFillRun(TBytes Bytes, std::int64_t Pos) {
  std::int64_t p = Pos;
  while (p < vantrel::Size(Bytes) && Bytes[static_cast<std::size_t>(p)] == 0xFF)
    ++p;
  if (p - Pos > kFillRunMax || p - Pos < 2) return false;
  const std::uint8_t m = ByteAt(Bytes, p);
  return m == 0xD9 || (m >= 0xD0 && m <= 0xD7);
}

namespace {

// The segments in front of the first scan: tables are checked, the restart interval noted.
THeaderWalk WalkHeader(const TJpegRecover& engine, TBytes w) {
  THeaderWalk walk;
  const std::int64_t len = vantrel::Size(w);
  for (std::int64_t p = 0; p < len;) {
    const std::uint8_t m = ByteAt(w, p + 1);
    const std::int64_t next = p + 2 + Be16At(w, p + 2);
    if (w[static_cast<std::size_t>(p)] != 0xFF || m == 0x00 || m == 0xFF ||
        (m >= 0x02 && m <= 0xBF)) {
      walk.Stop = true;
      return walk;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
      p += 2;
      if (m == 0xD9 && p < len) walk.Stop = true;
      if (walk.Stop) return walk;
      continue;
    }
    switch (m) {
      case 0xC0:
        if (ByteAt(w, p + 4) != 8 || ByteAt(w, p + 9) != 3) walk.Stop = true;
        break;
      case 0xC4:
        if (!engine.CheckHuffmanSegment(w, p)) walk.Defect = {true, TDefect::kHuffman, 1, -1};
        break;
      case 0xDB:
        if (!engine.CheckQuantSegment(w, p)) walk.Defect = {true, TDefect::kQuant, 1, -1};
        break;
      case 0xDD:
        if (Be16At(w, p + 4) != 0) walk.Restart = true;
        break;
      case 0xDA:
        walk.ScanStart = p + kScanHeaderLength;
        return walk;
      default:
        break;
    }
    if (walk.Stop || walk.Defect.Found) return walk;
    p = next;
  }
  return walk;
}

}  // namespace

TDefect TJpegRecover::FindDefect(TBytes Data) const {
  // The bytes examined count sectors as the stream rebuild's working bytes do. Given a stream
  // that a rebuild already produced, the two tests below fail and the bytes are taken as they are.
  std::vector<std::uint8_t> rebuilt;
  TBytes w = Data;
  if (FExifOffset > 0 && IsExifStreamAt(Data, FExifOffset)) {
    w = Data.subspan(static_cast<std::size_t>(FExifOffset));
  } else if (FOrphanScanPos >= 0 && ByteAt(Data, FOrphanScanPos) == 0xFF &&
             ByteAt(Data, FOrphanScanPos + 1) == 0xDA && RebuiltStreamSize() > 0) {
    // Scan bytes the given stream does not hold are rebuilt as zeros, so no read leaves it.
    rebuilt.resize(static_cast<std::size_t>(RebuiltStreamSize()));
    BuildRebuiltStream(rebuilt, Data);
    w = rebuilt;
  }
  const THeaderWalk walk = WalkHeader(*this, w);
  if (walk.Stop) return {};
  if (walk.Defect.Found) return walk.Defect;
  return ScanSectors(w, walk.Restart, walk.ScanStart);
}

TDefect TJpegRecover::ScanSectors(TBytes W, bool Restart, std::int64_t ScanStart) const {
  const std::int64_t len = vantrel::Size(W);
  const std::int64_t threshold = FCorruptDataThreshold;
  // Counted in 64 bits: a 16-bit count would wrap on a large damaged file and turn the rest of a
  // damaged run into marker pads.
  std::int64_t count = 0;
  bool eoi = false;
  bool flashPix = false;
  TDefect result{false, TDefect::kCut, 1, -1};
  const std::int64_t lastSector = (len - 1) / kSectorSize + 1;
  for (std::int64_t s = ScanStart / kSectorSize + 2; s <= lastSector; ++s) {
    bool flagged = false;
    const std::int64_t end = std::min(s * kSectorSize, len);
    for (std::int64_t p = (s - 1) * kSectorSize; p < end; ++p) {
      if (p % kTextRun == 0 && p + kTextRun <= end && QuietBlock(W.data() + p)) {
        if (AllOf(W, p, kTextRun, IsTextCharacter)) {
          flagged = true;
          count = threshold + 1;
          if (result.FirstSector == 1) result.FirstSector = static_cast<std::int32_t>(s);
          result.LastSector = static_cast<std::int32_t>(s);
          break;
        }
        p += kTextRun - 1;
        continue;
      }
      const std::uint8_t b = W[static_cast<std::size_t>(p)];
      if (p + kZeroRun <= len && b == 0 && AllOf(W, p, kZeroRun, IsZero)) {
        flagged = true;
        count = threshold + 1;
      } else if (b == 0xFF && p + 1 < len) {
        const std::uint8_t m = W[static_cast<std::size_t>(p + 1)];
        if (m == 0x00 || (m >= 0xD0 && m <= 0xD7 && Restart)) continue;
        if (m == 0xFF && IsFillRun(W, p)) continue;
        if (m == 0xD9) {
          eoi = true;
          break;
        }
        if (m >= 0xD0 && m <= 0xD7) {
          flagged = true;
        } else if (m == 0xE2 && vantrel::IsFlashPixTagAt(W, p + 4)) {
          flashPix = true;
        } else {
          flagged = true;
          ++count;
        }
      }
      if (p % kTextRun == 0 && p + kTextRun <= len && AllOf(W, p, kTextRun, IsTextCharacter)) {
        flagged = true;
        count = threshold + 1;
      }
      if (flagged && count > threshold) {
        if (result.FirstSector == 1) result.FirstSector = static_cast<std::int32_t>(s);
        result.LastSector = static_cast<std::int32_t>(s);
        break;
      }
    }
    if (flagged && count <= threshold) {
      return {true, TDefect::kPad, static_cast<std::int32_t>(s), static_cast<std::int32_t>(s)};
    }
    if (eoi) break;
    if (result.FirstSector > 1 && s > result.LastSector + kCleanSectorsEndingARun - 1) break;
  }
  if (result.FirstSector > 1) {
    result.Found = true;
    return result;
  }
  if (flashPix) return {true, TDefect::kCut, 0, -1};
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
