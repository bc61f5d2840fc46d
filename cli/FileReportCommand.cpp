// vantrel-cli inspect: one file processed like the single-file re-processing, with a report of
// what the engine found.

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <fstream>
#include <memory>
#include <sstream>

#include "BulkRecover.h"
#include "Commands.h"
#include "FileTypes.h"
#include "Json.h"

namespace vantrel::cli {
namespace {

struct TInspectOptions {
  std::string File;
  std::string Output;
  bool KeepTrailing = false;
  bool Json = false;
};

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
  std::int64_t Size = 0;
  bool Analysed = false;
  std::int32_t Analysis = 0;
  std::unique_ptr<TMemoryStream> Repaired;  // when the analysis gave 0
  TBulkRecover::TMeasuredImage Measured;
  std::uint8_t Status = 0;  // 1 same size as the source, 2 a prefix of it, 3 otherwise
  std::vector<TRepairEdit> Edits;
  TBulkImageInfo Embedded;  // thumbnails only, the largest first
};

void Repair(TJpegRecover& engine, const TDynamicByteArray& bytes, TInspection& inspection) {
  inspection.Repaired = TBulkRecover::RepairMainImage(engine, bytes);
  inspection.Edits.assign(engine.FEdits.begin(), engine.FEdits.begin() + engine.FEditCount);
  inspection.Measured = TBulkRecover::MeasureRepairedImage(engine, inspection.Repaired.get());
  if (inspection.Repaired == nullptr) return;
  if (inspection.Repaired->Size() == static_cast<std::int64_t>(bytes.size())) {
    inspection.Status = 1;
  } else {
    inspection.Status = TBulkRecover::StreamIsPrefix(*inspection.Repaired, bytes) ? 2 : 3;
  }
}

void ListEmbedded(TJpegRecover& engine, const TDynamicByteArray& bytes, TBulkImageInfo& info) {
  engine.FindEmbeddedImages(bytes, 0, static_cast<std::int64_t>(bytes.size()));
  for (std::int32_t i = 0; i < engine.FEmbeddedCount; ++i) {
    const TEmbeddedImageInfo facts = engine.GetEmbeddedImageInfo(i);
    TBulkThumbnail thumbnail;
    thumbnail.Width = facts.Width;
    thumbnail.Height = facts.Height;
    thumbnail.Size = static_cast<std::uint32_t>(facts.Size);
    info.Thumbnails.push_back(std::move(thumbnail));
  }
  info.ThumbnailCount = engine.FEmbeddedCount;
  TBulkRecover::PutLargestThumbnailFirst(info);
}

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
    case TRepairEdit::kRealign:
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

std::string EditText(const TRepairEdit& e) {
  std::ostringstream text;
  switch (e.Kind) {
    case TRepairEdit::kSectorCut:
      if (e.Param1 > 0 && e.Param2 > 0) {
        text << "cut sectors " << e.Param1 << " to " << e.Param1 + e.Param2 - 1;
      } else {
        text << "empty cut";
      }
      break;
    case TRepairEdit::kMarkerPad:
      text << "pad stray markers in sector " << e.Param1;
      break;
    case TRepairEdit::kHuffmanRepair:
      text << "replace damaged Huffman tables";
      break;
    case TRepairEdit::kQuantRepair:
      text << "replace damaged quantisation tables";
      break;
    case TRepairEdit::kRealign:
      text << "realign: damage at (" << e.Param2 << ", " << e.Param1 << "), offset (" << e.OffsetX
           << ", " << e.OffsetY << "), reference (" << e.ReferenceX << ", " << e.ReferenceY
           << "), DC steps " << e.StepY << "/" << e.StepCb << "/" << e.StepCr;
      break;
    default:
      text << "edit of kind " << int{e.Kind};
      break;
  }
  return text.str();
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

void PrintJson(std::ostream& text, const TInspectOptions& options, const TJpegRecover& engine,
               const TInspection& inspection) {
  text << "{" << JsonPathMember("file", options.File) << ",\"size\":" << inspection.Size
       << ",\"analysis\":";
  if (inspection.Analysed) {
    text << inspection.Analysis;
  } else {
    text << "null";
  }
  text << ",\"header_rebuilt\":" << (engine.FHeaderRebuilt ? "true" : "false")
       << ",\"exif_offset\":" << engine.FExifOffset
       << ",\"orphan_scan_pos\":" << engine.FOrphanScanPos << ",\"edits\":[";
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
  text << ",\"embedded\":";
  PrintEmbeddedJson(text, inspection.Embedded);
  text << "}\n";
}

void PrintText(std::ostream& text, const TInspectOptions& options, const TJpegRecover& engine,
               const TInspection& inspection) {
  text << "file: " << options.File << "\nsize: " << inspection.Size << " bytes\nanalysis: ";
  if (inspection.Analysed) {
    text << inspection.Analysis;
  } else {
    text << "not run (not a JPG or THM file)";
  }
  text << "\nheader rebuilt: " << (engine.FHeaderRebuilt ? "yes" : "no")
       << "\nexif offset: " << engine.FExifOffset
       << "\norphan scan position: " << engine.FOrphanScanPos
       << "\nedits: " << inspection.Edits.size() << "\n";
  for (std::size_t i = 0; i < inspection.Edits.size(); ++i) {
    text << "  " << i + 1 << ". " << EditText(inspection.Edits[i]) << "\n";
  }
  if (inspection.Repaired != nullptr) {
    text << "repaired: " << inspection.Measured.StreamSize << " bytes, "
         << inspection.Measured.Width << "x" << inspection.Measured.Height << ", status "
         << int{inspection.Status} << "\n";
  }
  const auto& thumbnails = inspection.Embedded.Thumbnails;
  text << "embedded images: " << thumbnails.size() << "\n";
  for (std::size_t i = 0; i < thumbnails.size(); ++i) {
    text << "  " << i + 1 << ". " << thumbnails[i].Width << "x" << thumbnails[i].Height << ", "
         << thumbnails[i].Size << " bytes\n";
  }
}

bool WriteStream(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  file.close();
  return static_cast<bool>(file);
}

int RunInspect(const TInspectOptions& options, std::ostream& out, std::ostream& err) {
  struct stat st {};
  if (::stat(options.File.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw TInputError("File does not exist: " + options.File);
  }
  TDynamicByteArray bytes;
  if (!TBulkRecover::LoadWholeFile(options.File, bytes)) {
    err << "vantrel-cli: Cannot read file " << options.File << '\n';
    return kExitFailure;
  }
  TJpegRecover engine;
  engine.FRemoveTrailingGarbage = !options.KeepTrailing;
  TInspection inspection;
  inspection.Size = static_cast<std::int64_t>(bytes.size());
  if (IsMainImageName(options.File)) {
    inspection.Analysed = true;
    inspection.Analysis = engine.AnalyseStream(bytes, TPixelPoint{0, 0});
    if (inspection.Analysis == 0) Repair(engine, bytes, inspection);
  }
  ListEmbedded(engine, bytes, inspection.Embedded);
  std::ostringstream report;
  if (options.Json) {
    PrintJson(report, options, engine, inspection);
  } else {
    PrintText(report, options, engine, inspection);
  }
  out << report.str() << std::flush;

  if (options.Output.empty()) return kExitDone;
  if (inspection.Repaired == nullptr) {
    err << "vantrel-cli: nothing written to " << options.Output
        << ": the analysis found no stream to repair\n";
    return kExitFailure;
  }
  if (!WriteStream(options.Output, inspection.Repaired->Bytes())) {
    err << "vantrel-cli: Failed to save: " << options.Output << '\n';
    return kExitFailure;
  }
  if (!options.Json) out << "written: " << options.Output << '\n';
  return kExitDone;
}

}  // namespace

TCommand DeclareInspect(CLI::App& program) {
  CLI::App* command = program.add_subcommand(
      "inspect", "report what the engine finds in one file and does to repair it");
  const auto options = std::make_shared<TInspectOptions>();
  DeclareInspectOptions(*command, *options);
  return {command, [options](std::ostream& out, std::ostream& err, bool) {
            return RunInspect(*options, out, err);
          }};
}

}  // namespace vantrel::cli
