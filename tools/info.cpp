// info: what each page of a DCX file holds, and the file's totals.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/cli.h"
#include "tools/dcx_pages.h"
#include "tools/json_text.h"
#include "tools/library_core.h"

namespace quire_cli {
namespace {

struct PageInfo {
  int nPage = 0;
  uint32_t nOffset = 0;
  int64_t nBytes = 0;  // from the offset to the next page, or to the file's end
  bool bReadable = false;
  std::string problem;  // why it is not, in plain words
  int nWidth = 0;
  int64_t nHeight = 0;
  int nBits = 0;       // bits per pixel of the page read back
  int nPlaneBits = 0;  // bits per pixel of one plane, from the page's header
  int nPlanes = 0;
  bool bStored = false;  // uncompressed, not run-length coded
  int nXDpi = 0;
  int nYDpi = 0;
};

// The span of each page: the file has no page lengths, so a page reaches to
// the next page's start, or to the file's end.
int64_t SpanOf(const DcxTable& table, uint32_t nOffset) {
  int64_t nNext = table.nFileBytes;
  for (uint32_t nOther : table.offsets) {
    if (nOther > nOffset) {
      nNext = std::min<int64_t>(nNext, nOther);
    }
  }
  return std::max<int64_t>(0, nNext - nOffset);
}

std::vector<PageInfo> Inspect(const InputFile& in, const DcxTable& table) {
  std::vector<PageInfo> infos;
  for (size_t i = 0; i < table.offsets.size(); ++i) {
    PageInfo info;
    info.nPage = static_cast<int>(i);
    info.nOffset = table.offsets[i];
    info.nBytes = SpanOf(table, info.nOffset);
    PcxPage page;
    info.problem = ReadDcxPage(in, table, info.nPage, &page);
    info.bReadable = info.problem.empty();
    if (info.bReadable) {
      const PcxLayout& layout = page.layout;
      info.nWidth = layout.nWidth;
      info.nHeight = layout.nHeight;
      info.nXDpi = layout.nXDpi;
      info.nYDpi = layout.nYDpi;
      info.nBits = quire::DibSettledBitCount(layout.nPlaneBits * layout.nPlanes);
      info.nPlaneBits = layout.nPlaneBits;
      info.nPlanes = layout.nPlanes;
      info.bStored = layout.nEncoding == kPcxStored;
    } else {
      Fail(in.name + ": page " + std::to_string(info.nPage) + " cannot be read: " + info.problem);
    }
    infos.push_back(info);
  }
  return infos;
}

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
                " dpi=%dx%d bits=%d layout=%dx%d bytes=%" PRId64 "%s\n",
                info.nPage, info.nOffset, info.nWidth, info.nHeight, info.nXDpi, info.nYDpi,
                info.nBits, info.nPlaneBits, info.nPlanes, info.nBytes,
                info.bStored ? " uncompressed" : "");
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
    std::printf("%s\n  {\"page\": %d, \"offset\": %" PRIu32 ", \"bytes\": %" PRId64
                ", \"readable\": %s",
                info.nPage == 0 ? "" : ",", info.nPage, info.nOffset, info.nBytes,
                info.bReadable ? "true" : "false");
    if (info.bReadable) {
      std::printf(", \"width\": %d, \"height\": %" PRId64
                  ", \"bits\": %d, \"bits_per_plane\": %d, \"planes\": %d"
                  ", \"dpi\": {\"x\": %d, \"y\": %d}, \"compressed\": %s",
                  info.nWidth, info.nHeight, info.nBits, info.nPlaneBits, info.nPlanes, info.nXDpi,
                  info.nYDpi, info.bStored ? "false" : "true");
    } else {
      std::printf(", \"problem\": %s", JsonString(info.problem).c_str());
    }
    std::printf("}");
  }
  std::printf("],\n \"total\": {\"pages\": %zu, \"bytes\": %" PRId64 ", \"file_bytes\": %" PRId64
              "}}\n",
              infos.size(), TotalBytes(infos), table.nFileBytes);
}

int RunInfo(const Invocation& invocation) {
  InputFile in;
  DcxTable table;
  std::string error = OpenInput(invocation.operands[0], &in);
  if (error.empty()) {
    error = ReadDcxTable(in, &table);
  }
  if (!error.empty()) {
    CloseInput(&in);
    return Fail(error);
  }
  std::vector<PageInfo> infos = Inspect(in, table);
  CloseInput(&in);
  if (invocation.bJson) {
    PrintJson(in.name, table, infos);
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
the next page or the file's end, and "uncompressed" after a page stored
without run-length coding; then a line of totals:
  total pages=N bytes=S file=F
With --json, one JSON document holds the same. A page that cannot be read is
listed as unreadable, a line on standard error says why, and the exit status
is 1. IN '-' reads the DCX file from standard input.
)";

}  // namespace

extern const Command kInfoCommand = {
    "info",       "IN.dcx", "describe each page and the file", "one DCX file", 1, 1, kOptionJson,
    kInfoDetails, RunInfo};

}  // namespace quire_cli
