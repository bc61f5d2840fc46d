#include "HuffmanLookup.h"

#include <algorithm>

namespace vantrel {

namespace {

constexpr int kMaxBits = 16;            // GetBits reads at most 16 bits at a time
constexpr int kEndOfBlockAdvance = 64;  // moves any zig-zag index past 63

std::uint8_t Clamp(int Value, int High) {
  return static_cast<std::uint8_t>(std::clamp(Value, 0, High));
}

// Calls Visit(v) for every v with (v & Mask) == Code among the values of the bits in Space.
template <class TVisit>
void ForEachMatching(unsigned Space, unsigned Mask, unsigned Code, TVisit Visit) {
  const unsigned Free = Space & ~Mask;
  unsigned Sub = 0;
  do {
    Visit(Code | Sub);
    Sub = (Sub - Free) & Free;
  } while (Sub != 0);
}

}  // namespace

TCodeFacts FactsOf(const TDcCode& Entry, int i) {
  TCodeFacts f{Clamp(Entry.Length, kMaxBits), Clamp(Entry.Symbol, kMaxBits), 0,
               static_cast<std::uint8_t>(i)};
  f.Used = static_cast<std::uint8_t>(f.Length + f.Extra);
  f.Advance = 1;
  return f;
}

TCodeFacts FactsOf(const TAcCode& Entry, int i) {
  TCodeFacts f{Clamp(Entry.Length, kMaxBits), Clamp(Entry.Size, kMaxBits), Clamp(Entry.Run, 0xFF),
               static_cast<std::uint8_t>(i)};
  f.Used = static_cast<std::uint8_t>(f.Length + f.Extra);
  const bool EndOfBlock = f.Run == 0 && f.Extra == 0;
  f.Advance = EndOfBlock ? kEndOfBlockAdvance : Clamp(f.Run + 1, kEndOfBlockAdvance);
  return f;
}

THuffmanLookup::THuffmanLookup(std::span<const TDcCode> List) {
  Build(List);
}
THuffmanLookup::THuffmanLookup(std::span<const TAcCode> List) {
  Build(List);
}

// Entries are placed from the last to the first, each over every window it matches, so that an
// earlier entry overwrites a later one: what stays is the first match in list order.
template <class TEntry>
void THuffmanLookup::Build(std::span<const TEntry> List) {
  for (int i = static_cast<int>(List.size()) - 1; i >= 0; --i) {
    const TEntry& e = List[static_cast<std::size_t>(i)];
    const bool MatchesSomething = (e.AlignedCode & ~e.Mask & 0xFFFFu) == 0;
    if (e.Length != 0 && MatchesSomething) Place(e.Mask, e.AlignedCode, FactsOf(e, i));
  }
}

void THuffmanLookup::Place(std::uint16_t Mask, std::uint16_t AlignedCode, TCodeFacts Facts) {
  const unsigned TopSpace = (1u << kFirstBits) - 1;
  const unsigned LowMask = Mask & kLowMask;
  const unsigned LowCode = AlignedCode & kLowMask;
  ForEachMatching(TopSpace, Mask >> kSecondBits, AlignedCode >> kSecondBits, [&](unsigned Top) {
    if (LowMask == 0) {
      FFirst[Top] = Facts;
    } else {
      PlaceLow(Top, LowMask, LowCode, Facts);
    }
  });
}

// A code that needs bits below the top 10: its windows under Top get a block of their own,
// which starts out as what the first level said for all of them.
void THuffmanLookup::PlaceLow(unsigned Top, unsigned LowMask, unsigned LowCode, TCodeFacts Facts) {
  if (FFirst[Top].Length != kSecondLevel) {
    FBlockOf[Top] = static_cast<std::uint16_t>(FSecond.size() / kBlockSize);
    FSecond.insert(FSecond.end(), kBlockSize, FFirst[Top]);
    FFirst[Top] = TCodeFacts{kSecondLevel, 0, 0, 0};
  }
  TCodeFacts* Block = FSecond.data() + static_cast<std::size_t>(FBlockOf[Top]) * kBlockSize;
  ForEachMatching(kLowMask, LowMask, LowCode, [&](unsigned Low) { Block[Low] = Facts; });
}

}  // namespace vantrel
