// PDF pages drawn by a PDF renderer (poppler), for the pages that are more
// than one image: text, drawings, several images, forms, and images coded as
// JBIG2. Built only with QUIRE_PDF_RENDER (poppler is GPL: a quire program
// built with it is distributed under the GPL; libquire links none of it).
//
// The file is hostile, and poppler is a large parser of it: pages are
// rendered in a child process, under a CPU time limit and the memory limit
// the program runs under, so that a page that makes poppler run out of
// memory, crash or spin costs one line of error, not the program. The
// pixel limit applies to the page's box at the resolution asked for, before
// anything is drawn.
#ifndef QUIRE_TOOLS_FORMATS_PDF_RENDER_H
#define QUIRE_TOOLS_FORMATS_PDF_RENDER_H

#include <cstdint>
#include <string>

#include "tools/formats/image.h"

namespace quire_cli {

// A page rendered takes at most this many seconds of CPU time, and the
// pages of one file together at most kMaxFileRenderSeconds: a page's content
// may be 16 MiB of strokes that Flate makes 50 kB, and a file may show it on
// every one of its pages.
constexpr int kMaxPageRenderSeconds = 60;
constexpr int kMaxFileRenderSeconds = 600;

// True when the program was built with PDF rendering.
bool CanRenderPdf();
// The line --version adds for it: "PDF pages rendered by poppler 22.12.0
// (GPL)"; empty without it.
std::string RendererText();

struct RenderJob {
  int nPage = 0;  // from 0
  // The resolution, or (with fax) the geometry, to render at.
  Resolution resolution;
  FaxMode fax = FaxMode::kNone;
  BilevelMethod method;  // how the page's grey becomes bilevel
  uint64_t nMaxPixels = kDefaultMaxPixels;
  bool bVerbose = false;  // poppler's warnings on standard error
};

// The page of pixels the job asks for: its size at the resolution (the
// page's box in points, its rotation applied), or its placement on a fax
// page. Returns an empty string, or why there is no such page (a box of no
// size, more pixels than the limit).
std::string RenderedSize(double widthPoints, double heightPoints, const RenderJob& job,
                         int* pnWidth, int* pnHeight, Resolution* pRes);

// The renderer of one PDF file's pages, the file's bytes at pPdf (which
// must outlive it). Isolated, it is a child process, started for the first
// page asked for (and again after a page that ended one) and ended by
// EndPdfRenderer: the file is parsed once, each page drawn under its own CPU
// time limit. Else it draws in this process (the fuzz target).
struct PdfRenderer;
PdfRenderer* BeginPdfRenderer(const std::string* pPdf, bool bIsolated);
void EndPdfRenderer(PdfRenderer* pRenderer);

// Renders the job's page, without anti-aliasing, in 8-bit grey of the size
// RenderedSize gives, at the resolution it gives, and makes it bilevel as
// the job says (the child sends the bitmap, an eighth of the grey). Returns
// an empty string or why it cannot be done.
std::string RenderPdfPage(PdfRenderer* pRenderer, const RenderJob& job, Bitmap* pBitmap,
                          Resolution* pRes);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_FORMATS_PDF_RENDER_H
