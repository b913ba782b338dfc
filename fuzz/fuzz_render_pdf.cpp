// Fuzzes the quire program's PDF pages that are more than one image, drawn
// by poppler in this process: the content check that decides, the size of
// the page computed from its box before anything is drawn, and the page
// made bilevel. With the threshold bit of the settings (see image_reader.h)
// the page is drawn for a fax page of standard geometry, dithered when the
// threshold is odd; else at 36 dpi, so that each run stays quick.
#include "fuzz/image_reader.h"
#include "tools/formats/pdf.h"

namespace {

std::string ReadRendered(FILE* pFile, const quire_cli::ReadSettings& settings,
                         const quire_cli::PictureSink& sink) {
  using namespace quire_cli;
  ReadSettings rendered = settings;
  rendered.rendering = PdfRendering::kInProcess;
  rendered.renderDpi = Resolution{36, 36};
  if (settings.nThreshold >= 0) {
    rendered.fax = FaxMode::kStandard;
    rendered.bDither = settings.nThreshold % 2 != 0;
  }
  return ReadPdfPictures(pFile, rendered, sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  return quire_fuzz::ReadImage(pData, nSize, ReadRendered);
}
