// Fuzzes the quire program's PNG reader (libpng): bilevel images as they are,
// others thresholded, interlaced ones whole. Each chunk's CRC is made right
// before the reader sees the input, so that mutations of the chunks reach
// the reader instead of libpng's checksum test.
#include <vector>

#include "fuzz/image_reader.h"

namespace {

uint32_t Crc32(const uint8_t* pData, size_t nSize) {
  uint32_t nCrc = 0xFFFFFFFFu;
  for (size_t i = 0; i < nSize; ++i) {
    nCrc ^= pData[i];
    for (int k = 0; k < 8; ++k) {
      nCrc = (nCrc >> 1) ^ (0xEDB88320u & (0u - (nCrc & 1)));
    }
  }
  return ~nCrc;
}

uint32_t BigEndian(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Rewrites the CRC of every whole chunk after the signature, up to the
// settings bytes at the end.
void MendCrcs(std::vector<uint8_t>* pInput) {
  size_t nEnd = pInput->size() - 2;
  for (size_t nAt = 8; nAt + 12 <= nEnd;) {
    uint32_t nLength = BigEndian(pInput->data() + nAt);
    if (nLength > nEnd - nAt - 12) {
      return;
    }
    uint32_t nCrc = Crc32(pInput->data() + nAt + 4, nLength + 4);
    uint8_t* pCrc = pInput->data() + nAt + 8 + nLength;
    for (int i = 0; i < 4; ++i) {
      pCrc[i] = static_cast<uint8_t>(nCrc >> (24 - 8 * i));
    }
    nAt += 12 + size_t{nLength};
  }
}

std::string ReadPng(FILE* pFile, const quire_cli::ReadSettings& settings,
                    const quire_cli::PictureSink& sink) {
  quire_cli::Picture picture;
  std::string error = quire_cli::ReadPngPicture(pFile, settings, &picture);
  return error.empty() ? sink(picture) : error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize < 3) {
    return 0;
  }
  std::vector<uint8_t> input(pData, pData + nSize);
  MendCrcs(&input);
  return quire_fuzz::ReadImage(input.data(), input.size(), ReadPng);
}
