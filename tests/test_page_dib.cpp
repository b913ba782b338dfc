// The quire program's pages as the packed DIBs the library takes: made in the
// page's own memory (one copy), pixel for pixel what the page shows, either
// way up; and the pixel limit every image reader applies.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tools/formats/bitmap_dib.h"
#include "tools/formats/image.h"

namespace quire_cli {
namespace {

// Every bit comes from the seed, so equal arguments give equal pages whichever way the memory was
// set up. The random bits past the last pixel are masked off in each row's last byte, because the
// test below expects that margin to come out uniformly white.
Bitmap RandomPage(int nWidth, int nHeight, bool bReserved, unsigned nSeed) {
  Bitmap bitmap;
  if (bReserved) {
    AllocatePageBits(nWidth, nHeight, true, &bitmap);
  } else {
    bitmap.nWidth = nWidth;
    bitmap.nHeight = nHeight;
    bitmap.bits.assign(BitmapRowBytes(nWidth) * size_t(nHeight), 0);
  }
  std::mt19937 random(nSeed);
  size_t nbRow = BitmapRowBytes(nWidth);
  for (size_t i = 0; i < bitmap.bits.size(); ++i) {
    bitmap.bits[i] = static_cast<uint8_t>(random());
    if (i % nbRow == nbRow - 1) {
      bitmap.bits[i] &= BitmapLastByteMask(nWidth);
    }
  }
  return bitmap;
}

// Pixels run from the high bit down: x = 9 is byte 1, mask 0x40.
bool Bit(const uint8_t* pRow, int x) {
  return (pRow[x / 8] & (0x80 >> (x % 8))) != 0;
}

struct Shape {
  int nWidth;
  int nHeight;
};

class PageDib : public testing::TestWithParam<Shape> {};

TEST_P(PageDib, HoldsEveryPixelInThePagesOwnMemoryEitherWayUp) {
  const Shape shape = GetParam();
  for (bool bTopDown : {false, true}) {
    for (bool bReserved : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << shape.nWidth << " x " << shape.nHeight
                   << (bTopDown ? " top-down" : " bottom-up") << (bReserved ? ", reserved" : ""));
      Bitmap page = RandomPage(shape.nWidth, shape.nHeight, bReserved, shape.nWidth * 7919u);
      // The conversion takes the page by move, so the pixels to compare with are copied first and
      // the buffer's address is noted while the page still holds it.
      Bitmap original = page;
      const uint8_t* pMemory = page.bits.data();
      std::vector<uint8_t> dib = PackedDibFromBitmap(std::move(page), 3780, 7874, bTopDown);
      ASSERT_EQ(dib.size(), PackedDibBytes(shape.nWidth, shape.nHeight));
      if (bReserved) {
        EXPECT_EQ(dib.data(), pMemory) << "a second copy of the page was made";
      }
      BITMAPINFOHEADER header;
      std::memcpy(&header, dib.data(), sizeof header);
      EXPECT_EQ(header.biWidth, shape.nWidth);
      EXPECT_EQ(header.biHeight, bTopDown ? -shape.nHeight : shape.nHeight);
      EXPECT_EQ(header.biBitCount, 1);
      EXPECT_EQ(header.biXPelsPerMeter, 3780);
      EXPECT_EQ(header.biYPelsPerMeter, 7874);
      const uint8_t kTable[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
      EXPECT_EQ(std::memcmp(dib.data() + sizeof header, kTable, sizeof kTable), 0);
      // DIB rows are padded to 4 bytes: 33 pixels give 64 / 32 * 4 = 8 bytes, 32 pixels give 63 /
      // 32 * 4 = 4.
      size_t nbDibRow = (size_t(shape.nWidth) + 31) / 32 * 4;
      const uint8_t* pPixels = dib.data() + sizeof header + sizeof kTable;
      size_t nbRow = BitmapRowBytes(shape.nWidth);
      for (int y = 0; y < shape.nHeight; ++y) {
        // A bottom-up DIB stores the last row first, so with 4 rows page row 0 lies at DIB row 3.
        const uint8_t* pRow = pPixels + size_t(bTopDown ? y : shape.nHeight - 1 - y) * nbDibRow;
        const uint8_t* pSource = original.bits.data() + size_t(y) * nbRow;
        for (int x = 0; x < shape.nWidth; ++x) {
          // The bits must differ: a set bit in the page is black, while the colour table above
          // makes index 0 black and index 1 white.
          ASSERT_NE(Bit(pRow, x), Bit(pSource, x)) << "pixel " << x << ", " << y;
        }
        // The margin after the last pixel white, the padding bytes zero.
        for (int x = shape.nWidth; x < int(nbRow * 8); ++x) {
          ASSERT_TRUE(Bit(pRow, x)) << "margin bit " << x << " of row " << y;
        }
        for (size_t i = nbRow; i < nbDibRow; ++i) {
          ASSERT_EQ(pRow[i], 0) << "padding byte " << i << " of row " << y;
        }
      }
    }
  }
}

// Widths about the byte and the 4-byte row padding, heights odd and even.
INSTANTIATE_TEST_SUITE_P(Shapes, PageDib,
                         testing::Values(Shape{1, 1}, Shape{7, 2}, Shape{8, 3}, Shape{9, 4},
                                         Shape{31, 5}, Shape{32, 1}, Shape{33, 6}, Shape{65, 7},
                                         Shape{200, 64}));

TEST(PixelLimit, RefusesOnlyAboveTheLimitAndSaysSo) {
  EXPECT_EQ(ReadSettings{}.nMaxPixels, 1'000'000'000u);
  EXPECT_EQ(PixelLimitRefusal(19866, 28087, kDefaultMaxPixels), "");  // A0 at 600 dpi
  EXPECT_EQ(PixelLimitRefusal(65536, 65536, kDefaultMaxPixels),
            "65536 x 65536 is 4294967296 pixels, more than the limit of 1000000000 "
            "(--max-pixels raises it)");
  // 40 * 25 is exactly 1000 and passes, 41 * 25 is 1025 and does not: the limit itself is still
  // allowed.
  EXPECT_EQ(PixelLimitRefusal(40, 25, 1000), "");
  EXPECT_NE(PixelLimitRefusal(41, 25, 1000), "");
  EXPECT_NE(PixelLimitRefusal(1001, 1, 1000), "");
  // 65536 * 65536 is 2^32, which a 32-bit product would turn into 0, so the sides have to be
  // multiplied in a wider type.
  EXPECT_EQ(PixelLimitRefusal(65536, 65536, kLargestPagePixels), "");
  // Sides beyond a page's, as a TIFF header may state them, cannot wrap.
  EXPECT_NE(PixelLimitRefusal(0xFFFFFFFFu, 0xFFFFFFFFu, kLargestPagePixels), "");
}

}  // namespace
}  // namespace quire_cli
