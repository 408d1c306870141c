// The Win32 host's own record and the functions its files share: the host
// object (vesk_host_win32.cpp), the window class, frame-window search,
// focus and placement (vesk_host_win32_window.cpp), the render thread
// (vesk_host_win32_thread.cpp) and the window procedure with input and
// cursors (vesk_host_win32_input.cpp).  Nothing outside src/host includes
// this file.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "host/vesk_host.h"

#define VESK_W32_CLASS_NAME L"VeskNativeSurface"
// A frame-window candidate's client area must exceed this in both sides.
#define VESK_W32_MIN_CANDIDATE 15
#define VESK_W32_TITLE_UNITS 512
#define VESK_W32_CLASS_UNITS 64

// A request the render thread serves between two passes.  FREE: the slot
// takes a new request; POSTED: waiting for the thread (the caller may
// still withdraw it); RUNNING: the thread works on it; ANSWERED: `result`
// waits for its caller.
enum vesk_w32_slot_state {
  VESK_W32_SLOT_FREE = 0,
  VESK_W32_SLOT_POSTED = 1,
  VESK_W32_SLOT_RUNNING = 2,
  VESK_W32_SLOT_ANSWERED = 3
};

struct vesk_w32_slot {
  int32_t state;
  // The caller stopped waiting while the thread was running the request:
  // the thread drops the answer and frees the slot itself.
  bool abandoned;
  bool result;
  bool (*fn)(void *user); // run-on-GPU slot
  void *user;
  int32_t width, height; // grab slot
  uint8_t *out;          // the caller's buffer, written only while it waits
};

struct vesk_host {
  // Set at creation, read-only afterwards.
  vesk_surface *surface;
  bool container_mode;
  HWND window;

  // Emacs main thread only (configure, the window procedure, destroy).
  HWND frame_window;
  HANDLE thread;
  int32_t input_enabled;
  int32_t focus_mode;

  // Owner (1), the render thread while it runs (1) and each caller waiting
  // on a request (1 each): whoever drops the last one frees the host, so a
  // thread or caller that outlives a timed-out wait never touches freed
  // memory.
  std::atomic<int32_t> refs;
  std::atomic<int32_t> destroyed;
  std::atomic<int32_t> stop; // the render thread must end
  std::atomic<int32_t> needs_redraw;
  std::atomic<int32_t> cursor;
  std::atomic<int32_t> visible;
  std::atomic<int32_t> continuous;
  std::atomic<double> max_fps;

  // Guards everything from here on.  Held only to copy or exchange, never
  // across a provider, GPU or window call or a wait other than on its own
  // condition variables.  The surface's lock is taken only after it is
  // released.
  std::mutex lock;
  std::condition_variable wake_cv; // the render thread waits here
  std::condition_variable done_cv; // creators and requesters wait here
  bool wake;
  bool started; // start-up over, `ready` says how it went
  bool ready;
  bool ended; // the thread serves no more requests
  int32_t width, height; // device pixels
  double scale;          // device pixels per frame pixel
  vesk_w32_slot call;
  vesk_w32_slot grab;
};

// Host object (vesk_host_win32.cpp).
void vesk_w32_host_release(vesk_host *host) noexcept;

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
  double expected_width, expected_height; // 0: not given
  bool found;
  HWND best;
  double best_score;
};
void w32_search_init(w32_window_search *s, DWORD process_id,
                     const wchar_t *title, double expected_width,
                     double expected_height) noexcept;
// Size mismatch when an expected size is given, 1000 less for an exact
// title match; a strictly lower score replaces the best, so ties keep the
// window seen first.  Windows of 15 pixels or less in a side are no
// candidates.
void w32_search_consider(w32_window_search *s, HWND window, int32_t width,
                         int32_t height, bool title_match) noexcept;
// The EnumWindows callback: checks process, visibility, class and client
// size, then scores.  Always continues.
BOOL CALLBACK w32_enum_cb(HWND window, LPARAM search) noexcept;
// The hint when it names a live window; else the best top-level window of
// this process.  Null when there is none.
HWND w32_find_win(uint64_t hint, const char *title, double expected_width,
                  double expected_height) noexcept;
// Gives the focus back to the frame window when the surface window or one
// of its children holds it.
void w32_restore_emacs_focus(vesk_host *host) noexcept;
// GetDpiForWindow / 96 when the system has it and answers at least 96,
// else 0.
double w32_dpi_scale(HWND window) noexcept;
// Window region of a placed surface: the visible span with rounded
// corners, less the holes; the previous region stays when none can be
// made.
struct vesk_x11_layout;
void w32_apply_region(HWND window, const vesk_x11_layout *layout) noexcept;

// Window procedure, input and cursors (vesk_host_win32_input.cpp).
LRESULT CALLBACK vesk_win32_wndproc(HWND window, UINT message, WPARAM wparam,
                                    LPARAM lparam) noexcept;
// Shift, Control and Alt as event modifier bits 1, 2 and 4.
int32_t win32_mods() noexcept;

// Placement rules shared with the X11 host: plain functions over records,
// compiled from vesk_host_x11_rules.cpp into both backends.  These
// declarations repeat that file's, word for word, until the rules get a
// header of their own that both hosts include.
struct vesk_x11_rect {
  int32_t x, y, width, height;
};
struct vesk_x11_layout {
  vesk_x11_rect window;
  vesk_x11_rect span;
  int32_t diameter;
  int32_t holes_count;
  vesk_x11_rect holes[VESK_MAX_HOLES];
};
int32_t vesk_x11_round(double v) noexcept;
void vesk_x11_frame_scale(int32_t client_width, int32_t client_height,
                          double frame_width, double frame_height,
                          double dpi_scale, double *sx, double *sy) noexcept;
int32_t vesk_x11_wait_ms(bool visible, int32_t continuous,
                         double max_fps) noexcept;
bool vesk_x11_layout_config(const vesk_surface_config *config, double sx,
                            double sy, vesk_x11_layout *out) noexcept;
