// libFuzzer target: the whole main-image pipeline of a folder scan on any bytes: the analysis,
// the repair loop, the measurement of the repaired stream, then the embedded-image search. A
// stream that decodes cleanly must come through without an edit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "BulkRecover.h"
#include "ScanHealth.h"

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
    // A stream that decodes cleanly is never edited.
    if (engine.FEditCount != 0 && vantrel::JudgeStream(bytes).Clean) std::abort();
  }
  engine.FindEmbeddedImages(bytes, 0, static_cast<std::int64_t>(size));
  return 0;
}
