#pragma once
// Fixtures of the desktop program's tests, made in code: Exif segments built with libexif,
// settings files in a temporary folder, and a scan folder of small photos and a raw-like file.

#include <QString>
#include <cstdint>
#include <filesystem>
#include <string>

#include "JpegFixtures.h"

namespace vantrel::test {

struct TExifFields {
  std::string DateTime;          // tag 306; empty: not written
  std::string Model;             // tag 272; empty: not written
  std::int32_t PixelWidth = 0;   // tag 40962; 0: not written
  std::int32_t PixelHeight = 0;  // tag 40963; 0: not written
  bool LongDimensions = false;   // LONG instead of SHORT values
  TByteVector Thumbnail;         // IFD1 thumbnail; empty: none
};

// A complete APP1 Exif segment (FF E1, length, "Exif\0\0", TIFF data) holding the fields.
TByteVector MakeExifSegment(const TExifFields& Fields);

// Points QSettings' user and system scopes at two folders under Root, so that the stores of the
// program under test read and write only there.
void UseSettingsFolders(const std::filesystem::path& Root);
// Writes an INI file for a scope by hand, as an administrator or another tool would.
void WriteSettingsFile(const std::filesystem::path& Root, bool SystemScope,
                       const std::string& Text);

}  // namespace vantrel::test
