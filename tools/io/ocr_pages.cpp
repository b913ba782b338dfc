#include "tools/io/ocr_pages.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace quire_cli {
namespace {

// Pages read ahead of the one handed on, for each thread, and the most
// bytes of pixels they may hold together (one page is read whatever its
// size): a fax page holds half a megabyte, a page at the pixel limit 125.
constexpr int kPagesAheadPerThread = 2;
constexpr size_t kMostBytesAhead = size_t{256} << 20;

size_t PixelBytes(const Picture& picture) {
  return picture.bitmap.bits.size() + (picture.raster ? picture.raster->samples.size() : 0);
}

struct Job {
  Picture picture;
  PageText text;
  std::string error;
  std::exception_ptr thrown;  // out of memory, rethrown on the calling thread
  bool bDone = false;
};

struct Shared {
  const OcrSettings* pSettings = nullptr;
  std::mutex mutex;
  std::condition_variable workReady;
  std::condition_variable jobDone;
  std::deque<Job*> queue;
  bool bStopping = false;
};

// Runs one step of the engine's work. Running out of memory is kept, to be
// rethrown on the calling thread (which cleans up as the program does
// anywhere); the engine's other exceptions are its failure on the page.
std::string Guarded(const std::function<std::string()>& step, std::exception_ptr* pThrown) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    *pThrown = std::current_exception();
    return "out of memory";
  } catch (const std::exception& e) {
    return std::string("the OCR engine failed: ") + e.what();
  }
}

void Work(Shared* pShared) {
  OcrEngine* pEngine = nullptr;
  std::exception_ptr startThrown;
  std::string startError = Guarded(
      [&] { return StartOcrEngine(pShared->pSettings->languages, &pEngine); }, &startThrown);
  std::unique_lock<std::mutex> lock(pShared->mutex);
  for (;;) {
    pShared->workReady.wait(lock, [&] { return pShared->bStopping || !pShared->queue.empty(); });
    if (pShared->queue.empty()) {
      break;
    }
    Job* pJob = pShared->queue.front();
    pShared->queue.pop_front();
    lock.unlock();
    std::exception_ptr thrown = startThrown;
    std::string error =
        !startError.empty()
            ? startError
            : Guarded([&] { return RecognisePage(pEngine, pJob->picture, &pJob->text); }, &thrown);
    lock.lock();
    pJob->error = error;
    pJob->thrown = thrown;
    pJob->bDone = true;
    pShared->jobDone.notify_all();
  }
  lock.unlock();
  StopOcrEngine(pEngine);
}

// The workers, stopped and joined however the calling thread leaves.
struct Workers {
  Shared* pShared;
  std::vector<std::thread> threads;

  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(pShared->mutex);
      pShared->queue.clear();  // pages not begun are dropped
      pShared->bStopping = true;
      pShared->workReady.notify_all();
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  }
};

}  // namespace

std::string RecognisePages(const OcrSettings& settings, int nPages, const OcrPageSource& getPage,
                           const OcrPageUse& usePage) {
  Shared shared;
  shared.pSettings = &settings;
  int nThreads = std::clamp(settings.nThreads, 1, std::max(1, nPages));
  std::map<int, std::unique_ptr<Job>> jobs;  // outlives the workers, who hold its jobs
  Workers workers{&shared, {}};
  for (int i = 0; i < nThreads; ++i) {
    try {
      workers.threads.emplace_back(Work, &shared);
    } catch (const std::system_error& e) {  // the system has no more threads: go on with fewer
      if (workers.threads.empty()) {
        return std::string("cannot start a thread to recognise pages: ") + e.what();
      }
      nThreads = i;
      break;
    }
  }
  int nRead = 0;
  int nLimit = nPages;     // pages up to here can be handed on
  size_t nBytesAhead = 0;  // of the pages read and not yet handed on
  std::string readError;
  std::string error;
  for (int nNext = 0; nNext < nLimit && error.empty(); ++nNext) {
    while (nRead < nLimit && nRead - nNext < nThreads * kPagesAheadPerThread &&
           (nRead == nNext || nBytesAhead < kMostBytesAhead)) {
      auto job = std::make_unique<Job>();
      if (std::string pageReadError = getPage(nRead, &job->picture); !pageReadError.empty()) {
        readError = pageReadError;
        nLimit = nRead;
        break;
      }
      nBytesAhead += PixelBytes(job->picture);
      std::lock_guard<std::mutex> lock(shared.mutex);
      shared.queue.push_back(job.get());
      jobs[nRead++] = std::move(job);
      shared.workReady.notify_one();
    }
    if (nNext >= nLimit) {
      break;
    }
    Job* pJob = jobs[nNext].get();
    {
      std::unique_lock<std::mutex> lock(shared.mutex);
      shared.jobDone.wait(lock, [&] { return pJob->bDone; });
    }
    if (pJob->thrown) {
      std::rethrow_exception(pJob->thrown);
    }
    std::string pageError = pJob->error.empty() ? usePage(nNext, pJob->picture, pJob->text)
                            : settings.pageName ? settings.pageName(nNext) + ": " + pJob->error
                                                : pJob->error;
    nBytesAhead -= PixelBytes(pJob->picture);
    jobs.erase(nNext);
    if (!pageError.empty()) {
      error = pageError;
    }
  }
  return error.empty() ? readError : error;
}

}  // namespace quire_cli
