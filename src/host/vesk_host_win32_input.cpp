// SPDX-License-Identifier: GPL-3.0-or-later
// The surface windows' procedure: hit testing (transparent to the mouse
// unless the surface takes pointer input), pointer, wheel and key messages
// as queued events, the cursor shape Lisp asked for, and the focus rules.
// Runs on the thread that made the window, the Emacs main thread; it reads
// host fields that configure writes on that same thread.

#include <windowsx.h>

#include <iterator>

#include "host/vesk_host_keys.h"
#include "host/vesk_host_win32.h"
#include "module/vesk_events.h"

namespace {

// A wheel notch is this many units of the wheel delta.
constexpr double k_wheel_notch = 120.0;
constexpr int32_t k_mod_shift = 1;
constexpr int32_t k_mod_control = 2;
constexpr int32_t k_mod_alt = 4;
// Scan code: bits 16 to 23 of a key message's lparam.
constexpr int k_scan_shift = 16;
constexpr LPARAM k_scan_mask = 0xff;

// Shapes of cursor codes 1 to 5; code 0 and unknown codes show the arrow.
const LPCSTR k_cursor_shapes[] = {
    MAKEINTRESOURCEA(32649), // hand
    MAKEINTRESOURCEA(32513), // I-beam
    MAKEINTRESOURCEA(32644), // east-west resize
    MAKEINTRESOURCEA(32645), // north-south resize
    MAKEINTRESOURCEA(32646), // move
};
const LPCSTR k_arrow = MAKEINTRESOURCEA(32512);

LPCSTR cursor_shape(int32_t code) noexcept {
  if (code >= 1 && code <= static_cast<int32_t>(std::size(k_cursor_shapes)))
    return k_cursor_shapes[code - 1];
  return k_arrow;
}

bool key_down(int vk) noexcept { return (GetKeyState(vk) & 0x8000) != 0; }

bool pointer_allowed(const vesk_w32_host *host) noexcept {
  return host != nullptr && !host->container_mode && host->surface != nullptr &&
         host->input_enabled != 0;
}

bool keys_allowed(const vesk_w32_host *host) noexcept {
  return host != nullptr && !host->container_mode && host->surface != nullptr &&
         host->focus_mode == 1;
}

void push(vesk_w32_host *host, vesk_event *event) noexcept {
  event->modifiers = win32_mods();
  vesk_surface_push_event(host->surface, event);
}

// Position in frame pixels; both axes use the horizontal scale.
void set_point(const vesk_w32_host *host, POINT at, vesk_event *event) noexcept {
  double s = host->requests.scale > 0 ? host->requests.scale : 1.0;
  event->x = at.x / s;
  event->y = at.y / s;
}

void set_position(const vesk_w32_host *host, LPARAM lparam, vesk_event *event) noexcept {
  set_point(host, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, event);
}

// Wheel messages give the place on the screen.
void set_screen_position(const vesk_w32_host *host, HWND window, LPARAM lparam,
                         vesk_event *event) noexcept {
  POINT at = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  if (ScreenToClient(window, &at))
    set_point(host, at, event);
}

// The first move after the pointer came over the window: it enters, and
// Windows is asked to say when it leaves.
void enter(vesk_w32_host *host, HWND window, LPARAM lparam) noexcept {
  TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, window, 0};
  host->pointer_inside = TrackMouseEvent(&track) != FALSE;
  vesk_event event = {};
  event.type = VESK_EVENT_POINTER_ENTER;
  set_position(host, lparam, &event);
  push(host, &event);
}

// Where the pointer left from: the message has no place.
void leave(vesk_w32_host *host, HWND window) noexcept {
  host->pointer_inside = false;
  vesk_event event = {};
  event.type = VESK_EVENT_POINTER_LEAVE;
  POINT at;
  if (GetCursorPos(&at) && ScreenToClient(window, &at))
    set_point(host, at, &event);
  push(host, &event);
}

int32_t button_of(UINT message) noexcept {
  switch (message) {
  case WM_LBUTTONDOWN:
  case WM_LBUTTONUP:
    return 1;
  case WM_MBUTTONDOWN:
  case WM_MBUTTONUP:
    return 2;
  default:
    return 3;
  }
}

// True when the message was consumed.
bool on_pointer(vesk_w32_host *host, HWND window, UINT message, WPARAM wparam,
                LPARAM lparam) noexcept {
  if (!pointer_allowed(host))
    return false;
  vesk_event event = {};
  switch (message) {
  case WM_MOUSEMOVE:
    if (!host->pointer_inside)
      enter(host, window, lparam);
    event.type = VESK_EVENT_POINTER_MOVE;
    set_position(host, lparam, &event);
    break;

  case WM_LBUTTONDOWN:
  case WM_MBUTTONDOWN:
  case WM_RBUTTONDOWN:
    if (host->focus_mode == 1)
      SetFocus(window);
    event.type = VESK_EVENT_POINTER_DOWN;
    event.code = button_of(message);
    event.clicks = 1;
    set_position(host, lparam, &event);
    break;
  case WM_LBUTTONUP:
  case WM_MBUTTONUP:
  case WM_RBUTTONUP:
    event.type = VESK_EVENT_POINTER_UP;
    event.code = button_of(message);
    set_position(host, lparam, &event);
    break;
  case WM_MOUSEWHEEL:
    event.type = VESK_EVENT_WHEEL;
    event.dy = GET_WHEEL_DELTA_WPARAM(wparam) / k_wheel_notch;
    set_screen_position(host, window, lparam, &event);
    break;
  case WM_MOUSEHWHEEL:
    event.type = VESK_EVENT_WHEEL;
    event.dx = GET_WHEEL_DELTA_WPARAM(wparam) / k_wheel_notch;
    set_screen_position(host, window, lparam, &event);
    break;
  default:
    return false;
  }
  push(host, &event);
  return true;
}

// Alt combinations come as system keys; they make events too, and then
// go on to the default procedure, so the system's own shortcuts still work.
bool on_key(vesk_w32_host *host, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (!keys_allowed(host))
    return false;
  bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
  vesk_event event = {};
  event.type = down ? VESK_EVENT_KEY_DOWN : VESK_EVENT_KEY_UP;
  event.code = static_cast<int32_t>((lparam >> k_scan_shift) & k_scan_mask);
  event.modifiers = win32_mods();
  char name[VESK_KEY_NAME_SIZE];
  event.reserved = vesk_win32_key_name(static_cast<uint32_t>(wparam),
                                       (event.modifiers & k_mod_shift) != 0, name);
  vesk_surface_push_named(host->surface, &event, name);
  // Escape alone hands the keyboard back to Emacs; its event still counts.
  if (message == WM_KEYDOWN && wparam == VK_ESCAPE && event.modifiers == 0 &&
      host->frame_window != nullptr)
    SetFocus(host->frame_window);
  return message == WM_KEYDOWN || message == WM_KEYUP;
}

} // namespace

int32_t win32_mods() noexcept {
  return (key_down(VK_SHIFT) ? k_mod_shift : 0) |
         (key_down(VK_CONTROL) ? k_mod_control : 0) |
         (key_down(VK_MENU) ? k_mod_alt : 0);
}

LRESULT CALLBACK vesk_win32_wndproc(HWND window, UINT message, WPARAM wparam,
                                    LPARAM lparam) noexcept {
  auto *host = reinterpret_cast<vesk_w32_host *>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
  case WM_NCHITTEST:
    // Clicks fall through to the frame below unless the surface takes them.
    if (host != nullptr && (host->container_mode || host->input_enabled != 0))
      return HTCLIENT;
    return HTTRANSPARENT;
  case WM_PAINT: {
    PAINTSTRUCT ps;
    BeginPaint(window, &ps);
    EndPaint(window, &ps);
    if (host != nullptr && !host->container_mode && host->destroyed.load() == 0)
      vesk_host_request_redraw(host);
    return 0;
  }
  case WM_ERASEBKGND:
    return 1;
  case WM_SETCURSOR:
    if (host != nullptr && !host->container_mode && LOWORD(lparam) == HTCLIENT) {
      SetCursor(LoadCursorA(nullptr, cursor_shape(host->cursor.load())));
      return 1;
    }
    break;
  case WM_MOUSEACTIVATE:
    if (host == nullptr)
      return MA_NOACTIVATE;
    return host->container_mode || host->focus_mode == 1 ? MA_ACTIVATE : MA_NOACTIVATE;
  case WM_MOUSEMOVE:
  case WM_LBUTTONDOWN:
  case WM_MBUTTONDOWN:
  case WM_RBUTTONDOWN:
  case WM_LBUTTONUP:
  case WM_MBUTTONUP:
  case WM_RBUTTONUP:
  case WM_MOUSEWHEEL:
  case WM_MOUSEHWHEEL:
    if (on_pointer(host, window, message, wparam, lparam))
      return 0;
    break;
  case WM_MOUSELEAVE:
    // Asked for by the first move; input may have been turned off since.
    if (host == nullptr)
      break;
    if (pointer_allowed(host))
      leave(host, window);
    host->pointer_inside = false;
    return 0;
  case WM_KEYDOWN:
  case WM_KEYUP:
  case WM_SYSKEYDOWN:
  case WM_SYSKEYUP:
    if (on_key(host, message, wparam, lparam))
      return 0;
    break;
  default:
    break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Show the new shape now rather than at the pointer's next move.
void w32_show_cursor(vesk_host *h, int32_t) noexcept {
  auto *host = static_cast<vesk_w32_host *>(h);
  POINT at;
  if (host->window != nullptr && IsWindowVisible(host->window) && GetCursorPos(&at) &&
      WindowFromPoint(at) == host->window)
    PostMessageW(host->window, WM_SETCURSOR, reinterpret_cast<WPARAM>(host->window),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
}
