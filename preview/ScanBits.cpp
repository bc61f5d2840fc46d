#include "ScanBits.h"

namespace vantrel::app::eighth {

TLoaded LoadBytes(const std::uint8_t* Data, std::int64_t End, std::int64_t Pos, std::uint64_t Bits,
                  int Count) {
  while (Count < 56) {  // Count stays below 64 for the shifts of the fast load
    if (Pos >= End) return {Bits, Pos, Count, true};
    const std::uint8_t byte = Data[Pos];
    if (byte == 0xFF) {
      if (Pos + 1 >= End || Data[Pos + 1] != 0x00) return {Bits, Pos, Count, true};
      ++Pos;  // the stuffed zero
    }
    ++Pos;
    Bits |= std::uint64_t{byte} << (56 - Count);
    Count += 8;
  }
  return {Bits, Pos, Count, false};
}

}  // namespace vantrel::app::eighth
