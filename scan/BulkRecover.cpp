#include "BulkRecover.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "FileTypes.h"
#include "ScanHealth.h"

namespace vantrel {

namespace {

constexpr std::array<const char*, 17> kDefaultSlots = {"JPG", "TIF", "CRW", "CR2", "NEF", "RAW",
                                                       "PEF", "RAF", "X3F", "ORF", "SRF", "MRW",
                                                       "DCR", "THM", "JPE", "K25", "DNG"};

std::string SlotText(const std::array<char, 3>& slot) {
  const auto end = std::find(slot.begin(), slot.end(), '\0');
  return std::string(slot.begin(), end);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Closes a directory listing on every path out of a walk level.
struct TListing {
  DIR* Dir;
  explicit TListing(const std::string& path) : Dir(::opendir(path.c_str())) {}
  ~TListing() {
    if (Dir != nullptr) ::closedir(Dir);
  }
  TListing(const TListing&) = delete;
  TListing& operator=(const TListing&) = delete;
};

}  // namespace

// What all levels of one walk share.
struct TBulkRecover::TWalk {
  const TBulkScanCallback& Callback;
  bool IncludeSubfolders = false;
  TBulkImageInfo Info;
  TDynamicByteArray Bytes;  // the file being processed; kept for the next file until the walk ends
  int Heartbeat = 0;
  // (device, inode) of every folder on the current walk path, so that link loops end.
  std::vector<std::pair<dev_t, ino_t>> Path;
};

TBulkRecover::TBulkRecover() : TBulkRecover(SystemFileReader()) {}

TBulkRecover::TBulkRecover(const TFileReader& Reader) : FReader(&Reader) {
  SetExtensions(std::vector<std::string>(kDefaultSlots.begin(), kDefaultSlots.end()));
  FCount = 0;
  FMaxFileSize = kDefaultMaxFileSize;
  FRemoveTrailingGarbage = true;
}

void TBulkRecover::SetExtensions(const std::vector<std::string>& Extensions) {
  for (auto& slot : FExtensions)
    slot = {' ', ' ', ' '};
  const std::size_t count = std::min<std::size_t>(Extensions.size(), kSlotCount);
  for (std::size_t i = 0; i < count; ++i) {
    auto& slot = FExtensions[i];
    slot = {'\0', '\0', '\0'};
    std::copy_n(Extensions[i].begin(), std::min<std::size_t>(Extensions[i].size(), 3),
                slot.begin());
  }
}

bool TBulkRecover::MatchesExtension(const std::string& FileName) const {
  const std::string ext = UpperExtension(FileName);
  return std::any_of(FExtensions.begin(), FExtensions.end(), [&](const auto& slot) {
    const std::string text = SlotText(slot);
    if (text == "   ") return false;  // an unused slot matches no file
    return ExtensionOfType(ext, text) || text == kAllFilesType;
  });
}

bool TBulkRecover::LoadWholeFile(const std::string& FileName, TDynamicByteArray& Bytes) {
  const TWholeFileRead read = ReadWholeFile(SystemFileReader(), FileName, Bytes);
  if (!read.Error.empty()) throw EScanReadError("Cannot read file " + FileName + ": " + read.Error);
  return read.Opened && read.Whole;
}

void TBulkRecover::ClearImageInfo(TBulkImageInfo& Info) {
  Info.FileName.clear();
  Info.UnreadableSectors.clear();
  Info.ReadProblem.clear();
  Info.Edits.clear();
  Info.ExifStreamTaken = false;
  Info.Stream.reset();
  Info.Thumbnails.clear();
  Info.ThumbnailCount = 0;
}

void TBulkRecover::PutLargestThumbnailFirst(TBulkImageInfo& Info) {
  std::int64_t largest = 0;  // the running maximum starts at 0 with no index
  int best = -1;
  const int count = std::min<int>(Info.ThumbnailCount, static_cast<int>(Info.Thumbnails.size()));
  for (int i = 0; i < count; ++i) {
    const auto& t = Info.Thumbnails[static_cast<std::size_t>(i)];
    const std::int64_t area = static_cast<std::int64_t>(t.Width) * t.Height;
    if (area > largest) {
      largest = area;
      best = i;
    }
  }
  if (best > 0) std::swap(Info.Thumbnails[0], Info.Thumbnails[static_cast<std::size_t>(best)]);
}

std::int32_t TBulkRecover::ScanFolder(const std::string& Folder, bool IncludeSubfolders,
                                      std::int32_t MaxFiles, std::int32_t SkipFiles,
                                      const TBulkScanCallback& Callback) {
  if (!IsDirectory(Folder)) return kFolderMissing;
  FAbort = 0;
  FSkipCount = SkipFiles >= 1 ? SkipFiles : 0;
  FMaxCount = (MaxFiles >= 1 ? MaxFiles : kUnlimitedFiles) + FSkipCount;
  FCount = 0;

  TWalk walk{Callback, IncludeSubfolders, {}, {}, 0, {}};
  FEngine = std::make_unique<TJpegRecover>();
  // The engine, the working record's streams and the file buffer go on every way out, an
  // exception included.
  struct TRelease {
    TBulkRecover& Scanner;
    TWalk& Walk;
    ~TRelease() {
      Scanner.FEngine.reset();
      ClearImageInfo(Walk.Info);
      TDynamicByteArray().swap(Walk.Bytes);
    }
  } release{*this, walk};
  return WalkFolder(Folder, walk);
}

std::int32_t TBulkRecover::WalkFolder(std::string Folder, TWalk& Walk) {
  if (Folder.size() > 1 && Folder.back() == '/') Folder.pop_back();
  TListing listing(Folder);
  struct stat self {};
  if (listing.Dir != nullptr && ::fstat(::dirfd(listing.Dir), &self) == 0) {
    Walk.Path.emplace_back(self.st_dev, self.st_ino);
    ListEntries(Folder, listing.Dir, Walk);
    Walk.Path.pop_back();
  }
  if (FAbort != 0) return kAborted;
  if (FCount >= FMaxCount) return kMaximumReached;
  return kScanCompleted;
}

void TBulkRecover::ListEntries(const std::string& Folder, DIR* Dir, TWalk& Walk) {
  while (const dirent* entry = ::readdir(Dir)) {
    const std::string name = entry->d_name;
    const std::string path = JoinPath(Folder, name);
    // Entries that are neither files nor folders once links are followed (FIFOs, sockets,
    // devices, dangling links) are treated like system files: not listed, never opened.
    struct stat st {};
    const bool known = ::stat(path.c_str(), &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
      if (Walk.IncludeSubfolders && name != "." && name != ".." && !OnWalkPath(Walk, st) &&
          WalkFolder(path, Walk) != kScanCompleted) {
        return;
      }
    } else if (known && S_ISREG(st.st_mode)) {
      if (MatchesExtension(name)) {
        ProcessFile(path, st.st_size, Walk);
        if (FAbort != 0) return;
      } else if (++Walk.Heartbeat > kHeartbeatEvery) {
        ClearImageInfo(Walk.Info);
        Walk.Callback(-1, Walk.Info, FAbort);
        if (FAbort != 0) return;
        Walk.Heartbeat = 0;
      }
    }
    if (FCount >= FMaxCount) return;
  }
}

void TBulkRecover::ProcessFile(const std::string& FileName, std::int64_t ListedSize, TWalk& Walk) {
  TBulkImageInfo& info = Walk.Info;
  ClearImageInfo(info);
  info.FileName = FileName;
  info.Status = 0;
  info.StreamSize = 0;
  info.Width = 0;
  info.Height = 0;
  info.AnalysisResult = 0;

  if (ListedSize > FMaxFileSize) {
    info.AnalysisResult = kTooLarge;
    Walk.Callback(-1, info, FAbort);
  } else if (!ReadFile(FileName, Walk.Bytes, info)) {
    info.AnalysisResult = kUnreadable;
    Walk.Callback(-1, info, FAbort);
  } else {
    FEngine->Reset();
    if (IsMainImageName(FileName)) RunMainImageBranch(Walk.Bytes, info);
    FindEmbedded(Walk.Bytes, info);
    if (info.Stream != nullptr || info.ThumbnailCount != 0) {
      ++FCount;
      if (FCount <= FSkipCount) {
        Walk.Callback(-2, info, FAbort);
      } else {
        PutLargestThumbnailFirst(info);
        Walk.Callback(FCount, info, FAbort);
      }
    } else {
      Walk.Callback(-1, info, FAbort);
    }
  }
}

bool TBulkRecover::ReadFile(const std::string& FileName, TDynamicByteArray& Bytes,
                            TBulkImageInfo& Info) const {
  const TWholeFileRead read = ReadWholeFile(*FReader, FileName, Bytes);
  Info.UnreadableSectors = read.UnreadableSectors;
  Info.ReadProblem = ReadProblemText(FileName, read);
  return read.Opened && read.Whole && !read.NothingReadable();
}

void TBulkRecover::KeepRepairFacts(TBulkImageInfo& Info) const {
  const std::span<const TRepairEdit> edits = FEngine->Edits();
  Info.Edits.assign(edits.begin(), edits.end());
  Info.ExifStreamTaken = FEngine->ExifOffset() > 0;
  Info.HeaderRebuilt = FEngine->HeaderRebuilt();
}

void TBulkRecover::RunMainImageBranch(const TDynamicByteArray& Bytes, TBulkImageInfo& Info) {
  Info.AnalysisResult = FEngine->AnalyseStream(Bytes, TPixelPoint{0, 0});
  if (Info.AnalysisResult != 0) return;
  Info.Stream = RepairMainImage(*FEngine, Bytes);
  KeepRepairFacts(Info);
  const TMeasuredImage measured = MeasureRepairedImage(*FEngine, Info.Stream.get());
  Info.StreamSize = measured.StreamSize;
  Info.Width = measured.Width;
  Info.Height = measured.Height;
  if (Info.StreamSize == 0) return;
  if (Info.StreamSize == Bytes.size()) {
    Info.Status = 1;
  } else {
    Info.Status = StreamIsPrefix(*Info.Stream, Bytes) ? 2 : 3;
  }
}

namespace {

// One stream the repair loop may deliver: its bytes, how it decodes, and how many edits of the
// list it carries.
struct TCandidate {
  std::unique_ptr<TMemoryStream> Stream;
  vantrel::TScanHealth Health;
  std::int32_t Edits = 0;
};

// The engine of a repair, and whether the source's scan was cut off before its end marker
// (TJpegRecover::CompletionOf). Only then is any candidate completed: a cut of the finder's that
// takes a stream's tail away leaves a scan without its end, and completing that would hide the
// picture the cut lost.
struct TRepairRun {
  TJpegRecover& Engine;
  bool CutOff = false;
};

// How Stream decodes as the repair can deliver it: a photo cut off gets its completion whichever
// candidate is delivered (CompleteCutOff), so it is ranked as its completion decodes when that
// decodes better. The candidates of a cut-off photo then differ in what they repaired in front of
// the cut, not in the cut they all share.
vantrel::TScanHealth DeliverableHealth(const TRepairRun& Run, TBytes Stream) {
  const vantrel::TScanHealth health = vantrel::JudgeStream(Stream);
  if (!Run.CutOff) return health;
  const std::optional<TRepairEdit> completion = Run.Engine.CompletionOf(Stream, health);
  std::vector<std::uint8_t> completed;
  if (!completion || Run.Engine.CompleteScan(Stream, completion->Param1, completed) != 0)
    return health;
  const vantrel::TScanHealth whole = vantrel::JudgeStream(completed);
  return vantrel::DecodesBetter(whole, health) ? whole : health;
}

TCandidate Judged(const TRepairRun& Run, std::unique_ptr<TMemoryStream> stream,
                  std::int32_t edits) {
  TCandidate c;
  c.Health = DeliverableHealth(Run, stream != nullptr ? stream->Bytes() : TBytes());
  c.Stream = std::move(stream);
  c.Edits = edits;
  return c;
}

// The number of edits in the list, an empty first cut included.
std::int32_t EditsInUse(const TJpegRecover& Engine) {
  return static_cast<std::int32_t>(Engine.Edits().size());
}

// The stream to deliver after the repair loop: the repair with every edit, the same less its
// realign, or the source, whichever decodes best (DecodesBetter); on a tie the one with fewer
// edits. Edited is the loop's last rebuild; Realigned the rebuild with the realign edit that the
// finish added, or nullptr. The edit list is cut to what the delivered stream carries.
// A source with a seam (SeamBehindZeroRuns) lost sectors that held picture data. Its repair is a
// cut with its realign: a cut alone would move the picture behind it, and is not delivered; the
// realigned repair is delivered on a tie where both end exactly.
TCandidate Deliver(const TRepairRun& Run, TCandidate Source, bool SourceSeam,
                   std::unique_ptr<TMemoryStream> Edited,
                   std::unique_ptr<TMemoryStream> Realigned = nullptr) {
  TJpegRecover& Engine = Run.Engine;
  const std::int32_t all = EditsInUse(Engine);
  const std::int32_t lessRealign = Realigned != nullptr ? all - 1 : all;
  TCandidate best = std::move(Source);
  if (Realigned != nullptr) {
    TCandidate full = Judged(Run, std::move(Realigned), all);
    if (full.Health.Clean) return full;
    TCandidate cut = Judged(Run, std::move(Edited), lessRealign);
    if (!SourceSeam && vantrel::DecodesBetter(cut.Health, best.Health)) best = std::move(cut);
    const bool tie = best.Edits == 0 && SourceSeam && full.Health.EndExact &&
                     !vantrel::DecodesBetter(best.Health, full.Health);
    if (tie || vantrel::DecodesBetter(full.Health, best.Health)) best = std::move(full);
  } else {
    TCandidate edited = Judged(Run, std::move(Edited), all);
    const bool cutAlone = SourceSeam && Engine.HasEditOfKind(TRepairEdit::kSectorCut);
    if (!cutAlone && vantrel::DecodesBetter(edited.Health, best.Health)) best = std::move(edited);
  }
  // The edit list tells what the delivered stream carries.
  Engine.KeepEdits(best.Edits);
  return best;
}

// Runs of whole sectors (1-based, as edits count them) behind the start of the scan data that
// hold nothing but zero bytes, the way storage loses data; at most Limit of them, in order.
std::vector<std::pair<std::int32_t, std::int32_t>> ZeroSectorRuns(TBytes Bytes,
                                                                  std::int64_t ScanStart,
                                                                  std::size_t Limit) {
  constexpr std::int64_t kSector = TJpegRecover::kSectorSize;
  std::vector<std::pair<std::int32_t, std::int32_t>> runs;
  const auto zero = [&](std::int64_t s) {
    const auto begin = Bytes.begin() + static_cast<std::ptrdiff_t>(s * kSector);
    return std::all_of(begin, begin + kSector, [](std::uint8_t b) { return b == 0; });
  };
  const std::int64_t sectors = static_cast<std::int64_t>(Bytes.size()) / kSector;
  for (std::int64_t s = (ScanStart + kSector - 1) / kSector; s < sectors && runs.size() < Limit;
       ++s) {
    if (!zero(s)) continue;
    std::int64_t end = s + 1;
    while (end < sectors && zero(end))
      ++end;
    runs.emplace_back(static_cast<std::int32_t>(s + 1), static_cast<std::int32_t>(end - s));
    s = end;
  }
  return runs;
}

// Whether the picture of Stream changes colour behind one of its runs of zeroed sectors: the DC
// steps that a realign measures across the row behind the run (RebuildShifted with no flat MCU)
// stand out from the picture's own changes. Zeroed storage leaves such a seam, since the DC
// differences the lost sectors held are missing from every block behind them. A flat area that
// the picture itself codes as zero bytes continues the rows above it and leaves none.
bool SeamBehindZeroRuns(TJpegRecover& Engine, TBytes Stream, std::int64_t ScanStart) {
  constexpr std::size_t kRuns = 8;  // each costs about one decode of the stream
  constexpr std::int64_t kSector = TJpegRecover::kSectorSize;
  for (const auto& [first, count] : ZeroSectorRuns(Stream, ScanStart, kRuns)) {
    const TMcuLocation behind =
        Engine.LocateMcuAtOffset(Stream, static_cast<std::int64_t>(first - 1 + count) * kSector);
    if (behind.Code != 0 || behind.McuAtOffset <= 0) continue;
    TShiftRequest request;
    request.Damage = Engine.McuOrigin(behind.McuAtOffset);
    request.MeasureStep = true;
    std::int16_t stepY = 0;
    std::int16_t stepCb = 0;
    std::int16_t stepCr = 0;
    std::vector<std::uint8_t> rebuilt;
    const std::int32_t code = Engine.RebuildShifted(
        Stream, static_cast<std::int64_t>(Stream.size()), request, stepY, stepCb, stepCr, rebuilt);
    if (code == 0 && (stepY != 0 || stepCb != 0 || stepCr != 0)) return true;
  }
  return false;
}

// When the repair decodes no better than its source, the finder's runs may join real damage
// with intact data that only looks suspicious (flat areas under optimised tables hold zero
// runs, and sectors between two suspicious ones join their run). Each run of zeroed sectors is
// then tried alone: cut, which gives inserted sectors back exactly, or else cut and realigned as
// the finish does it. The first cut that decodes clean on its own, or else the first trial that
// decodes better than the source, is delivered.
TCandidate TryZeroRuns(const TRepairRun& Run, TBytes Data, TCandidate Best) {
  TJpegRecover& Engine = Run.Engine;
  constexpr std::size_t kTrials = 8;  // each costs a few decodes of the stream
  const auto runs = ZeroSectorRuns(Best.Stream->Bytes(), Best.Health.ScanStart, kTrials);
  std::vector<TRepairEdit> bestEdits;
  const auto take = [&](TCandidate trial) {
    const std::span<const TRepairEdit> edits = Engine.Edits();
    bestEdits.assign(edits.begin(), edits.end());
    Best = std::move(trial);
  };
  const auto cut = [&](std::int32_t first, std::int32_t count) {
    Engine.KeepEdits(0);
    Engine.AddSectorCut(first, count);
    return Judged(Run, Engine.RebuildStream(Data), 1);
  };
  bool realigned = false;
  for (const auto& [first, count] : runs) {
    // One sector of zeros inserted into zeros of the picture's own is any one sector of the run.
    if (count > 1) {
      TCandidate one = cut(first, 1);
      if (one.Health.Clean) {
        take(std::move(one));
        break;
      }
    }
    TCandidate whole = cut(first, count);
    if (whole.Health.Clean) {
      take(std::move(whole));
      break;
    }
    if (realigned || whole.Stream == nullptr) continue;
    Engine.FinishRepair(whole.Stream->Bytes());
    if (EditsInUse(Engine) == 1) continue;
    TCandidate trial = Judged(Run, Engine.RebuildStream(Data), EditsInUse(Engine));
    if (!vantrel::DecodesBetter(trial.Health, Best.Health)) continue;
    take(std::move(trial));
    realigned = true;
  }
  Engine.KeepEdits(0);
  for (const TRepairEdit& edit : bestEdits)
    Engine.AddEdit(edit);
  return Best;
}

// Stream, which the engine's edit list describes, completed when the source's scan and its own
// were cut off before their end (FinishCutOff) and the completed stream decodes better; otherwise
// Stream as it is, and the edit list as it was.
std::unique_ptr<TMemoryStream> CompleteCutOff(const TRepairRun& Run, TBytes Data,
                                              std::unique_ptr<TMemoryStream> Stream) {
  TJpegRecover& Engine = Run.Engine;
  if (!Run.CutOff || Stream == nullptr || !Engine.FinishCutOff(Stream->Bytes())) return Stream;
  TCandidate completed = Judged(Run, Engine.RebuildStream(Data), EditsInUse(Engine));
  if (completed.Stream != nullptr &&
      vantrel::DecodesBetter(completed.Health, vantrel::JudgeStream(Stream->Bytes()))) {
    return std::move(completed.Stream);
  }
  Engine.KeepEdits(EditsInUse(Engine) - 1);
  return Stream;
}

}  // namespace

std::unique_ptr<TMemoryStream> TBulkRecover::RepairMainImage(TJpegRecover& Engine, TBytes Data,
                                                             const TRepairPolicy& Policy) {
  // The analysis rebuilds the header, or takes an Exif stream found further on, where the file's
  // own start breaks its rules; fill bytes in front of a marker are one such case that decoders
  // allow. A file that decodes cleanly as it stands is kept as it stands.
  if ((Engine.HeaderRebuilt() || Engine.ExifOffset() > 0) && vantrel::JudgeStream(Data).Clean) {
    Engine.KeepOwnStart();
    return Engine.RebuildStream(Data);
  }
  TDefect defect = Engine.FindDefect(Data);
  std::unique_ptr<TMemoryStream> unedited = Engine.RebuildStream(Data);
  const TRepairRun run{Engine,
                       unedited != nullptr && Engine.CompletionOf(unedited->Bytes()).has_value()};
  if (!defect.Found) return CompleteCutOff(run, Data, std::move(unedited));
  // Zero runs, text-like runs and odd tables also occur in intact photos (flat areas under
  // optimised Huffman tables, low-quality tables): a stream whose scans decode cleanly is left
  // as it is.
  TCandidate source = Judged(run, std::move(unedited), 0);
  // Zeroed sectors can also decode cleanly, when the picture behind them happens to fall back
  // into step: the seam they leave tells them from the picture's own flat areas.
  const bool seam = source.Health.Judged &&
                    SeamBehindZeroRuns(Engine, source.Stream->Bytes(), source.Health.ScanStart);
  if (source.Health.Clean && !seam && Policy.KeepCleanStreams)
    return CompleteCutOff(run, Data, std::move(source.Stream));
  // Ranked as what it is: a stream that decodes to its end in place, with damage inside.
  if (seam) source.Health.Clean = false;

  // Quantisation tables that decoders accept and that hold no zero are the encoder's choice,
  // however unusual their values (low qualities give values of 128 and more): the loop does not
  // judge them.
  const bool skipQuantCheck = Engine.SkipCheckDqt();
  Engine.SetSkipCheckDqt(skipQuantCheck || source.Health.Judged);
  if (Engine.SkipCheckDqt() != skipQuantCheck) defect = Engine.FindDefect(Data);

  // The stream as the last rebuild left it; the source itself until the first edit.
  std::unique_ptr<TMemoryStream> rebuilt;
  TBytes work = Data;
  while (defect.Found) {
    const std::int32_t before = EditsInUse(Engine);
    switch (defect.Kind) {
      case TDefect::kCut:
        Engine.AddSectorCut(defect.FirstSector, defect.LastSector - defect.FirstSector + 1);
        break;
      case TDefect::kPad:
        Engine.AddMarkerPad(defect.FirstSector);
        break;
      case TDefect::kHuffman:
        Engine.AddHuffmanRepair();
        break;
      default:
        Engine.AddQuantRepair();
        break;
    }
    if (EditsInUse(Engine) == before) break;  // the same defect would be found again
    rebuilt = Engine.RebuildStream(Data);
    work = rebuilt != nullptr ? rebuilt->Bytes() : TBytes();
    defect = Engine.FindDefect(work);
    if (Engine.EditCount() > kEditBudget) break;
  }
  const std::int32_t edits = EditsInUse(Engine);
  Engine.FinishRepair(work);
  Engine.SetSkipCheckDqt(skipQuantCheck);
  // Without a realign, rebuilding is a pure function of the edit list: the loop's last rebuild
  // is the repaired stream.
  if (!Policy.RankCandidates) {
    if (EditsInUse(Engine) == 0) return std::move(source.Stream);
    return EditsInUse(Engine) == edits ? std::move(rebuilt) : Engine.RebuildStream(Data);
  }
  TCandidate best =
      EditsInUse(Engine) == edits
          ? Deliver(run, std::move(source), seam, std::move(rebuilt))
          : Deliver(run, std::move(source), seam, std::move(rebuilt), Engine.RebuildStream(Data));
  if (best.Edits == 0 && best.Stream != nullptr) best = TryZeroRuns(run, Data, std::move(best));
  return CompleteCutOff(run, Data, std::move(best.Stream));
}

TBulkRecover::TMeasuredImage TBulkRecover::MeasureRepairedImage(TJpegRecover& Engine,
                                                                const TMemoryStream* Stream) {
  TMeasuredImage measured;
  if (Stream == nullptr) return measured;
  measured.StreamSize = static_cast<std::uint32_t>(Stream->Size());
  if (Engine.ReadFrameHeader(Stream->Bytes())) {
    measured.Width = Engine.Frame().Width;
    measured.Height = Engine.Frame().Height;
  }
  return measured;
}

bool TBulkRecover::StreamIsPrefix(const TMemoryStream& Stream, const TDynamicByteArray& Bytes) {
  const auto stream = Stream.Bytes();
  return Bytes.size() >= stream.size() && std::equal(stream.begin(), stream.end(), Bytes.begin());
}

void TBulkRecover::RecoverFile(const std::string& FileName, bool Repair, bool ExtractEmbedded,
                               TBulkImageInfo& Info) {
  Info = TBulkImageInfo{};
  FEngine = std::make_unique<TJpegRecover>();
  FEngine->SetRemoveTrailingGarbage(FRemoveTrailingGarbage);
  struct TRelease {
    TBulkRecover& Scanner;
    ~TRelease() { Scanner.FEngine.reset(); }
  } release{*this};
  TDynamicByteArray bytes;
  const TWholeFileRead read = ReadWholeFile(*FReader, FileName, bytes);
  if (read.NothingReadable())
    throw EScanReadError("Cannot read file " + FileName + ": " + read.Error);
  if (!read.Opened || !read.Whole) return;
  Info.FileName = FileName;
  Info.UnreadableSectors = read.UnreadableSectors;
  Info.ReadProblem = ReadProblemText(FileName, read);
  if (IsMainImageName(FileName) && FEngine->AnalyseStream(bytes, TPixelPoint{0, 0}) == 0) {
    Info.HeaderRebuilt = FEngine->HeaderRebuilt();
    if (Repair) {
      Info.Stream = RepairMainImage(*FEngine, bytes);
      KeepRepairFacts(Info);
      const TMeasuredImage measured = MeasureRepairedImage(*FEngine, Info.Stream.get());
      Info.StreamSize = measured.StreamSize;
      Info.Width = measured.Width;
      Info.Height = measured.Height;
    }
  }
  if (ExtractEmbedded) {
    FindEmbedded(bytes, Info);
    if (Info.ThumbnailCount > 0) PutLargestThumbnailFirst(Info);
  }
}

void TBulkRecover::FindEmbedded(const TDynamicByteArray& Bytes, TBulkImageInfo& Info) {
  const auto length = static_cast<std::int64_t>(Bytes.size());
  FEngine->FindEmbeddedImages(Bytes, 0, length);
  Info.ThumbnailCount = FEngine->EmbeddedCount();
  Info.Thumbnails.clear();
  for (std::int32_t i = 0; i < Info.ThumbnailCount; ++i) {
    const TEmbeddedImageInfo facts = FEngine->GetEmbeddedImageInfo(i);
    TBulkThumbnail thumbnail;
    thumbnail.Width = facts.Width;
    thumbnail.Height = facts.Height;
    thumbnail.Stream = std::make_unique<TMemoryStream>(FEngine->GetEmbeddedImageStream(i)->Bytes());
    thumbnail.Size = static_cast<std::uint32_t>(thumbnail.Stream->Size());
    Info.Thumbnails.push_back(std::move(thumbnail));
  }
}

bool TBulkRecover::OnWalkPath(const TWalk& Walk, const struct stat& Folder) {
  return std::find(Walk.Path.begin(), Walk.Path.end(),
                   std::make_pair(Folder.st_dev, Folder.st_ino)) != Walk.Path.end();
}

std::string ScanResultMessage(std::int32_t Result) {
  switch (Result) {
    case TBulkRecover::kAborted:
      return "Scanning aborted by user.";
    case TBulkRecover::kMaximumReached:
      return "Scanning stopped. Maximum number of file reached.";
    case TBulkRecover::kScanCompleted:
      return "Scanning completed.";
    case TBulkRecover::kFolderMissing:
      return "Folder does not exist.";
    default:
      return "Scanning aborted. Internal error: " + std::to_string(Result);
  }
}

}  // namespace vantrel
