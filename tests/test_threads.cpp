// Everything that starts threads, in one program, so that a ThreadSanitizer
// build can run just these: the memory layer used from many threads at once,
// and the two page counters running while another thread writes pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using namespace quire_test;

// Each thread keeps a window of live blocks, filled with its own pattern, and
// frees blocks that other threads made; any mix-up of blocks shows as a wrong
// byte, a handle seen twice, or a sanitizer report.
TEST(MemoryThreads, AllocateLockAndFreeAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::vector<void*>> handedOver(kThreads);
  std::vector<std::vector<void*>> allHandles(kThreads);
  std::vector<int> nFaults(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &handedOver, &allHandles, &nFaults] {
      std::vector<void*> live;
      for (int i = 0; i < kRounds; ++i) {
        size_t nBytes = 1 + static_cast<size_t>((i * 37 + t) % 300);
        void* hMem = GlobalAlloc(GMEM_MOVEABLE, nBytes);
        if (hMem == nullptr) {
          ++nFaults[t];
          continue;
        }
        allHandles[t].push_back(hMem);
        std::memset(GlobalLock(hMem), t + 1, nBytes);
        GlobalUnlock(hMem);
        live.push_back(hMem);
        if (live.size() > 16) {
          void* hOld = live.front();
          live.erase(live.begin());
          auto* pBytes = static_cast<const uint8_t*>(GlobalLock(hOld));
          size_t nOld = GlobalSize(hOld);
          if (pBytes == nullptr || nOld == 0 ||
              !std::all_of(pBytes, pBytes + nOld, [t](uint8_t b) { return b == t + 1; })) {
            ++nFaults[t];
          }
          GlobalUnlock(hOld);
          if (GlobalFree(hOld) != nullptr) {
            ++nFaults[t];
          }
        }
      }
      handedOver[t] = live;
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // The blocks each thread left are freed by the next one, on other threads.
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &handedOver, &nFaults] {
      for (void* hMem : handedOver[(t + 1) % kThreads]) {
        if (GlobalFree(hMem) != nullptr) {
          ++nFaults[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::set<void*> unique;
  for (const std::vector<void*>& handles : allHandles) {
    for (void* hMem : handles) {
      EXPECT_TRUE(unique.insert(hMem).second);
      EXPECT_EQ(GlobalLock(hMem), nullptr);  // all freed
    }
  }
  EXPECT_EQ(unique.size(), size_t{kThreads} * kRounds);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(nFaults[t], 0) << "thread " << t;
  }
}

// Threads race to free one block, then find it gone while still handling
// handles that never named a block: of the racers exactly one frees it, and
// every miss is a clean miss. Each round has three steps, all threads in
// step: use the live block, race to free it, miss it.
TEST(MemoryThreads, RacesOnFreedAndForgedHandles) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 1500;
  void* hShared = nullptr;
  std::barrier<> step(kThreads);
  std::vector<int> nFreedByMe(kThreads, 0);
  std::vector<int> nFaults(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      int nLocal = 0;
      void* const forged[] = {nullptr, reinterpret_cast<void*>(uintptr_t{0x10008}),
                              reinterpret_cast<void*>(uintptr_t{0x7FFFFFF0}), &nLocal};
      auto missesCleanly = [](void* hMem) {
        return GlobalLock(hMem) == nullptr && GlobalUnlock(hMem) == 0 && GlobalSize(hMem) == 0 &&
               GlobalFree(hMem) == hMem;
      };
      for (int r = 0; r < kRounds; ++r) {
        if (t == 0) {
          hShared = GlobalAlloc(GMEM_MOVEABLE, 64);
        }
        step.arrive_and_wait();
        void* hMem = hShared;
        auto* pBytes = static_cast<uint8_t*>(GlobalLock(hMem));
        if (pBytes == nullptr || GlobalSize(hMem) != 64) {
          ++nFaults[t];
        } else {
          pBytes[t] = static_cast<uint8_t>(t);
          GlobalUnlock(hMem);
        }
        step.arrive_and_wait();
        if (GlobalFree(hMem) == nullptr) {
          ++nFreedByMe[t];
        }
        for (void* hForged : forged) {
          nFaults[t] += missesCleanly(hForged) ? 0 : 1;
        }
        step.arrive_and_wait();
        nFaults[t] += missesCleanly(hMem) ? 0 : 1;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  int nFrees = 0;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(nFaults[t], 0) << "thread " << t;
    nFrees += nFreedByMe[t];
  }
  EXPECT_EQ(nFrees, kRounds);
}

std::atomic<int> nLogLines{0};
void CountLine(const char*) {
  nLogLines.fetch_add(1);
}

// The counters keep no state: run from several threads at once, on files and
// tables of known counts, while another thread writes pages through the
// module state and logs, each gives its one right answer every time.
TEST(CounterThreads, CountWhilePagesAreWritten) {
  TempDir dir;
  QUIRE_SetLogHandler(CountLine);
  std::string three = dir.path("three.dcx");
  std::string none = dir.path("none.dcx");
  std::string notDcx = dir.path("not.dcx");
  std::string missing = dir.path("missing.dcx");
  std::string growing = dir.path("growing.dcx");
  WriteFileBytes(three, DcxTable({4100, 4200, 4300}));
  WriteFileBytes(none, DcxTable({}));
  WriteFileBytes(notDcx, Bytes(5000, 0x42));
  Bytes five = DcxTable({4100, 4101, 4102, 4103, 4104});
  Bytes shortTable(five.begin(), five.end() - 1);
  std::vector<Bytes> dibs;
  for (uint32_t i = 0; i < 4; ++i) {
    dibs.push_back(PackedDib(RandomPicture(300 + 16 * static_cast<int>(i), 40, i)));
  }

  constexpr int kCounters = 4;
  constexpr int kFiles = 60;
  constexpr int kRounds = 300;  // each counter's at least, all while pages are written
  std::atomic<bool> bWriting{true};
  std::atomic<int> nCountersBusy{kCounters};
  std::vector<int> nWrong(kCounters, 0);
  std::vector<int> nRounds(kCounters, 0);
  int nWriterFaults = 0;
  std::thread writer([&] {
    for (int f = 0; f < kFiles || nCountersBusy.load() > 0; ++f) {
      bool bOk = QUIRE_BeginMultipageFile(growing.c_str()) == 0;
      for (Bytes& dib : dibs) {
        bOk = QUIRE_BmiWritePage(Header(dib)) == 0 && bOk;
      }
      bOk = QUIRE_EndMultipageFile() == 0 && bOk;
      nWriterFaults += bOk ? 0 : 1;
    }
    bWriting.store(false);
  });
  std::vector<std::thread> counters;
  for (int t = 0; t < kCounters; ++t) {
    counters.emplace_back([&, t] {
      do {
        bool bRight = QUIRE_CountPagesInFile(three.c_str()) == 3 &&
                      QUIRE_CountPagesInFile(none.c_str()) == 0 &&
                      QUIRE_CountPagesInFile(notDcx.c_str()) == -1 &&
                      QUIRE_CountPagesInFile(missing.c_str()) == -1 &&
                      QUIRE_CountPagesInBuffer(five.data(), 4100) == 5 &&
                      QUIRE_CountPagesInBuffer(five.data(), 4099) == -1 &&
                      QUIRE_CountPagesInBuffer(shortTable.data(), 4099) == -1;
        // The file being rewritten holds any state of its making.
        int nGrowing = QUIRE_CountPagesInFile(growing.c_str());
        bRight = bRight && nGrowing >= -1 && nGrowing <= 4;
        nWrong[t] += bRight ? 0 : 1;
        if (++nRounds[t] == kRounds) {
          nCountersBusy.fetch_sub(1);
        }
      } while (bWriting.load());
    });
  }
  writer.join();
  for (std::thread& counter : counters) {
    counter.join();
  }
  EXPECT_EQ(nWriterFaults, 0);
  EXPECT_EQ(QUIRE_CountPagesInFile(growing.c_str()), 4);
  EXPECT_GT(nLogLines.load(), 0);
  for (int t = 0; t < kCounters; ++t) {
    EXPECT_EQ(nWrong[t], 0) << "counter " << t << " of " << nRounds[t] << " rounds";
  }
}

// A call from a log handler is refused on the handler's thread alone: while
// the writer's thread waits inside its handler, a counter on another thread
// gets its answer.
std::promise<void>* pInHandler = nullptr;
std::shared_future<int>* pCounted = nullptr;
std::atomic<int> nCountFromHandler{0};
void WaitForTheCounter(const char* pszLine) {
  if (pInHandler != nullptr && std::strcmp(pszLine, "  BmiWritePCX...") == 0) {
    nCountFromHandler.store(QUIRE_CountPagesInBuffer(DcxTable({4100}).data(), 4100));
    pInHandler->set_value();
    pInHandler = nullptr;
    pCounted->wait();
  }
}

TEST(CounterThreads, CountWhileAnotherThreadIsInItsHandler) {
  TempDir dir;
  std::string three = dir.path("three.dcx");
  WriteFileBytes(three, DcxTable({4100, 4200, 4300}));
  std::promise<void> inHandler;
  std::promise<int> counted;
  std::shared_future<int> countedFuture = counted.get_future().share();
  pInHandler = &inHandler;
  pCounted = &countedFuture;
  QUIRE_SetLogHandler(WaitForTheCounter);
  std::thread counter([&] {
    inHandler.get_future().wait();
    counted.set_value(QUIRE_CountPagesInFile(three.c_str()));
  });
  Bytes dib = PackedDib(RandomPicture(40, 4, 1));
  EXPECT_EQ(QUIRE_BmiWriteToFile(Header(dib), dir.path("page.dcx").c_str()), 0);
  counter.join();
  EXPECT_EQ(nCountFromHandler.load(), -1);  // from the handler itself: refused
  EXPECT_EQ(countedFuture.get(), 3);
}

}  // namespace
