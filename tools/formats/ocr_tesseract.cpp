// The OCR engine: tesseract's C++ interface, one TessBaseAPI an engine.
#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "tools/formats/ocr.h"
#include "tools/formats/ocr_image.h"

namespace quire_cli {
namespace {

// More languages than this at once is a mistake, and costs a model each.
constexpr int kMaxLanguages = 8;
// The engine takes images of at most this many pixels each way.
constexpr int kMaxEngineSide = 32767;

bool IsLanguageCode(const std::string& code) {
  if (code.empty() || code.size() > 32) {
    return false;
  }
  for (char ch : code) {
    if (std::isalnum(static_cast<unsigned char>(ch)) == 0 && ch != '_' && ch != '-') {
      return false;
    }
  }
  return true;
}

bool IsFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Debian names a language's package after its code: chi_sim is in
// tesseract-ocr-chi-sim.
std::string PackageOf(const std::string& code) {
  std::string name = "tesseract-ocr-";
  for (char ch : code) {
    name += ch == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return name;
}

std::string DataDir() {
  const char* pszPrefix = std::getenv("TESSDATA_PREFIX");
  std::string dir = pszPrefix != nullptr && *pszPrefix != '\0' ? pszPrefix : QUIRE_TESSDATA_DIR;
  if (dir.back() != '/') {
    dir += '/';
  }
  return dir;
}

std::unique_ptr<char[]> WordText(tesseract::ResultIterator* pIt) {
  return std::unique_ptr<char[]>(pIt->GetUTF8Text(tesseract::RIL_WORD));
}

bool IsBlank(const char* pszText) {
  for (; *pszText != '\0'; ++pszText) {
    if (std::isspace(static_cast<unsigned char>(*pszText)) == 0) {
      return false;
    }
  }
  return true;
}

// A box of the engine image in the page's pixels.
PixelBox PageBox(const EngineImage& image, int nPageHeight, int nLeft, int nTop, int nRight,
                 int nBottom) {
  return PixelBox{nLeft, PageRowOf(image, nTop, nPageHeight, false), nRight,
                  PageRowOf(image, nBottom, nPageHeight, true)};
}

// The row the line's baseline passes under the middle of a word, in the
// engine image; the line may slope.
int BaselineAt(tesseract::ResultIterator* pIt, int nMiddle, int nFallback) {
  int nX1 = 0;
  int nY1 = 0;
  int nX2 = 0;
  int nY2 = 0;
  if (!pIt->Baseline(tesseract::RIL_TEXTLINE, &nX1, &nY1, &nX2, &nY2)) {
    return nFallback;
  }
  if (nX2 == nX1) {
    return (nY1 + nY2) / 2;
  }
  return nY1 + static_cast<int>(static_cast<long long>(nY2 - nY1) * (nMiddle - nX1) / (nX2 - nX1));
}

// A line or block is begun by its first word the engine gives, which may be
// blank and dropped: the news waits for the next word kept.
void CollectWords(tesseract::ResultIterator* pIt, const EngineImage& image, int nPageHeight,
                  PageText* pText) {
  bool bNewLine = true;
  bool bNewBlock = false;
  pIt->Begin();
  do {
    if (pIt->Empty(tesseract::RIL_WORD)) {
      continue;
    }
    bNewLine |= pIt->IsAtBeginningOf(tesseract::RIL_TEXTLINE);
    bNewBlock |= pIt->IsAtBeginningOf(tesseract::RIL_PARA);
    std::unique_ptr<char[]> text = WordText(pIt);
    int nLeft = 0;
    int nTop = 0;
    int nRight = 0;
    int nBottom = 0;
    if (text == nullptr || IsBlank(text.get()) ||
        !pIt->BoundingBox(tesseract::RIL_WORD, &nLeft, &nTop, &nRight, &nBottom)) {
      continue;
    }
    if (bNewLine) {
      OcrLine line;
      line.bNewBlock = bNewBlock && !pText->lines.empty();
      int nLineLeft = nLeft;
      int nLineTop = nTop;
      int nLineRight = nRight;
      int nLineBottom = nBottom;
      pIt->BoundingBox(tesseract::RIL_TEXTLINE, &nLineLeft, &nLineTop, &nLineRight, &nLineBottom);
      line.box = PageBox(image, nPageHeight, nLineLeft, nLineTop, nLineRight, nLineBottom);
      pText->lines.push_back(line);
      bNewLine = false;
      bNewBlock = false;
    }
    OcrWord word;
    word.text = text.get();
    word.box = PageBox(image, nPageHeight, nLeft, nTop, nRight, nBottom);
    int nBaseline = BaselineAt(pIt, (nLeft + nRight) / 2, nBottom);
    word.nBaseline = PageRowOf(image, nBaseline, nPageHeight, false);
    word.confidence = pIt->Confidence(tesseract::RIL_WORD);
    pText->lines.back().words.push_back(std::move(word));
  } while (pIt->Next(tesseract::RIL_WORD));
}

}  // namespace

struct OcrEngine {
  tesseract::TessBaseAPI api;
};

void LimitEngineThreads(char** argv) {
  if (std::getenv("OMP_THREAD_LIMIT") != nullptr || setenv("OMP_THREAD_LIMIT", "1", 1) != 0) {
    return;
  }
  std::fflush(nullptr);
  execv("/proc/self/exe", argv);
}

std::string FindOcrLanguages(const std::string& codes, OcrLanguages* pLanguages) {
  pLanguages->codes = codes;
  pLanguages->dataDir = DataDir();
  int nLanguages = 0;
  for (size_t nStart = 0; nStart <= codes.size();) {
    size_t nEnd = codes.find('+', nStart);
    nEnd = nEnd == std::string::npos ? codes.size() : nEnd;
    std::string code = codes.substr(nStart, nEnd - nStart);
    if (!IsLanguageCode(code) || ++nLanguages > kMaxLanguages) {
      return "--lang needs up to " + std::to_string(kMaxLanguages) +
             " of tesseract's language codes joined by +, such as eng+deu";
    }
    std::string path = pLanguages->dataDir + code + ".traineddata";
    if (!IsFile(path)) {
      return "no OCR data for language '" + code + "': " + path + " is missing (Debian's " +
             PackageOf(code) + " has it)";
    }
    nStart = nEnd + 1;
  }
  return {};
}

// The engine's notes go nowhere: the program says what went wrong itself.
// Its setting is one for the whole process, made before any engine loads its
// data (the notes of a failed load come before Init's own settings apply).
void SilenceEngineNotes(tesseract::TessBaseAPI* pApi) {
  static std::once_flag once;
  std::call_once(once, [pApi] { pApi->SetVariable("debug_file", "/dev/null"); });
}

std::string StartOcrEngine(const OcrLanguages& languages, OcrEngine** ppEngine) {
  auto engine = std::make_unique<OcrEngine>();
  SilenceEngineNotes(&engine->api);
  if (engine->api.Init(languages.dataDir.c_str(), languages.codes.c_str(),
                       tesseract::OEM_DEFAULT) != 0) {
    return "the OCR engine cannot load the data of " + languages.codes + " from " +
           languages.dataDir;
  }
  engine->api.SetPageSegMode(tesseract::PSM_AUTO);
  *ppEngine = engine.release();
  return {};
}

void StopOcrEngine(OcrEngine* pEngine) {
  delete pEngine;
}

std::string RecognisePage(OcrEngine* pEngine, const Picture& picture, PageText* pText) {
  *pText = PageText{};
  int nHeight = EngineHeightOf(picture);
  if (picture.bitmap.nWidth > kMaxEngineSide || nHeight > kMaxEngineSide) {
    return "a page of " + std::to_string(picture.bitmap.nWidth) + " x " + std::to_string(nHeight) +
           " square pixels is more than the OCR engine takes (" + std::to_string(kMaxEngineSide) +
           " each way)";
  }
  EngineImage image = EngineImageOf(picture);
  tesseract::TessBaseAPI& api = pEngine->api;
  api.SetImage(image.grey.data(), image.nWidth, image.nHeight, 1, image.nWidth);
  api.SetSourceResolution(image.nDpi);
  if (api.Recognize(nullptr) != 0) {
    api.Clear();
    return "the OCR engine failed on the page";
  }
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it != nullptr) {
    CollectWords(it.get(), image, picture.bitmap.nHeight, pText);
  }
  api.Clear();
  return {};
}

}  // namespace quire_cli
