#include "tools/formats/fax_page.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "tools/formats/resample.h"

namespace quire_cli {

BilevelMethod FaxBilevelMethod(const Picture& picture, const std::optional<BilevelMethod>& chosen) {
  if (chosen) {
    return *chosen;
  }
  BilevelMethod method;
  method.bDither = picture.raster.has_value();
  return method;
}

namespace {

// Copies a bitmap's rows (as many as fit, each cut to the placement's width)
// onto the cleared fax page, nLeft pixels in.
void PlaceBitmap(const Bitmap& page, const FaxPlacement& placement, Bitmap* pFax) {
  int nWidth = std::min(page.nWidth, placement.nWidth);
  int nRows = std::min(page.nHeight, placement.nHeight);
  size_t nbPage = BitmapRowBytes(page.nWidth);
  size_t nbFax = BitmapRowBytes(kFaxWidth);
  size_t nbTaken = BitmapRowBytes(nWidth);
  int nShift = placement.nLeft % 8;
  for (int r = 0; r < nRows; ++r) {
    const uint8_t* pFrom = page.bits.data() + size_t(r) * nbPage;
    uint8_t* pTo = pFax->bits.data() + size_t(r) * nbFax + placement.nLeft / 8;
    for (size_t i = 0; i < nbTaken; ++i) {
      unsigned nByte = i + 1 == nbTaken ? pFrom[i] & BitmapLastByteMask(nWidth) : pFrom[i];
      pTo[i] |= static_cast<uint8_t>(nByte >> nShift);
      if (nShift != 0 && (nByte << (8 - nShift) & 0xFF) != 0) {
        pTo[i + 1] |= static_cast<uint8_t>(nByte << (8 - nShift));
      }
    }
  }
}

}  // namespace

std::string FitToFax(FaxMode mode, const std::optional<BilevelMethod>& chosen, uint64_t nMaxPixels,
                     Picture* pPicture) {
  int nWidth = pPicture->raster ? pPicture->raster->nWidth : pPicture->bitmap.nWidth;
  int nHeight = pPicture->raster ? pPicture->raster->nHeight : pPicture->bitmap.nHeight;
  double widthInches = 0;
  double heightInches = 0;
  PictureInches(nWidth, nHeight, pPicture->resolution, &widthInches, &heightInches);
  FaxPlacement placement = PlaceOnFax(widthInches, heightInches, mode);
  if (std::string error = CheckPageSize(kFaxWidth, placement.nHeight, nMaxPixels); !error.empty()) {
    return "as a fax page: " + error;
  }
  // A bitmap of the placement's size is placed as it is; else the picture's
  // rows as grey, as they are or resampled, are each placed on a white line
  // and made bilevel.
  std::vector<uint8_t> line(kFaxWidth, 255);
  Picture fax;
  fax.resolution = Resolution{kFaxXDpi, FaxYDpi(mode)};
  AllocatePageBits(kFaxWidth, placement.nHeight, true, &fax.bitmap);
  RowBileveller bileveller(kFaxWidth, FaxBilevelMethod(*pPicture, chosen));
  size_t nbRow = BitmapRowBytes(kFaxWidth);
  int nRow = 0;
  auto place = [&](const uint8_t* pGrey) {
    std::copy(pGrey, pGrey + placement.nWidth, line.begin() + placement.nLeft);
    bileveller.Row(line.data(), fax.bitmap.bits.data() + size_t(nRow++) * nbRow);
  };
  GreyRowSource source = GreyRowsOf(*pPicture);
  bool bPlaceOnly =
      std::abs(nWidth - placement.nWidth) <= 1 && std::abs(nHeight - placement.nHeight) <= 1;
  if (bPlaceOnly && !pPicture->raster) {
    PlaceBitmap(pPicture->bitmap, placement, &fax.bitmap);
  } else if (bPlaceOnly) {
    // Rows and columns beyond the picture's stay white; beyond the
    // placement's are left out.
    std::vector<uint8_t> row(static_cast<size_t>(std::max(nWidth, placement.nWidth)), 255);
    for (int r = 0; r < placement.nHeight; ++r) {
      std::fill(row.begin(), row.end(), 255);
      if (r < nHeight) {
        source(r, row.data());
      }
      place(row.data());
    }
  } else {
    ResampleGrey(nWidth, nHeight, source, placement.nWidth, placement.nHeight, place);
  }
  *pPicture = std::move(fax);
  return {};
}

}  // namespace quire_cli
