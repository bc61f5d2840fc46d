#pragma once
// The names under which recovered images are written, shared by the command line and the desktop
// program. The outputs mirror the scanned folder tree below the output folder: every name gets
// the prefix in front and the extension ".JPG"; an embedded image's name carries the expanded
// suffix pattern instead of the source's extension. Paths are byte strings with '/' as the
// delimiter. Also the overwrite check's listing and the final status line of a recovery.

#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

inline constexpr char kPathDelimiter = '/';
inline constexpr std::string_view kDefaultOutputPrefix = "R_";
inline constexpr std::string_view kDefaultThumbnailSuffix = "_t%n_%wx%h";
inline constexpr std::string_view kOutputExtension = ".JPG";

// The text without its leading and trailing blanks (every character up to and including ' ').
std::string TrimBlanks(std::string_view Text);

// The text usable inside one file name: each path delimiter becomes '_', so that a prefix or a
// suffix pattern can never lead a name into another folder.
std::string NamePartText(std::string_view Text);

// The relative part R of a source: the path of Source relative to ScannedFolder by the usual
// relative-path rule (common leading folders dropped, one ".." per remaining scanned folder),
// then every leading '.' of the result removed. Both paths are taken without their leading and
// trailing blanks; empty and "." components are ignored, so a scanned folder given with or
// without a trailing '/' (or as "/") gives the same result. Case matters, as in the file system.
std::string RelativeOutputPart(std::string_view Source, std::string_view ScannedFolder);

// The folder of an entry's outputs, ending with '/': OutputFolder joined with the folder part of
// RelativePart by exactly one delimiter. Empty, "." and ".." components of RelativePart are left
// out, so that no output leaves OutputFolder: a source outside the scanned folder lands below
// the output folder under the folders it does not share with the scanned one.
std::string EntryOutputFolder(std::string_view OutputFolder, std::string_view RelativePart);

// Path with the extension of its file-name part (from its last '.') replaced by Extension, or
// Extension appended when the file-name part has no '.'.
std::string ChangeExtension(std::string_view Path, std::string_view Extension);

// Path with "~Number" put before the extension of its file-name part (from its last '.'), or
// appended when that part has no '.': the name of an output whose own name this run has already
// written.
std::string NumberedOutputPath(std::string_view Path, int Number);

// One source's output paths.
struct TOutputPaths {
  std::string Folder;     // the entry's output folder, ending with '/'
  std::string Base;       // P: Folder + prefix + the file-name part of the source
  std::string MainImage;  // P with the extension ".JPG"
};

// The output paths of Source (its leading and trailing blanks removed) scanned below
// ScannedFolder, written below OutputFolder with Prefix (taken through NamePartText).
TOutputPaths MakeOutputPaths(std::string_view Source, std::string_view ScannedFolder,
                             std::string_view OutputFolder, std::string_view Prefix);

// Pattern with every "%n" replaced by Number, "%w" by Width and "%h" by Height, in decimal; the
// codes are matched without regard to case.
std::string ExpandThumbnailSuffix(std::string_view Pattern, int Number, int Width, int Height);

// The path of embedded image Number (1-based) of Width x Height pixels: the extension of
// BasePath replaced by the expanded pattern (taken through NamePartText) followed by ".JPG".
std::string EmbeddedImagePath(std::string_view BasePath, std::string_view Pattern, int Number,
                              int Width, int Height);

// True when Name matches Mask, '*' standing for any run of characters and '?' for any one,
// letters compared without regard to case; a name without any '.' is matched as if it ended
// with '.'.
bool MatchesWildcard(std::string_view Name, std::string_view Mask);

// The names of the entries of Folder (files and folders alike, "." and ".." left out) that
// match Prefix (taken through NamePartText) followed by "*.*", in the system's listing order.
// Empty when the folder cannot be listed.
std::vector<std::string> ListPrefixedEntries(const std::string& Folder, std::string_view Prefix);

// The final status line of a recovery: "Recovery finished (R/M images recovered.)", or
// "Recovery aborted (…)" when Aborted, with ", E thumbnails extracted" before ".)" when
// Thumbnails is set.
std::string RecoveryStatusLine(bool Aborted, int Recovered, int Marked, bool Thumbnails,
                               int Extracted);

}  // namespace vantrel
