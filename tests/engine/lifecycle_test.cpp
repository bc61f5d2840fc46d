// The engine's state after construction and after Reset.

#include <gtest/gtest.h>

#include <algorithm>

#include "JPEGRecover.h"
#include "JpegFixtures.h"
#include "JpegRecoverProbe.h"

namespace vantrel::test {
namespace {

// A slot counts as cleared only when Kind, Param1 and Param2 are all zero; the check below uses
// all_of, so a single leftover slot fails it.
bool IsCleared(const TRepairEdit& e) {
  return e.Kind == 0 && e.Param1 == 0 && e.Param2 == 0;
}

// The per-file state a new engine and a reset engine share.
void ExpectNoFileState(const TJpegRecover& engine) {
  const auto& slots = TJpegRecoverProbe::EditSlots(engine);
  // The slot vector must hold exactly 100 entries after construction and after Reset, so Reset has
  // to shrink a longer vector as well as clear it.
  EXPECT_EQ(slots.size(), 100u);
  EXPECT_TRUE(std::all_of(slots.begin(), slots.end(), IsCleared));
  EXPECT_EQ(engine.Edits().size(), 0u);
  EXPECT_FALSE(engine.HeaderRebuilt());
  EXPECT_EQ(engine.ExifOffset(), -1);
  EXPECT_EQ(TJpegRecoverProbe::SavedSoi(engine)[0], 0);
  for (const auto& slot : TJpegRecoverProbe::SavedDqt(engine))
    EXPECT_EQ(slot[0], 0);
  EXPECT_EQ(TJpegRecoverProbe::SavedSof(engine)[0], 0);
  // Saved DHT slots start with 0xFF, not 0 as the other saved segments do; the Reset test fills
  // them with 0x00 so this check can tell whether Reset restored them.
  for (const auto& slot : TJpegRecoverProbe::SavedDht(engine))
    EXPECT_EQ(slot[0], 0xFF);
  EXPECT_EQ(TJpegRecoverProbe::SavedDri(engine)[0], 0);
  EXPECT_EQ(engine.OrphanScanPos(), -1);
  EXPECT_EQ(TJpegRecoverProbe::OrphanScanLen(engine), 0);
  EXPECT_EQ(engine.EmbeddedCount(), 0);
  EXPECT_TRUE(TJpegRecoverProbe::Embedded(engine).empty());
  // With no embedded images, asking for index 0 yields nullptr.
  EXPECT_EQ(engine.GetEmbeddedImageStream(0), nullptr);
}

TEST(EngineLifecycle, NewEngineHasNoFileStateAndDefaultParameters) {
  const TJpegRecover engine;
  ExpectNoFileState(engine);
  // The table holder exists from construction on; the Reset test checks that its address survives
  // Reset.
  ASSERT_NE(TJpegRecoverProbe::TableHolder(engine), nullptr);
  EXPECT_EQ(engine.Tables().FCounts, (std::array<std::int32_t, 4>{}));
  EXPECT_EQ(engine.Frame().Width, 0);
  EXPECT_EQ(engine.Frame().Height, 0);
  EXPECT_TRUE(engine.RemoveTrailingGarbage());
  EXPECT_EQ(engine.CorruptDataThreshold(), 2);
  EXPECT_FALSE(engine.SkipCheckDht());
  EXPECT_FALSE(engine.SkipCheckDqt());
  EXPECT_FALSE(engine.RepairAllDqt());
  EXPECT_EQ(engine.DqtChoice(), (std::array<std::int32_t, 4>{}));
  EXPECT_EQ(engine.PadByte(), 0);
}

// Reset separates per-file state from state that outlives a file: the table holder and its
// contents, the frame geometry and the settings all stay.
TEST(EngineLifecycle, ResetEmptiesFileStateAndKeepsTablesGeometryAndParameters) {
  TJpegRecover engine;
  // What a previous file leaves behind: images, edits, a rebuilt header, tables and a frame.
  const TByteVector thumbnail = EncodeJpeg({.Width = 32, .Height = 16});
  const TByteVector camera =
      InsertAfterSoi(EncodeJpeg({.Width = 160, .Height = 120}), MakeExifApp1(thumbnail));
  engine.FindEmbeddedImages(camera, 0, static_cast<std::int64_t>(camera.size()));
  ASSERT_EQ(engine.EmbeddedCount(), 1);
  auto& slots = TJpegRecoverProbe::EditSlots(engine);
  // 150 non-zero slots, more than the 100 a fresh engine has, so a Reset that only zeroes slots or
  // only resizes them fails the check.
  slots.assign(150, TRepairEdit{.Kind = 2, .Param1 = 3, .Param2 = 4});
  // The edit count is set apart from the slots, so Edits().size() going back to 0 depends on Reset
  // clearing the count too.
  TJpegRecoverProbe::EditCount(engine) = 120;
  TJpegRecoverProbe::SetHeaderRebuilt(engine, true);
  TJpegRecoverProbe::SetExifOffset(engine, 1024);
  TJpegRecoverProbe::SavedSoi(engine) = {0xFF, 0xD8};
  for (auto& slot : TJpegRecoverProbe::SavedDqt(engine))
    slot.fill(0xFF);
  TJpegRecoverProbe::SavedSof(engine).fill(0xFF);
  for (auto& slot : TJpegRecoverProbe::SavedDht(engine))
    slot.fill(0x00);
  TJpegRecoverProbe::SavedDri(engine).fill(0xFF);
  TJpegRecoverProbe::OrphanScanPos(engine) = 4096;
  TJpegRecoverProbe::OrphanScanLen(engine) = 777;
  const TJpegInitTable* tables = TJpegRecoverProbe::TableHolder(engine);
  engine.Tables().FCounts = {12, 12, 162, 162};
  engine.Tables().FQuant[1][5] = 99;
  ASSERT_TRUE(engine.ReadFrameHeader(camera));  // 160 x 120 in MCUs of 16 x 16: 10 per row
  // Each setting differs from its default in the test above, so keeping it shows Reset left it
  // alone.
  engine.SetRemoveTrailingGarbage(false);
  engine.SetCorruptDataThreshold(5);
  engine.SetDqtChoice({1, 2, 3, 4});
  engine.SetPadByte(0xD0);

  engine.Reset();

  ExpectNoFileState(engine);
  EXPECT_EQ(TJpegRecoverProbe::TableHolder(engine), tables);
  EXPECT_EQ(engine.Tables().FCounts, (std::array<std::int32_t, 4>{12, 12, 162, 162}));
  EXPECT_EQ(engine.Tables().FQuant[1][5], 99);
  EXPECT_EQ(engine.Frame().Width, 160);
  EXPECT_EQ(engine.Frame().Height, 120);
  EXPECT_EQ(engine.Frame().McusPerRow, 10);
  EXPECT_FALSE(engine.RemoveTrailingGarbage());
  EXPECT_EQ(engine.CorruptDataThreshold(), 5);
  EXPECT_EQ(engine.DqtChoice(), (std::array<std::int32_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(engine.PadByte(), 0xD0);
}

}  // namespace
}  // namespace vantrel::test
