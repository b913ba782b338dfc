// Writes one of the generated pages as a raw PBM image (P4) to standard
// output, so that tools outside this build (bench/compare.py) use exactly the
// pages the benchmarks use.
//
//   quire_page text|halftone|blank [SEED] > page.pbm
//
// SEED (1 unless given) picks one of the pages; quire_bench uses seeds 1 to 20.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/pages.h"

int main(int argc, char** argv) {
  quire_bench::PageKind kind;
  char* pszEnd = nullptr;
  unsigned long nSeed = argc == 3 ? std::strtoul(argv[2], &pszEnd, 10) : 1;
  bool bSeedOk =
      argc == 2 || (argc == 3 && *argv[2] != '\0' && *pszEnd == '\0' && nSeed <= 0xFFFFFFFF);
  if (argc < 2 || argc > 3 || !bSeedOk || !quire_bench::PageKindFromName(argv[1], &kind)) {
    std::fprintf(stderr, "usage: quire_page text|halftone|blank [SEED] > page.pbm\n");
    return 2;
  }
  quire_bench::Page page = quire_bench::MakePage(
      kind, quire_bench::kA4Width, quire_bench::kA4Height, static_cast<uint32_t>(nSeed));
  // In PBM a set bit is black; in the page it is white.
  for (uint8_t& b : page.bits) {
    b = static_cast<uint8_t>(~b);
  }
  bool bWritten = std::printf("P4\n%d %d\n", page.nWidth, page.nHeight) > 0 &&
                  std::fwrite(page.bits.data(), 1, page.bits.size(), stdout) == page.bits.size();
  if (!bWritten || std::fflush(stdout) != 0) {
    std::perror("quire_page");
    return 1;
  }
  return 0;
}
