// libFuzzer target: the gallery's fast 1/8-scale decode of any bytes, checked against
// libjpeg-turbo's own 1/8-scale decode of the same bytes whenever it delivers a picture.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "EighthScaleCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Frames of up to 65500 x 65500 pixels would cost libjpeg's decode more than a run allows.
  constexpr std::uint64_t kMaxPixels = 1u << 20;
  const auto decodes = vantrel::test::DecodeEighthScaleBothWays(std::span(data, size), kMaxPixels);
  if (!decodes.Fast) return 0;
  if (!decodes.Library) std::abort();  // delivered where libjpeg fails
  const auto& fast = decodes.FastPicture;
  const auto& library = decodes.LibraryPicture;
  if (fast.Width != library.Width || fast.Height != library.Height ||
      !std::equal(fast.Pixels.begin(), fast.Pixels.end(), library.Pixels.begin(),
                  library.Pixels.end())) {
    std::abort();
  }
  return 0;
}
