/*
 * Builds a PDF in a temporary output and puts it at the target only once the pages and the PDF's
 * end have succeeded. Both public functions hand a callback to WritePdfFile, which holds the
 * output and the writer from begin to end. For many pages the callback lets RecognisePages deliver
 * each picture with its text; for one page the text comes ready from the caller. Errors travel
 * back as strings, empty for success.
 */
#include "tools/io/searchable_pdf.h"

#include "tools/base/library_log.h"
#include "tools/formats/pdf.h"
#include "tools/io/safe_output.h"

namespace quire_cli {
namespace {

// Makes the PDF file target of the pages addPages(pWriter, name) adds, name
// being what error lines call the file.
std::string WritePdfFile(
    const std::string& target,
    const std::function<std::string(PdfWriter* pWriter, const std::string& name)>& addPages) {
  OutputFile output;
  if (std::string error = BeginOutput(target, true, &output); !error.empty()) {
    return error;
  }
  std::string name = output.bStdout ? "standard output" : output.target;
  SetImageFileName(name);
  PdfWriter* pWriter = BeginPdf(output.pFile);
  std::string error = addPages(pWriter, name);
  // Runs even after a page failed, so that the writer is ended before AbandonOutput or
  // CommitOutput closes its stream. An error from the pages outranks one from here.
  std::string endError = EndPdf(pWriter);
  if (error.empty() && !endError.empty()) {
    error = name + ": " + endError;
  }
  if (!error.empty()) {
    AbandonOutput(&output);
    return error;
  }
  return CommitOutput(&output);
}

std::string AddPage(PdfWriter* pWriter, const std::string& name, const Picture& picture,
                    const PageText& text) {
  // The name goes in front here because WritePdfFile passes the callback's error on unchanged.
  std::string error = AddPdfPage(pWriter, picture, &text);
  return error.empty() ? error : name + ": " + error;
}

}  // namespace

std::string WriteSearchablePdf(const std::string& target, int nPages, const OcrPageSource& getPage,
                               const OcrSettings& settings,
                               const std::function<void(const Picture&)>& pageDone) {
  return WritePdfFile(target, [&](PdfWriter* pWriter, const std::string& name) {
    return RecognisePages(settings, nPages, getPage,
                          [&](int, const Picture& picture, const PageText& text) {
                            std::string error = AddPage(pWriter, name, picture, text);
                            pageDone(picture);
                            return error;
                          });
  });
}

std::string WriteSearchablePdfPage(const std::string& target, const Picture& picture,
                                   const PageText& text) {
  return WritePdfFile(target, [&](PdfWriter* pWriter, const std::string& name) {
    return AddPage(pWriter, name, picture, text);
  });
}

}  // namespace quire_cli
