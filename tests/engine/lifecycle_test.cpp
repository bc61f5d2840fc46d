// The engine's state after construction and after Reset.

#include <gtest/gtest.h>

#include <algorithm>

#include "JPEGRecover.h"
#include "JpegFixtures.h"

namespace vantrel::test {
namespace {

bool IsCleared(const TRepairEdit& e) {
  return e.Kind == 0 && e.Param1 == 0 && e.Param2 == 0;
}

// The per-file state a new engine and a reset engine share.
void ExpectNoFileState(const TJpegRecover& engine) {
  EXPECT_EQ(engine.FEdits.size(), 100u);
  EXPECT_TRUE(std::all_of(engine.FEdits.begin(), engine.FEdits.end(), IsCleared));
  EXPECT_EQ(engine.FEditCount, 0);
  EXPECT_FALSE(engine.FHeaderRebuilt);
  EXPECT_EQ(engine.FExifOffset, -1);
  EXPECT_EQ(engine.FSavedSoi[0], 0);
  for (const auto& slot : engine.FSavedDqt)
    EXPECT_EQ(slot[0], 0);
  EXPECT_EQ(engine.FSavedSof[0], 0);
  for (const auto& slot : engine.FSavedDht)
    EXPECT_EQ(slot[0], 0xFF);
  EXPECT_EQ(engine.FSavedDri[0], 0);
  EXPECT_EQ(engine.FOrphanScanPos, -1);
  EXPECT_EQ(engine.FOrphanScanLen, 0);
  EXPECT_EQ(engine.FEmbeddedCount, 0);
  EXPECT_TRUE(engine.FEmbedded.empty());
  EXPECT_EQ(engine.GetEmbeddedImageStream(0), nullptr);
}

TEST(EngineLifecycle, NewEngineHasNoFileStateAndDefaultParameters) {
  const TJpegRecover engine;
  ExpectNoFileState(engine);
  ASSERT_NE(engine.FTables, nullptr);
  EXPECT_EQ(engine.FTables->FCounts, (std::array<std::int32_t, 4>{}));
  EXPECT_EQ(engine.FWidth, 0);
  EXPECT_EQ(engine.FHeight, 0);
  EXPECT_TRUE(engine.FRemoveTrailingGarbage);
  EXPECT_EQ(engine.FCorruptDataThreshold, 2);
  EXPECT_FALSE(engine.FSkipCheckDht);
  EXPECT_FALSE(engine.FSkipCheckDqt);
  EXPECT_FALSE(engine.FRepairAllDqt);
  EXPECT_EQ(engine.FDqtChoice, (std::array<std::int32_t, 4>{}));
  EXPECT_EQ(engine.FPadByte, 0);
}

TEST(EngineLifecycle, ResetEmptiesFileStateAndKeepsTablesGeometryAndParameters) {
  TJpegRecover engine;
  // What a previous file leaves behind: images, edits, a rebuilt header, tables and a frame.
  const TByteVector thumbnail = EncodeJpeg({.Width = 32, .Height = 16});
  const TByteVector camera =
      InsertAfterSoi(EncodeJpeg({.Width = 160, .Height = 120}), MakeExifApp1(thumbnail));
  engine.FindEmbeddedImages(camera, 0, static_cast<std::int64_t>(camera.size()));
  ASSERT_EQ(engine.FEmbeddedCount, 1);
  engine.FEdits.assign(150, TRepairEdit{.Kind = 2, .Param1 = 3, .Param2 = 4});
  engine.FEditCount = 120;
  engine.FHeaderRebuilt = true;
  engine.FExifOffset = 1024;
  engine.FSavedSoi = {0xFF, 0xD8};
  for (auto& slot : engine.FSavedDqt)
    slot.fill(0xFF);
  engine.FSavedSof.fill(0xFF);
  for (auto& slot : engine.FSavedDht)
    slot.fill(0x00);
  engine.FSavedDri.fill(0xFF);
  engine.FOrphanScanPos = 4096;
  engine.FOrphanScanLen = 777;
  const TJpegInitTable* tables = engine.FTables.get();
  engine.FTables->FCounts = {12, 12, 162, 162};
  engine.FTables->FQuant[1][5] = 99;
  engine.FWidth = 160;
  engine.FHeight = 120;
  engine.FMcusPerRow = 10;
  engine.FRemoveTrailingGarbage = false;
  engine.FCorruptDataThreshold = 5;
  engine.FDqtChoice = {1, 2, 3, 4};
  engine.FPadByte = 0xD0;

  engine.Reset();

  ExpectNoFileState(engine);
  EXPECT_EQ(engine.FTables.get(), tables);
  EXPECT_EQ(engine.FTables->FCounts, (std::array<std::int32_t, 4>{12, 12, 162, 162}));
  EXPECT_EQ(engine.FTables->FQuant[1][5], 99);
  EXPECT_EQ(engine.FWidth, 160);
  EXPECT_EQ(engine.FHeight, 120);
  EXPECT_EQ(engine.FMcusPerRow, 10);
  EXPECT_FALSE(engine.FRemoveTrailingGarbage);
  EXPECT_EQ(engine.FCorruptDataThreshold, 5);
  EXPECT_EQ(engine.FDqtChoice, (std::array<std::int32_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(engine.FPadByte, 0xD0);
}

}  // namespace
}  // namespace vantrel::test
