/*
 * Builds the byte fixtures for the tests. JPEG pictures are made by MakePicture's gradients,
 * encoded by Compress, decoded by Decompress and losslessly re-encoded by Transcode, all through
 * libjpeg. Each of those three installs one error manager whose setjmp turns a libjpeg error into
 * a false return, and the public wrappers turn that false into an exception. The libjpeg memory
 * destination mallocs its output, so each wrapper copies it into a TByteVector and frees it with
 * std::free, whether or not the run succeeded. The rest writes Exif, MPF, XMP, FlashPix and ISO
 * media structures with little- and big-endian byte writers, and applies damage clamped to the
 * buffer.
 */
#include "JpegFixtures.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "JpegErrors.h"

namespace vantrel::test {
namespace {

// Signed, so that offsets can be subtracted and compared with negative values without unsigned
// wrap-around.
std::int64_t Size(std::span<const std::uint8_t> b) {
  return static_cast<std::int64_t>(b.size());
}

// Gradients in each channel plus noise of +-24 from a seeded linear congruential generator.
TByteVector MakePicture(const TJpegOptions& o) {
  const int channels = o.Grayscale ? 1 : 3;
  TByteVector pixels(static_cast<std::size_t>(o.Width) * o.Height * channels);
  // Seed 0 starts the generator at state 1.
  std::uint32_t state = o.Seed * 2654435761u + 1;
  std::size_t i = 0;
  for (int y = 0; y < o.Height; ++y) {
    for (int x = 0; x < o.Width; ++x) {
      for (int c = 0; c < channels; ++c) {
        state = state * 1664525u + 1013904223u;
        // The top byte of the state (0..255) taken modulo 49 gives 0..48, and minus 24 gives
        // -24..24; a top byte of 200, for example, gives 4 - 24 = -20.
        const int noise = static_cast<int>(state >> 24) % 49 - 24;
        // Channel 0 runs left to right, channel 1 top to bottom, and channel 2 along the diagonal,
        // within 64..190 because x + y stays below Width + Height.
        const int base = (c == 0)   ? x * 255 / o.Width
                         : (c == 1) ? y * 255 / o.Height
                                    : (x + y) * 127 / (o.Width + o.Height) + 64;
        // Every channel of the last FlatRows rows is 128 with no noise.
        const bool flat = y >= o.Height - o.FlatRows;
        pixels[i++] = static_cast<std::uint8_t>(flat ? 128 : std::clamp(base + noise, 0, 255));
      }
    }
  }
  return pixels;
}

// The first component gets 2x2 for 4:2:0, 2x1 for 4:2:2 and 1x1 for 4:4:4, while the two others
// stay at 1x1. Compress calls this after jpeg_set_defaults, which would otherwise reset the
// factors.
void SetSampling(jpeg_compress_struct& cinfo, TSampling sampling) {
  const int h = (sampling == TSampling::S444) ? 1 : 2;
  const int v = (sampling == TSampling::S420) ? 2 : 1;
  cinfo.comp_info[0].h_samp_factor = h;
  cinfo.comp_info[0].v_samp_factor = v;
  // Writes components 1 and 2, so it needs a three-component setup; Compress calls it only when
  // Grayscale is false.
  for (int c = 1; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
}

// Runs the compressor; nothing with a destructor is created between setjmp and a longjmp.
bool Compress(const TJpegOptions& o, const TByteVector& pixels, unsigned char** out,
              unsigned long* size) {
  jpeg_compress_struct cinfo{};
  TJpegErrors errors;
  // libjpeg requires cinfo.err to be set before jpeg_create_compress.
  cinfo.err = InstallJpegErrors(errors);
  // A libjpeg error longjmps back here with a nonzero value; the struct is torn down and the
  // caller throws.
  if (setjmp(errors.Escape) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // libjpeg allocates *out and sets *size as it writes; the caller owns the buffer afterwards.
  jpeg_mem_dest(&cinfo, out, size);
  cinfo.image_width = static_cast<JDIMENSION>(o.Width);
  cinfo.image_height = static_cast<JDIMENSION>(o.Height);
  cinfo.input_components = o.Grayscale ? 1 : 3;
  cinfo.in_color_space = o.Grayscale ? JCS_GRAYSCALE : JCS_RGB;
  // Defaults come first because jpeg_set_defaults resets quality, sampling and the coding flags
  // that are set after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, o.Quality, TRUE);
  if (!o.Grayscale) SetSampling(cinfo, o.Sampling);
  // 0 writes no restart markers.
  cinfo.restart_interval = static_cast<unsigned int>(o.RestartInterval);
  cinfo.optimize_coding = o.Optimize ? TRUE : FALSE;
  // Called after the component count and colour space are set, because the scan script it builds
  // depends on them.
  if (o.Progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  const int stride = o.Width * cinfo.input_components;
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg takes non-const rows, but the compressor only reads them.
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + std::size_t{cinfo.next_scanline} * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// Runs the decompressor into `pixels`, which is sized once the header is known.
bool Decompress(std::span<const std::uint8_t> jpeg, TDecodedJpeg& result) {
  jpeg_decompress_struct cinfo{};
  TJpegErrors errors;
  cinfo.err = InstallJpegErrors(errors);
  if (setjmp(errors.Escape) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  // The output dimensions are valid only after jpeg_start_decompress.
  result.Width = static_cast<int>(cinfo.output_width);
  result.Height = static_cast<int>(cinfo.output_height);
  result.Components = cinfo.output_components;
  const std::size_t stride = std::size_t{cinfo.output_width} * cinfo.output_components;
  result.Pixels.resize(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = result.Pixels.data() + std::size_t{cinfo.output_scanline} * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // A decode that only raised warnings still fills the result, but reports false.
  return errors.Warnings == 0;
}

// Writes the low byte first; PutBe16 writes the high byte first.
void PutLe16(TByteVector& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutLe32(TByteVector& b, std::uint32_t v) {
  PutLe16(b, v & 0xFFFF);
  PutLe16(b, v >> 16);
}

void PutBe16(TByteVector& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

void PutBe32(TByteVector& b, std::uint32_t v) {
  PutBe16(b, v >> 16);
  PutBe16(b, v & 0xFFFF);
}

void Put16(TByteVector& b, std::uint32_t v, bool bigEndian) {
  bigEndian ? PutBe16(b, v) : PutLe16(b, v);
}

void Put32(TByteVector& b, std::uint32_t v, bool bigEndian) {
  bigEndian ? PutBe32(b, v) : PutLe32(b, v);
}

// One 12-byte IFD entry whose value fits in its 4-byte field (or is an offset).
void PutIfdEntry(TByteVector& b, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                 std::uint32_t value) {
  // A SHORT value sits in the first two bytes of the 4-byte field, padded with two zero bytes; any
  // other type is written as one 32-bit value.
  constexpr std::uint16_t kShort = 3;
  PutLe16(b, tag);
  PutLe16(b, type);
  PutLe32(b, count);
  if (type == kShort) {
    PutLe16(b, value);
    PutLe16(b, 0);
  } else {
    PutLe32(b, value);
  }
}

// The TIFF structure of an Exif block: header, IFD0 (Make, Orientation), the Make string, and
// IFD1 with the thumbnail behind it when there is one. Offsets count from the TIFF header.
TByteVector MakeExifTiff(const TByteVector& thumbnail) {
  constexpr std::uint16_t kAscii = 2, kShort = 3, kLong = 4;
  constexpr std::uint32_t kIfd0 = 8;
  // 8 + 2 + 24 + 4 = 38: the header, the entry count, two entries and the next-IFD offset.
  constexpr std::uint32_t kMakeText = kIfd0 + 2 + 2 * 12 + 4;  // behind IFD0's two entries
  const std::string make("Vantrel", 8);                        // with its NUL
  // The Make string takes 8 bytes, so IFD1 starts at 46.
  constexpr std::uint32_t kIfd1 = kMakeText + 8;
  // 46 + 2 + 36 + 4 = 88, where the thumbnail bytes begin.
  constexpr std::uint32_t kThumb = kIfd1 + 2 + 3 * 12 + 4;  // behind IFD1's three entries
  const bool hasThumb = !thumbnail.empty();

  TByteVector t = {'I', 'I', 0x2A, 0x00};
  PutLe32(t, kIfd0);
  PutLe16(t, 2);
  PutIfdEntry(t, 0x010F, kAscii, 8, kMakeText);  // Make
  PutIfdEntry(t, 0x0112, kShort, 1, 1);          // Orientation: top-left
  // 0 ends the IFD chain when no thumbnail follows, and the bytes then end with the Make string.
  PutLe32(t, hasThumb ? kIfd1 : 0);
  t.insert(t.end(), make.begin(), make.end());
  if (!hasThumb) return t;
  PutLe16(t, 3);
  PutIfdEntry(t, 0x0103, kShort, 1, 6);  // Compression: JPEG
  PutIfdEntry(t, 0x0201, kLong, 1, kThumb);
  PutIfdEntry(t, 0x0202, kLong, 1, static_cast<std::uint32_t>(thumbnail.size()));
  PutLe32(t, 0);
  t.insert(t.end(), thumbnail.begin(), thumbnail.end());
  return t;
}

// Deterministic filler bytes in 0..254: no 0xFF, so no marker.
std::uint8_t FillerByte(std::int64_t i) {
  // Taking the product's bits from bit 40 up, modulo 255, gives 0..254, so the filler never holds
  // 0xFF.
  const std::uint64_t x = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::uint8_t>((x >> 40) % 255);
}

// A FlashPix stream-data segment header for the chunk at `offset` of the stream, announcing
// `chunkSize` bytes of data behind it. A 0xFF in the index or offset is lowered to 0xFE so
// that the header holds no marker but its own.
TByteVector FlashPixHeader(int index, std::int64_t offset, std::int64_t chunkSize) {
  TByteVector h = {0xFF, 0xE2};
  // The length counts itself and the rest of the header plus the chunk: for a 1000-byte chunk, 17
  // - 2 + 1000 = 1015.
  PutBe16(h, static_cast<std::uint32_t>(kFlashPixHeaderSize - 2 + chunkSize));
  h.insert(h.end(), {0x46, 0x50, 0x58, 0x52, 0x00, 0x00, 0x02});
  PutLe16(h, static_cast<std::uint32_t>(index));
  PutLe32(h, static_cast<std::uint32_t>(offset));
  // Starts at byte 11, just past the marker, the length and the seven identifier bytes, so only
  // the index and offset bytes are capped.
  for (std::size_t i = 4 + 7; i < h.size(); ++i)
    h[i] = std::min<std::uint8_t>(h[i], 0xFE);
  return h;
}

std::size_t Clamp(const TByteVector& bytes, std::int64_t offset) {
  // A negative offset becomes 0 and one past the end becomes the size, so the damage helpers never
  // index outside the buffer.
  return static_cast<std::size_t>(std::clamp<std::int64_t>(offset, 0, Size(bytes)));
}

// Copies the coefficients of `jpeg` into a new stream with optimised Huffman tables, every
// marker segment kept.
bool Transcode(std::span<const std::uint8_t> jpeg, unsigned char** out, unsigned long* size) {
  jpeg_decompress_struct in{};
  jpeg_compress_struct dst{};
  TJpegErrors errors;
  // Both structs share one error manager, so the single setjmp covers reading and writing.
  in.err = dst.err = InstallJpegErrors(errors);
  if (setjmp(errors.Escape) != 0) {
    jpeg_destroy_compress(&dst);
    jpeg_destroy_decompress(&in);
    return false;
  }
  jpeg_create_decompress(&in);
  jpeg_create_compress(&dst);
  jpeg_mem_src(&in, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  // COM and all sixteen APPn segments are saved in full, so they can be written back to the new
  // stream.
  jpeg_save_markers(&in, JPEG_COM, 0xFFFF);
  for (int m = 0; m < 16; ++m)
    jpeg_save_markers(&in, JPEG_APP0 + m, 0xFFFF);
  jpeg_read_header(&in, TRUE);
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
  jpeg_mem_dest(&dst, out, size);
  jpeg_copy_critical_parameters(&in, &dst);
  dst.optimize_coding = TRUE;
  // The library writes no JFIF or Adobe segment of its own; the saved APP segments are copied
  // instead, and duplicates are avoided.
  dst.write_JFIF_header = FALSE;
  dst.write_Adobe_marker = FALSE;
  jpeg_write_coefficients(&dst, coefficients);
  // libjpeg takes extra markers only between jpeg_write_coefficients and jpeg_finish_compress.
  for (jpeg_saved_marker_ptr m = in.marker_list; m != nullptr; m = m->next)
    jpeg_write_marker(&dst, m->marker, m->data, m->data_length);
  jpeg_finish_compress(&dst);
  // The coefficient arrays belong to the decompressor and are read during jpeg_finish_compress, so
  // the source is finished only after that.
  jpeg_finish_decompress(&in);
  jpeg_destroy_compress(&dst);
  jpeg_destroy_decompress(&in);
  return true;
}

}  // namespace

TByteVector EncodeJpeg(const TJpegOptions& options) {
  return EncodePixels(options, MakePicture(options));
}

TByteVector EncodePixels(const TJpegOptions& options, const TByteVector& pixels) {
  const std::size_t channels = options.Grayscale ? 1 : 3;
  // A 64x48 colour picture, for example, needs exactly 64 * 48 * 3 = 9216 samples.
  if (options.Width <= 0 || options.Height <= 0 ||
      pixels.size() != static_cast<std::size_t>(options.Width) * options.Height * channels) {
    throw std::invalid_argument("the pixels do not fill the picture");
  }
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const bool ok = Compress(options, pixels, &out, &size);
  TByteVector jpeg;
  if (ok) jpeg.assign(out, out + size);
  // Freed on both paths; on failure `out` may still be null, which std::free accepts.
  std::free(out);
  if (!ok) throw std::runtime_error("libjpeg could not encode the fixture");
  return jpeg;
}

TByteVector OptimizeHuffman(std::span<const std::uint8_t> jpeg) {
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const bool ok = Transcode(jpeg, &out, &size);
  TByteVector result;
  if (ok) result.assign(out, out + size);
  std::free(out);
  if (!ok) throw std::runtime_error("libjpeg could not transcode the stream");
  return result;
}

TByteVector Reencode(std::span<const std::uint8_t> jpeg, const TJpegOptions& options) {
  TDecodedJpeg decoded;
  // Only a three-component decode is re-encoded; a decode with warnings is also refused, because
  // Decompress then returns false.
  if (jpeg.empty() || !Decompress(jpeg, decoded) || decoded.Components != 3) {
    throw std::runtime_error("libjpeg could not decode the stream to re-encode");
  }
  // The picture's size comes from the decode, and the stream is always re-encoded in colour.
  TJpegOptions o = options;
  o.Width = decoded.Width;
  o.Height = decoded.Height;
  o.Grayscale = false;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const bool ok = Compress(o, decoded.Pixels, &out, &size);
  TByteVector result;
  if (ok) result.assign(out, out + size);
  std::free(out);
  if (!ok) throw std::runtime_error("libjpeg could not re-encode the picture");
  return result;
}

TDecodedJpeg DecodeJpeg(std::span<const std::uint8_t> jpeg) {
  TDecodedJpeg result;
  if (!jpeg.empty()) result.Ok = Decompress(jpeg, result);
  // On failure the whole result is reset, so Pixels is empty and every size is 0.
  if (!result.Ok) result = TDecodedJpeg{};
  return result;
}

TByteVector MakeExifApp1(const TByteVector& thumbnail) {
  const TByteVector tiff = MakeExifTiff(thumbnail);
  constexpr std::size_t kMaxSegment = 65535;  // a 16-bit length counts itself
  // The length counts its own two bytes, the six Exif identifier bytes and the TIFF data, but not
  // FF E1, so the TIFF data may be up to 65,527 bytes.
  const std::size_t length = 2 + 6 + tiff.size();
  if (length > kMaxSegment) throw std::length_error("Exif segment too long for one APP1");
  TByteVector app1 = {0xFF, 0xE1};
  PutBe16(app1, static_cast<std::uint32_t>(length));
  app1.insert(app1.end(), {'E', 'x', 'i', 'f', 0, 0});
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  return app1;
}

TByteVector InsertAfterSoi(const TByteVector& jpeg, const TByteVector& segment) {
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
    throw std::invalid_argument("not a JPEG stream");
  }
  // Keeps FF D8, then the segment, then everything that followed the SOI.
  TByteVector out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

TByteVector PadWithComment(const TByteVector& jpeg, std::int64_t totalSize) {
  const std::int64_t added = totalSize - Size(jpeg);
  // The added bytes are FF FE, two length bytes and the text. 4 is an empty comment, and 65,537 is
  // 2 plus the largest length field. Padding a 1000-byte JPEG to 1100 adds 100 bytes: a length
  // field of 98 and 96 letters.
  if (added < 4 || added > 65537) throw std::invalid_argument("comment cannot pad to that size");
  TByteVector com = {0xFF, 0xFE};
  PutBe16(com, static_cast<std::uint32_t>(added - 2));
  for (std::int64_t i = 4; i < added; ++i)
    com.push_back(static_cast<std::uint8_t>('a' + i % 26));
  return InsertAfterSoi(jpeg, com);
}

TByteVector MakeRawContainer(std::int64_t totalSize, const std::vector<TPlacedBytes>& previews) {
  constexpr std::int64_t kHeaderSize = 8;
  // At least the 8 header bytes, even for a smaller totalSize.
  TByteVector file(static_cast<std::size_t>(std::max<std::int64_t>(totalSize, kHeaderSize)));
  const std::uint8_t header[kHeaderSize] = {'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00};
  std::copy(std::begin(header), std::end(header), file.begin());
  for (std::int64_t i = kHeaderSize; i < Size(file); ++i) {
    file[static_cast<std::size_t>(i)] = FillerByte(i);
  }
  for (const TPlacedBytes& p : previews) {
    // Previews are copied in list order, so a later one overwrites any bytes it shares with an
    // earlier one.
    if (p.Offset < kHeaderSize || p.Offset + Size(p.Bytes) > Size(file)) {
      throw std::invalid_argument("preview does not fit in the container");
    }
    std::copy(p.Bytes.begin(), p.Bytes.end(), file.begin() + p.Offset);
  }
  return file;
}

TFlashPixSplit SplitIntoFlashPix(const TByteVector& jpeg, std::int64_t chunkSize) {
  const std::int64_t scan = ScanDataStart(jpeg);
  const std::int64_t eoi = Size(jpeg) - 2;
  if (scan < 0 || chunkSize <= 0 || eoi < scan || jpeg[eoi] != 0xFF || jpeg[eoi + 1] != 0xD9) {
    throw std::invalid_argument("not a complete JPEG stream");
  }
  TFlashPixSplit split;
  split.Bytes.assign(jpeg.begin(), jpeg.begin() + scan);
  // With scan data at 600, EOI at 3000 and chunks of 1000, the chunks are 600 (1000 bytes), 1600
  // (1000) and 2600 (400). Headers go before the second and third, at stream offsets 1000 and
  // 2000, and Cuts is 2.
  for (std::int64_t from = scan; from < eoi; from += chunkSize) {
    const std::int64_t size = std::min(chunkSize, eoi - from);
    // No header goes before the first chunk, so the data starts right behind the SOS segment as
    // before.
    if (from > scan) {
      const TByteVector header = FlashPixHeader(++split.Cuts, from - scan, size);
      split.Bytes.insert(split.Bytes.end(), header.begin(), header.end());
    }
    split.Bytes.insert(split.Bytes.end(), jpeg.begin() + from, jpeg.begin() + from + size);
  }
  // The loop stops at the old EOI, so the end marker is appended here.
  split.Bytes.insert(split.Bytes.end(), {0xFF, 0xD9});
  return split;
}

namespace {

constexpr std::int64_t kMpfIfdEntries = 3;
// TIFF header, IFD entry count, the entries and the next-IFD offset.
constexpr std::int64_t kMpfIndexSize = 8 + 2 + kMpfIfdEntries * 12 + 4;
// Four 32-bit fields per image.
constexpr std::int64_t kMpEntrySize = 16;

}  // namespace

TByteVector MakeMpfSegment(const std::vector<TMpfEntry>& entries, bool bigEndian) {
  const auto count = static_cast<std::uint32_t>(entries.size());
  TByteVector t = bigEndian ? TByteVector{'M', 'M', 0x00, 0x2A} : TByteVector{'I', 'I', 0x2A, 0x00};
  // The index IFD follows the 8-byte TIFF header directly.
  Put32(t, 8, bigEndian);
  Put16(t, kMpfIfdEntries, bigEndian);
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t n, std::uint32_t value) {
    Put16(t, tag, bigEndian);
    Put16(t, type, bigEndian);
    Put32(t, n, bigEndian);
    Put32(t, value, bigEndian);
  };
  constexpr std::uint16_t kUndefined = 7, kLong = 4;
  entry(0xB000, kUndefined, 4, 0);
  // Overwrites the zero value just written, so the four characters keep their order in either byte
  // order.
  std::copy_n("0100", 4, t.end() - 4);  // MPFVersion: four characters in the value field
  entry(0xB001, kLong, 1, count);
  // The entry list sits right after the index IFD, at kMpfIndexSize from the TIFF header.
  entry(0xB002, kUndefined, count * kMpEntrySize, kMpfIndexSize);
  Put32(t, 0, bigEndian);
  for (const TMpfEntry& e : entries) {
    // Each entry is an attribute, the size, the offset and a zero.
    Put32(t, e.Offset == 0 ? 0x20030000 : 0, bigEndian);  // primary: baseline representative
    Put32(t, e.Size, bigEndian);
    Put32(t, e.Offset, bigEndian);
    Put32(t, 0, bigEndian);
  }
  // AppendSegment adds FF E2 and two length bytes in front, so with "MPF\0" the TIFF header lands
  // 8 bytes in, at kMpfTiffOffset.
  TByteVector payload = {'M', 'P', 'F', 0};
  payload.insert(payload.end(), t.begin(), t.end());
  TByteVector segment;
  AppendSegment(segment, 0xE2, payload);
  return segment;
}

TByteVector WithMpfImages(const TByteVector& photo, const std::vector<TByteVector>& images,
                          std::int64_t gap, bool bigEndian) {
  // The segment's full size: 8 + 50 + 16 per listed image, the photo included. Two extra images
  // give 8 + 50 + 48 = 106.
  const std::int64_t segment =
      kMpfTiffOffset + kMpfIndexSize + kMpEntrySize * static_cast<std::int64_t>(images.size() + 1);
  // The photo's size once the segment is inserted; this becomes the primary entry's Size.
  const std::int64_t primary = Size(photo) + segment;
  // The TIFF header sits 10 bytes into the file, because the segment follows the two SOI bytes.
  const std::int64_t tiff = 2 + kMpfTiffOffset;  // the segment follows the SOI
  std::vector<TMpfEntry> entries = {{static_cast<std::uint32_t>(primary), 0}};
  TByteVector behind;
  for (const TByteVector& image : images) {
    behind.resize(behind.size() + static_cast<std::size_t>(gap), 0);
    const std::int64_t at = primary + Size(behind);
    entries.push_back(
        {static_cast<std::uint32_t>(image.size()), static_cast<std::uint32_t>(at - tiff)});
    behind.insert(behind.end(), image.begin(), image.end());
  }
  TByteVector out = InsertAfterSoi(photo, MakeMpfSegment(entries, bigEndian));
  out.insert(out.end(), behind.begin(), behind.end());
  return out;
}

TByteVector MakeXmpSegment(std::string_view packet) {
  // The explicit length keeps the trailing NUL inside the view.
  static constexpr std::string_view kNamespace{"http://ns.adobe.com/xap/1.0/\0", 29};
  // The 2 is the length field, which counts itself along with the payload.
  if (kNamespace.size() + packet.size() + 2 > 65535) throw std::length_error("XMP too long");
  TByteVector payload(kNamespace.begin(), kNamespace.end());
  payload.insert(payload.end(), packet.begin(), packet.end());
  TByteVector segment;
  AppendSegment(segment, 0xE1, payload);
  return segment;
}

std::string ContainerDirectoryPacket(const std::vector<TContainerItem>& items) {
  std::string xmp =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"\n"
      "    xmlns:Container=\"http://ns.google.com/photos/1.0/container/\"\n"
      "    xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\">\n"
      "   <Container:Directory>\n    <rdf:Seq>\n";
  for (const TContainerItem& item : items) {
    // Each item becomes one rdf:li, with Length and Padding written in decimal.
    xmp += "     <rdf:li rdf:parseType=\"Resource\">\n      <Container:Item Item:Mime=\"" +
           item.Mime + "\" Item:Semantic=\"" + item.Semantic + "\" Item:Length=\"" +
           std::to_string(item.Length) + "\" Item:Padding=\"" + std::to_string(item.Padding) +
           "\"/>\n     </rdf:li>\n";
  }
  xmp +=
      "    </rdf:Seq>\n   </Container:Directory>\n  </rdf:Description>\n "
      "</rdf:RDF>\n</x:xmpmeta>\n";
  return xmp;
}

TByteVector MakeIsoMedia(std::int64_t dataSize) {
  // An ftyp box whose first four bytes give its size as 24.
  TByteVector file = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm',
                      0, 0, 2, 0,  'i', 's', 'o', 'm', 'm', 'p', '4', '1'};
  // The mdat size counts its own 8-byte header plus the data.
  PutBe32(file, static_cast<std::uint32_t>(8 + dataSize));
  file.insert(file.end(), {'m', 'd', 'a', 't'});
  for (std::int64_t i = 0; i < dataSize; ++i)
    file.push_back(FillerByte(i));
  return file;
}

std::int64_t FindMarker(std::span<const std::uint8_t> bytes, std::uint8_t code, std::int64_t from) {
  // A negative `from` starts at 0, and the loop stops where no second byte is left.
  for (std::int64_t p = std::max<std::int64_t>(from, 0); p + 1 < Size(bytes); ++p) {
    if (bytes[static_cast<std::size_t>(p)] == 0xFF &&
        bytes[static_cast<std::size_t>(p + 1)] == code) {
      return p;
    }
  }
  return -1;
}

void AppendSegment(TByteVector& bytes, std::uint8_t marker, const TByteVector& payload) {
  bytes.insert(bytes.end(), {0xFF, marker});
  // The length counts its own two bytes and the payload, but not the marker.
  PutBe16(bytes, static_cast<std::uint32_t>(payload.size() + 2));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
}

std::int64_t ScanDataStart(std::span<const std::uint8_t> jpeg) {
  const std::int64_t sos = FindMarker(jpeg, 0xDA);
  // Both length bytes must be present.
  if (sos < 0 || sos + 3 >= Size(jpeg)) return -1;
  const std::size_t at = static_cast<std::size_t>(sos);
  // The big-endian length counts itself, so the data begins at sos + 2 + length. An SOS at 600
  // with length 12 gives 614.
  return sos + 2 + ((jpeg[at + 2] << 8) | jpeg[at + 3]);
}

std::int64_t BehindRestartMarker(std::span<const std::uint8_t> jpeg, int n) {
  std::int64_t at = ScanDataStart(jpeg);
  // n = 0 returns the scan start itself. Each pass searches from just behind the previous restart
  // marker, and -1 stops the loop early.
  for (int i = 0; i < n && at >= 0; ++i) {
    std::int64_t p = at;
    while (p + 1 < Size(jpeg) && !(jpeg[static_cast<std::size_t>(p)] == 0xFF &&
                                   jpeg[static_cast<std::size_t>(p + 1)] >= 0xD0 &&
                                   jpeg[static_cast<std::size_t>(p + 1)] <= 0xD7)) {
      ++p;
    }
    at = p + 1 < Size(jpeg) ? p + 2 : -1;
  }
  return at;
}

TByteVector Slice(std::span<const std::uint8_t> bytes, std::int64_t offset, std::int64_t size) {
  const std::int64_t first = std::clamp<std::int64_t>(offset, 0, Size(bytes));
  // The end is never before the start, so a negative size gives an empty slice.
  const std::int64_t last = std::clamp<std::int64_t>(offset + size, first, Size(bytes));
  return TByteVector(bytes.begin() + first, bytes.begin() + last);
}

void ZeroSector(TByteVector& bytes, std::int64_t sector) {
  // Sector 1 covers bytes 0..511; sector 0, or a sector past the end, clamps to an empty range and
  // changes nothing.
  const std::size_t first = Clamp(bytes, (sector - 1) * kSector);
  std::fill(bytes.begin() + first, bytes.begin() + Clamp(bytes, sector * kSector), 0);
}

void OverwriteWithText(TByteVector& bytes, std::int64_t offset, std::string_view text) {
  const std::size_t first = Clamp(bytes, offset);
  // Text that would run past the end is cut off there.
  const std::size_t n = std::min(text.size(), bytes.size() - first);
  std::copy_n(text.begin(), n, bytes.begin() + first);
}

void InsertSector(TByteVector& bytes, std::int64_t offset, std::uint8_t fill) {
  // The buffer grows by 512 bytes; an offset past the end appends the sector.
  bytes.insert(bytes.begin() + Clamp(bytes, offset), static_cast<std::size_t>(kSector), fill);
}

void InsertStrayMarker(TByteVector& bytes, std::int64_t offset, std::uint8_t code) {
  bytes.insert(bytes.begin() + Clamp(bytes, offset), {0xFF, code});
}

}  // namespace vantrel::test
