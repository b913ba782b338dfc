// Which format a file holds or a name asks for, and the pieces every format
// shares.
#include "tools/formats/image.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "tools/formats/bitmap_dib.h"
#include "tools/formats/pdf.h"

namespace quire_cli {
namespace {

// Recognises an input's format from its first bytes and an output's from the end of its name, and
// holds the page helpers that go with this. ReadPictures looks at the start of the stream, rewinds
// it and passes it to one format's reader, whose pages go on to the caller's sink. Failures travel
// back as strings, an empty one meaning success. The size checks come before a page's memory is
// allocated; after that, GreyPage takes its rows and stores them as grey samples or as bits.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Reads four bytes, so callers must have checked that at least four were read.
bool IsTiffSignature(const uint8_t* pMagic) {
  // Classic TIFF (42) and BigTIFF (43), in either byte order.
  bool bIntel = pMagic[0] == 'I' && pMagic[1] == 'I' && pMagic[3] == 0 &&
                (pMagic[2] == 42 || pMagic[2] == 43);
  bool bMotorola = pMagic[0] == 'M' && pMagic[1] == 'M' && pMagic[2] == 0 &&
                   (pMagic[3] == 42 || pMagic[3] == 43);
  return bIntel || bMotorola;
}

std::string Lowered(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // above 127 can be as plain char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The length test must come first: with a text shorter than the tail, the unsigned subtraction
  // would wrap round.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string ReadPictures(FILE* pFile, const ReadSettings& settings, const PictureSink& sink) {
  uint8_t magic[8] = {};
  size_t nMagic = std::fread(magic, 1, sizeof magic, pFile);
  // The rewind matters because the readers expect the stream at its start, signature included.
  if (std::ferror(pFile) || std::fseek(pFile, 0, SEEK_SET) != 0) {
    return std::string("read error: ") + std::strerror(errno);
  }
  if (nMagic == 0) {
    return "empty file";
  }
  if (nMagic == sizeof magic && std::memcmp(magic, kPngSignature, sizeof magic) == 0) {
    Picture picture;
    std::string error = ReadPngPicture(pFile, settings, &picture);
    // A PNG holds one picture, so the sink is called here, and only after a successful read; its
    // own reason to stop is returned as the result.
    return error.empty() ? sink(picture) : error;
  }
  if (nMagic >= 4 && IsTiffSignature(magic)) {
    return ReadTiffPictures(pFile, settings, sink);
  }
  if (IsPdfSignature(magic, nMagic)) {
    return ReadPdfPictures(pFile, settings, sink);
  }
  if (magic[0] == 'P') {  // the PBM reader names the netpbm images it refuses
    return ReadPbmPictures(pFile, settings, sink);
  }
  return "not an image quire reads (PBM, PNG, TIFF, PDF, PCX or DCX)";
}

int EstimatePictures(FILE* pFile) {
  uint8_t magic[5] = {};
  size_t nMagic = std::fread(magic, 1, sizeof magic, pFile);
  bool bPdf = IsPdfSignature(magic, nMagic);
  // The seek stands first so that the stream is rewound even when the answer is 1, and the length
  // test guards the four bytes IsTiffSignature reads.
  if (std::fseek(pFile, 0, SEEK_SET) != 0 || nMagic < 4 || (!bPdf && !IsTiffSignature(magic))) {
    return 1;
  }
  int nPages = bPdf ? CountPdfPages(pFile) : CountTiffPages(pFile);
  return std::fseek(pFile, 0, SEEK_SET) == 0 ? nPages : 1;
}

ImageFormat FormatFromName(const std::string& path) {
  std::string name = Lowered(path);
  if (EndsWith(name, ".png")) {
    return ImageFormat::kPng;
  }
  if (EndsWith(name, ".tif") || EndsWith(name, ".tiff")) {
    return ImageFormat::kTiff;
  }
  if (EndsWith(name, ".pdf")) {
    return ImageFormat::kPdf;
  }
  if (EndsWith(name, ".pcx")) {
    return ImageFormat::kPcx;
  }
  return ImageFormat::kPbm;
}

std::string WritePbmPicture(FILE* pFile, const Picture& picture, bool bPlainPbm) {
  if (picture.raster) {  // the commands make pages bilevel for PBM or refuse them
    return "not a bilevel page; a PBM image is bilevel";
  }
  const Resolution& res = picture.resolution;
  std::string comment;
  if (IsKnownResolution(res)) {
    // Adding 0.5 before the cut rounds to the nearest whole number: 195.6 becomes 196.
    comment = std::to_string(static_cast<int>(res.xDpi + 0.5)) + "x" +
              std::to_string(static_cast<int>(res.yDpi + 0.5)) + " dpi";
  }
  if (!WritePbm(pFile, picture.bitmap, bPlainPbm, comment)) {
    return std::string("write error: ") + std::strerror(errno);
  }
  return {};
}

std::string PixelLimitRefusal(uint64_t nWidth, uint64_t nHeight, uint64_t nMaxPixels) {
  // Both sides are below 2^32, so the product fits in 64 bits.
  uint64_t nPixels = nWidth * nHeight;
  if (nPixels <= nMaxPixels) {
    return {};
  }
  return std::to_string(nWidth) + " x " + std::to_string(nHeight) + " is " +
         std::to_string(nPixels) + " pixels, more than the limit of " + std::to_string(nMaxPixels) +
         " (--max-pixels raises it)";
}

std::string MorePagesRefusal() {
  return "more pages than the " + std::to_string(kMaxPages) + " a DCX file holds";
}

void AllocatePageBits(int nWidth, int nHeight, bool bAllRows, Bitmap* pBitmap) {
  pBitmap->nWidth = nWidth;
  pBitmap->nHeight = nHeight;
  pBitmap->bits.clear();
  // Reserving before the resize means the buffer is allocated once, at the larger size, if the
  // packed DIB needs more than the rows alone.
  pBitmap->bits.reserve(PackedDibBytes(nWidth, nHeight));
  if (bAllRows) {
    // The vector was cleared, so every byte added here is 0, which is white.
    pBitmap->bits.resize(BitmapRowBytes(nWidth) * static_cast<size_t>(nHeight));
  }
}

Resolution ResolutionOrDefault(const Resolution& own) {
  // The bounds are those that round to 1 and to kMaxDpi. One unusable value discards both, so 204
  // x 0 becomes 200 x 200; NaN fails the comparisons too.
  auto usable = [](double dpi) { return dpi >= 0.5 && dpi < kMaxDpi + 0.5; };
  if (usable(own.xDpi) && usable(own.yDpi)) {
    return own;
  }
  return Resolution{kDefaultDpi, kDefaultDpi};
}

std::string CheckPageSize(int64_t nWidth, int64_t nHeight, uint64_t nMaxPixels) {
  // Checking the range first keeps negative sizes from turning into huge unsigned ones in the
  // casts below, and keeps the product at 2^32 or less.
  if (nWidth < 1 || nWidth > kMaxPageSide || nHeight < 1 || nHeight > kMaxPageSide) {
    return "width and height must be 1 to " + std::to_string(kMaxPageSide) + ", not " +
           std::to_string(nWidth) + " x " + std::to_string(nHeight);
  }
  return PixelLimitRefusal(uint64_t(nWidth), uint64_t(nHeight), nMaxPixels);
}

BilevelMethod BilevelMethodOf(const ReadSettings& settings) {
  // A threshold of 0 is a real choice; only negative values, such as the default -1, mean none was
  // given.
  return BilevelMethod{settings.nThreshold >= 0 ? settings.nThreshold : kMiddleGrey,
                       settings.bDither};
}

// Keeps the pointer to pPicture, which must therefore outlive this object and stay in place until
// the last row is in.
GreyPage::GreyPage(const ReadSettings& settings, int nWidth, int nHeight, Picture* pPicture)
    : pPicture_(pPicture), bileveller_(nWidth, BilevelMethodOf(settings)) {
  if (settings.bKeepGrey) {
    Raster raster;
    raster.nWidth = nWidth;
    raster.nHeight = nHeight;
    raster.samples.resize(static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight));
    pPicture->raster = std::move(raster);
    pPicture->bitmap = Bitmap{};
  } else {
    AllocatePageBits(nWidth, nHeight, true, &pPicture->bitmap);
  }
}

void GreyPage::Row(int r, const uint8_t* pGrey) {
  // Whether the raster is set decides where rows go, so it must not change between rows. No range
  // check is made: r must be from 0 to the page height less one.
  if (pPicture_->raster) {
    Raster& raster = *pPicture_->raster;
    std::copy(pGrey, pGrey + raster.nWidth,
              raster.samples.begin() + static_cast<ptrdiff_t>(r) * raster.nWidth);
    return;
  }
  Bitmap& bitmap = pPicture_->bitmap;
  bileveller_.Row(pGrey, bitmap.bits.data() + BitmapRowBytes(bitmap.nWidth) * size_t(r));
}

}  // namespace quire_cli
