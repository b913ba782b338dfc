// Fuzzes the quire program's reader of uncompressed PCX pages (as
// GraphicsMagick writes DCX pages): the input is the page, header first, and
// everything after it to the end of its file. A page read holds every row,
// each of its plane lines without padding, and never more bytes than the
// input; a palette is 256 colours or none.
#include <cstdint>
#include <cstdlib>

#include "tools/io/pcx_stored.h"

namespace {

void Check(bool bHolds) {
  if (!bHolds) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  using namespace quire_cli;
  PcxPage page;
  if (!ReadStoredPcxPage(pData, nSize, &page).empty()) {
    return 0;
  }
  const PcxLayout& layout = page.layout;
  Check(layout.nWidth >= 1 && layout.nHeight >= 1 && layout.nPlanes >= 1);
  Check(page.rows.size() ==
        static_cast<size_t>(PcxPlaneBytes(layout) * layout.nPlanes * layout.nHeight));
  Check(page.rows.size() <= nSize);
  Check(page.palette.empty() || page.palette.size() == 768);
  return 0;
}
