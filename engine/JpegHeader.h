#pragma once
// The header read of a JPEG stream through libjpeg-turbo, with an error manager of ours: the
// library never exits the process and never prints. Any error or warning-free failure means the
// stream is rejected.

#include <cstdint>
#include <span>

namespace vantrel {

struct TJpegHeaderFacts {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
};

// True when libjpeg reads the stream's header (an image is required) without an error; the
// facts then hold the image size that libjpeg reports.
bool ReadJpegHeader(std::span<const std::uint8_t> stream, TJpegHeaderFacts& facts);

}  // namespace vantrel
