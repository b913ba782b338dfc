// The renderer of a quire program built without PDF rendering: pages that
// are more than one image are refused (see pdf_read.cpp).
#include "tools/formats/pdf_render.h"

namespace quire_cli {

bool CanRenderPdf() {
  return false;
}

std::string RendererText() {
  return {};
}

struct PdfRenderer {};

PdfRenderer* BeginPdfRenderer(const std::string*, bool) {
  return new PdfRenderer;
}

void EndPdfRenderer(PdfRenderer* pRenderer) {
  delete pRenderer;
}

std::string RenderPdfPage(PdfRenderer*, const RenderJob&, Bitmap*, Resolution*) {
  return "this quire was built without PDF rendering";
}

}  // namespace quire_cli
