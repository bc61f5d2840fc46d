#include "JpegHeader.h"

#include <csetjmp>
#include <cstdio>

// jpeglib.h needs FILE declared first.
#include <jpeglib.h>

namespace vantrel {
namespace {

struct TErrorManager {
  jpeg_error_mgr Public;  // first, so that a j_common_ptr's err points at the whole struct
  std::jmp_buf Escape;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<TErrorManager*>(cinfo->err);
  std::longjmp(manager->Escape, 1);
}

void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}

}  // namespace

bool ReadJpegHeader(std::span<const std::uint8_t> stream, TJpegHeaderFacts& facts) {
  if (stream.empty()) return false;
  jpeg_decompress_struct cinfo{};
  TErrorManager errors{};
  cinfo.err = jpeg_std_error(&errors.Public);
  errors.Public.error_exit = ErrorExit;
  errors.Public.emit_message = EmitMessage;
  errors.Public.output_message = OutputMessage;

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
