// The stream rebuild and the defect finder on small fixtures: sector cuts, marker pads, table
// repairs, trailing data, the FlashPix strip, and the sector scan's events.

#include <gtest/gtest.h>

#include "BuiltinTables.h"
#include "JPEGRecover.h"
#include "JpegFixtures.h"
#include "JpegRecoverProbe.h"
#include "TestSupport.h"

namespace vantrel::test {
namespace {

// Tests the engine's stream rebuild and defect finder on generated fixtures. Each test builds a
// fresh TJpegRecover and registers edits or a corrupt-data threshold: sector cuts, marker pads, a
// Huffman repair or an Exif offset. It then compares RebuildStream's bytes or FindDefect's result
// with a byte vector or TDefect built by hand. Sectors are numbered from 1, so sector n starts at
// (n - 1) * kSector, and ScanSector picks sectors wholly inside the scan data so injected damage
// lands past the headers. Numbered fills a buffer with 1 to 251 repeating, so none of its bytes is
// zero.
TByteVector Numbered(std::size_t size) {
  TByteVector out(size);
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<std::uint8_t>(1 + i % 251);
  return out;
}

// Copies the rebuilt stream's bytes out; a null result from RebuildStream becomes an empty vector,
// which differs from any non-empty expectation.
TByteVector Rebuild(TJpegRecover& engine, const TByteVector& source) {
  const auto stream = engine.RebuildStream(source);
  if (!stream) return {};
  return TByteVector(stream->Bytes().begin(), stream->Bytes().end());
}

// A photo whose scan data spans many sectors; libjpeg writes the typical Huffman tables, each
// table in its own DHT segment.
TByteVector BigPhoto(int restartInterval = 0) {
  TJpegOptions options;
  options.Width = 512;
  options.Height = 384;
  options.Quality = 95;
  options.RestartInterval = restartInterval;
  return EncodeJpeg(options);
}

// The first sector wholly inside the scan data, plus `ahead` sectors.
std::int64_t ScanSector(const TByteVector& jpeg, std::int64_t ahead) {
  // Integer division gives the zero-based sector holding the scan start; +1 makes it one-based and
  // +1 more skips that partly-header sector. With kSector = 512 and a scan start at 700: 700 / 512
  // = 1, so sector 3, which begins at byte 1024.
  return ScanDataStart(jpeg) / kSector + 2 + ahead;
}

std::int64_t SectorOffset(std::int64_t sector) {
  // Sectors are one-based: sector 1 starts at byte 0.
  return (sector - 1) * kSector;
}

TEST(RebuildStream, SectorCuts) {
  const TByteVector source = Numbered(5000);
  struct TCase {
    std::int32_t First;
    std::int32_t Count;
    TByteVector Expected;
  };
  // Builds the expected result of removing bytes [from, to), with `to` clamped to the source size,
  // so a range running past the end just drops the tail.
  auto without = [&](std::size_t from, std::size_t to) {
    TByteVector out(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(from));
    out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(std::min(to, source.size())),
               source.end());
    return out;
  };
  // The expectations count 512-byte sectors from 1. Sector 3 for 2 sectors removes bytes 1024 to
  // 2048. Sector 9 starts at 4096 and its 4 sectors run past 5000. Sector 10 starts at 4608 and
  // ends past the end. Sector 12 would start at 5632, beyond the source.
  const std::vector<TCase> cases = {
      {3, 2, without(1024, 2048)},                                 // 3,976 bytes left
      {9, 4, TByteVector(source.begin(), source.begin() + 4096)},  // the stream ends at the cut
      {1, 1, without(0, 512)},
      {10, 1, TByteVector(source.begin(), source.begin() + 4608)},  // the last, partial sector
      {12, 1, source},                                              // beyond the end: nothing
  };
  for (const TCase& c : cases) {
    TJpegRecover engine;
    // Trailing-garbage removal is off so that only the cut changes the bytes.
    engine.SetRemoveTrailingGarbage(false);
    engine.AddSectorCut(c.First, c.Count);
    EXPECT_EQ(Rebuild(engine, source), c.Expected) << c.First << "+" << c.Count;
  }
  EXPECT_EQ(without(1024, 2048).size(), 3976u);
}

TEST(RebuildStream, EmptyCutsAndTheFlashPixStrip) {
  TJpegOptions options;
  options.Width = 128;
  options.Height = 96;
  const TByteVector jpeg = EncodeJpeg(options);
  const TFlashPixSplit split = SplitIntoFlashPix(jpeg, 300);
  // The fixture must report at least two cuts for the strip to be exercised.
  ASSERT_GE(split.Cuts, 2);

  TJpegRecover first;
  // A single empty cut registers no edit and leaves the bytes as they are.
  first.AddSectorCut(0, 0);
  EXPECT_EQ(first.EditCount(), 0);
  EXPECT_EQ(Rebuild(first, split.Bytes), split.Bytes);  // an empty cut at the head does nothing

  TJpegRecover second;
  // A second empty cut counts as one edit, and the rebuild then gives back the encoder's own bytes
  // with the FlashPix pieces removed.
  second.AddSectorCut(0, 0);
  second.AddSectorCut(0, 0);
  EXPECT_EQ(second.EditCount(), 1);
  EXPECT_EQ(Rebuild(second, split.Bytes), jpeg);

  // Without the trailing cut the strip still starts at the scan.
  second.SetRemoveTrailingGarbage(false);
  EXPECT_EQ(Rebuild(second, split.Bytes), jpeg);
}

TEST(RebuildStream, MarkerPad) {
  const TByteVector photo = BigPhoto();
  const std::int64_t sector = ScanSector(photo, 3);
  const std::int64_t at = SectorOffset(sector) + 100;
  // An APP2 segment header, the FlashPix segment the pad must leave in place.
  const TByteVector fpxr = {0xFF, 0xE2, 0x00, 0x20, 0x46, 0x50, 0x58, 0x52, 0x00, 0x00, 0x02};
  // Copies the photo and overwrites bytes at the given offsets; each write must fit inside the
  // photo.
  auto damaged = [&](std::vector<std::pair<std::int64_t, TByteVector>> writes) {
    TByteVector bytes = photo;
    for (const auto& [offset, data] : writes)
      std::copy(data.begin(), data.end(), bytes.begin() + offset);
    return bytes;
  };
  struct TCase {
    const char* Name;
    TByteVector Source;
    std::int32_t Sector;
    TByteVector Expected;
  };
  // Each case pads one sector. Stray marker codes in the scan become FF 00, but an EOI stops the
  // pad so the bytes after it stay as they are. A FlashPix segment, FF fill bytes before an EOI
  // and anything in sector 1 are left untouched.
  const std::vector<TCase> cases = {
      {"stray markers", damaged({{at, {0xFF, 0x12}}, {at + 50, {0xFF, 0xC9}}}),
       static_cast<std::int32_t>(sector), damaged({{at, {0xFF, 0x00}}, {at + 50, {0xFF, 0x00}}})},
      {"restart marker without an interval", damaged({{at, {0xFF, 0xD3}}}),
       static_cast<std::int32_t>(sector), damaged({{at, {0xFF, 0x00}}})},
      {"EOI ends the pad", damaged({{at, {0xFF, 0xD9}}, {at + 10, {0xFF, 0x12}}}),
       static_cast<std::int32_t>(sector), damaged({{at, {0xFF, 0xD9}}, {at + 10, {0xFF, 0x12}}})},
      {"FlashPix segment keeps its marker", damaged({{at, fpxr}}),
       static_cast<std::int32_t>(sector), damaged({{at, fpxr}})},
      {"fill bytes before an EOI", damaged({{at, {0xFF, 0xFF, 0xFF, 0xD9}}}),
       static_cast<std::int32_t>(sector), damaged({{at, {0xFF, 0xFF, 0xFF, 0xD9}}})},
      {"the first sector is never padded", damaged({{20, {0xFF, 0x12}}}), 1,
       damaged({{20, {0xFF, 0x12}}})},
  };
  for (const TCase& c : cases) {
    TJpegRecover engine;
    engine.SetRemoveTrailingGarbage(false);
    engine.AddMarkerPad(c.Sector);
    EXPECT_TRUE(Rebuild(engine, c.Source) == c.Expected) << c.Name;
  }

  // Under a restart interval, restart markers stay.
  const TByteVector restart = BigPhoto(4);
  TByteVector withMarker = restart;
  const std::int64_t restartAt = SectorOffset(ScanSector(restart, 3)) + 100;
  withMarker[restartAt] = 0xFF;
  withMarker[restartAt + 1] = 0xD3;
  TJpegRecover engine;
  engine.SetRemoveTrailingGarbage(false);
  engine.AddMarkerPad(static_cast<std::int32_t>(ScanSector(restart, 3)));
  EXPECT_TRUE(Rebuild(engine, withMarker) == withMarker);

  // The walk to the interval passes over a bad code by the length behind it, as over a segment.
  TByteVector badCode = restart;
  // Right after SOI, inserts a segment with the invalid code 05 and length 4. The D3 marker
  // surviving shows the walk stepped over it by its length and still reached the interval.
  badCode.insert(badCode.begin() + 2, {0xFF, 0x05, 0x00, 0x04, 0x00, 0x00});
  const std::int64_t badCodeSector = ScanSector(badCode, 3);
  badCode[SectorOffset(badCodeSector) + 100] = 0xFF;
  badCode[SectorOffset(badCodeSector) + 101] = 0xD3;
  TJpegRecover padder;
  padder.SetRemoveTrailingGarbage(false);
  padder.AddMarkerPad(static_cast<std::int32_t>(badCodeSector));
  EXPECT_TRUE(Rebuild(padder, badCode) == badCode);
}

TEST(RebuildStream, TrailingDataAndTheExifStream) {
  const TByteVector photo = BigPhoto();
  TByteVector trailing = photo;
  // Appends 10,000 bytes of 0x5A; by default the rebuild drops everything behind the photo, and
  // with removal off it keeps them.
  trailing.resize(photo.size() + 10000, 0x5A);
  TJpegRecover cut;
  EXPECT_TRUE(Rebuild(cut, trailing) == photo);
  TJpegRecover kept;
  kept.SetRemoveTrailingGarbage(false);
  EXPECT_TRUE(Rebuild(kept, trailing) == trailing);

  // Puts the photo behind 1024 bytes of other data; setting the Exif offset to 1024 makes the
  // rebuild start at the photo.
  TByteVector buried = Numbered(1024);
  buried.insert(buried.end(), photo.begin(), photo.end());
  TJpegRecover exif;
  TJpegRecoverProbe::SetExifOffset(exif, 1024);
  EXPECT_TRUE(Rebuild(exif, buried) == photo);

  TJpegRecover empty;
  // An empty source yields no stream at all, not an empty one.
  EXPECT_EQ(empty.RebuildStream({}), nullptr);
}

TEST(RebuildStream, TableRepairs) {
  // A 418-byte DHT segment holding the default tables, with a repeated symbol.
  const TByteVector photo = BigPhoto();
  // `sof` is the position of the SOF0 marker's FF byte: the walk below reads the marker code at p
  // + 1 and the length at p + 2.
  const std::int64_t sof = FindMarker(photo, 0xC0);
  TByteVector standard(photo.begin(), photo.begin() + sof);
  // The default-table DHT goes where the SOF0 was, so in `standard` the DHT begins at `sof` and
  // the SOF0 follows it.
  standard.insert(standard.end(), {0xFF, 0xC4});
  standard.insert(standard.end(), DefaultHuffmanSegment.begin(), DefaultHuffmanSegment.end());
  // Drop libjpeg's own DHT segments behind the SOF0, keep the rest.
  for (std::int64_t p = sof; p < static_cast<std::int64_t>(photo.size());) {
    // The length field counts itself but not the two marker bytes, hence the + 2.
    const std::int64_t length = 2 + ((photo[p + 2] << 8) | photo[p + 3]);
    if (photo[p + 1] == 0xDA) {
      standard.insert(standard.end(), photo.begin() + p, photo.end());
      break;
    }
    if (photo[p + 1] != 0xC4)
      standard.insert(standard.end(), photo.begin() + p, photo.begin() + p + length);
    p += length;
  }
  TByteVector broken = standard;
  // From the DHT start come 2 marker bytes, 2 length bytes, the class/id byte at +4 and 16 code
  // counts at +5 to +20, so the first symbol sits at +21.
  const std::int64_t symbols = sof + 4 + 17;  // the luminance DC symbols
  broken[symbols + 1] = broken[symbols];

  TJpegRecover engine;
  // CheckHuffmanSegment rejects the duplicated symbol at the DHT offset; once the repair is
  // registered, the rebuild restores the default tables exactly.
  EXPECT_FALSE(TJpegRecoverProbe::CheckHuffmanSegment(engine, broken, sof));
  engine.AddHuffmanRepair();
  EXPECT_TRUE(Rebuild(engine, broken) == standard);
}

class FindDefectTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so sector_ and at_ see the finished photo_. at_ is
  // the first byte of the sector five past the first wholly-in-scan sector.
  TByteVector photo_ = BigPhoto();
  std::int64_t sector_ = ScanSector(photo_, 5);
  std::int64_t at_ = SectorOffset(sector_);

  // Runs FindDefect on a fresh engine with the given corrupt-data threshold, 2 by default.
  TDefect Find(const TByteVector& bytes, std::int32_t threshold = 2) {
    TJpegRecover engine;
    engine.SetCorruptDataThreshold(threshold);
    return engine.FindDefect(bytes);
  }
  TByteVector With(std::vector<std::pair<std::int64_t, TByteVector>> writes) const {
    TByteVector bytes = photo_;
    for (const auto& [offset, data] : writes)
      std::copy(data.begin(), data.end(), bytes.begin() + offset);
    return bytes;
  }
};

TEST_F(FindDefectTest, SectorEvents) {
  // Twenty sectors of room after at_ keep the writes six sectors ahead inside the photo.
  ASSERT_GT(static_cast<std::int64_t>(photo_.size()), at_ + 20 * kSector);
  const std::int32_t s = static_cast<std::int32_t>(sector_);
  const TByteVector letters = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H',
                               'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'};
  const TByteVector zeros(kSector, 0);
  const TByteVector erased(kSector, 0xFF);
  struct TCase {
    const char* Name;
    TByteVector Bytes;
    TDefect Expected;
  };
  // With threshold 2, two stray markers in a sector call for a pad and a third turns it into a
  // cut. Sixteen letters count as damage only on a 16-byte boundary. Damaged sectors four apart
  // merge into the range s..s+4, while six apart only the first is reported. A lone FlashPix
  // segment gives a cut with the range 0..-1, and an EOI ends the scan so later zeros go unseen.
  const std::vector<TCase> cases = {
      {"intact", photo_, {}},
      {"a sector of zeros", With({{at_, zeros}}), {true, TDefect::kCut, s, s}},
      {"erased flash memory", With({{at_, erased}}), {true, TDefect::kCut, s, s}},
      {"two stray markers",
       With({{at_ + 30, {0xFF, 0x12}}, {at_ + 90, {0xFF, 0xC9}}}),
       {true, TDefect::kPad, s, s}},
      {"three stray markers",
       With({{at_ + 30, {0xFF, 0x12}}, {at_ + 90, {0xFF, 0xC9}}, {at_ + 200, {0xFF, 0x34}}}),
       {true, TDefect::kCut, s, s}},
      {"restart marker without an interval",
       With({{at_ + 30, {0xFF, 0xD4}}}),
       {true, TDefect::kPad, s, s}},
      {"text on a 16-byte boundary", With({{at_ + 64, letters}}), {true, TDefect::kCut, s, s}},
      {"text at an odd offset",
       With({{at_ + 64, {0x01}}, {at_ + 65, letters}, {at_ + 81, {0x01}}}),
       {}},
      {"damaged sectors with clean ones between",
       With({{at_, zeros}, {at_ + 4 * kSector, zeros}}),
       {true, TDefect::kCut, s, s + 4}},
      {"damaged sectors five apart",
       With({{at_, zeros}, {at_ + 6 * kSector, zeros}}),
       {true, TDefect::kCut, s, s}},
      {"an EOI ends the sector scan", With({{at_, {0xFF, 0xD9}}, {at_ + kSector, zeros}}), {}},
      {"fill bytes before the end marker", With({{at_ + 30, {0xFF, 0xFF, 0xFF, 0xD9}}}), {}},
      {"FlashPix segment only",
       With({{at_ + 30, {0xFF, 0xE2, 0x00, 0x20, 0x46, 0x50, 0x58, 0x52, 0x00, 0x00, 0x02}}}),
       {true, TDefect::kCut, 0, -1}},
  };
  for (const TCase& c : cases) {
    const TDefect d = Find(c.Bytes);
    EXPECT_EQ(d.Found, c.Expected.Found) << c.Name;
    // When no defect is expected, kind and range are not checked.
    if (!c.Expected.Found) continue;
    EXPECT_EQ(d.Kind, c.Expected.Kind) << c.Name;
    EXPECT_EQ(d.FirstSector, c.Expected.FirstSector) << c.Name;
    EXPECT_EQ(d.LastSector, c.Expected.LastSector) << c.Name;
  }
}

TEST_F(FindDefectTest, SectorScanStartsBehindTheScanHeadersSector) {
  // The sector that holds the scan's start (the SOS marker + 12) is not examined.
  const std::int64_t scanStart = FindMarker(photo_, 0xDA) + 12;
  // The sector holding SOS + 12 is skipped, so examination begins two sectors past its zero-based
  // index, as in ScanSector.
  const std::int64_t first = scanStart / kSector + 2;
  const std::int64_t zerosAt = ScanDataStart(photo_) + 8;
  // Zeros placed just inside the scan data must end before the first examined sector.
  ASSERT_LT(zerosAt + 8, SectorOffset(first));
  TByteVector early = photo_;
  std::fill(early.begin() + zerosAt, early.begin() + zerosAt + 8, 0);
  EXPECT_FALSE(Find(early).Found);
  TByteVector next = photo_;
  std::fill(next.begin() + SectorOffset(first), next.begin() + SectorOffset(first) + 8, 0);
  const TDefect d = Find(next);
  EXPECT_TRUE(d.Found);
  EXPECT_EQ(d.FirstSector, first);
}

TEST_F(FindDefectTest, NothingIsFoundInAStreamWhoseHeaderCannotBeWalked) {
  // The zeroed sector is found while the header is intact, so each case below shows that the
  // header damage alone stops detection.
  const TByteVector zeroed = With({{at_, TByteVector(kSector, 0)}});
  ASSERT_TRUE(Find(zeroed).Found);
  const std::int64_t dqt = FindMarker(zeroed, 0xDB);
  const std::int64_t sof = FindMarker(zeroed, 0xC0);
  // sof + 4 is the SOF0 sample precision byte; sof + 9 is the component count, after the marker,
  // length, precision, height and width fields.
  const struct {
    const char* Name;
    std::int64_t At;
    std::uint8_t Byte;
  } cases[] = {
      {"a byte that is no marker", dqt, 0x00},
      {"a bad marker code", dqt + 1, 0x05},
      {"an end marker in front of the scan", dqt + 1, 0xD9},
      {"a 12-bit frame", sof + 4, 12},
      {"one colour component", sof + 9, 1},
  };
  for (const auto& c : cases) {
    TByteVector bytes = zeroed;
    bytes[static_cast<std::size_t>(c.At)] = c.Byte;
    EXPECT_FALSE(Find(bytes).Found) << c.Name;
  }
}

TEST_F(FindDefectTest, RestartMarkersUnderAnIntervalAndDamagedTables) {
  const TByteVector restart = BigPhoto(8);
  // Restart markers under an interval of 8 are not reported as damage.
  EXPECT_FALSE(Find(restart).Found);

  TByteVector broken = photo_;
  const std::int64_t dht = FindMarker(broken, 0xC4);
  // dht + 4 is the table class/id byte; a table id of 5 makes FindDefect report a Huffman defect
  // rather than a sector event.
  broken[dht + 4] = 0x05;  // table id 5
  const TDefect d = Find(broken);
  EXPECT_TRUE(d.Found);
  EXPECT_EQ(d.Kind, TDefect::kHuffman);
}

}  // namespace
}  // namespace vantrel::test
