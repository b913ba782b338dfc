// The DIB model: sizes, row addressing, pixel types, resolutions, creation.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "dib/dib.h"
#include "tests/support/test_support.h"

namespace {

using quire_test::Bytes;
using quire_test::Header;

TEST(DibSizes, RowColorTableImageAndTotalBytes) {
  struct Case {
    int nBits, nWidth, nHeight;
    int64_t nRow, nTable, nImage, nTotal;
  };
  // Rows are padded to 4 bytes: 33 pixels of 1 bit need 5 bytes and take 8. The total adds the
  // 40-byte header and the table, here 40 + 8 + 8 = 56.
  const Case cases[] = {
      {1, 1, 1, 4, 8, 4, 52},
      {1, 32, 1, 4, 8, 4, 52},
      {1, 33, 1, 8, 8, 8, 56},
      {24, 3, 1, 12, 0, 12, 52},
      {8, 0, 5, 0, 1024, 0, 1064},
      {1, 3, 2, 4, 8, 8, 56},
      {4, 3, 2, 4, 64, 8, 112},
      {8, 3, 2, 4, 1024, 8, 1072},
      {15, 3, 2, 8, 12, 16, 68},
      {16, 3, 2, 8, 12, 16, 68},
      {24, 3, 2, 12, 0, 24, 64},
      {32, 3, 2, 12, 0, 24, 64},
      {48, 3, 2, 20, 0, 40, 80},
      {48, 3, -2, 20, 0, 40, 80},  // the row order does not change the size
      // Sizes beyond 32 bits come out whole.
      {32, 65536, 65536, 262144, 0, 17179869184, 17179869224},
      {1, 32, INT_MIN, 4, 8, 8589934592, 8589934640},
      {48, INT_MAX, 1, 12884901884, 0, 12884901884, 12884901924},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nBits << " bits " << c.nWidth << " x " << c.nHeight);
    // The last cases need 64-bit arithmetic throughout. INT_MIN rows count as 2^31, and at 4 bytes
    // each they make 8589934592 bytes.
    EXPECT_EQ(quire::DibRowBytes(c.nBits, c.nWidth), c.nRow);
    EXPECT_EQ(quire::DibColorTableBytesFor(c.nBits), c.nTable);
    EXPECT_EQ(quire::DibImageBytes(c.nBits, c.nWidth, c.nHeight), c.nImage);
    EXPECT_EQ(quire::DibTotalBytes(c.nBits, c.nWidth, c.nHeight), c.nTotal);
  }
}

// A header of the given fields followed by enough zero bytes for any table.
Bytes DibWith(int nBits, int nWidth, int nHeight, uint32_t nCompression = 0, uint32_t nClrUsed = 0,
              uint32_t nHeaderBytes = 40) {
  // 1024 bytes hold the largest table, 256 entries of 4 bytes; the 64 after them stand for pixels.
  Bytes dib(nHeaderBytes + 1024 + 64, 0);
  BITMAPINFOHEADER* pbi = Header(dib);
  // The table is found through biSize, so it must be set before anything is written to the table.
  pbi->biSize = nHeaderBytes;
  pbi->biWidth = nWidth;
  pbi->biHeight = nHeight;
  pbi->biPlanes = 1;
  pbi->biBitCount = static_cast<uint16_t>(nBits);
  pbi->biCompression = nCompression;
  pbi->biClrUsed = nClrUsed;
  return dib;
}

TEST(DibHeader, ColorCountAndTableBytes) {
  // A nonzero biClrUsed replaces the count that follows from the depth: 8 bits give 256 colors, or
  // 7 when 7 are used. Above 8 bits the count is 0 unless biClrUsed gives one.
  struct Case {
    int nBits;
    uint32_t nCompression, nClrUsed;
    int64_t nColors, nTableBytes;
  };
  // Masks are named by the low byte of biCompression alone.
  const Case cases[] = {
      {1, 0, 0, 2, 8},   {4, 0, 0, 16, 64}, {8, 0, 0, 256, 1024},   {8, 0, 7, 7, 28},
      {24, 0, 0, 0, 0},  {24, 0, 2, 2, 8},  {16, 0, 0, 0, 0},       {16, 3, 0, 0, 12},
      {32, 3, 0, 0, 12}, {8, 3, 5, 5, 12},  {24, 0x1203, 0, 0, 12}, {24, 0x0300, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nBits << " bits, compression " << c.nCompression << ", "
                                    << c.nClrUsed << " used");
    Bytes dib = DibWith(c.nBits, 3, 2, c.nCompression, c.nClrUsed);
    EXPECT_EQ(quire::BmiColorCount(Header(dib)), c.nColors);
    // With masks the table is 12 bytes whatever the color count says: 8 bits with 5 colors used
    // gives 5 colors but 12 bytes, not 20.
    EXPECT_EQ(quire::BmiColorTableBytes(Header(dib)), c.nTableBytes);
  }
}

TEST(DibHeader, RowCountIsTheMagnitudeOfTheHeight) {
  const struct {
    int32_t nHeight;
    // 64 bits wide because the magnitude of INT_MIN, 2147483648, does not fit in 32 signed bits.
    int64_t nRows;
  } cases[] = {{5, 5}, {-5, 5}, {0, 0}, {INT_MAX, INT_MAX}, {INT_MIN, 2147483648}};
  for (const auto& c : cases) {
    Bytes dib = DibWith(1, 3, c.nHeight);
    EXPECT_EQ(quire::BmiRowCount(Header(dib)), c.nRows) << c.nHeight;
  }
}

TEST(DibHeader, RowPtrCountsFromTheTopEitherWay) {
  struct Case {
    int nBits, nWidth, nHeight;
    uint32_t nCompression, nClrUsed, nHeaderBytes;
    int nRow;
    ptrdiff_t nOffset;  // from the first byte of the header
  };
  // A positive height stores the bottom row first, so row 0 of 2 lies one stride past the table,
  // at 48 + 4. A negative height stores the top row first, and row 0 is at 48.
  const Case cases[] = {
      {1, 3, 2, 0, 0, 40, 0, 48 + 4},        {1, 3, 2, 0, 0, 40, 1, 48},
      {1, 3, -2, 0, 0, 40, 0, 48},           {1, 3, -2, 0, 0, 40, 1, 48 + 4},
      {24, 3, 3, 0, 0, 40, 0, 40 + 24},       // stride 12, no table
      {8, 5, -3, 0, 7, 44, 2, 44 + 28 + 16},  // a longer header, 7 entries, stride 8
      {16, 2, 2, 3, 9, 40, 0, 40 + 12 + 4},   // masks, whatever biClrUsed says
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.nBits << " bits, height " << c.nHeight << ", row " << c.nRow);
    Bytes dib = DibWith(c.nBits, c.nWidth, c.nHeight, c.nCompression, c.nClrUsed, c.nHeaderBytes);
    EXPECT_EQ(quire::BmiColorTable(Header(dib)), dib.data() + c.nHeaderBytes);
    EXPECT_EQ(quire::BmiRowPtr(Header(dib), c.nRow), dib.data() + c.nOffset);
  }
}

void PutEntry(Bytes& dib, int nIndex, uint8_t nBlue, uint8_t nGreen, uint8_t nRed,
              uint8_t nReserved = 0) {
  // Entries are 4 bytes in the order blue, green, red, reserved. The address comes from the
  // header, which must be filled in already.
  uint8_t* pEntry = quire::BmiColorTable(Header(dib)) + 4 * nIndex;
  pEntry[0] = nBlue;
  pEntry[1] = nGreen;
  pEntry[2] = nRed;
  pEntry[3] = nReserved;
}

void PutGrayRamp(Bytes& dib, int nEntries, uint8_t nReserved = 0) {
  for (int i = 0; i < nEntries; ++i) {
    // Spreads 0 to 255 evenly: 16 entries step by 17, so entry 3 is 51, and 256 entries give each
    // index itself. At least 2 entries are needed, or the divisor is 0.
    auto nLevel = static_cast<uint8_t>(i * 255 / (nEntries - 1));
    PutEntry(dib, i, nLevel, nLevel, nLevel, nReserved);
  }
}

void PutMasks(Bytes& dib, uint32_t nRed, uint32_t nGreen, uint32_t nBlue) {
  // Three 32-bit words in the order red, green, blue, lying where a color table would otherwise
  // start.
  uint8_t* pMasks = quire::BmiColorTable(Header(dib));
  std::memcpy(pMasks, &nRed, 4);
  std::memcpy(pMasks + 4, &nGreen, 4);
  std::memcpy(pMasks + 8, &nBlue, 4);
}

TEST(DibPixelType, FromBitCountTableAndTag) {
  struct Case {
    const char* pszName;
    Bytes dib;
    int nType;
  };
  std::vector<Case> cases;
  // Takes the DIB by value, so a caller's buffer can be copied and altered for the next case
  // without changing one already added.
  auto add = [&](const char* pszName, Bytes dib, int nType) {
    cases.push_back({pszName, std::move(dib), nType});
  };

  Bytes bw = DibWith(1, 8, 1);
  PutEntry(bw, 0, 0xFF, 0xFF, 0xFF);
  PutEntry(bw, 1, 0, 0, 0);
  add("1 bit, white then black", bw, quire::PT_BW);
  Bytes bwColour = DibWith(1, 8, 1);
  // Entry 0 is red and entry 1 stays black from the zero fill. A 1-bit DIB is PT_BW whatever its
  // two colors are.
  PutEntry(bwColour, 0, 0x00, 0x00, 0xFF);
  add("1 bit, red and black", bwColour, quire::PT_BW);

  Bytes gray8 = DibWith(8, 8, 1);
  PutGrayRamp(gray8, 256);
  add("8 bits, identity grays", gray8, quire::PT_GRAY);
  Bytes gray8Reserved = DibWith(8, 8, 1);
  // The reserved byte takes no part in deciding whether an entry is gray.
  PutGrayRamp(gray8Reserved, 256, 0x7F);
  add("8 bits, grays with reserved bytes set", gray8Reserved, quire::PT_GRAY);
  Bytes palette8 = gray8;
  // One level of difference in one channel is enough to make the whole table a palette.
  PutEntry(palette8, 200, 200, 201, 200);
  add("8 bits, one entry not gray", palette8, quire::PT_PALETTE);
  Bytes palette8Last = gray8;
  // The odd entry is the last one, so a scan that stops early would miss it.
  PutEntry(palette8Last, 255, 255, 255, 254);
  add("8 bits, last entry not gray", palette8Last, quire::PT_PALETTE);
  Bytes gray8Reversed = DibWith(8, 8, 1, 0, 3);
  PutEntry(gray8Reversed, 0, 9, 9, 9);
  PutEntry(gray8Reversed, 1, 3, 3, 3);
  PutEntry(gray8Reversed, 2, 7, 7, 7);
  add("8 bits, 3 grays in any order", gray8Reversed, quire::PT_GRAY);
  Bytes gray4 = DibWith(4, 8, 1);
  PutGrayRamp(gray4, 16);
  add("4 bits, 16 grays", gray4, quire::PT_GRAY);
  Bytes palette4 = gray4;
  PutEntry(palette4, 3, 0, 0x80, 0);
  add("4 bits, one green entry", palette4, quire::PT_PALETTE);

  Bytes rgb16 = DibWith(16, 8, 1, 3);
  PutMasks(rgb16, 0xF800, 0x07E0, 0x001F);
  add("16 bits, 565 masks", rgb16, quire::PT_RGB);
  Bytes gray16 = DibWith(16, 8, 1, 3);
  PutMasks(gray16, 0xFFFF, 0xFFFF, 0xFFFF);
  add("16 bits, equal masks", gray16, quire::PT_GRAY);
  Bytes gray16Rgb = DibWith(16, 8, 1, 0);
  // The first two words decide by themselves: they are equal, so the result is gray although the
  // third differs and biCompression does not announce masks.
  PutMasks(gray16Rgb, 0x1234, 0x1234, 0);
  add("16 bits BI_RGB, first two words equal", gray16Rgb, quire::PT_GRAY);
  Bytes rgb15 = DibWith(15, 8, 1, 3);
  PutMasks(rgb15, 0x7C00, 0x03E0, 0x001F);
  add("15 bits, 555 masks", rgb15, quire::PT_RGB);

  add("24 bits", DibWith(24, 8, 1), quire::PT_RGB);
  add("24 bits tagged", DibWith(24, 8, 1, 5), quire::PT_CMY);
  // The tag is the low byte of biCompression: 0xAB05 counts as 5.
  add("24 bits tagged, upper bits set", DibWith(24, 8, 1, 0xAB05), quire::PT_CMY);
  add("48 bits", DibWith(48, 8, 1), quire::PT_RGB);
  add("48 bits tagged", DibWith(48, 8, 1, 5), quire::PT_CMY);
  add("32 bits", DibWith(32, 8, 1), quire::PT_RGB);
  add("32 bits with masks", DibWith(32, 8, 1, 3), quire::PT_RGB);
  // The same tag means four inks at 32 bits, where 24 and 48 bits give PT_CMY.
  add("32 bits tagged", DibWith(32, 8, 1, 5), quire::PT_CMYK);
  // Depths outside the supported set give -1 instead of the nearest type.
  for (int nBits : {0, 2, 3, 5, 7, 9, 12, 14, 17, 23, 25, 31, 33, 47, 49, 64}) {
    add("no pixel type", DibWith(nBits, 8, 1), -1);
  }

  for (Case& c : cases) {
    EXPECT_EQ(quire::BmiPixelType(Header(c.dib)), c.nType)
        << c.pszName << " (" << Header(c.dib)->biBitCount << " bits)";
  }
}

TEST(DibPixelType, NoTableIsNotGray) {
  Bytes dib = DibWith(24, 8, 1);
  // Without entries there is no color that is not gray, yet the answer must be 0.
  EXPECT_EQ(quire::BmiHasGrayPalette(Header(dib)), 0);
}

TEST(DibResolution, ConvertsBothWays) {
  const struct {
    int nPelsPerMeter;
    // Results are rounded to the nearest whole number: 19 per meter is 0.48 dpi and gives 0, while
    // 20 is 0.51 and gives 1.
    int nDpi;
  } toDpi[] = {{11811, 300}, {3780, 96}, {2835, 72}, {7992, 203},     {8012, 204},
               {19, 0},      {20, 1},    {0, 0},     {2580118, 65535}};
  for (const auto& c : toDpi) {
    EXPECT_EQ(quire::DpiFromPelsPerMeter(c.nPelsPerMeter), c.nDpi) << c.nPelsPerMeter;
  }
  const struct {
    double dpi;
    int nPelsPerMeter;
  } fromDpi[] = {{300, 11811}, {200, 7874}, {96, 3780}, {72, 2835}, {0, 0}, {65535, 2580118}};
  for (const auto& c : fromDpi) {
    // Rounded to nearest here too: 96 dpi is 3779.5 per meter and becomes 3780.
    EXPECT_EQ(quire::PelsPerMeterFromDpi(c.dpi), c.nPelsPerMeter) << c.dpi;
  }
}

// Unfilled means the block has room for a table whose content the test does not check; None means
// there is no table at all.
enum class Table { None, Gray, GrayMasks, Unfilled };

TEST(DibCreate, SettlesBitCountAndWritesHeaderAndTable) {
  struct Case {
    int nBitsGiven;
    int nBits;
    size_t nBlock;
    uint32_t nCompression;
    Table table;
  };
  // 2 and 3 bits become 4, 5 and 7 become 8, 15 becomes 16, and the other unsupported counts
  // become 24. The gray table is expected just where the count was asked for exactly. Block sizes
  // are header, table and two rows: 4 bits give 40 + 64 + 8 = 112.
  const Case cases[] = {
      {-1, 24, 64, 0, Table::None},      {0, 24, 64, 0, Table::None},
      {1, 1, 56, 0, Table::Gray},        {2, 4, 112, 0, Table::Unfilled},
      {3, 4, 112, 0, Table::Unfilled},   {4, 4, 112, 0, Table::Gray},
      {5, 8, 1072, 0, Table::Unfilled},  {7, 8, 1072, 0, Table::Unfilled},
      {8, 8, 1072, 0, Table::Gray},      {9, 24, 64, 0, Table::None},
      {12, 24, 64, 0, Table::None},      {15, 16, 68, 3, Table::Unfilled},
      {16, 16, 68, 3, Table::GrayMasks}, {17, 24, 64, 0, Table::None},
      {24, 24, 64, 0, Table::None},      {25, 24, 64, 0, Table::None},
      {32, 32, 64, 0, Table::None},      {33, 24, 64, 0, Table::None},
      {48, 48, 80, 0, Table::None},      {64, 24, 64, 0, Table::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "DibCreate(" << c.nBitsGiven << ", 3, 2)");
    DibHandle hdib = quire::DibCreate(c.nBitsGiven, 3, 2);
    ASSERT_NE(hdib, nullptr);
    EXPECT_EQ(GlobalSize(hdib), c.nBlock);
    auto* pbi = static_cast<BITMAPINFOHEADER*>(GlobalLock(hdib));
    ASSERT_NE(pbi, nullptr);
    EXPECT_EQ(pbi->biSize, 40u);
    EXPECT_EQ(pbi->biWidth, 3);
    EXPECT_EQ(pbi->biHeight, 2);
    EXPECT_EQ(pbi->biPlanes, 1);
    EXPECT_EQ(pbi->biBitCount, c.nBits);
    EXPECT_EQ(pbi->biCompression, c.nCompression);
    EXPECT_EQ(pbi->biSizeImage, static_cast<uint32_t>(quire::DibImageBytes(c.nBits, 3, 2)));
    EXPECT_EQ(pbi->biXPelsPerMeter, 0);
    EXPECT_EQ(pbi->biYPelsPerMeter, 0);
    // 0 stands for the full table of the depth, which is what BmiColorCount makes of it.
    EXPECT_EQ(pbi->biClrUsed, 0u);
    EXPECT_EQ(pbi->biClrImportant, 0u);
    const uint8_t* pTable = quire::BmiColorTable(pbi);
    if (c.table == Table::Gray) {
      int nEntries = 1 << c.nBits;
      for (int i = 0; i < nEntries; ++i) {
        auto nLevel = static_cast<uint8_t>(i * 255 / (nEntries - 1));
        const uint8_t expected[4] = {nLevel, nLevel, nLevel, 0};
        ASSERT_EQ(std::memcmp(pTable + 4 * i, expected, 4), 0) << "entry " << i;
      }
      // The 1-bit table is a gray ramp too, black then white, but that depth is reported as PT_BW.
      EXPECT_EQ(quire::BmiPixelType(pbi), c.nBits == 1 ? quire::PT_BW : quire::PT_GRAY);
    }
    if (c.table == Table::GrayMasks) {
      // Three masks of 0x0000FFFF, low byte first. Being equal, they make the 16-bit DIB gray.
      const uint8_t expected[12] = {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
      EXPECT_EQ(std::memcmp(pTable, expected, 12), 0);
      EXPECT_EQ(quire::BmiPixelType(pbi), quire::PT_GRAY);
    }
    // The header and table pointers come from the lock, so they are not used after this.
    GlobalUnlock(hdib);
    GlobalFree(hdib);
  }
}

TEST(DibCreate, WidthOrHeightBelowOneGivesNoPixels) {
  const struct {
    int nWidth, nHeight;
  } cases[] = {{-3, 2}, {3, -2}, {0, 2}, {3, 0}, {INT_MIN, INT_MIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nWidth << " x " << c.nHeight);
    DibHandle hdib = quire::DibCreate(1, c.nWidth, c.nHeight);
    ASSERT_NE(hdib, nullptr);
    // The header and the two-entry table are still there: 40 + 8 bytes, with no pixels.
    EXPECT_EQ(GlobalSize(hdib), 48u);
    auto* pbi = static_cast<BITMAPINFOHEADER*>(GlobalLock(hdib));
    EXPECT_EQ(pbi->biWidth, c.nWidth > 0 ? c.nWidth : 0);
    // A negative height becomes 0 and not its magnitude, so DibCreate makes no top-down DIB. The
    // other dimension keeps its value when it is positive.
    EXPECT_EQ(pbi->biHeight, c.nHeight > 0 ? c.nHeight : 0);
    EXPECT_EQ(pbi->biSizeImage, 0u);
    GlobalUnlock(hdib);
    GlobalFree(hdib);
  }
}

TEST(DibCreate, SizeBeyondSigned32BitsGivesNull) {
  const struct {
    // Sizes must be computed in 64 bits before they are compared. The last case has rows of
    // 715827883 * 3 = 2147483649 bytes, which would wrap to a negative number in 32 signed bits.
    int nBits, nWidth, nHeight;
  } cases[] = {
      {32, 65536, 8192},      // 2^31 + 40 bytes
      {8, 65536, 32768},      // 2^31 + 1064 bytes
      {48, 65536, 65536},     // 24 GiB
      {1, INT_MAX, INT_MAX},  // far beyond
      {24, 715827883, 1},     // one row alone is over 2 GiB
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quire::DibCreate(c.nBits, c.nWidth, c.nHeight), nullptr)
        << c.nBits << " bits " << c.nWidth << " x " << c.nHeight;
  }
}

}  // namespace
