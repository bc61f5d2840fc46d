#include "JpegHeader.h"

#include "JpegErrors.h"

namespace vantrel {

bool ReadJpegHeader(std::span<const std::uint8_t> stream, TJpegHeaderFacts& facts) {
  if (stream.empty()) return false;
  jpeg_decompress_struct cinfo{};
  TJpegErrors errors;
  cinfo.err = InstallJpegErrors(errors);

  // Nothing with a destructor lives between setjmp and a longjmp back to it.
  if (setjmp(errors.Escape) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, stream.data(), static_cast<unsigned long>(stream.size()));
  jpeg_read_header(&cinfo, TRUE);
  facts.Width = static_cast<std::int32_t>(cinfo.image_width);
  facts.Height = static_cast<std::int32_t>(cinfo.image_height);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace vantrel
