// The edit list: every repair the engine decides on is recorded here and applied by the stream
// rebuild to a fresh copy of the source bytes.

#include <algorithm>

#include "JPEGRecover.h"

// Appends Edit at slot FEditCount, growing FEdits by kEditGrowth slots whenever the count has
// reached its size, so FEdits may hold unused slots past the count.
void TJpegRecover::AddEdit(const TRepairEdit& Edit) {
  if (static_cast<std::int64_t>(FEdits.size()) <= FEditCount) {
    FEdits.resize(FEdits.size() + kEditGrowth);
  }
  FEdits[static_cast<std::size_t>(FEditCount)] = Edit;
  ++FEditCount;
  // The slot after the new edit, if there is one, gets a zero kind and zero first two parameters.
  if (static_cast<std::int64_t>(FEdits.size()) > FEditCount) {
    TRepairEdit& next = FEdits[static_cast<std::size_t>(FEditCount)];
    next.Kind = 0;
    next.Param1 = 0;
    next.Param2 = 0;
  }
}

void TJpegRecover::KeepEdits(std::int32_t Count) {
  // Count is clamped into 0..FEditCount, so a negative Count drops every edit and an oversized one
  // drops none; dropped slots are reset to default edits.
  const std::int32_t keep = std::clamp(Count, 0, FEditCount);
  std::fill(FEdits.begin() + keep, FEdits.begin() + FEditCount, TRepairEdit{});
  FEditCount = keep;
}

void TJpegRecover::AddSectorCut(std::int32_t FirstSector, std::int32_t SectorCount) {
  TRepairEdit edit;
  edit.Kind = TRepairEdit::kSectorCut;
  edit.Param1 = FirstSector;
  edit.Param2 = SectorCount;
  AddEdit(edit);
}

void TJpegRecover::AddMarkerPad(std::int32_t Sector) {
  TRepairEdit edit;
  edit.Kind = TRepairEdit::kMarkerPad;
  edit.Param1 = Sector;
  AddEdit(edit);
}

// Only the first FEditCount slots are searched, so slots past the count never match.
bool TJpegRecover::HasEditOfKind(std::uint8_t Kind) const {
  return std::any_of(FEdits.begin(), FEdits.begin() + FEditCount,
                     [Kind](const TRepairEdit& edit) { return edit.Kind == Kind; });
}

void TJpegRecover::AddHuffmanRepair() {
  // At most one Huffman repair is recorded; later calls return here.
  if (HasEditOfKind(TRepairEdit::kHuffmanRepair)) return;
  TRepairEdit edit;
  edit.Kind = TRepairEdit::kHuffmanRepair;
  AddEdit(edit);
}

void TJpegRecover::AddQuantRepair() {
  if (HasEditOfKind(TRepairEdit::kQuantRepair)) return;
  TRepairEdit edit;
  edit.Kind = TRepairEdit::kQuantRepair;
  AddEdit(edit);
}

std::int32_t TJpegRecover::EditCount() const {
  std::int32_t count = FEditCount;
  // A leading sector cut with a zero sector count is not counted.
  if (FEditCount > 0 && FEdits[0].Kind == TRepairEdit::kSectorCut && FEdits[0].Param2 == 0) --count;
  return std::max(count, 0);
}
