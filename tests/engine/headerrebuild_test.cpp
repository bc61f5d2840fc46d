// Header rebuild: the backward capture, the filler that keeps the scan's offset modulo 512, the
// layout of the rebuilt stream, and a real photo whose first sectors are gone.

#include <csetjmp>
#include <cstdio>
#include <vector>

// jpeglib.h needs FILE declared first.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include "BuiltinTables.h"
#include "JPEGRecover.h"
#include "JpegRecoverProbe.h"
#include "TestSupport.h"

using vantrel::TJpegRecover;
using vantrel::test::TByteVector;
using vantrel::test::TJpegRecoverProbe;

namespace {

void Put(TByteVector& buffer, std::size_t at, const TByteVector& bytes) {
  if (buffer.size() < at + bytes.size()) buffer.resize(at + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
}

// A DQT segment of one 8-bit table (69 bytes) with table number tq.
TByteVector Dqt(std::uint8_t tq, std::uint8_t value = 16) {
  TByteVector s = {0xFF, 0xDB, 0x00, 0x43, tq};
  s.resize(69, value);
  return s;
}

TByteVector Sof0(std::uint8_t components = 3) {
  TByteVector s = {0xFF, 0xC0,      0x00, static_cast<std::uint8_t>(8 + 3 * components),
                   8,    0x00,      0x10, 0x00,
                   0x10, components};
  for (std::uint8_t c = 1; c <= components; ++c) {
    s.insert(s.end(), {c, static_cast<std::uint8_t>(c == 1 ? 0x22 : 0x11),
                       static_cast<std::uint8_t>(c == 1 ? 0 : 1)});
  }
  return s;
}

// An SOS segment of three components and a little entropy-coded data ending in FF D9.
const TByteVector kScan = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11,
                           0x00, 0x3F, 0x00, 0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD9};

std::int64_t SosOffsetIn(const TByteVector& stream) {
  for (std::size_t i = 0; i + 1 < stream.size(); ++i) {
    if (stream[i] == 0xFF && stream[i + 1] == 0xDA) return static_cast<std::int64_t>(i);
  }
  return -1;
}

TByteVector Rebuild(TJpegRecover& engine, const TByteVector& damaged) {
  TByteVector out(static_cast<std::size_t>(engine.RebuiltStreamSize()));
  EXPECT_TRUE(engine.BuildRebuiltStream(out, damaged));
  return out;
}

struct TWorkedCase {
  std::size_t SosAt;
  std::int64_t Filler;
  std::int64_t SosInRebuilt;
};

class HeaderRebuildWorked : public ::testing::TestWithParam<TWorkedCase> {};

// Two 8-bit DQT segments, an SOF0, no Huffman table and no DRI: H = 2 + 138 + 19 + 420 + 4 = 583.
TEST_P(HeaderRebuildWorked, FillerKeepsTheScanOffsetModulo512) {
  const TWorkedCase& c = GetParam();
  TByteVector damaged(c.SosAt, 0x00);
  Put(damaged, c.SosAt - 200, Dqt(0));
  Put(damaged, c.SosAt - 200 + 69, Dqt(1));
  Put(damaged, c.SosAt - 200 + 138, Sof0());
  Put(damaged, c.SosAt, kScan);
  damaged.resize(damaged.size() + 600, 0x00);  // the capture starts 512 bytes before the end

  TJpegRecover engine;
  ASSERT_TRUE(TJpegRecoverProbe::TryHeaderRebuild(engine, damaged));
  EXPECT_EQ(engine.OrphanScanPos(), static_cast<std::int32_t>(c.SosAt));
  EXPECT_EQ(TJpegRecoverProbe::OrphanScanLen(engine), static_cast<std::int32_t>(kScan.size()));
  EXPECT_EQ(TJpegRecoverProbe::SavedQuantTablesSize(engine), 138);
  EXPECT_FALSE(TJpegRecoverProbe::HasSavedHuffmanTables(engine) &&
               TJpegRecoverProbe::SavedDht(engine)[1][0] != 0xFF);  // only slot 0
  EXPECT_EQ(engine.RebuiltHeaderLength(), 583);
  const auto& com = TJpegRecoverProbe::SavedCom(engine);
  EXPECT_EQ((com[2] << 8) | com[3], c.Filler);
  EXPECT_EQ(engine.RebuiltStreamSize(),
            583 + c.Filler - 2 + static_cast<std::int64_t>(kScan.size()));

  const TByteVector rebuilt = Rebuild(engine, damaged);
  EXPECT_EQ(TByteVector(rebuilt.begin(), rebuilt.begin() + 4),
            (TByteVector{0xFF, 0xD8, 0xFF, 0xDB}));
  EXPECT_EQ(SosOffsetIn(rebuilt), c.SosInRebuilt);
  EXPECT_EQ(c.SosInRebuilt % 512, static_cast<std::int64_t>(c.SosAt) % 512);
  EXPECT_EQ(TByteVector(rebuilt.end() - static_cast<std::ptrdiff_t>(kScan.size()), rebuilt.end()),
            kScan);
  // The DHT segment holds the four default tables: FF C4, length 418, then their bytes.
  const std::size_t dht = 2 + 138 + 19;
  EXPECT_EQ(TByteVector(rebuilt.begin() + dht, rebuilt.begin() + dht + 4),
            (TByteVector{0xFF, 0xC4, 0x01, 0xA2}));
  EXPECT_TRUE(std::equal(vantrel::DefaultHuffmanSegment.begin() + 2,
                         vantrel::DefaultHuffmanSegment.end(), rebuilt.begin() + dht + 4));
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderRebuildWorked,
                         ::testing::Values(TWorkedCase{4699, 22, 603}, TWorkedCase{580, 511, 1092},
                                           TWorkedCase{583, 2, 583}, TWorkedCase{584, 3, 584},
                                           TWorkedCase{582, 513, 1094}));

TEST(HeaderRebuild, SavedSegmentsAreTheLastOnesInFrontOfTheScanAndStopAtAnSoi) {
  TByteVector damaged(3000, 0x00);
  Put(damaged, 100, Dqt(2, 99));  // in front of the SOI below: never reached
  Put(damaged, 300, {0xFF, 0xD8});
  Put(damaged, 400, Dqt(0, 1));  // an earlier table 0 loses to the later one
  Put(damaged, 500, Dqt(0, 2));
  Put(damaged, 600, Sof0());
  // One DHT segment with two tables (0x00 and 0x10), then a DRI.
  TByteVector dht = {0xFF, 0xC4, 0x00, 0x00};
  for (std::uint8_t classId : {0x00, 0x10}) {
    dht.push_back(classId);
    TByteVector counts(16, 0);
    counts[1] = 2;  // two codes of length 2
    dht.insert(dht.end(), counts.begin(), counts.end());
    dht.insert(dht.end(), {0x01, 0x02});
  }
  dht[3] = static_cast<std::uint8_t>(dht.size() - 2);
  Put(damaged, 700, dht);
  Put(damaged, 800, {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x08});
  Put(damaged, 900, kScan);
  Put(damaged, 1000, kScan);  // a later SOS: the first one behind the tables wins

  TJpegRecover engine;
  ASSERT_TRUE(TJpegRecoverProbe::TryHeaderRebuild(engine, damaged));
  EXPECT_EQ(engine.OrphanScanPos(), 900);
  // The first EOI behind the scan ends the copied bytes.
  EXPECT_EQ(TJpegRecoverProbe::OrphanScanLen(engine), static_cast<std::int32_t>(kScan.size()));
  EXPECT_EQ(TJpegRecoverProbe::SavedDqt(engine)[0][5], 2);
  EXPECT_EQ(TJpegRecoverProbe::SavedDqt(engine)[2][0], 0);
  EXPECT_EQ(TJpegRecoverProbe::SavedDht(engine)[0][0], 0x00);
  EXPECT_EQ(TJpegRecoverProbe::SavedDht(engine)[0][1], 21);  // 19 + 2 symbols
  EXPECT_EQ(TJpegRecoverProbe::SavedDht(engine)[1][1], 21);
  EXPECT_EQ(TJpegRecoverProbe::SavedDht(engine)[2][0], 0xFF);
  EXPECT_EQ(TJpegRecoverProbe::SavedDri(engine)[0], 0xFF);
  // H = 2 + 69 + 19 + 4 + (19 + 19) + 6 + 4.
  EXPECT_EQ(engine.RebuiltHeaderLength(), 142);

  const TByteVector rebuilt = Rebuild(engine, damaged);
  const std::size_t dhtAt = 2 + 69 + 19;
  EXPECT_EQ(rebuilt[dhtAt + 1], 0xC4);
  EXPECT_EQ((rebuilt[dhtAt + 2] << 8) | rebuilt[dhtAt + 3], 2 + 38);
  // The DRI stands between the DHT and the COM segment.
  const std::size_t driAt = dhtAt + 4 + 38;
  EXPECT_EQ(TByteVector(rebuilt.begin() + driAt, rebuilt.begin() + driAt + 6),
            (TByteVector{0xFF, 0xDD, 0x00, 0x04, 0x00, 0x08}));
  EXPECT_EQ(rebuilt[driAt + 6], 0xFF);
  EXPECT_EQ(rebuilt[driAt + 7], 0xFE);
  EXPECT_EQ(SosOffsetIn(rebuilt) % 512, 900 % 512);
}

TEST(HeaderRebuild, CasesThatCannotBeRebuilt) {
  struct TCase {
    const char* Name;
    TByteVector Damaged;
  };
  TByteVector small(400, 0);
  Put(small, 10, Dqt(0));
  Put(small, 79, Sof0());
  Put(small, 98, kScan);

  TByteVector grey(2000, 0);
  Put(grey, 100, Dqt(0));
  Put(grey, 169, Sof0(1));  // an SOF0 of length 11
  Put(grey, 300, kScan);

  TByteVector noScan(2000, 0);
  Put(noScan, 100, Dqt(0));
  Put(noScan, 169, Sof0());

  TByteVector noTables(2000, 0);
  Put(noTables, 169, Sof0());
  Put(noTables, 300, kScan);

  TByteVector badDqt(2000, 0);
  Put(badDqt, 100, {0xFF, 0xDB, 0x00, 0x44, 0x00});  // length 68: not one table of 65 bytes
  Put(badDqt, 200, Sof0());
  Put(badDqt, 300, kScan);

  for (const TCase& c : {TCase{"fewer than 512 bytes", small}, TCase{"one component", grey},
                         TCase{"no scan", noScan}, TCase{"no quantisation table", noTables},
                         TCase{"malformed DQT", badDqt}}) {
    TJpegRecover engine;
    EXPECT_FALSE(TJpegRecoverProbe::TryHeaderRebuild(engine, c.Damaged)) << c.Name;
    EXPECT_EQ(TJpegRecoverProbe::SavedSoi(engine)[0], 0xFF) << c.Name;  // the attempt ran
    EXPECT_EQ(TJpegRecoverProbe::SavedSoi(engine)[1], 0xFF) << c.Name;
    EXPECT_EQ(engine.RebuiltStreamSize(), 0) << c.Name;
    TByteVector out;
    EXPECT_FALSE(engine.BuildRebuiltStream(out, c.Damaged)) << c.Name;
  }
}

TEST(HeaderRebuild, TablesRunningOffTheBufferAreNotSaved) {
  // A DHT segment 512 bytes before the end whose third table's symbols would lie past the end of
  // the buffer: the first two tables are saved, the third slot stays empty, nothing outside the
  // buffer is read.
  TByteVector damaged(1000, 0);
  Put(damaged, 100, Dqt(0));
  Put(damaged, 169, Sof0());
  Put(damaged, 200, kScan);
  const std::size_t p = 488;
  TByteVector dht = {0xFF, 0xC4, 0xFF, 0xFF};
  for (std::uint8_t classId : {0x00, 0x10, 0x01}) {
    const std::uint8_t symbols = classId == 0x01 ? 140 : 162;
    dht.push_back(classId);
    TByteVector counts(16, 0);
    counts[8] = symbols;
    dht.insert(dht.end(), counts.begin(), counts.end());
    dht.resize(dht.size() + symbols, 7);
  }
  Put(damaged, p, dht);
  damaged.resize(p + 512);
  TJpegRecover engine;
  // No SOS stands behind the tables, so no stream can be made; the capture still ran.
  EXPECT_FALSE(TJpegRecoverProbe::TryHeaderRebuild(engine, damaged));
  const auto& saved = TJpegRecoverProbe::SavedDht(engine);
  EXPECT_EQ((saved[0][0] << 8) | saved[0][1], 162 + 19);
  EXPECT_EQ((saved[1][0] << 8) | saved[1][1], 162 + 19);
  EXPECT_EQ(saved[2][0], 0xFF);

  // More than 162 symbols: that table and the rest of its segment are passed over.
  TByteVector big(4000, 0);
  TByteVector bigDht = {0xFF, 0xC4, 0x00, 0xF0, 0x10};
  bigDht.resize(bigDht.size() + 16, 0);
  bigDht[5 + 7] = 163;
  bigDht.resize(bigDht.size() + 163, 1);
  Put(big, 100, Dqt(0));
  Put(big, 169, Sof0());
  Put(big, 300, bigDht);
  Put(big, 1000, kScan);
  TJpegRecover second;
  ASSERT_TRUE(TJpegRecoverProbe::TryHeaderRebuild(second, big));
  EXPECT_EQ(TJpegRecoverProbe::SavedDht(second)[1][0], 0xFF);
}

TEST(HeaderRebuild, ScanWithoutEndMarkerRunsToTheEndAndAShortBufferIsNotOverread) {
  TByteVector damaged(2000, 0);
  Put(damaged, 100, Dqt(0));
  Put(damaged, 169, Sof0());
  Put(damaged, 300, TByteVector(kScan.begin(), kScan.end() - 2));
  TJpegRecover engine;
  ASSERT_TRUE(TJpegRecoverProbe::TryHeaderRebuild(engine, damaged));
  EXPECT_EQ(TJpegRecoverProbe::OrphanScanLen(engine), 2000 - 300);
  // A buffer shorter than the store expects gives zeros where its bytes are missing.
  const TByteVector shorter(damaged.begin(), damaged.begin() + 310);
  TByteVector out(static_cast<std::size_t>(engine.RebuiltStreamSize()));
  ASSERT_TRUE(engine.BuildRebuiltStream(out, shorter));
  const std::size_t scanAt = out.size() - 1700;
  EXPECT_EQ(TByteVector(out.begin() + scanAt, out.begin() + scanAt + 10),
            TByteVector(shorter.begin() + 300, shorter.end()));
  EXPECT_EQ(out.back(), 0);
}

// libjpeg decodes a stream completely into its pixels; false on any error or warning.
bool DecodeAll(const TByteVector& jpeg, std::vector<std::uint8_t>& pixels, int& width,
               int& height) {
  struct TErrors {
    jpeg_error_mgr Public;
    std::jmp_buf Escape;
  } errors{};
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&errors.Public);
  errors.Public.error_exit = [](j_common_ptr c) {
    std::longjmp(reinterpret_cast<TErrors*>(c->err)->Escape, 1);
  };
  errors.Public.output_message = [](j_common_ptr) {};
  if (setjmp(errors.Escape) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  width = static_cast<int>(cinfo.output_width);
  height = static_cast<int>(cinfo.output_height);
  const std::size_t row = static_cast<std::size_t>(width) * cinfo.output_components;
  pixels.assign(row * static_cast<std::size_t>(height), 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW line = pixels.data() + row * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_decompress(&cinfo);
  const bool clean = errors.Public.num_warnings == 0;
  jpeg_destroy_decompress(&cinfo);
  return clean;
}

TEST(HeaderRebuild, CameraPhotoWithoutItsFirstSectorsDecodesLikeTheOriginal) {
  const TByteVector original = vantrel::test::ReadFileBytes(vantrel::test::CorpusDir() /
                                                            "exif-samples/jpg/gps/DSCN0010.jpg");
  TByteVector damaged = original;
  std::fill(damaged.begin(), damaged.begin() + 4096, 0);

  TJpegRecover engine;
  ASSERT_TRUE(TJpegRecoverProbe::TryHeaderRebuild(engine, damaged));
  // The main image's SOS, found by walking the original's segments; the Exif thumbnail's SOI,
  // inside the surviving part of the APP1 segment, ends the capture.
  std::size_t sos = 2;
  while (original[sos + 1] != 0xDA)
    sos += 2 + ((original[sos + 2] << 8) | original[sos + 3]);
  EXPECT_EQ(engine.OrphanScanPos(), static_cast<std::int32_t>(sos));
  const TByteVector rebuilt = Rebuild(engine, damaged);
  EXPECT_EQ(SosOffsetIn(rebuilt) % 512, engine.OrphanScanPos() % 512);

  std::vector<std::uint8_t> expectedPixels;
  std::vector<std::uint8_t> pixels;
  int w0 = 0, h0 = 0, w1 = 0, h1 = 0;
  ASSERT_TRUE(DecodeAll(original, expectedPixels, w0, h0));
  ASSERT_TRUE(DecodeAll(rebuilt, pixels, w1, h1));
  EXPECT_EQ(w1, w0);
  EXPECT_EQ(h1, h0);
  EXPECT_TRUE(pixels == expectedPixels);
}

}  // namespace
