// Bilevel pages as a PDF file made by qpdf: each page shows one image XObject
// of CCITT G4 data from libtiff's coder, scaled to the page, and the file has
// object streams, a Producer and a creation date. A page with recognised
// text has it drawn invisibly over the image (see pdf_text_layer.h), in one
// font the whole file shares.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <exception>
#include <memory>

#include "tools/base/version_text.h"
#include "tools/formats/pdf.h"
#include "tools/formats/pdf_ccitt.h"
#include "tools/formats/pdf_text_layer.h"

namespace quire_cli {
namespace {

constexpr double kPointsPerInch = 72;
constexpr int kPointDecimals = 4;

QPDFObjectHandle Number(double value) {
  return QPDFObjectHandle::newReal(value, kPointDecimals, true);
}

QPDFObjectHandle G4Image(QPDF* pPdf, const Bitmap& bitmap, const std::string& data) {
  QPDFObjectHandle image = pPdf->newStream();
  QPDFObjectHandle dict = image.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(bitmap.nWidth));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(bitmap.nHeight));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(1));
  // The coder's white runs are the bitmap's 0 bits, which are white: the
  // default /BlackIs1 false shows them so.
  QPDFObjectHandle parameters = QPDFObjectHandle::newDictionary();
  parameters.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
  parameters.replaceKey("/Columns", QPDFObjectHandle::newInteger(bitmap.nWidth));
  parameters.replaceKey("/Rows", QPDFObjectHandle::newInteger(bitmap.nHeight));
  image.replaceStreamData(data, QPDFObjectHandle::newName("/CCITTFaxDecode"), parameters);
  return image;
}

constexpr char kTextFontName[] = "OcrText";

// The page's resources and content: its image, and the text over it when
// textFont is a font.
void AddImagePage(QPDF* pPdf, const Picture& picture, const std::string& data,
                  const PageText* pText, QPDFObjectHandle textFont) {
  Resolution res = ResolutionOrDefault(picture.resolution);
  double width = picture.bitmap.nWidth * kPointsPerInch / res.xDpi;
  double height = picture.bitmap.nHeight * kPointsPerInch / res.yDpi;
  std::string content =
      "q " + Number(width).unparse() + " 0 0 " + Number(height).unparse() + " 0 0 cm /Im0 Do Q";
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/Im0", G4Image(pPdf, picture.bitmap, data));
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", xobjects);
  if (pText != nullptr) {
    content += "\n" + TextLayerContent(*pText, picture, kTextFontName);
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey(std::string("/") + kTextFontName, textFont);
    resources.replaceKey("/Font", fonts);
  }
  QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                   QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                   Number(width), Number(height)}));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", pPdf->newStream(content));
  QPDFPageDocumentHelper(*pPdf).addPage(QPDFPageObjectHelper(pPdf->makeIndirectObject(page)),
                                        false);
}

void SetInfo(QPDF* pPdf) {
  QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
  info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(VersionText()));
  info.replaceKey(
      "/CreationDate",
      QPDFObjectHandle::newString(QUtil::qpdf_time_to_pdf_time(QUtil::get_current_qpdf_time())));
  pPdf->getTrailer().replaceKey("/Info", pPdf->makeIndirectObject(info));
}

}  // namespace

struct PdfWriter {
  FILE* pFile;
  QPDF pdf;
  QPDFObjectHandle textFont;  // made for the first page with text
  std::string error;          // the first failure; later pages are not tried
};

PdfWriter* BeginPdf(FILE* pFile) {
  auto* pWriter = new PdfWriter{pFile, {}, {}, {}};
  try {
    pWriter->pdf.setSuppressWarnings(true);
    pWriter->pdf.emptyPDF();
  } catch (const std::exception& e) {
    pWriter->error = std::string("cannot start the PDF file: ") + e.what();
  }
  return pWriter;
}

std::string AddPdfPage(PdfWriter* pWriter, const Picture& picture, const PageText* pText) {
  if (!pWriter->error.empty()) {
    return pWriter->error;
  }
  std::string data;
  pWriter->error = EncodeG4(picture.bitmap, &data);
  if (pWriter->error.empty()) {
    try {
      if (pText != nullptr && !pWriter->textFont.isInitialized()) {
        pWriter->textFont = MakeTextLayerFont(&pWriter->pdf);
      }
      AddImagePage(&pWriter->pdf, picture, data, pText, pWriter->textFont);
    } catch (const std::exception& e) {
      pWriter->error = std::string("PDF error: ") + e.what();
    }
  }
  return pWriter->error;
}

std::string EndPdf(PdfWriter* pWriter) {
  std::string error = pWriter->error;
  if (error.empty()) {
    try {
      SetInfo(&pWriter->pdf);
      QPDFWriter writer(pWriter->pdf);
      writer.setOutputFile("PDF", pWriter->pFile, false);
      writer.setObjectStreamMode(qpdf_o_generate);
      writer.write();
    } catch (const std::exception& e) {
      error = std::string("PDF write error: ") + e.what();
    }
  }
  delete pWriter;
  return error;
}

}  // namespace quire_cli
