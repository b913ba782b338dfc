// DCX files as the commands meet them: counted, their table listed, and
// their pages read back as pictures: through the library's page reader on
// the file's one open stream, and pages stored uncompressed, which the
// library refuses, through the program's own reader (pcx_stored.h).
#ifndef QUIRE_TOOLS_IO_DCX_PAGES_H
#define QUIRE_TOOLS_IO_DCX_PAGES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/formats/image.h"
#include "tools/io/input_file.h"
#include "tools/io/pcx_stored.h"

namespace quire_cli {

// Page numbers a user may give: nine digits; no file has a page beyond 1022.
constexpr int kMaxPageNumber = 999999999;
constexpr int64_t kDcxHeaderBytes = 4100;

// True when the stream starts with a DCX file's id; it is left at its start.
bool IsDcxStream(FILE* pFile);

// The page count of a DCX file, or the reason there is none.
std::string CountPages(const InputFile& in, int* pCount);

// The offsets the file's table lists, and the file's size when the table
// was read.
struct DcxTable {
  std::vector<uint32_t> offsets;
  int64_t nFileBytes = 0;
};

// Reads the table through in's own open file, which every page read after it
// goes through as well: all of them see one version of the file, also while
// a writer renames another over its name.
std::string ReadDcxTable(const InputFile& in, DcxTable* pTable);

// A page read from the file now shorter than when its table was read:
// "cut off while it was read: ...".
std::string CutOffMeanwhile(const DcxTable& table, int64_t nBytesNow);

// The header of the page at nOffset of pFile: empty, or why it is no PCX
// page's header (PcxHeaderProblem).
std::string PcxHeaderProblemAt(FILE* pFile, int64_t nOffset, PcxLayout* pLayout);

// "name: no page N; the file has M pages, counted from 0".
std::string NoSuchPage(const std::string& name, int nPage, int nPages);

// The library reader's refusal of a page (its log line) in plain words.
std::string LibraryRefusal(const PcxLayout& layout, const std::string& reason);

// What a command wants of the pages it reads.
struct PageWanted {
  int nThreshold = -1;    // 0..255: every page made bilevel by it
  bool bBilevel = false;  // the output holds bilevel pages only
  // A DCX page out: a page whose every pixel is black or white is taken as
  // it is without --threshold (ImageMagick writes bilevel pages in colour).
  bool bBlackAndWhiteAsIs = false;
  const char* pszOutputKind = "";           // "a PBM image", for refusals
  uint64_t nMaxPixels = kDefaultMaxPixels;  // larger pages are refused
  bool bDither = false;                     // with nThreshold: dithered instead
};

// Reads page nPage, its rows decoded, with the palette that follows them; a
// page of more pixels than wanted is refused before it is decoded. Returns an
// empty string, or why it cannot be read in plain words.
std::string ReadDcxPage(const InputFile& in, const DcxTable& table, int nPage,
                        const PageWanted& wanted, PcxPage* pPage);

// "a colour page (24 bits per pixel, 3 planes of 8 bits)" and the like.
std::string PageKind(const PcxLayout& layout, bool bPalette);

// The picture of a page read, with its resolution (0: unknown). A grey,
// palette or colour page becomes a raster, or a bitmap when the output
// wants one: thresholded, or (see bBlackAndWhiteAsIs) as it is. Returns an
// empty string or the refusal, naming the page's kind and the output's.
std::string PictureOfPage(const PcxPage& page, const PageWanted& wanted, Picture* pPicture);

// Page nPage as a picture: "name: page N: REASON" when it cannot be.
std::string ReadPagePicture(const InputFile& in, const DcxTable& table, int nPage,
                            const PageWanted& wanted, Picture* pPicture);

// The last page read from one file, kept so that table slots naming the same
// page, one after another, decode it once; one page is held at a time.
struct LastPage {
  int64_t nOffset = -1;  // of the page held; -1: none
  std::string reason;    // why it cannot be read, or empty
  Picture picture;
};

// As ReadPagePicture, taking the picture from *pLast when the slot names the
// page it holds, else reading it into *pLast. The picture stays in *pLast
// (valid until the next call): returns null and sets *pError when it cannot
// be read.
const Picture* CachedPagePicture(const InputFile& in, const DcxTable& table, int nPage,
                                 const PageWanted& wanted, LastPage* pLast, std::string* pError);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_IO_DCX_PAGES_H
