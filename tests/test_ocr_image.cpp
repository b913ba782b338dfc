// The image the OCR engine is handed for a bilevel page: square pixels at the
// page's horizontal resolution, fax rows stretched by area, specks gone and
// rows lost to white filled in on fine pages (not on standard ones, whose
// strokes are one row), and engine rows mapped back to the page's.
#include <gtest/gtest.h>

#include <utility>

#include "tools/formats/ocr_image.h"

namespace quire_cli {
namespace {

Picture BlankPage(int nWidth, int nHeight, double xDpi, double yDpi) {
  Picture picture;
  picture.bitmap =
      Bitmap{nWidth, nHeight, std::vector<uint8_t>(BitmapRowBytes(nWidth) * size_t(nHeight), 0)};
  picture.resolution = Resolution{xDpi, yDpi};
  return picture;
}

void Blacken(Picture* pPicture, int nLeft, int nTop, int nRight, int nBottom) {
  Bitmap& bitmap = pPicture->bitmap;
  for (int y = nTop; y < nBottom; ++y) {
    for (int x = nLeft; x < nRight; ++x) {
      bitmap.bits[BitmapRowBytes(bitmap.nWidth) * size_t(y) + size_t(x / 8)] |=
          uint8_t(0x80 >> (x % 8));
    }
  }
}

uint8_t Grey(const EngineImage& image, int x, int y) {
  return image.grey[size_t(image.nWidth) * size_t(y) + size_t(x)];
}

TEST(OcrImage, StandardRowsAreDoubledAndKeepOneRowStrokes) {
  Picture page = BlankPage(40, 50, 204, 98);
  Blacken(&page, 5, 10, 30, 11);  // a one-row stroke, as a standard page's are
  Blacken(&page, 2, 20, 3, 21);   // a lone pixel
  EngineImage image = EngineImageOf(page);
  EXPECT_EQ(image.nWidth, 40);
  EXPECT_EQ(image.nHeight, 104);  // 50 rows at 98 dpi are 104 at 204
  EXPECT_EQ(image.nDpi, 204);
  // Each engine row is the average of the page rows it covers: black where
  // it lies within a black row, white where it meets none, grey between.
  auto expected = [&](int y, int nBlackRow) {
    double top = y / image.rowsPerPageRow;
    double bottom = (y + 1) / image.rowsPerPageRow;
    if (top >= nBlackRow && bottom <= nBlackRow + 1 + 1e-9) {
      return 0;
    }
    return bottom <= nBlackRow + 1e-9 || top >= nBlackRow + 1 ? 255 : -1;
  };
  int nBlackRows = 0;
  for (int y = 0; y < image.nHeight; ++y) {
    for (auto [x, nRow] : {std::pair{10, 10}, std::pair{2, 20}}) {
      int nExpected = expected(y, nRow);
      if (nExpected >= 0) {
        EXPECT_EQ(Grey(image, x, y), nExpected) << "row " << y;
      } else {
        EXPECT_GT(Grey(image, x, y), 0) << "row " << y;
        EXPECT_LT(Grey(image, x, y), 255) << "row " << y;
      }
    }
    nBlackRows += Grey(image, 10, y) == 0 ? 1 : 0;
  }
  EXPECT_GE(nBlackRows, 1);  // the stroke survives, at least a row of it black
  EXPECT_EQ(PageRowOf(image, 104, 50, true), 50);
  EXPECT_EQ(PageRowOf(image, 23, 50, true), 12);  // rounded up: the row holding its end
}

TEST(OcrImage, FinePagesLoseSpecksAndGetLostRowsBack) {
  Picture page = BlankPage(64, 196, 204, 196);
  Blacken(&page, 40, 60, 41, 61);  // a speck
  Blacken(&page, 50, 60, 51, 61);  // and a pair of them
  Blacken(&page, 51, 61, 52, 62);
  Blacken(&page, 10, 100, 50, 103);  // a stroke three rows thick, its middle row lost
  Blacken(&page, 0, 30, 64, 31);     // a one-row line is kept
  page.bitmap.bits[BitmapRowBytes(64) * 101 + 2] = 0;  // pixels 16 to 23 of row 101
  EngineImage image = EngineImageOf(page);
  EXPECT_EQ(image.nHeight, 204);
  auto at = [&](int x, int nPageRow) {  // the engine row about the page row's middle
    return Grey(image, x, int((nPageRow + 0.5) * image.rowsPerPageRow));
  };
  EXPECT_EQ(at(40, 60), 255);
  EXPECT_EQ(at(50, 60), 255);
  EXPECT_EQ(at(51, 61), 255);
  for (int x = 10; x < 50; ++x) {
    EXPECT_EQ(at(x, 101), 0) << "hole at " << x;
  }
  EXPECT_LT(at(32, 30), 128);
  EXPECT_EQ(at(9, 101), 255);  // beside the stroke nothing is added
}

TEST(OcrImage, SquarePagesAreTheirPixels) {
  Picture page = BlankPage(17, 9, 0, 0);  // unknown: the default, square
  Blacken(&page, 3, 2, 9, 7);
  EngineImage image = EngineImageOf(page);
  ASSERT_EQ(image.nHeight, 9);
  EXPECT_EQ(image.nDpi, kDefaultDpi);
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 17; ++x) {
      bool bInside = x >= 3 && x < 9 && y >= 2 && y < 7;
      EXPECT_EQ(Grey(image, x, y), bInside ? 0 : 255) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace quire_cli
