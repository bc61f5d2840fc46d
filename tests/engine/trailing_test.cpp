// Content behind a photo's end marker: what the photo declares (the images its MPF segment lists,
// the items of its XMP container directory, the micro video) and a video right behind it are kept
// byte for byte while trailing data is cut; random bytes and stray pictures are still cut.

#include "Trailing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "JPEGRecover.h"
#include "JpegFixtures.h"
#include "TestSupport.h"

namespace vantrel::test {
namespace {

// Gives sizes as signed 64-bit values so they can be added to and subtracted from offsets and
// compared with `Kept` and the values `DeclaredTrailingEnd` returns.
std::int64_t SizeOf(const TByteVector& b) {
  return static_cast<std::int64_t>(b.size());
}

TByteVector Photo(std::uint32_t seed = 1) {
  return EncodeJpeg({.Width = 64, .Height = 48, .Seed = seed});
}

// A photo whose scan data spans many sectors.
TByteVector BigPhoto() {
  return EncodeJpeg({.Width = 512, .Height = 384, .Quality = 95});
}

// Seeding the generator makes the bytes the same on every run, so a failure can be reproduced;
// each byte is the low 8 bits of one draw.
TByteVector Noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  TByteVector out(size);
  for (std::uint8_t& b : out)
    b = static_cast<std::uint8_t>(random() & 0xFF);
  return out;
}

// Concatenates the parts in the order given, with nothing between them.
TByteVector Join(std::initializer_list<TByteVector> parts) {
  TByteVector out;
  for (const TByteVector& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// An engine that produces no stream yields an empty vector, so a failed rebuild never equals a
// non-empty expectation.
TByteVector Rebuilt(TJpegRecover& engine, const TByteVector& source) {
  const auto stream = engine.RebuildStream(source);
  if (!stream) return {};
  return TByteVector(stream->Bytes().begin(), stream->Bytes().end());
}

TByteVector RebuiltCuttingTrailingData(const TByteVector& source) {
  TJpegRecover engine;
  engine.SetRemoveTrailingGarbage(true);
  return Rebuilt(engine, source);
}

// The XMP segment goes right after the SOI, so every offset in the result is shifted by the
// segment's size compared with `photo`.
TByteVector WithXmp(const TByteVector& photo, const std::string& packet) {
  return InsertAfterSoi(photo, MakeXmpSegment(packet));
}

// A motion photo: the directory lists the primary and a video of `declared` bytes, stored behind.
TByteVector MotionPhoto(const TByteVector& photo, const TByteVector& video, std::int64_t declared) {
  // The primary is listed with length 0 and the video with `declared` bytes, both without padding;
  // `declared` can differ from the size of the video actually stored.
  const std::string packet = ContainerDirectoryPacket(
      {{"image/jpeg", "Primary", 0, 0}, {"video/mp4", "MotionPhoto", declared, 0}});
  return Join({WithXmp(photo, packet), video});
}

// The directory written with the item properties as elements rather than attributes.
std::string ElementDirectory(std::int64_t primaryPadding, std::int64_t gainMap,
                             std::int64_t video) {
  // The length is written with a space before the number and every property sits on its own line,
  // so the directory reader has to accept element syntax with surrounding whitespace.
  auto item = [](const char* mime, std::int64_t length, std::int64_t padding) {
    return "<rdf:li rdf:parseType='Resource'><Container:Item>\n  <Item:Mime>" + std::string(mime) +
           "</Item:Mime>\n  <Item:Length> " + std::to_string(length) +
           "</Item:Length>\n  <Item:Padding>" + std::to_string(padding) +
           "</Item:Padding>\n</Container:Item></rdf:li>\n";
  };
  // Items are listed as primary, gain map, video, which matches the layout the tests append:
  // `primaryPadding` zero bytes, then the gain map picture, then the video.
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description>\n"
         "<Container:Directory><rdf:Seq>\n" +
         item("image/jpeg", 0, primaryPadding) + item("image/jpeg", gainMap, 0) +
         item("video/mp4", video, 0) +
         "</rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// In the fixtures the offset passed is the video's size, which is the distance from the end of the
// file back to where the appended video starts.
std::string MicroVideoPacket(std::int64_t offset) {
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description "
         "xmlns:GCamera='http://ns.google.com/photos/1.0/camera/' GCamera:MicroVideo=\"1\" "
         "GCamera:MicroVideoVersion=\"1\" GCamera:MicroVideoOffset=\"" +
         std::to_string(offset) + "\"/></rdf:RDF></x:xmpmeta>";
}

// The photo with an MPF segment right after its SOI listing the photo and one image of `size`
// bytes `gap` bytes behind the photo's end; nothing is stored behind the photo.
TByteVector WithMpfEntry(const TByteVector& photo, std::int64_t gap, std::uint32_t size) {
  // Size of the photo once the segment is inserted; the segment is built with two empty entries
  // only to learn its length before the real offsets are known.
  const std::int64_t primary = SizeOf(photo) + SizeOf(MakeMpfSegment({{}, {}}));
  // MPF offsets count from the TIFF header inside the segment, which begins 2 bytes into the file
  // (after the SOI) plus `kMpfTiffOffset`. With `gap` 0 the image would start exactly at the
  // photo's end.
  const std::int64_t image = primary + gap - (2 + kMpfTiffOffset);  // the segment follows the SOI
  return InsertAfterSoi(photo, MakeMpfSegment({{static_cast<std::uint32_t>(primary), 0},
                                               {size, static_cast<std::uint32_t>(image)}}));
}

struct TTrailingCase {
  const char* Name;
  TByteVector File;
  // `Kept` is the exact prefix length expected when trailing data is cut; the file is expected
  // back whole when it is not.
  std::int64_t Kept;  // bytes kept from the start of the file
};

std::vector<TTrailingCase> TrailingCases() {
  const TByteVector photo = Photo();
  const TByteVector second = Photo(2);
  const TByteVector video = MakeIsoMedia(700);
  const TByteVector noise = Noise(900, 7);
  const TByteVector mpf = WithMpfImages(photo, {second});
  const TByteVector mpfTwo = WithMpfImages(photo, {second, Photo(3)}, 100, true);
  // The listed image starts 1 MiB past the photo's end, beyond any byte in the file, so the noise
  // appended behind is not covered by it.
  const TByteVector outside = WithMpfEntry(photo, 1 << 20, 5000);
  // The declared 1 MiB image runs past the file's end, yet the real picture stored right behind is
  // still expected to be kept whole.
  const TByteVector oversized = Join({WithMpfEntry(photo, 0, 1 << 20), second});
  const TByteVector motion = MotionPhoto(photo, video, SizeOf(video));
  // Declares a 1 MiB video while only 700 bytes are stored, so keeping stops at the end of the
  // file.
  const TByteVector longVideo = MotionPhoto(photo, video, 1 << 20);
  const TByteVector gainMap = WithXmp(photo, ElementDirectory(16, SizeOf(second), SizeOf(video)));
  const TByteVector microVideo = WithXmp(photo, MicroVideoPacket(SizeOf(video)));
  // The gain map is declared with the noise's size, but noise is not a picture, so the case
  // expects the noise to be cut.
  const TByteVector pictureDeclared =
      WithXmp(photo, ContainerDirectoryPacket({{"image/jpeg", "Primary", 0, 0},
                                               {"image/jpeg", "GainMap", SizeOf(noise), 0}}));
  return {
      {"MPF image right behind", mpf, SizeOf(mpf)},
      {"MPF images behind gaps, big-endian", mpfTwo, SizeOf(mpfTwo)},
      {"MPF image, then random bytes", Join({mpf, noise}), SizeOf(mpf)},
      {"MPF image outside the file, random bytes behind", Join({outside, noise}), SizeOf(outside)},
      {"MPF image larger than the file", oversized, SizeOf(oversized)},
      {"directory video", motion, SizeOf(motion)},
      {"directory video, then random bytes", Join({motion, noise}), SizeOf(motion)},
      {"directory video, then a stray picture", Join({motion, second}), SizeOf(motion)},
      {"directory as elements: padding, gain map, video",
       Join({gainMap, TByteVector(16, 0), second, video}),
       SizeOf(gainMap) + 16 + SizeOf(second) + SizeOf(video)},
      {"directory video longer than the file", longVideo, SizeOf(longVideo)},
      {"directory picture that is not there", Join({pictureDeclared, noise}),
       SizeOf(pictureDeclared)},
      {"micro video", Join({microVideo, video}), SizeOf(microVideo) + SizeOf(video)},
      {"video right behind", Join({photo, video}), SizeOf(photo) + SizeOf(video)},
      {"video, then random bytes", Join({photo, video, noise}), SizeOf(photo) + SizeOf(video)},
      {"random bytes", Join({photo, noise}), SizeOf(photo)},
      {"stray picture", Join({photo, second}), SizeOf(photo)},
  };
}

// Each case is checked in both modes: cutting must leave exactly the first `Kept` bytes, and
// keeping must return the input unchanged.
TEST(DeclaredTrailingContent, KeptByteForByteWhileTheRestIsCut) {
  for (const TTrailingCase& c : TrailingCases()) {
    const TByteVector expected(c.File.begin(), c.File.begin() + c.Kept);
    EXPECT_TRUE(RebuiltCuttingTrailingData(c.File) == expected) << c.Name;
    TJpegRecover keeping;
    keeping.SetRemoveTrailingGarbage(false);
    EXPECT_TRUE(Rebuilt(keeping, c.File) == c.File) << c.Name;
  }
}

// A sector cut in the scan makes the primary 512 bytes shorter than the declarations say.
TEST(DeclaredTrailingContent, FoundBehindAPrimaryThatACutMadeShorter) {
  // The big photo makes the scan data long enough that the cut sector lies inside it.
  const TByteVector photo = BigPhoto();
  const TByteVector second = Photo(2);
  const TByteVector video = MakeIsoMedia(3000);
  // Numbers the sector four sectors past the one holding the scan's start; the erase below treats
  // the numbering as starting at 1. With 512-byte sectors and the scan starting at byte 700,
  // `sector` is 5 and bytes 2048 to 2559 are removed.
  const std::int64_t sector = ScanDataStart(photo) / kSector + 4;
  const std::vector<std::pair<const char*, TByteVector>> cases = {
      {"MPF image right behind", WithMpfImages(photo, {second})},
      {"MPF image behind a gap", WithMpfImages(photo, {second}, 100)},
      {"MPF images, big-endian", WithMpfImages(photo, {second, Photo(3)}, 0, true)},
      {"directory video", MotionPhoto(photo, video, SizeOf(video))},
      {"directory with padding",
       Join({WithXmp(photo, ElementDirectory(16, SizeOf(second), SizeOf(video))),
             TByteVector(16, 0), second, video})},
      {"micro video", Join({WithXmp(photo, MicroVideoPacket(SizeOf(video))), video})},
  };
  for (const auto& [name, file] : cases) {
    // The expected output is the input minus that sector, so every piece of declared content
    // behind the primary sits 512 bytes earlier than its declaration says.
    TByteVector expected = file;
    const auto at = expected.begin() + (sector - 1) * kSector;
    expected.erase(at, at + kSector);
    TJpegRecover engine;
    engine.AddSectorCut(static_cast<std::int32_t>(sector), 1);
    EXPECT_TRUE(Rebuilt(engine, file) == expected) << name;
  }
}

// The strip of FlashPix heads covers the picture and undeclared trailing data that is kept, never
// declared content.
TEST(DeclaredTrailingContent, TheFlashPixStripStopsInFrontOfIt) {
  const TByteVector jpeg = EncodeJpeg({.Width = 128, .Height = 96});
  const TFlashPixSplit split = SplitIntoFlashPix(jpeg, 300);
  // The test only has meaning if the picture was actually split into more than one strip piece.
  ASSERT_GE(split.Cuts, 2);
  const TByteVector head = {0xFF, 0xE2, 0x01, 0x00, 'F',  'P',  'X',  'R', 0x00,
                            0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  TByteVector video = MakeIsoMedia(400);
  // The same head is planted 100 bytes before the end of both the video and the noise, so the only
  // difference between the two cases is what kind of data surrounds it.
  std::copy(head.begin(), head.end(), video.end() - 100);
  TByteVector garbage = Noise(400, 3);
  std::copy(head.begin(), head.end(), garbage.end() - 100);
  TByteVector strippedGarbage = garbage;
  // Expected garbage once the planted head is removed from it, which is what the keeping mode
  // should produce.
  strippedGarbage.erase(strippedGarbage.end() - 100, strippedGarbage.end() - 100 + SizeOf(head));
  struct TCase {
    TByteVector Behind;
    bool RemoveTrailing;
    TByteVector Expected;
  };
  // The video comes back untouched in both modes, head included; the garbage is dropped entirely
  // when cutting, and when kept it loses only the planted head.
  const std::vector<TCase> cases = {
      {video, true, Join({jpeg, video})},
      {video, false, Join({jpeg, video})},
      {garbage, true, jpeg},
      {garbage, false, Join({jpeg, strippedGarbage})},
  };
  for (const TCase& c : cases) {
    TJpegRecover engine;
    engine.SetRemoveTrailingGarbage(c.RemoveTrailing);
    engine.AddSectorCut(0, 0);
    engine.AddSectorCut(0, 0);
    // The message prints the mode and the size of the appended data so a failure can be traced to
    // its case.
    EXPECT_TRUE(Rebuilt(engine, Join({split.Bytes, c.Behind})) == c.Expected)
        << c.RemoveTrailing << " " << c.Behind.size();
  }
}

// Mutation and truncation: whatever the bytes, the declared end lies between the end of the
// image and the end of the stream, and a rebuild without edits gives a prefix of its input.
TEST(DeclaredTrailingContent, EveryByteChangedOrCutShortStaysInsideTheStream) {
  const TByteVector photo = Photo();
  const TByteVector second = Photo(2);
  const TByteVector video = MakeIsoMedia(300);
  const TByteVector mpf = WithMpfImages(photo, {second}, 8, true);
  const TByteVector directory = WithXmp(photo, ElementDirectory(4, SizeOf(second), SizeOf(video)));
  const TByteVector micro = WithXmp(photo, MicroVideoPacket(SizeOf(video)));
  // Each fixture is paired with the offset just past the primary's EOI. In the MPF file the
  // primary ends before the 8-byte gap and the second picture.
  const std::vector<std::pair<TByteVector, std::int64_t>> fixtures = {
      {Join({mpf, video}), SizeOf(mpf) - 8 - SizeOf(second)},
      {Join({directory, TByteVector(4, 0), second, video}), SizeOf(directory)},
      {Join({micro, video}), SizeOf(micro)},
  };
  for (const auto& [file, eoi] : fixtures) {
    ASSERT_EQ(file[eoi - 2], 0xFF);
    ASSERT_EQ(file[eoi - 1], 0xD9);
    // On the unchanged file the declared content reaches the last byte, the appended video
    // included.
    ASSERT_EQ(DeclaredTrailingEnd(file, eoi), SizeOf(file));
    // Each byte is set to its complement, 0, 0xFF and its value plus one. The declared end must
    // stay within [eoi, file size] for every one of these values.
    for (std::size_t i = 0; i < file.size(); ++i) {
      for (const std::uint8_t value :
           {static_cast<std::uint8_t>(~file[i]), std::uint8_t{0}, std::uint8_t{0xFF},
            static_cast<std::uint8_t>(file[i] + 1)}) {
        TByteVector mutated = file;
        mutated[i] = value;
        const std::int64_t end = DeclaredTrailingEnd(mutated, eoi);
        if (end < eoi || end > SizeOf(file)) ADD_FAILURE() << "byte " << i << ": " << end;
      }
      TByteVector mutated = file;
      mutated[i] = static_cast<std::uint8_t>(~file[i]);
      // A rebuild without edits may drop bytes from the end but must never add or change any, so
      // its output has to be a prefix of the mutated input.
      const TByteVector rebuilt = RebuiltCuttingTrailingData(mutated);
      if (rebuilt.size() > mutated.size() ||
          !std::equal(rebuilt.begin(), rebuilt.end(), mutated.begin())) {
        ADD_FAILURE() << "rebuild, byte " << i;
      }
    }
    for (std::int64_t length = 0; length <= SizeOf(file); ++length) {
      const TByteVector cut(file.begin(), file.begin() + length);
      // Clamping `eoi` keeps the starting point inside the truncated file when the cut falls
      // before the primary's end.
      const std::int64_t from = std::min(eoi, length);
      const std::int64_t end = DeclaredTrailingEnd(cut, from);
      if (end < from || end > length) ADD_FAILURE() << "length " << length << ": " << end;
    }
  }
}

}  // namespace
}  // namespace vantrel::test
