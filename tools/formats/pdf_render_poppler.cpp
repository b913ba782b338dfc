// PDF pages rendered by poppler's C++ library, in a child process (see
// pdf_render.h), one for each file. The parent asks for a page through a
// socket; the child answers with a header, then either the reason it failed
// or the page's bitmap. The parent checks the header against the job's
// limits before it allocates for the rows.
#include <fcntl.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <poppler-version.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/base/library_log.h"
#include "tools/base/shown_text.h"
#include "tools/formats/pdf_render.h"

namespace quire_cli {
namespace {

// What the child sends first.
struct RenderHeader {
  int32_t nWidth = 0;
  int32_t nHeight = 0;
  double xDpi = 0;
  double yDpi = 0;
  uint32_t nErrorBytes = 0;  // a reason follows instead of rows
};

constexpr uint32_t kMaxErrorBytes = 4096;

void ShowPopplerWarning(const std::string& message, void* pClosure) {
  const auto* pJob = static_cast<const RenderJob*>(pClosure);
  ShowImageWarning("page " + std::to_string(pJob->nPage) + ": poppler: ", message);
}

void IgnorePopplerWarning(const std::string&, void*) {}

// The page's box as it is shown: its crop box, turned as the page says.
void ShownBox(const poppler::page& page, double* pWidth, double* pHeight) {
  poppler::rectf box = page.page_rect(poppler::crop_box);
  bool bTurned = page.orientation() == poppler::page::landscape ||
                 page.orientation() == poppler::page::seascape;
  *pWidth = bTurned ? box.height() : box.width();
  *pHeight = bTurned ? box.width() : box.height();
}

// The image's rows made bilevel into a bitmap of exactly nWidth x nHeight:
// what poppler rounds differently is cut off or left white.
void BilevelRows(const poppler::image& image, int nWidth, int nHeight, const BilevelMethod& method,
                 Bitmap* pBitmap) {
  AllocatePageBits(nWidth, nHeight, true, pBitmap);
  RowBileveller bileveller(nWidth, method);
  std::vector<uint8_t> grey(static_cast<size_t>(nWidth), 255);
  size_t nColumns = static_cast<size_t>(std::min(nWidth, image.width()));
  size_t nbRow = BitmapRowBytes(nWidth);
  for (int r = 0; r < nHeight; ++r) {
    if (r < image.height()) {
      const char* pRow = image.const_data() + static_cast<ptrdiff_t>(r) * image.bytes_per_row();
      std::memcpy(grey.data(), pRow, nColumns);
    } else {
      std::fill(grey.begin(), grey.end(), 255);
    }
    bileveller.Row(grey.data(), pBitmap->bits.data() + static_cast<size_t>(r) * nbRow);
  }
}

// The document, loaded from the file's bytes when first needed.
std::string LoadDocument(const std::string& pdf, std::unique_ptr<poppler::document>* pDocument) {
  if (*pDocument) {
    return {};
  }
  if (pdf.size() > size_t{INT32_MAX}) {
    return "the PDF is too large for the renderer (2 GiB)";
  }
  pDocument->reset(poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
  if (!*pDocument || (*pDocument)->is_locked()) {
    pDocument->reset();
    return "the renderer cannot open the PDF";
  }
  return {};
}

std::string RenderHere(const std::string& pdf, std::unique_ptr<poppler::document>* pDocument,
                       const RenderJob& job, Bitmap* pBitmap, Resolution* pRes) {
  poppler::set_debug_error_function(job.bVerbose ? ShowPopplerWarning : IgnorePopplerWarning,
                                    const_cast<RenderJob*>(&job));
  if (std::string error = LoadDocument(pdf, pDocument); !error.empty()) {
    return error;
  }
  poppler::document& document = **pDocument;
  if (job.nPage >= document.pages()) {
    return "the renderer finds no page " + std::to_string(job.nPage);
  }
  std::unique_ptr<poppler::page> page(document.create_page(job.nPage));
  if (!page) {
    return "the renderer cannot open the page";
  }
  double widthPoints = 0;
  double heightPoints = 0;
  ShownBox(*page, &widthPoints, &heightPoints);
  int nWidth = 0;
  int nHeight = 0;
  if (std::string error = RenderedSize(widthPoints, heightPoints, job, &nWidth, &nHeight, pRes);
      !error.empty()) {
    return error;
  }
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, false);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, false);
  renderer.set_image_format(poppler::image::format_gray8);
  poppler::image image = renderer.render_page(page.get(), pRes->xDpi, pRes->yDpi);
  if (!image.is_valid() || image.format() != poppler::image::format_gray8) {
    return "the renderer could not draw the page";
  }
  BilevelRows(image, nWidth, nHeight, job.method, pBitmap);
  return {};
}

bool WriteAll(int fd, const void* pData, size_t nBytes) {
  const auto* p = static_cast<const uint8_t*>(pData);
  while (nBytes > 0) {
    // MSG_NOSIGNAL: a child that died costs the page, not a SIGPIPE.
    ssize_t nWritten = send(fd, p, nBytes, MSG_NOSIGNAL);
    if (nWritten < 0 && errno == EINTR) {
      continue;
    }
    if (nWritten <= 0) {
      return false;
    }
    p += nWritten;
    nBytes -= static_cast<size_t>(nWritten);
  }
  return true;
}

bool ReadAll(int fd, void* pData, size_t nBytes) {
  auto* p = static_cast<uint8_t*>(pData);
  while (nBytes > 0) {
    ssize_t nRead = read(fd, p, nBytes);
    if (nRead < 0 && errno == EINTR) {
      continue;
    }
    if (nRead <= 0) {
      return false;
    }
    p += nRead;
    nBytes -= static_cast<size_t>(nRead);
  }
  return true;
}

// What the parent asks the child for: a RenderJob in plain numbers.
struct RenderRequest {
  int32_t nPage = 0;
  int32_t nFax = 0;
  double xDpi = 0;
  double yDpi = 0;
  int32_t nThreshold = 0;
  int32_t nDither = 0;
  uint64_t nMaxPixels = 0;
  int32_t nVerbose = 0;
};

RenderRequest RequestOf(const RenderJob& job) {
  return RenderRequest{
      job.nPage,           static_cast<int32_t>(job.fax), job.resolution.xDpi,
      job.resolution.yDpi, job.method.nThreshold,         job.method.bDither ? 1 : 0,
      job.nMaxPixels,      job.bVerbose ? 1 : 0};
}

RenderJob JobOf(const RenderRequest& request) {
  RenderJob job;
  job.nPage = request.nPage;
  job.fax = static_cast<FaxMode>(std::clamp(request.nFax, 0, int32_t{3}));
  job.resolution = Resolution{request.xDpi, request.yDpi};
  job.method = BilevelMethod{std::clamp(request.nThreshold, 0, int32_t{256}), request.nDither != 0};
  job.nMaxPixels = request.nMaxPixels;
  job.bVerbose = request.nVerbose != 0;
  return job;
}

// Lets the page about to be drawn have kMaxPageRenderSeconds of CPU time,
// within kMaxFileRenderSeconds for the child's whole life (one file) and a
// lower limit the program runs under.
void LimitCpuForPage(rlim_t nFirstLimit) {
  struct rusage usage {};
  struct rlimit cpu {};
  if (getrusage(RUSAGE_SELF, &usage) != 0 || getrlimit(RLIMIT_CPU, &cpu) != 0) {
    return;
  }
  rlim_t nUsed = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1);
  rlim_t nWanted = std::min(nUsed + kMaxPageRenderSeconds, rlim_t{kMaxFileRenderSeconds});
  if (nFirstLimit != RLIM_INFINITY) {
    nWanted = std::min(nWanted, nFirstLimit);
  }
  if (cpu.rlim_max != RLIM_INFINITY) {
    nWanted = std::min(nWanted, cpu.rlim_max);
  }
  cpu.rlim_cur = nWanted;
  (void)setrlimit(RLIMIT_CPU, &cpu);
}

void SendReply(int fd, const std::string& error, const Bitmap& bitmap, const Resolution& res) {
  RenderHeader header;
  bool bOk = true;
  if (!error.empty()) {
    std::string reason = error.substr(0, kMaxErrorBytes);
    header.nErrorBytes = static_cast<uint32_t>(reason.size());
    bOk = WriteAll(fd, &header, sizeof header) && WriteAll(fd, reason.data(), reason.size());
  } else {
    header = RenderHeader{bitmap.nWidth, bitmap.nHeight, res.xDpi, res.yDpi, 0};
    bOk = WriteAll(fd, &header, sizeof header) &&
          WriteAll(fd, bitmap.bits.data(), bitmap.bits.size());
  }
  if (!bOk) {
    _exit(1);  // the parent is gone
  }
}

// The child: it keeps only its socket (made fd 3) and standard error (the
// file of its messages), so it can touch none of the parent's files; the
// parent's signal handlers (which remove its temporary files) are not its
// own. It draws the pages it is asked for until the parent closes the
// socket, and never returns.
[[noreturn]] void ServePages(const std::string& pdf, int fdSocket, int fdErrors) {
  // Every handler the program set (those that remove its temporary files or
  // cut an append back, SIGXCPU's among them) is the parent's alone.
  // A signal the program was started to ignore stays ignored.
  for (int nSignal = 1; nSignal < NSIG; ++nSignal) {
    struct sigaction old {};
    bool bIgnored = sigaction(nSignal, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 &&
                    old.sa_handler == SIG_IGN;
    if (!bIgnored) {
      (void)signal(nSignal, SIG_DFL);
    }
  }
  // What poppler writes to standard error, its warnings and what it writes
  // itself ("Out of memory"), goes to the file the parent reads.
  int fdQuiet = fdErrors >= 0 ? fdErrors : open("/dev/null", O_WRONLY);
  if (fdQuiet < 0 || dup2(fdQuiet, STDERR_FILENO) < 0 || dup2(fdSocket, 3) < 0) {
    _exit(1);
  }
  close_range(4, ~0U, 0);
  struct rlimit cpu {};
  rlim_t nFirstLimit = getrlimit(RLIMIT_CPU, &cpu) == 0 ? cpu.rlim_cur : RLIM_INFINITY;
  std::unique_ptr<poppler::document> document;
  RenderRequest request;
  while (ReadAll(3, &request, sizeof request)) {
    LimitCpuForPage(nFirstLimit);
    RenderJob job = JobOf(request);
    Bitmap bitmap;
    Resolution res;
    std::string error;
    try {
      error = RenderHere(pdf, &document, job, &bitmap, &res);
    } catch (const std::exception& e) {
      error = std::string("the renderer failed: ") + e.what();
    }
    SendReply(3, error, bitmap, res);
  }
  _exit(0);
}

// Why the child ended without its page.
std::string ChildFailure(int nStatus) {
  if (WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGXCPU) {
    return "the renderer ran out of CPU time on the page (at most " +
           std::to_string(kMaxPageRenderSeconds) + " seconds a page, " +
           std::to_string(kMaxFileRenderSeconds) + " a file)";
  }
  if (WIFSIGNALED(nStatus)) {
    return "the renderer failed on the page (" + std::string(strsignal(WTERMSIG(nStatus))) +
           "; out of memory?)";
  }
  return "the renderer failed on the page (exit status " + std::to_string(WEXITSTATUS(nStatus)) +
         "; out of memory?)";
}

// The child's answer, checked before its rows are allocated: an empty
// string, the child's reason, or kChildGone.
const char kChildGone[] = "-";
std::string ReceivePage(const RenderJob& job, int fd, Bitmap* pBitmap, Resolution* pRes) {
  RenderHeader header;
  if (!ReadAll(fd, &header, sizeof header)) {
    return kChildGone;
  }
  if (header.nErrorBytes > 0) {
    std::string error(std::min(header.nErrorBytes, kMaxErrorBytes), '\0');
    return ReadAll(fd, error.data(), error.size()) ? error : kChildGone;
  }
  if (std::string error = CheckPageSize(header.nWidth, header.nHeight, job.nMaxPixels);
      !error.empty()) {
    return "the renderer sent a page out of bounds: " + error;
  }
  AllocatePageBits(header.nWidth, header.nHeight, true, pBitmap);
  if (!ReadAll(fd, pBitmap->bits.data(), pBitmap->bits.size())) {
    return kChildGone;
  }
  // The padding bits of each row stay clear whatever the child sent.
  size_t nbRow = BitmapRowBytes(header.nWidth);
  for (size_t i = nbRow - 1; i < pBitmap->bits.size(); i += nbRow) {
    pBitmap->bits[i] &= BitmapLastByteMask(header.nWidth);
  }
  *pRes = Resolution{header.xDpi, header.yDpi};
  return {};
}

}  // namespace

struct PdfRenderer {
  const std::string* pPdf = nullptr;
  bool bIsolated = false;
  std::unique_ptr<poppler::document> document;  // in this process
  pid_t pid = -1;                               // the child, while it runs
  int fdSocket = -1;
  int fdErrors = -1;      // the child's standard error, a temporary file
  off_t nErrorsRead = 0;  // how far the parent has read it
};

namespace {

std::string StartChild(PdfRenderer* pRenderer) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return std::string("cannot start the renderer: ") + std::strerror(errno);
  }
  if (pRenderer->fdErrors < 0) {
    FILE* pErrors = std::tmpfile();
    pRenderer->fdErrors = pErrors != nullptr ? dup(fileno(pErrors)) : -1;
    if (pErrors != nullptr) {
      std::fclose(pErrors);  // the copy keeps the unnamed file
    }
    // Appended to whatever the parent reads, and by no later child.
    if (pRenderer->fdErrors >= 0) {
      (void)fcntl(pRenderer->fdErrors, F_SETFL, O_APPEND);
      (void)fcntl(pRenderer->fdErrors, F_SETFD, FD_CLOEXEC);
    }
  }
  std::fflush(nullptr);  // nothing buffered is written twice
  pid_t pid = fork();
  if (pid < 0) {
    int nError = errno;
    close(fds[0]);
    close(fds[1]);
    return std::string("cannot start the renderer: ") + std::strerror(nError);
  }
  if (pid == 0) {
    ServePages(*pRenderer->pPdf, fds[1], pRenderer->fdErrors);
  }
  close(fds[1]);
  pRenderer->pid = pid;
  pRenderer->fdSocket = fds[0];
  return {};
}

// Waits for the child's end; its status.
int EndChild(PdfRenderer* pRenderer) {
  close(pRenderer->fdSocket);  // the child sees the end of its requests
  pRenderer->fdSocket = -1;
  int nStatus = 0;
  while (waitpid(pRenderer->pid, &nStatus, 0) < 0 && errno == EINTR) {
  }
  pRenderer->pid = -1;
  return nStatus;
}

// What the child wrote to standard error since the last page: relayed with
// -v, one warning a line. Returns false when it says that poppler ran out
// of memory: poppler then goes on, and its page may lack what it could not
// draw.
bool RelayChildErrors(const RenderJob& job, PdfRenderer* pRenderer) {
  bool bEnough = true;
  std::string pending;
  char buffer[4096];
  int nLines = 0;
  for (;;) {
    ssize_t nRead = pRenderer->fdErrors < 0
                        ? 0
                        : pread(pRenderer->fdErrors, buffer, sizeof buffer, pRenderer->nErrorsRead);
    if (nRead > 0) {
      pRenderer->nErrorsRead += nRead;
      pending.append(buffer, static_cast<size_t>(nRead));
    }
    size_t nEnd = 0;
    while ((nEnd = pending.find('\n')) != std::string::npos || (nRead <= 0 && !pending.empty())) {
      std::string line = pending.substr(0, nEnd);
      pending.erase(0, nEnd == std::string::npos ? std::string::npos : nEnd + 1);
      bEnough = bEnough && line.find("Out of memory") == std::string::npos;
      if (job.bVerbose && nLines++ < 100) {
        if (line.rfind("quire: ", 0) == 0) {
          std::fprintf(stderr, "%s\n", ShownText(line).c_str());  // a warning the child showed
        } else {
          ShowImageWarning("page " + std::to_string(job.nPage) + ": poppler: ", line);
        }
      }
    }
    if (nRead <= 0) {
      return bEnough;
    }
  }
}

std::string RenderInChild(PdfRenderer* pRenderer, const RenderJob& job, Bitmap* pBitmap,
                          Resolution* pRes) {
  if (pRenderer->pid < 0) {
    if (std::string error = StartChild(pRenderer); !error.empty()) {
      return error;
    }
  }
  RenderRequest request = RequestOf(job);
  std::string error = WriteAll(pRenderer->fdSocket, &request, sizeof request)
                          ? ReceivePage(job, pRenderer->fdSocket, pBitmap, pRes)
                          : kChildGone;
  bool bEnoughMemory = RelayChildErrors(job, pRenderer);
  if (error == kChildGone) {
    *pBitmap = Bitmap{};
    int nStatus = EndChild(pRenderer);  // a later page starts a new one
    RelayChildErrors(job, pRenderer);
    return ChildFailure(nStatus);
  }
  if (error.empty() && !bEnoughMemory) {
    *pBitmap = Bitmap{};
    return "the renderer ran out of memory on the page";
  }
  return error;
}

}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUIRE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QUIRE_ADDRESS_SANITIZER)
// fontconfig, which poppler sets up once, keeps its font list until the
// process ends; LeakSanitizer would report it at every exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
// And says nothing of it, so that an error stays one line.
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif

bool CanRenderPdf() {
  return true;
}

std::string RendererText() {
  return "PDF pages rendered by poppler " + poppler::version_string() + " (GPL)";
}

PdfRenderer* BeginPdfRenderer(const std::string* pPdf, bool bIsolated) {
  auto* pRenderer = new PdfRenderer;
  pRenderer->pPdf = pPdf;
  pRenderer->bIsolated = bIsolated;
  return pRenderer;
}

std::string RenderPdfPage(PdfRenderer* pRenderer, const RenderJob& job, Bitmap* pBitmap,
                          Resolution* pRes) {
  if (pRenderer->bIsolated) {
    return RenderInChild(pRenderer, job, pBitmap, pRes);
  }
  return RenderHere(*pRenderer->pPdf, &pRenderer->document, job, pBitmap, pRes);
}

void EndPdfRenderer(PdfRenderer* pRenderer) {
  if (pRenderer->pid >= 0) {
    EndChild(pRenderer);
  }
  if (pRenderer->fdErrors >= 0) {
    close(pRenderer->fdErrors);  // a temporary file: its close loses nothing
  }
  delete pRenderer;
}

}  // namespace quire_cli
