// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 host's own record and the functions its files share: the host
// object (vesk_host_win32.cpp), the window class, frame-window search,
// focus and placement (vesk_host_win32_window.cpp), the render thread
// (vesk_host_win32_thread.cpp) and the window procedure with input and
// cursors (vesk_host_win32_input.cpp).  Nothing outside src/host includes
// this file.
#pragma once

#include <windows.h>

#include <cstdint>

#include "host/vesk_host.h"
#include "host/vesk_host_base.h"
#include "host/vesk_host_rules.h"

#define VESK_W32_CLASS_NAME L"VeskNativeSurface"
#define VESK_W32_TITLE_UNITS 512
#define VESK_W32_CLASS_UNITS 64

// The shared part (vesk_host_base.h) and the Win32 window state.
struct vesk_w32_host : vesk_host {
  // Set at creation, read-only afterwards.
  HWND window;

  // Emacs main thread only (configure, the window procedure, destroy).
  HWND frame_window;
  HANDLE thread;
  int32_t input_enabled;
  int32_t focus_mode;
  // The pointer is over the window and Windows will say when it leaves.
  bool pointer_inside;
};

extern const vesk_host_ops vesk_w32_host_ops;

// The render thread (vesk_host_win32_thread.cpp); `arg` is the host, with
// a host reference and a surface reference that the thread drops on its
// way out.
DWORD WINAPI vesk_w32_render_thread(void *arg) noexcept;

// Window class, frame search, focus and placement
// (vesk_host_win32_window.cpp).  Emacs main thread.
void vesk_w32_register_class() noexcept;

// The frame-window search as a running choice over candidates in
// enumeration order.
struct w32_window_search {
  DWORD process_id;
  const wchar_t *title; // null: no title wanted
  vesk_host_search rank;
};
void w32_search_init(w32_window_search *s, DWORD process_id,
                     const wchar_t *title, double expected_width,
                     double expected_height) noexcept;
// The EnumWindows callback: checks process, visibility, class and client
// size, then scores.  Always continues.
BOOL CALLBACK w32_enum_cb(HWND window, LPARAM search) noexcept;
// The hint when it names a live window; else the best top-level window of
// this process.  Null when there is none.
HWND w32_find_win(uint64_t hint, const char *title, double expected_width,
                  double expected_height) noexcept;
// Gives the focus back to the frame window when the surface window or one
// of its children holds it.
void w32_restore_emacs_focus(vesk_w32_host *host) noexcept;
// GetDpiForWindow / 96 when the system has it and answers at least 96,
// else 0.
double w32_dpi_scale(HWND window) noexcept;
// Window region of a placed surface: the visible span with rounded
// corners, less the holes; the previous region stays when none can be
// made.
void w32_apply_region(HWND window, const vesk_host_layout *layout) noexcept;

// Window procedure, input and cursors (vesk_host_win32_input.cpp).
LRESULT CALLBACK vesk_win32_wndproc(HWND window, UINT message, WPARAM wparam,
                                    LPARAM lparam) noexcept;
// Show a changed cursor code at once when the pointer is over the window.
void w32_show_cursor(vesk_host *host, int32_t code) noexcept;
// Shift, Control and Alt as event modifier bits 1, 2 and 4.
int32_t win32_mods() noexcept;
