// The stream rebuild: the edit list applied, in order, to a fresh copy of the source bytes.

#include <algorithm>
#include <cstring>
#include <vector>

#include "ByteAccess.h"
#include "FlashPix.h"
#include "JPEGRecover.h"
#include "Segments.h"
#include "Trailing.h"

namespace vantrel {

namespace {

// The working bytes of one rebuild: Bytes.size() is the working buffer's size; Len of them are
// valid.
struct TWorking {
  std::vector<std::uint8_t> Bytes;
  std::int64_t Len = 0;
  TBytes Valid() const { return TBytes(Bytes.data(), static_cast<std::size_t>(Len)); }
};

// The rebuild's walks look only for the DRI, DHT and DQT segments in front of the first scan and
// pass over every other marker by the length field behind it, a bad code too: the edits of a
// stream keep giving the bytes they gave when they were recorded.
constexpr vantrel::TWalkRules kRebuildWalk{.BadCode = vantrel::TBadCode::kSegment};

// Whether a DRI segment with a non-zero interval stands in front of the first scan of b.
bool RestartIntervalInForce(TBytes b) {
  vantrel::TSegmentWalk walk(b, kRebuildWalk);
  while (walk.Next()) {
    const vantrel::TMarker& m = walk.Marker();
    if (m.Code == 0xD9 || m.Code == 0xDA) return false;
    if (m.Code == 0xDD && vantrel::RestartInterval(b, m.Pos) != 0) return true;
  }
  return false;
}

void CutSectors(TWorking& w, std::int32_t first, std::int32_t count) {
  const std::int64_t start = static_cast<std::int64_t>(first - 1) * TJpegRecover::kSectorSize;
  const std::int64_t cut = static_cast<std::int64_t>(count) * TJpegRecover::kSectorSize;
  const std::int64_t rest = w.Len - cut - start;
  if (rest > 0) {
    std::memmove(w.Bytes.data() + start, w.Bytes.data() + start + cut,
                 static_cast<std::size_t>(rest));
    w.Len -= cut;
  } else {
    w.Len = std::min(w.Len, start);  // the stream ends where the cut begins
  }
}

// Offers every DHT (or DQT) segment in front of the first scan to Repair, with the whole working
// buffer as its data.
template <typename TRepair>
void RepairHeaderSegments(TWorking& w, std::uint8_t marker, TRepair repair) {
  // A repair writes only inside its segment's tables, never its length, so the walk goes on
  // behind the segment as read before the repair.
  vantrel::TSegmentWalk walk(w.Valid(), kRebuildWalk);
  while (walk.Next()) {
    const std::uint8_t m = walk.Marker().Code;
    if (m == 0xD9 || m == 0xDA) return;
    if (m == marker) repair(std::span<std::uint8_t>(w.Bytes), walk.Pos());
  }
}

}  // namespace

void TJpegRecover::PadMarkers(std::span<std::uint8_t> Bytes, std::int64_t Len,
                              std::int32_t Sector) const {
  const TBytes valid(Bytes.data(), static_cast<std::size_t>(Len));
  if (Sector <= 1) return;  // the first sector, with the stream's header, is never padded
  const bool restart = RestartIntervalInForce(valid);
  const std::int64_t first = static_cast<std::int64_t>(Sector - 1) * kSectorSize;
  for (std::int64_t p = first; p < first + kSectorSize && p + 1 < Len; ++p) {
    if (Bytes[p] != 0xFF) continue;
    const std::uint8_t m = Bytes[p + 1];
    if (m == 0xD9) break;
    if (m == 0x00 || (m >= 0xD0 && m <= 0xD7 && restart)) continue;
    if (m == 0xE2 && vantrel::IsFlashPixTagAt(valid, p + 4)) continue;
    if (m == 0xFF && IsFillRun(valid, p)) continue;
    Bytes[p + 1] = FPadByte;
  }
}

std::unique_ptr<TMemoryStream> TJpegRecover::RebuildStream(TBytes Data) {
  const std::int64_t n = vantrel::Size(Data);
  if (n == 0) return nullptr;
  TWorking w;
  if (FExifOffset > 0) {
    const std::int64_t from = std::min<std::int64_t>(FExifOffset, n);
    w.Bytes.assign(Data.begin() + from, Data.end());
  } else if (FOrphanScanPos >= 0 && RebuiltStreamSize() > 0) {
    w.Bytes.resize(static_cast<std::size_t>(RebuiltStreamSize()));
    BuildRebuiltStream(w.Bytes, Data);
  } else {
    w.Bytes.assign(Data.begin(), Data.end());
  }
  w.Len = static_cast<std::int64_t>(w.Bytes.size());

  bool stripFlashPix = false;
  for (std::int32_t i = 0; i < FEditCount; ++i) {
    TRepairEdit& edit = FEdits[static_cast<std::size_t>(i)];
    switch (edit.Kind) {
      case TRepairEdit::kSectorCut:
        if (edit.Param1 > 0 && edit.Param2 > 0) {
          CutSectors(w, edit.Param1, edit.Param2);
        } else if (i > 0) {
          stripFlashPix = true;
        }
        break;
      case TRepairEdit::kRealign:
        ApplyRealign(edit, w.Bytes, w.Len);
        break;
      case TRepairEdit::kCompletion:
        ApplyCompletion(edit, w.Bytes, w.Len);
        break;
      case TRepairEdit::kMarkerPad:
        PadMarkers(w.Bytes, w.Len, edit.Param1);
        break;
      case TRepairEdit::kHuffmanRepair:
        RepairHeaderSegments(w, 0xC4, [this](std::span<std::uint8_t> b, std::int64_t p) {
          RepairHuffmanSegment(b, p);
        });
        break;
      case TRepairEdit::kQuantRepair:
        RepairHeaderSegments(w, 0xDB, [this](std::span<std::uint8_t> b, std::int64_t p) {
          RepairQuantSegment(b, p);
        });
        break;
      default:
        break;
    }
  }

  // Trailing data: the stream ends with the first EOI behind its scan, or behind the content the
  // photo declares there, which is kept byte for byte. The structure test also gives the scan's
  // position for the FlashPix strip; without the trailing cut the strip still starts there, and
  // when the structure test finds no scan there is nothing to strip. Declared content is no part
  // of the picture, so the strip stops in front of it.
  const TEmbeddedCheck check = CheckEmbeddedStream(w.Valid(), 0, w.Len);
  std::int64_t stripEnd = w.Len;
  if (check.Accepted && check.StreamLength > 0) {
    const std::int64_t declaredEnd = vantrel::DeclaredTrailingEnd(w.Valid(), check.StreamLength);
    if (FRemoveTrailingGarbage) w.Len = declaredEnd;
    stripEnd = declaredEnd > check.StreamLength ? check.StreamLength : w.Len;
  }
  if (stripFlashPix && check.SosOffset <= stripEnd) {
    const std::int64_t stripped =
        vantrel::StripFlashPixHeads(w.Bytes, stripEnd, check.SosOffset + 4);
    std::memmove(w.Bytes.data() + stripped, w.Bytes.data() + stripEnd,
                 static_cast<std::size_t>(w.Len - stripEnd));
    w.Len -= stripEnd - stripped;
  }
  w.Bytes.resize(static_cast<std::size_t>(w.Len));
  return std::make_unique<TMemoryStream>(std::move(w.Bytes));
}

void TJpegRecover::ApplyRealign(TRepairEdit& Edit, std::vector<std::uint8_t>& Bytes,
                                std::int64_t& Len) {
  TShiftRequest request;
  request.Damage = {Edit.Param2, Edit.Param1};
  const std::int32_t sign = Edit.Forward != 0 ? 1 : -1;
  request.Offset = {sign * Edit.OffsetX, sign * Edit.OffsetY};
  request.Reference = {Edit.ReferenceX, Edit.ReferenceY};
  request.MeasureStep = Edit.MeasureStep != 0;
  std::vector<std::uint8_t> result;
  const std::int32_t code = RebuildShifted(TBytes(Bytes.data(), static_cast<std::size_t>(Len)), Len,
                                           request, Edit.StepY, Edit.StepCb, Edit.StepCr, result);
  if (code == 0) {
    Bytes.swap(result);
    Len = static_cast<std::int64_t>(Bytes.size());
  }
  Edit.MeasureStep = 0;
}

}  // namespace vantrel
