// Embedded images: the marker census, the SOI/EOI pairing, the sector-aligned Exif pass, the
// structure test of a candidate and the copy with its FlashPix join.

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "ByteAccess.h"
#include "FlashPix.h"
#include "JPEGRecover.h"
#include "JpegHeader.h"
#include "Segments.h"

namespace vantrel {

namespace {

constexpr std::uint8_t kSawSof0 = 1;
constexpr std::uint8_t kSawDqt = 2;
constexpr std::uint8_t kSawDht = 4;
constexpr std::uint8_t kSawAllTables = kSawSof0 | kSawDqt | kSawDht;

// Room for the images of a file beyond twice its size: thumbnails nested in previews.
constexpr std::int64_t kEmbeddedCopySlack = 1 << 20;

enum class THeaderStep { Next, Soi, Eoi, Sos, Reject };

struct TStepResult {
  THeaderStep Kind = THeaderStep::Reject;
  std::int64_t Next = 0;
  std::uint8_t Saw = 0;
};

// The walks of a candidate's header take one step at a time (THeaderWalks remembers every
// position it visits) and give up at anything that is no marker.
constexpr vantrel::TWalkRules kHeaderWalk{};

// One step of a candidate's header walk at pos; the SOI and EOI rules depend on the walk's state
// and are left to the caller.
TStepResult HeaderStep(TBytes b, std::int64_t pos) {
  const vantrel::TMarker m = vantrel::ReadMarker(b, pos, vantrel::Size(b), kHeaderWalk);
  if (m.Stop != vantrel::TWalkEnd::kNone) return {};
  switch (m.Code) {
    case 0xD8:
      return {THeaderStep::Soi, m.Next, 0};
    case 0xD9:
      return {THeaderStep::Eoi, m.Next, 0};
    case 0xDA:
      return {THeaderStep::Sos, pos, 0};
    case 0xC0:
      if (!vantrel::IsBaselineColourFrame(b, pos)) return {};
      return {THeaderStep::Next, m.Next, kSawSof0};
    case 0xC4:
      return {THeaderStep::Next, m.Next, kSawDht};
    case 0xDB:
      return {THeaderStep::Next, m.Next, kSawDqt};
    default:
      return {THeaderStep::Next, m.Next, 0};
  }
}

// Where the header walk of an SOI leads when nothing bounds it: the SOS marker it reaches (or -1)
// and the segments it noted on the way. A candidate (s, e) is accepted exactly when the walk from
// s reaches an SOS in front of e having noted SOF0, DQT and DHT, because a bounded walk takes the
// same steps as the unbounded one until it runs into its end. Every position a walk visits is
// remembered, so SOIs whose walks join share the rest of it and no segment is walked twice.
class THeaderWalks {
 public:
  explicit THeaderWalks(TBytes buffer) : FBuffer(buffer) {}

  struct TOutcome {
    std::int64_t SosPos = -1;
    std::uint8_t Saw = 0;
  };

  // The walk that follows an SOI, starting at pos (an SOI was already seen).
  TOutcome AfterSoi(std::int64_t pos) {
    FPath.clear();
    TOutcome tail;
    const std::int64_t n = vantrel::Size(FBuffer);
    while (pos < n) {
      if (auto known = FKnown.find(pos); known != FKnown.end()) {
        tail = known->second;
        break;
      }
      const TStepResult step = HeaderStep(FBuffer, pos);
      if (step.Kind == THeaderStep::Next) {
        FPath.push_back({pos, step.Saw});
        pos = step.Next;
        continue;
      }
      if (step.Kind == THeaderStep::Sos) tail.SosPos = pos;
      FPath.push_back({pos, 0});
      break;
    }
    // Fill in every visited position from the end of the walk backwards.
    std::uint8_t saw = tail.Saw;
    for (auto it = FPath.rbegin(); it != FPath.rend(); ++it) {
      saw |= it->Saw;
      FKnown[it->Pos] = {tail.SosPos, tail.SosPos >= 0 ? saw : std::uint8_t{0}};
    }
    if (FPath.empty()) return tail;
    return FKnown[FPath.front().Pos];
  }

 private:
  struct TVisit {
    std::int64_t Pos;
    std::uint8_t Saw;
  };
  TBytes FBuffer;
  std::unordered_map<std::int64_t, TOutcome> FKnown;
  std::vector<TVisit> FPath;
};

struct TSoiRecord {
  std::int64_t Pos = 0;
  bool ExifAligned = false;
  bool Taken = false;
};

// Bytes tested with one branch: four blocks of 16.
constexpr std::int64_t kStride = 4 * sizeof(TByteBlock);

// Lanes set for the bytes of the 16 at p that are 0xFF followed by the given code. Reads the byte
// behind the 16 too.
TByteBlock MarkersIn(const std::uint8_t* p, std::uint8_t code) {
  return Lanes(LoadBlock(p) == 0xFF) & Lanes(LoadBlock(p + 1) == code);
}

// Whether Test finds a lane in one of the four blocks of a stride at p.
template <typename TTest>
bool AnyInStride(const std::uint8_t* p, TTest test) {
  constexpr std::int64_t kBlock = sizeof(TByteBlock);
  return AnyHighBit(test(p) | test(p + kBlock) | test(p + 2 * kBlock) | test(p + 3 * kBlock));
}

TByteBlock EoisIn(const std::uint8_t* p) {
  return MarkersIn(p, 0xD9);
}

TByteBlock SoisOrEoisIn(const std::uint8_t* p) {
  return MarkersIn(p, 0xD8) | MarkersIn(p, 0xD9);
}

// The first FF D9 at a position in [from, last]; -1 when there is none. Strides are tested at
// once up to the one that holds it.
std::int64_t FindEoi(TBytes b, std::int64_t from, std::int64_t last) {
  from = std::max<std::int64_t>(from, 0);
  last = std::min(last, vantrel::Size(b) - 2);
  std::int64_t p = from;
  while (p + kStride - 1 <= last && !AnyInStride(b.data() + p, EoisIn))
    p += kStride;
  for (; p <= last; ++p) {
    if (b[static_cast<std::size_t>(p)] == 0xFF && b[static_cast<std::size_t>(p + 1)] == 0xD9)
      return p;
  }
  return -1;
}

// The SOI and EOI markers of a buffer, in order.
struct TMarkerCensus {
  std::vector<TSoiRecord> Sois;
  std::vector<std::int64_t> Eois;
};

// Notes the marker whose 0xFF is at p when it is an SOI or an EOI.
void NoteMarker(TBytes b, std::int64_t p, TMarkerCensus& census) {
  const std::uint8_t m = ByteAt(b, p + 1);
  if (m == 0xD8) {
    const bool aligned =
        p % TJpegRecover::kSectorSize == 0 && ByteAt(b, p + 2) == 0xFF && ByteAt(b, p + 3) == 0xE1;
    census.Sois.push_back({p, aligned, false});
  } else if (m == 0xD9) {
    census.Eois.push_back(p);
  }
}

// The SOI and EOI markers whose 0xFF lies in [from, stop). Strides with the byte behind them
// inside b are tested at once; only a stride with a hit is walked byte by byte.
TMarkerCensus TakeCensus(TBytes b, std::int64_t from, std::int64_t stop) {
  TMarkerCensus census;
  const std::int64_t n = vantrel::Size(b);
  std::int64_t p = from;
  for (; p + kStride <= stop && p + kStride < n; p += kStride) {
    if (!AnyInStride(b.data() + p, SoisOrEoisIn)) continue;
    for (std::int64_t q = p; q < p + kStride; ++q) {
      if (b[static_cast<std::size_t>(q)] == 0xFF) NoteMarker(b, q, census);
    }
  }
  for (; p < stop; ++p) {
    if (b[static_cast<std::size_t>(p)] == 0xFF) NoteMarker(b, p, census);
  }
  return census;
}

}  // namespace

TEmbeddedCheck TJpegRecover::CheckEmbeddedStream(TBytes Buffer, std::int64_t Start,
                                                 std::int64_t Length) const {
  TEmbeddedCheck result;
  result.SosOffset = Length + 1;
  const std::int64_t end = std::min(Start + Length - 1, vantrel::Size(Buffer));
  bool sawSoi = false;
  bool sawSos = false;
  std::uint8_t saw = 0;
  std::int64_t pos = Start;
  while (pos < end) {
    const TStepResult step = HeaderStep(Buffer, pos);
    switch (step.Kind) {
      case THeaderStep::Reject:
        return result;
      case THeaderStep::Soi:
        if (sawSoi) return result;
        sawSoi = true;
        break;
      case THeaderStep::Eoi:
        if (step.Next < end) return result;
        break;
      case THeaderStep::Sos:
        sawSos = true;
        result.SosOffset = pos + 1;
        break;
      case THeaderStep::Next:
        saw |= step.Saw;
        break;
    }
    if (sawSos) break;
    pos = step.Next;
  }
  result.Accepted = sawSoi && sawSos && saw == kSawAllTables;
  if (result.Accepted) {
    const std::int64_t eoi = FindEoi(Buffer, result.SosOffset, end - 1);
    if (eoi >= 0) result.StreamLength = eoi + 2 - Start;
  }
  return result;
}

void TJpegRecover::FindEmbeddedImages(TBytes Buffer, std::int64_t Start, std::int64_t Count) {
  ClearEmbeddedImages();
  const std::int64_t n = vantrel::Size(Buffer);
  const std::int64_t half = n / 2;

  // The census covers Start .. Start + Count - 1, clipped to the buffer.
  const std::int64_t stop = Count >= n - Start ? n : Start + Count;
  TMarkerCensus census = TakeCensus(Buffer, std::max<std::int64_t>(Start, 0), stop);
  std::vector<TSoiRecord>& sois = census.Sois;
  const std::vector<std::int64_t>& eois = census.Eois;

  // Images may nest, so their bytes can add up to more than the file; a file whose images would
  // add up to more than twice its size (and a little) is crafted, and what lies past that budget
  // is not copied. Without it, thousands of SOIs sharing one header would copy the file's square.
  const std::int64_t budget = 2 * n + kEmbeddedCopySlack;
  std::int64_t copied = 0;
  auto add = [&](std::int64_t start, std::int64_t length, std::int64_t sosRel) {
    if (copied + std::min(length, n - start) > budget) return;
    const std::int32_t before = FEmbeddedCount;
    AddEmbeddedImage(Buffer, start, length, sosRel);
    if (FEmbeddedCount > before) copied += FEmbedded.back().Stream->Size();
  };

  // Pairing: each SOI with the first EOI behind it that makes an acceptable candidate.
  THeaderWalks walks(Buffer);
  for (TSoiRecord& soi : sois) {
    const THeaderWalks::TOutcome walk = walks.AfterSoi(soi.Pos + 2);
    if (walk.SosPos < 0 || walk.Saw != kSawAllTables) continue;
    const auto eoi = std::upper_bound(eois.begin(), eois.end(), walk.SosPos);
    if (eoi == eois.end()) continue;
    const std::int64_t length = *eoi - soi.Pos + 2;
    if (length > half) continue;
    add(soi.Pos, length, walk.SosPos + 1 - soi.Pos);
    soi.Taken = true;
  }

  // Sector-aligned Exif starts whose EOI is missing or did not pair: each reaches up to the next
  // such start behind it, or to the end.
  std::int64_t limit = stop;
  for (auto soi = sois.rbegin(); soi != sois.rend(); ++soi) {
    if (!soi->ExifAligned) continue;
    if (soi->Taken || soi->Pos == 0) {
      limit = soi->Pos;
      continue;
    }
    const std::int64_t length = limit - soi->Pos;
    if (soi->Pos == FExifOffset && length > half) continue;
    const TEmbeddedCheck check = CheckEmbeddedStream(Buffer, soi->Pos, length);
    if (check.Accepted) {
      add(soi->Pos, length, check.SosOffset - soi->Pos);
      soi->Taken = true;
    }
    limit = soi->Pos;
  }
}

void TJpegRecover::AddEmbeddedImage(TBytes Buffer, std::int64_t Start, std::int64_t Length,
                                    std::int64_t SosRel) {
  const std::int64_t available = vantrel::Size(Buffer) - Start;
  if (Start < 0 || available <= 0) return;
  std::int64_t n = std::min(available, Length);
  if (n <= 0) return;
  // FlashPix join: the continuation segments that interrupt the image data are cut. The search
  // starts four bytes into the SOS segment, so FlashPix segments among the header segments stay.
  auto stream = std::make_unique<TMemoryStream>(
      Buffer.subspan(static_cast<std::size_t>(Start), static_cast<std::size_t>(n)));
  stream->SetSize(vantrel::StripFlashPixHeads(stream->Bytes(), n, SosRel + 4));
  stream->Seek(0);

  vantrel::TJpegHeaderFacts facts;
  if (!vantrel::ReadJpegHeader(stream->Bytes(), facts)) return;
  FEmbedded.push_back({std::move(stream), facts.Width, facts.Height});
  FEmbeddedCount = static_cast<std::int32_t>(FEmbedded.size());
}

void TJpegRecover::ClearEmbeddedImages() {
  FEmbedded.clear();
  FEmbeddedCount = 0;
}

const TMemoryStream* TJpegRecover::GetEmbeddedImageStream(std::int32_t i) const {
  if (i < 0 || i >= FEmbeddedCount) return nullptr;
  return FEmbedded[static_cast<std::size_t>(i)].Stream.get();
}

TEmbeddedImageInfo TJpegRecover::GetEmbeddedImageInfo(std::int32_t i) const {
  const TMemoryStream* stream = GetEmbeddedImageStream(i);
  if (stream == nullptr) return {};
  const TEmbeddedImage& image = FEmbedded[static_cast<std::size_t>(i)];
  return {stream->Size(), image.Width, image.Height};
}

}  // namespace vantrel
