// vantrel-cli inspect: one file processed like the single-file re-processing, with a report of
// what the engine found.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "BulkRecover.h"
#include "Commands.h"
#include "EntryKind.h"
#include "FileTypes.h"
#include "Json.h"
#include "RepairWords.h"

namespace vantrel::cli {
namespace {

// CLI11 writes into these fields while it parses, and RunInspect reads them afterwards, so they
// hold values only after the parse.
struct TInspectOptions {
  std::string File;
  std::string Output;
  bool KeepTrailing = false;
  bool Json = false;
};

// FILE is required, so leaving it out ends in a usage error and RunInspect never runs.
void DeclareInspectOptions(CLI::App& command, TInspectOptions& options) {
  command.add_option("FILE", options.File, "the file to inspect")->required();
  command.add_option("-o,--output", options.Output, "write the stream the engine works on")
      ->type_name("REPAIRED.JPG");
  command.add_flag("--keep-trailing", options.KeepTrailing,
                   "keep data behind the image's end marker");
  command.add_flag("--json", options.Json, "print one JSON object");
}

// What the engine made of the file.
struct TInspection {
  // Set for every file, even one that is never analysed, because the report always prints it.
  std::int64_t Size = 0;
  // False when the file name is not a main-image name; the analysis then never ran, and Analysis
  // holds no result.
  bool Analysed = false;
  std::int32_t Analysis = 0;
  std::unique_ptr<TMemoryStream> Repaired;  // when the analysis gave 0
  // Filled only by Repair; HasPicture checks Width and Height here before anything prints it.
  TBulkRecover::TMeasuredImage Measured;
  std::uint8_t Status = 0;  // 1 same size as the source, 2 a prefix of it, 3 otherwise
  std::vector<TRepairEdit> Edits;
  std::vector<std::string> CutContents;  // per edit: what a sector cut removed, in words
  std::vector<std::int64_t> Inserted;    // per edit: the MCUs a realign inserted
  TBulkImageInfo Embedded;               // thumbnails only, the largest first
};

// What a run of cut sectors held, by the kind of most of its bytes: "zero run", "0xFF run",
// "text run" or "stray markers" (the defect finder cuts data of no other kind).
std::string CutContent(TBytes work, std::int32_t firstSector, std::int32_t sectorCount) {
  // Sectors are numbered from 1, so sector n starts at (n - 1) * kSectorSize. Both ends are
  // clamped to the stream size; a cut past the end leaves an empty range, and the caller then
  // prints no content.
  const std::int64_t size = static_cast<std::int64_t>(work.size());
  const std::int64_t from = std::min<std::int64_t>(
      static_cast<std::int64_t>(firstSector - 1) * TJpegRecover::kSectorSize, size);
  const std::int64_t to = std::min<std::int64_t>(
      from + static_cast<std::int64_t>(sectorCount) * TJpegRecover::kSectorSize, size);
  if (to <= from) return {};
  std::int64_t zeros = 0;
  std::int64_t ones = 0;
  std::int64_t text = 0;
  for (std::int64_t p = from; p < to; ++p) {
    const std::uint8_t b = work[static_cast<std::size_t>(p)];
    zeros += b == 0x00;
    ones += b == 0xFF;
    // Zero and 0xFF are not counted as text, so the three counts never share a byte.
    text += (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r';
  }
  // Each kind needs a strict majority. With 10 bytes, half is 5, so 6 zeros give "zero run" while
  // 5 fall through. Where more than one kind would count, the order of the checks decides.
  const std::int64_t half = (to - from) / 2;
  if (zeros > half) return "zero run";
  if (ones > half) return "0xFF run";
  if (text > half) return "text run";
  return "stray markers";
}

// The number of MCUs each realign inserted, on the frame the engine read last: those from the
// damage MCU to the one at damage + offset, the offset negated unless Forward.
std::vector<std::int64_t> InsertedMcus(const TJpegRecover& engine,
                                       const std::vector<TRepairEdit>& edits) {
  // Every edit that is not a realign keeps 0, so this vector always has one entry per edit.
  std::vector<std::int64_t> inserted(edits.size());
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const TRepairEdit& e = edits[i];
    if (e.Kind != TRepairEdit::kRealign) continue;
    const std::int32_t sign = e.Forward != 0 ? 1 : -1;
    // Param1 and Param2 are the damage MCU's pixel coordinates in the order McuIndexAt takes them.
    // The count is the difference of two MCU indices. For example, if the offset moves one MCU
    // width to the right and Forward is set, the result is 1. The first index is widened so the
    // subtraction is done in 64 bits.
    inserted[i] =
        std::int64_t{engine.McuIndexAt(e.Param1 + sign * e.OffsetY, e.Param2 + sign * e.OffsetX)} -
        engine.McuIndexAt(e.Param1, e.Param2);
  }
  return inserted;
}

// The stream each sector cut worked on is the source rebuilt with the edits in front of it; what
// the cut removed is read there. Leaves the engine with fewer edits.
std::vector<std::string> DescribeCuts(TJpegRecover& engine, const TDynamicByteArray& bytes,
                                      const std::vector<TRepairEdit>& edits) {
  std::vector<std::string> contents(edits.size());
  // Walks from the last edit to the first. KeepEdits(i) keeps only the edits before i, so each
  // step trims the list further and never needs edits that an earlier step dropped.
  for (std::size_t i = edits.size(); i-- > 0;) {
    const TRepairEdit& edit = edits[i];
    // A cut with no first sector or no sector count removed no sectors, so there is nothing to
    // read, and its content stays empty.
    if (edit.Kind != TRepairEdit::kSectorCut || edit.Param1 <= 0 || edit.Param2 <= 0) continue;
    engine.KeepEdits(static_cast<std::int32_t>(i));
    const std::unique_ptr<TMemoryStream> work = engine.RebuildStream(bytes);
    // If the rebuild fails, the content stays empty and EditText prints the cut without
    // parentheses.
    if (work != nullptr) contents[i] = CutContent(work->Bytes(), edit.Param1, edit.Param2);
  }
  return contents;
}

// The order matters. The edits, the measurement and the inserted MCUs are all taken while the
// engine still holds the repair's full edit list and frame. DescribeCuts comes last because it
// trims the edit list and rebuilds the stream.
void Repair(TJpegRecover& engine, const TDynamicByteArray& bytes, TInspection& inspection) {
  inspection.Repaired = TBulkRecover::RepairMainImage(engine, bytes);
  const std::span<const TRepairEdit> edits = engine.Edits();
  inspection.Edits.assign(edits.begin(), edits.end());
  inspection.Measured = TBulkRecover::MeasureRepairedImage(engine, inspection.Repaired.get());
  inspection.Inserted = InsertedMcus(engine, inspection.Edits);
  inspection.CutContents = DescribeCuts(engine, bytes, inspection.Edits);
  // Status stays 0 when the repair gave no stream.
  if (inspection.Repaired == nullptr) return;
  // Status 1 for a stream the same size as the source, 2 for a shorter stream that is a prefix of
  // it, and 3 otherwise.
  if (inspection.Repaired->Size() == static_cast<std::int64_t>(bytes.size())) {
    inspection.Status = 1;
  } else {
    inspection.Status = TBulkRecover::StreamIsPrefix(*inspection.Repaired, bytes) ? 2 : 3;
  }
}

void ListEmbedded(TJpegRecover& engine, const TDynamicByteArray& bytes, TBulkImageInfo& info) {
  // Searches the whole file, so files that were not analysed, and streams the analysis refused,
  // still have their embedded images listed.
  engine.FindEmbeddedImages(bytes, 0, static_cast<std::int64_t>(bytes.size()));
  for (std::int32_t i = 0; i < engine.EmbeddedCount(); ++i) {
    const TEmbeddedImageInfo facts = engine.GetEmbeddedImageInfo(i);
    TBulkThumbnail thumbnail;
    thumbnail.Width = facts.Width;
    thumbnail.Height = facts.Height;
    // The size is narrowed to 32 bits to fit TBulkThumbnail.
    thumbnail.Size = static_cast<std::uint32_t>(facts.Size);
    info.Thumbnails.push_back(std::move(thumbnail));
  }
  info.ThumbnailCount = engine.EmbeddedCount();
  TBulkRecover::PutLargestThumbnailFirst(info);
}

// The kind is written as its number. The Huffman and quantisation repairs, and any unknown kind,
// carry no further members.
std::string EditJson(const TRepairEdit& e) {
  std::ostringstream text;
  text << "{\"kind\":" << int{e.Kind};
  switch (e.Kind) {
    case TRepairEdit::kSectorCut:
      text << ",\"first_sector\":" << e.Param1 << ",\"sector_count\":" << e.Param2;
      break;
    case TRepairEdit::kMarkerPad:
      text << ",\"sector\":" << e.Param1;
      break;
    case TRepairEdit::kCompletion:
      text << ",\"kept_mcus\":" << e.Param1 << ",\"lost_mcu_rows\":" << e.Param2;
      break;
    case TRepairEdit::kRealign:
      // Damage is written as [Param2, Param1], the same order EditText uses for the pixel. Offset
      // and reference are written X first, and the steps in Y, Cb, Cr order.
      text << ",\"damage\":[" << e.Param2 << "," << e.Param1 << "],\"offset\":[" << e.OffsetX << ","
           << e.OffsetY << "],\"reference\":[" << e.ReferenceX << "," << e.ReferenceY
           << "],\"steps\":[" << e.StepY << "," << e.StepCb << "," << e.StepCr << "]";
      break;
    default:
      break;
  }
  text << "}";
  return text.str();
}

std::string SectorRange(std::int32_t first, std::int32_t count) {
  if (count == 1) return "sector " + std::to_string(first);
  // Uses an en dash between the two numbers: first 7 with count 3 gives "sectors 7–9".
  return "sectors " + std::to_string(first) + "\u2013" + std::to_string(first + count - 1);
}

// The edit in words; index is its place in the list, content what a sector cut removed,
// inserted the MCUs a realign inserted.
std::string EditText(const TRepairEdit& e, std::size_t index, const std::string& content,
                     std::int64_t inserted) {
  std::ostringstream text;
  switch (e.Kind) {
    case TRepairEdit::kSectorCut:
      if (e.Param1 > 0 && e.Param2 > 0) {
        text << "cut " << SectorRange(e.Param1, e.Param2);
        if (!content.empty()) text << " (" << content << ")";
      } else if (index > 0) {
        text << kFlashPixStrippedText;
      } else {
        text << "nothing cut";
      }
      break;
    case TRepairEdit::kMarkerPad:
      text << "stray markers padded in sector " << e.Param1;
      break;
    case TRepairEdit::kHuffmanRepair:
      text << kHuffmanRepairText;
      break;
    case TRepairEdit::kQuantRepair:
      text << kQuantRepairText;
      break;
    case TRepairEdit::kCompletion:
      // The singular "MCU" is used only when Param1 is exactly 1.
      text << "completed: " << e.Param1 << (e.Param1 == 1 ? " MCU" : " MCUs")
           << " kept whole, the missing ones written flat and the end marker added";
      break;
    case TRepairEdit::kRealign:
      text << "realigned: " << inserted << (inserted == 1 ? " MCU" : " MCUs")
           << " inserted at the MCU at pixel (" << e.Param2 << ", " << e.Param1 << ")";
      break;
    default:
      text << "edit of kind " << int{e.Kind};
      break;
  }
  return text.str();
}

// The MCU rows that the completion of a cut-off photo lost; none without a completion.
std::optional<std::int32_t> LostMcuRows(const TInspection& inspection) {
  std::optional<std::int32_t> lost;
  for (const TRepairEdit& e : inspection.Edits) {
    // If there is more than one completion, the last one decides.
    if (e.Kind == TRepairEdit::kCompletion) lost = e.Param2;
  }
  return lost;
}

void PrintEmbeddedJson(std::ostream& text, const TBulkImageInfo& embedded) {
  text << "[";
  for (std::size_t i = 0; i < embedded.Thumbnails.size(); ++i) {
    const TBulkThumbnail& t = embedded.Thumbnails[i];
    text << (i > 0 ? "," : "") << "{\"width\":" << t.Width << ",\"height\":" << t.Height
         << ",\"size\":" << t.Size << "}";
  }
  text << "]";
}

// Members that have no value are written as null: the analysis when it did not run, and the
// repaired stream when there was none. The header, Exif and orphan-scan fields are written in
// every case.
void PrintJson(std::ostream& text, const TInspectOptions& options, const TJpegRecover& engine,
               const TInspection& inspection) {
  text << "{" << JsonPathMember("file", options.File) << ",\"size\":" << inspection.Size
       << ",\"analysis\":";
  if (inspection.Analysed) {
    text << inspection.Analysis;
  } else {
    text << "null";
  }
  text << ",\"header_rebuilt\":" << (engine.HeaderRebuilt() ? "true" : "false")
       << ",\"exif_offset\":" << engine.ExifOffset()
       << ",\"orphan_scan_pos\":" << engine.OrphanScanPos() << ",\"edits\":[";
  for (std::size_t i = 0; i < inspection.Edits.size(); ++i) {
    text << (i > 0 ? "," : "") << EditJson(inspection.Edits[i]);
  }
  text << "],\"repaired\":";
  if (inspection.Repaired != nullptr) {
    text << "{\"size\":" << inspection.Measured.StreamSize
         << ",\"width\":" << inspection.Measured.Width
         << ",\"height\":" << inspection.Measured.Height << ",\"status\":" << int{inspection.Status}
         << "}";
  } else {
    text << "null";
  }
  // Without a completion this prints 0, the same as a completion that lost no rows. The text
  // report leaves the line out instead.
  text << ",\"lost_mcu_rows\":" << LostMcuRows(inspection).value_or(0) << ",\"embedded\":";
  PrintEmbeddedJson(text, inspection.Embedded);
  text << "}\n";
}

// The analysis code in words, as the engine's contract gives them.
std::string AnalysisText(std::int32_t code) {
  // A code not listed here is printed as its number.
  switch (code) {
    case 0:
      return "a JPEG stream to work on";
    case vantrel::kNotAMarker:
      return "no JPEG stream: a byte that is no marker where one is due, and no Exif stream or "
             "header segments further on";
    case vantrel::kEoiBeforeScan:
      return "an end-of-image marker before any scan";
    case vantrel::kBadMarkerCode:
      return "0xFF followed by a byte that is no marker code";
    case vantrel::kBadPrecision:
      return "sample precision other than 8 bits";
    case vantrel::kBadComponentCount:
      return "not three colour components";
    case vantrel::kAnalysisFault:
      return "the analysis failed";
    case vantrel::kNoLuminanceDcCode:
      return "the scan's first MCU holds a code missing from the luminance DC table";
    case vantrel::kNoLuminanceAcCode:
      return "the scan's first MCU holds a code missing from the luminance AC table";
    case vantrel::kNoChrominanceDcCode:
      return "the scan's first MCU holds a code missing from the chrominance DC table";
    case vantrel::kNoChrominanceAcCode:
      return "the scan's first MCU holds a code missing from the chrominance AC table";
    case vantrel::kNoFrameHeader:
      return "a scan without a frame header in front of it";
    default:
      return "code " + std::to_string(code);
  }
}

// What came of the file, in the words the desktop program's gallery uses too.
std::string ResultText(const TJpegRecover& engine, const TInspection& inspection) {
  // The third value is true when an Exif offset was found at all.
  return OutcomeText(
      {inspection.Status, engine.HeaderRebuilt(), engine.ExifOffset() > 0, inspection.Edits});
}

// A stream with a picture: the analysis found one and the repaired stream has a frame.
bool HasPicture(const TInspection& inspection) {
  return inspection.Repaired != nullptr && inspection.Measured.Width > 0 &&
         inspection.Measured.Height > 0;
}

void PrintAnalysis(std::ostream& text, const TJpegRecover& engine, const TInspection& inspection) {
  text << "analysis: ";
  if (!inspection.Analysed) {
    text << "not run (not a JPG or THM file)\n";
    return;
  }
  // The engine's walk gives 0 when it runs off the end without a scan, as for an empty file.
  if (inspection.Analysis == 0 && inspection.Size == 0) {
    text << "nothing to analyse: the file is empty\n";
    return;
  }
  // A successful analysis with no measured frame, on a file that is not empty, means the file
  // ended before a frame and a scan.
  if (inspection.Analysis == 0 && !HasPicture(inspection)) {
    text << "no picture: the file ends before a frame and a scan\n";
    return;
  }
  text << AnalysisText(inspection.Analysis) << "\n";
  // A rebuilt header is reported instead of the Exif offset, even when both are set.
  if (engine.HeaderRebuilt()) {
    text << "header: rebuilt from the segments in front of the scan at offset "
         << engine.OrphanScanPos() << " (the file's start is lost)\n";
  } else if (engine.ExifOffset() > 0) {
    text << "stream: the Exif stream at offset " << engine.ExifOffset()
         << " (the bytes in front of it are no part of the photo)\n";
  }
}

void PrintText(std::ostream& text, const TInspectOptions& options, const TJpegRecover& engine,
               const TInspection& inspection) {
  text << "file: " << options.File << "\nsize: " << inspection.Size << " bytes\n";
  PrintAnalysis(text, engine, inspection);
  text << "edits: " << inspection.Edits.size() << "\n";
  for (std::size_t i = 0; i < inspection.Edits.size(); ++i) {
    // Numbered from 1. CutContents and Inserted are both sized from Edits, so every index is in
    // range, including when Repair never ran and all three are empty.
    text << "  " << i + 1 << ". "
         << EditText(inspection.Edits[i], i, inspection.CutContents[i], inspection.Inserted[i])
         << "\n";
  }
  if (HasPicture(inspection)) {
    text << "result: " << ResultText(engine, inspection) << ", " << inspection.Measured.StreamSize
         << " bytes, " << inspection.Measured.Width << "x" << inspection.Measured.Height << "\n";
    if (const auto lost = LostMcuRows(inspection)) {
      text << "lost MCU rows: " << *lost << " (the file ends before them)\n";
    }
  } else {
    text << "result: none\n";
  }
  const auto& thumbnails = inspection.Embedded.Thumbnails;
  text << "embedded images: " << thumbnails.size() << "\n";
  for (std::size_t i = 0; i < thumbnails.size(); ++i) {
    text << "  " << i + 1 << ". " << thumbnails[i].Width << "x" << thumbnails[i].Height << ", "
         << thumbnails[i].Size << " bytes\n";
  }
}

// The file is truncated before writing. Reading the stream state after close catches a failure to
// open, write or flush.
bool WriteStream(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  file.close();
  // The report goes first and the file is written afterwards, so a failed write still leaves the
  // report printed.
  return static_cast<bool>(file);
}

int RunInspect(const TInspectOptions& options, std::ostream& out, std::ostream& err) {
  // Throws TInputError for a missing path or one of the wrong kind, which RunCli turns into exit
  // code 2.
  RequireFile(options.File);
  TDynamicByteArray bytes;
  if (!TBulkRecover::LoadWholeFile(options.File, bytes)) {
    err << "vantrel-cli: Cannot read file " << options.File << '\n';
    return kExitFailure;
  }
  TJpegRecover engine;
  // Trailing data is dropped unless --keep-trailing is given.
  engine.SetRemoveTrailingGarbage(!options.KeepTrailing);
  TInspection inspection;
  inspection.Size = static_cast<std::int64_t>(bytes.size());
  // Only files whose name marks them as a main image are analysed and repaired.
  if (IsMainImageName(options.File)) {
    inspection.Analysed = true;
    inspection.Analysis = engine.AnalyseStream(bytes, TPixelPoint{0, 0});
    if (inspection.Analysis == 0) Repair(engine, bytes, inspection);
  }
  ListEmbedded(engine, bytes, inspection.Embedded);
  // The report is built in memory and written all at once, flushed before any later message on
  // err.
  std::ostringstream report;
  if (options.Json) {
    PrintJson(report, options, engine, inspection);
  } else {
    PrintText(report, options, engine, inspection);
  }
  out << report.str() << std::flush;

  if (options.Output.empty()) return kExitDone;
  // Asking for --output when there is nothing to write is a failure, exit 1, even though the
  // report has already been printed.
  if (inspection.Repaired == nullptr) {
    err << "vantrel-cli: nothing written to " << options.Output
        << ": the analysis found no stream to repair\n";
    return kExitFailure;
  }
  if (!WriteStream(options.Output, inspection.Repaired->Bytes())) {
    err << "vantrel-cli: Failed to save: " << options.Output << '\n';
    return kExitFailure;
  }
  // In JSON mode nothing more is printed, so out holds only the JSON object.
  if (!options.Json) out << "written: " << options.Output << '\n';
  return kExitDone;
}

}  // namespace

TCommand DeclareInspect(CLI::App& program) {
  CLI::App* command = program.add_subcommand(
      "inspect", "report what the engine finds in one file and does to repair it");
  // Shared ownership keeps the options alive after this function returns: CLI11 fills them during
  // the parse, and the Run lambda reads them when it runs.
  const auto options = std::make_shared<TInspectOptions>();
  DeclareInspectOptions(*command, *options);
  // The progress flag is ignored because inspect works on a single file.
  return {command, [options](std::ostream& out, std::ostream& err, bool) {
            return RunInspect(*options, out, err);
          }};
}

}  // namespace vantrel::cli
