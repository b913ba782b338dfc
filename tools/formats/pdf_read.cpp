// PDF pages read through qpdf, each as the one image it shows, losslessly. A
// page is taken so when its content does nothing but place one image XObject
// (clipping, state and invisible text, as OCR leaves, are allowed), and the
// image is
// bilevel: CCITT G3 or G4 (decoded by libtiff), or 1-bit data qpdf decodes
// (Flate, LZW, RunLength, ASCII85, ASCIIHex or none), grey, indexed or a
// stencil mask. With --threshold, 8-bit grey, RGB and indexed images are taken
// too, from those filters and from DCT (JPEG). The resolution is the image's
// size over the size it is drawn at. Every other page (text, drawings,
// several images, forms, a JBIG2 image) is drawn by the renderer
// (pdf_render.h) where the program has one, else refused; its content is
// checked as a page of one image's is all the same.
//
// The file is hostile: qpdf's recovery is off, every decoded stream is capped
// at what its image needs, and a page declaring more pixels than the limit
// (--max-pixels) is refused before anything is decoded. qpdf warns on files
// that writers get slightly wrong (GraphicsMagick's PDFs of fax pages hold an
// object cut short that no page uses): such a file is read on, every page
// held to every check, and each warning is a line with -v; a warning while
// a page's content or its image's data is decoded refuses the page, since
// what it shows may be lost.
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tools/base/library_log.h"
#include "tools/formats/pdf.h"
#include "tools/formats/pdf_ccitt.h"
#include "tools/formats/pdf_render.h"

namespace quire_cli {
namespace {

constexpr double kPointsPerInch = 72;
// The content streams of one page, decoded, may hold at most this many bytes.
constexpr size_t kMaxContentBytes = size_t{16} << 20;
// Nested q operators deeper than this are refused.
constexpr size_t kMaxStateDepth = 256;
// Decoded image data may run past what the image needs by as much again and
// this much more (some writers pad); more stops the decoding.
constexpr size_t kSlackBytes = 65536;
// qpdf walks the page tree recursively; a tree nested deeper than this is
// refused before it does.
constexpr int kMaxTreeDepth = 64;
// The width CCITT data has where /Columns is not given.
constexpr int kDefaultColumns = 1728;

// Why a page is not taken; caught per page.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A page that is more than one image, or an image coded in a way only the
// renderer decodes: rendered where the program can (at own, the image's
// resolution, where known), else refused for the reason given.
struct RenderInstead : Refusal {
  explicit RenderInstead(const std::string& reason, Resolution res = {})
      : Refusal(reason), own(res) {}
  Resolution own;
};

// Keeps the first nKeep bytes of what it is given, and stops the decoding
// once more than nLimit arrive.
class CappedBuffer : public Pipeline {
 public:
  CappedBuffer(size_t nKeep, size_t nLimit)
      : Pipeline("capped buffer", nullptr), nKeep_(nKeep), nLimit_(nLimit) {}
  void write(unsigned char const* pData, size_t nBytes) override {
    if (nBytes > nLimit_ - nSeen_) {
      bOverflow_ = true;
      throw std::length_error("more data than the image needs");
    }
    nSeen_ += nBytes;
    size_t nTake = std::min(nBytes, nKeep_ - bytes_.size());
    bytes_.append(reinterpret_cast<const char*>(pData), nTake);
  }
  void finish() override {}
  std::string& bytes() { return bytes_; }
  bool overflowed() const { return bOverflow_; }

 private:
  size_t nKeep_;
  size_t nLimit_;
  size_t nSeen_ = 0;
  std::string bytes_;
  bool bOverflow_ = false;
};

// What qpdf found wrong, and where.
std::string ReasonOf(const QPDFExc& e) {
  return e.getMessageDetail() +
         (e.getObject().empty() ? std::string() : " (" + e.getObject() + ")");
}

// Where qpdf's warnings are shown ("page 2: ", or empty for the file's
// structure), and the first of them, which a refusal of the page quotes.
struct Warnings {
  std::string where;
  std::string first;
};

// The warnings qpdf gave since the last look, each a line with -v.
void ShowWarnings(QPDF& pdf, Warnings* pWarnings) {
  for (const QPDFExc& e : pdf.getWarnings()) {
    ShowImageWarning(pWarnings->where + "qpdf warning: ", ReasonOf(e));
    if (pWarnings->first.empty()) {
      pWarnings->first = ReasonOf(e);
    }
  }
}

// The first warning qpdf gave while a page's content or an image's data was
// decoded, as a refusal.
void RefuseWarnings(QPDF& pdf) {
  if (pdf.anyWarnings()) {
    std::vector<QPDFExc> warnings = pdf.getWarnings();
    throw Refusal("damaged: " + ReasonOf(warnings.front()));
  }
}

std::string DecodedStream(QPDF& pdf, QPDFObjectHandle stream, size_t nNeed,
                          qpdf_stream_decode_level_e level) {
  CappedBuffer buffer(nNeed, 2 * nNeed + kSlackBytes);
  bool bFiltered = false;
  bool bOk = stream.pipeStreamData(&buffer, &bFiltered, 0, level, true);
  if (buffer.overflowed()) {
    throw Refusal("the image data holds more than its " + std::to_string(nNeed) + " bytes");
  }
  if (!bOk || !bFiltered) {
    throw Refusal("cannot decode the image data");
  }
  RefuseWarnings(pdf);
  return std::move(buffer.bytes());
}

// The placement of user space on the page: a b c d e f as in cm.
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// m x n: first m, then n.
Matrix Times(const Matrix& m, const Matrix& n) {
  return Matrix{m.a * n.a + m.b * n.c, m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
                m.c * n.b + m.d * n.d, m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

struct GraphicsState {
  Matrix ctm;
  int nTextRender = 0;
};

// What a page's content does: the image it draws and where.
struct PageDrawing {
  QPDFObjectHandle image;
  Matrix placement;
};

bool IsOneOf(const std::string& op, std::initializer_list<const char*> ops) {
  for (const char* psz : ops) {
    if (op == psz) {
      return true;
    }
  }
  return false;
}

// Follows a page's content, operator by operator, refusing whatever paints
// anything but one image.
class ContentCheck : public QPDFObjectHandle::ParserCallbacks {
 public:
  ContentCheck(QPDFObjectHandle xobjects, uint64_t nMaxPixels)
      : xobjects_(xobjects), nMaxPixels_(nMaxPixels) {
    states_.emplace_back();
  }

  void handleObject(QPDFObjectHandle object) override {
    if (!object.isOperator()) {
      if (operands_.size() < 16) {
        operands_.push_back(object);
      }
      return;
    }
    Operator(object.getOperatorValue());
    operands_.clear();
  }

  void handleEOF() override {}

  const PageDrawing& drawing() const { return drawing_; }
  // Why the page is more than one image; empty when it is not.
  const std::string& renderReason() const { return renderReason_; }

 private:
  void Operator(const std::string& op) {
    if (op == "q") {
      if (states_.size() >= kMaxStateDepth) {
        throw Refusal("graphics states nested more than " + std::to_string(kMaxStateDepth) +
                      " deep");
      }
      states_.push_back(states_.back());
    } else if (op == "Q") {
      if (states_.size() > 1) {
        states_.pop_back();
      }
    } else if (op == "cm") {
      states_.back().ctm = Times(MatrixOperands(), states_.back().ctm);
    } else if (op == "Tr") {
      states_.back().nTextRender =
          operands_.size() == 1 && operands_[0].isInteger() ? operands_[0].getIntValueAsInt() : 0;
    } else if (op == "Do") {
      Draw();
    } else if (IsOneOf(op, {"Tj", "TJ", "'", "\""})) {
      if (states_.back().nTextRender != 3) {  // 3: invisible, as OCR text is
        NeedRenderer("the page has visible text");
      }
    } else if (IsOneOf(op, {"S", "s", "f", "F", "f*", "B", "B*", "b", "b*", "sh"})) {
      NeedRenderer("the page has vector content (" + op + ")");
    } else if (op == "BI" || op == "ID" || op == "EI") {
      NeedRenderer("the page has an inline image");
    } else if (!IsOneOf(op, {"m",  "l",   "c",   "v",   "y",   "h",  "re", "W",  "W*", "n",
                             "w",  "J",   "j",   "M",   "d",   "ri", "i",  "gs", "CS", "cs",
                             "SC", "SCN", "sc",  "scn", "G",   "g",  "RG", "rg", "K",  "k",
                             "BT", "ET",  "Tc",  "Tw",  "Tz",  "TL", "Tf", "Ts", "Td", "TD",
                             "Tm", "T*",  "BMC", "BDC", "EMC", "MP", "DP", "BX", "EX"})) {
      NeedRenderer("the page's content has the operator " + op);
    }
  }

  Matrix MatrixOperands() {
    double values[6] = {};
    if (operands_.size() != 6) {
      throw Refusal("the page's content is damaged (cm)");
    }
    for (size_t i = 0; i < 6; ++i) {
      if (!operands_[i].isNumber()) {
        throw Refusal("the page's content is damaged (cm)");
      }
      values[i] = operands_[i].getNumericValue();
    }
    return Matrix{values[0], values[1], values[2], values[3], values[4], values[5]};
  }

  void Draw() {
    if (operands_.size() != 1 || !operands_[0].isName() || !xobjects_.isDictionary() ||
        !xobjects_.hasKey(operands_[0].getName())) {
      throw Refusal("the page draws an object it does not have");
    }
    QPDFObjectHandle xobject = xobjects_.getKey(operands_[0].getName());
    if (!xobject.isStream() || !xobject.getDict().getKey("/Subtype").isNameAndEquals("/Image")) {
      NeedRenderer("the page draws a form, not only an image");
      return;
    }
    CheckImageSize(xobject.getDict());
    if (drawing_.image.isInitialized()) {
      NeedRenderer("the page draws several images");
      return;
    }
    drawing_.image = xobject;
    drawing_.placement = states_.back().ctm;
  }

  QPDFObjectHandle xobjects_;
  std::vector<GraphicsState> states_;
  std::vector<QPDFObjectHandle> operands_;
  // Every image the page draws is held to the page size and the pixel limit
  // before anything decodes it: the lossless path, and the renderer, which
  // would decode all of an image bomb drawn an inch wide.
  void CheckImageSize(QPDFObjectHandle dict) const {
    QPDFObjectHandle width = dict.getKey("/Width");
    QPDFObjectHandle height = dict.getKey("/Height");
    if (width.isInteger() && height.isInteger()) {
      long long nWidth = std::clamp<long long>(width.getIntValue(), -1, int64_t{1} << 32);
      long long nHeight = std::clamp<long long>(height.getIntValue(), -1, int64_t{1} << 32);
      if (std::string error = CheckPageSize(nWidth, nHeight, nMaxPixels_); !error.empty()) {
        throw Refusal(error);
      }
    }
  }

  // The first reason the page needs the renderer. The content is followed to
  // its end all the same, so that its limits (nesting, operators that make
  // it damaged) hold for rendered pages too.
  void NeedRenderer(const std::string& reason) {
    if (renderReason_.empty()) {
      renderReason_ = reason;
    }
  }

  uint64_t nMaxPixels_;
  PageDrawing drawing_;
  std::string renderReason_;
};

// The page's drawing; a warning while its content streams are decoded
// refuses it, since what they draw may be lost.
PageDrawing FollowContent(QPDF& pdf, QPDFPageObjectHelper& page, uint64_t nMaxPixels,
                          Warnings* pWarnings) {
  CappedBuffer content(kMaxContentBytes, kMaxContentBytes);
  ShowWarnings(pdf, pWarnings);
  try {
    page.pipeContents(&content);
  } catch (const std::length_error&) {
    throw Refusal("the page's content is larger than " + std::to_string(kMaxContentBytes) +
                  " bytes");
  }
  if (content.overflowed()) {
    throw Refusal("the page's content is larger than " + std::to_string(kMaxContentBytes) +
                  " bytes");
  }
  RefuseWarnings(pdf);
  QPDFObjectHandle resources = page.getAttribute("/Resources", false);
  ContentCheck check(resources.getKeyIfDict("/XObject"), nMaxPixels);
  QPDFObjectHandle::parseContentStream(pdf.newStream(content.bytes()), &check);
  if (!check.renderReason().empty()) {
    throw RenderInstead(check.renderReason());
  }
  if (!check.drawing().image.isInitialized()) {
    throw RenderInstead("the page shows no image");
  }
  return check.drawing();
}

int IntegerOf(QPDFObjectHandle dict, const char* pszKey, int nDefault) {
  QPDFObjectHandle value = dict.getKeyIfDict(pszKey);
  if (value.isNull()) {
    return nDefault;
  }
  if (!value.isInteger()) {
    throw Refusal(std::string("the image's ") + pszKey + " is not an integer");
  }
  long long nValue = value.getIntValue();
  if (nValue < -1000000 || nValue > 1000000) {
    throw Refusal(std::string("the image's ") + pszKey + " is out of range");
  }
  return static_cast<int>(nValue);
}

bool BoolOf(QPDFObjectHandle dict, const char* pszKey) {
  QPDFObjectHandle value = dict.getKeyIfDict(pszKey);
  return value.isBool() && value.getBoolValue();
}

// The filters of a stream, and their parameters, as lists of equal length.
struct Filters {
  std::vector<std::string> names;
  std::vector<QPDFObjectHandle> parameters;
};

Filters FiltersOf(QPDFObjectHandle dict) {
  QPDFObjectHandle filter = dict.getKey("/Filter");
  QPDFObjectHandle parms = dict.getKey("/DecodeParms");
  std::vector<QPDFObjectHandle> names =
      filter.isArray() ? filter.getArrayAsVector() : std::vector<QPDFObjectHandle>{filter};
  Filters filters;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].isNull() && names.size() == 1) {
      break;
    }
    if (!names[i].isName()) {
      throw Refusal("the image's filters are damaged");
    }
    filters.names.push_back(names[i].getName());
    filters.parameters.push_back(parms.isArray() ? parms.getArrayItem(static_cast<int>(i))
                                 : i == 0        ? parms
                                                 : QPDFObjectHandle::newNull());
  }
  return filters;
}

// What an image's samples are, and how they become grey (0 black, 255
// white).
struct ImageKind {
  int nWidth = 0;
  int nHeight = 0;
  int nComponents = 1;
  int nBits = 1;
  bool bMask = false;
  std::vector<int> palette;  // grey by index, for an indexed image
  bool bInverted = false;    // a /Decode of [1 0]
};

// A colour space named in the page's resources, else the space itself.
QPDFObjectHandle SpaceOf(QPDFObjectHandle space, QPDFObjectHandle resources) {
  QPDFObjectHandle named = resources.getKeyIfDict("/ColorSpace");
  if (space.isName() && named.isDictionary() && named.hasKey(space.getName())) {
    return named.getKey(space.getName());
  }
  return space;
}

int ComponentsOfSpace(QPDFObjectHandle space, QPDFObjectHandle resources) {
  space = SpaceOf(space, resources);
  std::string family = space.isName() ? space.getName()
                       : space.isArray() && space.getArrayItem(0).isName()
                           ? space.getArrayItem(0).getName()
                           : std::string();
  if (family == "/DeviceGray" || family == "/CalGray") {
    return 1;
  }
  if (family == "/DeviceRGB" || family == "/CalRGB") {
    return 3;
  }
  QPDFObjectHandle profile = space.isArray() ? space.getArrayItem(1) : QPDFObjectHandle();
  if (family == "/ICCBased" && profile.isStream()) {
    int nComponents = IntegerOf(profile.getDict(), "/N", 0);
    if (nComponents == 1 || nComponents == 3) {
      return nComponents;
    }
  }
  throw Refusal("the image's colour space " + (family.empty() ? std::string("?") : family) +
                " is not grey or RGB");
}

std::vector<int> PaletteOf(QPDF& pdf, QPDFObjectHandle space, QPDFObjectHandle resources) {
  int nBase = ComponentsOfSpace(space.getArrayItem(1), resources);
  QPDFObjectHandle hival = space.getArrayItem(2);
  QPDFObjectHandle lookup = space.getArrayItem(3);
  if (!hival.isInteger() || hival.getIntValue() < 0 || hival.getIntValue() > 255) {
    throw Refusal("the image's palette is damaged");
  }
  size_t nEntries = static_cast<size_t>(hival.getIntValue()) + 1;
  size_t nNeed = nEntries * static_cast<size_t>(nBase);
  std::string table = lookup.isString()   ? lookup.getStringValue()
                      : lookup.isStream() ? DecodedStream(pdf, lookup, nNeed, qpdf_dl_generalized)
                                          : std::string();
  if (table.size() < nNeed) {
    throw Refusal("the image's palette is short");
  }
  std::vector<int> palette;
  for (size_t i = 0; i < nEntries; ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(table.data()) + i * nBase;
    palette.push_back(nBase == 1 ? p[0] : Luminance(p[0], p[1], p[2]));
  }
  return palette;
}

ImageKind KindOf(QPDF& pdf, QPDFObjectHandle dict, QPDFObjectHandle resources,
                 uint64_t nMaxPixels) {
  ImageKind kind;
  kind.nWidth = IntegerOf(dict, "/Width", 0);
  kind.nHeight = IntegerOf(dict, "/Height", 0);
  if (std::string error = CheckPageSize(kind.nWidth, kind.nHeight, nMaxPixels); !error.empty()) {
    throw Refusal(error);
  }
  kind.bMask = BoolOf(dict, "/ImageMask");
  kind.nBits = kind.bMask ? 1 : IntegerOf(dict, "/BitsPerComponent", 0);
  QPDFObjectHandle decode = dict.getKey("/Decode");
  kind.bInverted =
      decode.isArray() && decode.getArrayNItems() >= 2 && decode.getArrayItem(0).isNumber() &&
      decode.getArrayItem(1).isNumber() &&
      decode.getArrayItem(0).getNumericValue() > decode.getArrayItem(1).getNumericValue();
  if (dict.hasKey("/SMask")) {
    throw Refusal("the image has a soft mask");
  }
  if (kind.bMask) {
    return kind;
  }
  QPDFObjectHandle space = SpaceOf(dict.getKey("/ColorSpace"), resources);
  if (space.isArray() && space.getArrayNItems() == 4 &&
      space.getArrayItem(0).isNameAndEquals("/Indexed")) {
    kind.palette = PaletteOf(pdf, space, resources);
  } else {
    kind.nComponents = ComponentsOfSpace(space, resources);
  }
  return kind;
}

// The grey level of each possible 1-bit sample. Grey and masks agree: 0 is
// black, and a mask's sample 0 paints (in black, as the fill colour of a
// scan is), unless /Decode turns either round.
std::array<int, 2> BilevelGreys(const ImageKind& kind) {
  if (!kind.palette.empty()) {
    int nLast = static_cast<int>(kind.palette.size()) - 1;
    return {kind.palette[0], kind.palette[std::min(1, nLast)]};
  }
  return kind.bInverted ? std::array<int, 2>{255, 0} : std::array<int, 2>{0, 255};
}

// 1-bit samples, rows padded to bytes, as a bitmap in PBM terms: a sample
// is black where its grey is darker than the middle, whatever --threshold
// says, as bilevel pages of every format are taken as they are.
void BitmapFromBilevel(const std::string& samples, const ImageKind& kind, Bitmap* pBitmap) {
  std::array<int, 2> grey = BilevelGreys(kind);
  bool bBlack0 = grey[0] < 128;
  bool bBlack1 = grey[1] < 128;
  size_t nbRow = BitmapRowBytes(pBitmap->nWidth);
  uint8_t nMask = BitmapLastByteMask(pBitmap->nWidth);
  for (size_t i = 0; i < pBitmap->bits.size(); ++i) {
    auto nSample = static_cast<uint8_t>(samples[i]);
    uint8_t nBits = bBlack0 == bBlack1 ? (bBlack0 ? 0xFF : 0x00)
                    : bBlack1          ? nSample
                                       : static_cast<uint8_t>(~nSample);
    pBitmap->bits[i] = i % nbRow == nbRow - 1 ? nBits & nMask : nBits;
  }
}

// 8-bit samples of one or three components, as grey rows to the page.
void GreyFromSamples(const std::string& samples, const ImageKind& kind, GreyPage* pPage) {
  auto nWidth = static_cast<size_t>(kind.nWidth);
  size_t nComponents = static_cast<size_t>(kind.nComponents);
  std::vector<uint8_t> grey(nWidth);
  const auto* pSample = reinterpret_cast<const uint8_t*>(samples.data());
  for (int r = 0; r < kind.nHeight; ++r) {
    for (size_t x = 0; x < nWidth; ++x, pSample += nComponents) {
      int nGrey = nComponents == 3 ? Luminance(pSample[0], pSample[1], pSample[2])
                  : !kind.palette.empty()
                      ? kind.palette[std::min<size_t>(pSample[0], kind.palette.size() - 1)]
                  : kind.bInverted ? 255 - pSample[0]
                                   : pSample[0];
      grey[x] = static_cast<uint8_t>(nGrey);
    }
    pPage->Row(r, grey.data());
  }
}

// A stream's bytes as the file holds them, its filters not undone.
std::string RawData(QPDFObjectHandle stream) {
  std::shared_ptr<Buffer> raw = stream.getRawStreamData();
  return std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
}

uint16_t BigEndian16(const std::string& data, size_t i) {
  return static_cast<uint16_t>(static_cast<uint8_t>(data[i]) << 8 |
                               static_cast<uint8_t>(data[i + 1]));
}

bool IsFrameMarker(uint8_t nMarker) {  // SOF0 to SOF15, less DHT, JPG and DAC
  return nMarker >= 0xC0 && nMarker <= 0xCF && nMarker != 0xC4 && nMarker != 0xC8 &&
         nMarker != 0xCC;
}

// A JPEG's frame must be the image's size: libjpeg is never asked to decode
// a larger one (a progressive frame is held whole while it is decoded).
void CheckJpegFrame(const std::string& data, const ImageKind& kind) {
  if (data.size() < 4 || BigEndian16(data, 0) != 0xFFD8) {
    throw Refusal("the JPEG data is damaged");
  }
  size_t i = 2;
  while (i + 4 <= data.size() && static_cast<uint8_t>(data[i]) == 0xFF) {
    auto nMarker = static_cast<uint8_t>(data[i + 1]);
    if (nMarker == 0xFF) {  // a fill byte
      ++i;
      continue;
    }
    if (IsFrameMarker(nMarker) && i + 10 <= data.size()) {
      int nHeight = BigEndian16(data, i + 5);
      int nWidth = BigEndian16(data, i + 7);
      int nComponents = static_cast<uint8_t>(data[i + 9]);
      if (nWidth != kind.nWidth || nHeight != kind.nHeight ||
          nComponents != (kind.palette.empty() ? kind.nComponents : 1)) {
        throw Refusal("the JPEG's frame (" + std::to_string(nWidth) + " x " +
                      std::to_string(nHeight) + ", " + std::to_string(nComponents) +
                      " components) differs from the image");
      }
      return;
    }
    if (nMarker == 0xDA) {  // the scan starts: no frame came before it
      break;
    }
    i += 2 + BigEndian16(data, i + 2);
  }
  throw Refusal("the JPEG data has no frame header");
}

// CCITT data as 1-bit samples: with /BlackIs1 false, as PDF has it by
// default, a black pixel is the sample 0.
std::string CcittSamples(QPDF& pdf, QPDFObjectHandle image, const Filters& filters,
                         const ImageKind& kind) {
  QPDFObjectHandle parms = filters.parameters.back();
  CcittParameters parameters;
  parameters.nK = IntegerOf(parms, "/K", 0);
  parameters.bByteAligned = BoolOf(parms, "/EncodedByteAlign");
  int nColumns = IntegerOf(parms, "/Columns", kDefaultColumns);
  int nRows = IntegerOf(parms, "/Rows", 0);
  if (nColumns != kind.nWidth || (nRows != 0 && nRows != kind.nHeight)) {
    throw Refusal("the fax data's size differs from the image's");
  }
  std::string data;
  if (filters.names.size() == 1) {
    data = RawData(image);
  } else {  // the filters before the fax data, undone by qpdf on a copy
    QPDFObjectHandle names = QPDFObjectHandle::newArray();
    QPDFObjectHandle parmsBefore = QPDFObjectHandle::newArray();
    for (size_t i = 0; i + 1 < filters.names.size(); ++i) {
      names.appendItem(QPDFObjectHandle::newName(filters.names[i]));
      parmsBefore.appendItem(filters.parameters[i]);
    }
    QPDFObjectHandle copy = pdf.newStream(RawData(image));
    copy.getDict().replaceKey("/Filter", names);
    copy.getDict().replaceKey("/DecodeParms", parmsBefore);
    size_t nRaw = BitmapRowBytes(kind.nWidth) * static_cast<size_t>(kind.nHeight);
    data = DecodedStream(pdf, copy, 4 * nRaw, qpdf_dl_generalized);
  }
  RefuseWarnings(pdf);
  Bitmap black;
  black.nWidth = kind.nWidth;
  black.nHeight = kind.nHeight;
  black.bits.assign(BitmapRowBytes(kind.nWidth) * static_cast<size_t>(kind.nHeight), 0);
  if (std::string error = DecodeCcitt(data, parameters, &black); !error.empty()) {
    throw Refusal(error);
  }
  bool bBlackIs1 = BoolOf(parms, "/BlackIs1");
  std::string samples(black.bits.begin(), black.bits.end());
  if (!bBlackIs1) {
    for (char& c : samples) {
      c = static_cast<char>(~c);
    }
  }
  return samples;
}

// The image's size over the size it is drawn at.
Resolution ResolutionOfDrawing(const ImageKind& kind, const Matrix& m) {
  double width = std::hypot(m.a, m.b);
  double height = std::hypot(m.c, m.d);
  auto dpiOf = [](int nPixels, double points) {
    double dpi = points > 0 ? nPixels * kPointsPerInch / points : 0;
    return std::abs(dpi - std::round(dpi)) < 0.01 ? std::round(dpi) : dpi;
  };
  return Resolution{dpiOf(kind.nWidth, width), dpiOf(kind.nHeight, height)};
}

Picture PictureOf(QPDF& pdf, PageDrawing drawing, QPDFObjectHandle resources,
                  const ReadSettings& settings, Warnings* pWarnings) {
  QPDFObjectHandle dict = drawing.image.getDict();
  ImageKind kind = KindOf(pdf, dict, resources, settings.nMaxPixels);
  Filters filters = FiltersOf(dict);
  std::string last = filters.names.empty() ? std::string() : filters.names.back();
  std::string uncoded = "the image is coded as " + last.substr(std::min<size_t>(1, last.size())) +
                        ", which quire does not decode";
  if (last == "/JBIG2Decode") {
    throw RenderInstead(uncoded, ResolutionOfDrawing(kind, drawing.placement));
  }
  if (last == "/JPXDecode") {
    throw Refusal(uncoded);
  }
  bool bBilevel = kind.nBits == 1 && kind.nComponents == 1;
  bool bGrey = kind.nBits == 8 && (settings.nThreshold >= 0 || settings.bKeepGrey);
  if (!bBilevel && !bGrey) {
    throw Refusal("the image is not bilevel (" + std::to_string(kind.nComponents) + " x " +
                  std::to_string(kind.nBits) + " bits per pixel)" +
                  (kind.nBits == 8 ? "; give --threshold T to make it so" : ""));
  }
  if (last == "/DCTDecode") {
    if (!bGrey || filters.names.size() != 1) {
      throw Refusal(bGrey ? "the image is a JPEG behind other filters"
                          : "the image is a JPEG; give --threshold T to take it");
    }
    CheckJpegFrame(RawData(drawing.image), kind);
  }
  Picture picture;
  Bitmap& bitmap = picture.bitmap;
  if (bBilevel) {
    AllocatePageBits(kind.nWidth, kind.nHeight, true, &bitmap);
  }
  ShowWarnings(pdf, pWarnings);  // what follows bears on the pixels
  if (last == "/CCITTFaxDecode") {
    if (!bBilevel) {
      throw Refusal("the fax data's image is not of one bit a pixel");
    }
    BitmapFromBilevel(CcittSamples(pdf, drawing.image, filters, kind), kind, &bitmap);
  } else {
    size_t nbRow = (static_cast<size_t>(kind.nWidth) * kind.nComponents * kind.nBits + 7) / 8;
    size_t nNeed = nbRow * static_cast<size_t>(kind.nHeight);
    std::string samples = DecodedStream(pdf, drawing.image, nNeed, qpdf_dl_all);
    if (samples.size() < nNeed) {
      throw Refusal("the image data is short: " + std::to_string(samples.size()) + " of " +
                    std::to_string(nNeed) + " bytes");
    }
    if (bBilevel) {
      BitmapFromBilevel(samples, kind, &bitmap);
    } else {
      GreyPage page(settings, kind.nWidth, kind.nHeight, &picture);
      GreyFromSamples(samples, kind, &page);
    }
  }
  picture.resolution = ResolutionOfDrawing(kind, drawing.placement);
  return picture;
}

// Walks the page tree without recursion, refusing one nested deeper than
// kMaxTreeDepth. Each node is visited once; loops are left to qpdf, which
// reports them.
void CheckPageTree(QPDF& pdf) {
  std::vector<std::pair<QPDFObjectHandle, int>> pending{{pdf.getRoot().getKey("/Pages"), 0}};
  std::set<QPDFObjGen> seen;
  while (!pending.empty()) {
    auto [node, nDepth] = pending.back();
    pending.pop_back();
    if (!node.isDictionary() || (node.isIndirect() && !seen.insert(node.getObjGen()).second)) {
      continue;
    }
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isArray()) {
      continue;
    }
    if (nDepth >= kMaxTreeDepth) {
      throw Refusal("nested more than " + std::to_string(kMaxTreeDepth) + " deep");
    }
    for (QPDFObjectHandle kid : kids.getArrayAsVector()) {
      pending.emplace_back(kid, nDepth + 1);
    }
  }
}

Picture ReadPage(QPDF& pdf, QPDFPageObjectHelper& page, const ReadSettings& settings,
                 Warnings* pWarnings) {
  PageDrawing drawing = FollowContent(pdf, page, settings.nMaxPixels, pWarnings);
  return PictureOf(pdf, drawing, page.getAttribute("/Resources", false), settings, pWarnings);
}

// The whole file, for the renderer; the stream is left where it was, for
// qpdf.
std::string WholeFile(FILE* pFile) {
  long nAt = std::ftell(pFile);
  std::string data;
  char buffer[65536];
  bool bOk = nAt >= 0 && std::fseek(pFile, 0, SEEK_SET) == 0;
  for (size_t nRead = 0; bOk && (nRead = std::fread(buffer, 1, sizeof buffer, pFile)) > 0;) {
    data.append(buffer, nRead);
  }
  bOk = bOk && !std::ferror(pFile);
  if (std::fseek(pFile, nAt, SEEK_SET) != 0 || !bOk) {
    throw Refusal(std::string("cannot read the file again: ") + std::strerror(errno));
  }
  return data;
}

// The renderer of one file's pages, started when a page first needs it,
// with the file's bytes read then.
struct PageRenderer {
  FILE* pFile = nullptr;
  std::string pdf;
  PdfRenderer* pRenderer = nullptr;
  ~PageRenderer() {
    if (pRenderer != nullptr) {
      EndPdfRenderer(pRenderer);
    }
  }
};

// Page nPage drawn by the renderer: at the fax geometry, else at --dpi, the
// image's own resolution or the default; made bilevel as the settings say
// (cut at the middle grey where they say nothing).
Picture RenderedPage(PageRenderer* pPages, int nPage, const ReadSettings& settings,
                     const Resolution& own) {
  if (pPages->pRenderer == nullptr) {
    pPages->pdf = WholeFile(pPages->pFile);
    pPages->pRenderer =
        BeginPdfRenderer(&pPages->pdf, settings.rendering == PdfRendering::kIsolated);
  }
  RenderJob job;
  job.nPage = nPage;
  job.resolution = IsKnownResolution(settings.renderDpi) ? settings.renderDpi : own;
  job.fax = settings.fax;
  job.nMaxPixels = settings.nMaxPixels;
  job.bVerbose = settings.bVerbose;
  job.method = BilevelMethodOf(settings);
  Picture picture;
  if (std::string error =
          RenderPdfPage(pPages->pRenderer, job, &picture.bitmap, &picture.resolution);
      !error.empty()) {
    throw Refusal(error);
  }
  return picture;
}

std::string ReadOpened(QPDF& pdf, FILE* pFile, const ReadSettings& settings,
                       const PictureSink& sink) {
  std::vector<QPDFPageObjectHelper> pages;
  try {
    CheckPageTree(pdf);
    pages = QPDFPageDocumentHelper(pdf).getAllPages();
    Warnings structure;
    ShowWarnings(pdf, &structure);
  } catch (const QPDFExc& e) {
    return "the page tree is damaged: " + ReasonOf(e);
  } catch (const std::exception& e) {
    return std::string("the page tree is damaged: ") + e.what();
  }
  if (pages.empty()) {
    return "the PDF has no pages";
  }
  PageRenderer renderer;
  renderer.pFile = pFile;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i == size_t{kMaxPages}) {
      return "page " + std::to_string(i) + ": " + MorePagesRefusal();
    }
    Picture picture;
    std::string error;
    Warnings warnings{"page " + std::to_string(i) + ": ", {}};
    try {
      try {
        picture = ReadPage(pdf, pages[i], settings, &warnings);
      } catch (const RenderInstead& e) {
        if (settings.rendering == PdfRendering::kOff) {
          throw;
        }
        picture = RenderedPage(&renderer, static_cast<int>(i), settings, e.own);
      }
    } catch (const QPDFExc& e) {
      error = "damaged: " + ReasonOf(e);
    } catch (const std::exception& e) {
      error = e.what();
    }
    ShowWarnings(pdf, &warnings);
    if (!error.empty() && !warnings.first.empty() && error.rfind("damaged", 0) != 0) {
      error += " (qpdf warned: " + warnings.first + ")";
    }
    if (error.empty()) {
      error = sink(picture);
    }
    if (!error.empty()) {
      return "page " + std::to_string(i) + ": " + error;
    }
  }
  return {};
}

}  // namespace

int CountPdfPages(FILE* pFile) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(false);
    pdf.processFile("PDF", pFile, false);
    CheckPageTree(pdf);
    size_t nPages = QPDFPageDocumentHelper(pdf).getAllPages().size();
    return static_cast<int>(std::clamp<size_t>(nPages, 1, kMaxPages + 1));
  } catch (const std::exception&) {
    return 1;  // the reading proper reports why
  }
}

bool IsPdfSignature(const uint8_t* pMagic, size_t nMagic) {
  return nMagic >= 5 && std::memcmp(pMagic, "%PDF-", 5) == 0;
}

std::string ReadPdfPictures(FILE* pFile, const ReadSettings& settings, const PictureSink& sink) {
  QPDF pdf;
  try {
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(false);
    pdf.processFile("PDF", pFile, false);
    Warnings structure;
    ShowWarnings(pdf, &structure);
  } catch (const QPDFExc& e) {
    return "damaged PDF: " + ReasonOf(e);
  } catch (const Refusal& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("damaged PDF: ") + e.what();
  }
  return ReadOpened(pdf, pFile, settings, sink);
}

}  // namespace quire_cli
