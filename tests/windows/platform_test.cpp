// SPDX-License-Identifier: GPL-3.0-or-later
// The C-runtime services of the Windows platform layer, and the module DLL
// itself loading with everything it imports.
#include <fcntl.h>
#include <io.h>

#include "host/vesk_platform.h"
#include "host/vesk_win32.h"
#include "win_support.h"
#include "wtest.h"

TEST(Win32Platform, UniversalRuntimeIsToldByImportName) {
  struct row {
    const char *name;
    bool universal;
  };
  const row rows[] = {
      {"ucrtbase.dll", true},           {"UCRTBASE.DLL", true},
      {"api-ms-win-crt-runtime-l1-1-0.dll", true}, {"API-MS-WIN-CRT-stdio-l1-1-0.dll", true},
      {"msvcrt.dll", false},            {"api-ms-win-core-synch-l1-1-0.dll", false},
      {"ucrtbased.dll", false},         {"", false},
      {nullptr, false},
  };
  for (const row &r : rows)
    EXPECT_EQ(w32_crt_name_is_universal(r.name), r.universal);
}

// This program uses msvcrt like an Emacs built with it: the channel's byte
// and close go through that runtime's descriptors.
TEST(Win32Platform, ChannelWritesOneNewlineAndClosesThroughTheRuntime) {
  int fds[2];
  ASSERT_TRUE(_pipe(fds, 64, _O_BINARY) == 0);
  vesk_channel_write_byte(fds[1]);
  vesk_channel_write_byte(fds[1]);
  char got[4] = {};
  EXPECT_EQ(_read(fds[0], got, 2), 2);
  EXPECT_EQ(got[0], '\n');
  EXPECT_EQ(got[1], '\n');
  vesk_channel_close(fds[1]);
  // Closed: the reader sees the end of the pipe.
  EXPECT_EQ(_read(fds[0], got, 1), 0);
  _close(fds[0]);
}

namespace {

// Writes four bytes to the file `h` was just made for, then reads them
// back through vesk_fopen_utf8 by `path`.
void expect_opens(HANDLE h, const std::string &path, const char *text) {
  ASSERT_TRUE(h != INVALID_HANDLE_VALUE);
  DWORD n = 0;
  WriteFile(h, text, 4, &n, nullptr);
  CloseHandle(h);
  std::FILE *f = vesk_fopen_utf8(path.c_str(), "rb");
  ASSERT_TRUE(f != nullptr);
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof(buf), f), 4u);
  EXPECT_EQ(std::memcmp(buf, text, 4), 0);
  std::fclose(f);
  EXPECT_TRUE(vesk_fopen_utf8((path + "-missing").c_str(), "rb") == nullptr);
}

} // namespace

TEST(Win32Platform, Utf8PathsOpenTheRightFile) {
  std::wstring path = scratch_dir() + L"\\caf\u00e9-\u65e5\u672c.bin";
  expect_opens(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr),
               to_utf8(path), "vesk");
  EXPECT_TRUE(vesk_fopen_utf8(nullptr, "rb") == nullptr);
}

// A path that is not UTF-8 is opened as the bytes it is, in the ANSI code
// page.
TEST(Win32Platform, PathsThatAreNotUtf8OpenAsBytes) {
  std::string path = to_utf8(scratch_dir()) + "\\bytes-\xe9.bin";
  expect_opens(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr),
               path, "ansi");
}

TEST(Win32Platform, Utf8ToWideCountsUnitsAndRefusesBadInput) {
  int32_t n = -1;
  wchar_t *w = w32_utf8_to_wide_alloc("a\xc3\xa9\xf0\x9f\x98\x80", &n);
  ASSERT_TRUE(w != nullptr);
  EXPECT_EQ(n, 4); // a, e-acute, and a surrogate pair
  EXPECT_EQ(w[0], L'a');
  EXPECT_EQ(w[1], 0xe9);
  std::free(w);
  EXPECT_TRUE(w32_utf8_to_wide_alloc("", &n) == nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(w32_utf8_to_wide_alloc("\xff\xfe", &n) == nullptr);
  EXPECT_TRUE(w32_utf8_to_wide_alloc(nullptr, nullptr) == nullptr);
}

// Everything the DLL imports is there, and Emacs finds its entry points.
TEST(Win32Platform, ModuleDllLoadsWithItsEntryPoints) {
  HMODULE m = LoadLibraryW(L"vesk-core.dll");
  ASSERT_TRUE(m != nullptr);
  EXPECT_TRUE(GetProcAddress(m, "emacs_module_init") != nullptr);
  EXPECT_TRUE(GetProcAddress(m, "plugin_is_GPL_compatible") != nullptr);
  EXPECT_TRUE(GetProcAddress(m, "vesk_host_create") != nullptr);
  EXPECT_TRUE(GetProcAddress(m, "vesk_gpu_2d_begin_frame") != nullptr);
  // Internal helpers stay inside.
  EXPECT_TRUE(GetProcAddress(m, "d3d_get_shared") == nullptr);
}
