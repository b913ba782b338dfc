// The generated pages: a typed letter, a halftone picture, a blank sheet.
#include "tests/support/pages.h"

#include <algorithm>
#include <cmath>

namespace quire_bench {
namespace {

// A small generator of its own, so that pages do not depend on the standard
// library's distributions.
struct Random {
  uint64_t nState;
  uint32_t Next() {
    nState += 0x9E3779B97F4A7C15ull;
    uint64_t z = nState;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
  }
  int Between(int nLow, int nHigh) {  // nLow..nHigh inclusive
    return nLow + static_cast<int>(Next() % static_cast<uint32_t>(nHigh - nLow + 1));
  }
};

Page WhitePage(int nWidth, int nHeight) {
  Page page;
  page.nWidth = nWidth;
  page.nHeight = nHeight;
  page.nbRow = (nWidth + 7) / 8;
  page.bits.assign(static_cast<size_t>(page.nbRow) * nHeight, 0xFF);
  return page;
}

void Blacken(Page& page, int x0, int y0, int x1, int y1) {  // [x0, x1) x [y0, y1), clipped
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, page.nWidth);
  y1 = std::min(y1, page.nHeight);
  for (int y = y0; y < y1; ++y) {
    uint8_t* pRow = page.bits.data() + static_cast<size_t>(y) * page.nbRow;
    for (int x = x0; x < x1; ++x) {
      pRow[x / 8] &= static_cast<uint8_t>(~(0x80u >> (x % 8)));
    }
  }
}

// One glyph: stems, bars and a bowl's corners chosen at random in a box of
// x-height nBody whose baseline is at y, with now and then an ascender or a
// descender.
void DrawGlyph(Page& page, Random& random, int x, int nWidth, int y, int nBody) {
  const int nStroke = 3;
  int nTop = y - nBody;
  unsigned nShape = random.Next();
  if (nShape & 1) {
    Blacken(page, x, nTop, x + nStroke, y);  // left stem
  }
  if (nShape & 2) {
    Blacken(page, x + nWidth - nStroke, nTop, x + nWidth, y);  // right stem
  }
  if (nShape & 4) {
    Blacken(page, x, nTop, x + nWidth, nTop + nStroke);  // top bar
  }
  if (nShape & 8) {
    Blacken(page, x, y - nStroke, x + nWidth, y);  // bottom bar
  }
  if (nShape & 16) {
    int nMiddle = nTop + nBody / 2;
    Blacken(page, x, nMiddle - 1, x + nWidth, nMiddle + 2);  // crossbar
  }
  if ((nShape & 0x60) == 0x20) {
    Blacken(page, x, nTop - nBody / 2, x + nStroke, nTop);  // ascender
  } else if ((nShape & 0x60) == 0x40) {
    Blacken(page, x + nWidth - nStroke, y, x + nWidth, y + nBody / 2);  // descender
  }
  if ((nShape & 0x1F) == 0) {
    Blacken(page, x + nWidth / 2 - 1, nTop, x + nWidth / 2 + 2, y);  // an i or an l
  }
}

// Single-spaced 12-point lines inside one-inch margins, ragged on the right,
// with a blank line between paragraphs.
Page TextPage(int nWidth, int nHeight, Random& random) {
  Page page = WhitePage(nWidth, nHeight);
  const int nMargin = nWidth / 8;
  const int nLineHeight = 50;
  const int nBody = 22;
  int nLinesLeftInParagraph = random.Between(4, 12);
  for (int y = nMargin + nLineHeight; y + nLineHeight <= nHeight - nMargin; y += nLineHeight) {
    if (nLinesLeftInParagraph-- == 0) {
      nLinesLeftInParagraph = random.Between(4, 12);
      continue;
    }
    int nRight = nWidth - nMargin - random.Between(0, 160);
    int x = nMargin;
    while (true) {
      int nLetters = random.Between(1, 9);
      int nWordWidth = 0;
      int widths[9];
      for (int k = 0; k < nLetters; ++k) {
        widths[k] = random.Between(12, 24);
        nWordWidth += widths[k] + 4;
      }
      if (x + nWordWidth > nRight) {
        break;
      }
      for (int k = 0; k < nLetters; ++k) {
        DrawGlyph(page, random, x, widths[k], y, nBody);
        x += widths[k] + 4;
      }
      x += random.Between(16, 24);
    }
  }
  return page;
}

// Floyd-Steinberg error diffusion of a smooth picture: shaded shapes and a
// sky-like gradient with a little grain.
Page HalftonePage(int nWidth, int nHeight, Random& random) {
  Page page = WhitePage(nWidth, nHeight);
  std::vector<float> error(static_cast<size_t>(nWidth) + 2, 0.0f);
  std::vector<float> nextError(error.size(), 0.0f);
  // The picture's terms are products of a column's and a row's part.
  std::vector<double> waveOfColumn(static_cast<size_t>(nWidth));
  std::vector<double> spotOfColumn(static_cast<size_t>(nWidth));
  for (int x = 0; x < nWidth; ++x) {
    double dx = (x - nWidth * 0.4) / nWidth;
    waveOfColumn[static_cast<size_t>(x)] = 0.3 * std::sin(x / 211.0);
    spotOfColumn[static_cast<size_t>(x)] = 0.35 * std::exp(-dx * dx * 18.0);
  }
  for (int y = 0; y < nHeight; ++y) {
    uint8_t* pRow = page.bits.data() + static_cast<size_t>(y) * page.nbRow;
    double dy = (y - nHeight * 0.45) / nHeight;
    double waveOfRow = std::cos(y / 157.0);
    double spotOfRow = std::exp(-dy * dy * 18.0);
    double base = 0.55 + 0.25 * y / nHeight;
    std::fill(nextError.begin(), nextError.end(), 0.0f);
    for (int x = 0; x < nWidth; ++x) {
      auto nx = static_cast<size_t>(x);
      double gray = base + waveOfColumn[nx] * waveOfRow - spotOfColumn[nx] * spotOfRow +
                    (static_cast<int>(random.Next() % 1000) - 500) * 0.00008;
      float value = static_cast<float>(gray) + error[nx + 1];
      float out = value >= 0.5f ? 1.0f : 0.0f;
      if (out == 0.0f) {
        pRow[x / 8] &= static_cast<uint8_t>(~(0x80u >> (x % 8)));
      }
      float e = value - out;
      error[nx + 2] += e * 7.0f / 16.0f;
      nextError[nx] += e * 3.0f / 16.0f;
      nextError[nx + 1] += e * 5.0f / 16.0f;
      nextError[nx + 2] += e * 1.0f / 16.0f;
    }
    error.swap(nextError);
  }
  return page;
}

}  // namespace

Page MakePage(PageKind kind, int nWidth, int nHeight, uint32_t nSeed) {
  Random random{nSeed};
  switch (kind) {
    case PageKind::Text:
      return TextPage(nWidth, nHeight, random);
    case PageKind::Halftone:
      return HalftonePage(nWidth, nHeight, random);
    case PageKind::Blank:
      break;
  }
  return WhitePage(nWidth, nHeight);
}

const char* PageKindName(PageKind kind) {
  switch (kind) {
    case PageKind::Text:
      return "text";
    case PageKind::Halftone:
      return "halftone";
    case PageKind::Blank:
      break;
  }
  return "blank";
}

bool PageKindFromName(const std::string& name, PageKind* pKind) {
  for (PageKind kind : {PageKind::Text, PageKind::Halftone, PageKind::Blank}) {
    if (name == PageKindName(kind)) {
      *pKind = kind;
      return true;
    }
  }
  return false;
}

}  // namespace quire_bench
