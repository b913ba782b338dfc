// PCX files of one page, as GraphicsMagick, ImageMagick and Pillow write
// them: a page of a DCX file on its own. They are read as the pages of DCX
// files are (dcx_pages.h), through the library's own page reader on the open
// file, and written through its page writer.
#ifndef QUIRE_TOOLS_IO_PCX_FILE_H
#define QUIRE_TOOLS_IO_PCX_FILE_H

#include <cstdio>
#include <string>

#include "tools/formats/image.h"
#include "tools/io/dcx_pages.h"
#include "tools/io/input_file.h"

namespace quire_cli {

// True when the stream starts with a PCX header: manufacturer 10, a known
// version, encoding 0 or 1, a layout PCX pages have (1, 2, 4 or 8 bits, 1 to
// 4 planes) and 128 bytes in all; the stream is left at its start. A DCX
// file's id starts with another byte (0xB1).
bool IsPcxStream(FILE* pFile);

// The file's one page as a picture, made as wanted (see PictureOfPage).
// Returns an empty string or "name: REASON".
std::string ReadPcxFile(const InputFile& in, const PageWanted& wanted, Picture* pPicture);

// Writes a bilevel picture as a PCX file of one page, at the picture's own
// resolution (0 where it is unknown). Returns an empty string or the reason.
std::string WritePcxPicture(FILE* pFile, const Picture& picture);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_IO_PCX_FILE_H
