#include "page_codes.h"

#include <algorithm>
#include <cstdio>

#include "pcx/pcx.h"

namespace quire_cli {
namespace {

// The coded bytes of one row: plane lines padded to BytesPerLine where the
// page says so, as the reader takes them.
int64_t CodedRowBytes(const quire::PcxHeader& header, int64_t nWidth) {
  int64_t nbRow = (int64_t{header.BitsPerPixel} * header.NPlanes * nWidth + 7) / 8;
  int64_t nbPlane = (int64_t{header.BitsPerPixel} * nWidth + 7) / 8;
  int64_t nbPaddedLine = int64_t{header.BytesPerLine} * header.NPlanes;
  bool bPadded = nWidth > 0 && header.BytesPerLine >= nbPlane && nbPaddedLine != nbRow;
  return bPadded ? nbPaddedLine : nbRow;
}

}  // namespace

// Runs the library's row decoder over the page's codes as its reader does,
// and stops where the codes run out: past the end of the file the reader
// makes up white rows, so nothing after that point costs any work.
PageCodes ReadPageCodes(const std::string& path, uint32_t nOffset) {
  PageCodes codes;
  FILE* pFile = std::fopen(path.c_str(), "rb");
  if (pFile == nullptr) {
    return codes;
  }
  quire::PcxHeader header{};
  if (fseeko(pFile, off_t{nOffset}, SEEK_SET) != 0 ||
      std::fread(&header, sizeof header, 1, pFile) != 1 ||
      header.Manufacturer != quire::PCX_MANUFACTURER ||
      header.Encoding != quire::PCX_ENCODING_RLE) {
    std::fclose(pFile);  // opened for reading only: its close loses nothing
    return codes;
  }
  int64_t nWidth = int64_t{header.Xmax} - header.Xmin + 1;
  int64_t nHeight = int64_t{header.Ymax} - header.Ymin + 1;
  int64_t nbLine = CodedRowBytes(header, nWidth);
  codes.bRead = true;
  // The decoder reads the code after the one that ends a span, so the last
  // byte of the page is left undecoded: what it read by then is exactly the
  // codes the page needs.
  int64_t nLeft = nHeight * nbLine - 1;
  constexpr int64_t kChunk = 1 << 30;
  quire::PcxDecoderReset();
  bool bCutOff = false;
  while (nLeft > 0 && !bCutOff) {
    int nbSpan = static_cast<int>(std::min(nLeft, kChunk));
    bCutOff = quire::PcxSkipDecoded(nbSpan, pFile) != nbSpan || std::feof(pFile);
    nLeft -= nbSpan;
  }
  quire::PcxDecoderReset();
  std::clearerr(pFile);
  off_t nEnd = bCutOff ? (fseeko(pFile, 0, SEEK_END) == 0 ? ftello(pFile) : 0) : ftello(pFile);
  codes.nCodesEnd = nEnd;
  codes.bComplete = !bCutOff;
  std::fclose(pFile);
  return codes;
}

}  // namespace quire_cli
