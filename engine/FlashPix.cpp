#include "FlashPix.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vantrel {

std::int64_t StripFlashPixHeads(std::span<std::uint8_t> Bytes, std::int64_t Length,
                                std::int64_t From) {
  std::int64_t n = std::min<std::int64_t>(Length, static_cast<std::int64_t>(Bytes.size()));
  // Behind the last cut, the shortened bytes are the original bytes `shift` further on, so the
  // cuts are found on the original bytes and the kept runs moved down once at the end.
  std::vector<std::pair<std::int64_t, std::int64_t>> cuts;  // [first, last] in original offsets
  std::int64_t shift = 0;
  for (std::int64_t k = std::max<std::int64_t>(From, 4); k < n - 7; ++k) {
    // Only a byte equal to the tag's first can start it: the search goes from one to the next.
    const void* first =
        std::memchr(Bytes.data() + k + shift, kFlashPixTag[0], static_cast<std::size_t>(n - 7 - k));
    if (first == nullptr) break;
    k = static_cast<const std::uint8_t*>(first) - Bytes.data() - shift;
    if (std::memcmp(Bytes.data() + k + shift, kFlashPixTag, sizeof kFlashPixTag) != 0) continue;
    const std::int64_t last = std::min(k + 12, n - 1);
    cuts.push_back({k - 4 + shift, last + shift});
    const std::int64_t removed = last - (k - 4) + 1;
    shift += removed;
    n -= removed;
  }
  std::int64_t write = cuts.empty() ? n : cuts.front().first;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const std::int64_t from = cuts[i].second + 1;
    const std::int64_t to = i + 1 < cuts.size() ? cuts[i + 1].first : n + shift;
    std::memmove(Bytes.data() + write, Bytes.data() + from, static_cast<std::size_t>(to - from));
    write += to - from;
  }
  return n;
}

}  // namespace vantrel
