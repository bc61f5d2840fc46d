/*
 * Builds test inputs: a JPEG Exif segment made through libexif from a few given fields, and
 * QSettings storage redirected below a test root, with settings files written where those
 * redirected scopes point.
 */
#include "AppFixtures.h"

#include <libexif/exif-data.h>

#include <QSettings>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vantrel::test {
namespace {

constexpr ExifByteOrder kOrder = EXIF_BYTE_ORDER_INTEL;

// A new entry of Ifd whose data libexif frees with the rest (its default allocator is malloc).
ExifEntry* AddEntry(ExifData* Data, ExifIfd Ifd, ExifTag Tag, ExifFormat Format,
                    unsigned long Components) {
  // The IFD takes its own reference when the entry is added, so dropping ours afterwards leaves
  // the IFD as the only owner. The pointer returned stays valid while Data lives.
  ExifEntry* entry = exif_entry_new();
  entry->tag = Tag;
  entry->format = Format;
  entry->components = Components;
  entry->size = exif_format_get_size(Format) * Components;
  entry->data = static_cast<unsigned char*>(std::calloc(1, entry->size));
  exif_content_add_entry(Data->ifd[Ifd], entry);
  exif_entry_unref(entry);
  return entry;
}

void AddAscii(ExifData* Data, ExifIfd Ifd, ExifTag Tag, const std::string& Text) {
  if (Text.empty()) return;
  // Exif ASCII values count their terminating NUL among the components; an empty text adds no
  // entry.
  ExifEntry* entry = AddEntry(Data, Ifd, Tag, EXIF_FORMAT_ASCII, Text.size() + 1);
  std::memcpy(entry->data, Text.c_str(), Text.size() + 1);
}

void AddDimension(ExifData* Data, ExifTag Tag, std::int32_t Value, bool Long) {
  // A zero dimension leaves the tag out. Without Long, the value is cast to 16 bits, so 70000
  // would be stored truncated.
  if (Value == 0) return;
  ExifEntry* entry =
      AddEntry(Data, EXIF_IFD_EXIF, Tag, Long ? EXIF_FORMAT_LONG : EXIF_FORMAT_SHORT, 1);
  if (Long) {
    exif_set_long(entry->data, kOrder, static_cast<ExifLong>(Value));
  } else {
    exif_set_short(entry->data, kOrder, static_cast<ExifShort>(Value));
  }
}

}  // namespace

TByteVector MakeExifSegment(const TExifFields& Fields) {
  ExifData* data = exif_data_new();
  // With the option unset, libexif does not add or correct entries on save to meet the
  // specification, so the segment carries only the fields set here.
  exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_set_byte_order(data, kOrder);
  AddAscii(data, EXIF_IFD_0, EXIF_TAG_DATE_TIME, Fields.DateTime);
  AddAscii(data, EXIF_IFD_0, EXIF_TAG_MODEL, Fields.Model);
  AddAscii(data, EXIF_IFD_0, EXIF_TAG_MAKE, "Vantrel Test");
  AddDimension(data, EXIF_TAG_PIXEL_X_DIMENSION, Fields.PixelWidth, Fields.LongDimensions);
  AddDimension(data, EXIF_TAG_PIXEL_Y_DIMENSION, Fields.PixelHeight, Fields.LongDimensions);
  if (!Fields.Thumbnail.empty()) {
    // The buffer passes to ExifData and is freed by exif_data_unref.
    data->data = static_cast<unsigned char*>(std::malloc(Fields.Thumbnail.size()));
    std::memcpy(data->data, Fields.Thumbnail.data(), Fields.Thumbnail.size());
    data->size = static_cast<unsigned int>(Fields.Thumbnail.size());
  }
  unsigned char* saved = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data, &saved, &size);
  exif_data_unref(data);
  // The 16-bit length field counts its own two bytes. Saved data of 1000 bytes gives length 1002,
  // written as 0x03 0xEA after the APP1 marker FF E1, in a segment of 1004 bytes.
  if (saved == nullptr || size + 2 > 0xFFFF) throw std::length_error("Exif segment too large");
  TByteVector segment(std::size_t{size} + 4);
  segment[0] = 0xFF;
  segment[1] = 0xE1;
  segment[2] = static_cast<std::uint8_t>((size + 2) >> 8);
  segment[3] = static_cast<std::uint8_t>((size + 2) & 0xFF);
  std::memcpy(segment.data() + 4, saved, size);
  std::free(saved);
  return segment;
}

void UseSettingsFolders(const std::filesystem::path& Root) {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString((Root / "user").string()));
  QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                     QString::fromStdString((Root / "system").string()));
}

void WriteSettingsFile(const std::filesystem::path& Root, bool SystemScope,
                       const std::string& Text) {
  const std::filesystem::path folder = Root / (SystemScope ? "system" : "user") / "Vantrel";
  // Throws if the folders cannot be made. Binary mode writes Text byte for byte below the same
  // scope folder that UseSettingsFolders sets.
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "5.0.conf", std::ios::binary) << Text;
}

}  // namespace vantrel::test
