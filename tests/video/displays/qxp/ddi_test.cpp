// The driver's front door: DrvEnableDriver and its table.
#include <gtest/gtest.h>

#include <set>

#include "ddi.h"

namespace {

// Hands DrvEnableDriver records of several sizes and checks which fields it filled, then walks the
// returned table for its index order and for distinct entry points.
TEST(DrvEnableDriver, FillsWhatTheRecordSizeHolds) {
  struct Row {
    ULONG size;
    bool version, count, table;
  };
  const Row rows[] = {
      {0, false, false, false},
      {4, true, false, false},
      {8, true, true, false},
      {12, true, true, false},  // the table pointer does not fit
      {sizeof(DRVENABLEDATA), true, true, true},
  };
  for (const Row& r : rows) {
    // Both ULONGs start with marker values, so an untouched field can be told from a filled one:
    // at size 4 iDriverVersion becomes 0x20000 while c must not become 27.
    DRVENABLEDATA d{0xAAAAAAAA, 0xBBBBBBBB, nullptr};
    EXPECT_TRUE(DrvEnableDriver(DDI_DRIVER_VERSION_NT4, r.size, &d)) << r.size;
    EXPECT_EQ(d.iDriverVersion == 0x20000, r.version) << r.size;
    EXPECT_EQ(d.c == 27, r.count) << r.size;
    EXPECT_EQ(d.pdrvfn != nullptr, r.table) << r.size;
  }
}

TEST(DrvEnableDriver, TableListsTheEntriesInOrder) {
  DRVENABLEDATA d{};
  DrvEnableDriver(DDI_DRIVER_VERSION_NT4, sizeof d, &d);
  const ULONG order[] = {0, 1, 2, 3, 4, 5, 7, 30, 29, 13, 19, 18, 23, 41, 14, 15, 17, 12, 10, 11, 20, 16, 55, 54, 56, 24, 25};
  // The count has to stop the test on a mismatch, because the loop below runs to d.c and would
  // read past the end of order.
  ASSERT_EQ(d.c, std::size(order));
  std::set<PFN> seen;
  for (ULONG i = 0; i < d.c; ++i) {
    EXPECT_EQ(d.pdrvfn[i].iFunc, order[i]) << i;
    EXPECT_NE(d.pdrvfn[i].pfn, nullptr) << i;
    seen.insert(d.pdrvfn[i].pfn);
  }
  EXPECT_EQ(seen.size(), d.c) << "every index has its own entry point";
  EXPECT_EQ(d.pdrvfn[0].pfn, reinterpret_cast<PFN>(DrvEnablePDEV));
  EXPECT_EQ(d.pdrvfn[26].pfn, reinterpret_cast<PFN>(DrvDrawEscape));
}

}  // namespace
