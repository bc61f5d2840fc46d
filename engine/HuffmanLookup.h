#pragma once
// The Huffman match of the scan decoders.
//
// The rule: with a 16-bit window whose top bit is the next bit of the scan, the matching entry of
// a code list is the first one, in list order, for which (window & Mask) == AlignedCode. The
// lists stand in symbol order, not code order, and may come from invalid tables (repeated
// symbols, more codes than categories, codes that are prefixes of others), so "first in list
// order" decides, not "shortest code". An entry of Length 0 is not a code and never matches
// (the table loader makes none; a zero entry would otherwise match every window without
// consuming a bit).
//
// FirstMatch is that rule as a plain search. THuffmanLookup answers the same question from a
// two-level table built once per decode: the top 10 bits of the window pick an entry of the first
// level; windows that need more bits go on to a 64-entry block of the second level.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "InitTable.h"

namespace vantrel {

// The facts a decoder needs about the matching entry. Length 0: no entry matches. Eight bytes,
// so that a lookup loads them in one move.
struct alignas(8) TCodeFacts {
  std::uint8_t Length = 0;  // code length, taken as 16 when larger (GetBits reads at most 16)
  std::uint8_t Extra = 0;   // extra bits after the code: DC Symbol or AC Size, 0..16 as Length
  std::uint8_t Run = 0;     // AC Run (0 for DC entries); values above 255 end a block all the same
  std::uint8_t Index = 0;   // the entry's place in its list
  std::uint8_t Used = 0;    // Length + Extra
  // Places the zig-zag index moves: Run + 1 (at most 64), 64 for EOB, 1 for a DC entry.
  std::uint8_t Advance = 0;
};

// Index of the first entry of List that matches Window, or -1.
template <class TEntry>
int FirstMatch(std::span<const TEntry> List, std::uint16_t Window) {
  for (std::size_t i = 0; i < List.size(); ++i) {
    const TEntry& e = List[i];
    if (e.Length != 0 && (Window & e.Mask) == e.AlignedCode) return static_cast<int>(i);
  }
  return -1;
}

// The facts of entry i of a list, as the decoders use them.
TCodeFacts FactsOf(const TDcCode& Entry, int i);
TCodeFacts FactsOf(const TAcCode& Entry, int i);

class THuffmanLookup {
 public:
  // An empty lookup: nothing matches (the state of a list that was never loaded).
  THuffmanLookup() = default;
  // List holds the entries in use (at most 256). Building costs one pass over the list plus the
  // table entries each code covers.
  explicit THuffmanLookup(std::span<const TDcCode> List);
  explicit THuffmanLookup(std::span<const TAcCode> List);

  // The facts of FirstMatch(List, Window); Length 0 when it is -1.
  TCodeFacts Match(std::uint16_t Window) const {
    const unsigned Top = Window >> kSecondBits;
    const TCodeFacts Facts = FFirst[Top];
    if (Facts.Length != kSecondLevel) return Facts;
    return FSecond[static_cast<std::size_t>(FBlockOf[Top]) * kBlockSize + (Window & kLowMask)];
  }

 private:
  static constexpr int kFirstBits = 10;  // covers every code of the typical tables but a few
  static constexpr int kSecondBits = 16 - kFirstBits;
  static constexpr unsigned kBlockSize = 1u << kSecondBits;
  static constexpr unsigned kLowMask = kBlockSize - 1;
  static constexpr std::uint8_t kSecondLevel = 0xFF;  // first-level mark: look in FSecond

  template <class TEntry>
  void Build(std::span<const TEntry> List);
  void Place(std::uint16_t Mask, std::uint16_t AlignedCode, TCodeFacts Facts);
  void PlaceLow(unsigned Top, unsigned LowMask, unsigned LowCode, TCodeFacts Facts);

  std::array<TCodeFacts, 1u << kFirstBits> FFirst{};
  std::array<std::uint16_t, 1u << kFirstBits> FBlockOf{};
  std::vector<TCodeFacts> FSecond;
};

}  // namespace vantrel
