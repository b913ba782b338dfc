// The refusals as a host of libquire.so meets them: the library loaded with
// dlopen, every function found by name in it, the DIBs in its own blocks
// (tests/support/refusals.cpp holds the tables).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <type_traits>

#include "tests/support/refusals.h"

namespace {

class SharedLibrary : public testing::Test {
 protected:
  void SetUp() override {
    pLibrary_ = dlopen(QUIRE_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(pLibrary_, nullptr) << dlerror();
  }
  // The library stays loaded: its table of blocks lives as long as the
  // process (unloaded, the leak checker would count the table as lost).

  quire_test::Exports ByName() const {
    quire_test::Exports api{};
    auto Take = [this](auto& pfn, const char* pszName) {
      pfn = reinterpret_cast<std::remove_reference_t<decltype(pfn)>>(dlsym(pLibrary_, pszName));
      EXPECT_NE(pfn, nullptr) << pszName;
    };
    Take(api.BmiWriteToFile, "QUIRE_BmiWriteToFile");
    Take(api.DibWriteToFile, "QUIRE_DibWriteToFile");
    Take(api.DibFromFile, "QUIRE_DibFromFile");
    Take(api.BeginMultipageFile, "QUIRE_BeginMultipageFile");
    Take(api.DibWritePage, "QUIRE_DibWritePage");
    Take(api.BmiWritePage, "QUIRE_BmiWritePage");
    Take(api.EndMultipageFile, "QUIRE_EndMultipageFile");
    Take(api.Version, "QUIRE_Version");
    Take(api.SelectPageToRead, "QUIRE_SelectPageToRead");
    Take(api.CountPagesInFile, "QUIRE_CountPagesInFile");
    Take(api.SetAppendFlag, "QUIRE_SetAppendFlag");
    Take(api.GetAppendFlag, "QUIRE_GetAppendFlag");
    Take(api.SetLogHandler, "QUIRE_SetLogHandler");
    Take(api.CountPagesInBuffer, "QUIRE_CountPagesInBuffer");
    Take(api.Alloc, "GlobalAlloc");
    Take(api.Lock, "GlobalLock");
    Take(api.Unlock, "GlobalUnlock");
    Take(api.Free, "GlobalFree");
    return api;
  }

  void* pLibrary_ = nullptr;
};

TEST_F(SharedLibrary, ImagesThatCannotBeReadSafelyAreRefused) {
  quire_test::ExpectImageRefusals(ByName());
}

TEST_F(SharedLibrary, CallsFromInsideALogHandlerAreRefused) {
  quire_test::ExpectCallsFromTheHandlerRefused(ByName());
}

}  // namespace
