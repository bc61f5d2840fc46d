// The edit list: growth, clearing of the next record, single table repairs, the edit count.

#include <gtest/gtest.h>

#include "JPEGRecover.h"
#include "JpegRecoverProbe.h"

using vantrel::TJpegRecover;
using vantrel::TRepairEdit;
using vantrel::test::TJpegRecoverProbe;

namespace {

// The engine starts with 100 edit slots, so 100 marker pads fill them exactly, and the 101st edit
// is the first that has to grow the slots.
TEST(EditList, GrowsBy50AndClearsTheRecordAfterTheLast) {
  TJpegRecover engine;
  for (int i = 1; i <= 100; ++i)
    engine.AddMarkerPad(i);
  EXPECT_EQ(TJpegRecoverProbe::EditSlots(engine).size(), 100u);
  EXPECT_EQ(engine.Edits().size(), 100u);

  TRepairEdit edit;
  edit.Kind = 6;
  edit.Param1 = 16;
  edit.Param2 = 32;
  edit.StepCr = -5;
  // Slots grow from 100 to 150, while Edits() grows only to 101. The record after the last edit,
  // slot 101, must read as zeroed.
  engine.AddEdit(edit);
  ASSERT_EQ(TJpegRecoverProbe::EditSlots(engine).size(), 150u);
  EXPECT_EQ(engine.Edits().size(), 101u);
  EXPECT_EQ(TJpegRecoverProbe::EditSlots(engine)[100].Kind, 6);
  EXPECT_EQ(TJpegRecoverProbe::EditSlots(engine)[100].StepCr, -5);
  EXPECT_EQ(TJpegRecoverProbe::EditSlots(engine)[101].Kind, 0);
  EXPECT_EQ(TJpegRecoverProbe::EditSlots(engine)[101].Param1, 0);

  // A stale record past the end is cleared when an edit is appended in front of it.
  TJpegRecoverProbe::EditSlots(engine)[102] = edit;
  // The cut lands in slot 101 as Kind 2 with Param1 3 and Param2 2, and the stale copy planted in
  // slot 102 must come back zeroed.
  engine.AddSectorCut(3, 2);
  EXPECT_EQ(TJpegRecoverProbe::EditSlots(engine)[101].Kind, 2);
  EXPECT_EQ(TJpegRecoverProbe::EditSlots(engine)[101].Param1, 3);
  EXPECT_EQ(TJpegRecoverProbe::EditSlots(engine)[101].Param2, 2);
  EXPECT_EQ(TJpegRecoverProbe::EditSlots(engine)[102].Kind, 0);
  EXPECT_EQ(TJpegRecoverProbe::EditSlots(engine)[102].Param1, 0);
  EXPECT_EQ(TJpegRecoverProbe::EditSlots(engine)[102].Param2, 0);

  // Reset brings the slots back to 100 and the edit list to empty.
  engine.Reset();
  EXPECT_EQ(TJpegRecoverProbe::EditSlots(engine).size(), 100u);
  EXPECT_EQ(engine.Edits().size(), 0u);
}

// Repeated Huffman (Kind 8) and quant (Kind 9) repairs are each kept once, at the place of their
// first call, with the cut (Kind 2) between them.
TEST(EditList, TableRepairsAreListedOnce) {
  TJpegRecover engine;
  engine.AddHuffmanRepair();
  engine.AddSectorCut(2, 1);
  engine.AddHuffmanRepair();
  engine.AddQuantRepair();
  engine.AddQuantRepair();
  ASSERT_EQ(engine.Edits().size(), 3u);
  EXPECT_EQ(TJpegRecoverProbe::EditSlots(engine)[0].Kind, 8);
  EXPECT_EQ(TJpegRecoverProbe::EditSlots(engine)[1].Kind, 2);
  EXPECT_EQ(TJpegRecoverProbe::EditSlots(engine)[2].Kind, 9);
}

TEST(EditList, EditCountLeavesOutALeadingEmptyCut) {
  struct TCase {
    std::vector<std::pair<int, int>> Cuts;  // (first sector, count)
    int Expected;
  };
  // A cut with count 0 is left out of the count only when it comes first. So {1,0},{4,2} counts 1,
  // {4,2},{1,0} counts 2, and two {0,0} cuts count 1.
  for (const TCase& c : std::vector<TCase>{{{}, 0},
                                           {{{1, 0}}, 0},
                                           {{{1, 0}, {4, 2}}, 1},
                                           {{{4, 2}, {1, 0}}, 2},
                                           {{{0, 0}, {0, 0}}, 1},
                                           {{{5, 1}}, 1}}) {
    TJpegRecover engine;
    for (const auto& [first, count] : c.Cuts)
      engine.AddSectorCut(first, count);
    EXPECT_EQ(engine.EditCount(), c.Expected) << ::testing::PrintToString(c.Cuts);
  }
}

}  // namespace
