// The strict decode behind JudgeStream: a segment walk with the decoder's own checks, canonical
// Huffman tables built as T.81 Annex C builds them, and a bit reader that stops at markers.

#include "ScanHealth.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Segments.h"

namespace vantrel {
namespace {

constexpr int kLookBits = 10;  // codes up to 9 bits are matched with one table look-up
constexpr int kMaxComponents = 4;
constexpr int kMaxBlocksPerMcu = 10;  // the limit T.81 sets for an interleaved MCU
constexpr int kMaxCodeLength = 16;

// ---- Huffman tables ----

struct THuffTable {
  bool Defined = false;
  bool DcUsable = false;  // every symbol is a DC category (0..15)
  // Look-up of the first kLookBits bits: code length << 8 | symbol; 0 when the code is longer.
  std::array<std::uint16_t, 1u << kLookBits> Look{};
  // The same where the code and its extra bits (the symbol's low four bits for an AC table, the
  // symbol for a DC table) fit in kLookBits: their length << 8 | symbol; 0 elsewhere.
  std::array<std::uint16_t, 1u << kLookBits> Whole{};
  // AC tables: where two codes with their extra bits fit in kLookBits and the first is no end
  // of block, both at once: bits used << 9 | end of block second << 8 | run 1 << 4 | run 2.
  std::array<std::uint16_t, 1u << kLookBits> Pair{};
  std::array<std::int32_t, kMaxCodeLength + 1> MaxCode{};  // largest code of each length; -1 none
  std::array<std::int32_t, kMaxCodeLength + 1> ValOffset{};
  std::array<std::uint8_t, 256> Values{};
};

bool EndOfBlock(int rs) {
  return (rs & 15) == 0 && (rs >> 4) != 15;
}

// The Pair look-up of an AC table whose Whole look-up is built.
void PairUp(THuffTable& table) {
  constexpr unsigned kMask = (1u << kLookBits) - 1;
  for (unsigned w = 0; w <= kMask; ++w) {
    const std::uint16_t first = table.Whole[w];
    if (first == 0 || EndOfBlock(first & 0xFF)) continue;
    const int used = first >> 8;
    const std::uint16_t second = table.Whole[(w << used) & kMask];
    if (second == 0 || (second >> 8) > kLookBits - used) continue;
    const int rs = second & 0xFF;
    const bool eob = EndOfBlock(rs);
    table.Pair[w] = static_cast<std::uint16_t>(((used + (second >> 8)) << 9) | (eob ? 1 << 8 : 0) |
                                               ((first & 0xF0)) | (eob ? 0 : rs >> 4));
  }
}

// Builds Table from the 16 counts and the symbols at p, as decoders do; false when the counts
// pass 256 or the codes overflow their lengths (a table decoders refuse).
bool BuildTable(const std::uint8_t* counts, const std::uint8_t* symbols, int total, bool dc,
                THuffTable& table) {
  table = THuffTable{};
  std::memcpy(table.Values.data(), symbols, static_cast<std::size_t>(total));
  std::int32_t code = 0;
  int k = 0;
  for (int len = 1; len <= kMaxCodeLength; ++len) {
    const int n = counts[len - 1];
    if (n == 0) {
      table.MaxCode[static_cast<std::size_t>(len)] = -1;
    } else {
      table.ValOffset[static_cast<std::size_t>(len)] = k - code;
      for (int i = 0; i < n; ++i, ++k, ++code) {
        if (code >= (1 << len) - 1) return false;  // a code of all 1-bits, or past them
        if (len <= kLookBits) {
          const int spread = 1 << (kLookBits - len);
          const int symbol = table.Values[static_cast<std::size_t>(k)];
          const int used = len + (dc ? symbol : symbol & 15);
          const auto at = static_cast<std::ptrdiff_t>(code) << (kLookBits - len);
          std::fill_n(table.Look.begin() + at, spread,
                      static_cast<std::uint16_t>((len << 8) | symbol));
          if (used <= kLookBits) {
            std::fill_n(table.Whole.begin() + at, spread,
                        static_cast<std::uint16_t>((used << 8) | symbol));
          }
        }
      }
      table.MaxCode[static_cast<std::size_t>(len)] = code - 1;
    }
    code <<= 1;
  }
  if (!dc) PairUp(table);
  table.DcUsable = std::all_of(table.Values.begin(), table.Values.begin() + total,
                               [](std::uint8_t v) { return v <= 15; });
  table.Defined = true;
  return true;
}

// ---- Bit reader ----

// Reads entropy-coded bits: 0xFF 0x00 gives a data byte 0xFF; 0xFF followed by anything else
// (after 0xFF fill bytes) is a marker, where reading stops and zero bits are supplied instead.
// Bits holds Count bits, right-aligned; the last Fake of them are such zero bits.
class TBitSource {
 public:
  TBitSource(std::span<const std::uint8_t> data, std::int64_t pos) : FData(data), FPos(pos) {}

  // Keeps at least 32 bits held, enough for a code and its extra bits.
  void Fill() {
    if (FCount < 32) Refill();
  }

  std::uint32_t Peek(int n) const {
    return static_cast<std::uint32_t>(FBits >> (FCount - n)) & ((1u << n) - 1u);
  }
  void Skip(int n) { FCount -= n; }
  std::uint32_t Get(int n) {
    if (n == 0) return 0;
    const std::uint32_t v = Peek(n);
    FCount -= n;
    return v;
  }
  int Available() const { return FCount; }

  // Whether bits behind the marker (or the buffer's end) were used.
  bool Overread() const { return FCount < FFake; }
  bool AtMarker() const { return FAtMarker; }
  // Offset of the marker's first 0xFF, or of the buffer's end.
  std::int64_t MarkerPos() const { return FPos; }
  // Whole bytes of real data still held: bytes left over in front of the marker.
  std::int64_t WholeBytesHeld() const { return FCount >= FFake ? (FCount - FFake) / 8 : 0; }
  // Byte offset of the next unused bit, roughly.
  std::int64_t BytePos() const { return FPos - WholeBytesHeld(); }

  // Drops every bit held and starts afresh at Pos.
  void Restart(std::int64_t pos) {
    FPos = pos;
    FBits = 0;
    FCount = 0;
    FFake = 0;
    FAtMarker = false;
  }

 private:
  std::int64_t Size() const { return static_cast<std::int64_t>(FData.size()); }
  std::uint8_t At(std::int64_t i) const { return FData[static_cast<std::size_t>(i)]; }

  void Refill() {
    if (!FAtMarker && FPos + 8 <= Size()) {
      // As many whole bytes as fit, at once, where none of them is 0xFF (a borrow may call a
      // byte 0xFF that is not, which only sends it the slow way).
      std::uint64_t word = 0;
      std::memcpy(&word, FData.data() + FPos, 8);
      word = __builtin_bswap64(word);
      const int bytes = (64 - FCount) >> 3;
      const int spare = 64 - 8 * bytes;
      const std::uint64_t ff = (~word - 0x0101010101010101ull) & word & 0x8080808080808080ull;
      if ((ff >> spare) == 0) {
        FBits = bytes == 8 ? word : (FBits << (8 * bytes)) | (word >> spare);
        FCount += 8 * bytes;
        FPos += bytes;
        return;
      }
    }
    while (FCount <= 56) {
      if (FAtMarker) {
        FBits <<= 8;
        FCount += 8;
        FFake += 8;
      } else {
        FillByte();
      }
    }
  }

  void FillByte() {
    if (FPos >= Size()) {
      FAtMarker = true;
      return;
    }
    const std::uint8_t b = At(FPos);
    if (b != 0xFF) {
      Push(b);
      ++FPos;
      return;
    }
    std::int64_t q = FPos + 1;
    while (q < Size() && At(q) == 0xFF)
      ++q;
    if (q < Size() && At(q) == 0x00) {
      Push(0xFF);
      FPos = q + 1;
    } else {
      FAtMarker = true;  // FPos stays on the marker's first 0xFF
    }
  }
  void Push(std::uint8_t b) {
    FBits = (FBits << 8) | b;
    FCount += 8;
  }

  std::span<const std::uint8_t> FData;
  std::int64_t FPos;
  std::uint64_t FBits = 0;
  int FCount = 0;
  int FFake = 0;
  bool FAtMarker = false;
};

// ---- Frame and scan ----

struct TComponent {
  int Id = 0;
  int H = 1;
  int V = 1;
  bool Coded = false;
};

struct TFrame {
  bool Present = false;
  int Width = 0;
  int Height = 0;
  int Count = 0;
  std::array<TComponent, kMaxComponents> Components{};
  int HMax = 1;
  int VMax = 1;
};

// One block class of a scan: its tables and how many blocks of it an MCU holds.
// For a DC and an AC table: where a DC code with its extra bits and an end of block fit in
// kLookBits, the bits the whole block takes; 0 elsewhere.
using TFlatBlocks = std::array<std::uint8_t, 1u << kLookBits>;

void BuildFlatBlocks(const THuffTable& dc, const THuffTable& ac, TFlatBlocks& flat) {
  constexpr unsigned kMask = (1u << kLookBits) - 1;
  for (unsigned w = 0; w <= kMask; ++w) {
    const std::uint16_t first = dc.Whole[w];
    flat[w] = 0;
    if (first == 0) continue;
    const int used = first >> 8;
    const std::uint16_t second = ac.Whole[(w << used) & kMask];
    if (second == 0 || !EndOfBlock(second & 0xFF) || (second >> 8) > kLookBits - used) continue;
    flat[w] = static_cast<std::uint8_t>(used + (second >> 8));
  }
}

struct TScanBlock {
  const THuffTable* Dc = nullptr;
  const THuffTable* Ac = nullptr;
  const TFlatBlocks* Flat = nullptr;
};

struct TScanLayout {
  std::array<TScanBlock, kMaxBlocksPerMcu> Blocks{};  // in MCU order
  int BlocksPerMcu = 0;
  std::int64_t Mcus = 0;
};

// The outcome of one block or MCU: the worst that happened in it.
enum class TStep { kOk, kBadCode, kOverrun };

TStep Worse(TStep a, TStep b) {
  return a == TStep::kOk ? b : a;
}

// A code without a match is taken as decoders take it: its 16 bits are used up and it stands
// for symbol 0 (a DC difference of 0, an end of block).
[[gnu::always_inline]] inline std::int32_t DecodeSymbol(TBitSource& bits, const THuffTable& t,
                                                        TStep& step) {
  const std::uint16_t e = t.Look[bits.Peek(kLookBits)];
  if (e != 0) {
    bits.Skip(e >> 8);
    return e & 0xFF;
  }
  int len = kLookBits + 1;
  std::int32_t code = static_cast<std::int32_t>(bits.Peek(len));
  while (len <= kMaxCodeLength && code > t.MaxCode[static_cast<std::size_t>(len)]) {
    if (++len <= kMaxCodeLength) code = static_cast<std::int32_t>(bits.Peek(len));
  }
  const std::int32_t index =
      t.ValOffset[static_cast<std::size_t>(std::min(len, kMaxCodeLength))] + code;
  if (len > kMaxCodeLength || index < 0 || index > 255) {
    bits.Skip(kMaxCodeLength);
    step = Worse(step, TStep::kBadCode);
    return 0;
  }
  bits.Skip(len);
  return t.Values[static_cast<std::size_t>(index)];
}

// Decodes one block to its end of block or its 63rd coefficient; a run past coefficient 63
// ends the block after its value bits, as decoders read it.
// Decodes one block to its end of block or its 63rd coefficient; a run past coefficient 63
// ends the block after its value bits, as decoders read it. Values are not needed, only how many
// bits each code and its extra bits take.
TStep DecodeBlock(TBitSource& bits, const TScanBlock& block) {
  TStep step = TStep::kOk;
  bits.Fill();
  if (const std::uint8_t flat = (*block.Flat)[bits.Peek(kLookBits)]; flat != 0) {
    bits.Skip(flat);  // a DC difference and an end of block
    return step;
  }
  if (const std::uint16_t whole = block.Dc->Whole[bits.Peek(kLookBits)]; whole != 0) {
    bits.Skip(whole >> 8);
  } else {
    bits.Get(DecodeSymbol(bits, *block.Dc, step));
  }
  for (int k = 1; k < 64;) {
    bits.Fill();
    // Two codes at once, when the block goes on behind the first.
    if (const std::uint16_t pair = block.Ac->Pair[bits.Peek(kLookBits)];
        pair != 0 && k + ((pair >> 4) & 15) + 1 < 64) {
      bits.Skip(pair >> 9);
      k += ((pair >> 4) & 15) + 1;
      if ((pair & 0x100) != 0) break;
      k += pair & 15;
      if (k > 63) return Worse(step, TStep::kOverrun);
      ++k;
      continue;
    }
    int rs = 0;
    if (const std::uint16_t whole = block.Ac->Whole[bits.Peek(kLookBits)]; whole != 0) {
      bits.Skip(whole >> 8);
      rs = whole & 0xFF;
    } else {
      rs = DecodeSymbol(bits, *block.Ac, step);
      bits.Get(rs & 15);
    }
    const int run = rs >> 4;
    if ((rs & 15) == 0 && run != 15) break;  // end of block
    k += run;
    if (k > 63) return Worse(step, TStep::kOverrun);
    ++k;
  }
  return step;
}

TStep DecodeMcu(TBitSource& bits, const TScanLayout& layout) {
  TStep step = TStep::kOk;
  for (int b = 0; b < layout.BlocksPerMcu; ++b)
    step = Worse(step, DecodeBlock(bits, layout.Blocks[static_cast<std::size_t>(b)]));
  return step;
}

// ---- The walk ----

class TJudge {
 public:
  explicit TJudge(std::span<const std::uint8_t> s) : FData(s) {}
  TScanHealth Run();

 private:
  std::int64_t Size() const { return static_cast<std::int64_t>(FData.size()); }
  std::uint8_t At(std::int64_t i) const {
    return i >= 0 && i < Size() ? FData[static_cast<std::size_t>(i)] : 0;
  }
  std::int64_t Be16(std::int64_t i) const { return (At(i) << 8) | At(i + 1); }

  bool ReadTables(std::int64_t p, std::int64_t end);
  bool ReadQuant(std::int64_t p, std::int64_t end) const;
  bool ReadFrame(std::int64_t p, std::int64_t end);
  bool ReadLayout(std::int64_t p, std::int64_t end, TScanLayout& layout);
  std::int64_t DecodeScan(std::int64_t start, const TScanLayout& layout);
  TScanEvent MarkerEvent(const TBitSource& bits) const;
  TScanEvent AtRestartMarker(TBitSource& bits, std::int64_t interval) const;
  void NoteEvent(TScanEvent e, std::int64_t mcu, bool inner);
  std::int64_t NextMarker(std::int64_t from) const;
  std::int64_t ResyncAtRestart(TBitSource& bits, std::int64_t& interval, std::int64_t& mcu);

  std::span<const std::uint8_t> FData;
  TScanHealth FHealth;
  TFrame FFrame;
  std::array<THuffTable, 4> FDc{};
  std::array<THuffTable, 4> FAc{};
  std::array<TFlatBlocks, kMaxComponents> FFlat{};  // by place in the scan header
  std::int64_t FInterval = 0;
  int FScans = 0;
  bool FEndExact = true;
};

void TJudge::NoteEvent(TScanEvent e, std::int64_t mcu, bool inner) {
  if (inner) ++FHealth.InnerEvents;
  if (FHealth.Events++ == 0) {
    FHealth.First = e;
    FHealth.FirstEventMcu = FScans == 0 ? mcu : -1;
  }
}

bool TJudge::ReadTables(std::int64_t p, std::int64_t end) {
  while (p < end) {
    const int tc = At(p) >> 4;
    const int th = At(p) & 15;
    if (tc > 1 || th > 3 || p + 17 > end) return false;
    std::array<std::uint8_t, 16> counts{};
    int total = 0;
    for (int i = 0; i < 16; ++i) {
      counts[static_cast<std::size_t>(i)] = At(p + 1 + i);
      total += counts[static_cast<std::size_t>(i)];
    }
    if (total > 256 || p + 17 + total > end) return false;
    THuffTable& table = (tc == 0 ? FDc : FAc)[static_cast<std::size_t>(th)];
    if (!BuildTable(counts.data(), FData.data() + p + 17, total, tc == 0, table)) return false;
    p += 17 + total;
  }
  return true;
}

// A quantisation segment decoders accept, with no zero value: encoders never write one, so a
// zero is damage.
bool TJudge::ReadQuant(std::int64_t p, std::int64_t end) const {
  while (p < end) {
    const int pq = At(p) >> 4;
    const int tq = At(p) & 15;
    const std::int64_t size = pq == 0 ? 64 : 128;
    if (pq > 1 || tq > 3 || p + 1 + size > end) return false;
    for (std::int64_t i = 0; i < 64; ++i) {
      const std::int64_t v = pq == 0 ? At(p + 1 + i) : Be16(p + 1 + 2 * i);
      if (v == 0) return false;
    }
    p += 1 + size;
  }
  return true;
}

bool TJudge::ReadFrame(std::int64_t p, std::int64_t end) {
  TFrame f;
  f.Height = static_cast<int>(Be16(p + 1));
  f.Width = static_cast<int>(Be16(p + 3));
  f.Count = At(p + 5);
  if (At(p) != 8 || f.Height == 0 || f.Width == 0 || f.Count < 1 || f.Count > kMaxComponents ||
      p + 6 + 3 * std::int64_t{f.Count} > end) {
    return false;
  }
  for (std::int64_t i = 0; i < f.Count; ++i) {
    TComponent& c = f.Components[static_cast<std::size_t>(i)];
    c.Id = At(p + 6 + 3 * i);
    c.H = At(p + 7 + 3 * i) >> 4;
    c.V = At(p + 7 + 3 * i) & 15;
    if (c.H < 1 || c.H > 4 || c.V < 1 || c.V > 4 || At(p + 8 + 3 * i) > 3) return false;
    f.HMax = std::max(f.HMax, c.H);
    f.VMax = std::max(f.VMax, c.V);
  }
  f.Present = true;
  FFrame = f;
  return true;
}

std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
  return (a + b - 1) / b;
}

bool TJudge::ReadLayout(std::int64_t p, std::int64_t end, TScanLayout& layout) {
  const std::int64_t ns = At(p);
  if (!FFrame.Present || ns < 1 || ns > FFrame.Count || p + 1 + 2 * ns + 3 > end) return false;
  // Baseline sequential: the whole spectrum, no successive approximation.
  if (At(p + 1 + 2 * ns) != 0 || At(p + 2 + 2 * ns) != 63 || At(p + 3 + 2 * ns) != 0) return false;
  layout = TScanLayout{};
  for (std::int64_t i = 0; i < ns; ++i) {
    const int id = At(p + 1 + 2 * i);
    const int td = At(p + 2 + 2 * i) >> 4;
    const int ta = At(p + 2 + 2 * i) & 15;
    auto c = std::find_if(FFrame.Components.begin(), FFrame.Components.begin() + FFrame.Count,
                          [id](const TComponent& x) { return x.Id == id; });
    if (c == FFrame.Components.begin() + FFrame.Count || td > 3 || ta > 3) return false;
    const THuffTable& dc = FDc[static_cast<std::size_t>(td)];
    const THuffTable& ac = FAc[static_cast<std::size_t>(ta)];
    if (!dc.Defined || !dc.DcUsable || !ac.Defined) return false;
    c->Coded = true;
    const int blocks = ns == 1 ? 1 : c->H * c->V;
    if (layout.BlocksPerMcu + blocks > kMaxBlocksPerMcu) return false;
    TFlatBlocks& flat = FFlat[static_cast<std::size_t>(i)];
    BuildFlatBlocks(dc, ac, flat);
    for (int b = 0; b < blocks; ++b)
      layout.Blocks[static_cast<std::size_t>(layout.BlocksPerMcu++)] = {&dc, &ac, &flat};
    if (ns == 1) {
      const std::int64_t w = CeilDiv(CeilDiv(std::int64_t{FFrame.Width} * c->H, FFrame.HMax), 8);
      const std::int64_t h = CeilDiv(CeilDiv(std::int64_t{FFrame.Height} * c->V, FFrame.VMax), 8);
      layout.Mcus = w * h;
    }
  }
  if (ns > 1) {
    layout.Mcus = CeilDiv(FFrame.Width, 8 * std::int64_t{FFrame.HMax}) *
                  CeilDiv(FFrame.Height, 8 * std::int64_t{FFrame.VMax});
  }
  return true;
}

// The offset of the next marker at or after From (0xFF followed by a code other than 0x00 and
// 0xFF); the buffer's size when there is none.
std::int64_t TJudge::NextMarker(std::int64_t from) const {
  for (std::int64_t q = std::max<std::int64_t>(from, 0); q + 1 < Size(); ++q) {
    const std::uint8_t* hit = static_cast<const std::uint8_t*>(
        std::memchr(FData.data() + q, 0xFF, static_cast<std::size_t>(Size() - q)));
    if (hit == nullptr) break;
    q = hit - FData.data();
    if (q + 1 < Size() && At(q + 1) != 0x00 && At(q + 1) != 0xFF) return q;
  }
  return Size();
}

bool IsRestart(std::uint8_t m) {
  return m >= 0xD0 && m <= 0xD7;
}

// After damage in interval Interval, goes on at the next restart marker: its number tells how
// many intervals lie between (at most 7 more). Returns the marker's offset, or -1 when the next
// marker is not a restart marker (the scan ends there).
std::int64_t TJudge::ResyncAtRestart(TBitSource& bits, std::int64_t& interval, std::int64_t& mcu) {
  const std::int64_t from = bits.AtMarker() ? bits.MarkerPos() : bits.BytePos();
  const std::int64_t q = NextMarker(from);
  if (!IsRestart(At(q + 1))) return -1;
  const std::int64_t expected = interval % 8;
  std::int64_t skipped = (At(q + 1) - 0xD0 - expected + 8) % 8;
  // A marker whose own number is damaged: the next one carries the number after the expected.
  const std::int64_t next = NextMarker(q + 2);
  if (skipped != 0 && IsRestart(At(next + 1)) && At(next + 1) - 0xD0 == (expected + 1) % 8) {
    skipped = 0;
  }
  interval += 1 + skipped;
  mcu = interval * FInterval;
  bits.Restart(q + 2);
  return q;
}

// Decodes the scan whose data start at Start; returns the offset of the marker behind it.
// Inside an MCU's data, an invalid code or a coefficient overrun is noted and decoding goes on
// as decoders go on; with restart markers it goes on at the next marker instead. Reaching a
// marker before the last MCU ends the scan.
std::int64_t TJudge::DecodeScan(std::int64_t start, const TScanLayout& layout) {
  const bool first = FScans == 0;
  TBitSource bits(FData, start);
  std::int64_t mcu = 0;
  std::int64_t interval = 0;  // restart interval index of mcu
  std::int64_t intervalStart = 0;
  bool intervalClean = true;
  std::int64_t good = 0;  // MCUs of finished intervals without an event
  bool endOfData = false;
  while (mcu < layout.Mcus) {
    const TStep step = DecodeMcu(bits, layout);
    TScanEvent event = TScanEvent::kNone;
    if (bits.Overread()) {
      event = MarkerEvent(bits);
      endOfData = true;
    } else if (step != TStep::kOk) {
      event = step == TStep::kBadCode ? TScanEvent::kBadCode : TScanEvent::kCoefficientOverrun;
      ++mcu;
    } else {
      ++mcu;
      if (FInterval > 0 && mcu % FInterval == 0 && mcu < layout.Mcus) {
        event = AtRestartMarker(bits, interval);
        if (event == TScanEvent::kNone) {
          if (intervalClean) good += mcu - intervalStart;
          ++interval;
          intervalStart = mcu;
          bits.Restart(bits.MarkerPos() + 2);
          continue;
        }
      }
    }
    if (event == TScanEvent::kNone) continue;
    // With restart markers the interval is lost and decoding goes on behind the next marker.
    const std::int64_t at = mcu;
    const bool ends = FInterval > 0 ? ResyncAtRestart(bits, interval, mcu) < 0 : endOfData;
    if (intervalClean || FInterval == 0) NoteEvent(event, at, !ends);
    if (intervalClean && FInterval == 0) good = endOfData ? at : at - 1;
    intervalClean = false;
    if (ends) {
      endOfData = true;
      break;
    }
    intervalClean = FInterval > 0;
    intervalStart = mcu;
    endOfData = false;
  }
  const std::int64_t reached = std::min(mcu, layout.Mcus);
  if (intervalClean) good += std::max<std::int64_t>(reached - intervalStart, 0);
  std::int64_t markerPos = 0;
  std::int64_t left = 0;
  if (reached < layout.Mcus || endOfData) {
    FEndExact = false;
    markerPos = bits.AtMarker() ? bits.MarkerPos() : NextMarker(bits.BytePos());
  } else {
    bits.Fill();
    markerPos = bits.AtMarker() ? bits.MarkerPos() : NextMarker(bits.BytePos());
    left = bits.AtMarker() ? bits.WholeBytesHeld() : markerPos - bits.BytePos();
    if (left > 0) {
      NoteEvent(TScanEvent::kDataBeforeMarker, reached, false);
      FEndExact = false;
    }
  }
  if (first) {
    FHealth.ScanStart = start;
    FHealth.ExpectedMcus = layout.Mcus;
    FHealth.Restart = FInterval > 0;
    FHealth.Interval = FInterval;
    FHealth.DecodedMcus = reached;
    FHealth.GoodMcus = good;
    FHealth.BytesLeft = left;
  }
  ++FScans;
  return markerPos;
}

// The end of data before the last MCU: an end marker or the buffer's end, or another marker.
TScanEvent TJudge::MarkerEvent(const TBitSource& bits) const {
  return bits.MarkerPos() >= Size() || At(bits.MarkerPos() + 1) == 0xD9
             ? TScanEvent::kEndedEarly
             : TScanEvent::kUnexpectedMarker;
}

// At the end of restart interval Interval: kNone when the restart marker with the interval's
// number follows (the bits that finish the byte are dropped), else what stands there instead.
TScanEvent TJudge::AtRestartMarker(TBitSource& bits, std::int64_t interval) const {
  if (bits.WholeBytesHeld() > 0 || !bits.AtMarker()) {
    bits.Fill();
    if (!bits.AtMarker()) return TScanEvent::kRestartMissing;
    if (bits.WholeBytesHeld() > 0) return TScanEvent::kDataBeforeMarker;
  }
  const std::uint8_t m = At(bits.MarkerPos() + 1);
  if (!IsRestart(m)) return MarkerEvent(bits);
  if (m - 0xD0 != interval % 8) return TScanEvent::kRestartOutOfSequence;
  return TScanEvent::kNone;
}

// The judge walks as a decoder reads: it passes over fill bytes, and stray bytes between
// segments; reads any other code behind 0xFF as a segment by its length; and stops at a length
// that no decoder follows.
constexpr TWalkRules kJudgeWalk{.PassOver = TPassOver::kRestarts,
                                .BadCode = TBadCode::kSegment,
                                .FillBytes = true,
                                .BadLength = TBadLength::kStop};

TScanHealth TJudge::Run() {
  if (At(0) != 0xFF || At(1) != 0xD8) return FHealth;
  TSegmentWalk walk(FData, kJudgeWalk, 2);
  bool headersOk = true;
  bool strayBytes = false;
  for (;;) {
    if (!walk.Next()) {
      if (walk.Stop() == TWalkEnd::kNotAMarker) {
        // Decoders pass over stray bytes to the next marker, with a warning.
        strayBytes = true;
        walk.GoTo(NextMarker(walk.Pos()));
        continue;
      }
      // Behind a scan, damage ends the walk without an end marker.
      if (walk.Stop() == TWalkEnd::kBadLength) headersOk = FScans > 0;
      break;
    }
    const std::uint8_t m = walk.Marker().Code;
    if (m == 0xD9) {
      FHealth.End = walk.Marker().Next;
      break;
    }
    if (m == 0xD8) {  // a second start of image: decoders refuse the stream
      headersOk = FScans > 0;
      break;
    }
    const std::int64_t body = walk.Pos() + 4;
    const std::int64_t end = walk.Marker().Next;
    bool ok = true;
    if (m == 0xC4) {
      ok = ReadTables(body, end);
    } else if (m == 0xDB) {
      ok = ReadQuant(body, end);
    } else if (m == 0xC0 || m == 0xC1) {
      ok = ReadFrame(body, end);
    } else if ((m >= 0xC2 && m <= 0xCF) && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      ok = false;  // progressive, lossless or arithmetic coding: not judged here
    } else if (m == 0xDD) {
      FInterval = Be16(body);
    } else if (m == 0xDA) {
      TScanLayout layout;
      if (!ReadLayout(body, end, layout)) {
        headersOk = false;
        break;
      }
      walk.GoTo(DecodeScan(end, layout));
      continue;
    }
    if (!ok) {
      headersOk = FScans > 0;
      break;
    }
  }
  FHealth.Judged = headersOk && FScans > 0;
  if (!FHealth.Judged) return FHealth;
  const bool allCoded =
      std::all_of(FFrame.Components.begin(), FFrame.Components.begin() + FFrame.Count,
                  [](const TComponent& c) { return c.Coded; });
  if (strayBytes) NoteEvent(TScanEvent::kDataBeforeMarker, -1, false);
  if (FHealth.End < 0) {
    NoteEvent(TScanEvent::kNoEndMarker, -1, false);
  } else if (!allCoded) {
    NoteEvent(TScanEvent::kEndedEarly, -1, false);
  }
  FHealth.EndExact = FEndExact && FHealth.End >= 0 && allCoded;
  FHealth.Clean = FHealth.Events == 0;
  return FHealth;
}

// ---- Comparison ----

enum class TTier { kNotJudged, kDamaged, kConsistent, kInPlace, kClean };

TTier TierOf(const TScanHealth& h) {
  if (!h.Judged) return TTier::kNotJudged;
  if (h.Clean) return TTier::kClean;
  if (h.EndExact) return TTier::kInPlace;
  return h.InnerEvents == 0 ? TTier::kConsistent : TTier::kDamaged;
}

}  // namespace

TScanHealth JudgeStream(std::span<const std::uint8_t> Stream) {
  return TJudge(Stream).Run();
}

bool DecodesBetter(const TScanHealth& Repair, const TScanHealth& Source) {
  return TierOf(Repair) > TierOf(Source);
}

}  // namespace vantrel
