// Frame facts and MCU geometry: ReadFrameHeader, McuIndexAt, McuOrigin, Frame.

#include <algorithm>

#include "ByteAccess.h"
#include "JPEGRecover.h"
#include "Segments.h"

namespace vantrel {

namespace {

constexpr std::int64_t kNoSof0 = -1;
constexpr int kMaxFrameComponents = 5;  // more in an SOF0 is taken as a broken header
constexpr int kBlockSize = 8;           // pixels per block side

// Offset of the first SOF0 marker, walking from offset 0; kNoSof0 when the walk meets an SOS, an
// EOI or anything that is no marker first.
std::int64_t FindFirstSof0(TBytes Buffer) {
  vantrel::TSegmentWalk walk(Buffer, vantrel::TWalkRules{});
  while (walk.Next()) {
    const std::uint8_t code = walk.Marker().Code;
    if (code == 0xC0) return walk.Pos();
    if (code == 0xD9 || code == 0xDA) return kNoSof0;
  }
  return kNoSof0;
}

// Horizontal and vertical sampling factors of components 1, 2, 3 (index 0 unused).
struct TSampling {
  std::array<int, 4> H{};
  std::array<int, 4> V{};
};

TSampling ReadSampling(TBytes Buffer, std::int64_t Sof, int ComponentCount) {
  TSampling s;
  for (int c = 0; c < ComponentCount; ++c) {
    const std::int64_t Entry = Sof + 10 + 3 * std::int64_t{c};
    const int Id = ByteAt(Buffer, Entry);
    if (Id < 1 || Id > 3) continue;
    const std::uint8_t Factors = ByteAt(Buffer, Entry + 1);
    s.H[Id] = Factors >> 4;
    s.V[Id] = Factors & 0x0F;
  }
  return s;
}

}  // namespace

bool TJpegRecover::ReadFrameHeader(TBytes Buffer) {
  FBlocksY = FBlocksCb = FBlocksCr = FBlocksPerMcu = 0;
  FMcuWidth = FMcuHeight = 0;
  FMcusPerRow = 1;
  const std::int64_t Sof = FindFirstSof0(Buffer);
  if (Sof == kNoSof0) return false;
  FHeight = static_cast<std::int32_t>(Be16At(Buffer, Sof + 5));
  FWidth = static_cast<std::int32_t>(Be16At(Buffer, Sof + 7));
  const int ComponentCount = ByteAt(Buffer, Sof + 9);
  if (ComponentCount > kMaxFrameComponents) return false;
  const TSampling s = ReadSampling(Buffer, Sof, ComponentCount);
  FBlocksY = static_cast<std::uint8_t>(s.H[1] * s.V[1]);
  FBlocksCb = static_cast<std::uint8_t>(s.H[2] * s.V[2]);
  FBlocksCr = static_cast<std::uint8_t>(s.H[3] * s.V[3]);
  FBlocksPerMcu = static_cast<std::uint8_t>(FBlocksY + FBlocksCb + FBlocksCr);
  FMcuWidth = static_cast<std::uint8_t>(kBlockSize * std::max({s.H[1], s.H[2], s.H[3]}));
  FMcuHeight = static_cast<std::uint8_t>(kBlockSize * std::max({s.V[1], s.V[2], s.V[3]}));
  if (FMcuWidth == 0 || FMcuHeight == 0) return false;
  // The decoders divide block counts by FBlocksPerMcu and McuOrigin by FMcusPerRow: a frame that
  // would make either 0 has no MCU to decode.
  if (FBlocksPerMcu == 0 || FWidth == 0) return false;
  FMcusPerRow = static_cast<std::uint16_t>((FWidth + FMcuWidth - 1) / FMcuWidth);
  return true;
}

std::int32_t TJpegRecover::McuIndexAt(std::int32_t y, std::int32_t x) const {
  if (FMcuWidth == 0 || FMcuHeight == 0) return 0;
  std::int64_t Y = y;
  std::int64_t X = x;
  if (X >= FWidth) {
    X -= FWidth;
    Y += FMcuHeight;
  } else if (X < 0) {
    X += FWidth;
    Y -= FMcuHeight;
  }
  return static_cast<std::int32_t>((Y / FMcuHeight) * FMcusPerRow + X / FMcuWidth);
}

TPixelPoint TJpegRecover::McuOrigin(std::int32_t n) const {
  if (FMcusPerRow == 0) return {};
  const std::int64_t X = static_cast<std::int64_t>(n % FMcusPerRow) * FMcuWidth;
  const std::int64_t Y = static_cast<std::int64_t>(n / FMcusPerRow) * FMcuHeight;
  return {static_cast<std::int32_t>(X), static_cast<std::int32_t>(Y)};
}

TFrameGeometry TJpegRecover::Frame() const {
  return {FHeight,   FWidth,    FMcuWidth,     FMcuHeight, FBlocksY,
          FBlocksCb, FBlocksCr, FBlocksPerMcu, FMcusPerRow};
}

}  // namespace vantrel
