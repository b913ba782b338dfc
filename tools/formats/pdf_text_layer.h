// The invisible text over a PDF page's image: each recognised word drawn in
// text render mode 3 (neither filled nor stroked) where it lies on the
// image, stretched to its width, in a glyphless font whose codes are the
// characters' Unicode values, so that viewers find, select and copy it and
// poppler extracts it as Unicode.
#ifndef QUIRE_TOOLS_FORMATS_PDF_TEXT_LAYER_H
#define QUIRE_TOOLS_FORMATS_PDF_TEXT_LAYER_H

#include <qpdf/QPDF.hh>

#include <string>

#include "tools/formats/image.h"
#include "tools/formats/ocr.h"

namespace quire_cli {

// The text layer's font, to be made once a file and named by every page
// that has text.
QPDFObjectHandle MakeTextLayerFont(QPDF* pPdf);

// The content stream operators that draw text on a page of picture's size
// and resolution, with the font named /fontName.
std::string TextLayerContent(const PageText& text, const Picture& picture,
                             const std::string& fontName);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_FORMATS_PDF_TEXT_LAYER_H
