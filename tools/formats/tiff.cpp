// TIFF through libtiff, on the program's own streams. Bilevel pages are read
// with the scanline or the tile interface as the page is stored, so every
// compression libtiff knows (uncompressed, PackBits, LZW, Deflate, CCITT G3
// and G4) and both fill orders come out the same; other pages, with
// --threshold, through libtiff's RGBA interface a band of rows at a time.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/base/library_log.h"
#include "tools/formats/image.h"

namespace quire_cli {
namespace {

constexpr double kCmPerInch = 2.54;
// The RGBA band of a page converted at one time.
constexpr size_t kMaxBandPixels = size_t{1} << 22;
// Beyond a 1-bit tile of this many bytes a tile is refused: larger is no
// real layout, and a tile the size of the page would be a second copy.
constexpr uint64_t kMaxTileBytes = uint64_t{1} << 24;

// libtiff reports through process-wide handlers; the last error is kept for
// the one line the program prints.
std::string& LastTiffError() {
  static std::string error;
  return error;
}

void NoteTiffError(const char*, const char* pszFormat, va_list args) {
  char szLine[300];
  std::vsnprintf(szLine, sizeof szLine, pszFormat, args);
  LastTiffError() = szLine;
}

// The page being read or written, for the warnings' lines.
int& TiffPageNow() {
  static int nPage = 0;
  return nPage;
}

void ShowTiffWarning(const char*, const char* pszFormat, va_list args) {
  char szLine[300];
  std::vsnprintf(szLine, sizeof szLine, pszFormat, args);
  ShowImageWarning("page " + std::to_string(TiffPageNow()) + ": libtiff warning: ", szLine);
}

void InstallTiffHandlers() {
  TIFFSetErrorHandler(NoteTiffError);
  TIFFSetWarningHandler(ShowTiffWarning);
  LastTiffError().clear();
  TiffPageNow() = 0;
}

std::string TiffFailure(const char* pszWhat) {
  return LastTiffError().empty() ? std::string(pszWhat) : pszWhat + (": " + LastTiffError());
}

// The stream procedures libtiff works through.
FILE* StreamOf(thandle_t handle) {
  return static_cast<FILE*>(handle);
}

tmsize_t ReadProc(thandle_t handle, void* pBuffer, tmsize_t nBytes) {
  return static_cast<tmsize_t>(
      std::fread(pBuffer, 1, static_cast<size_t>(nBytes), StreamOf(handle)));
}

tmsize_t WriteProc(thandle_t handle, void* pBuffer, tmsize_t nBytes) {
  return static_cast<tmsize_t>(
      std::fwrite(pBuffer, 1, static_cast<size_t>(nBytes), StreamOf(handle)));
}

toff_t SeekProc(thandle_t handle, toff_t nOffset, int nWhence) {
  FILE* pFile = StreamOf(handle);
  if (fseeko(pFile, static_cast<off_t>(nOffset), nWhence) != 0) {
    return static_cast<toff_t>(-1);
  }
  return static_cast<toff_t>(ftello(pFile));
}

int CloseProc(thandle_t) {
  return 0;  // the stream stays the caller's
}

toff_t SizeProc(thandle_t handle) {
  FILE* pFile = StreamOf(handle);
  off_t nHere = ftello(pFile);
  off_t nSize = fseeko(pFile, 0, SEEK_END) == 0 ? ftello(pFile) : 0;
  return fseeko(pFile, nHere, SEEK_SET) == 0 && nSize > 0 ? static_cast<toff_t>(nSize) : 0;
}

int MapProc(thandle_t, void**, toff_t*) {
  return 0;
}

void UnmapProc(thandle_t, void*, toff_t) {}

TIFF* OpenTiff(FILE* pFile, const char* pszMode, tmsize_t nMaxAlloc) {
  InstallTiffHandlers();
  TIFFOpenOptions* pOptions = TIFFOpenOptionsAlloc();
  if (pOptions == nullptr) {
    return nullptr;
  }
  TIFFOpenOptionsSetMaxSingleMemAlloc(pOptions, nMaxAlloc);
  TIFF* pTiff = TIFFClientOpenExt("TIFF", pszMode, pFile, ReadProc, WriteProc, SeekProc, CloseProc,
                                  SizeProc, MapProc, UnmapProc, pOptions);
  TIFFOpenOptionsFree(pOptions);
  return pTiff;
}

// No buffer libtiff makes for a page within the limit (a strip, a tile, a
// band of it decoded) needs more than 8 bytes (16-bit RGBA) a pixel, nor
// does any table of a directory: a file declaring more is refused by libtiff.
tmsize_t MaxTiffAlloc(const ReadSettings& settings) {
  constexpr uint64_t kSlack = uint64_t{1} << 20;  // tiles overhang the page
  return static_cast<tmsize_t>(std::min(settings.nMaxPixels, kLargestPagePixels) * 8 + kSlack);
}

TIFF* OpenTiffToRead(FILE* pFile, const ReadSettings& settings) {
  return OpenTiff(pFile, "rm", MaxTiffAlloc(settings));
}

Resolution ResolutionOf(TIFF* pTiff) {
  float xRes = 0;
  float yRes = 0;
  uint16_t nUnit = RESUNIT_INCH;
  if (TIFFGetField(pTiff, TIFFTAG_XRESOLUTION, &xRes) == 0 || !(xRes > 0)) {
    return {};
  }
  if (TIFFGetField(pTiff, TIFFTAG_YRESOLUTION, &yRes) == 0 || !(yRes > 0)) {
    yRes = xRes;
  }
  TIFFGetFieldDefaulted(pTiff, TIFFTAG_RESOLUTIONUNIT, &nUnit);
  if (nUnit == RESUNIT_CENTIMETER) {
    return Resolution{xRes * kCmPerInch, yRes * kCmPerInch};
  }
  return nUnit == RESUNIT_INCH ? Resolution{xRes, yRes} : Resolution{};
}

struct PageShape {
  uint32_t nWidth = 0;
  uint32_t nHeight = 0;
  uint16_t nBitsPerSample = 1;
  uint16_t nSamplesPerPixel = 1;
  uint16_t nPhotometric = PHOTOMETRIC_MINISWHITE;
  bool bTiled = false;
};

PageShape ShapeOf(TIFF* pTiff) {
  PageShape shape;
  TIFFGetField(pTiff, TIFFTAG_IMAGEWIDTH, &shape.nWidth);
  TIFFGetField(pTiff, TIFFTAG_IMAGELENGTH, &shape.nHeight);
  TIFFGetFieldDefaulted(pTiff, TIFFTAG_BITSPERSAMPLE, &shape.nBitsPerSample);
  TIFFGetFieldDefaulted(pTiff, TIFFTAG_SAMPLESPERPIXEL, &shape.nSamplesPerPixel);
  if (TIFFGetField(pTiff, TIFFTAG_PHOTOMETRIC, &shape.nPhotometric) == 0) {
    shape.nPhotometric = PHOTOMETRIC_MINISWHITE;  // what fax readers assume
  }
  shape.bTiled = TIFFIsTiled(pTiff) != 0;
  return shape;
}

bool IsBilevel(const PageShape& shape) {
  return shape.nBitsPerSample == 1 && shape.nSamplesPerPixel == 1 &&
         (shape.nPhotometric == PHOTOMETRIC_MINISWHITE ||
          shape.nPhotometric == PHOTOMETRIC_MINISBLACK);
}

// Turns rows in the file's sense into PBM rows: MinIsBlack stores 1 as white.
void NormaliseRow(uint8_t* pRow, size_t nbRow, bool bMinIsBlack, uint8_t nLastByteMask) {
  if (bMinIsBlack) {
    for (size_t i = 0; i < nbRow; ++i) {
      pRow[i] = static_cast<uint8_t>(~pRow[i]);
    }
  }
  pRow[nbRow - 1] &= nLastByteMask;
}

std::string ReadBilevelStrips(TIFF* pTiff, Bitmap* pBitmap) {
  size_t nbRow = BitmapRowBytes(pBitmap->nWidth);
  if (static_cast<size_t>(TIFFScanlineSize64(pTiff)) != nbRow) {
    return "unexpected row size";
  }
  for (int r = 0; r < pBitmap->nHeight; ++r) {
    uint8_t* pRow = pBitmap->bits.data() + static_cast<size_t>(r) * nbRow;
    if (TIFFReadScanline(pTiff, pRow, static_cast<uint32_t>(r), 0) < 0) {
      return TiffFailure(("cannot decode row " + std::to_string(r)).c_str());
    }
  }
  return {};
}

// Copies a tile's bits into the rows of the bitmap; its left edge falls on a
// byte boundary, because tile widths are multiples of 16.
std::string ReadBilevelTiles(TIFF* pTiff, Bitmap* pBitmap) {
  uint32_t nTileWidth = 0;
  uint32_t nTileHeight = 0;
  TIFFGetField(pTiff, TIFFTAG_TILEWIDTH, &nTileWidth);
  TIFFGetField(pTiff, TIFFTAG_TILELENGTH, &nTileHeight);
  if (nTileWidth == 0 || nTileWidth % 8 != 0 || nTileHeight == 0 ||
      uint64_t{nTileWidth} / 8 * nTileHeight > kMaxTileBytes) {
    return "unusable tile size " + std::to_string(nTileWidth) + " x " + std::to_string(nTileHeight);
  }
  size_t nbTileRow = nTileWidth / 8;
  std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize64(pTiff)));
  if (tile.size() < nbTileRow * nTileHeight) {
    return "unexpected tile size";
  }
  size_t nbRow = BitmapRowBytes(pBitmap->nWidth);
  auto nWidth = static_cast<uint32_t>(pBitmap->nWidth);
  auto nHeight = static_cast<uint32_t>(pBitmap->nHeight);
  for (uint32_t y = 0; y < nHeight; y += nTileHeight) {
    for (uint32_t x = 0; x < nWidth; x += nTileWidth) {
      if (TIFFReadTile(pTiff, tile.data(), x, y, 0, 0) < 0) {
        return TiffFailure(("cannot decode the tile at row " + std::to_string(y)).c_str());
      }
      size_t nbCopy = std::min(nbTileRow, nbRow - x / 8);
      for (uint32_t r = 0; r < nTileHeight && y + r < nHeight; ++r) {
        std::memcpy(pBitmap->bits.data() + (y + r) * nbRow + x / 8, tile.data() + r * nbTileRow,
                    nbCopy);
      }
    }
  }
  return {};
}

std::string ReadBilevel(TIFF* pTiff, const PageShape& shape, Bitmap* pBitmap) {
  std::string error =
      shape.bTiled ? ReadBilevelTiles(pTiff, pBitmap) : ReadBilevelStrips(pTiff, pBitmap);
  size_t nbRow = BitmapRowBytes(pBitmap->nWidth);
  uint8_t nLastByteMask = BitmapLastByteMask(pBitmap->nWidth);
  for (int r = 0; r < pBitmap->nHeight && error.empty(); ++r) {
    NormaliseRow(pBitmap->bits.data() + static_cast<size_t>(r) * nbRow, nbRow,
                 shape.nPhotometric == PHOTOMETRIC_MINISBLACK, nLastByteMask);
  }
  return error;
}

// Any page libtiff can turn into RGBA, as grey rows to the page. Its RGBA
// carries alpha premultiplied, so the page is composed over white by adding
// what alpha leaves.
std::string ReadGrey(TIFF* pTiff, int nPageWidth, int nPageHeight, GreyPage* pPage) {
  char szMessage[1024] = {};
  if (TIFFRGBAImageOK(pTiff, szMessage) == 0) {
    return std::string("cannot convert the page: ") + szMessage;
  }
  TIFFRGBAImage image;
  if (TIFFRGBAImageBegin(&image, pTiff, 0, szMessage) == 0) {
    return std::string("cannot convert the page: ") + szMessage;
  }
  image.req_orientation = ORIENTATION_TOPLEFT;
  auto nWidth = static_cast<size_t>(nPageWidth);
  uint32_t nBandRows = static_cast<uint32_t>(std::max<size_t>(1, kMaxBandPixels / nWidth));
  std::vector<uint32_t> band(nWidth * nBandRows);
  std::vector<uint8_t> grey(nWidth);
  std::string error;
  auto nHeight = static_cast<uint32_t>(nPageHeight);
  for (uint32_t y = 0; y < nHeight && error.empty(); y += nBandRows) {
    uint32_t nRows = std::min(nBandRows, nHeight - y);
    image.row_offset = static_cast<int>(y);
    image.col_offset = 0;
    if (TIFFRGBAImageGet(&image, band.data(), static_cast<uint32_t>(nWidth), nRows) == 0) {
      error = TiffFailure(("cannot convert the rows from " + std::to_string(y)).c_str());
      break;
    }
    for (uint32_t r = 0; r < nRows; ++r) {
      const uint32_t* pPixel = band.data() + r * nWidth;
      for (size_t x = 0; x < nWidth; ++x) {
        uint32_t v = pPixel[x];
        int nLuminance = Luminance(TIFFGetR(v), TIFFGetG(v), TIFFGetB(v));
        grey[x] = static_cast<uint8_t>(std::min(255, nLuminance + 255 - int(TIFFGetA(v))));
      }
      pPage->Row(static_cast<int>(y + r), grey.data());
    }
  }
  TIFFRGBAImageEnd(&image);
  return error;
}

std::string ReadPage(TIFF* pTiff, const ReadSettings& settings, Picture* pPicture) {
  PageShape shape = ShapeOf(pTiff);
  if (std::string error = CheckPageSize(shape.nWidth, shape.nHeight, settings.nMaxPixels);
      !error.empty()) {
    return error;
  }
  bool bBilevel = IsBilevel(shape);
  if (!bBilevel && settings.nThreshold < 0 && !settings.bKeepGrey) {
    return "not bilevel (" + std::to_string(shape.nSamplesPerPixel) + " x " +
           std::to_string(shape.nBitsPerSample) +
           " bits per pixel); give --threshold T to make it so";
  }
  pPicture->resolution = ResolutionOf(pTiff);
  auto nWidth = static_cast<int>(shape.nWidth);
  auto nHeight = static_cast<int>(shape.nHeight);
  if (bBilevel) {
    AllocatePageBits(nWidth, nHeight, true, &pPicture->bitmap);
    return ReadBilevel(pTiff, shape, &pPicture->bitmap);
  }
  GreyPage page(settings, nWidth, nHeight, pPicture);
  return ReadGrey(pTiff, nWidth, nHeight, &page);
}

}  // namespace

std::string ReadTiffPictures(FILE* pFile, const ReadSettings& settings, const PictureSink& sink) {
  TIFF* pTiff = OpenTiffToRead(pFile, settings);
  if (pTiff == nullptr) {
    return TiffFailure("bad TIFF file");
  }
  std::string error;
  int nPage = 0;
  for (;; ++nPage) {
    TiffPageNow() = nPage;
    Picture picture;
    error = ReadPage(pTiff, settings, &picture);
    if (error.empty()) {
      error = sink(picture);
    }
    if (!error.empty()) {
      break;
    }
    LastTiffError().clear();
    TiffPageNow() = nPage + 1;
    if (TIFFReadDirectory(pTiff) == 0) {
      if (!LastTiffError().empty()) {
        ++nPage;
        error = TiffFailure("bad directory");
      }
      break;
    }
    if (nPage + 1 == kMaxPages) {
      ++nPage;
      error = MorePagesRefusal();
      break;
    }
  }
  TIFFClose(pTiff);
  return error.empty() ? error : "page " + std::to_string(nPage) + ": " + error;
}

// Counted as far as a reader takes them: a chain of a million directories
// costs no more than one of a thousand.
int CountTiffPages(FILE* pFile) {
  TIFF* pTiff = OpenTiffToRead(pFile, ReadSettings{});
  if (pTiff == nullptr) {
    return 1;
  }
  int nPages = 1;
  while (nPages <= kMaxPages && TIFFReadDirectory(pTiff) != 0) {
    ++nPages;
  }
  TIFFClose(pTiff);
  return nPages;
}

// A grey, palette or colour page: 8-bit samples as they are, LZW coded.
void SetRasterFields(TIFF* pTiff, const Raster& raster) {
  TIFFSetField(pTiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(raster.nWidth));
  TIFFSetField(pTiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(raster.nHeight));
  TIFFSetField(pTiff, TIFFTAG_BITSPERSAMPLE, uint16_t{8});
  TIFFSetField(pTiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(RasterChannels(raster.kind)));
  TIFFSetField(pTiff, TIFFTAG_COMPRESSION, uint16_t{COMPRESSION_LZW});
  switch (raster.kind) {
    case RasterKind::kGrey:
      TIFFSetField(pTiff, TIFFTAG_PHOTOMETRIC, uint16_t{PHOTOMETRIC_MINISBLACK});
      break;
    case RasterKind::kColour:
      TIFFSetField(pTiff, TIFFTAG_PHOTOMETRIC, uint16_t{PHOTOMETRIC_RGB});
      break;
    case RasterKind::kPalette: {
      TIFFSetField(pTiff, TIFFTAG_PHOTOMETRIC, uint16_t{PHOTOMETRIC_PALETTE});
      std::vector<uint16_t> map(3 * 256);  // all red, then green, then blue; 16 bits each
      for (size_t i = 0; i < 256; ++i) {
        for (size_t c = 0; c < 3; ++c) {
          map[c * 256 + i] = static_cast<uint16_t>(raster.palette[3 * i + c] * 257);
        }
      }
      TIFFSetField(pTiff, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
      break;
    }
  }
}

struct TiffWriter {
  TIFF* pTiff;
  int nPages;
  int nWritten;
  std::string error;  // the first failure; later pages are not tried
};

TiffWriter* BeginTiff(FILE* pFile, int nPages) {
  auto* pWriter = new TiffWriter{OpenTiff(pFile, "w", 0), nPages, 0, {}};
  if (pWriter->pTiff == nullptr) {
    pWriter->error = TiffFailure("cannot start the TIFF file");
  }
  return pWriter;
}

std::string AddTiffPage(TiffWriter* pWriter, const Picture& picture) {
  if (!pWriter->error.empty()) {
    return pWriter->error;
  }
  TIFF* pTiff = pWriter->pTiff;
  const Bitmap& bitmap = picture.bitmap;
  TiffPageNow() = pWriter->nWritten;
  if (picture.raster) {
    SetRasterFields(pTiff, *picture.raster);
  } else {
    TIFFSetField(pTiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(bitmap.nWidth));
    TIFFSetField(pTiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(bitmap.nHeight));
    TIFFSetField(pTiff, TIFFTAG_BITSPERSAMPLE, uint16_t{1});
    TIFFSetField(pTiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t{1});
    TIFFSetField(pTiff, TIFFTAG_COMPRESSION, uint16_t{COMPRESSION_CCITTFAX4});
    TIFFSetField(pTiff, TIFFTAG_PHOTOMETRIC, uint16_t{PHOTOMETRIC_MINISWHITE});
    TIFFSetField(pTiff, TIFFTAG_FILLORDER, uint16_t{FILLORDER_MSB2LSB});
  }
  int nHeight = picture.raster ? picture.raster->nHeight : bitmap.nHeight;
  TIFFSetField(pTiff, TIFFTAG_PLANARCONFIG, uint16_t{PLANARCONFIG_CONTIG});
  TIFFSetField(pTiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(nHeight));
  if (IsKnownResolution(picture.resolution)) {
    TIFFSetField(pTiff, TIFFTAG_XRESOLUTION, static_cast<float>(picture.resolution.xDpi));
    TIFFSetField(pTiff, TIFFTAG_YRESOLUTION, static_cast<float>(picture.resolution.yDpi));
    TIFFSetField(pTiff, TIFFTAG_RESOLUTIONUNIT, uint16_t{RESUNIT_INCH});
  }
  if (pWriter->nPages > 1) {
    TIFFSetField(pTiff, TIFFTAG_SUBFILETYPE, uint32_t{FILETYPE_PAGE});
    TIFFSetField(pTiff, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(pWriter->nWritten),
                 static_cast<uint16_t>(pWriter->nPages));
  }
  size_t nbRow = picture.raster ? static_cast<size_t>(picture.raster->nWidth) *
                                      RasterChannels(picture.raster->kind)
                                : BitmapRowBytes(bitmap.nWidth);
  const uint8_t* pRows = picture.raster ? picture.raster->samples.data() : bitmap.bits.data();
  std::vector<uint8_t> row(nbRow);  // the library may change the row it codes
  for (int r = 0; r < nHeight && pWriter->error.empty(); ++r) {
    std::memcpy(row.data(), pRows + static_cast<size_t>(r) * nbRow, nbRow);
    if (TIFFWriteScanline(pTiff, row.data(), static_cast<uint32_t>(r), 0) < 0) {
      pWriter->error = TiffFailure("TIFF write error");
    }
  }
  if (pWriter->error.empty() && TIFFWriteDirectory(pTiff) == 0) {
    pWriter->error = TiffFailure("TIFF write error");
  }
  ++pWriter->nWritten;
  return pWriter->error;
}

std::string EndTiff(TiffWriter* pWriter) {
  std::string error = pWriter->error;
  if (pWriter->pTiff != nullptr) {
    LastTiffError().clear();
    TIFFClose(pWriter->pTiff);
    if (error.empty() && !LastTiffError().empty()) {
      error = TiffFailure("TIFF write error");
    }
  }
  delete pWriter;
  return error;
}

}  // namespace quire_cli
