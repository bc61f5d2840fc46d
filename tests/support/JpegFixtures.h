#pragma once
// Fixtures made in code: small JPEG pictures encoded with libjpeg-turbo, Exif APP1 segments with
// thumbnails, raw-like camera containers with previews at chosen offsets, previews split into
// FlashPix stream-data segments, and small damage helpers. Everything is deterministic: the same
// options give the same bytes on every run.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "TestSupport.h"

namespace vantrel::test {

// A JPEG sector, the unit in which storage media lose data.
inline constexpr std::int64_t kSector = 512;

enum class TSampling { S444, S422, S420 };

struct TJpegOptions {
  int Width = 64;
  int Height = 48;
  TSampling Sampling = TSampling::S420;  // of the two chroma components; ignored for grayscale
  int Quality = 75;
  int RestartInterval = 0;   // in MCUs; 0 = no DRI segment
  bool Grayscale = false;    // one component instead of three
  bool Progressive = false;  // SOF2 with libjpeg's simple progression instead of baseline SOF0
  std::uint32_t Seed = 1;    // picks the picture: gradients plus seeded noise
  int FlatRows = 0;          // the last rows one grey level: their blocks take a few bits each
  bool Optimize = false;  // Huffman tables optimised for the picture instead of the standard ones
};

// Encodes the options' picture with libjpeg-turbo (JFIF APP0, standard Huffman tables). The
// picture has gradients and noise, so its scan is not trivial. Throws std::runtime_error when
// libjpeg reports an error; libjpeg never exits the process.
TByteVector EncodeJpeg(const TJpegOptions& options);

// Encodes the given pixels (Width x Height samples of 1 or 3 channels, row by row, as the
// options' Grayscale says) like EncodeJpeg; the options' Seed and FlatRows are not used. Throws
// std::invalid_argument when the pixels do not fill the picture, std::runtime_error when libjpeg
// reports an error.
TByteVector EncodePixels(const TJpegOptions& options, const TByteVector& pixels);

struct TDecodedJpeg {
  bool Ok = false;  // false when libjpeg reported any error, or a warning about corrupt data
  int Width = 0;
  int Height = 0;
  int Components = 0;
  TByteVector Pixels;  // Width * Height * Components samples, row by row
};

// Decodes a whole JPEG stream with libjpeg-turbo. Never throws for bad data.
TDecodedJpeg DecodeJpeg(std::span<const std::uint8_t> jpeg);

// The lossless transcode `jpegtran -optimize -copy all` makes: the same coefficients and every
// marker segment, with Huffman tables optimised for the picture. Throws std::runtime_error when
// libjpeg cannot read or write the stream.
TByteVector OptimizeHuffman(std::span<const std::uint8_t> jpeg);

// The picture of a JPEG stream encoded afresh, as `cjpeg` would from its decode, with the
// options' quality, sampling, restart interval and table optimisation (their size, seed and
// picture fields are not used). Throws std::runtime_error when libjpeg cannot decode or encode.
TByteVector Reencode(std::span<const std::uint8_t> jpeg, const TJpegOptions& options);

// A complete Exif APP1 segment: FF E1, length, "Exif\0\0", a little-endian TIFF header, IFD0
// with Make and Orientation and, when the thumbnail is not empty, IFD1 whose
// JPEGInterchangeFormat (0x0201) and JPEGInterchangeFormatLength (0x0202) point at the thumbnail
// bytes placed after the IFDs. Throws std::length_error when the segment would pass 65,535 bytes.
TByteVector MakeExifApp1(const TByteVector& thumbnail);

// The JPEG with `segment` placed right after its SOI. Throws std::invalid_argument when the
// bytes do not start with FF D8.
TByteVector InsertAfterSoi(const TByteVector& jpeg, const TByteVector& segment);

// The JPEG with a COM segment after its SOI that makes it exactly `totalSize` bytes long; the
// comment holds no 0xFF. Throws std::invalid_argument when that needs fewer than 4 or more than
// 65,537 added bytes.
TByteVector PadWithComment(const TByteVector& jpeg, std::int64_t totalSize);

struct TPlacedBytes {
  std::int64_t Offset = 0;
  TByteVector Bytes;
};

// A raw-like camera file of `totalSize` bytes: an 8-byte little-endian TIFF header, then
// deterministic filler that contains no 0xFF byte (so no marker appears by accident), with each
// placed byte string written at its offset. Throws std::invalid_argument when a string overlaps
// the header or runs past the end.
TByteVector MakeRawContainer(std::int64_t totalSize, const std::vector<TPlacedBytes>& previews);

// The size of an APP2 FlashPix stream-data segment header: FF E2, the 16-bit length,
// "FPXR" 00 00 02, a 16-bit index and a 32-bit offset.
inline constexpr std::int64_t kFlashPixHeaderSize = 17;

struct TFlashPixSplit {
  TByteVector Bytes;
  int Cuts = 0;  // segment headers inserted
};

// The JPEG with its entropy-coded data (behind the first SOS segment, in front of the final EOI)
// interrupted every `chunkSize` bytes by a FlashPix stream-data segment header; removing those
// headers gives the original bytes back. The headers hold no FF D8 or FF D9. Throws
// std::invalid_argument when the JPEG has no SOS or does not end with FF D9.
TFlashPixSplit SplitIntoFlashPix(const TByteVector& jpeg, std::int64_t chunkSize);

// Appends the segment FF `marker`, its 16-bit length (the payload's size plus 2) and `payload`.
void AppendSegment(TByteVector& bytes, std::uint8_t marker, const TByteVector& payload);

// The offset of the first marker FF `code` at or after `from`; -1 when there is none.
std::int64_t FindMarker(std::span<const std::uint8_t> bytes, std::uint8_t code,
                        std::int64_t from = 0);
// The offset of the first byte behind the first SOS segment; -1 when there is none.
std::int64_t ScanDataStart(std::span<const std::uint8_t> jpeg);
// The offset just behind the n-th restart marker (FF D0..D7) of the first scan's data; -1 when
// the scan has fewer.
std::int64_t BehindRestartMarker(std::span<const std::uint8_t> jpeg, int n);
// The `size` bytes at `offset` (clamped to the buffer).
TByteVector Slice(std::span<const std::uint8_t> bytes, std::int64_t offset, std::int64_t size);

// Content that phones store behind a photo's end marker.

// One image an MPF segment lists: its size and its offset from the segment's TIFF header (0 for
// the primary image).
inline constexpr std::int64_t kMpfTiffOffset = 8;

struct TMpfEntry {
  std::uint32_t Size = 0;
  std::uint32_t Offset = 0;
};

// A complete MPF APP2 segment: FF E2, length, "MPF\0", a TIFF header in the chosen byte order and
// an index IFD (MPFVersion, NumberOfImages, MPEntry) with the entry list behind it. The TIFF
// header is kMpfTiffOffset bytes into the segment.
TByteVector MakeMpfSegment(const std::vector<TMpfEntry>& entries, bool bigEndian = false);

// The photo with an MPF segment right after its SOI that lists the photo and the images, and the
// images stored behind the photo in order, `gap` zero bytes in front of each.
TByteVector WithMpfImages(const TByteVector& photo, const std::vector<TByteVector>& images,
                          std::int64_t gap = 0, bool bigEndian = false);

// A complete XMP APP1 segment: FF E1, length, the XMP namespace with its NUL, the packet.
// Throws std::length_error when the segment would pass 65,535 bytes.
TByteVector MakeXmpSegment(std::string_view packet);

// One item of an XMP container directory.
struct TContainerItem {
  std::string Mime;
  std::string Semantic;
  std::int64_t Length = 0;
  std::int64_t Padding = 0;
};

// An XMP packet whose container directory lists the items, the primary first, each as the
// attributes of a Container:Item element in an rdf:li.
std::string ContainerDirectoryPacket(const std::vector<TContainerItem>& items);

// A small ISO media file: an ftyp box, then an mdat box holding `dataSize` filler bytes (no 0xFF).
TByteVector MakeIsoMedia(std::int64_t dataSize);

// Damage. Each helper clamps to the buffer's end.
// Zeroes sector `sector`, numbered from 1 (it covers (sector - 1) * 512 to sector * 512 - 1).
void ZeroSector(TByteVector& bytes, std::int64_t sector);
// Writes the text's characters over the bytes from `offset`.
void OverwriteWithText(TByteVector& bytes, std::int64_t offset, std::string_view text);
// Inserts 512 bytes of `fill` at `offset`, as a foreign sector.
void InsertSector(TByteVector& bytes, std::int64_t offset, std::uint8_t fill = 0x00);
// Inserts the two bytes FF `code` at `offset`.
void InsertStrayMarker(TByteVector& bytes, std::int64_t offset, std::uint8_t code);

}  // namespace vantrel::test
