#pragma once
// The fast 1/8-scale decode beside libjpeg-turbo's own decode at scale 1/8 of the same bytes,
// from one header read: the two must give the same pixels whenever the fast one delivers.

#include <csetjmp>
#include <cstdint>
#include <span>
#include <vector>

#include "EighthScale.h"
#include "JpegErrors.h"

namespace vantrel::test {

struct TEighthScaleDecodes {
  bool Header = false;   // libjpeg read a header
  bool Fast = false;     // DecodeEighthScale delivered
  bool Library = false;  // libjpeg decoded every line at 1/8 without an error
  app::TRgbPicture FastPicture;
  app::TRgbPicture LibraryPicture;
};

namespace detail {

// The libjpeg part; Out is filled as far as it got. Nothing with a destructor lives between the
// setjmp and a longjmp back to it.
inline void DecodeWithLibrary(std::span<const std::uint8_t> Jpeg, std::uint64_t MaxPixels,
                              TEighthScaleDecodes& Out) {
  jpeg_decompress_struct cinfo{};
  TJpegErrors errors;
  cinfo.err = InstallJpegErrors(errors);
  if (setjmp(errors.Escape) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, Jpeg.data(), static_cast<unsigned long>(Jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  Out.Header = true;
  cinfo.out_color_space = JCS_RGB;
  cinfo.scale_num = 1;
  cinfo.scale_denom = 8;
  jpeg_calc_output_dimensions(&cinfo);
  if (std::uint64_t{cinfo.output_width} * cinfo.output_height > MaxPixels) {
    jpeg_destroy_decompress(&cinfo);
    return;
  }
  Out.Fast = app::DecodeEighthScale(cinfo, Jpeg, Out.FastPicture);
  jpeg_start_decompress(&cinfo);
  app::TRgbPicture& picture = Out.LibraryPicture;
  picture.Width = static_cast<std::int32_t>(cinfo.output_width);
  picture.Height = static_cast<std::int32_t>(cinfo.output_height);
  picture.Pixels.assign(std::size_t(picture.Width) * picture.Height * 3, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = picture.Pixels.data() + std::size_t(cinfo.output_scanline) * picture.Width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  // Every line is out: what follows the scan (which finishing reads) is no part of the picture.
  Out.Library = true;
  jpeg_destroy_decompress(&cinfo);
}

}  // namespace detail

// MaxPixels bounds the 1/8-scale picture; a larger one is not decoded (Header alone is set).
inline TEighthScaleDecodes DecodeEighthScaleBothWays(std::span<const std::uint8_t> Jpeg,
                                                     std::uint64_t MaxPixels = UINT64_MAX) {
  TEighthScaleDecodes out;
  detail::DecodeWithLibrary(Jpeg, MaxPixels, out);
  return out;
}

}  // namespace vantrel::test
