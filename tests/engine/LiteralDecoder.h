#pragma once
// A literal scan decoder for differential tests: the reading rules of the engine's bit reader
// applied one byte at a time with one GetBits per code and per extra-bits field, a plain
// first-match search over the code lists, and the block loops of the MCU locator and the
// scan-data check written out from their rules. Slow and simple on purpose; the engine's decoders
// must give the same codes, positions and counts.

#include <algorithm>
#include <cstdint>
#include <span>

#include "ByteAccess.h"
#include "HuffmanLookup.h"
#include "JPEGRecover.h"
#include "ScanDecoder.h"

namespace vantrel::test {

class TLiteralReader {
 public:
  TLiteralReader(std::span<const std::uint8_t> Data, bool Guarded)
      : FData(Data), FGuarded(Guarded) {}

  std::uint8_t At(std::int64_t i) const {
    if (i >= Size(FData)) return 0xFF;
    return i < 0 ? 0 : FData[static_cast<std::size_t>(i)];
  }
  void InitBits(std::int64_t Start) {
    Pos = Start;
    BitPos = 0;
    W = 0;
    GetBits(16);
  }
  std::uint16_t GetBits(int n) {
    if (n <= 0) return 0;
    n = std::min(n, 16);
    Taken += n;
    const auto Result = static_cast<std::uint16_t>(W >> (16 - n));
    W = (W << n) & 0xFFFF;
    const std::uint32_t Mask = (1u << n) - 1;
    if (BitPos + n < 8) {
      std::uint8_t Source = At(Pos);
      if (At(Pos - 1) == 0xFF) Source = (FGuarded && Pos >= Size(FData)) ? 0xFF : At(Pos + 1);
      W |= (Source >> (8 - BitPos - n)) & Mask;
      BitPos += n;
      return Result;
    }
    std::uint32_t B0 = 0xFF, B1 = 0xFF, B2 = 0xFF;
    if (!(FGuarded && Pos + 2 >= Size(FData))) {
      std::int64_t s = At(Pos - 1) == 0xFF ? 1 : 0;
      B0 = At(Pos + s);
      if (B0 == 0xFF) ++s;
      B1 = At(Pos + s + 1);
      if (B1 == 0xFF) ++s;
      B2 = At(Pos + s + 2);
    }
    W |= (((B0 << 16) | (B1 << 8) | B2) >> (24 - BitPos - n)) & Mask;
    const int a = (BitPos + n) / 8;
    const std::int64_t Old = Pos;
    Pos += a;
    for (std::int64_t j = Old - 1; j <= Old - 1 + a; ++j)
      Pos += At(j) == 0xFF ? 1 : 0;
    BitPos = (BitPos + n) % 8;
    return Result;
  }

  std::int64_t Pos = 0;
  int BitPos = 0;
  std::uint32_t W = 0;
  std::int64_t Taken = 0;  // bits taken by GetBits so far

 private:
  std::span<const std::uint8_t> FData;
  bool FGuarded;
};

template <class TEntry, std::size_t N>
std::span<const TEntry> Used(const std::array<TEntry, N>& List, int Count) {
  return {List.data(), static_cast<std::size_t>(Count)};
}

// One block with the lists that Sets names for its class.
inline std::int32_t LiteralBlock(TLiteralReader& r, const TJpegInitTable& t, int Class,
                                 TBlockCoefficients& Out, const TCodeSets& Sets = {}) {
  const int DcSet = Sets.Dc[static_cast<std::size_t>(Class)];
  const int AcSet = Sets.Ac[static_cast<std::size_t>(Class)];
  const auto DcList = Used(t.FDcList[DcSet], t.FCounts[DcSet]);
  const auto AcList = Used(t.FAcList[AcSet], t.FCounts[2 + AcSet]);
  const int d = FirstMatch(DcList, static_cast<std::uint16_t>(r.W));
  if (d < 0) return Class == 1 ? kNoLuminanceDcCode : kNoChrominanceDcCode;
  r.GetBits(DcList[d].Length);
  const int s = DcList[d].Symbol;
  Out.DcDifference = Extend(s, r.GetBits(s));
  for (int k = 1; k <= 63;) {
    const int a = FirstMatch(AcList, static_cast<std::uint16_t>(r.W));
    if (a < 0) return Class == 1 ? kNoLuminanceAcCode : kNoChrominanceAcCode;
    r.GetBits(AcList[a].Length);
    const int Run = AcList[a].Run, Size = AcList[a].Size;
    if (Run == 0 && Size == 0) break;
    if (Size != 0) {
      const std::uint16_t v = r.GetBits(Size);
      if (k + Run <= 63) Out.Zigzag[static_cast<std::size_t>(k + Run)] = Extend(Size, v);
    }
    k += Run + 1;
  }
  return 0;
}

// The restart marker's 0xFF at pos-3, pos-2 or pos-1, or -1.
inline std::int64_t LiteralRestartBehind(const TLiteralReader& r) {
  for (std::int64_t j = r.Pos - 3; j <= r.Pos - 1; ++j) {
    if (r.At(j) == 0xFF && r.At(j + 1) >= 0xD0 && r.At(j + 1) <= 0xD7) return j;
  }
  return -1;
}

// The end test before a block of Class: the first 0xFF at pos-3, pos-2 or pos-1 that starts an
// EOI, possibly behind fill bytes, ends the scan unless the window holds a whole block in front
// of it: the 0xFF at pos-2 or pos-1 (then 8 - bitpos bits stand in front of it), those bits not
// all 1s, and the block decoding from them within them. Without such a 0xFF, pos at or past the
// end ends the scan.
inline bool LiteralAtEnd(const TLiteralReader& r, std::int64_t N, const TJpegInitTable& t,
                         int Class, bool Restart, const TCodeSets& Sets = {}) {
  const auto Eoi = [&](std::int64_t i) {
    if (r.At(i) != 0xFF) return false;
    while (i + 1 < N && r.At(i + 1) == 0xFF)
      ++i;
    return r.At(i + 1) == 0xD9;
  };
  for (std::int64_t j = r.Pos - 3; j <= r.Pos - 1; ++j) {
    if (!Eoi(j)) continue;
    if (j == r.Pos - 3 || (r.W & 0xFF00) == 0xFF00) return true;
    if (Restart && Class == 1 && LiteralRestartBehind(r) >= 0) return true;
    TLiteralReader Ahead = r;
    Ahead.Taken = 0;
    TBlockCoefficients Ignored;
    return LiteralBlock(Ahead, t, Class, Ignored, Sets) != 0 || Ahead.Taken > 8 - r.BitPos;
  }
  return r.Pos >= N;
}

inline void LiteralResync(TLiteralReader& r) {
  if (const std::int64_t j = LiteralRestartBehind(r); j >= 0) r.InitBits(j + 2);
}

inline int ClassOf(std::int64_t Block, const TJpegRecover& e) {
  const int k = static_cast<int>(Block % e.Frame().BlocksPerMcu);
  return k < e.Frame().BlocksY ? 1 : (k < e.Frame().BlocksY + e.Frame().BlocksCb ? 2 : 3);
}

// The MCU locator's decode loop over the literal reader; Engine's frame geometry must be read.
inline TMcuLocation LiteralLocate(const TJpegRecover& Engine, TBytes Buffer, std::int64_t Start,
                                  bool Restart, std::int64_t Offset, const TCodeSets& Sets = {}) {
  TLiteralReader r(Buffer, true);
  r.InitBits(Start);
  std::int64_t Blocks = 0, Mark = -1;
  TBlockCoefficients Ignored;
  while (!LiteralAtEnd(r, Size(Buffer), Engine.Tables(), ClassOf(Blocks, Engine), Restart, Sets)) {
    if (Mark == -1 && r.Pos >= Offset) Mark = Blocks;
    const int Class = ClassOf(Blocks, Engine);
    if (Class == 1 && Restart) LiteralResync(r);
    if (const int Code = LiteralBlock(r, Engine.Tables(), Class, Ignored, Sets)) return {Code};
    ++Blocks;
  }
  return {0, static_cast<std::int32_t>(Blocks / Engine.Frame().BlocksPerMcu),
          static_cast<std::int32_t>(Mark / Engine.Frame().BlocksPerMcu)};
}

// The scan-data check's loop over the literal reader, up to the MCU limit.
inline std::int32_t LiteralCheck(const TJpegRecover& Engine, TBytes Buffer, std::int64_t Start,
                                 bool Restart, std::int32_t McuLimit, const TCodeSets& Sets = {}) {
  TLiteralReader r(Buffer, false);
  r.InitBits(Start);
  TBlockCoefficients Ignored;
  for (std::int64_t Blocks = 0;
       !LiteralAtEnd(r, Size(Buffer), Engine.Tables(), ClassOf(Blocks, Engine), Restart, Sets) &&
       Blocks / Engine.Frame().BlocksPerMcu <= McuLimit;
       ++Blocks) {
    const int Class = ClassOf(Blocks, Engine);
    if (Class == 1 && Restart) LiteralResync(r);
    if (const int Code = LiteralBlock(r, Engine.Tables(), Class, Ignored, Sets)) return Code;
  }
  return 0;
}

}  // namespace vantrel::test
