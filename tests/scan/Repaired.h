#pragma once
// The main-image pipeline as the scanner runs it on one stream, for the scan tests.

#include <cstdint>
#include <vector>

#include "BulkRecover.h"
#include "TestSupport.h"

namespace vantrel::test {

struct TRepaired {
  std::int32_t Analysis = -1;
  TByteVector Bytes;
  std::vector<TRepairEdit> Edits;  // the edits the delivered stream carries
};

// Analyses the source with a fresh engine and, when the analysis gives 0, repairs it.
inline TRepaired Repair(const TByteVector& source, bool removeTrailing = true) {
  TJpegRecover engine;
  engine.SetRemoveTrailingGarbage(removeTrailing);
  TRepaired result;
  result.Analysis = engine.AnalyseStream(source, TPixelPoint{0, 0});
  if (result.Analysis != 0) return result;
  const auto stream = TBulkRecover::RepairMainImage(engine, source);
  result.Bytes.assign(stream->Bytes().begin(), stream->Bytes().end());
  const std::span<const TRepairEdit> edits = engine.Edits();
  result.Edits.assign(edits.begin(), edits.end());
  return result;
}

}  // namespace vantrel::test
