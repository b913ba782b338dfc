// info: what each page of a DCX file holds, and the file's totals.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/bitmap_dib.h"
#include "tools/cli.h"
#include "tools/dcx_pages.h"
#include "tools/json_text.h"
#include "tools/library_core.h"
#include "tools/library_log.h"

namespace quire_cli {
namespace {

// Describes a DCX file page by page and prints the result as text or JSON. RunInfo reads the
// offset table first; Inspect then turns each offset into one PageInfo, taking the span from the
// table, the dimensions and resolution from the library's DIB, and the plane layout from the raw
// page header. The printers work from that finished vector alone. A page that cannot be read stays
// in the list and turns the exit status to failure.
constexpr long kBitsPerPixelField = 3;  // of a PCX page header
constexpr long kPlanesField = 65;

// For an unreadable page only the number, offset and bytes are filled in; the rest keep their
// zeros, so test bReadable before using them.
struct PageInfo {
  int nPage = 0;
  uint32_t nOffset = 0;
  int64_t nBytes = 0;  // from the offset to the next page, or to the file's end
  bool bReadable = false;
  int nWidth = 0;
  int64_t nHeight = 0;
  int nBits = 0;       // bits per pixel of the page the library returns
  int nPlaneBits = 0;  // bits per pixel of one plane, from the page's header
  int nPlanes = 0;
  int nXDpi = 0;
  int nYDpi = 0;
};

// The span of each page: the file has no page lengths, so a page reaches to
// the next page's start, or to the file's end.
int64_t SpanOf(const DcxTable& table, uint32_t nOffset) {
  int64_t nNext = table.nFileBytes;
  for (uint32_t nOther : table.offsets) {
    // The offsets need not be in file order, so all are searched. With offsets 100, 600 and 300 in
    // a file of 1000 bytes, the page at 100 spans 200 and the one at 600 spans 400. Strictly
    // greater: pages sharing an offset get the same span, not 0.
    if (nOther > nOffset) {
      nNext = std::min<int64_t>(nNext, nOther);
    }
  }
  // An offset past the file's end would give a negative span; it counts as 0.
  return std::max<int64_t>(0, nNext - nOffset);
}

// Bits per plane and planes are in the page's header only: the DIB the
// library returns has the two multiplied.
void ReadPlaneLayout(FILE* pFile, PageInfo* pInfo) {
  uint8_t bits = 0;
  uint8_t planes = 0;
  // The braces let this compile only where long holds every 32-bit offset, so none can turn
  // negative.
  if (std::fseek(pFile, long{pInfo->nOffset} + kBitsPerPixelField, SEEK_SET) == 0 &&
      std::fread(&bits, 1, 1, pFile) == 1 &&
      std::fseek(pFile, long{pInfo->nOffset} + kPlanesField, SEEK_SET) == 0 &&
      std::fread(&planes, 1, 1, pFile) == 1) {
    // Set together after both reads succeed: a failure leaves the layout at 0x0, never half
    // filled.
    pInfo->nPlaneBits = bits;
    pInfo->nPlanes = planes;
  }
}

std::vector<PageInfo> Inspect(const std::string& in, const DcxTable& table) {
  std::vector<PageInfo> infos;
  // A failed open is tolerated: the pages are still listed, with a layout of 0x0.
  FILE* pFile = std::fopen(in.c_str(), "rb");
  for (size_t i = 0; i < table.offsets.size(); ++i) {
    PageInfo info;
    info.nPage = static_cast<int>(i);
    info.nOffset = table.offsets[i];
    info.nBytes = SpanOf(table, info.nOffset);
    // Cleared for each page, so that a reason left by an earlier one is not carried over.
    ClearLibraryReason();
    info.bReadable = WithPage(in, info.nPage, [&](const BITMAPINFOHEADER* pbi, size_t) {
      info.nWidth = pbi->biWidth;
      // A top-down DIB has a negative height. Widening before taking the absolute value keeps even
      // -2147483648 representable.
      info.nHeight = std::llabs(int64_t{pbi->biHeight});
      info.nXDpi = quire::DpiFromPelsPerMeter(pbi->biXPelsPerMeter);
      info.nYDpi = quire::DpiFromPelsPerMeter(pbi->biYPelsPerMeter);
      info.nBits = pbi->biBitCount;
      return true;
    });
    if (info.bReadable && pFile != nullptr) {
      ReadPlaneLayout(pFile, &info);
    }
    if (!info.bReadable) {
      // Reports the page but does not stop the loop; RunInfo derives the exit status from
      // bReadable.
      Fail(PageUnreadable(in, info.nPage));
    }
    infos.push_back(info);
  }
  if (pFile != nullptr) {
    std::fclose(pFile);  // opened for reading only: its close loses nothing
  }
  return infos;
}

// The sum may differ from the file's size: bytes before the first page are left out, and pages
// sharing an offset are counted once each.
int64_t TotalBytes(const std::vector<PageInfo>& infos) {
  int64_t nTotal = 0;
  for (const PageInfo& info : infos) {
    nTotal += info.nBytes;
  }
  return nTotal;
}

void PrintText(const DcxTable& table, const std::vector<PageInfo>& infos) {
  for (const PageInfo& info : infos) {
    if (!info.bReadable) {
      std::printf("%d offset=%" PRIu32 " bytes=%" PRId64 " unreadable\n", info.nPage, info.nOffset,
                  info.nBytes);
      continue;
    }
    std::printf("%d offset=%" PRIu32 " width=%d height=%" PRId64
                " dpi=%dx%d bits=%d layout=%dx%d bytes=%" PRId64 "\n",
                info.nPage, info.nOffset, info.nWidth, info.nHeight, info.nXDpi, info.nYDpi,
                info.nBits, info.nPlaneBits, info.nPlanes, info.nBytes);
  }
  std::printf("total pages=%zu bytes=%" PRId64 " file=%" PRId64 "\n", infos.size(),
              TotalBytes(infos), table.nFileBytes);
}

void PrintJson(const std::string& in, const DcxTable& table, const std::vector<PageInfo>& infos) {
  std::printf("{\"file\": %s,", JsonString(in).c_str());
  if (!IsUtf8(in)) {
    std::printf(" \"file_hex\": \"%s\",", HexBytes(in).c_str());
  }
  std::printf(" \"pages\": [");
  for (const PageInfo& info : infos) {
    // The comma goes before each entry but page 0, which relies on infos being in page order from
    // 0.
    std::printf("%s\n  {\"page\": %d, \"offset\": %" PRIu32 ", \"bytes\": %" PRId64
                ", \"readable\": %s",
                info.nPage == 0 ? "" : ",", info.nPage, info.nOffset, info.nBytes,
                info.bReadable ? "true" : "false");
    if (info.bReadable) {
      std::printf(", \"width\": %d, \"height\": %" PRId64
                  ", \"bits\": %d, \"bits_per_plane\": %d, \"planes\": %d"
                  ", \"dpi\": {\"x\": %d, \"y\": %d}",
                  info.nWidth, info.nHeight, info.nBits, info.nPlaneBits, info.nPlanes, info.nXDpi,
                  info.nYDpi);
    }
    std::printf("}");
  }
  std::printf("],\n \"total\": {\"pages\": %zu, \"bytes\": %" PRId64 ", \"file_bytes\": %" PRId64
              "}}\n",
              infos.size(), TotalBytes(infos), table.nFileBytes);
}

int RunInfo(const Invocation& invocation) {
  const std::string& in = invocation.operands[0];
  DcxTable table;
  if (std::string error = ReadDcxTable(in, &table); !error.empty()) {
    // Without a table nothing is printed to standard output by the printers; unreadable pages, in
    // contrast, still get a full listing.
    return Fail(error);
  }
  std::vector<PageInfo> infos = Inspect(in, table);
  if (invocation.bJson) {
    PrintJson(in, table, infos);
  } else {
    PrintText(table, infos);
  }
  bool bAllRead =
      std::all_of(infos.begin(), infos.end(), [](const PageInfo& info) { return info.bReadable; });
  return bAllRead ? kExitSuccess : kExitFailure;
}

const char kInfoDetails[] = R"(Prints one line per page:
  N offset=O width=W height=H dpi=XxY bits=B layout=BxP bytes=S
where bits counts the bits per pixel of the page read back, layout its bits
per plane and planes as stored, and bytes the bytes from the page's offset to
the next page or the file's end; then a line of totals:
  total pages=N bytes=S file=F
With --json, one JSON document holds the same. A page the library cannot read
is listed as unreadable, and the exit status is 1.
)";

}  // namespace

// A const at namespace scope is internal by default; extern makes it visible to other sources.
extern const Command kInfoCommand = {
    "info",       "IN.dcx", "describe each page and the file", "one DCX file", 1, 1, kOptionJson,
    kInfoDetails, RunInfo};

}  // namespace quire_cli
