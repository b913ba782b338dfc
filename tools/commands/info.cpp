// info: what each page of a DCX file holds, and the file's totals.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "tools/base/json_text.h"
#include "tools/commands/command.h"
#include "tools/io/dcx_pages.h"
#include "tools/io/library_core.h"

namespace quire_cli {
namespace {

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
  bool bStored = false;  // uncompressed, not run-length coded
  std::string problem;   // why it is not readable, in plain words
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

// From the page's header alone: the library's reader (or, for an
// uncompressed page, quire's own) would make a picture of these sizes, but
// info decides nothing from its pixels.
PageInfo InspectPage(FILE* pFile, const DcxTable& table, int nPage) {
  PageInfo info;
  info.nPage = nPage;
  info.nOffset = table.offsets[static_cast<size_t>(nPage)];
  info.nBytes = SpanOf(table, info.nOffset);
  PcxLayout layout;
  info.problem = PcxHeaderProblemAt(pFile, info.nOffset, &layout);
  if (info.problem.empty() && layout.nEncoding == kPcxStored) {
    auto nRest = static_cast<size_t>(std::max<int64_t>(0, table.nFileBytes - info.nOffset));
    info.problem = StoredPageProblem(layout, nRest);
    info.bReadable = info.problem.empty();
    info.bStored = true;
    info.nWidth = layout.nWidth;
    info.nHeight = layout.nHeight;
    info.nXDpi = layout.nXDpi;
    info.nYDpi = layout.nYDpi;
    info.nBits = quire::DibSettledBitCount(layout.nPlaneBits * layout.nPlanes);
    info.nPlaneBits = layout.nPlaneBits;
    info.nPlanes = layout.nPlanes;
    return info;
  }
  if (!info.problem.empty()) {
    return info;
  }
  PageScan scan = ReadPageHeader(pFile, info.nOffset);
  info.bReadable = scan.bAccepted;
  info.problem = scan.bAccepted ? std::string() : LibraryRefusal(layout, scan.refusal);
  info.nWidth = scan.facts.nWidth;
  info.nHeight = scan.facts.nHeight;
  info.nXDpi = quire::DpiFromPelsPerMeter(scan.facts.nXPelsPerMeter);
  info.nYDpi = quire::DpiFromPelsPerMeter(scan.facts.nYPelsPerMeter);
  info.nBits = scan.facts.nDibBits;
  info.nPlaneBits = scan.facts.nBitsPerPlane;
  info.nPlanes = scan.facts.nPlanes;
  return info;
}

// Every page's header comes from the open the table was read through.
void Inspect(const InputFile& in, const DcxTable& table, std::vector<PageInfo>* pInfos) {
  for (size_t i = 0; i < table.offsets.size(); ++i) {
    PageInfo info = InspectPage(in.pFile, table, static_cast<int>(i));
    if (!info.bReadable) {
      Fail(in.name + ": page " + std::to_string(info.nPage) + " cannot be read: " + info.problem);
    }
    pInfos->push_back(info);
  }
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
  std::vector<PageInfo> infos;
  std::string error = OpenInput(invocation.operands[0], &in);
  if (error.empty()) {
    error = ReadDcxTable(in, &table);
  }
  if (error.empty()) {
    Inspect(in, table, &infos);
    // What a file cut short meanwhile gave describes no version of it.
    if (int64_t nBytesNow = quire::FileSize(in.pFile); nBytesNow < table.nFileBytes) {
      error = in.name + ": " + CutOffMeanwhile(table, nBytesNow);
    }
  }
  CloseInput(&in);
  if (!error.empty()) {
    return Fail(error);
  }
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
where bits counts the bits per pixel of the page as it is read back, layout
its bits per plane and planes as stored (all from the page's header), and
bytes the bytes from the page's offset to the next page or the file's end,
and "uncompressed" follows a page stored without run-length coding; then a
line of totals:
  total pages=N bytes=S file=F
With --json, one JSON document holds the same. A page that cannot be read is
listed as unreadable, a line on standard error says why, and the exit status
is 1. Only the page headers are read. IN '-' reads the DCX file from standard
input.
)";

}  // namespace

extern const Command kInfoCommand = {
    "info",       "IN.dcx", "describe each page and the file", "one DCX file", 1, 1, kOptionJson,
    kInfoDetails, RunInfo};

}  // namespace quire_cli
