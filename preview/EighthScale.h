#pragma once
// The gallery's fast way to a large photo's picture: a baseline JPEG decoded at 1/8 scale from
// the coefficients that picture is made of, with libjpeg-turbo's own arithmetic, so that the
// pixels are those of jpeg_start_decompress with scale 1/8.
//
// At 1/8 scale libjpeg-turbo reads every Huffman code of the scan but keeps only the DC value of
// a block, or for a chroma component it scales by 2/8 (4:2:0) the 25 coefficients its 2x2
// inverse DCT reads. It does this code by code, and a stream with restart markers - most camera
// photos - keeps it on its slowest path. Here the codes a picture does not need are skipped with
// one table look-up each (code and value bits together), which is where the time goes.
//
// Only the clean path of a stream is followed. Wherever libjpeg would warn or choose - a missing
// or invalid Huffman table, a code without a match, data that runs out or into a marker before
// the last MCU, a restart marker other than the next one right behind its interval - this gives
// up, and the caller decodes with libjpeg as before. The same happens for what it does not cover:
// progressive or arithmetic coding, precision other than 8 bits, a scan without every component,
// colour spaces other than YCbCr and grayscale, and samplings whose scaled components libjpeg
// would not simply replicate.

#include <cstddef>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <cstdint>
#include <span>

#include "GalleryPicture.h"

namespace vantrel::app {

// Header: a decompressor that read Jpeg (jpeg_mem_src over exactly these bytes) up to its first
// scan with jpeg_read_header, set scale 1/8 and out_color_space JCS_RGB, and ran
// jpeg_calc_output_dimensions. Header is only read, never handed to libjpeg; the caller may go on
// with jpeg_start_decompress when this returns false.
// True with Out holding output_width x output_height RGB pixels; false (Out unspecified) when the
// stream leaves the path described above.
bool DecodeEighthScale(const jpeg_decompress_struct& Header, std::span<const std::uint8_t> Jpeg,
                       TRgbPicture& Out);

}  // namespace vantrel::app
