/*
 * Decodes a JPEG into an RGB picture sized for a gallery cell and reads a few Exif facts from it.
 * DecodeCellPicture runs DecodeScaled, which reads the header, works out the cell picture size and
 * picks the smallest libjpeg scale M/8 that still covers it. At 1/8 scale it first tries
 * DecodeEighthScale, and otherwise decodes line by line through ReadLines. When the decoded size
 * differs from the cell picture, ResamplePicture brings it to that size. ReadExifFacts reads the
 * Exif data separately with libexif, and MakeGalleryPicture returns both results.
 */
#include "GalleryPicture.h"

#include <libexif/exif-data.h>
#include <stb/stb_image_resize.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "EighthScale.h"
#include "JpegErrors.h"

namespace vantrel::app {
namespace {

// libjpeg's scaled IDCT takes scale factors M/8 with M from 1 to 8 for reduced sizes.
constexpr int kScaleDenominator = 8;

// Rounds Value * Numerator / Denominator half up and never returns less than 1. For example,
// Height 3000, CellWidth 200 and Width 4000 give (600000 + 2000) / 4000 = 150.
std::int32_t RoundedRatio(std::int64_t Value, std::int64_t Numerator, std::int64_t Denominator) {
  return static_cast<std::int32_t>(
      std::max<std::int64_t>(1, (Value * Numerator + Denominator / 2) / Denominator));
}

// The smallest M (1..8) for which libjpeg's output size, ceil(size * M / 8), covers Target.
int ScaleNumerator(const jpeg_decompress_struct& cinfo, TPictureSize Target) {
  // Tries M = 1 to 7 and falls back to 8, the full size. For example, a 4000x3000 image with a
  // 200x150 target gives (4000 + 7) / 8 = 500 and (3000 + 7) / 8 = 375 at M = 1, which already
  // covers the target.
  for (int m = 1; m < kScaleDenominator; ++m) {
    const std::int64_t w = (std::int64_t{cinfo.image_width} * m + kScaleDenominator - 1) / 8;
    const std::int64_t h = (std::int64_t{cinfo.image_height} * m + kScaleDenominator - 1) / 8;
    if (w >= Target.Width && h >= Target.Height) return m;
  }
  return kScaleDenominator;
}

// Adobe CMYK as libjpeg delivers it (inverted samples) to RGB, in place into three samples.
void CmykRowToRgb(std::uint8_t* Row, std::uint32_t Width) {
  // Converting in place works because pixel x writes bytes 3x to 3x+2, which are never beyond its
  // own CMYK bytes at 4x. The next pixel's input starts at 4x+4, so it is still untouched. Since
  // the samples are inverted, c * k / 255 gives red directly: c = k = 255 yields 255.
  for (std::uint32_t x = 0; x < Width; ++x) {
    const std::uint8_t* cmyk = Row + 4 * std::size_t{x};
    const int k = cmyk[3];
    std::uint8_t* rgb = Row + 3 * std::size_t{x};
    const int c = cmyk[0], m = cmyk[1], y = cmyk[2];
    rgb[0] = static_cast<std::uint8_t>(c * k / 255);
    rgb[1] = static_cast<std::uint8_t>(m * k / 255);
    rgb[2] = static_cast<std::uint8_t>(y * k / 255);
  }
}

// Reads every output line into Out (RGB); CMYK lines are converted in a wider row buffer.
void ReadLines(jpeg_decompress_struct& cinfo, TRgbPicture& Out, std::vector<std::uint8_t>& Row) {
  const std::size_t stride = std::size_t{cinfo.output_width} * 3;
  const bool cmyk = cinfo.out_color_space == JCS_CMYK;
  // The target row is taken from output_scanline before jpeg_read_scanlines advances it. CMYK
  // lines are decoded into Row at 4 bytes per pixel, converted there, and only then copied into
  // Out.
  while (cinfo.output_scanline < cinfo.output_height) {
    std::uint8_t* target = Out.Pixels.data() + stride * cinfo.output_scanline;
    JSAMPROW line = cmyk ? Row.data() : target;
    jpeg_read_scanlines(&cinfo, &line, 1);
    if (cmyk) {
      CmykRowToRgb(Row.data(), cinfo.output_width);
      std::memcpy(target, Row.data(), stride);
    }
  }
}

// The decode itself. Out and Row belong to the caller, so no object with a destructor is
// created between setjmp and a longjmp back to it.
bool DecodeScaled(std::span<const std::uint8_t> Jpeg, std::int32_t CellWidth,
                  std::int32_t CellHeight, TRgbPicture& Out, std::vector<std::uint8_t>& Row,
                  TPictureSize& Target) {
  jpeg_decompress_struct cinfo{};
  TJpegErrors errors;
  cinfo.err = InstallJpegErrors(errors);
  // Control returns here through errors.Escape after a libjpeg error. The call still counts as a
  // success when decompression had started and at least one line was read, so a partial picture is
  // kept.
  if (setjmp(errors.Escape) != 0) {
    const bool someLines = cinfo.global_state != 0 && cinfo.output_scanline > 0;
    jpeg_destroy_decompress(&cinfo);
    return someLines;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, Jpeg.data(), static_cast<unsigned long>(Jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  Target = CellPictureSize(static_cast<std::int32_t>(cinfo.image_width),
                           static_cast<std::int32_t>(cinfo.image_height), CellWidth, CellHeight);
  // YCCK is also requested as CMYK, so both reach CmykRowToRgb.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  cinfo.scale_num = static_cast<unsigned>(ScaleNumerator(cinfo, Target));
  cinfo.scale_denom = kScaleDenominator;
  // Only scale 1/8 has a fast path. It needs the output dimensions calculated first. If it gives
  // up, the same cinfo continues with jpeg_start_decompress.
  if (cinfo.scale_num == 1) {
    jpeg_calc_output_dimensions(&cinfo);
    if (DecodeEighthScale(cinfo, Jpeg, Out)) {
      jpeg_destroy_decompress(&cinfo);
      return true;
    }
  }
  jpeg_start_decompress(&cinfo);
  Out.Width = static_cast<std::int32_t>(cinfo.output_width);
  Out.Height = static_cast<std::int32_t>(cinfo.output_height);
  // The buffer is zero-filled, so lines an error prevented from being read stay black in a partial
  // picture.
  Out.Pixels.assign(std::size_t{cinfo.output_width} * cinfo.output_height * 3, 0);
  Row.assign(std::size_t{cinfo.output_width} * 4, 0);
  ReadLines(cinfo, Out, Row);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

std::string AsciiValue(ExifContent* Content, ExifTag Tag) {
  ExifEntry* entry = exif_content_get_entry(Content, Tag);
  // Returns empty for a missing or non-ASCII entry. strnlen stops at the entry size, so text
  // without a terminator is not read past its data.
  if (entry == nullptr || entry->data == nullptr || entry->format != EXIF_FORMAT_ASCII) return {};
  const auto* text = reinterpret_cast<const char*>(entry->data);
  return std::string(text, strnlen(text, entry->size));
}

std::int32_t DimensionValue(ExifContent* Content, ExifTag Tag, ExifByteOrder Order) {
  ExifEntry* entry = exif_content_get_entry(Content, Tag);
  if (entry == nullptr || entry->data == nullptr || entry->components < 1) return 0;
  // The size is checked before any bytes are read. LONG values are clamped to 0x7FFFFFFF so that
  // larger values cannot turn negative as int32.
  if (entry->format == EXIF_FORMAT_SHORT && entry->size >= 2) {
    return exif_get_short(entry->data, Order);
  }
  if (entry->format == EXIF_FORMAT_LONG && entry->size >= 4) {
    return static_cast<std::int32_t>(
        std::min<ExifLong>(exif_get_long(entry->data, Order), 0x7FFFFFFF));
  }
  return 0;
}

bool HasAnyEntry(const ExifData& Data) {
  // Any IFD holding at least one entry counts as Exif data being present.
  for (ExifContent* content : Data.ifd) {
    if (content != nullptr && content->count > 0) return true;
  }
  return false;
}

}  // namespace

TPictureSize CellPictureSize(std::int32_t Width, std::int32_t Height, std::int32_t CellWidth,
                             std::int32_t CellHeight) {
  // The dominant cell side is kept and the other side follows the aspect ratio. A 4000x3000 image
  // in a 100x200 cell gives {(800000 + 1500) / 3000, 200} = {267, 200}, which is wider than the
  // cell.
  if (CellWidth >= CellHeight) return {CellWidth, RoundedRatio(Height, CellWidth, Width)};
  return {RoundedRatio(Width, CellHeight, Height), CellHeight};
}

std::optional<TExifFacts> ReadExifFacts(std::span<const std::uint8_t> Jpeg) {
  ExifData* data = exif_data_new();
  if (data == nullptr) return std::nullopt;
  // libexif's fix-ups may add or change tags; the gallery shows only what is stored.
  exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(data, Jpeg.data(), static_cast<unsigned int>(Jpeg.size()));
  std::optional<TExifFacts> facts;
  if (HasAnyEntry(*data)) {
    const ExifByteOrder order = exif_data_get_byte_order(data);
    facts = TExifFacts{AsciiValue(data->ifd[EXIF_IFD_0], EXIF_TAG_DATE_TIME),
                       AsciiValue(data->ifd[EXIF_IFD_0], EXIF_TAG_MODEL),
                       DimensionValue(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_PIXEL_X_DIMENSION, order),
                       DimensionValue(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_PIXEL_Y_DIMENSION, order)};
  }
  exif_data_unref(data);
  return facts;
}

TRgbPicture ResamplePicture(const TRgbPicture& Source, std::int32_t Width, std::int32_t Height) {
  TRgbPicture out{Width, Height, std::vector<std::uint8_t>(std::size_t(Width) * Height * 3)};
  // Both strides are Width * 3 for three channels without alpha, with edges clamped and samples
  // filtered as linear values.
  stbir_resize_uint8_generic(Source.Pixels.data(), Source.Width, Source.Height, Source.Width * 3,
                             out.Pixels.data(), Width, Height, Width * 3, 3,
                             STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM,
                             STBIR_COLORSPACE_LINEAR, nullptr);
  return out;
}

std::optional<TRgbPicture> DecodeCellPicture(std::span<const std::uint8_t> Jpeg,
                                             std::int32_t CellWidth, std::int32_t CellHeight) {
  // Empty data or a cell side below 1 never reaches libjpeg.
  if (Jpeg.empty() || CellWidth < 1 || CellHeight < 1) return std::nullopt;
  TRgbPicture decoded;
  std::vector<std::uint8_t> row;
  TPictureSize target;
  if (!DecodeScaled(Jpeg, CellWidth, CellHeight, decoded, row, target)) return std::nullopt;
  // When the DCT scale lands exactly on the target, no resampling pass is needed.
  if (decoded.Width == target.Width && decoded.Height == target.Height) return decoded;
  return ResamplePicture(decoded, target.Width, target.Height);
}

TGalleryPicture MakeGalleryPicture(std::span<const std::uint8_t> Jpeg, std::int32_t CellWidth,
                                   std::int32_t CellHeight) {
  return {DecodeCellPicture(Jpeg, CellWidth, CellHeight), ReadExifFacts(Jpeg)};
}

}  // namespace vantrel::app
