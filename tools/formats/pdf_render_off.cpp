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

std::string RenderPdfPage(const RenderJob&, bool, Bitmap*, Resolution*) {
  return "this quire was built without PDF rendering";
}

}  // namespace quire_cli
