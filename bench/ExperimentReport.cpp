/*
 * Turns the experiment's per-case records into a TSV stream and a plain-text summary. The summary
 * code works on selections, vectors of pointers into the caller's case vector, built by Select and
 * reduced by CountWhere and MedianOf, so that vector must stay unchanged while a summary prints.
 * PrintSummary prints the damage table, the worse cases and the cut-off table only when some case
 * has a kind other than intact. It prints the intact table whenever intact cases exist. Every
 * fixed-width line goes through Format.
 */
#include "ExperimentReport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <set>

namespace vantrel::experiment {
namespace {

using TSelection = std::vector<const TCaseResult*>;

// printf-style formatting into a string, for the fixed-width tables.
std::string Format(const char* Pattern, ...) {
  va_list Arguments;
  va_start(Arguments, Pattern);
  // A first pass with a null buffer only measures: vsnprintf returns the length without the
  // terminator. A va_list can be read once, so it is ended and started again for the second pass.
  const int Length = std::vsnprintf(nullptr, 0, Pattern, Arguments);
  va_end(Arguments);
  // One extra byte for the terminator vsnprintf writes; a negative length from a formatting error
  // gives an empty string.
  std::string Text(static_cast<std::size_t>(std::max(Length, 0)) + 1, '\0');
  va_start(Arguments, Pattern);
  std::vsnprintf(Text.data(), Text.size(), Pattern, Arguments);
  va_end(Arguments);
  // Drops the terminator so the string's size is the text's length.
  Text.pop_back();
  return Text;
}

TSelection Select(const std::vector<TCaseResult>& Cases,
                  const std::function<bool(const TCaseResult&)>& Wanted) {
  TSelection Selected;
  for (const TCaseResult& Case : Cases)
    if (Wanted(Case)) Selected.push_back(&Case);
  return Selected;
}

int CountWhere(const TSelection& Cases, const std::function<bool(const TCaseResult&)>& Wanted) {
  return static_cast<int>(
      std::count_if(Cases.begin(), Cases.end(), [&](const TCaseResult* c) { return Wanted(*c); }));
}

double Median(std::vector<double> Values) {
  // An empty selection prints as a median of 0.00 dB.
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  const std::size_t Half = Values.size() / 2;
  // An odd count takes the middle value, an even count the mean of the two middle ones: {30, 40,
  // 50, 60} gives (40 + 50) / 2 = 45.
  return Values.size() % 2 != 0 ? Values[Half] : (Values[Half - 1] + Values[Half]) / 2;
}

// The member pointer picks which PSNR field is read, so one function serves both the damaged and
// the repaired column.
double MedianOf(const TSelection& Cases, double TCaseResult::*Field) {
  std::vector<double> Values;
  for (const TCaseResult* Case : Cases)
    Values.push_back(Case->*Field);
  return Median(std::move(Values));
}

// The damage kinds of the cases in the order they first appear.
std::vector<std::string> DamageKinds(const std::vector<TCaseResult>& Cases) {
  std::vector<std::string> Kinds;
  for (const TCaseResult& Case : Cases) {
    // Intact cases are skipped; keeping first-appearance order prints the kinds in the order the
    // run produced them.
    if (Case.Kind != kIntactKind && std::find(Kinds.begin(), Kinds.end(), Case.Kind) == Kinds.end())
      Kinds.push_back(Case.Kind);
  }
  return Kinds;
}

// The set sorts ascending and drops duplicates, so the depth and count rows print once each in
// increasing order.
std::set<int> Distinct(const TSelection& Cases, int TCaseResult::*Field) {
  std::set<int> Values;
  for (const TCaseResult* Case : Cases)
    Values.insert(Case->*Field);
  return Values;
}

// ---- Damage table ----

void PrintDamageHeader(std::ostream& Out) {
  Out << Format("%-16s %-9s %5s %5s %5s %5s %5s %5s %5s   %s\n", "kind", "cases", "n", "impr",
                "unch", "worse", "exact", "chgd", "warn", "median PSNR damaged -> repaired");
}

void PrintDamageRow(std::ostream& Out, const std::string& Kind, const std::string& Group,
                    const TSelection& Cases) {
  // Returns a predicate per class name; c.Class is a std::string, so == compares texts, not
  // pointers.
  const auto ClassIs = [](const char* Name) {
    return [Name](const TCaseResult& c) { return c.Class == Name; };
  };
  Out << Format("%-16s %-9s %5zu %5d %5d %5d %5d %5d %5d   %6.2f -> %6.2f dB\n", Kind.c_str(),
                Group.c_str(), Cases.size(), CountWhere(Cases, ClassIs("improved")),
                CountWhere(Cases, ClassIs("unchanged")), CountWhere(Cases, ClassIs("worse")),
                CountWhere(Cases, [](const TCaseResult& c) { return c.Exact; }),
                CountWhere(Cases, [](const TCaseResult& c) { return c.Changed; }),
                CountWhere(Cases, [](const TCaseResult& c) { return c.Warnings > 0; }),
                MedianOf(Cases, &TCaseResult::PsnrDamaged),
                MedianOf(Cases, &TCaseResult::PsnrRepaired));
}

void PrintDamageTable(std::ostream& Out, const std::vector<TCaseResult>& Cases) {
  Out << "Damaged photos: the PSNR of the rows below the damage against the original; a repair\n"
         "is improved or worse when it moves that PSNR by more than "
      << kPsnrMargin << " dB.\n";
  PrintDamageHeader(Out);
  for (const std::string& Kind : DamageKinds(Cases)) {
    const TSelection OfKind = Select(Cases, [&](const TCaseResult& c) { return c.Kind == Kind; });
    PrintDamageRow(Out, Kind, "all", OfKind);
    // The count label reads bits for the bits kind and sectors for every other kind.
    const std::string Unit = Kind == DamageKindName(TDamageKind::Bits) ? "bits" : "sect";
    const std::set<int> Counts = Distinct(OfKind, &TCaseResult::Count);
    for (const int Depth : Distinct(OfKind, &TCaseResult::Depth)) {
      // Each depth row reselects from all cases by kind and depth, so its cases are a subset of
      // the kind's "all" row.
      PrintDamageRow(Out, "", Format("depth %d%%", Depth), Select(Cases, [&](const TCaseResult& c) {
                       return c.Kind == Kind && c.Depth == Depth;
                     }));
    }
    // With a single count the per-count row would repeat the "all" row, so the breakdown needs at
    // least two counts.
    if (Counts.size() < 2) continue;
    for (const int Count : Counts) {
      PrintDamageRow(
          Out, "", Format("%d %s", Count, Unit.c_str()),
          Select(Cases, [&](const TCaseResult& c) { return c.Kind == Kind && c.Count == Count; }));
    }
  }
}

void PrintWorseCases(std::ostream& Out, const std::vector<TCaseResult>& Cases) {
  // Lists every case classed worse, whatever its kind, in run order.
  const TSelection Worse = Select(Cases, [](const TCaseResult& c) { return c.Class == "worse"; });
  Out << "\nWorse after the repair: " << Worse.size() << "\n";
  for (const TCaseResult* c : Worse) {
    Out << Format("  %-48s %-15s %2d%% %2d  %6.2f -> %6.2f dB  %s\n", c->Photo.c_str(),
                  c->Kind.c_str(), c->Depth, c->Count, c->PsnrDamaged, c->PsnrRepaired,
                  c->Edits.c_str());
  }
}

// ---- Photos cut off ----

void PrintCutOffRow(std::ostream& Out, const std::string& Group, const TSelection& Cases) {
  Out << Format("  %-9s %5zu cases, %5d decode without a warning, %5d unchanged above the cut\n",
                Group.c_str(), Cases.size(),
                CountWhere(Cases, [](const TCaseResult& c) { return c.Warnings == 0; }),
                CountWhere(Cases, [](const TCaseResult& c) { return c.AboveCutUnchanged; }));
}

void PrintCutOff(std::ostream& Out, const std::vector<TCaseResult>& Cases) {
  const std::string Kind(DamageKindName(TDamageKind::Truncate));
  const TSelection Cut = Select(Cases, [&](const TCaseResult& c) { return c.Kind == Kind; });
  // A run without truncate cases prints no cut-off section at all.
  if (Cut.empty()) return;
  Out << "\nPhotos cut off: outputs that libjpeg decodes without a warning, and those whose "
         "picture\nis the original's above the last whole MCU row in front of the cut\n";
  PrintCutOffRow(Out, "all", Cut);
  for (const int Depth : Distinct(Cut, &TCaseResult::Depth)) {
    PrintCutOffRow(Out, Format("depth %d%%", Depth), Select(Cases, [&](const TCaseResult& c) {
                     return c.Kind == Kind && c.Depth == Depth;
                   }));
  }
  for (const TCaseResult* c : Cut) {
    // A case counts as handled only when it decodes without a warning and keeps the picture above
    // the cut; any other is listed as missed, including one with Warnings -1 because it was not
    // decoded.
    if (c->Warnings == 0 && c->AboveCutUnchanged) continue;
    Out << Format("  missed: %-48s %2d%%  warnings %d, above the cut %s  %s\n", c->Photo.c_str(),
                  c->Depth, c->Warnings, c->AboveCutUnchanged ? "unchanged" : "changed",
                  c->Edits.c_str());
  }
}

// ---- Intact inputs ----

std::string IntactFamily(const TCaseResult& Case) {
  // Every variant other than these two is grouped as re-encoded.
  if (Case.Variant == "as-is" || Case.Variant == "lossless-opt") return Case.Variant;
  return "re-encoded";
}

void PrintIntactRow(std::ostream& Out, const std::string& Label, const TSelection& Cases) {
  const int Altered = CountWhere(Cases, [](const TCaseResult& c) { return c.Changed; });
  // The empty check avoids a division by zero; 3 altered of 40 inputs gives 7.5%.
  const double Share = Cases.empty() ? 0 : 100.0 * Altered / static_cast<double>(Cases.size());
  Out << Format("  %-14s %5zu inputs, %4d altered (%5.1f%%)\n", Label.c_str(), Cases.size(),
                Altered, Share);
}

void PrintIntact(std::ostream& Out, const std::vector<TCaseResult>& Cases) {
  const TSelection Intact =
      Select(Cases, [](const TCaseResult& c) { return c.Kind == kIntactKind; });
  if (Intact.empty()) return;
  Out << "\nIntact inputs: altered when the output differs from the input through its end "
         "marker\n";
  PrintIntactRow(Out, "all", Intact);
  // A family with no inputs still prints a row, with 0 inputs and 0.0%.
  for (const char* Family : {"as-is", "re-encoded", "lossless-opt"}) {
    PrintIntactRow(Out, Family, Select(Cases, [&](const TCaseResult& c) {
                     return c.Kind == kIntactKind && IntactFamily(c) == Family;
                   }));
  }
  Out << "Altered intact inputs (PSNR of the output against the input):\n";
  for (const TCaseResult* c : Intact) {
    if (!c->Changed) continue;
    // For an intact input PsnrRepaired compares the output with the input itself.
    Out << Format("  %-48s %-26s %6.2f dB  %s\n", c->Photo.c_str(), c->Variant.c_str(),
                  c->PsnrRepaired, c->Edits.c_str());
  }
}

}  // namespace

void WriteTsvHeader(std::ostream& Out) {
  Out << "photo\tkind\tvariant\tdepth\tsectors\tpsnr_damaged\tpsnr_repaired\tclass\texact\t"
         "warnings\tchanged\tedits\thealth_damaged\thealth_repaired\tabove_cut\n";
}

void WriteTsvLine(std::ostream& Out, const TCaseResult& c) {
  // A case whose output was not decoded writes "-" instead of -1.
  const std::string Warnings = c.Warnings < 0 ? "-" : std::to_string(c.Warnings);
  // Joins the verdict and the row count in one column, such as "unchanged:480"; cases that were
  // not cut off write "-".
  const std::string AboveCut =
      c.RowsAboveCut < 0
          ? "-"
          : (c.AboveCutUnchanged ? "unchanged:" : "changed:") + std::to_string(c.RowsAboveCut);
  // The field order must stay in step with the header in WriteTsvHeader; Exact and Changed are
  // written as 1 or 0.
  Out << Format("%s\t%s\t%s\t%d\t%d\t%.2f\t%.2f\t%s\t%d\t%s\t%d\t%s\t%s\t%s\t%s\n", c.Photo.c_str(),
                c.Kind.c_str(), c.Variant.c_str(), c.Depth, c.Count, c.PsnrDamaged, c.PsnrRepaired,
                c.Class.c_str(), c.Exact ? 1 : 0, Warnings.c_str(), c.Changed ? 1 : 0,
                c.Edits.c_str(), c.HealthDamaged.c_str(), c.HealthRepaired.c_str(),
                AboveCut.c_str());
}

void PrintSummary(std::ostream& Out, const std::vector<TCaseResult>& Cases) {
  if (!DamageKinds(Cases).empty()) {
    PrintDamageTable(Out, Cases);
    PrintWorseCases(Out, Cases);
    PrintCutOff(Out, Cases);
  }
  PrintIntact(Out, Cases);
}

}  // namespace vantrel::experiment
