#pragma once
// TJpegRecoverProbe: the one way the tests, and the fuzz targets that check the engine from the
// inside, reach past TJpegRecover's public operations and accessors (the engine names it a
// friend). Each member says why it is needed; everything else goes through the public interface.
//
// The state members take the engine as it is given: a const engine gives read-only access, a
// mutable one lets a test set up the state an earlier file would have left behind.

#include <cstdint>
#include <span>

#include "JPEGRecover.h"

namespace vantrel::test {

class TJpegRecoverProbe {
 public:
  // ---- Internal steps run on their own ----

  // The DHT and DQT checks and repairs, judged segment by segment on bytes made for them, apart
  // from the walks of the defect finder and the stream rebuild that apply them.
  static bool CheckHuffmanSegment(const TJpegRecover& Engine, TBytes Data, std::int64_t Pos) {
    return Engine.CheckHuffmanSegment(Data, Pos);
  }
  static bool CheckQuantSegment(const TJpegRecover& Engine, TBytes Data, std::int64_t Pos) {
    return Engine.CheckQuantSegment(Data, Pos);
  }
  static void RepairHuffmanSegment(const TJpegRecover& Engine, std::span<std::uint8_t> Data,
                                   std::int64_t Pos) {
    Engine.RepairHuffmanSegment(Data, Pos);
  }
  static void RepairQuantSegment(const TJpegRecover& Engine, std::span<std::uint8_t> Data,
                                 std::int64_t Pos) {
    Engine.RepairQuantSegment(Data, Pos);
  }

  // The defect finder's sector scan on scan data given directly, without the header walk that
  // finds the scan in front of it.
  static TDefect ScanSectors(const TJpegRecover& Engine, TBytes W, bool Restart,
                             std::int64_t ScanStart) {
    return Engine.ScanSectors(W, Restart, ScanStart);
  }

  // The header rebuild's capture without the analysis that falls back on it, and the facts of
  // the store it fills.
  static bool TryHeaderRebuild(TJpegRecover& Engine, TBytes Buffer) {
    return Engine.TryHeaderRebuild(Buffer);
  }
  static bool HasSavedHuffmanTables(const TJpegRecover& Engine) {
    return Engine.HasSavedHuffmanTables();
  }
  static std::int32_t SavedQuantTablesSize(const TJpegRecover& Engine) {
    return Engine.SavedQuantTablesSize();
  }

  // ---- State ----

  // The header-rebuild store: the capture is checked slot by slot, Reset's empty markers byte by
  // byte, and the lifecycle test fills it to see Reset mark it empty again.
  template <class E>
  static auto& SavedSoi(E& Engine) {
    return Engine.FSavedSoi;
  }
  template <class E>
  static auto& SavedDqt(E& Engine) {
    return Engine.FSavedDqt;
  }
  template <class E>
  static auto& SavedSof(E& Engine) {
    return Engine.FSavedSof;
  }
  template <class E>
  static auto& SavedDht(E& Engine) {
    return Engine.FSavedDht;
  }
  template <class E>
  static auto& SavedCom(E& Engine) {
    return Engine.FSavedCom;
  }
  template <class E>
  static auto& SavedDri(E& Engine) {
    return Engine.FSavedDri;
  }
  template <class E>
  static auto& OrphanScanPos(E& Engine) {
    return Engine.FOrphanScanPos;
  }
  template <class E>
  static auto& OrphanScanLen(E& Engine) {
    return Engine.FOrphanScanLen;
  }

  // The whole edit list with the records behind the edits in use: its capacity (100, growing by
  // 50) and the clearing of the record behind the last edit are part of its contract but not of
  // Edits(); the lifecycle test fills list and count to see Reset empty them.
  template <class E>
  static auto& EditSlots(E& Engine) {
    return Engine.FEdits;
  }
  template <class E>
  static auto& EditCount(E& Engine) {
    return Engine.FEditCount;
  }

  // The list of embedded images itself, to see that the count matches it and Reset empties it.
  template <class E>
  static auto& Embedded(E& Engine) {
    return Engine.FEmbedded;
  }

  // The table holder's address: construction makes it and Reset keeps the same one.
  static const TJpegInitTable* TableHolder(const TJpegRecover& Engine) {
    return Engine.FTables.get();
  }

  // What an earlier analysis leaves: an Exif stream noted at an offset (so that the embedded
  // search, the defect finder and the stream rebuild can be run on it alone), and the flag of a
  // rebuilt header (cleared to see that a second analysis without Reset does not set it again).
  static void SetExifOffset(TJpegRecover& Engine, std::int32_t Offset) {
    Engine.FExifOffset = Offset;
  }
  static void SetHeaderRebuilt(TJpegRecover& Engine, bool Rebuilt) {
    Engine.FHeaderRebuilt = Rebuilt;
  }
};

}  // namespace vantrel::test
