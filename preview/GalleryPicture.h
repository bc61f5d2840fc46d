#pragma once
// The gallery's picture of a recovered main image and the Exif facts shown on hover. Qt-free, so
// that it can be measured in bench/ and tested without a display.
//
// A picture is decoded by libjpeg-turbo with DCT scaling to the smallest size not below the cell
// picture, then resampled with a Catmull-Rom (bicubic) filter to exactly that size. A full-size
// decode happens only when the image is not larger than the cell picture. At 1/8 scale (every
// photo of eight times the cell or more) a baseline stream goes through DecodeEighthScale
// instead, which gives libjpeg-turbo's pixels in a fraction of its time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantrel::app {

// An 8-bit RGB picture, rows top to bottom without padding.
struct TRgbPicture {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::vector<std::uint8_t> Pixels;  // Width * Height * 3 samples
};

// The four Exif values the gallery shows; an absent tag gives 0 or an empty text.
struct TExifFacts {
  std::string DateTime;          // tag 306, as stored ("2009:05:17 10:20:30")
  std::string Model;             // tag 272
  std::int32_t PixelWidth = 0;   // tag 40962
  std::int32_t PixelHeight = 0;  // tag 40963
};

// The gallery entry's picture and facts of one stream.
struct TGalleryPicture {
  std::optional<TRgbPicture> Picture;  // none when the stream could not be decoded
  std::optional<TExifFacts> Exif;      // none when the stream carries no Exif data
};

// The size of the cell picture for an image of Width x Height: the cell width with the aspect
// ratio kept when the cell is at least as wide as it is high, else the cell height. Both sides are
// at least 1. Width and Height must be positive.
struct TPictureSize {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
};
TPictureSize CellPictureSize(std::int32_t Width, std::int32_t Height, std::int32_t CellWidth,
                             std::int32_t CellHeight);

// The Exif facts of a JPEG stream (the first APP1 Exif segment), read with libexif without the
// entries it would add or mend by itself, so nothing is invented; none when there is no Exif
// entry at all.
std::optional<TExifFacts> ReadExifFacts(std::span<const std::uint8_t> Jpeg);

// Decodes Jpeg with the smallest DCT scale that keeps the result at least Target in both
// directions, and resamples it to Target. None when libjpeg reports an error before any line
// was decoded; a stream cut short decodes as far as it goes (libjpeg fills the rest).
std::optional<TRgbPicture> DecodeCellPicture(std::span<const std::uint8_t> Jpeg,
                                             std::int32_t CellWidth, std::int32_t CellHeight);

// Catmull-Rom resample of Source to Width x Height (both positive).
TRgbPicture ResamplePicture(const TRgbPicture& Source, std::int32_t Width, std::int32_t Height);

// Both of the above: what the gallery shows for one stream. Never throws for bad data.
TGalleryPicture MakeGalleryPicture(std::span<const std::uint8_t> Jpeg, std::int32_t CellWidth,
                                   std::int32_t CellHeight);

}  // namespace vantrel::app
