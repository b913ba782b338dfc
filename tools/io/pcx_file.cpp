/*
 * Recognises, reads and writes PCX files of one page by way of the code for DCX pages. Reading
 * wraps the file in a table of one page and turns the decoded page into a picture; writing goes
 * through a packed DIB, which the library's page writer takes.
 */
#include "tools/io/pcx_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "tools/base/errno_text.h"
#include "tools/base/library_log.h"
#include "tools/formats/bitmap_dib.h"
#include "tools/io/dcx_write.h"
#include "tools/io/library_core.h"

namespace quire_cli {
namespace {

// The versions PCX headers name: 0 (2.5), 2, 3, 4 (Windows) and 5 (3.0).
bool IsPcxVersion(uint8_t nVersion) {
  return nVersion == 0 || (nVersion >= 2 && nVersion <= 5);
}

}  // namespace

bool IsPcxStream(FILE* pFile) {
  uint8_t header[kPcxHeaderBytes] = {};
  size_t nHeader = std::fread(header, 1, sizeof header, pFile);
  // The stream is rewound before any test, so it is back at its start whatever the answer. A file
  // shorter than the header fails in ParsePcxHeader, which is given the count really read.
  bool bRewound = std::fseek(pFile, 0, SEEK_SET) == 0;
  PcxLayout layout;
  if (!bRewound || !ParsePcxHeader(header, nHeader, &layout)) {
    return false;
  }
  bool bBits = layout.nPlaneBits == 1 || layout.nPlaneBits == 2 || layout.nPlaneBits == 4 ||
               layout.nPlaneBits == 8;
  return IsPcxVersion(header[1]) &&
         (layout.nEncoding == kPcxStored || layout.nEncoding == kPcxRunLength) && bBits &&
         layout.nPlanes >= 1 && layout.nPlanes <= 4;
}

std::string ReadPcxFile(const InputFile& in, const PageWanted& wanted, Picture* pPicture) {
  struct stat st;
  if (fstat(fileno(in.pFile), &st) != 0) {
    return in.name + ": read error" + ErrnoText();
  }
  // The file is read as a DCX file whose one page starts at its first byte.
  DcxTable table{{0}, st.st_size};
  PcxPage page;
  std::string error = ReadDcxPage(in, table, 0, wanted, &page);
  if (error.empty()) {
    error = PictureOfPage(page, wanted, pPicture);
  }
  return error.empty() ? error : in.name + ": " + error;
}

std::string WritePcxPicture(FILE* pFile, const Picture& picture) {
  if (picture.raster) {  // the commands make pages bilevel for PCX or refuse them
    return "not a bilevel page; quire writes bilevel PCX images";
  }
  const Resolution& res = picture.resolution;
  // The picture is const and the DIB is built from a bitmap moved in, so a copy is given up
  // instead.
  Bitmap bitmap = picture.bitmap;
  std::vector<uint8_t> dib =
      PackedDibFromBitmap(std::move(bitmap), quire::PelsPerMeterFromDpi(res.xDpi),
                          quire::PelsPerMeterFromDpi(res.yDpi), false);
  ClearLibraryReason();
  // errno is cleared just before the write and saved just after it, so that the reason reported
  // belongs to this call and not to an earlier one.
  errno = 0;
  int nStatus = WritePcxPage(reinterpret_cast<const BITMAPINFOHEADER*>(dib.data()), pFile);
  int nError = errno;
  if (nStatus != quire::STATUS_OK) {
    return LibraryStatusText(nStatus, nError);
  }
  return {};
}

}  // namespace quire_cli
