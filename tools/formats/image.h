// The one small interface between the quire program's commands and the image
// formats it reads and writes. Every format turns its pages into Pictures:
// bilevel bitmaps in PBM terms (a 1 bit black) with the resolution the file
// gave, and writes Pictures back: those, and the grey, palette and colour
// rasters of DCX pages (PNG and TIFF).
#ifndef QUIRE_TOOLS_FORMATS_IMAGE_H
#define QUIRE_TOOLS_FORMATS_IMAGE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/formats/bilevel.h"
#include "tools/formats/pbm.h"

namespace quire_cli {

// A page's resolution is at most this many dots per inch each way: a PCX page
// stores it in 16 bits.
constexpr int kMaxDpi = 65535;

// A page can be at most this many pixels wide or high.
constexpr int kMaxPageSide = 65536;

// Pages of more pixels than this are refused before their pixels are
// allocated, unless the caller raises the limit (--max-pixels): a small file
// can declare a page of 4.3 gigapixels. A billion pixels (125 MB of 1-bit
// page) takes the largest real scans, such as A0 at 600 dpi
// (19,866 x 28,087, 558 million) or a 36 x 48 inch drawing at 600 dpi (622
// million).
constexpr uint64_t kDefaultMaxPixels = 1'000'000'000;
// A DCX file holds at most this many pages, and no image file may have more.
constexpr int kMaxPages = 1023;

// The most pixels any page can have.
constexpr uint64_t kLargestPagePixels = uint64_t{kMaxPageSide} * kMaxPageSide;

// Dots per inch both ways; 0 where the file gives none, which every writer
// takes as unknown and leaves out.
struct Resolution {
  double xDpi = 0;
  double yDpi = 0;
};

// The resolution a page is given where its image has none that a page can
// store (see ResolutionOrDefault); the Python package gives them the same
// (quire.DEFAULT_DPI). DCX is the fax container, and fax pages are about 200
// dpi (204 x 196 fine, a 1728-pixel line some 8.5 inches).
constexpr int kDefaultDpi = 200;

// own where both its values are ones a page can store (0.5 to kMaxDpi), else
// kDefaultDpi both ways.
Resolution ResolutionOrDefault(const Resolution& own);

// An empty string where a page of nWidth x nHeight pixels may be read (each
// side 1 to kMaxPageSide, at most nMaxPixels pixels), else the reason.
std::string CheckPageSize(int64_t nWidth, int64_t nHeight, uint64_t nMaxPixels);

// A page that is not bilevel, as a DCX page holds it: 8-bit samples, rows
// top first, one sample a pixel for grey levels (0 black) and palette
// indices, three (red, green, blue) for colour.
enum class RasterKind { kGrey, kPalette, kColour };

struct Raster {
  RasterKind kind = RasterKind::kGrey;
  int nWidth = 0;
  int nHeight = 0;
  std::vector<uint8_t> samples;
  std::vector<uint8_t> palette;  // kPalette: 256 red, green, blue triples
};

inline int RasterChannels(RasterKind kind) {
  return kind == RasterKind::kColour ? 3 : 1;
}

// A page: its bitmap, or, when raster is set, that raster (the bitmap is then
// empty). Pages read from DCX files have rasters, and grey pages the readers
// keep grey for --fax (ReadSettings::bKeepGrey).
struct Picture {
  Bitmap bitmap;
  Resolution resolution;
  std::optional<Raster> raster;
};

// A resolution the writers note: both ways at least 1 dpi once rounded.
inline bool IsKnownResolution(const Resolution& res) {
  return res.xDpi >= 0.5 && res.yDpi >= 0.5;
}

// PCX: one page as a DCX file holds it (the io layer writes it through the
// library's page writer).
enum class ImageFormat { kPbm, kPng, kTiff, kPdf, kPcx };

// The geometries of fax pages (see fax_geometry.h).
enum class FaxMode { kNone, kStandard, kFine, kSuperfine };

// How PDF pages that are not one image are read: refused, or rendered (see
// pdf_render.h) in a process of its own or, for the fuzz target, in this one.
enum class PdfRendering { kOff, kIsolated, kInProcess };

struct ReadSettings {
  int nThreshold = -1;  // 0..255: pages that are not bilevel are thresholded
  bool bDither = false;  // with nThreshold: dithered instead
  // Pages that are not bilevel come as grey rasters, whatever nThreshold
  // says, for the caller to resample (--fax).
  bool bKeepGrey = false;
  uint64_t nMaxPixels = kDefaultMaxPixels;
  PdfRendering rendering = PdfRendering::kOff;
  // The resolution pages are rendered at (unknown: the default), or with a
  // fax mode the geometry they are rendered for.
  Resolution renderDpi;
  FaxMode fax = FaxMode::kNone;
  bool bVerbose = false;  // the renderer's warnings shown (-v)
};

// The way the settings make grey pages bilevel: their threshold (the middle
// grey where none is given), dithered with bDither.
BilevelMethod BilevelMethodOf(const ReadSettings& settings);

// Where a reader puts the grey rows of a page that is not bilevel: a grey
// raster with bKeepGrey, else the page's bitmap, made bilevel as the
// settings say. Rows come in order, top first.
class GreyPage {
 public:
  // Allocates pPicture's raster or bitmap for nWidth x nHeight.
  GreyPage(const ReadSettings& settings, int nWidth, int nHeight, Picture* pPicture);
  void Row(int r, const uint8_t* pGrey);

 private:
  Picture* pPicture_;
  RowBileveller bileveller_;
};

// The one check of a page's pixel count, made by every reader once it knows a
// page's size and before it allocates for it: an empty string, or the refusal
// ("60000 x 60000 is 3600000000 pixels, more than the limit of ...").
std::string PixelLimitRefusal(uint64_t nWidth, uint64_t nHeight, uint64_t nMaxPixels);

// Why a reader stops at a file's page after the kMaxPages-th.
std::string MorePagesRefusal();

// Sizes pBitmap's bits for a page of nWidth x nHeight, cleared, with the
// room the packed DIB it becomes needs, so that the DIB is made in the same
// memory (see PackedDibFromBitmap). nHeight rows when bAllRows is set, else
// none yet: the caller adds them as it reads them.
void AllocatePageBits(int nWidth, int nHeight, bool bAllRows, Bitmap* pBitmap);

// Takes each page as it is read; returns an empty string to go on, or the
// reason to stop. The picture may be moved from.
using PictureSink = std::function<std::string(Picture& picture)>;

// Reads every page of the image in pFile, a seekable stream at its start, and
// hands each to sink. Returns an empty string, or the reason the image cannot
// be read, naming the page ("page 2: ...") where the file has several.
std::string ReadPictures(FILE* pFile, const ReadSettings& settings, const PictureSink& sink);

// How many pages ReadPictures will find, as far as the file tells without
// decoding them: a TIFF file's directories or a PDF's pages (at most
// kMaxPages + 1), else 1 (also when pFile cannot be moved back to its start,
// where it is left otherwise).
int EstimatePictures(FILE* pFile);

// The output format a file name asks for: .png, .tif or .tiff, .pdf, .pcx
// (any case), and PBM for everything else.
ImageFormat FormatFromName(const std::string& path);

// Writes one picture as a PBM image, its known resolution in a comment.
// Returns an empty string or the reason.
std::string WritePbmPicture(FILE* pFile, const Picture& picture, bool bPlainPbm);

// A multi-page CCITT G4 TIFF file under construction.
struct TiffWriter;
// Starts one on pFile; the stream stays the caller's and must outlive it.
TiffWriter* BeginTiff(FILE* pFile, int nPages);
std::string AddTiffPage(TiffWriter* pWriter, const Picture& picture);
// Completes the file and frees the writer; returns an empty string or why
// the file is incomplete.
std::string EndTiff(TiffWriter* pWriter);

// The grey of a colour, 0 to 255.
inline int Luminance(int nRed, int nGreen, int nBlue) {
  return (299 * nRed + 587 * nGreen + 114 * nBlue + 500) / 1000;
}

// The formats' own readers and writers, for ReadPictures and WritePicture.
std::string ReadPbmPictures(FILE* pFile, const ReadSettings& settings, const PictureSink& sink);
std::string ReadPngPicture(FILE* pFile, const ReadSettings& settings, Picture* pPicture);
std::string ReadTiffPictures(FILE* pFile, const ReadSettings& settings, const PictureSink& sink);
int CountTiffPages(FILE* pFile);
std::string WritePngPicture(FILE* pFile, const Picture& picture);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_FORMATS_IMAGE_H
