// PNG through libpng. libpng reports errors by a long jump back to the
// setjmp of the function that called it; the functions that hold a setjmp
// keep only plain values of their own, so the jump skips no destructor, and
// everything with one lives in their callers.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "tools/base/library_log.h"
#include "tools/formats/image.h"

namespace quire_cli {
namespace {

constexpr double kMetresPerInch = 0.0254;
// A row of the widest page in 16-bit colour with alpha.
constexpr size_t kMaxRowBytes = size_t{kMaxPageSide} * 8;
// Interlaced images that are thresholded are decoded whole, as RGBA; beyond
// this they are refused.
constexpr size_t kMaxInterlacedBytes = size_t{1} << 30;

struct PngReadState {
  png_structp pPng = nullptr;
  png_infop pInfo = nullptr;
  char szError[200] = {};
  char szRefusal[200] = {};  // why a well-formed image is not taken
};

// The buffers of a page that is thresholded.
struct PngContext {
  std::vector<uint8_t> row;                // one decoded row
  std::vector<std::vector<uint8_t>> rows;  // every row of an interlaced image
  std::vector<uint8_t> grey;               // one row as 8-bit grey
};

void NoteError(png_structp pPng, png_const_charp pszMessage) {
  auto* pState = static_cast<PngReadState*>(png_get_error_ptr(pPng));
  std::snprintf(pState->szError, sizeof pState->szError, "%s", pszMessage);
  png_longjmp(pPng, 1);
}

void ShowWarning(png_structp, png_const_charp pszMessage) {
  ShowImageWarning("libpng warning: ", pszMessage);
}

const char* ColourTypeName(int nColourType) {
  switch (nColourType) {
    case PNG_COLOR_TYPE_GRAY:
      return "grey";
    case PNG_COLOR_TYPE_PALETTE:
      return "palette";
    case PNG_COLOR_TYPE_RGB:
      return "colour";
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return "grey with alpha";
    default:
      return "colour with alpha";
  }
}

bool IsBlackAndWhitePalette(png_structp pPng, png_infop pInfo) {
  png_colorp pPalette = nullptr;
  int nEntries = 0;
  if (png_get_PLTE(pPng, pInfo, &pPalette, &nEntries) == 0 || nEntries != 2) {
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    const png_color& c = pPalette[i];
    bool bBlack = c.red == 0 && c.green == 0 && c.blue == 0;
    bool bWhite = c.red == 255 && c.green == 255 && c.blue == 255;
    if (!bBlack && !bWhite) {
      return false;
    }
  }
  return pPalette[0].red != pPalette[1].red;
}

// Which 1-bit value of a bilevel image is black, or -1 when the image is not
// bilevel.
int BlackBitValue(png_structp pPng, png_infop pInfo) {
  int nColourType = png_get_color_type(pPng, pInfo);
  if (png_get_bit_depth(pPng, pInfo) != 1 || png_get_valid(pPng, pInfo, PNG_INFO_tRNS) != 0) {
    return -1;
  }
  if (nColourType == PNG_COLOR_TYPE_GRAY) {
    return 0;
  }
  if (nColourType == PNG_COLOR_TYPE_PALETTE && IsBlackAndWhitePalette(pPng, pInfo)) {
    png_colorp pPalette = nullptr;
    int nEntries = 0;
    png_get_PLTE(pPng, pInfo, &pPalette, &nEntries);
    return pPalette[0].red == 0 ? 0 : 1;
  }
  return -1;
}

// One row of 8-bit RGBA as grey, composed over white.
void GreyFromRgba(const uint8_t* pRgba, int nWidth, uint8_t* pGrey) {
  for (int x = 0; x < nWidth; ++x) {
    const uint8_t* p = pRgba + 4 * static_cast<size_t>(x);
    int nAlpha = p[3];
    int nLuminance = Luminance(p[0], p[1], p[2]);
    pGrey[x] = static_cast<uint8_t>((nLuminance * nAlpha + 255 * (255 - nAlpha) + 127) / 255);
  }
}

void BitsFromBilevelRow(const uint8_t* pPacked, size_t nbRow, int nBlack, uint8_t* pRow) {
  for (size_t i = 0; i < nbRow; ++i) {
    pRow[i] = nBlack == 1 ? pPacked[i] : static_cast<uint8_t>(~pPacked[i]);
  }
}

// The functions below that call libpng may be left by its jump: they keep
// only plain values.

// 1-bit rows decode straight into the page, each pass of an interlaced image
// over the ones before, and become PBM rows where they lie: one copy.
void ReadBilevelRows(png_structp pPng, int nPasses, int nBlack, Bitmap* pBitmap) {
  size_t nbRow = BitmapRowBytes(pBitmap->nWidth);
  auto nRows = static_cast<size_t>(pBitmap->nHeight);
  uint8_t* pBits = pBitmap->bits.data();
  for (int nPass = 0; nPass < nPasses; ++nPass) {
    for (size_t r = 0; r < nRows; ++r) {
      png_read_row(pPng, pBits + r * nbRow, nullptr);
    }
  }
  uint8_t nLastByteMask = BitmapLastByteMask(pBitmap->nWidth);
  for (size_t r = 0; r < nRows; ++r) {
    uint8_t* pRow = pBits + r * nbRow;
    BitsFromBilevelRow(pRow, nbRow, nBlack, pRow);
    pRow[nbRow - 1] &= nLastByteMask;
  }
}

// Rows of 8-bit RGBA as grey, to the page; an interlaced image is decoded
// whole first.
void ReadGreyRows(png_structp pPng, PngContext* pContext, int nPasses, size_t nbDecoded,
                  int nWidth, int nHeight, GreyPage* pPage) {
  pContext->grey.resize(static_cast<size_t>(nWidth));
  if (nPasses > 1) {
    pContext->rows.assign(static_cast<size_t>(nHeight), std::vector<uint8_t>(nbDecoded));
    for (int nPass = 0; nPass < nPasses; ++nPass) {
      for (int r = 0; r < nHeight; ++r) {
        png_read_row(pPng, pContext->rows[static_cast<size_t>(r)].data(), nullptr);
      }
    }
  } else {
    pContext->row.resize(nbDecoded);
  }
  for (int r = 0; r < nHeight; ++r) {
    uint8_t* pDecoded = pContext->row.data();
    if (nPasses > 1) {
      pDecoded = pContext->rows[static_cast<size_t>(r)].data();
    } else {
      png_read_row(pPng, pDecoded, nullptr);
    }
    GreyFromRgba(pDecoded, nWidth, pContext->grey.data());
    pPage->Row(r, pContext->grey.data());
  }
}

// Notes the refusal of a page of more pixels than the settings allow.
bool IsAboveLimit(PngReadState* pState, int nWidth, int nHeight, const ReadSettings& settings) {
  std::string refusal = PixelLimitRefusal(uint32_t(nWidth), uint32_t(nHeight), settings.nMaxPixels);
  if (refusal.empty()) {
    return false;
  }
  std::snprintf(pState->szRefusal, sizeof pState->szRefusal, "page 0: %s", refusal.c_str());
  return true;
}

// Everything libpng can report by a jump happens in here.
bool DecodePng(PngReadState* pState, PngContext* pContext, FILE* pFile,
               const ReadSettings& settings, Picture* pPicture) {
  if (setjmp(png_jmpbuf(pState->pPng)) != 0) {
    return false;
  }
  png_structp pPng = pState->pPng;
  png_infop pInfo = pState->pInfo;
  png_init_io(pPng, pFile);
  png_set_user_limits(pPng, kMaxPageSide, kMaxPageSide);
  // Of the ancillary chunks only pHYs (and tRNS, which libpng always reads)
  // matter: the others, text and profiles that may inflate to megabytes, are
  // skipped unread.
  static const png_byte kKeptChunks[] = "pHYs";
  png_set_keep_unknown_chunks(pPng, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_keep_unknown_chunks(pPng, PNG_HANDLE_CHUNK_AS_DEFAULT, kKeptChunks, 1);
  png_read_info(pPng, pInfo);
  int nWidth = static_cast<int>(png_get_image_width(pPng, pInfo));
  int nHeight = static_cast<int>(png_get_image_height(pPng, pInfo));
  if (IsAboveLimit(pState, nWidth, nHeight, settings)) {
    return false;
  }
  int nBlack = BlackBitValue(pPng, pInfo);
  if (nBlack < 0 && settings.nThreshold < 0 && !settings.bKeepGrey) {
    std::snprintf(pState->szRefusal, sizeof pState->szRefusal,
                  "not bilevel (%s, %d bits); give --threshold T to make it so",
                  ColourTypeName(png_get_color_type(pPng, pInfo)),
                  int{png_get_bit_depth(pPng, pInfo)});
    return false;
  }
  png_uint_32 nXPpm = 0;
  png_uint_32 nYPpm = 0;
  int nUnit = 0;
  if (png_get_pHYs(pPng, pInfo, &nXPpm, &nYPpm, &nUnit) != 0 && nUnit == PNG_RESOLUTION_METER) {
    pPicture->resolution = Resolution{nXPpm * kMetresPerInch, nYPpm * kMetresPerInch};
  }
  if (nBlack < 0) {  // 8-bit RGBA whatever the file holds
    png_set_expand(pPng);
    png_set_strip_16(pPng);
    png_set_gray_to_rgb(pPng);
    png_set_add_alpha(pPng, 0xFF, PNG_FILLER_AFTER);
  }
  int nPasses = png_set_interlace_handling(pPng);
  png_read_update_info(pPng, pInfo);
  size_t nbDecoded = png_get_rowbytes(pPng, pInfo);
  if (nbDecoded > kMaxRowBytes ||
      (nBlack < 0 && nPasses > 1 &&
       nbDecoded * static_cast<size_t>(nHeight) > kMaxInterlacedBytes)) {
    std::snprintf(pState->szRefusal, sizeof pState->szRefusal, "too large to decode");
    return false;
  }
  Bitmap& bitmap = pPicture->bitmap;
  if (nBlack >= 0 && nbDecoded != BitmapRowBytes(nWidth)) {
    std::snprintf(pState->szRefusal, sizeof pState->szRefusal, "unexpected row size");
    return false;
  }
  if (nBlack >= 0) {
    AllocatePageBits(nWidth, nHeight, true, &bitmap);
    ReadBilevelRows(pPng, nPasses, nBlack, &bitmap);
  } else {
    GreyPage page(settings, nWidth, nHeight, pPicture);
    ReadGreyRows(pPng, pContext, nPasses, nbDecoded, nWidth, nHeight, &page);
  }
  png_read_end(pPng, nullptr);
  return true;
}

struct PngWriteState {
  png_structp pPng = nullptr;
  png_infop pInfo = nullptr;
  char szError[200] = {};
};

void NoteWriteError(png_structp pPng, png_const_charp pszMessage) {
  auto* pState = static_cast<PngWriteState*>(png_get_error_ptr(pPng));
  std::snprintf(pState->szError, sizeof pState->szError, "%s", pszMessage);
  png_longjmp(pPng, 1);
}

png_uint_32 PelsPerMetre(double dpi) {
  return static_cast<png_uint_32>(dpi / kMetresPerInch + 0.5);
}

int ColourTypeOf(RasterKind kind) {
  switch (kind) {
    case RasterKind::kGrey:
      return PNG_COLOR_TYPE_GRAY;
    case RasterKind::kPalette:
      return PNG_COLOR_TYPE_PALETTE;
    case RasterKind::kColour:
      break;
  }
  return PNG_COLOR_TYPE_RGB;
}

// A grey, palette or colour page: 8-bit samples as they are.
void EncodeRaster(png_structp pPng, png_infop pInfo, const Raster& raster, png_colorp pPalette) {
  png_set_IHDR(pPng, pInfo, static_cast<png_uint_32>(raster.nWidth),
               static_cast<png_uint_32>(raster.nHeight), 8, ColourTypeOf(raster.kind),
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (raster.kind == RasterKind::kPalette) {
    for (size_t i = 0; i < 256; ++i) {
      pPalette[i] =
          png_color{raster.palette[3 * i], raster.palette[3 * i + 1], raster.palette[3 * i + 2]};
    }
    png_set_PLTE(pPng, pInfo, pPalette, 256);
  }
  png_write_info(pPng, pInfo);
  size_t nbRow = static_cast<size_t>(raster.nWidth) * RasterChannels(raster.kind);
  for (int r = 0; r < raster.nHeight; ++r) {
    // libpng takes a row it does not change through a pointer that is not const.
    png_write_row(pPng, const_cast<uint8_t*>(raster.samples.data() + r * nbRow));
  }
}

bool EncodePng(PngWriteState* pState, FILE* pFile, const Picture& picture, uint8_t* pWhiteIsOne,
               png_colorp pPalette) {
  if (setjmp(png_jmpbuf(pState->pPng)) != 0) {
    return false;
  }
  png_structp pPng = pState->pPng;
  png_infop pInfo = pState->pInfo;
  const Bitmap& bitmap = picture.bitmap;
  png_init_io(pPng, pFile);
  if (IsKnownResolution(picture.resolution)) {
    png_set_pHYs(pPng, pInfo, PelsPerMetre(picture.resolution.xDpi),
                 PelsPerMetre(picture.resolution.yDpi), PNG_RESOLUTION_METER);
  }
  if (picture.raster) {
    EncodeRaster(pPng, pInfo, *picture.raster, pPalette);
    png_write_end(pPng, pInfo);
    return true;
  }
  png_set_IHDR(pPng, pInfo, static_cast<png_uint_32>(bitmap.nWidth),
               static_cast<png_uint_32>(bitmap.nHeight), 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(pPng, pInfo);
  size_t nbRow = BitmapRowBytes(bitmap.nWidth);
  for (int r = 0; r < bitmap.nHeight; ++r) {
    const uint8_t* pSource = bitmap.bits.data() + static_cast<size_t>(r) * nbRow;
    for (size_t i = 0; i < nbRow; ++i) {  // grey 1 bit: 0 black
      pWhiteIsOne[i] = static_cast<uint8_t>(~pSource[i]);
    }
    png_write_row(pPng, pWhiteIsOne);
  }
  png_write_end(pPng, pInfo);
  return true;
}

}  // namespace

std::string ReadPngPicture(FILE* pFile, const ReadSettings& settings, Picture* pPicture) {
  PngReadState state;
  state.pPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, NoteError, ShowWarning);
  state.pInfo = state.pPng != nullptr ? png_create_info_struct(state.pPng) : nullptr;
  if (state.pInfo == nullptr) {
    png_destroy_read_struct(&state.pPng, nullptr, nullptr);
    return "out of memory";
  }
  PngContext context;
  bool bRead = DecodePng(&state, &context, pFile, settings, pPicture);
  png_destroy_read_struct(&state.pPng, &state.pInfo, nullptr);
  if (bRead) {
    return {};
  }
  *pPicture = Picture{};
  if (state.szRefusal[0] != '\0') {
    return state.szRefusal;
  }
  return std::string("bad PNG image: ") + state.szError;
}

std::string WritePngPicture(FILE* pFile, const Picture& picture) {
  PngWriteState state;
  state.pPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, NoteWriteError, ShowWarning);
  state.pInfo = state.pPng != nullptr ? png_create_info_struct(state.pPng) : nullptr;
  if (state.pInfo == nullptr) {
    png_destroy_write_struct(&state.pPng, nullptr);
    return "out of memory";
  }
  std::vector<uint8_t> row(BitmapRowBytes(picture.bitmap.nWidth));
  std::vector<png_color> palette(256);
  bool bWritten = EncodePng(&state, pFile, picture, row.data(), palette.data());
  png_destroy_write_struct(&state.pPng, &state.pInfo);
  return bWritten ? std::string() : std::string("PNG write error: ") + state.szError;
}

}  // namespace quire_cli
