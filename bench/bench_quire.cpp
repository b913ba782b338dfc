// Throughput of the row codec and of the exports on generated pages, each
// measured in the same run as memcpy of the same raw bytes, the machine's
// limit for touching them once. Every figure is MB/s of raw bitmap (1 MB =
// 10^6 bytes). After Google Benchmark's own output comes a table of the
// medians and their ratio to memcpy, under the name of the row codec that ran
// (QUIRE_DISABLE_CPU_FEATURES=avx2 takes the SSE2 one; a QUIRE_PORTABLE_CODEC
// build has only the portable one).
//
//   quire_bench [--benchmark_repetitions=N] [other Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dib/dib.h"
#include "pcx/pcx.h"
#include "quire.h"
#include "tests/support/pages.h"

namespace {

using quire_bench::PageKind;

constexpr int kPagesPerFile = 20;

// The pages of each set: A4 at 300 dpi of each kind, and text pages as wide
// as a fax line (1728 pixels, 216-byte rows), where what a row costs apart
// from its bytes weighs more.
struct SetKind {
  const char* pszName;
  PageKind kind;
  int nWidth;
};
constexpr int kFaxWidth = 1728;
const SetKind kSets[] = {
    {"text", PageKind::Text, quire_bench::kA4Width},
    {"halftone", PageKind::Halftone, quire_bench::kA4Width},
    {"blank", PageKind::Blank, quire_bench::kA4Width},
    {"text-fax", PageKind::Text, kFaxWidth},
};

// A generated page as the codec and the exports take it.
struct PageData {
  quire_bench::Page page;
  std::vector<uint8_t> dib;    // packed bottom-up DIB, entry 0 black, entry 1 white
  std::vector<uint8_t> codes;  // the page's coded rows
};

// kPagesPerFile different pages of a kind (one seed each), and a DCX file of
// them: every operation touches the same 21.7 MB of raw bitmap, as a job of
// that many pages would.
struct PageSet {
  std::vector<PageData> pages;
  std::string dcxPath;
  int64_t nRawBytes = 0;
  size_t nCodedBytes = 0;
};

const BITMAPINFOHEADER* HeaderOf(const std::vector<uint8_t>& dib) {
  return reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
}

constexpr size_t kDibHeaderAndTable = 40 + 8;

std::vector<uint8_t> PackedDib(const quire_bench::Page& page) {
  size_t nbStride = static_cast<size_t>(quire::DibRowBytes(1, page.nWidth));
  std::vector<uint8_t> dib(kDibHeaderAndTable + nbStride * page.nHeight, 0);
  BITMAPINFOHEADER header{};
  header.biSize = 40;
  header.biWidth = page.nWidth;
  header.biHeight = page.nHeight;
  header.biPlanes = 1;
  header.biBitCount = 1;
  header.biXPelsPerMeter = 11811;
  header.biYPelsPerMeter = 11811;
  std::memcpy(dib.data(), &header, sizeof header);
  std::memset(dib.data() + 44, 0xFF, 3);  // entry 1 white
  for (int i = 0; i < page.nHeight; ++i) {
    std::memcpy(quire::BmiRowPtr(HeaderOf(dib), i), page.Row(i), static_cast<size_t>(page.nbRow));
  }
  return dib;
}

std::vector<uint8_t> Codes(const quire_bench::Page& page) {
  std::vector<uint8_t> codes(2 * page.bits.size());
  size_t nCoded = 0;
  for (int i = 0; i < page.nHeight; ++i) {
    nCoded +=
        static_cast<size_t>(quire::PcxEncodeRow(page.Row(i), codes.data() + nCoded, page.nbRow));
  }
  codes.resize(nCoded);
  return codes;
}

const std::string& TempDir() {
  static const std::string dir = [] {
    const char* pszBase = std::getenv("TMPDIR");
    std::string pattern =
        std::string(pszBase != nullptr ? pszBase : "/tmp") + "/quire-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    return pattern;
  }();
  return dir;
}

bool WriteDcx(const PageSet& set, const std::string& path) {
  if (QUIRE_BeginMultipageFile(path.c_str()) != 0) {
    return false;
  }
  bool bWritten = true;
  for (const PageData& data : set.pages) {
    bWritten = QUIRE_BmiWritePage(HeaderOf(data.dib)) == 0 && bWritten;
  }
  return QUIRE_EndMultipageFile() == 0 && bWritten;
}

PageSet& SetFor(const SetKind& kind) {
  static std::map<std::string, std::unique_ptr<PageSet>> cache;
  std::unique_ptr<PageSet>& pSet = cache[kind.pszName];
  if (pSet == nullptr) {
    pSet = std::make_unique<PageSet>();
    for (uint32_t nSeed = 1; nSeed <= kPagesPerFile; ++nSeed) {
      PageData data;
      data.page = quire_bench::MakePage(kind.kind, kind.nWidth, quire_bench::kA4Height, nSeed);
      data.dib = PackedDib(data.page);
      data.codes = Codes(data.page);
      pSet->nRawBytes += static_cast<int64_t>(data.page.bits.size());
      pSet->nCodedBytes += data.codes.size();
      pSet->pages.push_back(std::move(data));
    }
    pSet->dcxPath = TempDir() + "/read-" + kind.pszName + ".dcx";
    if (!WriteDcx(*pSet, pSet->dcxPath)) {
      std::fprintf(stderr, "cannot write %s\n", pSet->dcxPath.c_str());
      std::exit(1);
    }
  }
  return *pSet;
}

void Memcpy(benchmark::State& state, const SetKind* pKind) {
  const PageSet& set = SetFor(*pKind);
  std::vector<std::vector<uint8_t>> copies;
  for (const PageData& data : set.pages) {
    copies.emplace_back(data.page.bits.size(), 0);
  }
  for (auto _ : state) {
    for (size_t k = 0; k < set.pages.size(); ++k) {
      std::memcpy(copies[k].data(), set.pages[k].page.bits.data(), copies[k].size());
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * set.nRawBytes);
}

// Every row of every page's DIB, top row first, into one buffer of a page's
// worst case, as the page writer does it.
void Encode(benchmark::State& state, const SetKind* pKind) {
  const PageSet& set = SetFor(*pKind);
  std::vector<uint8_t> codes(2 * set.pages[0].page.bits.size());
  for (auto _ : state) {
    for (const PageData& data : set.pages) {
      const BITMAPINFOHEADER* pbi = HeaderOf(data.dib);
      size_t nCoded = 0;
      for (int i = 0; i < data.page.nHeight; ++i) {
        nCoded += static_cast<size_t>(
            quire::PcxEncodeRow(quire::BmiRowPtr(pbi, i), codes.data() + nCoded, data.page.nbRow));
      }
      benchmark::DoNotOptimize(nCoded);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * set.nRawBytes);
}

// Every page's codes, from memory, into the rows of a DIB of its own, as the
// page reader does it.
void Decode(benchmark::State& state, const SetKind* pKind) {
  PageSet& set = SetFor(*pKind);
  std::vector<std::vector<uint8_t>> dibs;
  for (const PageData& data : set.pages) {
    dibs.push_back(data.dib);
    std::memset(dibs.back().data() + kDibHeaderAndTable, 0,
                dibs.back().size() - kDibHeaderAndTable);
  }
  auto pDecoder = std::make_unique<quire::PcxDecoder>();
  for (auto _ : state) {
    for (size_t k = 0; k < set.pages.size(); ++k) {
      PageData& data = set.pages[k];
      const BITMAPINFOHEADER* pbi = HeaderOf(dibs[k]);
      int64_t nbStride = quire::DibRowBytes(1, data.page.nWidth);
      FILE* pFile = fmemopen(data.codes.data(), data.codes.size(), "rb");
      quire::PcxDecoderBegin(pDecoder.get(), pFile);
      uint8_t* pFirstRow = quire::BmiRowPtr(pbi, 0);
      int nFirst =
          quire::PcxDecodeRows(pDecoder.get(), pFirstRow, quire::BmiRowPtr(pbi, 1) - pFirstRow,
                               data.page.nbRow, data.page.nHeight);
      for (int i = nFirst; i < data.page.nHeight; ++i) {
        quire::PcxDecodeRow(pDecoder.get(), quire::BmiRowPtr(pbi, i), data.page.nbRow, nbStride);
      }
      std::fclose(pFile);
    }
    benchmark::ClobberMemory();
  }
  for (size_t k = 0; k < set.pages.size(); ++k) {
    const quire_bench::Page& page = set.pages[k].page;
    for (int i = 0; i < page.nHeight; ++i) {
      if (std::memcmp(quire::BmiRowPtr(HeaderOf(dibs[k]), i), page.Row(i),
                      static_cast<size_t>(page.nbRow)) != 0) {
        state.SkipWithError("decoded page differs");
        return;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * set.nRawBytes);
}

// A new DCX file of the pages through the exports.
void WriteFile(benchmark::State& state, const SetKind* pKind) {
  const PageSet& set = SetFor(*pKind);
  std::string path = TempDir() + "/write.dcx";
  for (auto _ : state) {
    if (!WriteDcx(set, path)) {
      state.SkipWithError("writing failed");
      break;
    }
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(state.iterations() * set.nRawBytes);
}

// Every page of such a file through the exports, each into a new DIB.
void ReadFile(benchmark::State& state, const SetKind* pKind) {
  const PageSet& set = SetFor(*pKind);
  for (auto _ : state) {
    for (int n = 0; n < kPagesPerFile; ++n) {
      QUIRE_SelectPageToRead(n);
      DibHandle hdib = QUIRE_DibFromFile(set.dcxPath.c_str());
      if (hdib == nullptr) {
        state.SkipWithError("reading failed");
        break;
      }
      GlobalFree(hdib);
    }
  }
  state.SetBytesProcessed(state.iterations() * set.nRawBytes);
}

const char* const kOperations[] = {"memcpy", "encode", "decode", "write-dcx", "read-dcx"};

// Collects the median (or the only) throughput of every benchmark and prints
// the table after Google Benchmark's own report.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that the output can be kept in files.
  TableReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      bool bMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      bool bSingle = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      auto it = run.counters.find("bytes_per_second");
      if ((bMedian || bSingle) && it != run.counters.end() && !run.error_occurred) {
        rates_[run.run_name.function_name] = it->second.value;
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nrow codec: %s\n", quire::PcxCodecName());
    std::printf("%-9s %-10s %10s %9s\n", "page", "operation", "MB/s", "x memcpy");
    for (const SetKind& kind : kSets) {
      std::string prefix = std::string(kind.pszName) + "/";
      auto memcpyRate = rates_.find(prefix + "memcpy");
      for (const char* pszOperation : kOperations) {
        auto it = rates_.find(prefix + pszOperation);
        if (it == rates_.end()) {
          continue;
        }
        std::printf("%-9s %-10s %10.0f", kind.pszName, pszOperation, it->second / 1e6);
        if (memcpyRate != rates_.end()) {
          std::printf(" %9.3f", it->second / memcpyRate->second);
        }
        std::printf("\n");
      }
    }
    for (const SetKind& kind : kSets) {
      const PageSet& set = SetFor(kind);
      std::printf("%s: %d pages of %d x %d, %.1f MB raw, %.1f MB coded\n", kind.pszName,
                  kPagesPerFile, kind.nWidth, quire_bench::kA4Height,
                  static_cast<double>(set.nRawBytes) / 1e6,
                  static_cast<double>(set.nCodedBytes) / 1e6);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

void Register() {
  using Body = void (*)(benchmark::State&, const SetKind*);
  const Body bodies[] = {Memcpy, Encode, Decode, WriteFile, ReadFile};
  for (const SetKind& kind : kSets) {
    for (size_t k = 0; k < std::size(bodies); ++k) {
      std::string name = std::string(kind.pszName) + "/" + kOperations[k];
      benchmark::RegisterBenchmark(name.c_str(), bodies[k], &kind)->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Medians of interleaved repetitions unless the command line says otherwise:
  // other work on the machine then spreads over every benchmark alike.
  std::vector<char*> args = {argv[0]};
  std::string repetitions = "--benchmark_repetitions=9";
  std::string interleaving = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.push_back(repetitions.data());
  args.push_back(interleaving.data());
  args.push_back(aggregates.data());
  for (int i = 1; i < argc; ++i) {
    args.push_back(argv[i]);
  }
  int nArgs = static_cast<int>(args.size());
  benchmark::Initialize(&nArgs, args.data());
  if (benchmark::ReportUnrecognizedArguments(nArgs, args.data())) {
    return 2;
  }
  Register();
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::string dir = TempDir();
  for (const SetKind& kind : kSets) {
    std::remove(SetFor(kind).dcxPath.c_str());
  }
  rmdir(dir.c_str());
  return 0;
}
