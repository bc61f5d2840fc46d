// libFuzzer target: the strict scan judge on any bytes, with the facts its record promises.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ScanHealth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vantrel::TScanHealth h = vantrel::JudgeStream(std::span<const std::uint8_t>(data, size));
  if (h.Clean && (!h.Judged || !h.EndExact || h.Events != 0)) std::abort();
  if (h.DecodedMcus > h.ExpectedMcus || h.GoodMcus > h.DecodedMcus) std::abort();
  if (h.InnerEvents > h.Events || h.End > static_cast<std::int64_t>(size)) std::abort();
  if (vantrel::DecodesBetter(h, h)) std::abort();
  return 0;
}
