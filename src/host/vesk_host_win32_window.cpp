// SPDX-License-Identifier: GPL-3.0-or-later
// Windows of the Win32 host: the "VeskNativeSurface" class, the search for
// the Emacs frame window a surface lies over, giving the keyboard focus
// back to it, the DPI look-up and the window region of a placed surface.
// Emacs main thread only; the class is registered once per process.

#include <cmath>
#include <cwchar>
#include <mutex>

#include "host/vesk_host_win32.h"
#include "host/vesk_win32.h"

namespace {

constexpr double k_base_dpi = 96.0;

using get_dpi_for_window_fn = UINT(WINAPI *)(HWND);

std::once_flag g_class_once;
get_dpi_for_window_fn g_get_dpi_for_window = nullptr;

void register_class() noexcept {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = vesk_win32_wndproc;
  // The executable's instance, not this module's: the class outlives no
  // unload, since the module is never unloaded.
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = VESK_W32_CLASS_NAME;
  // A failed registration shows as failed window creation.
  RegisterClassExW(&wc);
  HMODULE user32 = GetModuleHandleA("user32.dll");
  if (user32 != nullptr)
    g_get_dpi_for_window = reinterpret_cast<get_dpi_for_window_fn>(
        reinterpret_cast<void *>(GetProcAddress(user32, "GetDpiForWindow")));
}

bool is_surface_window(HWND window) noexcept {
  wchar_t name[VESK_W32_CLASS_UNITS] = {};
  return GetClassNameW(window, name, VESK_W32_CLASS_UNITS) > 0 &&
         std::wcscmp(name, VESK_W32_CLASS_NAME) == 0;
}

} // namespace

void vesk_w32_register_class() noexcept { std::call_once(g_class_once, register_class); }

void w32_search_init(w32_window_search *s, DWORD process_id,
                     const wchar_t *title, double expected_width,
                     double expected_height) noexcept {
  s->process_id = process_id;
  s->title = title;
  vesk_host_search_init(&s->rank, expected_width, expected_height);
}

BOOL CALLBACK w32_enum_cb(HWND window, LPARAM param) noexcept {
  auto *s = reinterpret_cast<w32_window_search *>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != s->process_id)
    return TRUE;
  if (!IsWindowVisible(window) && !IsIconic(window))
    return TRUE;
  if (is_surface_window(window))
    return TRUE;
  RECT rc;
  if (!GetClientRect(window, &rc))
    return TRUE;
  bool title_match = false;
  if (s->title != nullptr) {
    wchar_t text[VESK_W32_TITLE_UNITS] = {};
    title_match = GetWindowTextW(window, text, VESK_W32_TITLE_UNITS) > 0 &&
                  std::wcscmp(text, s->title) == 0;
  }
  vesk_host_search_consider(&s->rank, reinterpret_cast<uintptr_t>(window),
                            rc.right - rc.left, rc.bottom - rc.top, title_match);
  return TRUE;
}

HWND w32_find_win(uint64_t hint, const char *title, double expected_width,
                  double expected_height) noexcept {
  auto hinted = reinterpret_cast<HWND>(static_cast<uintptr_t>(hint));
  if (hint != 0 && IsWindow(hinted))
    return hinted;
  wchar_t wide[VESK_W32_TITLE_UNITS] = {};
  // A title that does not fit counts as none.
  if (title != nullptr && title[0] != '\0' &&
      MultiByteToWideChar(CP_UTF8, 0, title, -1, wide, VESK_W32_TITLE_UNITS - 1) <= 0)
    wide[0] = 0;
  w32_window_search s;
  w32_search_init(&s, GetCurrentProcessId(), wide[0] != 0 ? wide : nullptr,
                  expected_width, expected_height);
  EnumWindows(w32_enum_cb, reinterpret_cast<LPARAM>(&s));
  return reinterpret_cast<HWND>(s.rank.best);
}

void w32_restore_emacs_focus(vesk_w32_host *host) noexcept {
  if (host == nullptr || host->window == nullptr || host->frame_window == nullptr)
    return;
  HWND focus = GetFocus();
  if (focus != nullptr && (focus == host->window || IsChild(host->window, focus)))
    SetFocus(host->frame_window);
}

double w32_dpi_scale(HWND window) noexcept {
  vesk_w32_register_class();
  if (g_get_dpi_for_window == nullptr)
    return 0;
  UINT dpi = g_get_dpi_for_window(window);
  return dpi >= k_base_dpi ? dpi / k_base_dpi : 0;
}

void w32_apply_region(HWND window, const vesk_host_layout *layout) noexcept {
  const vesk_host_rect &span = layout->span;
  int32_t x0 = span.x, y0 = span.y;
  int32_t x1 = span.x + span.width, y1 = span.y + span.height;
  HRGN region = layout->diameter <= 1
                    ? CreateRectRgn(x0, y0, x1, y1)
                    : CreateRoundRectRgn(x0, y0, x1 + 1, y1 + 1, layout->diameter,
                                         layout->diameter);
  if (region == nullptr)
    return;
  for (int32_t i = 0; i < layout->holes_count; i++) {
    const vesk_host_rect &h = layout->holes[i];
    HRGN hole = CreateRectRgn(h.x, h.y, h.x + h.width, h.y + h.height);
    if (hole == nullptr)
      continue;
    CombineRgn(region, region, hole, RGN_DIFF);
    DeleteObject(hole);
  }
  // The window owns the region from here on.
  if (!SetWindowRgn(window, region, TRUE))
    DeleteObject(region);
}
