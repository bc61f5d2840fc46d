/*
 * Creates, destroys and resets the recovery engine: the constructor runs Reset first, then creates
 * the table holder and scan-table cache and sets the repair parameters to their defaults.
 */
#include "JPEGRecover.h"

#include "ScanDecoder.h"

namespace vantrel {

TJpegRecover::TJpegRecover() {
  Reset();
  FTables = std::make_unique<TJpegInitTable>();
  FScanTablesCache = std::make_unique<vantrel::TScanTablesCache>();
  FRemoveTrailingGarbage = true;
  FCorruptDataThreshold = 2;
  FSkipCheckDht = false;
  FSkipCheckDqt = false;
  FRepairAllDqt = false;
  FDqtChoice = {0, 0, 0, 0};
  FPadByte = 0;
}

TJpegRecover::~TJpegRecover() {
  FEdits.clear();
  FEditCount = 0;
  ClearEmbeddedImages();
  FTables.reset();
}

void TJpegRecover::Reset() {
  FEdits.assign(kEditCapacity, TRepairEdit{});
  FEditCount = 0;

  FHeaderRebuilt = false;
  FExifOffset = -1;

  FSavedSoi[0] = 0;
  for (auto& slot : FSavedDqt)
    slot[0] = 0;
  FSavedSof[0] = 0;
  // DHT slots mark empty with 0xFF in their first byte, the reverse of the other saved slots,
  // where 0xFF marks a slot in use.
  for (auto& slot : FSavedDht)
    slot[0] = 0xFF;
  FSavedDri[0] = 0;
  FOrphanScanPos = -1;
  FOrphanScanLen = 0;

  ClearEmbeddedImages();
}

}  // namespace vantrel
