// The fax coder of libtiff on a TIFF file in memory. Coding writes one strip
// and takes its bytes; decoding writes the PDF's data as the raw strip of a
// new TIFF file, then reads that back row by row.
#include "tools/formats/pdf_ccitt.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace quire_cli {
namespace {

// The growable file behind libtiff's callbacks. Reads and writes share the one position, which a
// seek may put past the end: a read there gives nothing, a write fills the gap with zeros.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  uint64_t nPosition = 0;
};

MemoryFile* MemoryOf(thandle_t handle) {
  return static_cast<MemoryFile*>(handle);
}

// Copies what is left when less than asked for remains: with 10 bytes held and the position at 8,
// a request for 4 returns 2 and the next one 0, which libtiff sees as the end of the file.
tmsize_t ReadMemory(thandle_t handle, void* pBuffer, tmsize_t nBytes) {
  MemoryFile* pMemory = MemoryOf(handle);
  if (nBytes < 0 || pMemory->nPosition >= pMemory->bytes.size()) {
    return 0;
  }
  size_t nCopy = std::min(static_cast<size_t>(nBytes),
                          pMemory->bytes.size() - static_cast<size_t>(pMemory->nPosition));
  std::memcpy(pBuffer, pMemory->bytes.data() + pMemory->nPosition, nCopy);
  pMemory->nPosition += nCopy;
  return static_cast<tmsize_t>(nCopy);
}

tmsize_t WriteMemory(thandle_t handle, void* pBuffer, tmsize_t nBytes) {
  MemoryFile* pMemory = MemoryOf(handle);
  // A classic TIFF file has 32-bit offsets, so a write that starts beyond them is refused.
  if (nBytes < 0 || pMemory->nPosition > std::numeric_limits<uint32_t>::max()) {
    return -1;
  }
  size_t nEnd = static_cast<size_t>(pMemory->nPosition) + static_cast<size_t>(nBytes);
  // The vector only grows: when libtiff goes back to fill in an earlier field, the bytes after it
  // stay.
  if (nEnd > pMemory->bytes.size()) {
    pMemory->bytes.resize(nEnd);
  }
  std::memcpy(pMemory->bytes.data() + pMemory->nPosition, pBuffer, static_cast<size_t>(nBytes));
  pMemory->nPosition = nEnd;
  return nBytes;
}

toff_t SeekMemory(thandle_t handle, toff_t nOffset, int nWhence) {
  MemoryFile* pMemory = MemoryOf(handle);
  uint64_t nBase = nWhence == SEEK_CUR   ? pMemory->nPosition
                   : nWhence == SEEK_END ? pMemory->bytes.size()
                                         : 0;
  uint64_t nTarget = nBase + nOffset;  // libtiff passes negative offsets as large ones
  // Catches seeks before the start as well, since they wrap to huge values. From the end of 100
  // bytes, an offset of -10 wraps round to 90 and passes; -101 does not.
  if (nTarget > std::numeric_limits<uint32_t>::max()) {
    return static_cast<toff_t>(-1);
  }
  pMemory->nPosition = nTarget;
  return nTarget;
}

// Nothing to release: the MemoryFile is the caller's, and DecodeInMemory reads its bytes again
// after the writing handle is closed.
int CloseMemory(thandle_t) {
  return 0;
}

toff_t SizeOfMemory(thandle_t handle) {
  return MemoryOf(handle)->bytes.size();
}

// 0 tells libtiff that the file cannot be mapped, so it reads through ReadMemory instead.
int MapMemory(thandle_t, void**, toff_t*) {
  return 0;
}

void UnmapMemory(thandle_t, void*, toff_t) {}

// libtiff's handlers are process-wide; while one of these lives, its
// messages are kept here, and a warning counts as a failure: for fax data
// it means rows that are short or missing.
struct TiffMessages {
  TIFFErrorHandler pfnOldError;
  TIFFErrorHandler pfnOldWarning;
};

// One message for the whole process, like the handlers, so calls of EncodeG4 and DecodeCcitt must
// not overlap. Empty means that libtiff has reported nothing since CatchTiffMessages.
std::string& FirstTiffMessage() {
  static std::string message;
  return message;
}

// Keeps the first message, cut to 299 characters; later ones are dropped. An empty one is replaced
// by a fixed text, because the callers take an empty string for no failure.
void KeepTiffMessage(const char*, const char* pszFormat, va_list args) {
  if (FirstTiffMessage().empty()) {
    char szLine[300];
    std::vsnprintf(szLine, sizeof szLine, pszFormat, args);
    FirstTiffMessage() = szLine[0] != '\0' ? szLine : "libtiff failed";
  }
}

TiffMessages CatchTiffMessages() {
  FirstTiffMessage().clear();
  return TiffMessages{TIFFSetErrorHandler(KeepTiffMessage), TIFFSetWarningHandler(KeepTiffMessage)};
}

void ReleaseTiffMessages(const TiffMessages& messages) {
  TIFFSetErrorHandler(messages.pfnOldError);
  TIFFSetWarningHandler(messages.pfnOldWarning);
}

std::string Failure(const char* pszWhat) {
  return FirstTiffMessage().empty() ? std::string(pszWhat) : pszWhat + (": " + FirstTiffMessage());
}

TIFF* OpenMemory(MemoryFile* pMemory, const char* pszMode) {
  return TIFFClientOpen("memory", pszMode, pMemory, ReadMemory, WriteMemory, SeekMemory,
                        CloseMemory, SizeOfMemory, MapMemory, UnmapMemory);
}

// MINISWHITE and MSB2LSB match the Bitmap's own layout, so its rows pass through unconverted. One
// strip as high as the image is what lets the callers work with strip 0 alone.
void SetFaxFields(TIFF* pTiff, const Bitmap& bitmap, uint16_t nCompression) {
  TIFFSetField(pTiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(bitmap.nWidth));
  TIFFSetField(pTiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(bitmap.nHeight));
  TIFFSetField(pTiff, TIFFTAG_BITSPERSAMPLE, uint16_t{1});
  TIFFSetField(pTiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t{1});
  TIFFSetField(pTiff, TIFFTAG_COMPRESSION, nCompression);
  TIFFSetField(pTiff, TIFFTAG_PHOTOMETRIC, uint16_t{PHOTOMETRIC_MINISWHITE});
  TIFFSetField(pTiff, TIFFTAG_FILLORDER, uint16_t{FILLORDER_MSB2LSB});
  TIFFSetField(pTiff, TIFFTAG_PLANARCONFIG, uint16_t{PLANARCONFIG_CONTIG});
  TIFFSetField(pTiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(bitmap.nHeight));
}

// The bytes of the only strip of the TIFF file's current directory.
bool TakeStrip(TIFF* pTiff, const MemoryFile& memory, std::string* pData) {
  uint64_t* pOffsets = nullptr;
  uint64_t* pCounts = nullptr;
  // The count is compared with what remains after the offset, so no sum can overflow: in 100
  // bytes, a strip at 8 may hold 92 bytes but not 93.
  if (TIFFGetField(pTiff, TIFFTAG_STRIPOFFSETS, &pOffsets) == 0 ||
      TIFFGetField(pTiff, TIFFTAG_STRIPBYTECOUNTS, &pCounts) == 0 || pOffsets == nullptr ||
      pCounts == nullptr || pOffsets[0] > memory.bytes.size() ||
      pCounts[0] > memory.bytes.size() - pOffsets[0]) {
    return false;
  }
  pData->assign(reinterpret_cast<const char*>(memory.bytes.data() + pOffsets[0]),
                static_cast<size_t>(pCounts[0]));
  return true;
}

std::string EncodeInMemory(const Bitmap& bitmap, std::string* pData) {
  MemoryFile memory;
  TIFF* pTiff = OpenMemory(&memory, "w");
  if (pTiff == nullptr) {
    return Failure("cannot start the G4 coder");
  }
  SetFaxFields(pTiff, bitmap, COMPRESSION_CCITTFAX4);
  std::vector<uint8_t> pixels = bitmap.bits;  // the coder may change what it is given
  std::string error;
  // The flush moves the coded bytes out of libtiff's buffer into memory, where TakeStrip looks for
  // them. TakeStrip must run before TIFFClose, which frees the offset and count arrays it reads.
  if (TIFFWriteEncodedStrip(pTiff, 0, pixels.data(), static_cast<tmsize_t>(pixels.size())) < 0 ||
      TIFFFlushData(pTiff) == 0) {
    error = Failure("G4 coding failed");
  } else if (!TakeStrip(pTiff, memory, pData)) {
    error = "G4 coding failed: no strip";
  }
  TIFFClose(pTiff);
  return error;
}

// A TIFF file holding the data as its one strip, coded as the parameters say.
std::string WrapInTiff(const std::string& data, const CcittParameters& parameters,
                       const Bitmap& bitmap, MemoryFile* pMemory) {
  TIFF* pTiff = OpenMemory(pMemory, "w");
  if (pTiff == nullptr) {
    return Failure("cannot start the fax decoder");
  }
  SetFaxFields(
      pTiff, bitmap,
      parameters.nK < 0 ? uint16_t{COMPRESSION_CCITTFAX4} : uint16_t{COMPRESSION_CCITTFAX3});
  if (parameters.nK >= 0) {
    // With nK 4 and byte alignment both flags are set; with nK 0 and no alignment the options are
    // 0, plain one-dimensional coding.
    uint32_t nOptions = (parameters.nK > 0 ? GROUP3OPT_2DENCODING : 0) |
                        (parameters.bByteAligned ? GROUP3OPT_FILLBITS : 0);
    TIFFSetField(pTiff, TIFFTAG_GROUP3OPTIONS, nOptions);
  }
  std::vector<uint8_t> raw(data.begin(), data.end());
  // The raw call stores the data as it is, without coding it again; the directory then makes the
  // file one that can be opened for reading.
  bool bOk = TIFFWriteRawStrip(pTiff, 0, raw.data(), static_cast<tmsize_t>(raw.size())) >= 0 &&
             TIFFWriteDirectory(pTiff) != 0;
  TIFFClose(pTiff);
  // Looked at after the close, so that a message given while closing counts too.
  return bOk && FirstTiffMessage().empty() ? std::string() : Failure("cannot wrap the fax data");
}

std::string DecodeInMemory(const std::string& data, const CcittParameters& parameters,
                           Bitmap* pBitmap) {
  // WrapInTiff can pass the alignment on only in the G3 options, so for G4 it would be lost
  // without notice.
  if (parameters.nK < 0 && parameters.bByteAligned) {
    return "byte-aligned G4 data is not supported";
  }
  MemoryFile memory;
  if (std::string error = WrapInTiff(data, parameters, *pBitmap, &memory); !error.empty()) {
    return error;
  }
  // Writing moved the position, and reading has to begin at the TIFF header.
  memory.nPosition = 0;
  TIFF* pTiff = OpenMemory(&memory, "r");
  if (pTiff == nullptr) {
    return Failure("cannot start the fax decoder");
  }
  size_t nbRow = BitmapRowBytes(pBitmap->nWidth);
  std::string error;
  // The caller must have sized the bits to nHeight full rows, since libtiff writes straight into
  // them. Rows are read in order from 0, and the first bad one ends the loop.
  for (int r = 0; r < pBitmap->nHeight && error.empty(); ++r) {
    uint8_t* pRow = pBitmap->bits.data() + static_cast<size_t>(r) * nbRow;
    // A row can come back as read and still have drawn a warning, so the message is tested as well
    // as the result.
    if (TIFFReadScanline(pTiff, pRow, static_cast<uint32_t>(r), 0) < 0 ||
        !FirstTiffMessage().empty()) {
      error = Failure(("damaged fax data in row " + std::to_string(r)).c_str());
    }
  }
  TIFFClose(pTiff);
  return error;
}

}  // namespace

std::string EncodeG4(const Bitmap& bitmap, std::string* pData) {
  TiffMessages messages = CatchTiffMessages();
  std::string error = EncodeInMemory(bitmap, pData);
  ReleaseTiffMessages(messages);
  return error;
}

// After an error the bitmap may hold the rows decoded before the damage, so the caller must not
// use it.
std::string DecodeCcitt(const std::string& data, const CcittParameters& parameters,
                        Bitmap* pBitmap) {
  TiffMessages messages = CatchTiffMessages();
  std::string error = DecodeInMemory(data, parameters, pBitmap);
  ReleaseTiffMessages(messages);
  uint8_t nMask = BitmapLastByteMask(pBitmap->nWidth);
  size_t nbRow = BitmapRowBytes(pBitmap->nWidth);
  // Clears the padding after each row's last pixel, as Bitmap requires. At width 10 a row has 2
  // bytes and the mask is 0xC0, applied to bytes 1, 3, 5 and so on.
  for (size_t i = nbRow - 1; error.empty() && i < pBitmap->bits.size(); i += nbRow) {
    pBitmap->bits[i] &= nMask;
  }
  return error;
}

}  // namespace quire_cli
