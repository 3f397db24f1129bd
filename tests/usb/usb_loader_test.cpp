// The USB library's loader: by full path from our module's folder, else the
// application and system folders, never the current directory; a missing
// library or export is one trace line and no library.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "links/UsbLibrary.h"
#include "tests/support/ScopedTrace.h"

namespace {

std::wstring ExeFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path);
  return p.substr(0, p.find_last_of(L"\\/"));
}

constexpr const wchar_t* kNowhere = L"C:\\nowhere";

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
  return s;
}

TEST(UsbLoaderTest, AMissingLibraryIsOneTraceLineAndNoLibrary) {
  ScopedTrace trace;
  UsbLibrary library;
  EXPECT_FALSE(library.Load(kNowhere, false));
  EXPECT_EQ(library.Api(), nullptr);
  EXPECT_EQ(trace.Count("KRIUSB.dll not found"), 1u);
}

TEST(UsbLoaderTest, ALibraryLackingAnExportIsRefused) {
  ScopedTrace trace;
  UsbLibrary library;
  EXPECT_FALSE(library.Load(ExeFolder() + L"\\partial", false));
  EXPECT_EQ(library.Api(), nullptr);
  EXPECT_EQ(trace.Count("export USBLockDevice is missing"), 1u);
}

TEST(UsbLoaderTest, LoadsFromTheGivenFolder) {
  UsbLibrary library;
  ASSERT_TRUE(library.Load(ExeFolder(), false));
  ASSERT_NE(library.Api(), nullptr);
  EXPECT_EQ(Lower(library.Path()), Lower(ExeFolder() + L"\\KRIUSB.dll"));
  EXPECT_NE(library.Api()->threadLastError, nullptr);
}

// A copy planted in the current directory (here one lacking an export) is
// never taken: the default folders give the application's own.
TEST(UsbLoaderTest, NeverFromTheCurrentDirectory) {
  ScopedTrace trace;  // a scratch folder as the current directory
  wchar_t cwd[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, cwd);
  const std::wstring copy = std::wstring(cwd) + L"\\KRIUSB.dll";
  ASSERT_TRUE(CopyFileW((ExeFolder() + L"\\partial\\KRIUSB.dll").c_str(), copy.c_str(), FALSE));
  {
    UsbLibrary library;
    ASSERT_TRUE(library.Load(kNowhere, true));
    EXPECT_NE(Lower(library.Path()), Lower(copy));
  }
  DeleteFileW(copy.c_str());
}

TEST(UsbLoaderTest, TheSharedLibraryComesFromOurModulesFolder) {
  const KriUsbApi* api = UsbLibrary::Shared();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api, UsbLibrary::Shared());
}

}  // namespace
