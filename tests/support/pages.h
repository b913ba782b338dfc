// Pages generated in code for the benchmarks and the codec tests: A4 at
// 300 dpi, 1 bit per pixel, rows top first, ceil(width / 8) bytes each, a set
// bit white (as in a PCX page and in a DIB whose entry 1 is white).
#ifndef QUIRE_BENCH_PAGES_H
#define QUIRE_BENCH_PAGES_H

#include <cstdint>
#include <string>
#include <vector>

namespace quire_bench {

constexpr int kA4Width = 2480;
constexpr int kA4Height = 3508;

enum class PageKind {
  Text,      // lines of glyph-like marks on white, like a typed letter
  Halftone,  // a photograph-like picture, error-diffused: the hard case for run-length coding
  Blank,     // all white
};

struct Page {
  int nWidth = 0;
  int nHeight = 0;
  int nbRow = 0;              // (nWidth + 7) / 8
  std::vector<uint8_t> bits;  // nHeight rows of nbRow bytes, top row first
  const uint8_t* Row(int i) const { return bits.data() + static_cast<size_t>(i) * nbRow; }
};

// The same page for the same arguments, on every machine.
Page MakePage(PageKind kind, int nWidth = kA4Width, int nHeight = kA4Height, uint32_t nSeed = 1);

const char* PageKindName(PageKind kind);
// The kind named "text", "halftone" or "blank"; false for any other name.
bool PageKindFromName(const std::string& name, PageKind* pKind);

}  // namespace quire_bench

#endif  // QUIRE_BENCH_PAGES_H
