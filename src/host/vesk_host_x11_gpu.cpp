// SPDX-License-Identifier: GPL-3.0-or-later
// What the X11 host hands the GPU layer: the display the device is made
// on, a connection of its own to the module's X display (never Xlib, whose
// errors Emacs turns into jumps from any thread, and never the module's or
// the input thread's connection), and each render thread's window, with a
// shortcut for CPU rasterisers: an opaque frame of the window's size goes
// to the server as an image instead of through GL, from a segment of
// shared memory where the server takes one.  The display is opened once by
// whichever thread asks first; the rest runs on render threads, under the
// GPU lock.

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "core/vesk_failure.h"
#include "host/vesk_host_x11.h"

namespace {

vesk_gpu_display g_display;
bool g_display_open;
vesk_failure_kept g_display_failure;
std::once_flag g_display_once;
std::atomic<bool> g_share_memory{true};

bool connection_broken(void *native) noexcept {
  return xcb_connection_has_error(static_cast<xcb_connection_t *>(native)) != 0;
}

void open_display() noexcept {
  uint64_t failures = vesk_failure_count();
  int screen = 0;
  xcb_connection_t *c = xcb_connect(nullptr, &screen);
  if (int error = xcb_connection_has_error(c)) {
    vesk_failure_note("Cannot connect to the X display for the GPU (xcb error %d)", error);
    xcb_disconnect(c);
    vesk_failure_keep(&g_display_failure, failures);
    return;
  }
  g_display = {EGL_PLATFORM_XCB_EXT, c, screen, connection_broken};
  g_display_open = true;
}

xcb_connection_t *gpu_connection() noexcept {
  return g_display_open ? static_cast<xcb_connection_t *>(g_display.native) : nullptr;
}

// The screen's pixmap format for `depth`, or null.
const xcb_format_t *pixmap_format(const xcb_setup_t *setup, uint8_t depth) noexcept {
  const xcb_format_t *f = xcb_setup_pixmap_formats(setup);
  for (int i = 0; i < xcb_setup_pixmap_formats_length(setup); i++)
    if (f[i].depth == depth)
      return &f[i];
  return nullptr;
}

// The visual type with `id` on any screen, and its depth; null when none.
const xcb_visualtype_t *find_visual(const xcb_setup_t *setup, xcb_visualid_t id,
                                    uint8_t *depth) noexcept {
  for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == id) {
          *depth = d.data->depth;
          return v.data;
        }
  return nullptr;
}

// The depth (24 or 32) of a window of `visual` when its pixels are 32-bit
// words of blue, green, red and a spare byte, lowest byte first; 0
// otherwise.
uint8_t bgrx_depth(xcb_connection_t *c, xcb_visualid_t visual) noexcept {
  const xcb_setup_t *setup = xcb_get_setup(c);
  uint8_t depth = 0;
  const xcb_visualtype_t *v = find_visual(setup, visual, &depth);
  const xcb_format_t *f = v ? pixmap_format(setup, depth) : nullptr;
  bool bgrx = v && f && (depth == 24 || depth == 32) && f->bits_per_pixel == 32 &&
              f->scanline_pad == 32 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
              v->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v->red_mask == 0xff0000u &&
              v->green_mask == 0xff00u && v->blue_mask == 0xffu;
  return bgrx ? depth : 0;
}

void ensure_put_gc(xcb_connection_t *c, vesk_x11_host *host) noexcept {
  if (host->put_gc)
    return;
  host->put_gc = xcb_generate_id(c);
  const uint32_t no_exposures = 0;
  xcb_create_gc(c, host->put_gc, host->window, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
}

// Waits until the server has read the last put from the segment; false,
// with shared memory given up, when it refused that put.
bool finish_shm_put(xcb_connection_t *c, vesk_x11_host *host, vesk_gpu_segment *s) noexcept {
  if (!s->pending)
    return true;
  s->pending = false;
  xcb_generic_error_t *error = xcb_request_check(c, {s->sequence});
  if (error == nullptr)
    return true;
  std::free(error);
  host->put_shm_refused = true;
  return false;
}

// Detaches the segment on both sides once the server is done with it, and
// frees it.
void drop_segment(xcb_connection_t *c, vesk_x11_host *host, vesk_gpu_segment *s) noexcept {
  if (c != nullptr) {
    finish_shm_put(c, host, s);
    xcb_shm_detach(c, s->seg);
    xcb_flush(c);
  }
  shmdt(s->memory);
  for (vesk_gpu_segment **p = &host->put_segments; *p != nullptr; p = &(*p)->next)
    if (*p == s) {
      *p = s->next;
      break;
    }
  std::free(s);
}

// A segment of width x height words the server has attached, or null.  The
// id is removed at once, so the memory goes when both sides detach, even
// if this process dies.
vesk_gpu_segment *attach_segment(xcb_connection_t *c, vesk_x11_host *host, int32_t width,
                                 int32_t height) noexcept {
  const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_shm_id);
  if (ext == nullptr || !ext->present)
    return nullptr;
  auto *s = static_cast<vesk_gpu_segment *>(std::calloc(1, sizeof(vesk_gpu_segment)));
  if (s == nullptr)
    return nullptr;
  size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  void *memory = id < 0 ? reinterpret_cast<void *>(-1) : shmat(id, nullptr, 0);
  xcb_shm_seg_t seg = xcb_generate_id(c);
  // Read-only is enough for puts; a server on another machine cannot
  // attach it and answers an error.
  xcb_generic_error_t *error = memory == reinterpret_cast<void *>(-1)
                                   ? nullptr
                                   : xcb_request_check(c, xcb_shm_attach_checked(c, seg, id, 1));
  if (id >= 0)
    shmctl(id, IPC_RMID, nullptr);
  if (memory == reinterpret_cast<void *>(-1) || error != nullptr) {
    std::free(error);
    if (memory != reinterpret_cast<void *>(-1))
      shmdt(memory);
    std::free(s);
    return nullptr;
  }
  *s = {host->put_segments, seg, static_cast<uint8_t *>(memory), width, height, 0, false};
  host->put_segments = s;
  return s;
}

uint8_t *put_buffer(void *user, vesk_gpu_segment **segment, int32_t width,
                    int32_t height) noexcept {
  auto *host = static_cast<vesk_x11_host *>(user);
  xcb_connection_t *c = gpu_connection();
  bool usable = c != nullptr && !xcb_connection_has_error(c) && !host->put_shm_refused;
  vesk_gpu_segment *s = *segment;
  if (s != nullptr && usable && s->width == width && s->height == height &&
      finish_shm_put(c, host, s))
    return s->memory;
  if (s != nullptr)
    drop_segment(c, host, s);
  *segment = nullptr;
  if (!usable || host->put_shm_refused || width <= 0 || height <= 0 ||
      !g_share_memory.load())
    return nullptr;
  *segment = attach_segment(c, host, width, height);
  host->put_shm_refused = *segment == nullptr;
  return *segment != nullptr ? (*segment)->memory : nullptr;
}

// Puts the rectangle of the segment's image at its place in the window.
void put_segment(xcb_connection_t *c, vesk_x11_host *host, vesk_gpu_segment *s, int32_t x,
                 int32_t y, int32_t w, int32_t h) noexcept {
  ensure_put_gc(c, host);
  s->sequence = xcb_shm_put_image_checked(
                    c, host->window, host->put_gc, static_cast<uint16_t>(s->width),
                    static_cast<uint16_t>(s->height), static_cast<uint16_t>(x),
                    static_cast<uint16_t>(y), static_cast<uint16_t>(w),
                    static_cast<uint16_t>(h), static_cast<int16_t>(x),
                    static_cast<int16_t>(y), host->put_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0,
                    s->seg, 0)
                    .sequence;
  s->pending = true;
  xcb_flush(c);
}

bool put_buffer_part(void *user, vesk_gpu_segment *segment, int32_t x, int32_t y, int32_t w,
                     int32_t h) noexcept {
  auto *host = static_cast<vesk_x11_host *>(user);
  xcb_connection_t *c = gpu_connection();
  if (host->exposed.exchange(0) != 0 || !c || xcb_connection_has_error(c) ||
      segment == nullptr || x < 0 || y < 0 || w < 0 || h < 0 || x + w > segment->width ||
      y + h > segment->height)
    return false;
  if (w > 0 && h > 0)
    put_segment(c, host, segment, x, y, w, h);
  return true;
}

// Puts the image to the window at (0, 0): from the segment when it is
// there, else in bands the server takes.
bool put_bgrx(void *user, vesk_gpu_segment *segment, const uint8_t *bgrx, int32_t width,
              int32_t height) noexcept {
  auto *host = static_cast<vesk_x11_host *>(user);
  xcb_connection_t *c = gpu_connection();
  if (!c || xcb_connection_has_error(c))
    return false;
  ensure_put_gc(c, host);
  if (segment != nullptr && bgrx == segment->memory && width == segment->width &&
      height == segment->height) {
    put_segment(c, host, segment, 0, 0, width, height);
    return true;
  }
  size_t row = static_cast<size_t>(width) * 4;
  // Room for the request's own header within what the server allows.
  size_t max_bytes = static_cast<size_t>(xcb_get_maximum_request_length(c)) * 4;
  size_t band = max_bytes > 64 ? (max_bytes - 64) / row : 0;
  if (band == 0)
    return false;
  for (int32_t y = 0; y < height;) {
    size_t left = static_cast<size_t>(height - y);
    auto rows = static_cast<int32_t>(band < left ? band : left);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, host->window, host->put_gc,
                  static_cast<uint16_t>(width), static_cast<uint16_t>(rows), 0,
                  static_cast<int16_t>(y), 0, host->put_depth,
                  static_cast<uint32_t>(static_cast<size_t>(rows) * row),
                  bgrx + static_cast<size_t>(y) * row);
    y += rows;
  }
  xcb_flush(c);
  return true;
}

} // namespace

const vesk_gpu_display *vesk_x11_gpu_display() noexcept {
  std::call_once(g_display_once, open_display);
  if (g_display_open)
    return &g_display;
  vesk_failure_repeat(&g_display_failure);
  return nullptr;
}

vesk_gpu_window vesk_x11_gpu_window(vesk_x11_host *host) noexcept {
  vesk_gpu_window window = {&host->window, 0, nullptr, nullptr, nullptr, nullptr};
  xcb_connection_t *c = gpu_connection();
  xcb_get_window_attributes_reply_t *attrs = xcb_get_window_attributes_reply(
      c, xcb_get_window_attributes(c, host->window), nullptr);
  if (attrs == nullptr) {
    vesk_failure_note("Cannot read the attributes of X window 0x%x", host->window);
    window.native = nullptr;
    return window;
  }
  window.visual = attrs->visual;
  std::free(attrs);
  host->put_depth = bgrx_depth(c, window.visual);
  if (host->put_depth != 0) {
    window.put_bgrx = put_bgrx;
    window.put_buffer = put_buffer;
    window.put_buffer_part = put_buffer_part;
    window.user = host;
  }
  return window;
}

void vesk_x11_gpu_forget(vesk_x11_host *host) noexcept {
  xcb_connection_t *c = gpu_connection();
  while (host->put_segments != nullptr)
    drop_segment(c, host, host->put_segments);
  if (c != nullptr && host->put_gc != 0) {
    xcb_free_gc(c, host->put_gc);
    xcb_flush(c);
  }
}

void vesk_x11_gpu_share_memory(bool allowed) noexcept { g_share_memory.store(allowed); }
