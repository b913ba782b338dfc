#include "tools/io/ocr_pages.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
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

void Work(Shared* pShared) {
  OcrEngine* pEngine = nullptr;
  std::string startError = StartOcrEngine(pShared->pSettings->languages, &pEngine);
  std::unique_lock<std::mutex> lock(pShared->mutex);
  for (;;) {
    pShared->workReady.wait(lock, [&] { return pShared->bStopping || !pShared->queue.empty(); });
    if (pShared->queue.empty()) {
      break;
    }
    Job* pJob = pShared->queue.front();
    pShared->queue.pop_front();
    lock.unlock();
    std::string error =
        startError.empty() ? RecognisePage(pEngine, pJob->picture, &pJob->text) : startError;
    lock.lock();
    pJob->error = error;
    pJob->bDone = true;
    pShared->jobDone.notify_all();
  }
  lock.unlock();
  StopOcrEngine(pEngine);
}

}  // namespace

std::string RecognisePages(const OcrSettings& settings, int nPages, const OcrPageSource& getPage,
                           const OcrPageUse& usePage) {
  Shared shared;
  shared.pSettings = &settings;
  int nThreads = std::clamp(settings.nThreads, 1, std::max(1, nPages));
  std::vector<std::thread> workers;
  for (int i = 0; i < nThreads; ++i) {
    workers.emplace_back(Work, &shared);
  }
  std::map<int, std::unique_ptr<Job>> jobs;
  int nRead = 0;
  int nLimit = nPages;  // pages up to here can be handed on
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
    std::string pageError = pJob->error.empty() ? usePage(nNext, pJob->picture, pJob->text)
                            : settings.pageName   ? settings.pageName(nNext) + ": " + pJob->error
                                                  : pJob->error;
    nBytesAhead -= PixelBytes(pJob->picture);
    jobs.erase(nNext);
    if (!pageError.empty()) {
      error = pageError;
    }
  }
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.queue.clear();  // pages not begun are dropped
    shared.bStopping = true;
    shared.workReady.notify_all();
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  return error.empty() ? readError : error;
}

}  // namespace quire_cli
