#pragma once
// What the repair made of a file's main image, in words. One copy for both programs: the command
// line's inspect report prints it as its result, the desktop program's gallery shows it on hover
// and marks every entry that is not intact.

#include <cstdint>
#include <span>
#include <string>

#include "BulkRecover.h"

namespace vantrel {

struct TRepairOutcome {
  std::uint8_t Status = 0;  // as TBulkImageInfo::Status; 0: no main image
  bool HeaderRebuilt = false;
  bool ExifStreamTaken = false;
  std::span<const TRepairEdit> Edits;  // the edits the delivered stream carries, in list order
};

// The outcome of a scanner's record; its Edits refer to Info's, which must outlive it.
TRepairOutcome OutcomeOf(const TBulkImageInfo& Info);

// "intact", "trailing data removed", "header rebuilt", "the Exif stream taken out" or
// "repaired", and after a start that was rebuilt or taken out " and repaired"; the edits follow
// in parentheses by kind ("repaired (2 cuts, realign)"). A photo cut off and completed says so
// last, with the MCU rows it lost ("repaired (cut) and completed (12 MCU rows lost)", or
// "completed (12 MCU rows lost)" alone). Empty without a main image.
std::string OutcomeText(const TRepairOutcome& Outcome);

// "completed (12 MCU rows lost)", "completed (1 MCU row lost)", or "completed (end marker
// added)" when every MCU was there.
std::string CompletionText(std::int32_t LostRows);

// True for a main image that is not the file as it was: anything but "intact".
bool IsRepaired(const TRepairOutcome& Outcome);

// The words of one edit kind, as the outcome and the inspect report's edit lines say them.
inline constexpr char kFlashPixStrippedText[] = "FlashPix segment heads stripped from the scan";
inline constexpr char kHuffmanRepairText[] = "damaged Huffman tables replaced";
inline constexpr char kQuantRepairText[] = "damaged quantisation tables replaced";

}  // namespace vantrel
