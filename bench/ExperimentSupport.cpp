/*
 * Supplies the experiment's building blocks on raw JPEG bytes: locating the entropy-coded scan by
 * walking marker segments, damaging a copy of a photo at a sector-aligned depth into that scan,
 * decoding and re-encoding through libjpeg, measuring PSNR below the damage, and running the
 * repair engine. FindScan's span feeds DamageOffset and MakeDamage. MakeDamage's FirstOffset feeds
 * FirstRowBelowDamage, and the row it gives bounds the Psnr that Classify turns into a verdict.
 * The three libjpeg drivers run behind the setjmp escape of InstallJpegErrors, and buffers from
 * libjpeg's memory destination are copied and freed by TakeBuffer.
 */
#include "ExperimentSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "BulkRecover.h"
#include "JPEGRecover.h"
#include "JpegErrors.h"

namespace vantrel::experiment {
namespace {

std::int64_t Size(TConstBytes Bytes) {
  return static_cast<std::int64_t>(Bytes.size());
}

std::size_t Clipped(const TByteVector& Bytes, std::int64_t Offset) {
  // Clamps the offset into 0..size so a damage range past either end shrinks instead of indexing
  // outside: offset 5000 on 4096 bytes gives 4096.
  return static_cast<std::size_t>(std::clamp<std::int64_t>(Offset, 0, Size(Bytes)));
}

// ---- Marker walk ----

bool IsRestartMarker(std::uint8_t Code) {
  return Code >= 0xD0 && Code <= 0xD7;
}

// True for the marker codes that stand alone, without a length: SOI, RSTn and TEM.
bool IsStandalone(std::uint8_t Code) {
  return Code == 0xD8 || Code == 0x01 || IsRestartMarker(Code);
}

// The offset of the 0xFF of the first marker at or behind From that is neither a stuffed byte,
// a fill byte nor a restart marker; the end of the bytes when there is none.
std::int64_t ScanEnd(TConstBytes Jpeg, std::int64_t From) {
  for (std::int64_t i = From; i + 1 < Size(Jpeg); ++i) {
    if (Jpeg[i] != 0xFF) continue;
    const std::uint8_t Next = Jpeg[i + 1];
    // 0xFF 0xFF is fill: the loop steps one byte so the second 0xFF is examined as a possible
    // marker start.
    if (Next == 0xFF) continue;
    // 0xFF 0x00 is a stuffed data byte and RSTn markers sit inside the scan, so both pairs are
    // skipped whole.
    if (Next == 0x00 || IsRestartMarker(Next)) {
      ++i;
      continue;
    }
    return i;
  }
  // A scan with no marker behind it, as in a cut-off photo, runs to the end of the bytes.
  return Size(Jpeg);
}

// The first sector boundary at or behind the scan's first byte.
std::int64_t FirstSectorInside(const TScanSpan& Scan) {
  // Rounds Start up to a multiple of kSector: a scan starting one byte past a boundary moves to
  // the next boundary, one starting on a boundary stays.
  return (Scan.Start + kSector - 1) / kSector * kSector;
}

// ---- Decoding ----

// Runs the decompressor into Picture, whose pixels are sized once the header is known. Nothing
// with a destructor is created between setjmp and a longjmp back to it.
bool Decompress(TConstBytes Jpeg, TPicture& Picture) {
  jpeg_decompress_struct Info{};
  vantrel::TJpegErrors Errors;
  Info.err = vantrel::InstallJpegErrors(Errors);
  // setjmp returns nonzero when the error handler longjmps back; destroying the struct releases
  // libjpeg's memory, and Picture may be partly filled, which DecodeRgb then discards.
  if (setjmp(Errors.Escape) != 0) {
    jpeg_destroy_decompress(&Info);
    return false;
  }
  jpeg_create_decompress(&Info);
  jpeg_mem_src(&Info, Jpeg.data(), static_cast<unsigned long>(Jpeg.size()));
  // TRUE demands an image, so a tables-only stream ends in the error escape.
  jpeg_read_header(&Info, TRUE);
  // RGB output gives three bytes per pixel, which the Stride below assumes.
  Info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&Info);
  Picture.Width = static_cast<int>(Info.output_width);
  Picture.Height = static_cast<int>(Info.output_height);
  // The MCU height in pixels is the largest vertical sampling factor times DCTSIZE: 8 rows for
  // 4:4:4 and 4:2:2, 16 for 4:2:0.
  Picture.McuHeight = Info.max_v_samp_factor * DCTSIZE;
  const std::size_t Stride = std::size_t{Info.output_width} * 3;
  Picture.Rgb.resize(Stride * Info.output_height);
  while (Info.output_scanline < Info.output_height) {
    JSAMPROW Row = Picture.Rgb.data() + std::size_t{Info.output_scanline} * Stride;
    jpeg_read_scanlines(&Info, &Row, 1);
  }
  jpeg_finish_decompress(&Info);
  jpeg_destroy_decompress(&Info);
  // Warnings are copied only after a full decode; a failed one returns before this.
  Picture.Warnings = Errors.Warnings;
  return true;
}

// ---- Encoding ----

void SetSampling(jpeg_compress_struct& Info, TSampling Sampling) {
  // The luma factors give 1x1 for 4:4:4, 2x1 for 4:2:2 and 2x2 for 4:2:0; chroma stays 1x1 in
  // every case.
  const int H = Sampling == TSampling::S444 ? 1 : 2;
  const int V = Sampling == TSampling::S420 ? 2 : 1;
  Info.comp_info[0].h_samp_factor = H;
  Info.comp_info[0].v_samp_factor = V;
  for (int c = 1; c < 3; ++c) {
    Info.comp_info[c].h_samp_factor = 1;
    Info.comp_info[c].v_samp_factor = 1;
  }
}

// Runs the compressor into a buffer that libjpeg allocates in *Out; the caller frees it. Nothing
// with a destructor is created between setjmp and a longjmp back to it.
bool Compress(const TPicture& Picture, const TEncoding& Encoding, unsigned char** Out,
              unsigned long* OutSize) {
  jpeg_compress_struct Info{};
  vantrel::TJpegErrors Errors;
  Info.err = vantrel::InstallJpegErrors(Errors);
  if (setjmp(Errors.Escape) != 0) {
    jpeg_destroy_compress(&Info);
    return false;
  }
  jpeg_create_compress(&Info);
  jpeg_mem_dest(&Info, Out, OutSize);
  Info.image_width = static_cast<JDIMENSION>(Picture.Width);
  Info.image_height = static_cast<JDIMENSION>(Picture.Height);
  Info.input_components = 3;
  Info.in_color_space = JCS_RGB;
  // jpeg_set_defaults resets quality, sampling and coding choices, so it must come before the
  // settings that follow.
  jpeg_set_defaults(&Info);
  // TRUE forces baseline-compatible quantisation tables, with entries limited to 255.
  jpeg_set_quality(&Info, Encoding.Quality, TRUE);
  SetSampling(Info, Encoding.Sampling);
  Info.optimize_coding = Encoding.OptimizeCoding ? TRUE : FALSE;
  // Zero rows writes no restart markers.
  Info.restart_in_rows = Encoding.RestartRows;
  jpeg_start_compress(&Info, TRUE);
  const std::size_t Stride = std::size_t{Info.image_width} * 3;
  while (Info.next_scanline < Info.image_height) {
    // JSAMPROW is not const, so the cast is needed; libjpeg only reads input rows.
    auto Row = const_cast<JSAMPROW>(Picture.Rgb.data() + std::size_t{Info.next_scanline} * Stride);
    jpeg_write_scanlines(&Info, &Row, 1);
  }
  jpeg_finish_compress(&Info);
  jpeg_destroy_compress(&Info);
  return true;
}

bool IsJfifApp0(const jpeg_marker_struct& Marker) {
  // Comparing five bytes includes the terminating NUL, so the identifier must be "JFIF" followed
  // by zero.
  return Marker.marker == JPEG_APP0 && Marker.data_length >= 5 &&
         std::memcmp(Marker.data, "JFIF", 5) == 0;
}

bool IsAdobeApp14(const jpeg_marker_struct& Marker) {
  return Marker.marker == JPEG_APP0 + 14 && Marker.data_length >= 5 &&
         std::memcmp(Marker.data, "Adobe", 5) == 0;
}

bool IsExifApp1(const jpeg_marker_struct& Marker) {
  return Marker.marker == JPEG_APP0 + 1 && Marker.data_length >= 6 &&
         std::memcmp(Marker.data, "Exif\0\0", 6) == 0;
}

// Writes the saved COM and APPn segments of In behind Out's own header, except a JFIF or Adobe
// segment that Out writes itself, as jpegtran's marker copy does.
void CopyMarkers(const jpeg_decompress_struct& In, jpeg_compress_struct& Out) {
  for (jpeg_saved_marker_ptr m = In.marker_list; m != nullptr; m = m->next) {
    // The writer emits its own JFIF and Adobe segments when these flags are set, so copying them
    // too would duplicate them.
    if (Out.write_JFIF_header && IsJfifApp0(*m)) continue;
    if (Out.write_Adobe_marker && IsAdobeApp14(*m)) continue;
    jpeg_write_marker(&Out, m->marker, m->data, m->data_length);
  }
}

// The transcode of LosslessOptimize into a buffer that libjpeg allocates in *Out; the caller
// frees it. Nothing with a destructor is created between setjmp and a longjmp back to it.
bool Transcode(TConstBytes Jpeg, unsigned char** Out, unsigned long* OutSize) {
  jpeg_decompress_struct In{};
  jpeg_compress_struct Writer{};
  vantrel::TJpegErrors Errors;
  // Both structs share one error manager, so a failure in either longjmps to the same escape.
  In.err = Writer.err = vantrel::InstallJpegErrors(Errors);
  if (setjmp(Errors.Escape) != 0) {
    jpeg_destroy_compress(&Writer);
    jpeg_destroy_decompress(&In);
    return false;
  }
  jpeg_create_decompress(&In);
  jpeg_create_compress(&Writer);
  jpeg_mem_src(&In, Jpeg.data(), static_cast<unsigned long>(Jpeg.size()));
  // Markers are saved while the header is read, so the requests must precede jpeg_read_header;
  // 0xFFFF keeps whole segments.
  jpeg_save_markers(&In, JPEG_COM, 0xFFFF);
  for (int n = 0; n < 16; ++n)
    jpeg_save_markers(&In, JPEG_APP0 + n, 0xFFFF);
  jpeg_read_header(&In, TRUE);
  // Reads the DCT coefficients without decoding to pixels, which makes the transcode lossless.
  jvirt_barray_ptr* Coefficients = jpeg_read_coefficients(&In);
  jpeg_mem_dest(&Writer, Out, OutSize);
  // Copies the quantisation tables, sampling and dimensions and resets other writer settings, so
  // optimize_coding is set after it.
  jpeg_copy_critical_parameters(&In, &Writer);
  // Recomputes optimal Huffman tables for the same coefficients.
  Writer.optimize_coding = TRUE;
  // Like jpegtran, no JFIF header in front of a stream that starts with its Exif segment.
  if (In.marker_list != nullptr && IsExifApp1(*In.marker_list)) Writer.write_JFIF_header = FALSE;
  jpeg_write_coefficients(&Writer, Coefficients);
  // The markers go after jpeg_write_coefficients, which writes the header, and before
  // jpeg_finish_compress writes the scan data.
  CopyMarkers(In, Writer);
  jpeg_finish_compress(&Writer);
  jpeg_finish_decompress(&In);
  jpeg_destroy_compress(&Writer);
  jpeg_destroy_decompress(&In);
  return true;
}

// The bytes a libjpeg memory destination allocated, freed after the copy.
TByteVector TakeBuffer(bool Ok, unsigned char* Buffer, unsigned long BufferSize) {
  TByteVector Bytes;
  // A failed run yields no bytes; the buffer is freed either way, and free of a null pointer does
  // nothing.
  if (Ok) Bytes.assign(Buffer, Buffer + BufferSize);
  std::free(Buffer);
  return Bytes;
}

std::string_view SamplingName(TSampling Sampling) {
  switch (Sampling) {
    case TSampling::S444:
      return "4:4:4";
    case TSampling::S422:
      return "4:2:2";
    default:
      return "4:2:0";
  }
}

// ---- The pipeline's edits ----

std::string EditText(const TRepairEdit& Edit) {
  switch (Edit.Kind) {
    case TRepairEdit::kSectorCut:
      return "cut " + std::to_string(Edit.Param1) + "+" + std::to_string(Edit.Param2);
    case TRepairEdit::kRealign:
      return "realign";
    case TRepairEdit::kMarkerPad:
      return "pad " + std::to_string(Edit.Param1);
    case TRepairEdit::kHuffmanRepair:
      return "huffman";
    case TRepairEdit::kQuantRepair:
      return "quant";
    case TRepairEdit::kCompletion:
      return "complete " + std::to_string(Edit.Param1) + "/" + std::to_string(Edit.Param2);
    default:
      // Kinds without a name print their number.
      return "kind " + std::to_string(Edit.Kind);
  }
}

std::string EditsText(const TJpegRecover& Engine) {
  std::string Text;
  for (const TRepairEdit& Edit : Engine.Edits()) {
    if (!Text.empty()) Text += ',';
    Text += EditText(Edit);
  }
  // "-" stands for no edits, so the TSV column is never empty.
  return Text.empty() ? "-" : Text;
}

}  // namespace

// ---- Stream layout ----

std::optional<TScanSpan> FindScan(TConstBytes Jpeg) {
  // A stream needs at least the SOI marker and one segment header.
  if (Size(Jpeg) < 4 || Jpeg[0] != 0xFF || Jpeg[1] != 0xD8) return std::nullopt;
  std::int64_t Pos = 2;
  // The walk stops at a segment boundary that does not start with 0xFF, and no scan is found then.
  while (Pos + 4 <= Size(Jpeg) && Jpeg[Pos] == 0xFF) {
    const std::uint8_t Code = Jpeg[Pos + 1];
    if (Code == 0xFF || IsStandalone(Code)) {
      // A fill byte advances one byte, a standalone marker two.
      Pos += Code == 0xFF ? 1 : 2;
      continue;
    }
    // The big-endian length counts its own two bytes; FF DB 00 43 at position 20 gives Next = 20 +
    // 2 + 67 = 89.
    const std::int64_t Next = Pos + 2 + (Jpeg[Pos + 2] << 8 | Jpeg[Pos + 3]);
    // An end marker before any scan, a length below 2, or a segment running past the bytes means
    // no scan.
    if (Code == 0xD9 || Next < Pos + 4 || Next > Size(Jpeg)) return std::nullopt;
    if (Code == 0xDA) {
      // The scan data starts right after the SOS segment's header.
      const TScanSpan Scan{Next, ScanEnd(Jpeg, Next)};
      if (Scan.Length() <= 0) return std::nullopt;
      return Scan;
    }
    Pos = Next;
  }
  return std::nullopt;
}

TConstBytes ThroughEndMarker(TConstBytes Jpeg) {
  const std::optional<TScanSpan> Scan = FindScan(Jpeg);
  // When the marker after the scan is not the end marker, the whole input is kept.
  if (!Scan || Scan->End + 2 > Size(Jpeg) || Jpeg[Scan->End + 1] != 0xD9) return Jpeg;
  return Jpeg.first(static_cast<std::size_t>(Scan->End + 2));
}

bool SameThroughEndMarker(TConstBytes A, TConstBytes B) {
  const TConstBytes a = ThroughEndMarker(A);
  const TConstBytes b = ThroughEndMarker(B);
  // The four-iterator form also compares lengths, so a prefix does not count as equal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// ---- Damage ----

namespace {

struct TKindName {
  TDamageKind Kind;
  std::string_view Name;
};

constexpr std::array<TKindName, 7> kKindNames = {{{TDamageKind::Zero, "zero"},
                                                  {TDamageKind::Lost, "lost"},
                                                  {TDamageKind::Random, "random"},
                                                  {TDamageKind::ForeignInsert, "foreign-insert"},
                                                  {TDamageKind::ForeignReplace, "foreign-replace"},
                                                  {TDamageKind::Bits, "bits"},
                                                  {TDamageKind::Truncate, "truncate"}}};

}  // namespace

std::string_view DamageKindName(TDamageKind Kind) {
  for (const TKindName& Entry : kKindNames)
    if (Entry.Kind == Kind) return Entry.Name;
  // Values missing from kKindNames print as "?".
  return "?";
}

std::optional<TDamageKind> ParseDamageKind(std::string_view Name) {
  for (const TKindName& Entry : kKindNames)
    if (Entry.Name == Name) return Entry.Kind;
  return std::nullopt;
}

bool CountsSectors(TDamageKind Kind) {
  // For bits Count is a number of flipped bits, and truncate ignores it.
  return Kind != TDamageKind::Bits && Kind != TDamageKind::Truncate;
}

std::int64_t DamageOffset(const TScanSpan& Scan, int DepthPercent) {
  // Start 1000, Length 10000 and depth 50 give Raw 6000, which is rounded down to a sector
  // boundary but never below the first boundary inside the scan.
  const std::int64_t Raw = Scan.Start + Scan.Length() * DepthPercent / 100;
  return std::max(Raw / kSector * kSector, FirstSectorInside(Scan));
}

TByteVector ForeignSectors(TConstBytes Other, int Count) {
  const std::optional<TScanSpan> Scan = FindScan(Other);
  if (!Scan) return {};
  const std::int64_t Wanted = Count * kSector;
  // Foreign bytes come from the middle of the other photo's scan.
  std::int64_t From = std::max(DamageOffset(*Scan, 50), FirstSectorInside(*Scan));
  // When the middle leaves too little room, From slides back to a boundary Wanted bytes before the
  // scan end, though not below the first inside boundary; To is still capped at the scan end, so
  // the result can be shorter than Wanted.
  if (From + Wanted > Scan->End)
    From = std::max(FirstSectorInside(*Scan), (Scan->End - Wanted) / kSector * kSector);
  const std::int64_t To = std::min(From + Wanted, Scan->End);
  // A scan too short to hold a whole sector gives no bytes.
  if (To <= From) return {};
  return TByteVector(Other.begin() + From, Other.begin() + To);
}

void ZeroSectors(TByteVector& Bytes, std::int64_t Offset, int Count) {
  std::fill(Bytes.begin() + Clipped(Bytes, Offset),
            Bytes.begin() + Clipped(Bytes, Offset + Count * kSector), std::uint8_t{0});
}

void RandomSectors(TByteVector& Bytes, std::int64_t Offset, int Count, TRandom& Random) {
  const std::size_t To = Clipped(Bytes, Offset + Count * kSector);
  for (std::size_t i = Clipped(Bytes, Offset); i < To; ++i)
    Bytes[i] = static_cast<std::uint8_t>(Random());
}

void LoseSectors(TByteVector& Bytes, std::int64_t Offset, int Count) {
  Bytes.erase(Bytes.begin() + Clipped(Bytes, Offset),
              Bytes.begin() + Clipped(Bytes, Offset + Count * kSector));
}

void InsertBytes(TByteVector& Bytes, std::int64_t Offset, TConstBytes Inserted) {
  Bytes.insert(Bytes.begin() + Clipped(Bytes, Offset), Inserted.begin(), Inserted.end());
}

void ReplaceBytes(TByteVector& Bytes, std::int64_t Offset, TConstBytes Replacement) {
  const std::size_t From = Clipped(Bytes, Offset);
  // The replacement never lengthens the vector; bytes past its end are dropped.
  const std::size_t Count = std::min(Replacement.size(), Bytes.size() - From);
  std::copy_n(Replacement.begin(), Count, Bytes.begin() + From);
}

void CutOff(TByteVector& Bytes, std::int64_t Offset) {
  Bytes.resize(Clipped(Bytes, Offset));
}

std::int64_t FlipBits(TByteVector& Bytes, std::int64_t From, std::int64_t To, int Count,
                      TRandom& Random) {
  From = Clipped(Bytes, From);
  To = Clipped(Bytes, To);
  // An empty range flips nothing and reports To.
  if (From >= To) return To;
  std::int64_t Lowest = To;
  for (int n = 0; n < Count; ++n) {
    // Each position and bit is drawn independently, so the same bit can be hit twice and restored.
    const std::int64_t At = From + static_cast<std::int64_t>(Random() % (To - From));
    Bytes[static_cast<std::size_t>(At)] ^= static_cast<std::uint8_t>(1u << (Random() % 8));
    Lowest = std::min(Lowest, At);
  }
  // The lowest flipped offset becomes the damage's first offset in MakeDamage.
  return Lowest;
}

TDamagedPhoto MakeDamage(TConstBytes Photo, const TScanSpan& Scan, const TDamage& Damage,
                         TConstBytes Foreign, TRandom& Random) {
  // Works on a copy; FirstOffset starts at the sector-aligned damage offset.
  TDamagedPhoto Damaged{TByteVector(Photo.begin(), Photo.end()),
                        DamageOffset(Scan, Damage.DepthPercent)};
  TByteVector& Bytes = Damaged.Bytes;
  const std::int64_t Offset = Damaged.FirstOffset;
  switch (Damage.Kind) {
    case TDamageKind::Zero:
      ZeroSectors(Bytes, Offset, Damage.Count);
      break;
    case TDamageKind::Lost:
      LoseSectors(Bytes, Offset, Damage.Count);
      break;
    case TDamageKind::Random:
      RandomSectors(Bytes, Offset, Damage.Count, Random);
      break;
    case TDamageKind::ForeignInsert:
      InsertBytes(Bytes, Offset, ForeignSectors(Foreign, Damage.Count));
      break;
    case TDamageKind::ForeignReplace:
      ReplaceBytes(Bytes, Offset, ForeignSectors(Foreign, Damage.Count));
      break;
    case TDamageKind::Bits:
      // Bit flips spread from Offset to the scan end, so the damage begins at the lowest flip, not
      // at Offset.
      Damaged.FirstOffset = FlipBits(Bytes, Offset, Scan.End, Damage.Count, Random);
      break;
    case TDamageKind::Truncate:
      CutOff(Bytes, Offset);
      break;
  }
  return Damaged;
}

// ---- Decoding and picture quality ----

TPicture DecodeRgb(TConstBytes Jpeg) {
  TPicture Picture;
  if (!Jpeg.empty()) Picture.Failed = !Decompress(Jpeg, Picture);
  // A failed decode discards whatever rows were written.
  if (Picture.Failed) Picture = TPicture{};
  return Picture;
}

int FirstDifferentRow(const TPicture& A, const TPicture& B) {
  // A failed or differently sized pair counts as differing from row 0.
  if (A.Failed || B.Failed || A.Width != B.Width || A.Height != B.Height) return 0;
  const std::size_t Stride = std::size_t(A.Width) * 3;
  for (int y = 0; y < A.Height; ++y) {
    const auto Row = A.Rgb.begin() + static_cast<std::ptrdiff_t>(y * Stride);
    if (!std::equal(Row, Row + static_cast<std::ptrdiff_t>(Stride),
                    B.Rgb.begin() + static_cast<std::ptrdiff_t>(y * Stride))) {
      return y;
    }
  }
  // Height means every row matches.
  return A.Height;
}

TPicture MeasurablePicture(TPicture Decoded, const TPicture& Reference) {
  if (!Decoded.Failed && Decoded.Width == Reference.Width && Decoded.Height == Reference.Height)
    return Decoded;
  // A mid-grey picture of the reference's size lets PSNR still be computed for a failed or
  // mis-sized decode.
  constexpr std::uint8_t kMidGrey = 128;
  Decoded.Failed = true;
  Decoded.Width = Reference.Width;
  Decoded.Height = Reference.Height;
  Decoded.McuHeight = Reference.McuHeight;
  Decoded.Rgb.assign(Reference.Rgb.size(), kMidGrey);
  return Decoded;
}

double Psnr(const TPicture& Reference, const TPicture& Other, int FirstRow) {
  // The byte where FirstRow starts; a negative row counts from row 0.
  const std::size_t From = std::size_t(std::max(FirstRow, 0)) * Reference.Width * 3;
  std::uint64_t SquaredError = 0;
  // Stops at the shorter buffer.
  for (std::size_t i = From; i < Reference.Rgb.size() && i < Other.Rgb.size(); ++i) {
    const int Difference = int{Reference.Rgb[i]} - int{Other.Rgb[i]};
    SquaredError += static_cast<std::uint64_t>(Difference * Difference);
  }
  // Identical pixels give kIdenticalPsnr; a FirstRow at or past the end does too, which avoids
  // dividing by zero.
  if (SquaredError == 0 || From >= Reference.Rgb.size()) return kIdenticalPsnr;
  const double Mse =
      static_cast<double>(SquaredError) / static_cast<double>(Reference.Rgb.size() - From);
  // PSNR is 10 log10(255² / MSE): an MSE of 65.025 gives 10 log10(1000) = 30 dB, capped at
  // kIdenticalPsnr.
  return std::min(kIdenticalPsnr, 10.0 * std::log10(255.0 * 255.0 / Mse));
}

int FirstRowBelowDamage(const TScanSpan& Scan, std::int64_t Offset, int Height, int McuHeight) {
  const int Mcu = std::max(McuHeight, 1);
  const double Fraction =
      std::clamp(static_cast<double>(Offset - Scan.Start) /
                     static_cast<double>(std::max<std::int64_t>(Scan.Length(), 1)),
                 0.0, 1.0);
  // The damage's share of the scan picks a row, rounded down to its MCU row, then one MCU row is
  // skipped: a quarter of 480 rows with 16-row MCUs gives 120, then 112, then 128.
  const int Row = static_cast<int>(Fraction * Height) / Mcu * Mcu + Mcu;
  // Clamped so the row stays inside the picture.
  return std::clamp(Row, 0, std::max(Height - 1, 0));
}

TVerdict Classify(double PsnrDamaged, double PsnrRepaired) {
  // A repair must move PSNR by more than kPsnrMargin either way to count; equal to the margin is
  // unchanged.
  if (PsnrRepaired > PsnrDamaged + kPsnrMargin) return TVerdict::Improved;
  if (PsnrRepaired < PsnrDamaged - kPsnrMargin) return TVerdict::Worse;
  return TVerdict::Unchanged;
}

std::string_view VerdictName(TVerdict Verdict) {
  switch (Verdict) {
    case TVerdict::Improved:
      return "improved";
    case TVerdict::Worse:
      return "worse";
    default:
      return "unchanged";
  }
}

// ---- Encoding ----

std::string TEncoding::Name() const {
  std::string Text("q");
  Text.append(std::to_string(Quality));
  Text.append(" ").append(SamplingName(Sampling)).append(OptimizeCoding ? " opt" : " std");
  return Text.append(" rst").append(std::to_string(RestartRows)).append("rows");
}

std::vector<TEncoding> EncodingProduct() {
  std::vector<TEncoding> Product;
  // 6 qualities times 3 samplings times 2 coding modes times 2 restart settings give 72 encodings.
  for (const int Quality : {20, 40, 60, 75, 90, 95})
    for (const TSampling Sampling : {TSampling::S444, TSampling::S422, TSampling::S420})
      for (const bool Optimize : {false, true})
        for (const int RestartRows : {0, 4})
          Product.push_back(TEncoding{Quality, Sampling, Optimize, RestartRows});
  return Product;
}

TByteVector Encode(const TPicture& Picture, const TEncoding& Encoding) {
  if (Picture.Failed || Picture.Rgb.empty()) return {};
  unsigned char* Buffer = nullptr;
  unsigned long BufferSize = 0;
  const bool Ok = Compress(Picture, Encoding, &Buffer, &BufferSize);
  return TakeBuffer(Ok, Buffer, BufferSize);
}

TByteVector LosslessOptimize(TConstBytes Jpeg) {
  if (Jpeg.empty()) return {};
  unsigned char* Buffer = nullptr;
  unsigned long BufferSize = 0;
  const bool Ok = Transcode(Jpeg, &Buffer, &BufferSize);
  return TakeBuffer(Ok, Buffer, BufferSize);
}

// ---- The repair pipeline ----

TPipelineRun RunPipeline(TJpegRecover& Engine, TConstBytes Bytes, const TRepairPolicy& Policy) {
  TPipelineRun Run;
  // The reset keeps edits from the previous case out of this one.
  Engine.Reset();
  Engine.SetRemoveTrailingGarbage(true);
  // Only a result of 0 from AnalyseStream counts as analysed and lets the repair run.
  Run.Analysed = Engine.AnalyseStream(Bytes, TPixelPoint{0, 0}) == 0;
  std::unique_ptr<TMemoryStream> Repaired;
  if (Run.Analysed) Repaired = TBulkRecover::RepairMainImage(Engine, Bytes, Policy);
  // When the repair was skipped or returned nothing, the output is the input unchanged.
  const TConstBytes Output = Repaired != nullptr ? Repaired->Bytes() : Bytes;
  Run.Output.assign(Output.begin(), Output.end());
  Run.Edits = Run.Analysed ? EditsText(Engine) : "-";
  return Run;
}

}  // namespace vantrel::experiment
