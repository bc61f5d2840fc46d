#include "RepairWords.h"

#include <algorithm>
#include <vector>

namespace vantrel {

namespace {

// One kind of edit in the outcome's parentheses and how often the list holds it.
struct TKindCount {
  std::uint8_t Kind = TRepairEdit::kEmpty;
  bool FlashPix = false;  // an empty sector cut behind the first edit
  int Count = 0;
};

std::string Counted(int count, const std::string& one, const std::string& many) {
  return count == 1 ? one : std::to_string(count) + " " + many;
}

std::string KindText(const TKindCount& k) {
  if (k.FlashPix) return kFlashPixStrippedText;
  switch (k.Kind) {
    case TRepairEdit::kSectorCut:
      return Counted(k.Count, "cut", "cuts");
    case TRepairEdit::kRealign:
      return Counted(k.Count, "realign", "realigns");
    case TRepairEdit::kMarkerPad:
      return "stray markers padded" +
             (k.Count == 1 ? std::string() : " in " + std::to_string(k.Count) + " sectors");
    case TRepairEdit::kHuffmanRepair:
      return kHuffmanRepairText;
    case TRepairEdit::kQuantRepair:
      return kQuantRepairText;
    default:
      return "edit of kind " + std::to_string(int{k.Kind});
  }
}

// The edits by kind in the order each kind first appears. An empty sector cut as the first edit
// did nothing and is left out.
std::vector<TKindCount> CountKinds(std::span<const TRepairEdit> edits) {
  std::vector<TKindCount> kinds;
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const TRepairEdit& e = edits[i];
    const bool emptyCut = e.Kind == TRepairEdit::kSectorCut && (e.Param1 <= 0 || e.Param2 <= 0);
    if (emptyCut && i == 0) continue;
    TKindCount* found = nullptr;
    for (TKindCount& k : kinds) {
      if (k.Kind == e.Kind && k.FlashPix == emptyCut) found = &k;
    }
    if (found == nullptr) found = &kinds.emplace_back(TKindCount{e.Kind, emptyCut, 0});
    ++found->Count;
  }
  return kinds;
}

// The edits by kind, a completion left out (the outcome names it apart).
std::string EditsText(std::span<const TRepairEdit> edits) {
  std::string text;
  for (const TKindCount& k : CountKinds(edits)) {
    if (k.Kind != TRepairEdit::kCompletion) text += (text.empty() ? "" : ", ") + KindText(k);
  }
  return text;
}

// The words of the last completion among the edits; empty when there is none.
std::string CompletionWords(std::span<const TRepairEdit> edits) {
  const auto last = std::find_if(edits.rbegin(), edits.rend(), [](const TRepairEdit& e) {
    return e.Kind == TRepairEdit::kCompletion;
  });
  return last == edits.rend() ? std::string() : CompletionText(last->Param2);
}

std::string Joined(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return a + b;
  return a + " and " + b;
}

}  // namespace

TRepairOutcome OutcomeOf(const TBulkImageInfo& Info) {
  return {Info.Status, Info.HeaderRebuilt, Info.ExifStreamTaken, Info.Edits};
}

std::string OutcomeText(const TRepairOutcome& Outcome) {
  if (Outcome.Status == 0) return {};
  std::string start = Outcome.HeaderRebuilt     ? "header rebuilt"
                      : Outcome.ExifStreamTaken ? "the Exif stream taken out"
                                                : "";
  const std::string edits = EditsText(Outcome.Edits);
  const std::string completion = CompletionWords(Outcome.Edits);
  if (edits.empty() && completion.empty()) {
    if (!start.empty()) return start;
    if (Outcome.Status == 1) return "intact";
    return Outcome.Status == 2 ? "trailing data removed" : "repaired";
  }
  return Joined(Joined(start, edits.empty() ? "" : "repaired (" + edits + ")"), completion);
}

std::string CompletionText(std::int32_t LostRows) {
  if (LostRows <= 0) return "completed (end marker added)";
  return "completed (" + Counted(LostRows, "1 MCU row", "MCU rows") + " lost)";
}

bool IsRepaired(const TRepairOutcome& Outcome) {
  return Outcome.Status != 0 && OutcomeText(Outcome) != "intact";
}

}  // namespace vantrel
