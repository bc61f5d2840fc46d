// libFuzzer target: the whole main-image pipeline of a folder scan on any bytes: the analysis,
// the repair loop, the measurement of the repaired stream, then the embedded-image search. A
// stream that decodes cleanly may only lose sectors of zeros (with their realign): zeroed storage
// that the decode fell back into step behind.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "BulkRecover.h"
#include "ScanHealth.h"

using vantrel::TBulkRecover;
using vantrel::TJpegRecover;
using vantrel::TPixelPoint;
using vantrel::TRepairEdit;

namespace {

// Whether every edit is a realign or a cut of sectors that hold nothing but zeros.
bool OnlyZeroSectorsCut(const TJpegRecover& engine, std::span<const std::uint8_t> bytes) {
  const auto zeroCut = [&](const TRepairEdit& e) {
    if (e.Kind == TRepairEdit::kRealign) return true;
    if (e.Kind != TRepairEdit::kSectorCut || e.Param1 <= 0 || e.Param2 <= 0) return false;
    const std::size_t from = static_cast<std::size_t>(e.Param1 - 1) * TJpegRecover::kSectorSize;
    const std::size_t to = from + static_cast<std::size_t>(e.Param2) * TJpegRecover::kSectorSize;
    if (to > bytes.size()) return false;
    return std::all_of(bytes.begin() + from, bytes.begin() + to, [](auto b) { return b == 0; });
  };
  const std::span<const TRepairEdit> edits = engine.Edits();
  return std::all_of(edits.begin(), edits.end(), zeroCut);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  TJpegRecover engine;
  if (engine.AnalyseStream(bytes, TPixelPoint{0, 0}) == 0) {
    const auto repaired = TBulkRecover::RepairMainImage(engine, bytes);
    const auto measured = TBulkRecover::MeasureRepairedImage(engine, repaired.get());
    if (repaired && measured.StreamSize != repaired->Size()) std::abort();
    // At most 21 counted edits, then the realign edit of the last step and the completion of a
    // scan cut off.
    if (engine.EditCount() > TBulkRecover::kEditBudget + 3) std::abort();
    if (!engine.Edits().empty() && vantrel::JudgeStream(bytes).Clean &&
        !OnlyZeroSectorsCut(engine, bytes))
      std::abort();
  }
  engine.FindEmbeddedImages(bytes, 0, static_cast<std::int64_t>(size));
  return 0;
}
