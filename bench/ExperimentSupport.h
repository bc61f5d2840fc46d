#pragma once
// The measuring tools of the repair experiment (bench/repair_experiment.cpp), kept apart from its
// driver so that a test can use them too: where a stream's scan data lies, damage made to a copy
// of a photo at a depth of its scan, libjpeg-turbo decodes to RGB with an error manager of ours,
// the PSNR of the rows below a damage, re-encodes and a lossless transcode of a picture, and the
// repair pipeline exactly as the folder scanner runs it.
//
// Every function works on bytes the caller owns and returns new bytes; nothing is global, so
// workers on separate threads may call them at once. Randomness comes from the generator the
// caller passes, so a seeded generator gives the same damage on every run.

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "BulkRecover.h"

namespace vantrel::experiment {

using TByteVector = std::vector<std::uint8_t>;
using TConstBytes = std::span<const std::uint8_t>;
using TRandom = std::mt19937_64;

inline constexpr std::int64_t kSector = 512;  // the unit in which storage media lose data

// ---- Stream layout ----

// The entropy-coded data of a stream's first scan: from the byte behind the scan header up to the
// marker that ends it (not a restart marker), or to the end of the bytes when none does.
struct TScanSpan {
  std::int64_t Start = 0;
  std::int64_t End = 0;
  std::int64_t Length() const { return End - Start; }
};

// Walks the marker segments from the SOI by their lengths to the first SOS. Nullopt when the
// bytes do not start with SOI, a segment runs past the end, or no scan with data is found.
std::optional<TScanSpan> FindScan(TConstBytes Jpeg);
// The bytes through the EOI that ends the first scan; all of them when the stream has no scan or
// its scan ends otherwise. What stands behind that EOI is trailing data, not the picture.
TConstBytes ThroughEndMarker(TConstBytes Jpeg);
// True when both streams hold the same bytes through their end markers.
bool SameThroughEndMarker(TConstBytes A, TConstBytes B);

// ---- Damage ----

// Truncate: the file cut off at the depth (a card pulled out mid-write, a carving tool that
// stopped early); everything behind it is missing.
enum class TDamageKind { Zero, Lost, Random, ForeignInsert, ForeignReplace, Bits, Truncate };

// "zero", "lost", "random", "foreign-insert", "foreign-replace", "bits", "truncate".
std::string_view DamageKindName(TDamageKind Kind);
std::optional<TDamageKind> ParseDamageKind(std::string_view Name);
inline constexpr TDamageKind kAllDamageKinds[] = {
    TDamageKind::Zero,          TDamageKind::Lost,           TDamageKind::Random,
    TDamageKind::ForeignInsert, TDamageKind::ForeignReplace, TDamageKind::Bits,
    TDamageKind::Truncate};
// True for the kinds whose damage is measured in sectors rather than in flipped bits (a cut has
// no measure but its depth).
bool CountsSectors(TDamageKind Kind);

// The offset at DepthPercent of the scan data, rounded down to a sector boundary counted from the
// start of the file, and never in front of the first sector boundary inside the scan.
std::int64_t DamageOffset(const TScanSpan& Scan, int DepthPercent);

// Count sectors of the scan data from the middle of Other's scan, starting on a sector boundary
// of Other and moved back so that they lie inside its scan where it is long enough; fewer bytes
// when the scan is shorter. Empty when Other has no scan.
TByteVector ForeignSectors(TConstBytes Other, int Count);

// The single damage makers. Offsets are byte offsets into Bytes; the ranges are clipped to it.
void ZeroSectors(TByteVector& Bytes, std::int64_t Offset, int Count);
void RandomSectors(TByteVector& Bytes, std::int64_t Offset, int Count, TRandom& Random);
void LoseSectors(TByteVector& Bytes, std::int64_t Offset, int Count);
void InsertBytes(TByteVector& Bytes, std::int64_t Offset, TConstBytes Inserted);
void ReplaceBytes(TByteVector& Bytes, std::int64_t Offset, TConstBytes Replacement);
// Cuts Bytes off at Offset.
void CutOff(TByteVector& Bytes, std::int64_t Offset);
// Flips Count single bits at random byte offsets in [From, To); returns the lowest offset
// touched, or To when the range is empty.
std::int64_t FlipBits(TByteVector& Bytes, std::int64_t From, std::int64_t To, int Count,
                      TRandom& Random);

struct TDamage {
  TDamageKind Kind = TDamageKind::Zero;
  int DepthPercent = 50;
  int Count = 3;  // sectors, or flipped bits for TDamageKind::Bits
};

struct TDamagedPhoto {
  TByteVector Bytes;
  std::int64_t FirstOffset = 0;  // the first damaged byte, in the original's offsets
};

// A damaged copy of Photo (whose first scan is Scan). Foreign is the other photo whose scan data
// the foreign kinds take; the other kinds ignore it.
TDamagedPhoto MakeDamage(TConstBytes Photo, const TScanSpan& Scan, const TDamage& Damage,
                         TConstBytes Foreign, TRandom& Random);

// ---- Decoding and picture quality ----

// A stream decoded to 8-bit RGB by libjpeg-turbo. Failed when libjpeg stopped with an error
// (the pixels are then empty); Warnings counts the warnings of a decode that went through.
struct TPicture {
  bool Failed = true;
  int Width = 0;
  int Height = 0;
  int McuHeight = 0;  // pixel rows of an MCU row of the frame
  int Warnings = 0;
  TByteVector Rgb;
};

TPicture DecodeRgb(TConstBytes Jpeg);
// The first pixel row in which the two pictures differ: 0 when either failed or their sizes
// differ, their height when they are the same.
int FirstDifferentRow(const TPicture& A, const TPicture& B);
// Decoded as a quality measure sees it against Reference: a failed decode, or one of other
// dimensions, becomes a mid-grey picture of the reference's size (its warnings are kept).
TPicture MeasurablePicture(TPicture Decoded, const TPicture& Reference);

inline constexpr double kIdenticalPsnr = 99.0;  // the PSNR of identical samples, and its cap

// The PSNR in dB of Other against Reference over every RGB sample of rows FirstRow to the bottom,
// capped at kIdenticalPsnr. Both pictures must have the same size and not have failed.
double Psnr(const TPicture& Reference, const TPicture& Other, int FirstRow);

// The first row of the quality measure below a damage at Offset: the damage's fraction of the
// scan data times the height, rounded down to a whole MCU row, then one MCU row further; never
// below 0 and never past the last row.
int FirstRowBelowDamage(const TScanSpan& Scan, std::int64_t Offset, int Height, int McuHeight);

enum class TVerdict { Improved, Unchanged, Worse };
inline constexpr double kPsnrMargin = 0.1;  // dB: smaller differences are noise of the measure
TVerdict Classify(double PsnrDamaged, double PsnrRepaired);
std::string_view VerdictName(TVerdict Verdict);

// ---- Encoding ----

enum class TSampling { S444, S422, S420 };

struct TEncoding {
  int Quality = 75;
  TSampling Sampling = TSampling::S420;
  bool OptimizeCoding = false;
  int RestartRows = 0;       // restart interval in MCU rows; 0 without restart markers
  std::string Name() const;  // e.g. "q75 4:2:0 opt rst4rows"
};

// The product of qualities 20, 40, 60, 75, 90, 95, the three samplings, optimised Huffman tables
// off and on, and restart intervals of 0 and 4 MCU rows, in a fixed order.
std::vector<TEncoding> EncodingProduct();

// The picture encoded by libjpeg-turbo as a baseline JFIF stream; empty when libjpeg fails.
TByteVector Encode(const TPicture& Picture, const TEncoding& Encoding);
// The stream's coefficients written again with optimised Huffman tables and every COM and APPn
// segment copied, as `jpegtran -optimize -copy all` writes it; empty when libjpeg fails.
TByteVector LosslessOptimize(TConstBytes Jpeg);

// ---- The repair pipeline ----

struct TPipelineRun {
  bool Analysed = false;  // AnalyseStream gave 0; otherwise the output is the input as it was
  TByteVector Output;
  std::string Edits;  // the engine's edits in order, e.g. "cut 812+3,realign"; "-" for none
};

// The main-image branch of the folder scanner: Reset, trailing-data removal on, AnalyseStream,
// and RepairMainImage under Policy when the analysis gives 0.
TPipelineRun RunPipeline(TJpegRecover& Engine, TConstBytes Bytes, const TRepairPolicy& Policy = {});

}  // namespace vantrel::experiment
