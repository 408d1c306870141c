// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 host object: its parts of the host contract (the shared ones
// are in vesk_host_base.cpp).  Everything runs on the Emacs main thread,
// except that the raw handle may also be asked for from provider threads.
// Windows are in vesk_host_win32_window.cpp, the render thread in
// vesk_host_win32_thread.cpp, input in vesk_host_win32_input.cpp.

#include <cstdlib>
#include <new>

#include "core/vesk_dispatch.h"
#include "core/vesk_failure.h"
#include "gpu/vesk_d3d11_win32.h"
#include "gpu/vesk_gpu.h"
#include "host/vesk_host_surface.h"
#include "host/vesk_host_win32.h"

namespace {

// Wait at most VESK_HOST_JOIN_MS for the render thread's end sequence; a
// thread still busy then is left to finish on its own, holding its own
// references to the host and the surface.
void end_thread(vesk_w32_host *host) noexcept {
  host->stop.store(1);
  vesk_host_requests_wake(&host->requests);
  WaitForSingleObject(host->thread, VESK_HOST_JOIN_MS);
  CloseHandle(host->thread);
  host->thread = nullptr;
}

bool spawn(vesk_host *h) noexcept {
  auto *host = static_cast<vesk_w32_host *>(h);
  host->thread = CreateThread(nullptr, 0, vesk_w32_render_thread, host, 0, nullptr);
  if (host->thread == nullptr) {
    vesk_failure_note("Cannot start the render thread: CreateThread error %lu",
                      static_cast<unsigned long>(GetLastError()));
    return false;
  }
  return true;
}

bool start_thread(vesk_host *host) noexcept { return vesk_host_thread_start(host, spawn); }

bool hide(vesk_w32_host *host) noexcept {
  host->visible.store(0);
  if (host->container_mode)
    w32_restore_emacs_focus(host);
  if (IsWindowVisible(host->window))
    ShowWindow(host->window, SW_HIDE);
  if (!host->container_mode)
    vesk_host_requests_wake(&host->requests);
  return true;
}

HWND create_window(HWND frame, bool container) noexcept {
  DWORD ex_style = container ? 0 : WS_EX_NOACTIVATE | WS_EX_NOPARENTNOTIFY;
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS | (container ? WS_CLIPCHILDREN : 0);
  HWND window = CreateWindowExW(ex_style, VESK_W32_CLASS_NAME, L"", style, 0, 0, 2, 2, frame,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr)
    vesk_failure_note("CreateWindowExW of a surface window failed: error %lu",
                      static_cast<unsigned long>(GetLastError()));
  return window;
}

// Any frame window of this process, or null with the cause recorded.
HWND find_any_frame() noexcept {
  HWND frame = w32_find_win(0, nullptr, 0, 0);
  if (frame == nullptr)
    vesk_failure_note("No window of this Emacs (process %lu) to lay surfaces over",
                      static_cast<unsigned long>(GetCurrentProcessId()));
  return frame;
}

vesk_w32_host *w32(vesk_host *host) noexcept { return static_cast<vesk_w32_host *>(host); }

void w32_free(vesk_host *host) noexcept {
  w32(host)->~vesk_w32_host();
  std::free(host);
}

// Windows is the only window system of its build.
bool w32_serves() noexcept { return true; }

void w32_fill_raw_handle(vesk_host *h, vesk_raw_handle *out) noexcept {
  vesk_w32_host *host = w32(h);
  out->kind = VESK_RAW_WIN32;
  out->window = reinterpret_cast<uintptr_t>(host->window);
  out->connection = GetModuleHandleW(nullptr);
}

bool w32_gpu_usable() noexcept { return vesk_gpu_device_init(nullptr); }

bool w32_any_frame() noexcept { return find_any_frame() != nullptr; }

vesk_host_caps w32_caps() noexcept {
  vesk_gpu_device_init(nullptr);
  return {.code = VESK_RAW_WIN32, .platform = "windows-nt", .display = "w32",
          .gpu_api = "d3d11", .transparent = d3d_composition_available(),
          .region_mask = 1, .gestures = 0, .capture_keys = 1};
}

vesk_host *w32_create(vesk_surface *surface) noexcept {
  bool container = surface->container_mode != 0;
  if (!container && !w32_gpu_usable())
    return nullptr;
  HWND frame = find_any_frame();
  if (frame == nullptr)
    return nullptr;
  vesk_w32_register_class();
  void *mem = std::calloc(1, sizeof(vesk_w32_host));
  if (mem == nullptr) {
    vesk_failure_note("Out of memory for the host of a surface");
    return nullptr;
  }
  auto *host = new (mem) vesk_w32_host();
  vesk_host_base_init(host, &vesk_w32_host_ops, surface);
  host->frame_window = frame;
  vesk_host_set_surface_host(surface, host);
  host->window = create_window(frame, container);
  if (host->window != nullptr)
    SetWindowLongPtrW(host->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host));
  vesk_host_registry_add(host);
  return vesk_host_create_finish(host, host->window != nullptr, start_thread);
}

bool w32_configure(vesk_host *h, uint64_t window_hint, const char *frame_title,
                   double frame_width, double frame_height,
                   const vesk_surface_config *config) noexcept {
  vesk_w32_host *host = w32(h);
  if (host->window == nullptr || host->destroyed.load() != 0)
    return false;
  host->input_enabled = config->input_enabled;
  host->focus_mode = config->focus_mode;
  host->continuous.store(config->continuous);
  host->max_fps.store(config->max_fps);

  // Whether anything shows is judged in frame pixels, before any scale.
  vesk_host_layout layout;
  if (!vesk_host_layout_config(config, 1.0, 1.0, &layout))
    return hide(host);

  HWND frame = w32_find_win(window_hint, frame_title, frame_width, frame_height);
  if (frame == nullptr)
    return false;
  LONG_PTR style = GetWindowLongPtrW(frame, GWL_STYLE);
  if ((style & WS_CLIPCHILDREN) == 0)
    SetWindowLongPtrW(frame, GWL_STYLE, style | WS_CLIPCHILDREN);
  if (frame != host->frame_window) {
    SetParent(host->window, frame);
    host->frame_window = frame;
  }

  double sx = 1.0, sy = 1.0;
  RECT client;
  if (GetClientRect(frame, &client))
    vesk_host_frame_scale(client.right - client.left, client.bottom - client.top,
                         frame_width, frame_height, w32_dpi_scale(frame), &sx, &sy);
  vesk_host_layout_config(config, sx, sy, &layout);
  const vesk_host_rect &r = layout.window;
  vesk_host_requests_set_size(&host->requests, r.width, r.height, sx);
  host->visible.store(1);
  SetWindowPos(host->window, nullptr, r.x, r.y, r.width, r.height,
               SWP_NOZORDER | SWP_NOCOPYBITS | SWP_SHOWWINDOW | SWP_NOACTIVATE);
  w32_apply_region(host->window, &layout);

  vesk_host_placed(host, r.width, r.height, sx);
  return true;
}

void w32_destroy(vesk_host *h) noexcept {
  vesk_w32_host *host = w32(h);
  vesk_surface *surface = host->surface;
  if (host->container_mode) {
    // Before the provider destroys windows of its own that may hold it.
    w32_restore_emacs_focus(host);
    vesk_core_destroy_provider_state(surface);
  }
  if (host->thread != nullptr)
    end_thread(host);
  if (host->window != nullptr) {
    // No message reaches a host that is going away.
    SetWindowLongPtrW(host->window, GWLP_USERDATA, 0);
    DestroyWindow(host->window);
  }
  vesk_host_release(host);
}

// Only a bounded wait: Windows ends a process's other threads itself.
void w32_join_thread(vesk_host *h) noexcept {
  vesk_w32_host *host = w32(h);
  if (host->thread != nullptr)
    WaitForSingleObject(host->thread, VESK_HOST_JOIN_MS);
}

} // namespace

const vesk_host_ops vesk_w32_host_ops = {
    .name = "win32",
    .containers = true,
    .serves = w32_serves,
    .gpu_usable = w32_gpu_usable,
    .any_frame = w32_any_frame,
    .caps = w32_caps,
    .create = w32_create,
    .configure = w32_configure,
    .destroy = w32_destroy,
    .free = w32_free,
    .fill_raw_handle = w32_fill_raw_handle,
    .show_cursor = w32_show_cursor,
    .stop_at_exit = nullptr,
    .join_thread = w32_join_thread,
};
