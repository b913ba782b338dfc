// PDF pages rendered by poppler's C++ library, in a child process (see
// pdf_render.h). The child sends its page through a pipe: a header, then
// either the reason it failed or the page's bitmap. The parent checks the
// header against the job's limits before it allocates for the rows.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <poppler-version.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/formats/pdf_render.h"
#include "tools/base/library_log.h"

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
void BilevelRows(const poppler::image& image, int nWidth, int nHeight,
                 const BilevelMethod& method, Bitmap* pBitmap) {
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

std::string RenderHere(const RenderJob& job, Bitmap* pBitmap, Resolution* pRes) {
  poppler::set_debug_error_function(job.bVerbose ? ShowPopplerWarning : IgnorePopplerWarning,
                                    const_cast<RenderJob*>(&job));
  if (job.pPdf->size() > size_t{INT32_MAX}) {
    return "the PDF is too large for the renderer (2 GiB)";
  }
  std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
      job.pPdf->data(), static_cast<int>(job.pPdf->size())));
  if (!document || document->is_locked()) {
    return "the renderer cannot open the PDF";
  }
  if (job.nPage >= document->pages()) {
    return "the renderer finds no page " + std::to_string(job.nPage);
  }
  std::unique_ptr<poppler::page> page(document->create_page(job.nPage));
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
    ssize_t nWritten = write(fd, p, nBytes);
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

// The child: the parent's signal handlers (which remove its temporary
// files) are not the child's; its CPU time is limited; it never returns.
[[noreturn]] void RenderInChild(const RenderJob& job, int fd, int fdErrors) {
  for (int nSignal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction old {};
    if (sigaction(nSignal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
      (void)signal(nSignal, SIG_DFL);
    }
  }
  // What poppler writes to standard error, its warnings and what it writes
  // itself ("Out of memory"), goes to a file the parent reads.
  int fdQuiet = fdErrors >= 0 ? fdErrors : open("/dev/null", O_WRONLY);
  if (fdQuiet >= 0) {
    (void)dup2(fdQuiet, STDERR_FILENO);
  }
  struct rlimit cpu {};
  if (getrlimit(RLIMIT_CPU, &cpu) == 0 &&
      (cpu.rlim_cur == RLIM_INFINITY || cpu.rlim_cur > rlim_t{kMaxRenderSeconds})) {
    cpu.rlim_cur = kMaxRenderSeconds;
    (void)setrlimit(RLIMIT_CPU, &cpu);
  }
  Bitmap bitmap;
  Resolution res;
  std::string error;
  try {
    error = RenderHere(job, &bitmap, &res);
  } catch (const std::exception& e) {
    error = std::string("the renderer failed: ") + e.what();
  }
  RenderHeader header;
  bool bOk = true;
  if (!error.empty()) {
    error.resize(std::min<size_t>(error.size(), kMaxErrorBytes));
    header.nErrorBytes = static_cast<uint32_t>(error.size());
    bOk = WriteAll(fd, &header, sizeof header) && WriteAll(fd, error.data(), error.size());
  } else {
    header = RenderHeader{bitmap.nWidth, bitmap.nHeight, res.xDpi, res.yDpi, 0};
    bOk = WriteAll(fd, &header, sizeof header) &&
          WriteAll(fd, bitmap.bits.data(), bitmap.bits.size());
  }
  _exit(bOk ? 0 : 1);
}

// Why the child ended without its page.
std::string ChildFailure(int nStatus) {
  if (WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGXCPU) {
    return "the renderer ran out of CPU time on the page (" + std::to_string(kMaxRenderSeconds) +
           " seconds at most)";
  }
  if (WIFSIGNALED(nStatus)) {
    return "the renderer failed on the page (" + std::string(strsignal(WTERMSIG(nStatus))) +
           "; out of memory?)";
  }
  return "the renderer failed on the page (exit status " + std::to_string(WEXITSTATUS(nStatus)) +
         "; out of memory?)";
}

// What the child wrote to standard error: relayed with -v, one warning a
// line. Returns false when it says that poppler ran out of memory: poppler
// then goes on, and its page may lack what it could not draw.
bool RelayChildErrors(const RenderJob& job, FILE* pErrors) {
  if (pErrors == nullptr || std::fflush(pErrors) != 0 || std::fseek(pErrors, 0, SEEK_SET) != 0) {
    return true;
  }
  bool bEnough = true;
  char szLine[1024];
  for (int nLines = 0; std::fgets(szLine, sizeof szLine, pErrors) != nullptr; ++nLines) {
    std::string line = szLine;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.pop_back();
    }
    bEnough = bEnough && line.find("Out of memory") == std::string::npos;
    if (!job.bVerbose || nLines >= 100) {
      continue;
    }
    if (line.rfind("quire: ", 0) == 0) {
      std::fprintf(stderr, "%s\n", line.c_str());  // a warning the child showed
    } else {
      ShowImageWarning("page " + std::to_string(job.nPage) + ": poppler: ", line);
    }
  }
  return bEnough;
}

// The child's answer, checked before its rows are allocated.
std::string ReceivePage(const RenderJob& job, int fd, Bitmap* pBitmap, Resolution* pRes) {
  RenderHeader header;
  if (!ReadAll(fd, &header, sizeof header)) {
    return "-";  // the child died first: its status says why
  }
  if (header.nErrorBytes > 0) {
    std::string error(std::min(header.nErrorBytes, kMaxErrorBytes), '\0');
    return ReadAll(fd, error.data(), error.size()) ? error : "-";
  }
  if (std::string error = CheckPageSize(header.nWidth, header.nHeight, job.nMaxPixels);
      !error.empty()) {
    return "the renderer sent a page out of bounds: " + error;
  }
  AllocatePageBits(header.nWidth, header.nHeight, true, pBitmap);
  if (!ReadAll(fd, pBitmap->bits.data(), pBitmap->bits.size())) {
    return "-";
  }
  // The padding bits of each row stay clear whatever the child sent.
  size_t nbRow = BitmapRowBytes(header.nWidth);
  for (size_t i = nbRow - 1; i < pBitmap->bits.size(); i += nbRow) {
    pBitmap->bits[i] &= BitmapLastByteMask(header.nWidth);
  }
  *pRes = Resolution{header.xDpi, header.yDpi};
  return {};
}

// A page of a word in a font the file does not hold, drawn once in the
// program itself before the first child starts: poppler's global state,
// fontconfig's font list above all, is then made once and every child
// starts with it, instead of reading some hundred files of fonts each.
constexpr char kWarmingPdf[] =
    "%PDF-1.4\n"
    "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 8 8] /Contents 4 0 R"
    " /Resources << /Font << /F1 5 0 R >> >> >> endobj\n"
    "4 0 obj << /Length 27 >> stream\nBT /F1 8 Tf 0 0 Td (q) Tj ET\nendstream endobj\n"
    "5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
    "trailer << /Root 1 0 R >>\n%%EOF\n";

void WarmRenderer() {
  static bool bWarm = false;
  if (bWarm) {
    return;
  }
  bWarm = true;
  poppler::set_debug_error_function(IgnorePopplerWarning, nullptr);
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(kWarmingPdf, sizeof kWarmingPdf - 1));
  std::unique_ptr<poppler::page> page(document ? document->create_page(0) : nullptr);
  if (page) {
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_gray8);
    (void)renderer.render_page(page.get(), 72, 72);
  }
}

std::string RenderIsolated(const RenderJob& job, Bitmap* pBitmap, Resolution* pRes) {
  WarmRenderer();
  int fds[2];
  if (pipe(fds) != 0) {
    return std::string("cannot start the renderer: ") + std::strerror(errno);
  }
  std::fflush(nullptr);  // nothing buffered is written twice
  FILE* pErrors = std::tmpfile();
  pid_t pid = fork();
  if (pid < 0) {
    int nError = errno;
    close(fds[0]);
    close(fds[1]);
    if (pErrors != nullptr) {
      std::fclose(pErrors);
    }
    return std::string("cannot start the renderer: ") + std::strerror(nError);
  }
  if (pid == 0) {
    close(fds[0]);
    RenderInChild(job, fds[1], pErrors != nullptr ? fileno(pErrors) : -1);
  }
  close(fds[1]);
  std::string error = ReceivePage(job, fds[0], pBitmap, pRes);
  close(fds[0]);  // a child still writing gets SIGPIPE
  int nStatus = 0;
  while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
  }
  bool bClean = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
  bool bEnoughMemory = RelayChildErrors(job, pErrors);
  if (pErrors != nullptr) {
    std::fclose(pErrors);  // a temporary file, read only: its close loses nothing
  }
  if (error == "-" || (error.empty() && !bClean)) {
    *pBitmap = Bitmap{};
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

std::string RenderPdfPage(const RenderJob& job, bool bIsolated, Bitmap* pBitmap,
                          Resolution* pRes) {
  return bIsolated ? RenderIsolated(job, pBitmap, pRes) : RenderHere(job, pBitmap, pRes);
}

}  // namespace quire_cli
