#include "tools/formats/pdf_text_layer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tools/formats/glyphless_font.h"

namespace quire_cli {
namespace {

constexpr double kPointsPerInch = 72;
constexpr uint32_t kReplacement = 0xFFFD;
constexpr int kCodes = 0x10000;  // a character code is two bytes
// A ToUnicode CMap block holds at most this many ranges.
constexpr int kRangesPerBlock = 100;

QPDFObjectHandle Name(const char* pszName) {
  return QPDFObjectHandle::newName(pszName);
}

// The code points of UTF-8 text; a malformed byte becomes U+FFFD.
std::vector<uint32_t> CodePoints(const std::string& text) {
  std::vector<uint32_t> points;
  for (size_t i = 0; i < text.size();) {
    auto nLead = static_cast<uint8_t>(text[i]);
    int nMore = nLead < 0x80 ? 0 : nLead >= 0xF0 ? 3 : nLead >= 0xE0 ? 2 : nLead >= 0xC0 ? 1 : -1;
    uint32_t nPoint = nMore == 0 ? nLead : nLead & (0x3F >> nMore);
    bool bValid = nMore >= 0 && i + static_cast<size_t>(nMore) < text.size();
    for (int j = 1; bValid && j <= nMore; ++j) {
      auto nNext = static_cast<uint8_t>(text[i + static_cast<size_t>(j)]);
      bValid = (nNext & 0xC0) == 0x80;
      nPoint = (nPoint << 6) | (nNext & 0x3F);
    }
    points.push_back(bValid ? nPoint : kReplacement);
    i += bValid ? static_cast<size_t>(nMore) + 1 : 1;
  }
  return points;
}

// A character's two-byte code: its Unicode value, where one code can hold it.
uint32_t CodeOf(uint32_t nPoint) {
  bool bOneCode = nPoint < kCodes && (nPoint < 0xD800 || nPoint > 0xDFFF);
  return bOneCode ? nPoint : kReplacement;
}

// Code c is character U+c, in blocks of ranges that each end where the last
// byte does, as CMaps need.
std::string ToUnicodeCMap() {
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  std::vector<int> highBytes;
  for (int nHigh = 0; nHigh < 0x100; ++nHigh) {
    if (nHigh < 0xD8 || nHigh > 0xDF) {  // no surrogate is a code
      highBytes.push_back(nHigh);
    }
  }
  for (size_t i = 0; i < highBytes.size(); i += kRangesPerBlock) {
    size_t nCount = std::min<size_t>(kRangesPerBlock, highBytes.size() - i);
    cmap += std::to_string(nCount) + " beginbfrange\n";
    for (size_t j = i; j < i + nCount; ++j) {
      char line[32];
      std::snprintf(line, sizeof line, "<%02X00> <%02XFF> <%02X00>\n", highBytes[j], highBytes[j],
                    highBytes[j]);
      cmap += line;
    }
    cmap += "endbfrange\n";
  }
  return cmap + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

// Every code to glyph 1, the blank one: two bytes a code, big-endian.
std::string CodesToGlyphOne() {
  std::string map;
  map.reserve(2 * static_cast<size_t>(kCodes));
  for (int i = 0; i < kCodes; ++i) {
    map += '\0';
    map += '\1';
  }
  return map;
}

QPDFObjectHandle FontDescriptor(QPDF* pPdf) {
  std::string file = GlyphlessFontFile();
  QPDFObjectHandle fontFile = pPdf->newStream(file);
  fontFile.getDict().replaceKey("/Length1",
                                QPDFObjectHandle::newInteger(static_cast<int64_t>(file.size())));
  QPDFObjectHandle descriptor = QPDFObjectHandle::newDictionary();
  descriptor.replaceKey("/Type", Name("/FontDescriptor"));
  descriptor.replaceKey("/FontName", Name("/GlyphLessFont"));
  descriptor.replaceKey("/Flags", QPDFObjectHandle::newInteger(5));  // fixed pitch, symbolic
  descriptor.replaceKey("/FontBBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                         QPDFObjectHandle::newInteger(0),
                                         QPDFObjectHandle::newInteger(kGlyphlessDescent),
                                         QPDFObjectHandle::newInteger(kGlyphlessAdvance),
                                         QPDFObjectHandle::newInteger(kGlyphlessAscent)}));
  descriptor.replaceKey("/ItalicAngle", QPDFObjectHandle::newInteger(0));
  descriptor.replaceKey("/Ascent", QPDFObjectHandle::newInteger(kGlyphlessAscent));
  descriptor.replaceKey("/Descent", QPDFObjectHandle::newInteger(kGlyphlessDescent));
  descriptor.replaceKey("/CapHeight", QPDFObjectHandle::newInteger(kGlyphlessAscent));
  descriptor.replaceKey("/StemV", QPDFObjectHandle::newInteger(80));
  descriptor.replaceKey("/FontFile2", fontFile);
  return pPdf->makeIndirectObject(descriptor);
}

std::string Decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// A position in hundredths of a point, so that moves relative to the last
// add up to exactly where each word starts.
long long Hundredths(double points) {
  return std::llround(points * 100);
}

std::string Move(long long nHundredths) {
  return Decimal(static_cast<double>(nHundredths) / 100);
}

}  // namespace

QPDFObjectHandle MakeTextLayerFont(QPDF* pPdf) {
  QPDFObjectHandle systemInfo = QPDFObjectHandle::newDictionary();
  systemInfo.replaceKey("/Registry", QPDFObjectHandle::newString("Adobe"));
  systemInfo.replaceKey("/Ordering", QPDFObjectHandle::newString("Identity"));
  systemInfo.replaceKey("/Supplement", QPDFObjectHandle::newInteger(0));
  QPDFObjectHandle cidFont = QPDFObjectHandle::newDictionary();
  cidFont.replaceKey("/Type", Name("/Font"));
  cidFont.replaceKey("/Subtype", Name("/CIDFontType2"));
  cidFont.replaceKey("/BaseFont", Name("/GlyphLessFont"));
  cidFont.replaceKey("/CIDSystemInfo", systemInfo);
  cidFont.replaceKey("/FontDescriptor", FontDescriptor(pPdf));
  cidFont.replaceKey("/DW", QPDFObjectHandle::newInteger(kGlyphlessAdvance));
  cidFont.replaceKey("/CIDToGIDMap", pPdf->newStream(CodesToGlyphOne()));
  QPDFObjectHandle font = QPDFObjectHandle::newDictionary();
  font.replaceKey("/Type", Name("/Font"));
  font.replaceKey("/Subtype", Name("/Type0"));
  font.replaceKey("/BaseFont", Name("/GlyphLessFont"));
  font.replaceKey("/Encoding", Name("/Identity-H"));
  font.replaceKey(
      "/DescendantFonts",
      QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{pPdf->makeIndirectObject(cidFont)}));
  font.replaceKey("/ToUnicode", pPdf->newStream(ToUnicodeCMap()));
  return pPdf->makeIndirectObject(font);
}

std::string TextLayerContent(const PageText& text, const Picture& picture,
                             const std::string& fontName) {
  Resolution res = ResolutionOrDefault(picture.resolution);
  double xPoints = kPointsPerInch / res.xDpi;
  double yPoints = kPointsPerInch / res.yDpi;
  int nPageHeight = picture.bitmap.nHeight;
  std::string content = "BT 3 Tr\n";
  std::string fontSize;  // as last set
  long long nX = 0;      // where the last word began, in hundredths of a point
  long long nY = 0;
  for (const OcrLine& line : text.lines) {
    // The words of a line share its size, so that readers keep them one line.
    double size = (line.box.nBottom - line.box.nTop) * yPoints;
    if (size <= 0) {
      continue;
    }
    for (const OcrWord& word : line.words) {
      std::vector<uint32_t> points = CodePoints(word.text);
      double natural = static_cast<double>(points.size()) * kGlyphlessAdvance / 1000 * size;
      double width = (word.box.nRight - word.box.nLeft) * xPoints;
      if (points.empty() || width <= 0) {
        continue;
      }
      if (Decimal(size) != fontSize) {
        fontSize = Decimal(size);
        content += "/" + fontName + " " + fontSize + " Tf\n";
      }
      // Each word's start as a move from the last one's (Td): shorter than
      // placing every word afresh.
      long long nWordX = Hundredths(word.box.nLeft * xPoints);
      long long nWordY = Hundredths((nPageHeight - word.nBaseline) * yPoints);
      content += Decimal(100 * width / natural) + " Tz " + Move(nWordX - nX) + " " +
                 Move(nWordY - nY) + " Td <";
      nX = nWordX;
      nY = nWordY;
      for (uint32_t nPoint : points) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(CodeOf(nPoint)));
        content += hex;
      }
      content += "> Tj\n";
    }
  }
  return content + "ET\n";
}

}  // namespace quire_cli
