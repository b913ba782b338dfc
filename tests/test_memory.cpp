#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(Memory, LockGivesStableAddressUntilFree) {
  void* hMem = GlobalAlloc(GMEM_MOVEABLE, 100);
  ASSERT_NE(hMem, nullptr);
  EXPECT_EQ(GlobalSize(hMem), 100u);
  void* pFirst = GlobalLock(hMem);
  ASSERT_NE(pFirst, nullptr);
  EXPECT_NE(pFirst, hMem);
  EXPECT_EQ(GlobalLock(hMem), pFirst);
  EXPECT_NE(GlobalUnlock(hMem), 0);  // one lock left
  EXPECT_EQ(GlobalUnlock(hMem), 0);
  EXPECT_EQ(GlobalFree(hMem), nullptr);
}

}  // namespace
