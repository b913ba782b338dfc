#include "tools/formats/fax_page.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "tools/formats/resample.h"

namespace quire_cli {

BilevelMethod FaxBilevelMethod(const Picture& picture,
                               const std::optional<BilevelMethod>& chosen) {
  if (chosen) {
    return *chosen;
  }
  BilevelMethod method;
  method.bDither = picture.raster.has_value();
  return method;
}

std::string FitToFax(FaxMode mode, const std::optional<BilevelMethod>& chosen,
                     uint64_t nMaxPixels, Picture* pPicture) {
  int nWidth = pPicture->raster ? pPicture->raster->nWidth : pPicture->bitmap.nWidth;
  int nHeight = pPicture->raster ? pPicture->raster->nHeight : pPicture->bitmap.nHeight;
  double widthInches = 0;
  double heightInches = 0;
  PictureInches(nWidth, nHeight, pPicture->resolution, &widthInches, &heightInches);
  FaxPlacement placement = PlaceOnFax(widthInches, heightInches, mode);
  if (std::string error = CheckPageSize(kFaxWidth, placement.nHeight, nMaxPixels);
      !error.empty()) {
    return "as a fax page: " + error;
  }
  // The picture's rows as grey, either as they are or resampled, each placed
  // on a white line and made bilevel.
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
  if (bPlaceOnly) {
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
