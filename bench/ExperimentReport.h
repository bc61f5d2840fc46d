#pragma once
// The results of the repair experiment: one record per case, its TSV line, and the summary
// tables printed at the end of a run.

#include <ostream>
#include <string>
#include <vector>

#include "ExperimentSupport.h"

namespace vantrel::experiment {

inline constexpr const char* kIntactKind = "intact";

// One case: a damaged photo and its repair, or an intact input through the pipeline.
struct TCaseResult {
  std::string Photo;    // the path below the folder it was found in
  std::string Kind;     // a damage kind's name, or kIntactKind
  std::string Variant;  // the foreign photo, the encoding of an intact input, or "-"
  int Depth = 0;        // percent of the scan data; 0 for intact inputs
  int Count = 0;        // sectors, or flipped bits for "bits"; 0 for intact inputs
  double PsnrDamaged = kIdenticalPsnr;  // intact: the input against itself
  double PsnrRepaired = kIdenticalPsnr;
  std::string Class;     // improved, unchanged, worse; intact: kept or altered
  bool Exact = false;    // the output equals the original through its end marker
  int Warnings = -1;     // libjpeg warnings decoding the output; -1 when it was not decoded
  bool Changed = false;  // the pipeline's output differs from its input through the end marker
  std::string Edits;
  std::string HealthDamaged;  // how the damaged input and the output decode (DescribeHealth)
  std::string HealthRepaired;
  // A photo cut off: the pixel rows above the last whole MCU row in front of the cut, and whether
  // the output decodes to the original's there; -1 and false for other cases.
  int RowsAboveCut = -1;
  bool AboveCutUnchanged = false;
};

void WriteTsvHeader(std::ostream& Out);
void WriteTsvLine(std::ostream& Out, const TCaseResult& Case);

// Per damage kind, per depth and (when several were run) per sector count: the number of cases,
// improved, unchanged, worse, exact, changed and warned ones, and the median PSNR of damaged and
// repaired pictures; then every worse case; then the intact inputs, their share altered and
// every altered one. Photos cut off get a table of their own: per depth, the outputs that decode
// without a warning and those whose picture above the cut is the original's.
void PrintSummary(std::ostream& Out, const std::vector<TCaseResult>& Cases);

}  // namespace vantrel::experiment
