#pragma once
// The catalogue of scannable file types: 16 fixed entries of a three-character extension and a
// description, in the order of the options dialog's rows and of the stored list. "***" stands
// for every file. Shared by the command line and the desktop program.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

struct TFileType {
  std::string_view Extension;
  std::string_view Description;
};

inline constexpr std::array<TFileType, 16> kFileTypeCatalogue = {{
    {"JPG", "JPEG"},
    {"CRW", "Canon Raw"},
    {"CR2", "Canon Raw"},
    {"NEF", "Nikon Raw"},
    {"PEF", "Pentax Raw"},
    {"RAF", "Fujifilm Raw"},
    {"X3F", "Sigma Raw"},
    {"ORF", "Olympus Raw"},
    {"SRF", "Sony Raw"},
    {"MRW", "Minolta Raw"},
    {"DCR", "Kodak Professional Camera Raw"},
    {"THM", "Thumbnail file (JPEG format)"},
    {"JPE", "JPEG file"},
    {"K25", "Kodak DC25 digital camera"},
    {"DNG", "Digital Negative"},
    {"***", "All Files"},
}};

inline constexpr std::string_view kAllFilesType = "***";

inline constexpr std::string_view kJpegType = "JPG";
// The other spelling of the JPG type, the usual one on this platform.
inline constexpr std::string_view kJpegLongExtension = "JPEG";

// The catalogue extension that `text` names, compared without regard to case ("JPEG" names JPG);
// none when the catalogue has no such entry.
std::optional<std::string> FindFileType(std::string_view text);

// True when a file's extension (without its dot, upper-cased) belongs to the type: the type's
// own text, or "JPEG" for JPG.
bool ExtensionOfType(std::string_view UpperExtension, std::string_view Type);

// The extension of a file name's last component from its last '.', without the dot and
// upper-cased; empty when that component has no '.'.
std::string UpperExtension(std::string_view FileName);

// True for the files whose main image the engine analyses: JPG (".jpeg" too) and THM.
bool IsMainImageName(std::string_view FileName);

// Splits comma text into its entries; an empty text gives no entry.
std::vector<std::string> SplitCommaText(std::string_view text);

}  // namespace vantrel
