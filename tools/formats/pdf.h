// PDF through qpdf: bilevel pages out as one CCITT G4 image per page, and
// PDFs whose pages each show one image read back as pictures.
#ifndef QUIRE_TOOLS_FORMATS_PDF_H
#define QUIRE_TOOLS_FORMATS_PDF_H

#include <cstdio>
#include <string>

#include "tools/formats/image.h"
#include "tools/formats/ocr.h"

namespace quire_cli {

// A PDF file under construction: each page one G4 image, the page the
// image's size at its resolution (the default where it has none).
struct PdfWriter;
// Starts one on pFile; the stream stays the caller's and must outlive it.
PdfWriter* BeginPdf(FILE* pFile);
// With pText, the page's words lie invisible over its image, where they are
// on it, for search, selection and text extraction.
std::string AddPdfPage(PdfWriter* pWriter, const Picture& picture, const PageText* pText = nullptr);
// Writes the file and frees the writer; returns an empty string or the
// reason the file is incomplete.
std::string EndPdf(PdfWriter* pWriter);

// True when the bytes at the start of a file are a PDF header.
bool IsPdfSignature(const uint8_t* pMagic, size_t nMagic);

// Reads every page of the PDF in pFile, a seekable stream at its start, as
// the pictures its images hold. Returns an empty string, or the reason,
// naming the page ("page 2: ...", from 0) where one page is to blame.
std::string ReadPdfPictures(FILE* pFile, const ReadSettings& settings, const PictureSink& sink);

// How many pages the PDF in pFile has, as its page tree tells (at most
// kMaxPages + 1), for a progress line; 1 where it cannot be read. The stream
// is left anywhere.
int CountPdfPages(FILE* pFile);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_FORMATS_PDF_H
