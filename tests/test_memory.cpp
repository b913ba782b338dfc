/*
 * Exercises the movable-memory calls, in which a handle names a block and only locking it yields
 * an address. Locks are counted, the address stays the same between them, and freeing ends the
 * handle whatever the count. A handle that names no live block must make each call fail quietly,
 * and this rests on handle values not being handed out again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "tests/support/test_support.h"

namespace {

TEST(Memory, LockGivesStableAddressUntilFree) {
  void* hMem = GlobalAlloc(GMEM_MOVEABLE, 100);
  ASSERT_NE(hMem, nullptr);
  EXPECT_EQ(GlobalSize(hMem), 100u);
  void* pFirst = GlobalLock(hMem);
  ASSERT_NE(pFirst, nullptr);
  EXPECT_NE(pFirst, hMem);
  EXPECT_EQ(GlobalLock(hMem), pFirst);
  // The result tells whether the block is still locked, so 0 here means that the last lock is
  // gone, not that the call failed.
  EXPECT_NE(GlobalUnlock(hMem), 0);  // one lock left
  EXPECT_EQ(GlobalUnlock(hMem), 0);
  EXPECT_EQ(GlobalFree(hMem), nullptr);
}

TEST(Memory, UnlockCountsLocksDown) {
  void* hMem = GlobalAlloc(GMEM_MOVEABLE, 8);
  EXPECT_EQ(GlobalUnlock(hMem), 0);  // never locked
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(GlobalLock(hMem), nullptr);
  }
  EXPECT_NE(GlobalUnlock(hMem), 0);
  EXPECT_NE(GlobalUnlock(hMem), 0);
  EXPECT_EQ(GlobalUnlock(hMem), 0);
  EXPECT_EQ(GlobalUnlock(hMem), 0);  // more unlocks than locks stay at 0
  // A fresh lock after the surplus unlock must count as one, which it would not if the count had
  // dropped below 0.
  EXPECT_NE(GlobalLock(hMem), nullptr);
  EXPECT_EQ(GlobalUnlock(hMem), 0);
  EXPECT_EQ(GlobalFree(hMem), nullptr);
}

TEST(Memory, SizeIsTheRequestedSizeAndBytesSurviveUnlocking) {
  for (size_t nBytes : {size_t{0}, size_t{1}, size_t{4100}, size_t{1} << 20}) {
    SCOPED_TRACE(nBytes);
    void* hMem = GlobalAlloc(GMEM_MOVEABLE, nBytes);
    ASSERT_NE(hMem, nullptr);
    EXPECT_EQ(GlobalSize(hMem), nBytes);
    auto* pBytes = static_cast<uint8_t*>(GlobalLock(hMem));
    ASSERT_NE(pBytes, nullptr);
    for (size_t i = 0; i < nBytes; ++i) {
      // The product wraps at 256 and, 7 being odd, runs through all 256 values before repeating,
      // so misplaced bytes show up: i = 37 gives 259, stored as 3.
      pBytes[i] = static_cast<uint8_t>(i * 7);
    }
    GlobalUnlock(hMem);
    auto* pAgain = static_cast<const uint8_t*>(GlobalLock(hMem));
    ASSERT_EQ(pAgain, pBytes);
    for (size_t i = 0; i < nBytes; ++i) {
      ASSERT_EQ(pAgain[i], static_cast<uint8_t>(i * 7)) << i;
    }
    GlobalUnlock(hMem);
    EXPECT_EQ(GlobalFree(hMem), nullptr);
  }
}

// Even a block of no bytes needs an address of its own, because null from a lock means failure.
TEST(Memory, EmptyBlocksLockToDistinctAddresses) {
  void* hFirst = GlobalAlloc(GMEM_MOVEABLE, 0);
  void* hSecond = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(hFirst, hSecond);
  void* pFirst = GlobalLock(hFirst);
  void* pSecond = GlobalLock(hSecond);
  EXPECT_NE(pFirst, nullptr);
  EXPECT_NE(pSecond, nullptr);
  EXPECT_NE(pFirst, pSecond);
  GlobalFree(hFirst);
  GlobalFree(hSecond);
}

TEST(Memory, ZeroInitClearsTheBlock) {
  // Dirty the heap first so that a fresh block is unlikely to be zero by luck.
  constexpr size_t kBytes = 64 * 1024;
  void* hDirty = GlobalAlloc(GMEM_MOVEABLE, kBytes);
  std::memset(GlobalLock(hDirty), 0xA5, kBytes);
  GlobalFree(hDirty);

  void* hMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kBytes);
  ASSERT_NE(hMem, nullptr);
  auto* pBytes = static_cast<const uint8_t*>(GlobalLock(hMem));
  EXPECT_TRUE(std::all_of(pBytes, pBytes + kBytes, [](uint8_t b) { return b == 0; }));
  GlobalUnlock(hMem);
  GlobalFree(hMem);
}

TEST(Memory, DeadHandlesFindNoBlock) {
  void* hFreed = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_EQ(GlobalFree(hFreed), nullptr);
  void* hFreedLocked = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_NE(GlobalLock(hFreedLocked), nullptr);
  ASSERT_EQ(GlobalFree(hFreedLocked), nullptr);  // a locked block is released too
  int nLocal = 0;
  // Allocated after both frees: if a handle value were reused, a freed case below would reach this
  // block and the size check at the end would notice.
  void* hLive = GlobalAlloc(GMEM_MOVEABLE, 16);

  struct Case {
    const char* pszName;
    void* hMem;
  };
  const Case cases[] = {
      {"null", nullptr},
      {"never allocated", reinterpret_cast<void*>(uintptr_t{0x12345678})},
      {"live handle plus one", static_cast<char*>(hLive) + 1},
      {"an address", &nLocal},
      {"freed", hFreed},
      {"freed while locked", hFreedLocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    EXPECT_EQ(GlobalLock(c.hMem), nullptr);
    EXPECT_EQ(GlobalUnlock(c.hMem), 0);
    EXPECT_EQ(GlobalSize(c.hMem), 0u);
    // A failed free returns the handle it was given and a successful one returns null. For the
    // null handle the two look alike.
    EXPECT_EQ(GlobalFree(c.hMem), c.hMem);
  }
  EXPECT_EQ(GlobalSize(hLive), 16u);  // untouched by the misses around it
  EXPECT_EQ(GlobalFree(hLive), nullptr);
}

// Each block is freed before the next is allocated, which invites reuse. A stale handle must go on
// finding nothing and not somebody else's block.
TEST(Memory, HandlesAreNeverReused) {
  std::set<void*> seen;
  void* hFirst = GlobalAlloc(GMEM_MOVEABLE, 32);
  seen.insert(hFirst);
  GlobalFree(hFirst);
  for (int i = 0; i < 2000; ++i) {
    void* hMem = GlobalAlloc(GMEM_MOVEABLE, 32);
    // The set keeps every value seen, and insert reports false in second for one that is already
    // there.
    ASSERT_TRUE(seen.insert(hMem).second) << "handle handed out twice at " << i;
    GlobalFree(hMem);
  }
  EXPECT_EQ(GlobalLock(hFirst), nullptr);
}

}  // namespace
