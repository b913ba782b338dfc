#include "tools/formats/glyphless_font.h"

#include <cstdint>
#include <vector>

namespace quire_cli {
namespace {

constexpr int kUnitsPerEm = 1000;
constexpr int kGlyphs = 2;

struct Table {
  const char* pszTag;
  std::string data;
};

void Put16(std::string* pOut, int nValue) {
  pOut->push_back(static_cast<char>((nValue >> 8) & 0xFF));
  pOut->push_back(static_cast<char>(nValue & 0xFF));
}

void Put32(std::string* pOut, uint32_t nValue) {
  Put16(pOut, static_cast<int>(nValue >> 16));
  Put16(pOut, static_cast<int>(nValue & 0xFFFF));
}

void Put16s(std::string* pOut, std::initializer_list<int> values) {
  for (int nValue : values) {
    Put16(pOut, nValue);
  }
}

// The sum of the table's big-endian 32-bit words, the last one padded.
uint32_t CheckSum(const std::string& data) {
  uint32_t nSum = 0;
  for (size_t i = 0; i < data.size(); i += 4) {
    uint32_t nWord = 0;
    for (size_t j = 0; j < 4; ++j) {
      nWord = (nWord << 8) | (i + j < data.size() ? static_cast<uint8_t>(data[i + j]) : 0u);
    }
    nSum += nWord;
  }
  return nSum;
}

std::string Head() {
  std::string t;
  Put32(&t, 0x00010000);  // version
  Put32(&t, 0x00010000);  // font revision
  Put32(&t, 0);           // checksum adjustment, set once the file is whole
  Put32(&t, 0x5F0F3CF5);  // magic number
  Put16s(&t, {0x000B, kUnitsPerEm});
  for (int i = 0; i < 4; ++i) {
    Put32(&t, 0);  // created and modified: none
  }
  Put16s(&t, {0, kGlyphlessDescent, kGlyphlessAdvance, kGlyphlessAscent});  // bounds
  Put16s(&t, {0, 3, 2, 0, 0});  // style, smallest size, direction, short loca, glyph format
  return t;
}

std::string HorizontalHeader() {
  std::string t;
  Put32(&t, 0x00010000);
  Put16s(&t, {kGlyphlessAscent, kGlyphlessDescent, 0, kGlyphlessAdvance, 0, 0, kGlyphlessAdvance, 1,
              0, 0, 0, 0, 0, 0, 0, kGlyphs});
  return t;
}

std::string MaximumProfile() {
  std::string t;
  Put32(&t, 0x00010000);
  Put16s(&t, {kGlyphs, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0});
  return t;
}

std::string HorizontalMetrics() {
  std::string t;
  for (int i = 0; i < kGlyphs; ++i) {
    Put16s(&t, {kGlyphlessAdvance, 0});
  }
  return t;
}

// Every glyph is empty: all offsets 0, and no glyph data.
std::string Locations() {
  std::string t;
  for (int i = 0; i <= kGlyphs; ++i) {
    Put16(&t, 0);
  }
  return t;
}

// One Unicode segment, U+FFFF, that font programs need; the PDF maps
// characters to the glyph itself.
std::string CharacterMap() {
  std::string t;
  Put16s(&t, {0, 1, 3, 1});
  Put32(&t, 12);
  Put16s(&t, {4, 24, 0, 2, 2, 0, 0, 0xFFFF, 0, 0xFFFF, 1, 0});
  return t;
}

std::string Names() {
  std::string t;
  Put16s(&t, {0, 0, 6});
  return t;
}

std::string PostScript() {
  std::string t;
  Put32(&t, 0x00030000);  // no glyph names
  Put32(&t, 0);           // upright
  Put16s(&t, {-100, 50});
  Put32(&t, 1);  // fixed pitch
  for (int i = 0; i < 4; ++i) {
    Put32(&t, 0);
  }
  return t;
}

}  // namespace

std::string GlyphlessFontFile() {
  // In the order of their tags, as the directory must list them.
  std::vector<Table> tables{{"cmap", CharacterMap()},
                            {"glyf", ""},
                            {"head", Head()},
                            {"hhea", HorizontalHeader()},
                            {"hmtx", HorizontalMetrics()},
                            {"loca", Locations()},
                            {"maxp", MaximumProfile()},
                            {"name", Names()},
                            {"post", PostScript()}};
  auto nTables = static_cast<int>(tables.size());
  int nPower = 1;
  int nLog = 0;
  while (nPower * 2 <= nTables) {
    nPower *= 2;
    ++nLog;
  }
  std::string font;
  Put32(&font, 0x00010000);
  Put16s(&font, {nTables, nPower * 16, nLog, nTables * 16 - nPower * 16});
  size_t nOffset = font.size() + tables.size() * 16;
  size_t nHeadOffset = 0;
  std::string body;
  for (const Table& table : tables) {
    font.append(table.pszTag, 4);
    Put32(&font, CheckSum(table.data));
    Put32(&font, static_cast<uint32_t>(nOffset + body.size()));
    Put32(&font, static_cast<uint32_t>(table.data.size()));
    if (std::string(table.pszTag) == "head") {
      nHeadOffset = nOffset + body.size();
    }
    body += table.data;
    body.resize((body.size() + 3) / 4 * 4, '\0');
  }
  font += body;
  uint32_t nAdjustment = 0xB1B0AFBA - CheckSum(font);
  for (int i = 0; i < 4; ++i) {
    font[nHeadOffset + 8 + static_cast<size_t>(i)] =
        static_cast<char>((nAdjustment >> (24 - 8 * i)) & 0xFF);
  }
  return font;
}

}  // namespace quire_cli
