// quire.dll's version resource, read as Windows reads it for the file's
// properties (GetFileVersionInfo): the numbers and the strings are the release
// that quire.h names.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "quire.h"

namespace {

// The version resource of the quire.dll this program has loaded.
std::vector<BYTE> VersionResource() {
  // GetModuleHandleA finds only a module already in the process, which is why both tests call
  // QUIRE_Version first. It adds no reference, so there is nothing to free.
  HMODULE hDll = GetModuleHandleA("quire.dll");
  EXPECT_NE(hDll, nullptr);
  char szPath[MAX_PATH];
  DWORD cchPath = GetModuleFileNameA(hDll, szPath, MAX_PATH);
  EXPECT_GT(cchPath, 0u);
  // A path too long for the buffer is cut and reported as MAX_PATH characters, so only a smaller
  // count means the whole path.
  EXPECT_LT(cchPath, static_cast<DWORD>(MAX_PATH));
  DWORD dwHandle = 0;
  DWORD cbInfo = GetFileVersionInfoSizeA(szPath, &dwHandle);
  EXPECT_GT(cbInfo, 0u) << "no version resource in " << szPath << ": " << GetLastError();
  // With no resource the vector stays empty, which the callers must check for before they query
  // it.
  std::vector<BYTE> info(cbInfo);
  if (cbInfo > 0) {
    EXPECT_TRUE(GetFileVersionInfoA(szPath, 0, cbInfo, info.data()));
  }
  return info;
}

// A missing or empty string comes back as "(none)", so a comparison fails with readable text.
// VerQueryValueA points into info, so the value is copied out.
std::string StringValue(std::vector<BYTE>& info, const char* pszName) {
  void* pValue = nullptr;
  UINT cchValue = 0;
  // The block name is a language and a code page in hexadecimal: 0409 is US English, 04B0 is 1200,
  // Unicode. Strings stored under another pair are not found.
  std::string query = std::string("\\StringFileInfo\\040904B0\\") + pszName;
  if (info.empty() || !VerQueryValueA(info.data(), query.c_str(), &pValue, &cchValue) ||
      cchValue == 0) {
    return "(none)";
  }
  return std::string(static_cast<const char*>(pValue));
}

TEST(VersionResource, NumbersAreTheHeadersRelease) {
  // Linked, not only loaded on demand: the DLL is in this process.
  ASSERT_GT(QUIRE_Version(), 0);
  std::vector<BYTE> info = VersionResource();
  ASSERT_FALSE(info.empty());
  void* pValue = nullptr;
  UINT cbValue = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", &pValue, &cbValue));
  ASSERT_EQ(cbValue, sizeof(VS_FIXEDFILEINFO));
  const auto* pFixed = static_cast<const VS_FIXEDFILEINFO*>(pValue);
  EXPECT_EQ(pFixed->dwSignature, 0xFEEF04BDu);
  const DWORD dwHigh = MAKELONG(QUIRE_VERSION_MINOR, QUIRE_VERSION_MAJOR);
  const DWORD dwLow = MAKELONG(QUIRE_VERSION_TWEAK, QUIRE_VERSION_PATCH);
  EXPECT_EQ(pFixed->dwFileVersionMS, dwHigh);
  EXPECT_EQ(pFixed->dwFileVersionLS, dwLow);
  EXPECT_EQ(pFixed->dwProductVersionMS, dwHigh);
  EXPECT_EQ(pFixed->dwProductVersionLS, dwLow);
  EXPECT_EQ(pFixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}

TEST(VersionResource, StringsNameTheFileAndItsRelease) {
  ASSERT_GT(QUIRE_Version(), 0);
  std::vector<BYTE> info = VersionResource();
  EXPECT_EQ(StringValue(info, "FileVersion"), QUIRE_VERSION_STRING);
  EXPECT_EQ(StringValue(info, "ProductVersion"), QUIRE_VERSION_STRING);
  EXPECT_EQ(StringValue(info, "ProductName"), "Quire");
  EXPECT_EQ(StringValue(info, "OriginalFilename"), "quire.dll");
  EXPECT_EQ(StringValue(info, "FileDescription"), "Bilevel bitmaps as pages of DCX files");
  EXPECT_EQ(StringValue(info, "LegalCopyright"),
            "Copyright (c) 2026 The Quire authors (MIT License)");
}

}  // namespace
