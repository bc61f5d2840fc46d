// Acceptance on real camera files: a folder scan lists the Exif thumbnail of every camera photo
// with its exact bytes and dimensions. libexif tells where each thumbnail is; the dimensions come
// from the thumbnail's own frame header.

#include <gtest/gtest.h>
#include <libexif/exif-data.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "BulkRecover.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace vantrel::test {
namespace {

struct TThumbnail {
  TByteVector Bytes;
  int Width = 0;
  int Height = 0;
};

// The Exif thumbnail of a photo as libexif finds it, cut after its end marker (cameras pad the
// thumbnail's recorded length), or nothing when the photo has no JPEG thumbnail.
std::optional<TByteVector> ExifThumbnail(const fs::path& photo) {
  ExifData* exif = exif_data_new_from_file(photo.c_str());
  if (exif == nullptr) return std::nullopt;
  std::optional<TByteVector> result;
  if (exif->data != nullptr && exif->size > 4 && exif->data[0] == 0xFF && exif->data[1] == 0xD8) {
    result = TByteVector(exif->data, exif->data + exif->size);
  }
  exif_data_unref(exif);
  return result;
}

// Width and height from the first SOF0..SOF2 frame header, walking the segments; the end of the
// image is the first FF D9 behind the SOS.
bool FrameFacts(const TByteVector& jpeg, int& width, int& height, std::size_t& end) {
  std::size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
    const std::uint8_t marker = jpeg[pos + 1];
    const std::size_t length = (jpeg[pos + 2] << 8) | jpeg[pos + 3];
    if (marker >= 0xC0 && marker <= 0xC2 && pos + 9 <= jpeg.size()) {
      height = (jpeg[pos + 5] << 8) | jpeg[pos + 6];
      width = (jpeg[pos + 7] << 8) | jpeg[pos + 8];
    }
    if (marker == 0xDA) {
      for (std::size_t q = pos + 2; q + 1 < jpeg.size(); ++q) {
        if (jpeg[q] == 0xFF && jpeg[q + 1] == 0xD9) {
          end = q + 2;
          return width > 0;
        }
      }
      return false;
    }
    pos += 2 + length;
  }
  return false;
}

TEST(CorpusScan, ExifThumbnailsOfCameraPhotosAreListedExactly) {
  const fs::path root = vantrel::test::CorpusDir() / "exif-samples" / "jpg";
  if (!fs::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;

  std::map<std::string, TThumbnail> expected;
  for (const char* folder : {"exif-org", "gps"}) {
    for (const auto& entry : fs::directory_iterator(root / folder)) {
      if (entry.path().extension() != ".jpg") continue;
      std::optional<TByteVector> bytes = ExifThumbnail(entry.path());
      if (!bytes) continue;
      TThumbnail thumbnail;
      std::size_t end = 0;
      ASSERT_TRUE(FrameFacts(*bytes, thumbnail.Width, thumbnail.Height, end)) << entry.path();
      bytes->resize(end);
      thumbnail.Bytes = std::move(*bytes);
      expected[entry.path().string()] = std::move(thumbnail);
    }
  }
  ASSERT_GE(expected.size(), 20u) << "the corpus should hold the camera photos";

  std::map<std::string, std::vector<TThumbnail>> listed;
  TBulkRecover scanner;
  const TBulkScanCallback callback = [&](std::int32_t index, const TBulkImageInfo& info,
                                         std::int32_t& abort) {
    abort = 0;
    if (index <= 0) return;
    for (const TBulkThumbnail& t : info.Thumbnails) {
      listed[info.FileName].push_back(
          {TByteVector(t.Stream->Bytes().begin(), t.Stream->Bytes().end()), t.Width, t.Height});
    }
  };
  for (const char* folder : {"exif-org", "gps"}) {
    ASSERT_EQ(scanner.ScanFolder((root / folder).string(), false, 0, 0, callback), 0);
  }

  for (const auto& [file, thumbnail] : expected) {
    SCOPED_TRACE(file);
    const auto found = listed.find(file);
    ASSERT_NE(found, listed.end()) << "no embedded image listed";
    const auto match =
        std::find_if(found->second.begin(), found->second.end(),
                     [&](const TThumbnail& t) { return t.Bytes == thumbnail.Bytes; });
    ASSERT_NE(match, found->second.end())
        << "the Exif thumbnail's bytes are not among the listed images";
    EXPECT_EQ(match->Width, thumbnail.Width);
    EXPECT_EQ(match->Height, thumbnail.Height);
  }
}

}  // namespace
}  // namespace vantrel::test
