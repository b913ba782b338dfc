#include "tools/io/dcx_pages.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quire.h"
#include "tools/base/errno_text.h"
#include "tools/base/library_log.h"
#include "tools/base/number_text.h"
#include "tools/io/library_core.h"

namespace quire_cli {
namespace {

constexpr uint8_t kDcxId[4] = {0xB1, 0x68, 0xDE, 0x3A};  // 987654321, little-endian

// Reads up to nBytes at nOffset of the file; fewer at its end.
std::vector<uint8_t> ReadAt(FILE* pFile, int64_t nOffset, size_t nBytes) {
  std::vector<uint8_t> data;
  if (fseeko(pFile, static_cast<off_t>(nOffset), SEEK_SET) == 0) {
    data.resize(nBytes);
    data.resize(std::fread(data.data(), 1, nBytes, pFile));
  }
  return data;
}

// Reads up to nBytes at nOffset, fewer where the file ended when its table
// was read. False when even those did not all come: the file was cut short
// meanwhile (or a read failed).
bool ReadWithin(FILE* pFile, const DcxTable& table, int64_t nOffset, int64_t nBytes,
                std::vector<uint8_t>* pData) {
  auto nWanted =
      static_cast<size_t>(std::max<int64_t>(0, std::min(nBytes, table.nFileBytes - nOffset)));
  *pData = ReadAt(pFile, nOffset, nWanted);
  return pData->size() == nWanted;
}

}  // namespace

// The library's reasons for refusing a page, in plain words; the header tells
// most of them apart before the library is asked.
std::string LibraryRefusal(const PcxLayout& layout, const std::string& reason) {
  if (reason.rfind("PCX layout not supported", 0) == 0) {
    return "its layout of " + std::to_string(layout.nPlaneBits) + " bits x " +
           std::to_string(layout.nPlanes) + " planes is not one the reader takes";
  }
  if (reason == "PCX create dib failed") {
    return "too large: " + std::to_string(layout.nWidth) + " x " + std::to_string(layout.nHeight) +
           " pixels do not fit in memory";
  }
  return reason.empty() ? "the reader refuses it" : "the reader refuses it (\"" + reason + "\")";
}

namespace {

// The rows of the library's DIB, top first, as the page's plane lines.
std::string RowsOfDib(const BITMAPINFOHEADER* pbi, size_t nBlockBytes, PcxPage* pPage) {
  const PcxLayout& layout = pPage->layout;
  int64_t nHeight = std::llabs(int64_t{pbi->biHeight});
  int64_t nbStride = quire::DibRowBytes(pbi->biBitCount, pbi->biWidth);
  int64_t nbRow = PcxPlaneBytes(layout) * layout.nPlanes;
  size_t nTable = pbi->biBitCount <= 8                             ? size_t{4} << pbi->biBitCount
                  : pbi->biCompression == quire::BI_BITFIELDS_CODE ? 12
                                                                   : 0;
  if (pbi->biWidth != layout.nWidth || nHeight != layout.nHeight || nbRow < 1 || nbRow > nbStride ||
      pbi->biSize != sizeof(BITMAPINFOHEADER) || pbi->biClrUsed != 0 ||
      nBlockBytes < sizeof(BITMAPINFOHEADER) + nTable + static_cast<uint64_t>(nbStride * nHeight)) {
    return "the library returned a malformed DIB";
  }
  const uint8_t* pPixels = reinterpret_cast<const uint8_t*>(pbi) + pbi->biSize + nTable;
  pPage->rows.resize(static_cast<size_t>(nbRow * nHeight));
  for (int64_t r = 0; r < nHeight; ++r) {
    int64_t nStored = pbi->biHeight < 0 ? r : nHeight - 1 - r;
    std::memcpy(pPage->rows.data() + r * nbRow, pPixels + nStored * nbStride,
                static_cast<size_t>(nbRow));
  }
  return {};
}

// The rows of the DIB the library made of a page.
std::string RowsOfDibHandle(DibHandle hdib, PcxPage* pPage) {
  const auto* pbi = static_cast<const BITMAPINFOHEADER*>(GlobalLock(hdib));
  size_t nBlockBytes = GlobalSize(hdib);
  std::string error = pbi != nullptr && nBlockBytes >= sizeof(BITMAPINFOHEADER)
                          ? RowsOfDib(pbi, nBlockBytes, pPage)
                          : "the library returned a malformed DIB";
  if (pbi != nullptr) {
    GlobalUnlock(hdib);
  }
  return error;
}

bool IsGreyRamp(const std::vector<uint8_t>& palette) {
  for (size_t i = 0; i < 256; ++i) {
    if (palette[3 * i] != i || palette[3 * i + 1] != i || palette[3 * i + 2] != i) {
      return false;
    }
  }
  return true;
}

bool IsPalettePage(const PcxPage& page) {
  const PcxLayout& layout = page.layout;
  return layout.nPlaneBits == 8 && layout.nPlanes == 1 && !page.palette.empty() &&
         !IsGreyRamp(page.palette);
}

// A colour over white paper, as much of it as alpha (255: opaque) covers.
uint8_t OverWhite(int nColour, int nAlpha) {
  return static_cast<uint8_t>((nColour * nAlpha + 255 * (255 - nAlpha) + 127) / 255);
}

// The layouts that have a picture: 1 bit (bilevel), 4 or 8 bits of grey or
// palette, 8 bits in three planes of red, green and blue, and in four with
// alpha (ImageMagick's pages of images that have one), which are put on
// white: what is see-through is paper, as in a PNG image read.
bool RasterOfPage(const PcxPage& page, Raster* pRaster) {
  const PcxLayout& layout = page.layout;
  auto nWidth = static_cast<size_t>(layout.nWidth);
  auto nHeight = static_cast<size_t>(layout.nHeight);
  pRaster->nWidth = layout.nWidth;
  pRaster->nHeight = layout.nHeight;
  if (layout.nPlanes == 1 && (layout.nPlaneBits == 8 || layout.nPlaneBits == 4)) {
    bool bPalette = IsPalettePage(page);
    pRaster->kind = bPalette ? RasterKind::kPalette : RasterKind::kGrey;
    if (bPalette) {
      pRaster->palette = page.palette;
    }
    size_t nbRow = static_cast<size_t>(PcxPlaneBytes(layout));
    pRaster->samples.resize(nWidth * nHeight);
    for (size_t r = 0; r < nHeight; ++r) {
      const uint8_t* pRow = page.rows.data() + r * nbRow;
      uint8_t* pOut = pRaster->samples.data() + r * nWidth;
      for (size_t x = 0; x < nWidth; ++x) {
        pOut[x] = layout.nPlaneBits == 8
                      ? pRow[x]
                      : static_cast<uint8_t>(17 * ((pRow[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F));
      }
    }
    return true;
  }
  if ((layout.nPlanes == 3 || layout.nPlanes == 4) && layout.nPlaneBits == 8) {
    auto nPlanes = static_cast<size_t>(layout.nPlanes);
    pRaster->kind = RasterKind::kColour;
    pRaster->samples.resize(3 * nWidth * nHeight);
    for (size_t r = 0; r < nHeight; ++r) {
      const uint8_t* pRow = page.rows.data() + r * nPlanes * nWidth;
      uint8_t* pOut = pRaster->samples.data() + r * 3 * nWidth;
      for (size_t x = 0; x < nWidth; ++x) {
        int nAlpha = nPlanes == 4 ? pRow[3 * nWidth + x] : 255;
        for (size_t c = 0; c < 3; ++c) {
          pOut[3 * x + c] = OverWhite(pRow[c * nWidth + x], nAlpha);
        }
      }
    }
    return true;
  }
  return false;
}

// Red, green and blue of pixel i.
void RgbOfSample(const Raster& raster, size_t i, int* pRgb) {
  const uint8_t* p = raster.samples.data() + i * static_cast<size_t>(RasterChannels(raster.kind));
  if (raster.kind == RasterKind::kPalette) {
    p = raster.palette.data() + 3 * size_t{p[0]};
  }
  bool bGrey = raster.kind == RasterKind::kGrey;
  for (size_t c = 0; c < 3; ++c) {
    pRgb[c] = bGrey ? p[0] : p[c];
  }
}

// The raster as a bitmap: made bilevel as wanted (thresholded or dithered),
// or with no threshold only when every pixel is black or white. False when
// one is neither.
bool BitmapOfRaster(const Raster& raster, const PageWanted& wanted, Bitmap* pBitmap) {
  pBitmap->nWidth = raster.nWidth;
  pBitmap->nHeight = raster.nHeight;
  size_t nbRow = BitmapRowBytes(raster.nWidth);
  pBitmap->bits.assign(nbRow * static_cast<size_t>(raster.nHeight), 0);
  auto nWidth = static_cast<size_t>(raster.nWidth);
  bool bMadeBilevel = wanted.nThreshold >= 0;
  // A page of black and white only is cut at the middle grey: as it is.
  RowBileveller bileveller(raster.nWidth, bMadeBilevel
                                              ? BilevelMethod{wanted.nThreshold, wanted.bDither}
                                              : BilevelMethod{});
  std::vector<uint8_t> grey(nWidth);
  for (size_t r = 0; r < static_cast<size_t>(raster.nHeight); ++r) {
    for (size_t x = 0; x < nWidth; ++x) {
      int rgb[3];
      RgbOfSample(raster, r * nWidth + x, rgb);
      int nSum = rgb[0] + rgb[1] + rgb[2];
      if (!bMadeBilevel && nSum != 0 && nSum != 3 * 255) {
        *pBitmap = Bitmap{};
        return false;
      }
      grey[x] = static_cast<uint8_t>(Luminance(rgb[0], rgb[1], rgb[2]));
    }
    bileveller.Row(grey.data(), pBitmap->bits.data() + r * nbRow);
  }
  return true;
}

}  // namespace

bool IsDcxStream(FILE* pFile) {
  uint8_t magic[4] = {};
  size_t nMagic = std::fread(magic, 1, sizeof magic, pFile);
  bool bRewound = std::fseek(pFile, 0, SEEK_SET) == 0;
  return bRewound && nMagic == sizeof magic && std::memcmp(magic, kDcxId, sizeof magic) == 0;
}

std::string CountPages(const InputFile& in, int* pCount) {
  *pCount = QUIRE_CountPagesInFile(in.openPath.c_str());
  if (*pCount >= 0) {
    return {};
  }
  errno = 0;
  FILE* pFile = std::fopen(in.openPath.c_str(), "rb");
  if (pFile == nullptr) {
    return in.name + ErrnoText();
  }
  std::fclose(pFile);  // opened for reading only: its close loses nothing
  return in.name + ": not a DCX file";
}

std::string ReadDcxTable(const InputFile& in, DcxTable* pTable) {
  *pTable = DcxTable{};
  FILE* pFile = in.pFile;
  // A short file leaves the rest of the table zero, as the library's own
  // count has it.
  std::array<uint8_t, kDcxHeaderBytes> table{};
  errno = 0;
  if (std::fseek(pFile, 0, SEEK_SET) != 0) {
    return in.name + ": cannot read it again" + ErrnoText();
  }
  std::fread(table.data(), 1, table.size(), pFile);
  struct stat st;
  if (std::ferror(pFile) != 0 || fstat(fileno(pFile), &st) != 0) {
    return in.name + ": read error" + ErrnoText();
  }
  int nPages = QUIRE_CountPagesInBuffer(table.data(), table.size());
  if (nPages < 0) {
    return in.name + ": not a DCX file";
  }
  pTable->nFileBytes = st.st_size;
  for (int nPage = 0; nPage < nPages; ++nPage) {
    const uint8_t* pSlot = table.data() + 4 + 4 * nPage;
    pTable->offsets.push_back(pSlot[0] | pSlot[1] << 8 | pSlot[2] << 16 | uint32_t{pSlot[3]} << 24);
  }
  return {};
}

std::string CutOffMeanwhile(const DcxTable& table, int64_t nBytesNow) {
  std::string now =
      nBytesNow >= 0 ? std::to_string(nBytesNow) + " bytes now" : "its size unknown now";
  return "cut off while it was read: the file held " + std::to_string(table.nFileBytes) +
         " bytes when it was opened, " + now;
}

std::string PcxHeaderProblemAt(FILE* pFile, int64_t nOffset, PcxLayout* pLayout) {
  uint8_t header[kPcxHeaderBytes] = {};
  size_t nHeader = fseeko(pFile, static_cast<off_t>(nOffset), SEEK_SET) == 0
                       ? std::fread(header, 1, sizeof header, pFile)
                       : 0;
  return PcxHeaderProblem(header, nHeader, pLayout);
}

std::string NoSuchPage(const std::string& name, int nPage, int nPages) {
  return name + ": no page " + std::to_string(nPage) + "; the file has " + PageCount(nPages) +
         ", counted from 0";
}

namespace {

// The page at nOffset of pFile, the file open for reading whose table is
// table.
std::string ReadDcxPageFrom(FILE* pFile, const DcxTable& table, int nPage, const PageWanted& wanted,
                            PcxPage* pPage) {
  uint32_t nOffset = table.offsets[static_cast<size_t>(nPage)];
  PcxLayout& layout = pPage->layout;
  std::vector<uint8_t> header;
  if (!ReadWithin(pFile, table, nOffset, kPcxHeaderBytes, &header)) {
    return CutOffMeanwhile(table, quire::FileSize(pFile));
  }
  if (std::string problem = PcxHeaderProblem(header.data(), header.size(), &layout);
      !problem.empty()) {
    return problem;
  }
  if (layout.nWidth > 0 && layout.nHeight > 0) {
    if (std::string refusal =
            PixelLimitRefusal(uint32_t(layout.nWidth), uint32_t(layout.nHeight), wanted.nMaxPixels);
        !refusal.empty()) {
      return refusal;
    }
  }
  // Before anything is counted from the window: rows of a window with none
  // take no bytes, or fewer than none. (The library would make an empty DIB
  // of it.)
  if (layout.nWidth < 1 || layout.nHeight < 1) {
    return "its window holds no pixels";
  }
  if (layout.nEncoding == kPcxStored) {
    // Only the bytes the page can hold are read: the file's size bounds them.
    std::vector<uint8_t> data;
    if (!ReadWithin(pFile, table, nOffset, StoredPageBytes(layout) + int64_t{kPcxPaletteBytes},
                    &data)) {
      return CutOffMeanwhile(table, quire::FileSize(pFile));
    }
    return ReadStoredPcxPage(data.data(), data.size(), pPage);
  }
  if (layout.nPlanes < 1) {
    return "it has 0 planes: its rows hold no bytes";  // the library would make a DIB of no rows
  }
  // The reader fills the rows of a page whose codes end early with white and
  // says nothing: such a page is refused, as a stored page cut short is and
  // as check reports it, before the reader makes the DIB it declares. The
  // walk also finds where a palette would start.
  PageScan scan = ScanPage(pFile, nOffset);
  if (scan.nStreamEnd >= 0 && scan.nStreamEnd < table.nFileBytes) {
    return CutOffMeanwhile(table, quire::FileSize(pFile));
  }
  // Codes beyond the file's end when it was opened come from a later state
  // of it (a file made whole again in place): the page was cut off then.
  if (scan.bAccepted && scan.nCodesEnd >= 0 &&
      (!scan.bComplete || scan.nCodesEnd > table.nFileBytes)) {
    return "cut off: its codes end at byte " +
           std::to_string(std::min(scan.nCodesEnd, table.nFileBytes)) +
           ", before its last row (the reader would fill the rest with white)";
  }
  bool bComplete = false;
  DibHandle hdib = ReadPageDib(pFile, nOffset, table.nFileBytes, &bComplete);
  if (hdib == nullptr) {
    std::string reason = LibraryReason();
    return reason == quire::DCX_CUT_OFF       ? CutOffMeanwhile(table, quire::FileSize(pFile))
           : reason == quire::DCX_READ_FAILED ? std::string("a read of the file failed")
                                              : LibraryRefusal(layout, reason);
  }
  std::string error = RowsOfDibHandle(hdib, pPage);
  GlobalFree(hdib);
  if (!error.empty()) {
    return error;
  }
  if (!bComplete) {  // its walk above found codes for every row
    return CutOffMeanwhile(table, quire::FileSize(pFile));
  }
  if (!scan.bAccepted || scan.nCodesEnd < 0) {
    return "the reader cannot tell where its codes end";
  }
  // Only a page of 8 bits in one plane may have a palette after its codes.
  if (layout.nPlaneBits == 8 && layout.nPlanes == 1) {
    std::vector<uint8_t> palette;
    if (!ReadWithin(pFile, table, scan.nCodesEnd, kPcxPaletteBytes, &palette)) {
      return CutOffMeanwhile(table, quire::FileSize(pFile));
    }
    TakePcxPalette(palette.data(), palette.size(), pPage);
  }
  return {};
}

}  // namespace

std::string ReadDcxPage(const InputFile& in, const DcxTable& table, int nPage,
                        const PageWanted& wanted, PcxPage* pPage) {
  *pPage = PcxPage{};
  uint32_t nOffset = table.offsets[static_cast<size_t>(nPage)];
  if (nOffset >= table.nFileBytes) {
    return "cut off before it: its offset " + std::to_string(nOffset) + " lies outside the file (" +
           std::to_string(table.nFileBytes) + " bytes)";
  }
  std::string error = ReadDcxPageFrom(in.pFile, table, nPage, wanted, pPage);
  // Whatever was read of a file cut short meanwhile may hold bytes that were
  // never the page's: its header, its codes, its palette alike.
  int64_t nBytesNow = quire::FileSize(in.pFile);
  if (nBytesNow < table.nFileBytes) {
    *pPage = PcxPage{};
    return CutOffMeanwhile(table, nBytesNow);
  }
  return error;
}

std::string PageKind(const PcxLayout& layout, bool bPalette) {
  int nBits = layout.nPlaneBits * layout.nPlanes;
  std::string shape = std::to_string(nBits) + (nBits == 1 ? " bit" : " bits") + " per pixel";
  if (layout.nPlanes > 1) {
    shape += ", " + std::to_string(layout.nPlanes) + " planes of " +
             std::to_string(layout.nPlaneBits) + (layout.nPlaneBits == 1 ? " bit" : " bits");
  }
  if (layout.nPlanes == 1 && layout.nPlaneBits == 1) {
    return "a bilevel page (" + shape + ")";
  }
  if (layout.nPlanes == 1 && (layout.nPlaneBits == 4 || layout.nPlaneBits == 8)) {
    return (bPalette ? "a palette page (" : "a grey page (") + shape + ")";
  }
  if (layout.nPlanes == 3 && layout.nPlaneBits == 8) {
    return "a colour page (" + shape + ")";
  }
  if (layout.nPlanes == 4 && layout.nPlaneBits == 8) {
    return "a colour page with alpha (" + shape + ")";
  }
  return "a page of " + shape;
}

std::string PictureOfPage(const PcxPage& page, const PageWanted& wanted, Picture* pPicture) {
  *pPicture = Picture{};
  const PcxLayout& layout = page.layout;
  pPicture->resolution = Resolution{double(layout.nXDpi), double(layout.nYDpi)};
  if (layout.nPlanes == 1 && layout.nPlaneBits == 1) {
    Bitmap& bitmap = pPicture->bitmap;
    bitmap.nWidth = layout.nWidth;
    bitmap.nHeight = layout.nHeight;
    bitmap.bits = page.rows;
    size_t nbRow = BitmapRowBytes(bitmap.nWidth);
    uint8_t nLastByteMask = BitmapLastByteMask(bitmap.nWidth);
    // In a PCX page a set bit is white. Row by row, so that the inner loop is
    // a plain one the compiler makes wide.
    for (size_t nStart = 0; nStart + nbRow <= bitmap.bits.size(); nStart += nbRow) {
      uint8_t* pRow = bitmap.bits.data() + nStart;
      for (size_t i = 0; i < nbRow; ++i) {
        pRow[i] = static_cast<uint8_t>(~pRow[i]);
      }
      pRow[nbRow - 1] &= nLastByteMask;
    }
    return {};
  }
  Raster raster;
  std::string kind = PageKind(layout, IsPalettePage(page));
  if (!RasterOfPage(page, &raster)) {
    return kind + " cannot be " + wanted.pszOutputKind;
  }
  if (wanted.nThreshold < 0 && !wanted.bBilevel) {
    pPicture->raster = std::move(raster);
    return {};
  }
  if ((wanted.nThreshold < 0 && !wanted.bBlackAndWhiteAsIs) ||
      !BitmapOfRaster(raster, wanted, &pPicture->bitmap)) {
    return kind + " cannot be " + wanted.pszOutputKind +
           ", which is bilevel; give --threshold T (0 to 255) to make it so";
  }
  return {};
}

namespace {

std::string PageError(const InputFile& in, int nPage, const std::string& reason) {
  return reason.empty() ? reason : in.name + ": page " + std::to_string(nPage) + ": " + reason;
}

std::string PictureReason(const InputFile& in, const DcxTable& table, int nPage,
                          const PageWanted& wanted, Picture* pPicture) {
  PcxPage page;
  std::string reason = ReadDcxPage(in, table, nPage, wanted, &page);
  return reason.empty() ? PictureOfPage(page, wanted, pPicture) : reason;
}

}  // namespace

std::string ReadPagePicture(const InputFile& in, const DcxTable& table, int nPage,
                            const PageWanted& wanted, Picture* pPicture) {
  return PageError(in, nPage, PictureReason(in, table, nPage, wanted, pPicture));
}

const Picture* CachedPagePicture(const InputFile& in, const DcxTable& table, int nPage,
                                 const PageWanted& wanted, LastPage* pLast, std::string* pError) {
  int64_t nOffset = table.offsets[static_cast<size_t>(nPage)];
  if (pLast->nOffset != nOffset) {
    pLast->nOffset = -1;
    pLast->picture = Picture{};
    pLast->reason = PictureReason(in, table, nPage, wanted, &pLast->picture);
    pLast->nOffset = nOffset;
  }
  *pError = PageError(in, nPage, pLast->reason);
  return pError->empty() ? &pLast->picture : nullptr;
}

}  // namespace quire_cli
