#pragma once
// TJpegRecover: the recovery engine. One object holds everything known about one JPEG stream
// while it is analysed, repaired and searched for embedded images. Every operation works on a
// byte buffer that the caller lends for the call; the engine keeps no reference to it.
//
// Ownership: the engine owns its table holder, its edit list and its embedded images with their
// streams. GetEmbeddedImageStream lends an engine-owned stream that stays valid until the next
// FindEmbeddedImages, Reset or destruction; callers copy what they keep.
//
// The methods are spread over engine/*.cpp by concern; this header is the one place that lists
// the engine's state. Operations answer with the result codes of ResultCodes.h, 0 for success.
//
// The public part is what the scanner, the command line, the benchmarks and the fuzz targets use:
// the operations, read-only views of the state they need (the edits in use, the frame geometry,
// the analysis facts) and the repair parameters. The internal steps and the state are private;
// tests reach them only through test::TJpegRecoverProbe (tests/support/JpegRecoverProbe.h).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "InitTable.h"
#include "MemoryStream.h"
#include "ResultCodes.h"

namespace vantrel {

class TBitWriter;
class TScanTablesCache;
struct TScanHealth;

using TBytes = std::span<const std::uint8_t>;

// One entry of the edit list. Kind: 0 empty slot, 2 sector cut, 6 realign, 7 marker pad,
// 8 Huffman repair, 9 quantisation repair, 10 completion of a scan cut off before its end.
struct TRepairEdit {
  static constexpr std::uint8_t kEmpty = 0;
  static constexpr std::uint8_t kSectorCut = 2;
  static constexpr std::uint8_t kRealign = 6;
  static constexpr std::uint8_t kMarkerPad = 7;
  static constexpr std::uint8_t kHuffmanRepair = 8;
  static constexpr std::uint8_t kQuantRepair = 9;
  static constexpr std::uint8_t kCompletion = 10;

  std::uint8_t Kind = kEmpty;
  // sector cut: FirstSector; marker pad: Sector; realign: DamageY; completion: MCUs kept
  std::int32_t Param1 = 0;
  // sector cut: SectorCount; realign: DamageX; completion: MCU rows lost (not wholly kept)
  std::int32_t Param2 = 0;
  // Realign only.
  std::int32_t OffsetY = 0;
  std::int32_t OffsetX = 0;
  std::int32_t ReferenceY = 0;
  std::int32_t ReferenceX = 0;
  std::uint8_t Forward = 0;      // 1 = apply the offset as stored, 0 = negated
  std::uint8_t MeasureStep = 0;  // 1 = the DC steps are still to be measured
  std::int16_t StepY = 0;
  std::int16_t StepCb = 0;
  std::int16_t StepCr = 0;
};

// One JPEG image found inside a buffer; the entry owns its stream.
struct TEmbeddedImage {
  std::unique_ptr<TMemoryStream> Stream;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
};

// What the structure test of a candidate image found (CheckEmbeddedStream).
struct TEmbeddedCheck {
  bool Accepted = false;
  std::int64_t SosOffset = 0;      // offset of the SOS marker's 0xDA byte; length + 1 when none
  std::int64_t StreamLength = -1;  // start through the first FF D9 behind the SOS; -1 when none
};

// Size, width and height of one embedded image (GetEmbeddedImageInfo); zeros when out of range.
struct TEmbeddedImageInfo {
  std::int64_t Size = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
};

// A pixel position: column X, line Y.
struct TPixelPoint {
  std::int32_t X = 0;
  std::int32_t Y = 0;
};

// What LocateMcuAtOffset found; both counts are 0 unless Code is 0.
struct TMcuLocation {
  std::int32_t Code = 0;
  std::int32_t TotalMcus = 0;    // complete MCUs decoded before the end of the scan
  std::int32_t McuAtOffset = 0;  // MCU about to be decoded when pos first reached the offset
};

// What a realign edit asks of the shifted rebuild: the origin of the damage MCU, the origin of
// MCU number M where M MCUs are missing (never negative), and the reference point chosen by
// FindShiftPoint (kept with the edit; the steps are measured over the whole damage row).
struct TShiftRequest {
  TPixelPoint Damage;
  TPixelPoint Offset;
  TPixelPoint Reference;
  bool MeasureStep = false;  // measure the DC steps (and store them); else use the stored ones
};

// The first defect FindDefect found. Kind: kCut sectors FirstSector to LastSector (an empty cut
// when FirstSector is 0 and LastSector -1), kPad stray markers in sector FirstSector, kHuffman a
// damaged DHT segment, kQuant a damaged DQT segment. Sectors count from 1.
struct TDefect {
  static constexpr std::uint8_t kCut = 0;
  static constexpr std::uint8_t kPad = 1;
  static constexpr std::uint8_t kHuffman = 2;
  static constexpr std::uint8_t kQuant = 3;
  bool Found = false;
  std::uint8_t Kind = kCut;
  std::int32_t FirstSector = 1;
  std::int32_t LastSector = -1;
};

// The frame geometry of the last frame header ReadFrameHeader read (Frame()).
struct TFrameGeometry {
  std::int32_t Height = 0;
  std::int32_t Width = 0;
  std::uint8_t McuWidth = 0;  // pixels: 8 x the largest horizontal sampling factor
  std::uint8_t McuHeight = 0;
  std::uint8_t BlocksY = 0;  // blocks per MCU of components 1, 2, 3 and their sum (8 bits)
  std::uint8_t BlocksCb = 0;
  std::uint8_t BlocksCr = 0;
  std::uint8_t BlocksPerMcu = 0;
  std::uint16_t McusPerRow = 0;
};

namespace test {
class TJpegRecoverProbe;
}

class TJpegRecover {
 public:
  static constexpr int kSectorSize = 512;    // the unit in which storage media lose data
  static constexpr int kEditCapacity = 100;  // edit list capacity after Reset
  static constexpr int kDqtSlotSize = 520;   // a DQT segment of one 16-bit table, and slack
  static constexpr int kDhtSlotSize = 420;   // length, class/id, 16 counts and symbols
  static constexpr int kSofSize = 19;        // an SOF0 segment of three components
  static constexpr std::int32_t kNoMeasurement = 999999999;

  // Create: all fields zeroed, Reset, the table holder created, the parameters at their defaults.
  TJpegRecover();
  // Destroy: empties the edit list, frees the embedded images and the table holder.
  ~TJpegRecover();
  TJpegRecover(const TJpegRecover&) = delete;
  TJpegRecover& operator=(const TJpegRecover&) = delete;

  // Returns the engine to its state before any file: empty edit list of capacity 100, no header
  // rebuilt, Exif offset not searched, header-rebuild store marked empty, no embedded images.
  // Leaves the table holder, the frame geometry and the repair parameters as they are.
  void Reset();

  // ---- Frame geometry (frame.cpp) ----

  // Walks Buffer from offset 0 to the first SOF0 (passing other segments by their lengths) and
  // fills the frame geometry: FHeight, FWidth, blocks per MCU of components 1, 2, 3 (identifiers,
  // not order; products and sum in 8 bits), MCU size and FMcusPerRow. False when a byte that is
  // not 0xFF stands where a marker is due, an SOS, EOI or non-marker code comes before any SOF0,
  // no SOF0 exists, the SOF0 has more than 5 components, or the frame has no MCU to decode: an
  // MCU size of 0, 0 blocks per MCU (8-bit sum) or a width of 0. On false the geometry is reset
  // (FMcusPerRow 1, the rest 0) apart from what the SOF0 already set; the precision and the
  // component count are not checked otherwise. Bytes beyond the buffer read as 0.
  bool ReadFrameHeader(TBytes Buffer);
  // Number of the MCU (raster order from 0) holding the pixel at column x, line y. An x at or
  // beyond FWidth, or below 0, wraps once into the next or previous MCU row. Divisions truncate
  // toward zero. 0 while no MCU size is known.
  std::int32_t McuIndexAt(std::int32_t y, std::int32_t x) const;
  // Top-left pixel of MCU n; (0, 0) while FMcusPerRow is 0.
  TPixelPoint McuOrigin(std::int32_t n) const;
  TFrameGeometry Frame() const;

  // ---- Scan decoding (scancheck.cpp) ----

  // The scan-data check of the stream analysis: reads the frame header of Buffer, then decodes
  // the scan from Start (the first entropy-coded byte, right behind the scan header) up to and
  // including the MCU that holds CheckPoint, or to the end of the scan, with the lists of FTables
  // that the scan header's table selectors name and restart resync when RestartFlag is set;
  // bytes beyond Buffer read as 0xFF. Returns 0, kNoLuminanceDcCode .. kNoChrominanceAcCode (no
  // matching Huffman code) or kNoFrameHeader.
  std::int32_t CheckScanData(TBytes Buffer, std::int64_t Start, bool RestartFlag,
                             TPixelPoint CheckPoint);
  // Walks Buffer's markers to its first SOS and decodes the whole scan with the tables already in
  // FTables (it loads none), chosen by the scan header's selectors. Codes: 0; kEndBeforeScan
  // the end of the buffer (or a marker cut off by it) before an SOS; kNotAMarker; kEoiBeforeScan
  // bytes after an EOI; kBadMarkerCode; kBadPrecision; kBadComponentCount; kNoLuminanceDcCode ..
  // kNoChrominanceAcCode; kNoFrameHeader.
  TMcuLocation LocateMcuAtOffset(TBytes Buffer, std::int64_t Offset);

  // ---- Embedded images (embedded.cpp) ----

  // Empties the list, then lists every JPEG image in Buffer: SOI/EOI pairs whose header walks as
  // a baseline three-component image and that libjpeg reads, and Exif streams that start on a
  // sector boundary. Only markers at Start .. Start + Count - 1, clipped to the buffer, are
  // counted, and that window's end bounds the Exif streams. The scanner passes Start 0 and
  // Count = the buffer's length.
  void FindEmbeddedImages(TBytes Buffer, std::int64_t Start, std::int64_t Count);
  // The engine-owned stream of entry i; nullptr when i is out of range.
  const TMemoryStream* GetEmbeddedImageStream(std::int32_t i) const;
  TEmbeddedImageInfo GetEmbeddedImageInfo(std::int32_t i) const;
  // Walks the marker segments of the candidate at Start (Length bytes) up to its SOS and judges
  // its structure; see TEmbeddedCheck. Never reads outside Buffer.
  TEmbeddedCheck CheckEmbeddedStream(TBytes Buffer, std::int64_t Start, std::int64_t Length) const;
  // Number of images FindEmbeddedImages listed.
  std::int32_t EmbeddedCount() const { return FEmbeddedCount; }

  // ---- Tables (tables.cpp) ----

  // From 800 sectors on, a stream is a camera photo whose quantisation tables the catalogue
  // knows; smaller streams come from all kinds of encoders and their tables are not judged.
  static constexpr std::int64_t kQuantCatalogueThreshold = 409600;

  // The table holder of the stream being worked on. The analysis loads it; the scan decoders
  // (LocateMcuAtOffset, CheckScanData, FindShiftPoint, RebuildShifted) read whatever it holds, so
  // a caller that decodes a scan without the analysis loads the stream's tables into it first.
  TJpegInitTable& Tables() { return *FTables; }
  const TJpegInitTable& Tables() const { return *FTables; }

  // ---- Edit list (edits.cpp) ----

  static constexpr int kEditGrowth = 50;  // records added whenever an edit meets a full list

  // Appends a copy of Edit, growing a full list by 50 records first; then clears the kind and
  // parameters of the record just past the last one in use.
  void AddEdit(const TRepairEdit& Edit);
  void AddSectorCut(std::int32_t FirstSector, std::int32_t SectorCount);
  void AddMarkerPad(std::int32_t Sector);
  // Append a Huffman (kind 8) or quantisation (kind 9) repair unless the list already holds one.
  void AddHuffmanRepair();
  void AddQuantRepair();
  // Keeps the first Count edits (at most those in use) and clears the rest, as AddEdit leaves a
  // record past the last one.
  void KeepEdits(std::int32_t Count);
  // Forgets a header rebuilt from orphan segments and an Exif stream taken from further on, so
  // that RebuildStream starts at the file's own first byte again.
  void KeepOwnStart();
  // FEditCount, less one when the first edit is an empty sector cut; never below 0.
  std::int32_t EditCount() const;
  // Whether an edit in use is of Kind.
  bool HasEditOfKind(std::uint8_t Kind) const;
  // The edits in use, in order (FEditCount of them); valid until the list next changes.
  std::span<const TRepairEdit> Edits() const {
    return std::span<const TRepairEdit>(FEdits).first(static_cast<std::size_t>(FEditCount));
  }

  // ---- Stream analysis (analyse.cpp) ----

  // The engine's verdict on the stream in Buffer: walks its markers from offset 0, loads every
  // DHT (the default tables instead of one that fails its check) and DQT into FTables, reads the
  // SOF0 and, at the first SOS, returns the scan-data check up to CheckPoint's MCU (0,
  // kNoLuminanceDcCode .. kNoChrominanceAcCode or kNoFrameHeader). Anomalies are remembered
  // (kEoiBeforeScan, kBadMarkerCode, kBadPrecision, kBadComponentCount) and returned when the walk
  // stops on a non-marker byte. There, once per reset, an Exif stream on a sector boundary in the
  // first 64 KiB is analysed instead (FExifOffset) and a header is rebuilt from orphan segments
  // (FHeaderRebuilt); both give 0. kNotAMarker when nothing helped; 0 when the walk runs off the
  // end without a scan; kAnalysisFault for a fault. The engine must have been reset before the
  // first call for a stream.
  std::int32_t AnalyseStream(TBytes Buffer, TPixelPoint CheckPoint);
  // Set when the analysis succeeded on a header rebuilt from orphan segments.
  bool HeaderRebuilt() const { return FHeaderRebuilt; }
  // -1 not searched yet, 0 none, > 0 the offset of the Exif stream the analysis took.
  std::int32_t ExifOffset() const { return FExifOffset; }

  // ---- Stream rebuild (applyedits.cpp) ----

  // The repaired stream: the edit list applied in order to fresh working bytes (the Exif stream
  // from FExifOffset, the stream rebuilt from the header store, or a copy of Data), then the
  // trailing data behind the first EOI after the scan cut when FRemoveTrailingGarbage is set, and
  // the FlashPix heads stripped when an empty cut after the first edit asks for it. Content the
  // photo declares behind that EOI (vantrel::DeclaredTrailingEnd) is never cut and never
  // stripped. The caller owns the stream; nullptr when Data is empty. Realign edits keep the DC
  // steps they measured.
  std::unique_ptr<TMemoryStream> RebuildStream(TBytes Data);

  // ---- Defect finder (defects.cpp) ----

  // The first defect of the stream in Data: a damaged DHT or DQT segment, a single sector with a
  // few stray markers (no more than FCorruptDataThreshold in the call), or a run of damaged
  // sectors (zero runs, text runs, too many stray markers) in the scan data that ends after five
  // clean sectors; an empty cut when only FlashPix segments interrupt the scan. Not found for a
  // stream that cannot be walked.
  TDefect FindDefect(TBytes Data) const;
  // After exactly one sector cut and no realign edit: when the scan of Work (the last rebuild)
  // decodes up to where the cut bytes began and at least three MCUs are missing, appends a
  // realign edit with the damage MCU, the missing count as an offset and the reference point.
  void FinishRepair(TBytes Work);

  // ---- Header rebuild (headerrebuild.cpp) ----

  // Size of the rebuilt stream; 0 while no rebuilt header is ready.
  std::int64_t RebuiltStreamSize() const;
  // Writes the rebuilt stream into Out, which must hold RebuiltStreamSize() bytes; the scan bytes
  // come from Damaged at FOrphanScanPos. Scan bytes that Damaged does not hold are written as 0.
  // False (nothing written) when no rebuilt header is ready or Out has another size.
  bool BuildRebuiltStream(std::span<std::uint8_t> Out, TBytes Damaged) const;
  // Bytes of the rebuilt stream in front of the filler bytes: SOI, DQT, SOF0, DHT, DRI, COM header.
  std::int64_t RebuiltHeaderLength() const;
  // Offset of the SOS marker the rebuilt header precedes; -1 none.
  std::int32_t OrphanScanPos() const { return FOrphanScanPos; }

  // ---- Shift reference search (shiftsearch.cpp) ----

  // One search after D MCUs were lost at the damage MCU S. Once D flat MCUs are inserted at S,
  // MCU FirstAbove() + i stands in the same column as MCU S + i (directly above it when D < W).
  // Above[i] and Row[i] (W entries each, W = MCUs per row) hold the weighted AC activity of those
  // two MCUs, or kNoMeasurement while no block of the MCU was decoded. The entries are 64-bit so
  // that no stream can overflow them; a sum that reaches kNoMeasurement is not a candidate.
  struct TShiftSearch {
    std::int64_t DamageMcu = 0;    // S
    std::int64_t MissingMcus = 0;  // D
    bool Restart = false;          // a DRI with a non-zero interval stands in front of the scan
    std::int64_t ScanHeader = -1;  // offset of the scan header (FF DA); -1 none
    std::array<std::uint8_t, 4> AcSelector{};  // the scan header's, by component id 1..3
    std::vector<std::int64_t> Above;
    std::vector<std::int64_t> Row;

    // The row-above window: MCUs S - W + (D mod W) to at most S - 1 (mod truncates toward zero).
    std::int64_t FirstAbove() const;
    std::int64_t LastAbove() const;
    // The damage-row window is S .. S + W - 1.
    std::int64_t LastInRow() const;
  };

  // The reference point of a realign after lost sectors. Stream holds the whole current stream
  // (read from offset 0; its position is not used). Damage is the origin of the damage MCU;
  // (OffsetX, OffsetY) the origin of MCU number M, M the number of missing MCUs, so that
  // D = McuIndexAt(Damage.Y + |OffsetY|, Damage.X + |OffsetX|) - S (the x part may wrap once
  // past the right edge). Returns the origin of the chosen MCU S + i, i in 1..W-1, or of S
  // itself when no candidate has both entries measured; Damage unchanged when the stream has no
  // usable frame header. Never fails otherwise.
  TPixelPoint FindShiftPoint(const TMemoryStream& Stream, TPixelPoint Damage, std::int32_t OffsetX,
                             std::int32_t OffsetY);
  // The measuring half of FindShiftPoint over Buffer: reads the frame header (nullopt when it is
  // unusable), sets up the windows, walks the segments to the first scan of a baseline
  // three-component frame and runs ScanMcuActivity on it. Without such a scan every entry stays
  // at kNoMeasurement.
  std::optional<TShiftSearch> MeasureShiftActivity(TBytes Buffer, TPixelPoint Damage,
                                                   std::int32_t OffsetX, std::int32_t OffsetY);

  // ---- Shifted scan rebuild (realign.cpp) ----

  // Carries out a realign edit on the first Length bytes of Buffer (fewer when Buffer is
  // shorter): copies every segment byte for byte and re-encodes the first scan code by code with
  // the tables in FTables, inserting D flat MCUs at the damage MCU S (D = the MCU at Damage +
  // Offset, less S) and rewriting the first DC difference of each component in MCU S + 1 less
  // that component's step. With Request.MeasureStep the steps are first measured and stored into
  // StepY, StepCb, StepCr (when the scan reaches the end of the measuring); otherwise the stored
  // ones are used. A class's step is the median, over the damage row's MCUs S + i (i from 2 to
  // W - 1, up to the first restart marker behind S, where the DC error ends), of the DC of the top
  // blocks of S + i less that of the bottom blocks of the MCU in front of S that will stand
  // nearest above it; only flat pairs (no AC coefficient) count when there are at least 4 of them.
  // Fewer than 4 samples, or samples too spread for their median to stand out from 0 by two
  // standard errors, give a step of 0 (realign.cpp, StepOf). Restart markers are carried
  // through, the scan ends with FF D9, and bytes behind the input's end marker follow unchanged.
  // Result holds the rebuilt stream (and is empty unless the code is 0).
  // Codes: 0; kRealignNotAMarker; kBadMarkerCode; kBadPrecision; kBadComponentCount;
  // kRealignFault memory, or more flat MCUs than the frame holds; kNoLuminanceDcCode ..
  // kNoChrominanceAcCode a code the scan data or the writer needs is not in the class's lists;
  // kNoFrameHeader.
  std::int32_t RebuildShifted(TBytes Buffer, std::int64_t Length, const TShiftRequest& Request,
                              std::int16_t& StepY, std::int16_t& StepCb, std::int16_t& StepCr,
                              std::vector<std::uint8_t>& Result);

  // ---- Completion of a cut-off scan (completion.cpp) ----

  // The completion edit for Work when its photo was cut off: a strict decode (vantrel::JudgeStream)
  // of its frame's interleaved scan reaches no end marker, and none stands behind the scan's
  // start (every MCU from the cut on is missing, or only the end marker is). The edit keeps the
  // MCUs the data hold whole; when the decode met damage before the end (inner events), only
  // those in front of the first event, unless restart intervals decoded cleanly behind it (then
  // the damage is no part of the cut, and every MCU the data reach is kept). Nullopt for streams
  // that end with an end marker, that the strict decode does not judge, or that are not cut off.
  std::optional<TRepairEdit> CompletionOf(TBytes Work);
  // The same from Health, the strict decode of Work that the caller already has.
  std::optional<TRepairEdit> CompletionOf(TBytes Work, const TScanHealth& Health);
  // Appends CompletionOf(Work) to the edit list; true when there was one.
  bool FinishCutOff(TBytes Work);
  // Carries out a completion edit on Buffer: the bytes in front of the first scan are copied, the
  // scan is re-encoded code by code up to MCU KeptMcus (restart markers carried through), every
  // later MCU of the frame is written flat (each block with the DC of the block above it, a
  // luminance block that of the bottom row of the MCU above; mid grey in the first MCU row), with
  // a restart marker wherever the interval puts one, and the end marker closes the stream. Result
  // holds the completed stream (empty unless the code is 0). Codes: 0; kNoFrameHeader;
  // 4000..4003 a code the kept data or the flat blocks need is not in the class's lists;
  // kCompletionFault (1998) no interleaved scan of three components, data that do not reach MCU
  // KeptMcus, more MCUs kept than the frame holds, or more flat data than a cut-off photo can
  // explain.
  std::int32_t CompleteScan(TBytes Buffer, std::int64_t KeptMcus,
                            std::vector<std::uint8_t>& Result);

  // ---- Repair parameters ----
  // Defaults: trailing garbage removed, 2 stray markers tolerated per pass, both table checks on,
  // no forced quantisation repair, automatic catalogue choice, pad byte 0. The scanner sets
  // RemoveTrailingGarbage from its setting and lifts the DQT check while its repair loop runs.

  // RebuildStream cuts its output right after the first EOI behind the SOS.
  bool RemoveTrailingGarbage() const { return FRemoveTrailingGarbage; }
  void SetRemoveTrailingGarbage(bool Remove) { FRemoveTrailingGarbage = Remove; }
  // Stray markers per pass that FindDefect tolerates before it treats sectors as damaged.
  std::int32_t CorruptDataThreshold() const { return FCorruptDataThreshold; }
  void SetCorruptDataThreshold(std::int32_t Markers) { FCorruptDataThreshold = Markers; }
  // The DHT check always passes.
  bool SkipCheckDht() const { return FSkipCheckDht; }
  void SetSkipCheckDht(bool Skip) { FSkipCheckDht = Skip; }
  // The DQT check always passes.
  bool SkipCheckDqt() const { return FSkipCheckDqt; }
  void SetSkipCheckDqt(bool Skip) { FSkipCheckDqt = Skip; }
  // The DQT check fails until a quantisation repair is listed, and the repair replaces every
  // table DqtChoice names, even one already in the catalogue.
  bool RepairAllDqt() const { return FRepairAllDqt; }
  void SetRepairAllDqt(bool RepairAll) { FRepairAllDqt = RepairAll; }
  // For quantisation tables 0 to 3, the catalogue table (1 to 233) the repair must use; 0 chooses.
  const std::array<std::int32_t, 4>& DqtChoice() const { return FDqtChoice; }
  void SetDqtChoice(const std::array<std::int32_t, 4>& Choice) { FDqtChoice = Choice; }
  // The byte the marker pad writes over the code byte of a stray marker.
  std::uint8_t PadByte() const { return FPadByte; }
  void SetPadByte(std::uint8_t Byte) { FPadByte = Byte; }

 private:
  friend class test::TJpegRecoverProbe;  // the tests' one way in

  // ---- Embedded images (embedded.cpp) ----

  // Frees the streams of the listed images; FEmbeddedCount becomes 0.
  void ClearEmbeddedImages();
  // Copies the candidate, joins FlashPix stream-data segments behind its SOS, reads its header
  // with libjpeg and appends it; a candidate that libjpeg rejects is dropped.
  void AddEmbeddedImage(TBytes Buffer, std::int64_t Start, std::int64_t Length,
                        std::int64_t SosRel);

  // ---- Table checks and repairs (tables.cpp) ----

  // Pos is the offset of an FF C4 marker. False when a segment of length 31, 181, 227 or 418
  // holds a table of a class/id outside 00-03 and 10-13, of more than 256 codes, a DC table of 16
  // or more codes, a repeated symbol, or symbols past the end of Data. Segments of other lengths,
  // and every segment while FSkipCheckDht is set, pass.
  bool CheckHuffmanSegment(TBytes Data, std::int64_t Pos) const;
  // Pos is the offset of an FF DB marker. Passes while FSkipCheckDqt is set or the edit list holds
  // a quantisation repair; fails while FRepairAllDqt is set; otherwise fails a segment of length
  // outside 67..518, with a precision above 1, or with a table past the segment or Data, and, for
  // Data longer than kQuantCatalogueThreshold, a table that is not in the catalogue and holds a
  // 0 or a value of 128 or more.
  bool CheckQuantSegment(TBytes Data, std::int64_t Pos) const;
  // Overwrites a DHT segment (marker at Pos) of a known length that fails the check with the
  // first repair template matching its length and first class/id byte; the length never changes.
  // Writes stop at the end of Data.
  void RepairHuffmanSegment(std::span<std::uint8_t> Data, std::int64_t Pos) const;
  // For Data of at least kQuantCatalogueThreshold bytes, overwrites the values of each table of
  // the DQT segment (marker at Pos) with a catalogue table: the one FDqtChoice names, else the
  // nearest one; a table already in the catalogue stays unless FRepairAllDqt and FDqtChoice name
  // another. Only tables lying wholly inside Data are touched.
  void RepairQuantSegment(std::span<std::uint8_t> Data, std::int64_t Pos) const;

  // ---- Edit list (edits.cpp) ----

  // ---- Stream analysis (analyse.cpp) ----

  std::int32_t AnalyseWalk(TBytes Buffer, TPixelPoint CheckPoint);
  // Loads the tables of the DHT segment at Pos, or the default tables when it fails its check.
  void LoadHuffmanSegment(TBytes Buffer, std::int64_t Pos);
  std::int32_t AnalyseNonMarker(TBytes Buffer, TPixelPoint CheckPoint, std::int32_t Remembered);

  // ---- Stream rebuild (applyedits.cpp) ----

  // The marker pad of sector Sector on the first Len bytes: each stray marker's code byte becomes
  // FPadByte, except stuffed bytes, restart markers under a restart interval, FlashPix segments
  // and fill bytes; the first EOI ends it. Sector 1 is never padded.
  void PadMarkers(std::span<std::uint8_t> Bytes, std::int64_t Len, std::int32_t Sector) const;
  void ApplyRealign(TRepairEdit& Edit, std::vector<std::uint8_t>& Bytes, std::int64_t& Len);
  void ApplyCompletion(const TRepairEdit& Edit, std::vector<std::uint8_t>& Bytes,
                       std::int64_t& Len);

  // ---- Defect finder (defects.cpp) ----

  // The sector scan of FindDefect: the sectors of W from the one behind ScanStart's, with
  // restart markers allowed when Restart is set.
  TDefect ScanSectors(TBytes W, bool Restart, std::int64_t ScanStart) const;

  // ---- Header rebuild (headerrebuild.cpp) ----

  // The rebuild attempt for a buffer whose start is lost: captures, backwards from 512 bytes
  // before the end, the last DQT, SOF0, DHT and DRI segments in front of the scan and the SOS
  // they precede. True when a rebuilt stream can be made (a DQT, an SOF0 of three components and
  // an SOS were found); the store is then completed (default Huffman tables when none survived,
  // the filler that keeps the scan at its offset modulo 512, the scan length). Runs its capture
  // once: FSavedSoi[0] is 0xFF afterwards.
  bool TryHeaderRebuild(TBytes Buffer);
  bool HasSavedQuantTables() const;
  bool HasSavedHuffmanTables() const;
  // The sum of (segment length + 2) over the saved DQT segments.
  std::int32_t SavedQuantTablesSize() const;
  void CompleteRebuildStore(TBytes Buffer);

  // ---- Shift reference search (shiftsearch.cpp) ----

  // Decodes the scan from Start (its first entropy-coded byte) up to the end of the damage row's
  // window (or the end of the scan, whichever comes first) with the code lists of
  // FTables that the selectors of the scan header at Search.ScanHeader name, restart resync when
  // Search.Restart is set and bytes beyond Buffer reading as 0xFF, and adds the activity of every
  // block of a window MCU to its entry: the block's coefficients in zig-zag order, multiplied by
  // the quantisation table of its component's AC selector, weighted (64 - k) |slot k| over
  // k = 1..63. Returns 0, or kNoLuminanceDcCode .. kNoChrominanceAcCode at a missing code (the
  // entries keep what was gathered).
  // Needs the frame geometry of Buffer (ReadFrameHeader true).
  std::int32_t ScanMcuActivity(TBytes Buffer, std::int64_t Start, TShiftSearch& Search) const;

  // ---- Shifted scan rebuild (realign.cpp) ----

  // The scan re-encoder of RebuildShifted. Input holds the valid bytes; the scan header (FF DA)
  // is at SosPos and Pos is its first entropy-coded byte; Restart tells whether a restart
  // interval is in force, Interval is the last DRI's interval (0 without one). Steps are the
  // stored steps of classes 1, 2, 3 (written as measured under Request.MeasureStep). Writes the
  // re-encoded scan, without its end marker, to Writer. On 0, Pos is where the input continues
  // behind the scan's end marker, or at or past the end of Input when the scan has none. Codes:
  // 0, kNoLuminanceDcCode .. kNoChrominanceAcCode, kRealignFault, kNoFrameHeader.
  std::int32_t TranscodeScan(TBytes Input, std::int64_t SosPos, bool Restart, std::int64_t Interval,
                             std::int64_t& Pos, const TShiftRequest& Request,
                             std::array<std::int16_t, 3>& Steps, TBitWriter& Writer);

  // ======== State, in declaration order ========

  // ---- Edit list ----
  std::vector<TRepairEdit> FEdits;  // size() is the capacity; FEditCount entries in use
  std::int32_t FEditCount = 0;

  // ---- Analysis state ----
  bool FHeaderRebuilt = false;
  bool FRemoveTrailingGarbage = false;
  std::int32_t FExifOffset = 0;  // -1 not searched yet, 0 none, > 0 offset of an Exif stream
  std::int32_t FEmbeddedCount = 0;
  std::unique_ptr<TJpegInitTable> FTables;
  // The lookups of FTables' code lists that the scan decoders last used.
  std::unique_ptr<TScanTablesCache> FScanTablesCache;

  // ---- Frame geometry (last SOF0 read) ----
  std::int32_t FHeight = 0;
  std::int32_t FWidth = 0;
  std::uint8_t FMcuWidth = 0;
  std::uint8_t FMcuHeight = 0;
  std::uint8_t FBlocksY = 0;
  std::uint8_t FBlocksCb = 0;
  std::uint8_t FBlocksCr = 0;
  std::uint8_t FBlocksPerMcu = 0;
  std::uint16_t FMcusPerRow = 0;

  // ---- Header-rebuild store ----
  std::array<std::uint8_t, 2> FSavedSoi{};  // first byte 0 until a rebuilt header is ready
  std::array<std::array<std::uint8_t, kDqtSlotSize>, 4> FSavedDqt{};  // in use: first byte 0xFF
  std::array<std::uint8_t, kSofSize> FSavedSof{};                     // in use: first byte 0xFF
  std::array<std::array<std::uint8_t, kDhtSlotSize>, 4> FSavedDht{};  // empty: first byte 0xFF
  std::array<std::uint8_t, 4> FSavedCom{};
  std::array<std::uint8_t, 6> FSavedDri{};  // in use: first byte 0xFF
  std::int32_t FOrphanScanPos = 0;          // -1 none
  std::int32_t FOrphanScanLen = 0;

  // ---- Embedded images ----
  std::vector<TEmbeddedImage> FEmbedded;

  // ---- Repair parameters (every engine keeps the defaults) ----
  std::int32_t FCorruptDataThreshold = 0;
  bool FSkipCheckDht = false;
  bool FSkipCheckDqt = false;
  bool FRepairAllDqt = false;
  std::array<std::int32_t, 4> FDqtChoice{};
  std::uint8_t FPadByte = 0;
};

}  // namespace vantrel
