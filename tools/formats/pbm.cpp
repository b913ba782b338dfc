// Reading and writing PBM images. Every input is taken as hostile: the sizes
// are bounded before anything is allocated, and memory grows only with the
// data actually read, so a header that promises a huge image costs nothing.
#include "tools/formats/pbm.h"

#include <cstdlib>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "tools/formats/image.h"

namespace quire_cli {
namespace {

bool IsPbmSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips white space and comments ('#' to the end of the line) and returns the
// next character, or EOF. The first comment's text goes to pComment, when
// given, kept to a short line.
int NextSignificant(FILE* pFile, std::string* pComment = nullptr) {
  constexpr size_t kMaxComment = 80;
  for (;;) {
    int c = std::getc(pFile);
    if (c == '#') {
      bool bKeep = pComment != nullptr && pComment->empty();
      do {
        c = std::getc(pFile);
        if (bKeep && c != EOF && c != '\n' && c != '\r' && pComment->size() < kMaxComment) {
          *pComment += static_cast<char>(c);
        }
      } while (c != EOF && c != '\n' && c != '\r');
    }
    if (c == EOF || !IsPbmSpace(c)) {
      return c;
    }
  }
}

std::string ReadError(FILE* pFile, const std::string& what) {
  if (std::ferror(pFile)) {
    return std::string("read error: ") + std::strerror(errno);
  }
  return what;
}

// Reads one decimal size of the header and the single white-space character
// that ends it. The value is capped just above nMaxSide while it is read, so
// no digit string can overflow.
std::string ReadSide(FILE* pFile, const char* pszName, int nMaxSide, int* pValue,
                     std::string* pComment) {
  int c = NextSignificant(pFile, pComment);
  if (c < '0' || c > '9') {
    return ReadError(pFile, std::string("no ") + pszName + " in the PBM header");
  }
  int64_t nValue = 0;
  for (; c >= '0' && c <= '9'; c = std::getc(pFile)) {
    nValue = std::min<int64_t>(nValue * 10 + (c - '0'), int64_t{nMaxSide} + 1);
  }
  if (!IsPbmSpace(c)) {
    return ReadError(pFile, std::string("malformed ") + pszName + " in the PBM header");
  }
  if (nValue < 1 || nValue > nMaxSide) {
    return std::string("image ") + pszName + " must be 1 to " + std::to_string(nMaxSide);
  }
  *pValue = static_cast<int>(nValue);
  return {};
}

std::string RowsMissing(FILE* pFile, int nRow, int nHeight) {
  return ReadError(pFile, "image data ends in row " + std::to_string(nRow + 1) + " of " +
                              std::to_string(nHeight));
}

// The rows are added as they are read, so memory grows only with the data a
// file holds, whatever its header claims.
std::string ReadRawRows(FILE* pFile, Bitmap* pBitmap) {
  size_t nbRow = BitmapRowBytes(pBitmap->nWidth);
  uint8_t nLastByteMask = BitmapLastByteMask(pBitmap->nWidth);
  for (int r = 0; r < pBitmap->nHeight; ++r) {
    size_t nStart = pBitmap->bits.size();
    pBitmap->bits.resize(nStart + nbRow);
    if (std::fread(pBitmap->bits.data() + nStart, 1, nbRow, pFile) != nbRow) {
      return RowsMissing(pFile, r, pBitmap->nHeight);
    }
    pBitmap->bits.back() &= nLastByteMask;
  }
  return {};
}

std::string ReadPlainRows(FILE* pFile, Bitmap* pBitmap) {
  size_t nbRow = BitmapRowBytes(pBitmap->nWidth);
  for (int r = 0; r < pBitmap->nHeight; ++r) {
    size_t nStart = pBitmap->bits.size();
    pBitmap->bits.resize(nStart + nbRow, 0);
    uint8_t* pRow = pBitmap->bits.data() + nStart;
    for (int x = 0; x < pBitmap->nWidth; ++x) {
      int c = NextSignificant(pFile);
      if (c == EOF) {
        return RowsMissing(pFile, r, pBitmap->nHeight);
      }
      if (c != '0' && c != '1') {
        return "unexpected character in plain PBM data";
      }
      if (c == '1') {
        pRow[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  return {};
}

// The resolution quire itself notes in the images it writes: "# 204x196 dpi".
Resolution ResolutionFromComment(const std::string& comment) {
  int nX = 0;
  int nY = 0;
  char szUnit[4] = {};
  if (std::sscanf(comment.c_str(), " %6dx%6d %3s", &nX, &nY, szUnit) == 3 &&
      std::strcmp(szUnit, "dpi") == 0 && nX > 0 && nY > 0) {
    return Resolution{double(nX), double(nY)};
  }
  return {};
}

// Between the images of one file netpbm allows white space; anything else
// after the last image is not taken for another one.
bool AnotherImageFollows(FILE* pFile) {
  int c = std::getc(pFile);
  while (c != EOF && IsPbmSpace(c)) {
    c = std::getc(pFile);
  }
  if (c != 'P') {
    return false;
  }
  int c1 = std::getc(pFile);
  return c1 >= '1' && c1 <= '7' && std::fseek(pFile, -2, SEEK_CUR) == 0;
}

struct PbmHeader {
  bool bPlain = false;
  int nWidth = 0;
  int nHeight = 0;
};

// Reads the magic number and the sizes, each 1 to kMaxPageSide; the first
// comment goes to pComment.
std::string ReadPbmHeader(FILE* pFile, PbmHeader* pHeader, std::string* pComment) {
  int c0 = std::getc(pFile);
  int c1 = c0 == EOF ? EOF : std::getc(pFile);
  if (c0 == EOF) {
    return ReadError(pFile, "empty file");
  }
  if (c0 != 'P' || (c1 != '1' && c1 != '4')) {
    if (c0 == 'P' && c1 != EOF && std::strchr("2356", c1) != nullptr) {
      return "a gray or colour netpbm image; only bilevel PBM images (P1, P4) are accepted";
    }
    return ReadError(pFile, "not a PBM image");
  }
  pHeader->bPlain = c1 == '1';
  std::string error = ReadSide(pFile, "width", kMaxPageSide, &pHeader->nWidth, pComment);
  return error.empty() ? ReadSide(pFile, "height", kMaxPageSide, &pHeader->nHeight, pComment)
                       : error;
}

}  // namespace

std::string ReadPbmPictures(FILE* pFile, const ReadSettings& settings, const PictureSink& sink) {
  for (int nImage = 0;; ++nImage) {
    Picture picture;
    PbmHeader header;
    std::string comment;
    std::string error = ReadPbmHeader(pFile, &header, &comment);
    bool bNamePage = nImage > 0;  // a file of one image needs no page number
    if (error.empty()) {
      error =
          PixelLimitRefusal(uint32_t(header.nWidth), uint32_t(header.nHeight), settings.nMaxPixels);
      bNamePage |= !error.empty();
    }
    if (error.empty()) {
      AllocatePageBits(header.nWidth, header.nHeight, false, &picture.bitmap);
      error = header.bPlain ? ReadPlainRows(pFile, &picture.bitmap)
                            : ReadRawRows(pFile, &picture.bitmap);
    }
    if (error.empty()) {
      picture.resolution = ResolutionFromComment(comment);
      error = sink(picture);
    }
    if (!error.empty()) {
      return bNamePage ? "page " + std::to_string(nImage) + ": " + error : error;
    }
    if (!AnotherImageFollows(pFile)) {
      return {};
    }
    if (nImage + 1 == kMaxPages) {
      return "page " + std::to_string(kMaxPages) + ": " + MorePagesRefusal();
    }
  }
}

bool WritePbm(FILE* pFile, const Bitmap& bitmap, bool bPlain, const std::string& comment) {
  bool bOk = std::fprintf(pFile, "%s\n", bPlain ? "P1" : "P4") > 0 &&
             (comment.empty() || std::fprintf(pFile, "# %s\n", comment.c_str()) > 0) &&
             std::fprintf(pFile, "%d %d\n", bitmap.nWidth, bitmap.nHeight) > 0;
  if (!bOk) {
    return false;
  }
  if (!bPlain) {
    return std::fwrite(bitmap.bits.data(), 1, bitmap.bits.size(), pFile) == bitmap.bits.size();
  }
  // Plain lines stay within the 70 characters that netpbm writes.
  constexpr int kLineLength = 70;
  size_t nbRow = BitmapRowBytes(bitmap.nWidth);
  std::string line;
  for (int r = 0; r < bitmap.nHeight; ++r) {
    const uint8_t* pRow = bitmap.bits.data() + static_cast<size_t>(r) * nbRow;
    for (int x = 0; x < bitmap.nWidth; ++x) {
      line += (pRow[x / 8] & (0x80 >> (x % 8))) != 0 ? '1' : '0';
      if (line.size() == kLineLength || x == bitmap.nWidth - 1) {
        line += '\n';
        if (std::fwrite(line.data(), 1, line.size(), pFile) != line.size()) {
          return false;
        }
        line.clear();
      }
    }
  }
  return true;
}

}  // namespace quire_cli
