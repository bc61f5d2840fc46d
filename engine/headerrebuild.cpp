// Header rebuild: the backward capture of the segments that survive in front of an orphaned
// scan, the completion of the store, and the stream built from it.

#include <algorithm>
#include <cstring>

#include "BuiltinTables.h"
#include "ByteAccess.h"
#include "JPEGRecover.h"

namespace vantrel {

namespace {

// The SOF0 length field for three components: 8 bytes of frame fields plus 3 per component, 8 + 9
// = 17.
constexpr std::int64_t kSofSegmentLength = 17;  // SOF0 of three components
constexpr std::int64_t kDriSegmentLength = 4;
// 2 length bytes, 1 precision/id byte and 64 one-byte entries: 2 + 1 + 64 = 67.
constexpr std::int64_t kMinDqtLength = 67;         // length field, one 8-bit table
constexpr std::int64_t kMaxSavedDhtSymbols = 162;  // the largest standard AC table
constexpr std::int64_t kHeaderBytesAroundTables =
    2 + 4 + 4;  // SOI; DHT marker+length; COM marker+length

// The DHT slot of a class/id byte; -1 for any other value.
int DhtSlot(std::uint8_t classId) {
  // The high nibble is the table class and the low one the id, so slots run DC 0, AC 0, DC 1, AC
  // 1, and an id above 1 gets no slot.
  switch (classId) {
    case 0x00:
      return 0;
    case 0x10:
      return 1;
    case 0x01:
      return 2;
    case 0x11:
      return 3;
    default:
      return -1;
  }
}

// Moves at past the bytes copied, so a run of calls lays segments end to end; out must already
// hold them all.
void CopyOut(std::span<std::uint8_t> out, std::int64_t& at, const std::uint8_t* bytes,
             std::int64_t count) {
  std::memcpy(out.data() + at, bytes, static_cast<std::size_t>(count));
  at += count;
}

}  // namespace

bool TJpegRecover::HasSavedQuantTables() const {
  // A filled DQT slot begins with the copied 0xFF marker, while an empty one holds 0 there.
  return std::any_of(FSavedDqt.begin(), FSavedDqt.end(),
                     [](const auto& slot) { return slot[0] == 0xFF; });
}

bool TJpegRecover::HasSavedHuffmanTables() const {
  // An empty DHT slot holds 0xFF first; a filled one starts with a big-endian length of at most
  // 181, whose high byte is 0.
  return std::any_of(FSavedDht.begin(), FSavedDht.end(),
                     [](const auto& slot) { return slot[0] != 0xFF; });
}

std::int32_t TJpegRecover::SavedQuantTablesSize() const {
  std::int32_t size = 0;
  for (const auto& slot : FSavedDqt) {
    // The segment's length field plus its two marker bytes: one 8-bit table gives 67 + 2 = 69.
    if (slot[0] == 0xFF) size += ((slot[2] << 8) | slot[3]) + 2;
  }
  return size;
}

namespace {

// Saves the tables of the DHT segment at p into the empty slots they belong to, one by one.
void CaptureDht(TBytes b, std::int64_t p,
                std::array<std::array<std::uint8_t, TJpegRecover::kDhtSlotSize>, 4>& slots) {
  const std::int64_t n = vantrel::Size(b);
  // Tables are read while they start inside the segment; the first one whose slot is unknown or
  // already filled ends the capture, so the first table to fill a slot keeps it.
  const std::int64_t bound = std::min(p + Be16At(b, p + 2), n);
  std::int64_t t = p + 4;
  while (t < bound) {
    const int index = DhtSlot(ByteAt(b, t));
    if (index < 0 || slots[static_cast<std::size_t>(index)][0] != 0xFF) return;
    if (t + 16 >= n) return;  // the counts lie beyond the buffer
    auto& slot = slots[static_cast<std::size_t>(index)];
    // The class/id byte and the 16 counts go in from offset 2; offsets 0 and 1 receive the length
    // below.
    std::memcpy(slot.data() + 2, b.data() + t, 17);
    std::int64_t symbols = 0;
    for (int i = 1; i <= 16; ++i)
      symbols += b[static_cast<std::size_t>(t + i)];
    // Leaving here keeps slot[0] at 0xFF, so the slot still counts as empty.
    if (symbols > kMaxSavedDhtSymbols || t + 16 + symbols >= n) return;
    std::memcpy(slot.data() + 19, b.data() + t + 17, static_cast<std::size_t>(symbols));
    // 2 length bytes, 1 class/id byte and 16 counts: 162 symbols give 181 (0x00B5).
    const std::int64_t length = symbols + 19;
    slot[0] = static_cast<std::uint8_t>(length >> 8);
    slot[1] = static_cast<std::uint8_t>(length & 0xFF);
    t += 17 + symbols;
  }
}

}  // namespace

bool TJpegRecover::TryHeaderRebuild(TBytes Buffer) {
  // The second byte stays 0xFF until CompleteRebuildStore; RebuiltStreamSize relies on it to tell
  // a completed store.
  FSavedSoi = {0xFF, 0xFF};
  const std::int64_t n = vantrel::Size(Buffer);
  bool savedTable = false;
  // The last 511 offsets are never examined: a header segment there could not precede a scan.
  for (std::int64_t p = n - TJpegRecover::kSectorSize; p >= 0; --p) {
    if (Buffer[static_cast<std::size_t>(p)] != 0xFF) continue;
    const std::uint8_t m = Buffer[static_cast<std::size_t>(p + 1)];
    const std::int64_t length = Be16At(Buffer, p + 2);
    if (m == 0xD8) break;
    switch (m) {
      case 0xDA:
        // Walking backwards, each SOS met before a table is saved replaces the last, so the one
        // kept is the lowest SOS above the highest-offset table saved.
        if (!savedTable) FOrphanScanPos = static_cast<std::int32_t>(p);
        break;
      case 0xDB: {
        const std::uint8_t pqTq = ByteAt(Buffer, p + 4);
        const std::int64_t precision = pqTq >> 4;
        // The high nibble is the precision (0 for 8-bit, 1 for 16-bit entries); the low two bits
        // choose one of four slots.
        auto& slot = FSavedDqt[pqTq & 3];
        // A table takes 65 bytes at 8 bits or 129 at 16, so length - 2 must be a whole number of
        // them: two 8-bit tables give 130 % 65 = 0. Only an empty slot is filled, so the segment
        // highest in the buffer wins.
        if (length >= kMinDqtLength && length + 2 <= kDqtSlotSize && precision <= 1 &&
            (length - 2) % (64 * precision + 65) == 0 && slot[0] == 0 && p + length + 2 <= n) {
          std::memcpy(slot.data(), Buffer.data() + p, static_cast<std::size_t>(length + 2));
          savedTable = true;
        }
        break;
      }
      case 0xC0:
        if (FSavedSof[0] == 0 && length == kSofSegmentLength && p + kSofSize <= n) {
          std::memcpy(FSavedSof.data(), Buffer.data() + p, kSofSize);
          savedTable = true;
        }
        break;
      case 0xC4:
        CaptureDht(Buffer, p, FSavedDht);
        savedTable = savedTable || HasSavedHuffmanTables();
        break;
      case 0xDD:
        // A DRI is kept but does not set savedTable, so it never stops the SOS tracking.
        if (FSavedDri[0] == 0 && length == kDriSegmentLength && p + 6 <= n) {
          std::memcpy(FSavedDri.data(), Buffer.data() + p, 6);
        }
        break;
      default:
        break;
    }
  }
  // The rebuild needs a quantisation table, a frame header and a scan; missing Huffman tables are
  // replaced later.
  if (!HasSavedQuantTables() || FSavedSof[0] != 0xFF || FOrphanScanPos < 0) return false;
  CompleteRebuildStore(Buffer);
  return true;
}

std::int64_t TJpegRecover::RebuiltHeaderLength() const {
  std::int64_t huffman = 0;
  for (const auto& slot : FSavedDht) {
    if (slot[0] != 0xFF) huffman += ((slot[0] << 8) | slot[1]) - 2;
  }
  const std::int64_t restart = FSavedDri[0] == 0xFF ? 6 : 0;
  return kHeaderBytesAroundTables + SavedQuantTablesSize() + kSofSize + huffman + restart;
}

void TJpegRecover::CompleteRebuildStore(TBytes Buffer) {
  FSavedSoi[1] = 0xD8;
  if (!HasSavedHuffmanTables()) {
    // Without captured tables the built-in segment is copied into the first slot.
    std::copy(vantrel::DefaultHuffmanSegment.begin(), vantrel::DefaultHuffmanSegment.end(),
              FSavedDht[0].begin());
  }
  // The filler keeps the scan at its offset modulo 512, so sectors of the rebuilt stream line up
  // with sectors of the damaged buffer.
  const std::int64_t header = RebuiltHeaderLength();
  // Example: a scan at 1000 behind a 1200-byte header gives (-200 + 512) % 512 = 312, so the scan
  // lands at 1512, which is 1000 modulo 512.
  const std::int64_t remainder =
      ((FOrphanScanPos - header) % kSectorSize + kSectorSize) % kSectorSize;
  // The COM length counts its own two bytes, so the payload is exactly remainder zero bytes.
  const std::int64_t filler = remainder + 2;
  FSavedCom = {0xFF, 0xFE, static_cast<std::uint8_t>(filler >> 8),
               static_cast<std::uint8_t>(filler & 0xFF)};

  const std::int64_t n = vantrel::Size(Buffer);
  FOrphanScanLen = static_cast<std::int32_t>(n - FOrphanScanPos);
  // The scan runs through the first EOI behind it, including that EOI, or to the buffer's end when
  // there is none.
  for (std::int64_t i = FOrphanScanPos; i + 1 < n; ++i) {
    if (Buffer[static_cast<std::size_t>(i)] == 0xFF &&
        Buffer[static_cast<std::size_t>(i + 1)] == 0xD9) {
      FOrphanScanLen = static_cast<std::int32_t>(i + 2 - FOrphanScanPos);
      break;
    }
  }
}

std::int64_t TJpegRecover::RebuiltStreamSize() const {
  if (FSavedSoi[0] != 0xFF || FSavedSoi[1] != 0xD8) return 0;
  const std::int64_t filler = (FSavedCom[2] << 8) | FSavedCom[3];
  return RebuiltHeaderLength() + (filler - 2) + FOrphanScanLen;
}

bool TJpegRecover::BuildRebuiltStream(std::span<std::uint8_t> Out, TBytes Damaged) const {
  const std::int64_t size = RebuiltStreamSize();
  if (size == 0 || vantrel::Size(Out) != size) return false;
  std::int64_t at = 0;
  CopyOut(Out, at, FSavedSoi.data(), 2);
  for (const auto& slot : FSavedDqt) {
    if (slot[0] == 0xFF) CopyOut(Out, at, slot.data(), ((slot[2] << 8) | slot[3]) + 2);
  }
  CopyOut(Out, at, FSavedSof.data(), kSofSize);

  std::int64_t huffman = 0;
  for (const auto& slot : FSavedDht) {
    if (slot[0] != 0xFF) huffman += ((slot[0] << 8) | slot[1]) - 2;
  }
  // All saved tables share one DHT segment, whose length is their bytes plus its own two.
  const std::uint8_t dhtHeader[4] = {0xFF, 0xC4, static_cast<std::uint8_t>((huffman + 2) >> 8),
                                     static_cast<std::uint8_t>((huffman + 2) & 0xFF)};
  CopyOut(Out, at, dhtHeader, 4);
  for (const auto& slot : FSavedDht) {
    // The slot's two stored length bytes are skipped; only the table bytes follow the header.
    if (slot[0] != 0xFF) CopyOut(Out, at, slot.data() + 2, ((slot[0] << 8) | slot[1]) - 2);
  }
  if (FSavedDri[0] == 0xFF) CopyOut(Out, at, FSavedDri.data(), 6);
  CopyOut(Out, at, FSavedCom.data(), 4);
  const std::int64_t filler = ((FSavedCom[2] << 8) | FSavedCom[3]) - 2;
  std::fill_n(Out.begin() + at, filler, 0);
  at += filler;

  // The scan bytes; a buffer that holds fewer of them than the store expects leaves zeros.
  const std::int64_t available =
      std::clamp<std::int64_t>(vantrel::Size(Damaged) - FOrphanScanPos, 0, FOrphanScanLen);
  if (available > 0) CopyOut(Out, at, Damaged.data() + FOrphanScanPos, available);
  std::fill(Out.begin() + at, Out.end(), 0);
  return true;
}

}  // namespace vantrel
