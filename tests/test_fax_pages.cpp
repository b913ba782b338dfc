// The quire program's fax pages: grey made bilevel (threshold, error
// diffusion), pages resampled by area averaging, placed on the 1728-pixel
// line, and the size of a rendered page checked before it is drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tools/formats/bilevel.h"
#include "tools/formats/fax_geometry.h"
#include "tools/formats/fax_page.h"
#include "tools/formats/pdf_render.h"
#include "tools/formats/resample.h"

namespace quire_cli {
namespace {

// Pixels are packed eight to a byte with the leftmost in the highest bit, and a set bit is black.
// Pixel 10 is bit 5 of byte 1. Padding bits past nWidth are not counted.
int BlackPixels(const uint8_t* pRow, int nWidth) {
  int nBlack = 0;
  for (int x = 0; x < nWidth; ++x) {
    nBlack += (pRow[x / 8] >> (7 - x % 8)) & 1;
  }
  return nBlack;
}

// The share of black pixels of a page of one grey, made bilevel.
double BlackShare(uint8_t nGrey, const BilevelMethod& method) {
  constexpr int kSide = 256;
  std::vector<uint8_t> grey(kSide, nGrey);
  std::vector<uint8_t> row(BitmapRowBytes(kSide));
  // One bileveller takes all the rows in turn, so the error that diffusion leaves over from one
  // row can reach the next.
  RowBileveller bileveller(kSide, method);
  int nBlack = 0;
  for (int r = 0; r < kSide; ++r) {
    // Cleared for each row, so black bits of the row before cannot be counted again if Row only
    // sets bits.
    std::fill(row.begin(), row.end(), 0);
    bileveller.Row(grey.data(), row.data());
    nBlack += BlackPixels(row.data(), kSide);
  }
  return double(nBlack) / (kSide * kSide);
}

// Black is the ink, so the share falls as the grey rises: grey 64 should give 1 - 64/255, about
// 0.749. The ends 0 and 255 and their neighbours are included because leftover error is easily
// lost there.
TEST(Bilevel, DitherKeepsTheTone) {
  for (int nGrey : {0, 1, 32, 64, 127, 128, 160, 224, 254, 255}) {
    double share = BlackShare(static_cast<uint8_t>(nGrey), BilevelMethod{kMiddleGrey, true});
    EXPECT_NEAR(share, 1 - nGrey / 255.0, 0.01) << "grey " << nGrey;
  }
}

// Only a grey strictly below the threshold turns black: at 128, grey 127 is black and 128 is
// white.
TEST(Bilevel, ThresholdCutsAtIt) {
  EXPECT_EQ(BlackShare(127, BilevelMethod{128, false}), 1.0);
  EXPECT_EQ(BlackShare(128, BilevelMethod{128, false}), 0.0);
  EXPECT_EQ(BlackShare(0, BilevelMethod{0, false}), 0.0);  // nothing is darker than 0
}

// The rows of a page resampled from grey rows given as a table.
std::vector<std::vector<uint8_t>> Resampled(const std::vector<std::vector<uint8_t>>& page,
                                            int nWidth, int nHeight) {
  std::vector<std::vector<uint8_t>> out;
  std::vector<int> asked;
  // The resampler pulls old rows through the first callback and hands over finished rows through
  // the second. The new row is copied at once, so its buffer may be reused.
  ResampleGrey(
      int(page[0].size()), int(page.size()),
      [&](int r, uint8_t* pGrey) {
        asked.push_back(r);
        std::copy(page[size_t(r)].begin(), page[size_t(r)].end(), pGrey);
      },
      nWidth, nHeight, [&](const uint8_t* pGrey) { out.emplace_back(pGrey, pGrey + nWidth); });
  // Old rows may be skipped but must be asked for in rising order and at most once, so that a
  // caller can supply them from a stream that cannot go back.
  for (size_t i = 1; i < asked.size(); ++i) {
    EXPECT_GT(asked[i], asked[i - 1]) << "rows asked for out of order or twice";
  }
  return out;
}

// Means are rounded to the nearest value, halves upwards: (0 + 255 + 255 + 255) / 4 = 191.25 gives
// 191, and 127.5 gives 128.
TEST(Resample, AveragesTheAreaEachPixelCovers) {
  // Halving: each new pixel is the mean of two by two old ones.
  std::vector<std::vector<uint8_t>> page{{0, 255, 0, 0}, {255, 255, 0, 0}};
  EXPECT_EQ(Resampled(page, 2, 1), (std::vector<std::vector<uint8_t>>{{191, 0}}));
  // Two to three across: the middle pixel covers half of each.
  EXPECT_EQ(Resampled({{0, 255}}, 3, 1), (std::vector<std::vector<uint8_t>>{{0, 128, 255}}));
  // Doubling repeats each pixel.
  EXPECT_EQ(Resampled({{10, 20}}, 4, 2),
            (std::vector<std::vector<uint8_t>>{{10, 10, 20, 20}, {10, 10, 20, 20}}));
}

TEST(Resample, KeepsTheMeanOfAnyPage) {
  std::vector<std::vector<uint8_t>> page(97, std::vector<uint8_t>(131));
  double sum = 0;
  for (size_t r = 0; r < page.size(); ++r) {
    for (size_t x = 0; x < page[r].size(); ++x) {
      page[r][x] = static_cast<uint8_t>((r * 7 + x * 13) % 256);
      sum += page[r][x];
    }
  }
  // One size shrinks both ways, one keeps the width and shrinks the height, and one enlarges both
  // ways, all by uneven ratios.
  for (auto [nWidth, nHeight] : {std::pair{40, 30}, std::pair{131, 50}, std::pair{300, 211}}) {
    std::vector<std::vector<uint8_t>> out = Resampled(page, nWidth, nHeight);
    ASSERT_EQ(out.size(), size_t(nHeight));
    double outSum = 0;
    for (const std::vector<uint8_t>& row : out) {
      for (uint8_t v : row) {
        outSum += v;
      }
    }
    // Rounding moves a pixel by at most 0.5, so the mean may drift by no more than that; 0.6
    // leaves a little room for arithmetic.
    EXPECT_NEAR(outSum / (nWidth * nHeight), sum / (131 * 97), 0.6) << nWidth << " x " << nHeight;
  }
}

// A4 is 8.268 inches wide, 1687 pixels at 204 dpi, which leaves 41 over and a left margin of 20,
// rounded down. Letter needs 1734 pixels, so both sides shrink by 1728/1734 and its 2156 fine rows
// become 2149. The 17-inch page needs 3468 and shrinks to about half. The sliver's 0.098 of a row
// is raised to 1, so no page ends up without rows.
TEST(FaxGeometry, PagesAtTheirSizeCentredOrScaledToFit) {
  struct Case {
    double width, height;  // inches
    FaxMode mode;
    FaxPlacement expected;  // left, width, height
  } cases[] = {
      {595.28 / 72, 841.89 / 72, FaxMode::kFine, {20, 1687, 2292}},       // A4
      {595.28 / 72, 841.89 / 72, FaxMode::kStandard, {20, 1687, 1146}},   // A4
      {595.28 / 72, 841.89 / 72, FaxMode::kSuperfine, {20, 1687, 4572}},  // A4
      {8.5, 11, FaxMode::kFine, {0, 1728, 2149}},                         // Letter, scaled
      {17, 11, FaxMode::kFine, {0, 1728, 1074}},                          // tabloid, turned
      {2, 0.001, FaxMode::kStandard, {660, 408, 1}},                      // a sliver
  };
  for (const Case& c : cases) {
    FaxPlacement got = PlaceOnFax(c.width, c.height, c.mode);
    EXPECT_EQ(got.nLeft, c.expected.nLeft) << c.width << " x " << c.height;
    EXPECT_EQ(got.nWidth, c.expected.nWidth) << c.width << " x " << c.height;
    EXPECT_EQ(got.nHeight, c.expected.nHeight) << c.width << " x " << c.height;
  }
  // Both numbers must fit a mode; 200 x 200 is close to fine but is not taken for it.
  EXPECT_EQ(FaxModeOfResolution(204, 196), FaxMode::kFine);
  EXPECT_EQ(FaxModeOfResolution(200, 200), FaxMode::kNone);
}

TEST(FaxPage, BilevelPageCentredAndResampled) {
  // A 200-dpi page of 1700 x 100, its left half black: at fine, 1734
  // pixels would not fit, so it fills the line, its left half black still.
  Picture picture;
  picture.resolution = Resolution{200, 200};
  AllocatePageBits(1700, 100, true, &picture.bitmap);
  for (int r = 0; r < 100; ++r) {
    // 850 pixels are 106 full bytes and two more pixels, which are the two high bits of 0xC0.
    std::fill_n(picture.bitmap.bits.begin() + r * BitmapRowBytes(1700), 850 / 8, 0xFF);
    picture.bitmap.bits[size_t(r) * BitmapRowBytes(1700) + 850 / 8] = 0xC0;
  }
  ASSERT_EQ(FitToFax(FaxMode::kFine, std::nullopt, kDefaultMaxPixels, &picture), "");
  EXPECT_EQ(picture.bitmap.nWidth, kFaxWidth);
  EXPECT_EQ(picture.bitmap.nHeight, 98);  // 0.5 inch at 196 lines, scaled by 1728/1734
  // The page carries the nominal resolution of the mode although it was shrunk to fit, unlike
  // RenderedSize, which reports the shrunken one.
  EXPECT_EQ(picture.resolution.xDpi, 204);
  EXPECT_EQ(picture.resolution.yDpi, 196);
  for (int r = 0; r < picture.bitmap.nHeight; ++r) {
    const uint8_t* pRow = picture.bitmap.bits.data() + size_t(r) * BitmapRowBytes(kFaxWidth);
    EXPECT_NEAR(BlackPixels(pRow, kFaxWidth), 864, 1) << "row " << r;
  }
}

TEST(FaxPage, GreyPageDitheredUnlessAThresholdIsChosen) {
  Picture grey;
  grey.resolution = Resolution{100, 100};
  grey.raster = Raster{RasterKind::kGrey, 400, 400, std::vector<uint8_t>(400 * 400, 128), {}};
  // Copied before the first call, because FitToFax changes the picture in place.
  Picture cut = grey;
  ASSERT_EQ(FitToFax(FaxMode::kFine, std::nullopt, kDefaultMaxPixels, &grey), "");
  // Grey 128 lies below 129, so every pixel of the page turns black, where dithering blackens
  // about half.
  ASSERT_EQ(FitToFax(FaxMode::kFine, BilevelMethod{129, false}, kDefaultMaxPixels, &cut), "");
  ASSERT_EQ(grey.bitmap.nHeight, 784);
  int nDithered = 0;
  int nCut = 0;
  for (int r = 0; r < 784; ++r) {
    nDithered +=
        BlackPixels(grey.bitmap.bits.data() + size_t(r) * BitmapRowBytes(kFaxWidth), kFaxWidth);
    nCut += BlackPixels(cut.bitmap.bits.data() + size_t(r) * BitmapRowBytes(kFaxWidth), kFaxWidth);
  }
  // Whole lines of 1728 pixels were counted but the divisor is the page's own 816 x 784: the
  // margins beside it must stay white.
  EXPECT_NEAR(nDithered / (816.0 * 784), 0.5, 0.01);  // 4 inches at 204 dpi
  EXPECT_EQ(nCut, 816 * 784);
}

TEST(FaxPage, TooLongOrTooManyPixelsRefused) {
  Picture strip;
  strip.resolution = Resolution{1, 1};
  AllocatePageBits(1, 1000, true, &strip.bitmap);  // 1000 inches long
  // 1000 inches at 196 rows an inch are 196000 rows, far over the 65536 named in the message.
  EXPECT_NE(FitToFax(FaxMode::kFine, std::nullopt, kDefaultMaxPixels, &strip).find("65536"),
            std::string::npos);
  Picture page;
  page.resolution = Resolution{200, 200};
  AllocatePageBits(1700, 2200, true, &page.bitmap);
  // Fitted to the line, the page would have 1728 x 2149 pixels, about 3.7 million against a limit
  // of one million.
  EXPECT_NE(FitToFax(FaxMode::kFine, std::nullopt, 1000000, &page).find("more than the limit"),
            std::string::npos);
  EXPECT_EQ(page.bitmap.nWidth, 1700);  // left as it was
}

TEST(RenderedSize, CheckedFromTheBoxBeforeDrawing) {
  RenderJob job;
  int nWidth = 0;
  int nHeight = 0;
  Resolution res;
  // The box is in points, 72 to the inch: 612 x 792 is 8.5 x 11 inches. An empty string means
  // success.
  EXPECT_EQ(RenderedSize(612, 792, job, &nWidth, &nHeight, &res), "");
  EXPECT_EQ(nWidth, 1700);  // Letter at the default 200 dpi
  EXPECT_EQ(nHeight, 2200);
  job.resolution = Resolution{204, 98};
  EXPECT_EQ(RenderedSize(612, 792, job, &nWidth, &nHeight, &res), "");
  EXPECT_EQ(nWidth, 1734);
  EXPECT_EQ(nHeight, 1078);
  // The fax mode overrides the job's resolution: 98 rows an inch are still set, yet the height
  // comes out at fine's 196.
  job.fax = FaxMode::kFine;
  EXPECT_EQ(RenderedSize(612, 792, job, &nWidth, &nHeight, &res), "");
  EXPECT_EQ(nWidth, 1728);
  EXPECT_EQ(nHeight, 2149);
  EXPECT_NEAR(res.xDpi, 204 * 1728 / 1734.0, 1e-9);
  job.fax = FaxMode::kNone;
  job.nMaxPixels = 1000000;
  EXPECT_NE(RenderedSize(612, 792, job, &nWidth, &nHeight, &res).find("limit"), std::string::npos);
  // NaN compares false with everything, so a plain test for zero or less would let it through.
  for (double side : {0.0, -5.0, 1e12, std::nan("")}) {
    EXPECT_NE(RenderedSize(side, 792, job, &nWidth, &nHeight, &res), "") << side;
  }
  // The pixel limit of one million is exceeded here as well, but the message must be the one about
  // the side length.
  EXPECT_NE(RenderedSize(1e6, 1e6, job, &nWidth, &nHeight, &res).find("65536"), std::string::npos);
}

}  // namespace
}  // namespace quire_cli
