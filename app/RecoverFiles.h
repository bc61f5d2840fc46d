#pragma once
// The file-system side of the Recover command, without a window: the progress percentage and
// which folders are the same. The output names (OutputNames.h) and the writing of the outputs
// (OutputFiles.h) are shared with vantrel-cli.

#include <QString>
#include <cstdint>

namespace vantrel::app {

// The percentage Part / Whole x 100 rounded to the nearest whole number, halves to the even
// neighbour (1 of 200 gives 0, 3 of 200 gives 2, 5 of 200 gives 2). 0 when Whole is not positive.
int RoundedPercent(std::int64_t Part, std::int64_t Whole);

// True when the two texts name the same folder: their long forms (links resolved, "." and ".."
// taken out) compared without regard to case. A folder that does not exist is compared by its
// absolute, cleaned path.
bool SameFolder(const QString& First, const QString& Second);

// The text with a leading "~", alone or in front of "/", taken as the home folder, as shells
// and file dialogs take it; any other text unchanged.
QString WithHomeExpanded(const QString& Text);

}  // namespace vantrel::app
