// The repair experiment: measures the repair engine on many photos and kinds of damage, the same
// way on every run, so that an engine change can be judged improved, unchanged or worse.
//
// Every JPEG under the given folders that the engine analyses is damaged in copies (zeroed, lost,
// random and foreign sectors, flipped bits, at depths of its scan data) and run through the
// folder scanner's repair pipeline in process; libjpeg-turbo decodes original, damaged and
// repaired pictures and the PSNR of the rows below the damage says what the repair did. Intact
// inputs (each photo, re-encodes of it, a lossless transcode) show whether the pipeline alters
// streams that need no repair. One TSV line per case goes to --tsv; the summary to stdout.
// scripts/repair-experiment builds and runs it on the corpus.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ExperimentReport.h"
#include "ExperimentSupport.h"
#include "JPEGRecover.h"
#include "ScanHealth.h"

using vantrel::ReadWholeFile;
using vantrel::TJpegRecover;
using vantrel::TPixelPoint;
using vantrel::TRepairPolicy;

namespace {

using namespace vantrel::experiment;
namespace fs = std::filesystem;

// ======== Options ========

struct TOptions {
  std::vector<std::string> Folders;
  std::string TsvPath;
  std::vector<TDamageKind> Kinds{std::begin(kAllDamageKinds), std::end(kAllDamageKinds)};
  bool Intact = true;
  std::vector<int> Depths{30, 50, 70};
  std::vector<int> Sectors{3};
  int Flips = 4;
  std::int64_t MinSize = 100000;  // smaller photos are run as intact inputs only
  int Limit = 0;                  // 0: every photo
  int Jobs = 2;
  std::uint64_t Seed = 1;
  int ReencodeLimit = 6;  // re-encodes per photo, taken in turn from the encoding product
  std::string SaveWorse;  // a folder for the damaged and repaired files of worse cases
  TRepairPolicy Policy;   // the repair's safeguards, on unless switched off
};

constexpr const char* kUsage =
    "usage: repair_experiment [options] FOLDER...\n"
    "  --tsv PATH             one line per case (default: none)\n"
    "  --kinds LIST           of zero,lost,random,foreign-insert,foreign-replace,bits,\n"
    "                         truncate,intact\n"
    "                         (default: all)\n"
    "  --depths LIST          percent of the scan data (default 30,50,70)\n"
    "  --sectors LIST         sectors per damage (default 3)\n"
    "  --flips K              flipped bits of the bits kind (default 4)\n"
    "  --min-size BYTES       smallest photo to damage (default 100000)\n"
    "  --limit N              the first N usable photos only\n"
    "  --jobs N               worker threads (default 2)\n"
    "  --seed S               of the damage's random numbers (default 1)\n"
    "  --reencode-limit N     re-encodes per photo for the intact kind (default 6)\n"
    "  --save-worse DIR       write the damaged and repaired files of worse cases there\n"
    "  --safeguards on|off    off: clean streams are repaired too and the repair is\n"
    "                         delivered without ranking it against the source (default on)\n"
    "The TSV's sectors column holds the number of flipped bits for the bits kind, 0 for\n"
    "truncate (the file cut off at the depth).\n";

std::vector<std::string> SplitList(const std::string& Text) {
  std::vector<std::string> Items;
  std::stringstream Stream(Text);
  for (std::string Item; std::getline(Stream, Item, ',');)
    if (!Item.empty()) Items.push_back(Item);
  return Items;
}

long long ParseNumber(const std::string& Text, long long Lowest, long long Highest) {
  std::size_t Used = 0;
  long long Value = 0;
  try {
    Value = std::stoll(Text, &Used);
  } catch (const std::exception&) {
    Used = 0;
  }
  if (Used == 0 || Used != Text.size() || Value < Lowest || Value > Highest)
    throw std::invalid_argument("not a number from " + std::to_string(Lowest) + " to " +
                                std::to_string(Highest) + ": " + Text);
  return Value;
}

std::vector<int> ParseNumbers(const std::string& Text, int Lowest, int Highest) {
  std::vector<int> Numbers;
  for (const std::string& Item : SplitList(Text))
    Numbers.push_back(static_cast<int>(ParseNumber(Item, Lowest, Highest)));
  if (Numbers.empty()) throw std::invalid_argument("an empty list");
  return Numbers;
}

void ParseKinds(TOptions& Options, const std::string& Text) {
  Options.Kinds.clear();
  Options.Intact = false;
  for (const std::string& Name : SplitList(Text)) {
    if (Name == kIntactKind) {
      Options.Intact = true;
    } else if (const auto Kind = ParseDamageKind(Name)) {
      Options.Kinds.push_back(*Kind);
    } else {
      throw std::invalid_argument("unknown kind: " + Name);
    }
  }
}

using TOptionSetter = std::function<void(TOptions&, const std::string&)>;

const std::map<std::string, TOptionSetter>& OptionSetters() {
  static const std::map<std::string, TOptionSetter> Setters = {
      {"--tsv", [](TOptions& o, const std::string& v) { o.TsvPath = v; }},
      {"--kinds", ParseKinds},
      {"--depths", [](TOptions& o, const std::string& v) { o.Depths = ParseNumbers(v, 0, 99); }},
      {"--sectors",
       [](TOptions& o, const std::string& v) { o.Sectors = ParseNumbers(v, 1, 10000); }},
      {"--flips", [](TOptions& o, const std::string& v) { o.Flips = ParseNumber(v, 1, 100000); }},
      {"--min-size",
       [](TOptions& o, const std::string& v) { o.MinSize = ParseNumber(v, 0, 1LL << 40); }},
      {"--limit", [](TOptions& o, const std::string& v) { o.Limit = ParseNumber(v, 0, 1 << 30); }},
      {"--jobs", [](TOptions& o, const std::string& v) { o.Jobs = ParseNumber(v, 1, 256); }},
      {"--seed", [](TOptions& o, const std::string& v) { o.Seed = ParseNumber(v, 0, 1LL << 62); }},
      {"--reencode-limit",
       [](TOptions& o, const std::string& v) { o.ReencodeLimit = ParseNumber(v, 0, 1000); }},
      {"--save-worse", [](TOptions& o, const std::string& v) { o.SaveWorse = v; }},
      {"--safeguards",
       [](TOptions& o, const std::string& v) {
         if (v != "on" && v != "off") throw std::invalid_argument("on or off: " + v);
         o.Policy.KeepCleanStreams = o.Policy.RankCandidates = v == "on";
       }},
  };
  return Setters;
}

// Throws std::invalid_argument with the reason for a command line it cannot use.
TOptions ParseOptions(int argc, char** argv) {
  TOptions Options;
  for (int i = 1; i < argc; ++i) {
    const std::string Argument = argv[i];
    if (Argument.rfind("--", 0) != 0) {
      Options.Folders.push_back(Argument);
      continue;
    }
    const auto Setter = OptionSetters().find(Argument);
    if (Setter == OptionSetters().end()) throw std::invalid_argument("unknown option " + Argument);
    if (i + 1 >= argc) throw std::invalid_argument(Argument + " needs a value");
    Setter->second(Options, argv[++i]);
  }
  if (Options.Folders.empty()) throw std::invalid_argument("no folder given");
  return Options;
}

// ======== Photos ========

struct TPhoto {
  std::string Name;  // the path below the folder it was found in
  TByteVector Bytes;
  TScanSpan Scan;
  bool Damageable = false;  // at least --min-size bytes
};

bool IsJpegName(const fs::path& Path) {
  std::string Extension = Path.extension().string();
  std::transform(Extension.begin(), Extension.end(), Extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return Extension == ".jpg" || Extension == ".jpeg";
}

// Every JPEG file below Folder, with its name below Folder, sorted by that name. The one damaged
// photo of the corpus is left out: it has no original to measure against.
std::vector<std::pair<fs::path, std::string>> ListJpegs(const fs::path& Folder) {
  std::vector<std::pair<fs::path, std::string>> Files;
  for (const fs::directory_entry& Entry : fs::recursive_directory_iterator(Folder)) {
    if (!Entry.is_regular_file() || !IsJpegName(Entry.path())) continue;
    if (Entry.path().filename() == "corrupted.jpg") continue;
    Files.emplace_back(Entry.path(), fs::relative(Entry.path(), Folder).string());
  }
  std::sort(Files.begin(), Files.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  return Files;
}

TByteVector ReadWholeFile(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

constexpr const char* kTooSmall = "smaller than --min-size";

// The photo at Path when the pipeline can analyse it and it has a scan; the reason otherwise.
std::optional<TPhoto> LoadPhoto(const fs::path& Path, std::string Name, const TOptions& Options,
                                TJpegRecover& Engine, std::string& Reason) {
  TPhoto Photo{std::move(Name), ReadWholeFile(Path), {}, false};
  Engine.Reset();
  Engine.SetRemoveTrailingGarbage(true);
  const std::int32_t Analysis = Engine.AnalyseStream(Photo.Bytes, TPixelPoint{0, 0});
  const std::optional<TScanSpan> Scan = FindScan(Photo.Bytes);
  if (Analysis != 0 || !Scan) {
    Reason = Analysis != 0 ? "analysis gives " + std::to_string(Analysis) : "no scan found";
    return std::nullopt;
  }
  Photo.Scan = *Scan;
  Photo.Damageable = static_cast<std::int64_t>(Photo.Bytes.size()) >= Options.MinSize;
  if (!Photo.Damageable && !Options.Intact) {
    Reason = kTooSmall;
    return std::nullopt;
  }
  return Photo;
}

// The usable photos of every folder, at most Options.Limit of them; a line per skipped file into
// Skipped, and one for all the photos too small to damage.
std::vector<TPhoto> LoadPhotos(const TOptions& Options, std::vector<std::string>& Skipped) {
  std::vector<TPhoto> Photos;
  TJpegRecover Engine;
  int TooSmall = 0;
  for (const std::string& Folder : Options.Folders) {
    for (auto& [Path, Name] : ListJpegs(Folder)) {
      if (Options.Limit > 0 && static_cast<int>(Photos.size()) >= Options.Limit) break;
      std::string Reason;
      if (auto Photo = LoadPhoto(Path, Name, Options, Engine, Reason)) {
        Photos.push_back(std::move(*Photo));
      } else if (Reason == kTooSmall) {
        ++TooSmall;
      } else {
        Skipped.push_back(Name + ": " + Reason);
      }
    }
  }
  if (TooSmall > 0) Skipped.push_back(std::to_string(TooSmall) + " photos " + kTooSmall);
  return Photos;
}

// ======== Cases ========

// Everything one photo's cases share; one per worker and photo.
struct TPhotoRun {
  const TOptions& Options;
  const std::vector<TPhoto>& Photos;
  std::size_t Index = 0;
  TPicture Original;
  TJpegRecover& Engine;

  const TPhoto& Photo() const { return Photos[Index]; }
};

// A seed of its own for every case, so that the damage does not depend on which worker runs it.
std::uint64_t CaseSeed(std::uint64_t Seed, const std::string& Photo, const TDamage& Damage) {
  std::uint64_t Hash = 14695981039346656037ull ^ (Seed * 0x9E3779B97F4A7C15ull);
  std::string Key = Photo;
  Key.append("|").append(DamageKindName(Damage.Kind)).append("|");
  Key.append(std::to_string(Damage.DepthPercent)).append("|").append(std::to_string(Damage.Count));
  for (const unsigned char c : Key)
    Hash = (Hash ^ c) * 1099511628211ull;
  return Hash;
}

// Another damageable photo, picked at random; the photo itself when there is no other.
const TPhoto& ForeignPhoto(const TPhotoRun& Run, TRandom& Random) {
  std::vector<std::size_t> Others;
  for (std::size_t i = 0; i < Run.Photos.size(); ++i)
    if (i != Run.Index && Run.Photos[i].Damageable) Others.push_back(i);
  if (Others.empty()) return Run.Photo();
  return Run.Photos[Others[Random() % Others.size()]];
}

// For a photo cut off: whether the repaired picture is the original's above the last whole MCU
// row in front of the cut. That row is found in libjpeg's own decode of the cut-off file, which
// shows the original down to the MCU row the cut runs through (the MCU row above it may differ in
// its last pixel row, which chroma upsampling mixes with the row below).
void MeasureAboveCut(const TPhotoRun& Run, const TPicture& Damaged, const TPicture& Repaired,
                     TCaseResult& Case) {
  const int McuHeight = std::max(Run.Original.McuHeight, 1);
  const int CutRow = FirstDifferentRow(Run.Original, Damaged) / McuHeight;
  Case.RowsAboveCut = std::max(CutRow - 1, 0) * McuHeight;
  Case.AboveCutUnchanged =
      FirstDifferentRow(Run.Original, Repaired) >= Case.RowsAboveCut && !Repaired.Failed;
}

// The PSNR of the damaged and the repaired picture below the damage, the warnings of the
// repaired decode and the verdict.
void MeasureDamageCase(const TPhotoRun& Run, const TDamagedPhoto& Damaged, TConstBytes Repaired,
                       TCaseResult& Case) {
  const int FirstRow = FirstRowBelowDamage(Run.Photo().Scan, Damaged.FirstOffset,
                                           Run.Original.Height, Run.Original.McuHeight);
  const TPicture DamagedPicture = MeasurablePicture(DecodeRgb(Damaged.Bytes), Run.Original);
  Case.PsnrDamaged = Psnr(Run.Original, DamagedPicture, FirstRow);
  // An output equal to its input through the end marker decodes to the same picture.
  const TPicture RepairedPicture =
      Case.Changed ? MeasurablePicture(DecodeRgb(Repaired), Run.Original) : DamagedPicture;
  Case.PsnrRepaired = Psnr(Run.Original, RepairedPicture, FirstRow);
  Case.Warnings = RepairedPicture.Warnings;
  Case.Class = VerdictName(Classify(Case.PsnrDamaged, Case.PsnrRepaired));
  if (Case.Kind == DamageKindName(TDamageKind::Truncate))
    MeasureAboveCut(Run, DamagedPicture, RepairedPicture, Case);
}

void WriteWholeFile(const fs::path& Path, TConstBytes Bytes) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char*>(Bytes.data()),
            static_cast<std::streamsize>(Bytes.size()));
  if (!Out) throw std::runtime_error("cannot write " + Path.string());
}

// Writes the damaged and the repaired file of a case into Folder, named after the photo's path
// and the damage, for a look at what the repair did.
void SaveCase(const std::string& Folder, const TCaseResult& Case, TConstBytes Damaged,
              TConstBytes Repaired) {
  std::string Stem = Case.Photo;
  std::replace(Stem.begin(), Stem.end(), '/', '_');
  Stem += "." + Case.Kind + "." + std::to_string(Case.Depth) + "." + std::to_string(Case.Count);
  fs::create_directories(Folder);
  WriteWholeFile(fs::path(Folder) / (Stem + ".damaged.jpg"), Damaged);
  WriteWholeFile(fs::path(Folder) / (Stem + ".repaired.jpg"), Repaired);
}

// How a stream decodes, in a few letters: clean, in place, consistent, damaged or not judged,
// then the inner events, the MCUs missing at the end and the MCUs decoded without an event.
std::string DescribeHealth(const vantrel::TScanHealth& h) {
  const char* Tier = !h.Judged            ? "N"
                     : h.Clean            ? "C"
                     : h.EndExact         ? "P"
                     : h.InnerEvents == 0 ? "S"
                                          : "D";
  return std::string(Tier) + "/e" + std::to_string(h.InnerEvents) + "/m" +
         std::to_string(h.ExpectedMcus - h.DecodedMcus) + "/g" + std::to_string(h.GoodMcus) + "/l" +
         std::to_string(h.BytesLeft);
}

TCaseResult RunDamageCase(TPhotoRun& Run, const TDamage& Damage) {
  TRandom Random(CaseSeed(Run.Options.Seed, Run.Photo().Name, Damage));
  const bool Foreign =
      Damage.Kind == TDamageKind::ForeignInsert || Damage.Kind == TDamageKind::ForeignReplace;
  const TPhoto& Source = Foreign ? ForeignPhoto(Run, Random) : Run.Photo();
  const TDamagedPhoto Damaged =
      MakeDamage(Run.Photo().Bytes, Run.Photo().Scan, Damage, Source.Bytes, Random);
  const TPipelineRun Repair = RunPipeline(Run.Engine, Damaged.Bytes, Run.Options.Policy);

  TCaseResult Case;
  Case.Photo = Run.Photo().Name;
  Case.Kind = DamageKindName(Damage.Kind);
  Case.Variant = Foreign ? Source.Name : "-";
  Case.Depth = Damage.DepthPercent;
  Case.Count = Damage.Count;
  Case.Changed = !SameThroughEndMarker(Repair.Output, Damaged.Bytes);
  Case.Exact = SameThroughEndMarker(Repair.Output, Run.Photo().Bytes);
  Case.Edits = Repair.Edits;
  Case.HealthDamaged = DescribeHealth(vantrel::JudgeStream(Damaged.Bytes));
  Case.HealthRepaired = DescribeHealth(vantrel::JudgeStream(Repair.Output));
  MeasureDamageCase(Run, Damaged, Repair.Output, Case);
  if (!Run.Options.SaveWorse.empty() && Case.Class == VerdictName(TVerdict::Worse))
    SaveCase(Run.Options.SaveWorse, Case, Damaged.Bytes, Repair.Output);
  return Case;
}

// An intact input through the pipeline: kept when the output equals it through its end marker.
// Input is the picture the input decodes to, when the caller has it at hand.
TCaseResult RunIntactCase(TPhotoRun& Run, const std::string& Variant, TConstBytes Bytes,
                          const TPicture* Input) {
  const TPipelineRun Repair = RunPipeline(Run.Engine, Bytes, Run.Options.Policy);
  TCaseResult Case;
  Case.Photo = Run.Photo().Name;
  Case.Kind = kIntactKind;
  Case.Variant = Variant;
  Case.Changed = !SameThroughEndMarker(Repair.Output, Bytes);
  Case.Exact = !Case.Changed;
  Case.Class = Case.Changed ? "altered" : "kept";
  Case.Edits = Repair.Edits;
  if (Case.Changed) {
    const TPicture Decoded = Input != nullptr ? TPicture{} : DecodeRgb(Bytes);
    const TPicture& Reference = Input != nullptr ? *Input : Decoded;
    const TPicture Output = MeasurablePicture(DecodeRgb(Repair.Output), Reference);
    Case.PsnrRepaired = Reference.Failed ? 0 : Psnr(Reference, Output, 0);
    Case.Warnings = Output.Warnings;
  } else if (Input != nullptr) {
    Case.Warnings = Input->Warnings;
  }
  return Case;
}

void RunDamageCases(TPhotoRun& Run, std::vector<TCaseResult>& Cases) {
  for (const TDamageKind Kind : Run.Options.Kinds) {
    const std::vector<int> Counts = CountsSectors(Kind) ? Run.Options.Sectors
                                    : Kind == TDamageKind::Bits
                                        ? std::vector<int>{Run.Options.Flips}
                                        : std::vector<int>{0};
    for (const int Count : Counts)
      for (const int Depth : Run.Options.Depths)
        Cases.push_back(RunDamageCase(Run, TDamage{Kind, Depth, Count}));
  }
}

// The photo as it is, its re-encodes (photo i takes its turn of the encoding product, so that
// the photos together cover it), and its lossless transcode.
void RunIntactCases(TPhotoRun& Run, std::vector<TCaseResult>& Cases) {
  Cases.push_back(RunIntactCase(Run, "as-is", Run.Photo().Bytes, &Run.Original));
  static const std::vector<TEncoding> Product = EncodingProduct();
  const std::size_t Limit = static_cast<std::size_t>(Run.Options.ReencodeLimit);
  for (std::size_t j = 0; j < std::min(Limit, Product.size()); ++j) {
    const TEncoding& Encoding = Product[(Run.Index * Limit + j) % Product.size()];
    const TByteVector Encoded = Encode(Run.Original, Encoding);
    if (!Encoded.empty()) Cases.push_back(RunIntactCase(Run, Encoding.Name(), Encoded, nullptr));
  }
  const TByteVector Optimized = LosslessOptimize(Run.Photo().Bytes);
  if (!Optimized.empty())
    Cases.push_back(RunIntactCase(Run, "lossless-opt", Optimized, &Run.Original));
}

struct TPhotoOutcome {
  std::vector<TCaseResult> Cases;
  std::string Skipped;  // why the photo gave no cases; empty when it did
};

TPhotoOutcome RunPhoto(const TOptions& Options, const std::vector<TPhoto>& Photos,
                       std::size_t Index, TJpegRecover& Engine) {
  TPhotoOutcome Outcome;
  TPhotoRun Run{Options, Photos, Index, DecodeRgb(Photos[Index].Bytes), Engine};
  if (Run.Original.Failed) {
    Outcome.Skipped = Photos[Index].Name + ": libjpeg cannot decode it";
    return Outcome;
  }
  if (Run.Photo().Damageable) RunDamageCases(Run, Outcome.Cases);
  if (Options.Intact) RunIntactCases(Run, Outcome.Cases);
  return Outcome;
}

// ======== Workers ========

// Runs every photo on Options.Jobs threads, each with its own engine, the largest photos first;
// the outcomes stand in the photos' order.
std::vector<TPhotoOutcome> RunAll(const TOptions& Options, const std::vector<TPhoto>& Photos) {
  std::vector<std::size_t> Order(Photos.size());
  for (std::size_t i = 0; i < Order.size(); ++i)
    Order[i] = i;
  std::stable_sort(Order.begin(), Order.end(), [&](std::size_t a, std::size_t b) {
    return Photos[a].Bytes.size() > Photos[b].Bytes.size();
  });
  std::vector<TPhotoOutcome> Outcomes(Photos.size());
  std::atomic<std::size_t> Next{0};
  std::mutex ProgressLock;
  const auto Work = [&] {
    TJpegRecover Engine;
    for (std::size_t k = Next++; k < Order.size(); k = Next++) {
      const std::size_t i = Order[k];
      try {
        Outcomes[i] = RunPhoto(Options, Photos, i, Engine);
      } catch (const std::exception& Error) {
        Outcomes[i].Skipped = Photos[i].Name + ": " + Error.what();
      }
      const std::lock_guard<std::mutex> Lock(ProgressLock);
      std::cerr << "[" << k + 1 << "/" << Order.size() << "] " << Photos[i].Name << "\n";
    }
  };
  std::vector<std::thread> Workers;
  Workers.reserve(static_cast<std::size_t>(Options.Jobs));
  for (int j = 0; j < Options.Jobs; ++j)
    Workers.emplace_back(Work);
  for (std::thread& Worker : Workers)
    Worker.join();
  return Outcomes;
}

void WriteTsv(const std::string& Path, const std::vector<TCaseResult>& Cases) {
  std::ofstream Out(Path);
  if (!Out) throw std::runtime_error("cannot write " + Path);
  WriteTsvHeader(Out);
  for (const TCaseResult& Case : Cases)
    WriteTsvLine(Out, Case);
}

void PrintRunHeader(const TOptions& Options, const std::vector<TPhoto>& Photos, double Seconds) {
  const auto Damageable =
      std::count_if(Photos.begin(), Photos.end(), [](const TPhoto& p) { return p.Damageable; });
  std::cout << "Repair experiment: " << Photos.size() << " photos (" << Damageable
            << " damaged), seed " << Options.Seed << ", " << Options.Jobs << " jobs, "
            << std::lround(Seconds) << " s\n\n";
}

int Run(const TOptions& Options) {
  const auto Start = std::chrono::steady_clock::now();
  std::vector<std::string> Skipped;
  const std::vector<TPhoto> Photos = LoadPhotos(Options, Skipped);
  std::vector<TCaseResult> Cases;
  for (TPhotoOutcome& Outcome : RunAll(Options, Photos)) {
    if (!Outcome.Skipped.empty()) Skipped.push_back(Outcome.Skipped);
    std::move(Outcome.Cases.begin(), Outcome.Cases.end(), std::back_inserter(Cases));
  }
  if (!Options.TsvPath.empty()) WriteTsv(Options.TsvPath, Cases);
  const std::chrono::duration<double> Elapsed = std::chrono::steady_clock::now() - Start;
  PrintRunHeader(Options, Photos, Elapsed.count());
  PrintSummary(std::cout, Cases);
  std::cout << "\nSkipped:" << (Skipped.empty() ? " none" : "") << "\n";
  for (const std::string& Line : Skipped)
    std::cout << "  " << Line << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::find(argv + 1, argv + argc, std::string("--help")) != argv + argc) {
    std::cout << kUsage;
    return 0;
  }
  try {
    return Run(ParseOptions(argc, argv));
  } catch (const std::invalid_argument& Error) {
    std::cerr << "repair_experiment: " << Error.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& Error) {
    std::cerr << "repair_experiment: " << Error.what() << "\n";
    return 1;
  }
}
