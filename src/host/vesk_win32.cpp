// SPDX-License-Identifier: GPL-3.0-or-later
// C-runtime services on Windows.  The event-channel descriptor belongs to
// the C runtime the Emacs executable uses (ucrtbase or msvcrt), which need
// not be this module's: its _write and _close are found once by reading
// the executable's imports and looking the runtime up, never loading it.
// Paths arrive as UTF-8 and are opened through the wide-character calls.

#include <windows.h>

#include <io.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/vesk_platform.h"
#include "host/vesk_win32.h"

namespace {

using crt_write_fn = int(__cdecl *)(int fd, const void *data, unsigned int count);
using crt_close_fn = int(__cdecl *)(int fd);

std::once_flag g_win_crt_once;
crt_write_fn g_win_write_fn = nullptr;
crt_close_fn g_win_close_fn = nullptr;

constexpr char k_api_set_prefix[] = "api-ms-win-crt-";

// The executable's import directory, read from its own mapped image; null
// when the headers do not look like a PE image with imports.
const IMAGE_IMPORT_DESCRIPTOR *first_import(const uint8_t *base) noexcept {
  if (base == nullptr)
    return nullptr;
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0)
    return nullptr;
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE)
    return nullptr;
  const IMAGE_DATA_DIRECTORY &dir =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0 || dir.Size == 0)
    return nullptr;
  return reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress);
}

void resolve_crt() noexcept {
  auto base = reinterpret_cast<const uint8_t *>(GetModuleHandleW(nullptr));
  bool universal = false;
  for (const IMAGE_IMPORT_DESCRIPTOR *d = first_import(base);
       d != nullptr && d->Name != 0; d++) {
    auto name = reinterpret_cast<const char *>(base + d->Name);
    if (w32_crt_name_is_universal(name)) {
      universal = true;
      break;
    }
  }
  const char *order[2] = {"msvcrt.dll", "ucrtbase.dll"};
  if (universal) {
    order[0] = "ucrtbase.dll";
    order[1] = "msvcrt.dll";
  }
  HMODULE crt = GetModuleHandleA(order[0]);
  if (crt == nullptr)
    crt = GetModuleHandleA(order[1]);
  if (crt != nullptr) {
    g_win_write_fn = reinterpret_cast<crt_write_fn>(
        reinterpret_cast<void *>(GetProcAddress(crt, "_write")));
    g_win_close_fn = reinterpret_cast<crt_close_fn>(
        reinterpret_cast<void *>(GetProcAddress(crt, "_close")));
  }
  // Where Emacs and the module share a runtime, ours serves.
  if (g_win_write_fn == nullptr)
    g_win_write_fn = reinterpret_cast<crt_write_fn>(&_write);
  if (g_win_close_fn == nullptr)
    g_win_close_fn = &_close;
}

} // namespace

bool w32_crt_name_is_universal(const char *name) noexcept {
  if (name == nullptr)
    return false;
  if (_stricmp(name, "ucrtbase.dll") == 0)
    return true;
  return _strnicmp(name, k_api_set_prefix, sizeof(k_api_set_prefix) - 1) == 0;
}

wchar_t *w32_utf8_to_wide_alloc(const char *text, int32_t *length) noexcept {
  if (length != nullptr)
    *length = 0;
  if (text == nullptr || text[0] == '\0')
    return nullptr;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0)
    return nullptr;
  auto *wide = static_cast<wchar_t *>(std::malloc(sizeof(wchar_t) * static_cast<size_t>(n)));
  if (wide == nullptr)
    return nullptr;
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, n) != n) {
    std::free(wide);
    return nullptr;
  }
  if (length != nullptr)
    *length = n - 1;
  return wide;
}

void vesk_channel_write_byte(int fd) noexcept {
  std::call_once(g_win_crt_once, resolve_crt);
  const char newline = '\n';
  // A failed write is ignored: the pending flag stays set until Lisp polls.
  g_win_write_fn(fd, &newline, 1);
}

void vesk_channel_close(int fd) noexcept {
  std::call_once(g_win_crt_once, resolve_crt);
  g_win_close_fn(fd);
}

std::FILE *vesk_fopen_utf8(const char *path, const char *mode) noexcept {
  if (path == nullptr || mode == nullptr)
    return nullptr;
  wchar_t *wpath = w32_utf8_to_wide_alloc(path, nullptr);
  wchar_t *wmode = w32_utf8_to_wide_alloc(mode, nullptr);
  std::FILE *f = nullptr;
  if (wpath != nullptr && wmode != nullptr)
    f = _wfopen(wpath, wmode);
  else if (wpath == nullptr)
    f = std::fopen(path, mode); // not UTF-8: bytes in the ANSI code page
  std::free(wpath);
  std::free(wmode);
  return f;
}

// The Windows heap maps big blocks on their own and unmaps them when they
// are freed: nothing is left to give back.
void vesk_release_free_memory() noexcept {}
