// The engine's checks of DHT and DQT segments and the repairs that overwrite a damaged segment in
// place with built-in tables. The repairs run on the stream rebuild's working buffer; they never
// change a segment's length and never write outside the buffer.

#include <algorithm>
#include <bitset>

#include "BuiltinTables.h"
#include "ByteAccess.h"
#include "JPEGRecover.h"
#include "TableSegments.h"

namespace vantrel {

namespace {

// The lengths of the segments the repair templates replace (one table alone, the four typical
// tables, one encoder's four tables); DHT segments of other lengths are not examined.
bool IsKnownHuffmanLength(std::int64_t Length) {
  return Length == 31 || Length == 181 || Length == 227 || Length == 418;
}

constexpr std::uint16_t kImplausibleQuant = 128;  // camera steps stay below; damage often does not

// Judges the Huffman table whose class/id byte is at P; on success Next is the offset just past
// its symbols.
bool HuffmanTableValid(TBytes Data, std::int64_t P, std::int64_t& Next) {
  const std::uint8_t ClassId = ByteAt(Data, P);
  if ((ClassId & 0x0F) >= 4 || (ClassId >> 4) >= 2) return false;
  const std::int32_t Codes = vantrel::HuffmanCodeCount(Data, P);
  if (Codes > 256) return false;
  if ((ClassId >> 4) == 0 && Codes >= 16) return false;
  // Counts and symbols may run past the segment's end but not past the buffer's.
  if (P + 16 + Codes >= vantrel::Size(Data)) return false;
  std::bitset<256> Seen;
  for (std::int64_t i = P + 17; i < P + 17 + Codes; ++i) {
    const std::uint8_t Symbol = Data[static_cast<std::size_t>(i)];
    if (Seen.test(Symbol)) return false;
    Seen.set(Symbol);
  }
  Next = P + 17 + Codes;
  return true;
}

using TQuantValues = std::array<std::uint16_t, 64>;

TQuantValues ReadQuantValues(TBytes Data, const vantrel::TQuantTableRef& Table) {
  TQuantValues Values{};
  for (int i = 0; i < 64; ++i)
    Values[i] = vantrel::QuantValueAt(Data, Table, i);
  return Values;
}

int Differences(const TQuantValues& Values, const vantrel::TQuantTable& Known) {
  int Count = 0;
  for (int i = 0; i < 64; ++i)
    Count += Values[i] != Known[i];
  return Count;
}

// Number (1 based) of the first catalogue table equal to Values, 0 when none is.
int CatalogueNumberOf(const TQuantValues& Values) {
  for (int n = 0; n < vantrel::kQuantCatalogueSize; ++n) {
    if (Differences(Values, vantrel::QuantCatalogue[n]) == 0) return n + 1;
  }
  return 0;
}

// Number of the catalogue table with the fewest differing values; the lowest number wins a tie.
int NearestCatalogueNumber(const TQuantValues& Values) {
  int Best = 1;
  int BestCount = 65;
  for (int n = 0; n < vantrel::kQuantCatalogueSize; ++n) {
    const int Count = Differences(Values, vantrel::QuantCatalogue[n]);
    if (Count < BestCount) {
      Best = n + 1;
      BestCount = Count;
    }
  }
  return Best;
}

bool Plausible(const TQuantValues& Values) {
  return std::none_of(Values.begin(), Values.end(),
                      [](std::uint16_t v) { return v == 0 || v >= kImplausibleQuant; });
}

void WriteQuantValues(std::span<std::uint8_t> Data, const vantrel::TQuantTableRef& Table,
                      const vantrel::TQuantTable& Values) {
  // ParseQuantSegment lists only tables that lie wholly inside Data.
  for (int i = 0; i < 64; ++i) {
    if (Table.Wide) {
      Data[static_cast<std::size_t>(Table.ValuesPos + 2 * std::int64_t{i})] = 0;
      Data[static_cast<std::size_t>(Table.ValuesPos + 2 * std::int64_t{i} + 1)] = Values[i];
    } else {
      Data[static_cast<std::size_t>(Table.ValuesPos + i)] = Values[i];
    }
  }
}

}  // namespace

bool TJpegRecover::CheckHuffmanSegment(TBytes Data, std::int64_t Pos) const {
  if (FSkipCheckDht) return true;
  const std::int64_t Length = vantrel::Be16At(Data, Pos + 2);
  if (!IsKnownHuffmanLength(Length)) return true;
  const std::int64_t End = Pos + 2 + Length;
  for (std::int64_t P = Pos + 4; P < End;) {
    if (!HuffmanTableValid(Data, P, P)) return false;
  }
  return true;
}

bool TJpegRecover::CheckQuantSegment(TBytes Data, std::int64_t Pos) const {
  if (FSkipCheckDqt) return true;
  if (HasEditOfKind(TRepairEdit::kQuantRepair)) return true;
  if (FRepairAllDqt) return false;

  const vantrel::TQuantSegmentLayout Layout = vantrel::ParseQuantSegment(Data, Pos + 2);
  if (Layout.End != vantrel::TQuantWalkEnd::Complete) return false;
  if (vantrel::Size(Data) <= kQuantCatalogueThreshold) return true;
  // A later table of the same number replaces an earlier one, as it does when loaded.
  std::array<TQuantValues, TJpegInitTable::kQuantTables> Tables{};
  std::array<bool, TJpegInitTable::kQuantTables> Present{};
  for (int t = 0; t < Layout.Count; ++t) {
    Tables[Layout.Tables[t].Number] = ReadQuantValues(Data, Layout.Tables[t]);
    Present[Layout.Tables[t].Number] = true;
  }
  for (int n = 0; n < TJpegInitTable::kQuantTables; ++n) {
    if (Present[n] && CatalogueNumberOf(Tables[n]) == 0 && !Plausible(Tables[n])) return false;
  }
  return true;
}

void TJpegRecover::RepairHuffmanSegment(std::span<std::uint8_t> Data, std::int64_t Pos) const {
  if (Pos < 0 || !IsKnownHuffmanLength(vantrel::Be16At(Data, Pos + 2))) return;
  if (CheckHuffmanSegment(Data, Pos)) return;
  for (const std::span<const std::uint8_t> Template : vantrel::HuffmanRepairTemplates) {
    if (Template[0] != ByteAt(Data, Pos + 2) || Template[1] != ByteAt(Data, Pos + 3) ||
        Template[2] != ByteAt(Data, Pos + 4)) {
      continue;
    }
    // The template is as long as the segment; a segment cut short by the end of Data gets only
    // the part of the template that fits.
    const std::int64_t Start = Pos + 5;
    const std::int64_t Count =
        std::min<std::int64_t>(std::ssize(Template) - 3, vantrel::Size(Data) - Start);
    if (Count > 0) std::copy_n(Template.begin() + 3, Count, Data.begin() + Start);
    return;
  }
}

void TJpegRecover::RepairQuantSegment(std::span<std::uint8_t> Data, std::int64_t Pos) const {
  if (Pos < 0 || vantrel::Size(Data) < kQuantCatalogueThreshold) return;
  const vantrel::TQuantSegmentLayout Layout = vantrel::ParseQuantSegment(Data, Pos + 2);
  for (int t = 0; t < Layout.Count; ++t) {
    const vantrel::TQuantTableRef& Table = Layout.Tables[t];
    const TQuantValues Values = ReadQuantValues(Data, Table);
    // FDqtChoice names catalogue tables; a number outside the catalogue is treated as no choice.
    const std::int32_t Wanted = FDqtChoice[Table.Number];
    const int Choice = (Wanted >= 1 && Wanted <= vantrel::kQuantCatalogueSize) ? Wanted : 0;
    int Replacement = 0;
    if (FRepairAllDqt && Choice > 0) {
      Replacement = Choice;
    } else if (CatalogueNumberOf(Values) > 0) {
      continue;
    } else {
      Replacement = Choice > 0 ? Choice : NearestCatalogueNumber(Values);
    }
    WriteQuantValues(Data, Table, vantrel::QuantCatalogue[Replacement - 1]);
  }
}

}  // namespace vantrel
