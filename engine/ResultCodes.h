#pragma once
// The result codes of the engine, each declared once. 0 is success for every operation; which
// operation gives which of these codes is stated with the operation in JPEGRecover.h. The values
// are part of the contract: the scanner stores the analysis code in each file's result record,
// and the command line prints it.
//
// Two operations say "a byte other than 0xFF where a marker is due" with different values: the
// marker walks of the analysis and the MCU locator give kNotAMarker, the realign rebuild gives
// kRealignNotAMarker. Their names keep them apart.

#include <cstdint>

namespace vantrel {

// ---- The marker walks of AnalyseStream and LocateMcuAtOffset ----

// LocateMcuAtOffset: the end of the buffer, or a marker cut off by it, before any SOS.
inline constexpr std::int32_t kEndBeforeScan = 1003;
// A byte other than 0xFF stands where a marker is due (for AnalyseStream: and neither an Exif
// stream nor a rebuilt header took the stream's place).
inline constexpr std::int32_t kNotAMarker = 1004;
// An EOI before any SOS, with bytes behind it.
inline constexpr std::int32_t kEoiBeforeScan = 1005;

// ---- The marker walks and the realign rebuild alike ----

// 0xFF followed by 0x00, 0x02..0xBF or 0xFF where a marker is due.
inline constexpr std::int32_t kBadMarkerCode = 1006;
// The SOF0 frame header's sample precision is not 8 bits.
inline constexpr std::int32_t kBadPrecision = 1007;
// The SOF0 frame header does not have three components.
inline constexpr std::int32_t kBadComponentCount = 1008;

// ---- AnalyseStream ----

// A fault inside the analysis (memory exhausted and the like).
inline constexpr std::int32_t kAnalysisFault = 1999;

// ---- The realign rebuild (RebuildShifted) ----

// A byte other than 0xFF stands where a marker is due.
inline constexpr std::int32_t kRealignNotAMarker = 1000;
// Any other failure: memory exhausted, or more flat MCUs than the frame holds.
inline constexpr std::int32_t kRealignFault = 1998;

// ---- The completion of a scan cut off (CompleteScan) ----

// No interleaved scan of three components, data that do not reach the MCUs to keep, more MCUs
// kept than the frame holds, or more flat data than a cut-off photo can explain.
inline constexpr std::int32_t kCompletionFault = 1998;

// ---- Scan decoding (every scan decoder) ----

// No code of the list matches the bits where a code is due: luminance (block class 1) or
// chrominance (classes 2 and 3), DC or AC.
inline constexpr std::int32_t kNoLuminanceDcCode = 4000;
inline constexpr std::int32_t kNoLuminanceAcCode = 4001;
inline constexpr std::int32_t kNoChrominanceDcCode = 4002;
inline constexpr std::int32_t kNoChrominanceAcCode = 4003;
// ReadFrameHeader finds no usable SOF0 frame header in the buffer.
inline constexpr std::int32_t kNoFrameHeader = 4100;

}  // namespace vantrel
