// A TrueType font whose every glyph is blank, for text that is there to be
// found and selected but never seen: the text layer over a page's image.
#ifndef QUIRE_TOOLS_FORMATS_GLYPHLESS_FONT_H
#define QUIRE_TOOLS_FORMATS_GLYPHLESS_FONT_H

#include <string>

namespace quire_cli {

// Every glyph is this wide, in thousandths of the font size.
constexpr int kGlyphlessAdvance = 500;
// How far the glyphs reach above and below the baseline, in the same units.
constexpr int kGlyphlessAscent = 800;
constexpr int kGlyphlessDescent = -200;

// The font file: a .notdef glyph and one blank glyph (glyph 1), which every
// character is drawn with.
std::string GlyphlessFontFile();

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_FORMATS_GLYPHLESS_FONT_H
