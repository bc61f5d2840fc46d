#include "EighthScale.h"

#include <array>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "ReducedIdct.h"
#include "ScanBits.h"
#include "SkipHuffman.h"

namespace vantrel::app {
namespace {

using eighth::DcDifference;
using eighth::DeriveTable;
using eighth::Idct1x1;
using eighth::Idct2x2;
using eighth::ReadAc;
using eighth::SkipAc;
using eighth::TBitSource;
using eighth::TCoefficients;
using eighth::TDerivedTable;

// ---- Colour (libjpeg's ycc_rgb_convert) ----

struct TYccTables {
  std::array<std::int32_t, 256> CrR{}, CbB{}, CrG{}, CbG{};
  TYccTables() {
    constexpr int kScaleBits = 16;
    constexpr std::int64_t kHalf = std::int64_t{1} << (kScaleBits - 1);
    // libjpeg's FIX(x), truncation of x * 2^16 + 0.5 included, so that the tables match its own.
    const auto fix = [](double x) {
      return static_cast<std::int64_t>(x * 65536.0 + 0.5);  // NOLINT(bugprone-incorrect-roundings)
    };
    for (int i = 0; i < 256; ++i) {
      const std::int64_t x = i - 128;
      CrR[i] = static_cast<std::int32_t>((fix(1.40200) * x + kHalf) >> kScaleBits);
      CbB[i] = static_cast<std::int32_t>((fix(1.77200) * x + kHalf) >> kScaleBits);
      CrG[i] = static_cast<std::int32_t>(-fix(0.71414) * x);
      CbG[i] = static_cast<std::int32_t>(-fix(0.34414) * x + kHalf);
    }
  }
};

std::uint8_t Clamp(std::int32_t v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

void ConvertPixel(const TYccTables& t, int Y, int Cb, int Cr, std::uint8_t* Rgb) {
  Rgb[0] = Clamp(Y + t.CrR[Cr]);
  Rgb[1] = Clamp(Y + ((t.CbG[Cb] + t.CrG[Cr]) >> 16));
  Rgb[2] = Clamp(Y + t.CbB[Cb]);
}

// ---- The decoder ----

// One component: its place in the MCU, its tables, and its samples at 1/8 scale before they are
// replicated to the output size.
struct TPlane {
  int H = 1, V = 1;          // blocks of the component in one MCU
  int Scale = 1;             // samples per block side: 1, or 2 where libjpeg scales by 2/8
  int StepX = 1, StepY = 1;  // output pixels per sample
  int FrameIndex = 0;        // place in the frame's component list (colour order)
  const TDerivedTable* Dc = nullptr;
  const TDerivedTable* Ac = nullptr;
  std::array<std::int16_t, 64> Quant{};
  int Width = 0;              // samples per row
  std::int64_t McuWidth = 0;  // samples of one MCU across
  std::int64_t McuRow = 0;    // samples of one row of MCUs
  std::vector<std::uint8_t> Samples;
};

// A block of the MCU: its plane, and its top-left sample from the plane's first one of the MCU.
struct TSlot {
  std::size_t Plane = 0;
  std::int64_t Offset = 0;
};

constexpr std::size_t kMaxComponents = 4;
// libjpeg refuses an interleaved scan with more blocks in an MCU (D_MAX_BLOCKS_IN_MCU), though only
// when the decompression starts, after the header was read.
constexpr std::int64_t kMaxBlocksInMcu = 10;

class TEighthDecoder {
 public:
  TEighthDecoder(const jpeg_decompress_struct& Header, std::span<const std::uint8_t> Jpeg)
      : FHeader(Header), FJpeg(Jpeg) {}

  bool Run(TRgbPicture& Out) {
    return Covered() && SetUpTables() && SetUpPlanes() && DecodeScan() && (Convert(Out), true);
  }

 private:
  // The kinds of stream this decoder follows, with the scale and sizes libjpeg chose for them.
  bool Covered() const {
    const jpeg_decompress_struct& h = FHeader;
    const bool colour = h.num_components == 3 && h.jpeg_color_space == JCS_YCbCr;
    const bool gray = h.num_components == 1 && h.jpeg_color_space == JCS_GRAYSCALE;
    return (colour || gray) && !h.progressive_mode && !h.arith_code && h.data_precision == 8 &&
           h.comps_in_scan == h.num_components && h.Ss == 0 && h.Se == 63 && h.Ah == 0 &&
           h.Al == 0 && !h.CCIR601_sampling && h.out_color_space == JCS_RGB && h.scale_num == 1 &&
           h.scale_denom == 8 && h.min_DCT_scaled_size == 1 && h.src != nullptr &&
           h.src->next_input_byte >= FJpeg.data() &&
           h.src->next_input_byte <= FJpeg.data() + FJpeg.size();
  }

  bool SetUpTables() {
    for (int i = 0; i < FHeader.comps_in_scan; ++i) {
      const jpeg_component_info* c = FHeader.cur_comp_info[i];
      if (c == nullptr || c->dc_tbl_no < 0 || c->dc_tbl_no >= NUM_HUFF_TBLS || c->ac_tbl_no < 0 ||
          c->ac_tbl_no >= NUM_HUFF_TBLS) {
        return false;
      }
      if (!DeriveTable(FHeader.dc_huff_tbl_ptrs[c->dc_tbl_no], true, FDc[c->dc_tbl_no]) ||
          !DeriveTable(FHeader.ac_huff_tbl_ptrs[c->ac_tbl_no], false, FAc[c->ac_tbl_no])) {
        return false;
      }
    }
    return true;
  }

  bool SetUpPlane(const jpeg_component_info& c, TPlane& p) const {
    const int maxH = FHeader.max_h_samp_factor, maxV = FHeader.max_v_samp_factor;
    const JQUANT_TBL* quant = c.quant_tbl_no >= 0 && c.quant_tbl_no < NUM_QUANT_TBLS
                                  ? FHeader.quant_tbl_ptrs[c.quant_tbl_no]
                                  : nullptr;
    if (quant == nullptr || (c.DCT_scaled_size != 1 && c.DCT_scaled_size != 2)) return false;
    p.H = FInterleaved ? c.h_samp_factor : 1;
    p.V = FInterleaved ? c.v_samp_factor : 1;
    p.Scale = c.DCT_scaled_size;
    const int inH = c.h_samp_factor * p.Scale, inV = c.v_samp_factor * p.Scale;
    if (inH < 1 || inV < 1 || maxH % inH != 0 || maxV % inV != 0) return false;
    p.StepX = maxH / inH;
    p.StepY = maxV / inV;
    p.FrameIndex = c.component_index;
    p.Dc = &FDc[c.dc_tbl_no];
    p.Ac = &FAc[c.ac_tbl_no];
    for (int i = 0; i < 64; ++i)
      p.Quant[i] = static_cast<std::int16_t>(quant->quantval[i]);
    p.Width = static_cast<int>(FMcusX) * p.H * p.Scale;
    p.McuWidth = std::int64_t{p.H} * p.Scale;
    p.McuRow = std::int64_t{p.Width} * p.V * p.Scale;
    p.Samples.assign(std::size_t(p.Width) * FMcusY * p.V * p.Scale, 0);
    return true;
  }

  bool SetUpPlanes() {
    const std::int64_t width = FHeader.image_width, height = FHeader.image_height;
    FInterleaved = FHeader.comps_in_scan > 1;
    const int mcuW = 8 * (FInterleaved ? FHeader.max_h_samp_factor : 1);
    const int mcuH = 8 * (FInterleaved ? FHeader.max_v_samp_factor : 1);
    FMcusX = (width + mcuW - 1) / mcuW;
    FMcusY = (height + mcuH - 1) / mcuH;
    // Every block takes two bits at least (a DC code and an end of block): data too short for the
    // frame is left to libjpeg before any plane is allocated.
    std::int64_t blocks = 0;
    for (int i = 0; i < FHeader.comps_in_scan; ++i) {
      blocks += std::int64_t{FHeader.cur_comp_info[i]->h_samp_factor} *
                FHeader.cur_comp_info[i]->v_samp_factor;
    }
    if (FInterleaved && blocks > kMaxBlocksInMcu) return false;
    FStart = FHeader.src->next_input_byte - FJpeg.data();
    if (FMcusX * FMcusY * (FInterleaved ? blocks : 1) * 2 >
        (std::int64_t(FJpeg.size()) - FStart) * 8)
      return false;
    FPlanes.resize(static_cast<std::size_t>(FHeader.comps_in_scan));
    unsigned seen = 0;  // frame components with a plane: each exactly once
    for (std::size_t i = 0; i < FPlanes.size(); ++i) {
      TPlane& plane = FPlanes[i];
      if (!SetUpPlane(*FHeader.cur_comp_info[i], plane)) return false;
      if (plane.FrameIndex < 0 || plane.FrameIndex >= FHeader.num_components ||
          (seen & 1u << plane.FrameIndex) != 0) {
        return false;
      }
      seen |= 1u << plane.FrameIndex;
      for (int y = 0; y < plane.V; ++y) {
        for (int x = 0; x < plane.H; ++x)
          FSlots.push_back({i, (std::int64_t{y} * plane.Width + x) * plane.Scale});
      }
    }
    return true;
  }

  // One block whose top-left sample is Sample.
  [[gnu::always_inline]] static bool DecodeBlock(TBitSource& Bits, const TPlane& Plane,
                                                 std::uint32_t& Prediction, std::uint8_t* Sample) {
    Bits.Refill();
    std::int32_t difference = 0;
    if (!DcDifference(Bits, *Plane.Dc, difference)) return false;
    Prediction += static_cast<std::uint32_t>(difference);
    const auto dc = static_cast<std::int16_t>(Prediction);
    if (Plane.Scale == 1) {
      *Sample = Idct1x1(dc, Plane.Quant[0]);
      return SkipAc(Bits, *Plane.Ac);
    }
    return DecodeBlock2x2(Bits, Plane, dc, Sample);
  }

  [[gnu::noinline]] static bool DecodeBlock2x2(TBitSource& Bits, const TPlane& Plane,
                                               std::int16_t Dc, std::uint8_t* Sample) {
    TCoefficients block{};
    block[0] = Dc;
    if (!ReadAc(Bits, *Plane.Ac, block)) return false;
    std::array<std::uint8_t, 4> samples{};
    if (!Idct2x2(block, Plane.Quant, samples)) return false;
    std::memcpy(Sample, samples.data(), 2);
    std::memcpy(Sample + Plane.Width, samples.data() + 2, 2);
    return true;
  }

  // The MCUs First to End - 1, from Bits standing at the start of First's restart interval (or of
  // the scan). The planes' samples of these MCUs are written, no others.
  bool DecodeRange(TBitSource& Bits, std::int64_t First, std::int64_t End) {
    std::array<std::uint32_t, kMaxComponents> predictions{};
    std::array<std::uint8_t*, kMaxComponents> origins{};  // each plane's samples of this MCU
    const std::int64_t interval = FHeader.restart_interval;
    std::int64_t toGo = interval == 0 ? -1 : interval;  // never 0 without restarts
    int next = interval == 0 ? 0 : static_cast<int>((First / interval) & 7);
    std::int64_t mx = First % FMcusX, my = First / FMcusX;
    for (std::int64_t m = First; m < End; ++m) {
      if (toGo == 0) {
        if (!Bits.Restart(next)) return false;
        next = (next + 1) & 7;
        toGo = interval;
        predictions = {};
      }
      for (std::size_t p = 0; p < FPlanes.size(); ++p)
        origins[p] = FPlanes[p].Samples.data() + my * FPlanes[p].McuRow + mx * FPlanes[p].McuWidth;
      for (const TSlot& slot : FSlots) {
        if (!DecodeBlock(Bits, FPlanes[slot.Plane], predictions[slot.Plane],
                         origins[slot.Plane] + slot.Offset)) {
          return false;
        }
      }
      if (Bits.Count < 0) return false;  // the MCU used bits the data does not hold
      --toGo;
      if (++mx == FMcusX) {
        mx = 0;
        ++my;
      }
    }
    return true;
  }

  TBitSource SourceAt(std::int64_t Pos) const {
    const auto end = static_cast<std::int64_t>(FJpeg.size());
    return TBitSource{FJpeg.data(), end, end, Pos};
  }

  // Where a second thread may take over: behind a restart marker near the middle of the data.
  struct TSplit {
    std::int64_t Pos = 0;  // the byte behind the marker
    std::int64_t Mcu = 0;  // the first MCU of the interval it starts
    int Number = 0;        // the marker's number, RST0 to RST7
  };

  // The first restart marker at or behind the middle of a scan of at least kMinSplit bytes,
  // counting the markers in front of it: the n-th marker starts interval n. A marker out of
  // count shows up as a failed restart in one of the two halves.
  bool FindSplit(TSplit& Split) const {
    constexpr std::int64_t kMinSplit =
        std::int64_t{256} * 1024;  // below this a thread costs more than it saves
    const std::int64_t interval = FHeader.restart_interval;
    const auto end = static_cast<std::int64_t>(FJpeg.size());
    if (interval == 0 || end - FStart < kMinSplit) return false;
    const std::int64_t middle = FStart + (end - FStart) / 2;
    const std::uint8_t* data = FJpeg.data();
    std::int64_t markers = 0;
    for (std::int64_t p = FStart; p + 1 < end;) {
      const void* ff = std::memchr(data + p, 0xFF, static_cast<std::size_t>(end - 1 - p));
      if (ff == nullptr) return false;
      p = static_cast<const std::uint8_t*>(ff) - data;
      const std::uint8_t next = data[p + 1];
      if (next == 0x00 || next == 0xFF) {  // a stuffed zero, or a fill byte in front of a marker
        p += next == 0x00 ? 2 : 1;
        continue;
      }
      if (next < 0xD0 || next > 0xD7) return false;  // the scan ends in front of the middle
      ++markers;
      if (p >= middle) {
        Split = {p + 2, markers * interval, static_cast<int>((markers - 1) & 7)};
        return Split.Mcu < FMcusX * FMcusY;
      }
      p += 2;
    }
    return false;
  }

  // The whole scan; on two threads when a restart marker splits it.
  bool DecodeScan() {
    TBitSource bits = SourceAt(FStart);
    const std::int64_t total = FMcusX * FMcusY;
    TSplit split;
    if (!FindSplit(split)) return DecodeRange(bits, 0, total);
    bool secondHalf = false;
    std::thread worker;
    try {
      worker = std::thread([&] {
        TBitSource from = SourceAt(split.Pos);
        secondHalf = DecodeRange(from, split.Mcu, total);
      });
    } catch (const std::system_error&) {
      return DecodeRange(bits, 0, total);  // no thread to be had: one goes through alone
    }
    // The first half must end right at the marker where the second began.
    const bool firstHalf =
        DecodeRange(bits, 0, split.Mcu) && bits.Restart(split.Number) && bits.Pos == split.Pos;
    worker.join();
    return firstHalf && secondHalf;
  }

  // Replicates each plane to the output size and converts to RGB.
  void Convert(TRgbPicture& Out) const {
    Out.Width = static_cast<std::int32_t>(FHeader.output_width);
    Out.Height = static_cast<std::int32_t>(FHeader.output_height);
    Out.Pixels.resize(std::size_t(Out.Width) * Out.Height * 3);
    std::array<const TPlane*, 3> byColour{};  // Y, Cb, Cr in frame order
    for (const TPlane& plane : FPlanes)
      byColour[static_cast<std::size_t>(plane.FrameIndex)] = &plane;  // each index once
    if (FPlanes.size() == 1) byColour = {&FPlanes[0], &FPlanes[0], &FPlanes[0]};
    // The sample column of each output column, per plane.
    std::array<std::vector<std::uint32_t>, 3> columns;
    for (std::size_t c = 0; c < 3; ++c) {
      columns[c].resize(std::size_t(Out.Width));
      for (std::int32_t x = 0; x < Out.Width; ++x)
        columns[c][std::size_t(x)] = static_cast<std::uint32_t>(x / byColour[c]->StepX);
    }
    static const TYccTables tables;
    std::uint8_t* out = Out.Pixels.data();
    for (std::int32_t y = 0; y < Out.Height; ++y) {
      std::array<const std::uint8_t*, 3> rows{};
      for (std::size_t c = 0; c < 3; ++c) {
        const TPlane& p = *byColour[c];
        rows[c] = p.Samples.data() + std::size_t(y / p.StepY) * std::size_t(p.Width);
      }
      if (FPlanes.size() == 1) {
        for (std::int32_t x = 0; x < Out.Width; ++x, out += 3)
          out[0] = out[1] = out[2] = rows[0][columns[0][std::size_t(x)]];
        continue;
      }
      for (std::int32_t x = 0; x < Out.Width; ++x, out += 3) {
        const std::size_t i = std::size_t(x);
        ConvertPixel(tables, rows[0][columns[0][i]], rows[1][columns[1][i]], rows[2][columns[2][i]],
                     out);
      }
    }
  }

  const jpeg_decompress_struct& FHeader;
  std::span<const std::uint8_t> FJpeg;
  std::array<TDerivedTable, NUM_HUFF_TBLS> FDc{};
  std::array<TDerivedTable, NUM_HUFF_TBLS> FAc{};
  bool FInterleaved = false;
  std::int64_t FMcusX = 0, FMcusY = 0;
  std::int64_t FStart = 0;
  std::vector<TPlane> FPlanes;
  std::vector<TSlot> FSlots;  // the blocks of an MCU in decoding order
};

}  // namespace

bool DecodeEighthScale(const jpeg_decompress_struct& Header, std::span<const std::uint8_t> Jpeg,
                       TRgbPicture& Out) {
  return TEighthDecoder(Header, Jpeg).Run(Out);
}

}  // namespace vantrel::app
