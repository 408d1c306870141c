// SPDX-License-Identifier: GPL-3.0-or-later
// The EGL device of the process, the render threads' contexts and the GPU
// lock.  The device is made on the native display the serving host hands
// over (on X an xcb connection of the device's own, never Xlib, whose errors
// Emacs turns into jumps from any thread), or on the surfaceless platform
// for tests.  Only the device and attach and detach live here; drawing is
// in the other vesk_gl_ files.
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/vesk_failure.h"
#include "gpu/vesk_gl.h"

namespace {

// Written once inside the one-time device set-up, published through
// g_device and read-only afterwards.
struct gl_device {
  vesk_gpu_display native; // all zero on the headless display
  EGLDisplay display;
  EGLContext root; // current only while the device is made, to read `renderer`
  char renderer[256]; // GL_RENDERER and GL_VERSION
};

gl_device g_device_record;
// Why the device could not be made.
vesk_failure_kept g_device_failure;
// The window this thread's window surface shows, while it has one.
thread_local vesk_gpu_window t_window;
thread_local bool t_has_window;
// The window's shared memory for the 2D pipeline's partial puts: whatever
// draws them on this thread puts each box from it right after writing it.
thread_local vesk_gpu_segment *t_part_segment;
std::atomic<const gl_device *> g_device{nullptr};
std::once_flag g_device_once;
std::atomic<gl_fault> g_fault{GL_FAULT_NONE};

const EGLint k_context_attribs[] = {
    EGL_CONTEXT_MAJOR_VERSION, 3,
    EGL_CONTEXT_MINOR_VERSION, 3,
    EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
    EGL_NONE};
// A version no driver offers, for GL_FAULT_CONTEXT.
const EGLint k_impossible_context_attribs[] = {
    EGL_CONTEXT_MAJOR_VERSION, 99,
    EGL_CONTEXT_MINOR_VERSION, 0,
    EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
    EGL_NONE};

struct egl_error_name {
  EGLint code;
  const char *name;
};
const egl_error_name k_egl_errors[] = {
    {EGL_NOT_INITIALIZED, "EGL_NOT_INITIALIZED"},
    {EGL_BAD_ACCESS, "EGL_BAD_ACCESS"},
    {EGL_BAD_ALLOC, "EGL_BAD_ALLOC"},
    {EGL_BAD_ATTRIBUTE, "EGL_BAD_ATTRIBUTE"},
    {EGL_BAD_CONFIG, "EGL_BAD_CONFIG"},
    {EGL_BAD_CONTEXT, "EGL_BAD_CONTEXT"},
    {EGL_BAD_CURRENT_SURFACE, "EGL_BAD_CURRENT_SURFACE"},
    {EGL_BAD_DISPLAY, "EGL_BAD_DISPLAY"},
    {EGL_BAD_MATCH, "EGL_BAD_MATCH"},
    {EGL_BAD_NATIVE_PIXMAP, "EGL_BAD_NATIVE_PIXMAP"},
    {EGL_BAD_NATIVE_WINDOW, "EGL_BAD_NATIVE_WINDOW"},
    {EGL_BAD_PARAMETER, "EGL_BAD_PARAMETER"},
    {EGL_BAD_SURFACE, "EGL_BAD_SURFACE"},
    {EGL_CONTEXT_LOST, "EGL_CONTEXT_LOST"},
};

// Records that `call` failed, with EGL's error code by name.
void note_egl_failure(const char *call) noexcept {
  EGLint code = eglGetError();
  for (const egl_error_name &e : k_egl_errors)
    if (e.code == code) {
      vesk_failure_note("%s failed: %s", call, e.name);
      return;
    }
  vesk_failure_note("%s failed: EGL error 0x%04x", call, static_cast<unsigned>(code));
}

bool has_extension(const char *list, const char *name) noexcept {
  if (!list)
    return false;
  size_t len = strlen(name);
  for (const char *p = list; (p = strstr(p, name)) != nullptr; p += len) {
    bool starts = p == list || p[-1] == ' ';
    bool ends = p[len] == ' ' || p[len] == '\0';
    if (starts && ends)
      return true;
  }
  return false;
}

// Contexts are made without a config and used without a surface (window 0),
// so both extensions are required rather than worked around.
bool display_usable(EGLDisplay display) noexcept {
  const char *exts = eglQueryString(display, EGL_EXTENSIONS);
  return has_extension(exts, "EGL_KHR_no_config_context") &&
         has_extension(exts, "EGL_KHR_surfaceless_context") &&
         has_extension(exts, "EGL_KHR_create_context");
}

// The client extension that offers an EGL platform, null for one not known.
const char *platform_extension(uint32_t platform) noexcept {
  switch (platform) {
  case EGL_PLATFORM_SURFACELESS_MESA:
    return "EGL_MESA_platform_surfaceless";
  case EGL_PLATFORM_XCB_EXT:
    return "EGL_EXT_platform_xcb";
  case EGL_PLATFORM_WAYLAND_KHR:
    return "EGL_KHR_platform_wayland";
  default:
    return nullptr;
  }
}

// `native` null: the surfaceless display.
EGLDisplay open_display(const vesk_gpu_display *native) noexcept {
  const char *client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  uint32_t platform = native ? native->platform : EGL_PLATFORM_SURFACELESS_MESA;
  const char *extension = platform_extension(platform);
  if (extension == nullptr || (native != nullptr && native->native == nullptr)) {
    vesk_failure_note("The host named no display EGL knows (platform 0x%x)",
                      static_cast<unsigned>(platform));
    return EGL_NO_DISPLAY;
  }
  if (!has_extension(client, extension)) {
    vesk_failure_note("EGL does not offer %s (is a Mesa EGL driver installed?)", extension);
    return EGL_NO_DISPLAY;
  }
  const EGLAttrib xcb_attribs[] = {EGL_PLATFORM_XCB_SCREEN_EXT,
                                   native ? native->screen : 0, EGL_NONE};
  EGLDisplay display =
      native == nullptr
          ? eglGetPlatformDisplay(platform, EGL_DEFAULT_DISPLAY, nullptr)
          : eglGetPlatformDisplay(platform, native->native,
                                  platform == EGL_PLATFORM_XCB_EXT ? xcb_attribs : nullptr);
  if (display == EGL_NO_DISPLAY)
    note_egl_failure("eglGetPlatformDisplay");
  return display;
}

// The root context, made current for a moment without a surface, names
// the renderer; whatever the calling thread had current is put back.
void read_renderer(gl_device *dev) noexcept {
  EGLDisplay display = eglGetCurrentDisplay();
  EGLContext context = eglGetCurrentContext();
  EGLSurface draw = eglGetCurrentSurface(EGL_DRAW);
  EGLSurface read = eglGetCurrentSurface(EGL_READ);
  if (!eglMakeCurrent(dev->display, EGL_NO_SURFACE, EGL_NO_SURFACE, dev->root))
    return;
  const auto *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
  const auto *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
  snprintf(dev->renderer, sizeof dev->renderer, "%s, OpenGL %s",
           renderer ? renderer : "unknown renderer", version ? version : "unknown");
  if (context != EGL_NO_CONTEXT)
    eglMakeCurrent(display, draw, read, context);
  else
    eglMakeCurrent(dev->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// The root context, or EGL_NO_CONTEXT with the cause recorded.
EGLContext make_root(EGLDisplay display) noexcept {
  if (!display_usable(display)) {
    vesk_failure_note("The EGL display lacks EGL_KHR_no_config_context, "
                      "EGL_KHR_surfaceless_context or EGL_KHR_create_context");
    return EGL_NO_CONTEXT;
  }
  if (!eglBindAPI(EGL_OPENGL_API)) {
    note_egl_failure("eglBindAPI(EGL_OPENGL_API)");
    return EGL_NO_CONTEXT;
  }
  EGLContext root =
      eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, k_context_attribs);
  if (root == EGL_NO_CONTEXT)
    note_egl_failure("eglCreateContext (OpenGL 3.3 core)");
  return root;
}

// The one-time set-up behind both device entry points; `native` null for
// the headless display.
void device_open(const vesk_gpu_display *native) noexcept {
  std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
  uint64_t failures = vesk_failure_count();
  EGLDisplay display = open_display(native);
  bool up = false;
  if (display != EGL_NO_DISPLAY) {
    up = eglInitialize(display, nullptr, nullptr) == EGL_TRUE;
    if (!up)
      note_egl_failure("eglInitialize");
  }
  EGLContext root = up ? make_root(display) : EGL_NO_CONTEXT;
  if (root == EGL_NO_CONTEXT) {
    if (up)
      eglTerminate(display);
    vesk_failure_keep(&g_device_failure, failures);
    return;
  }
  g_device_record = {native ? *native : vesk_gpu_display{}, display, root, {}};
  read_renderer(&g_device_record);
  g_device.store(&g_device_record, std::memory_order_release);
}

const gl_device *device() noexcept {
  return g_device.load(std::memory_order_acquire);
}

// Every caller that finds no device learns why, not only the first.
bool device_ready() noexcept {
  if (device() != nullptr)
    return true;
  vesk_failure_repeat(&g_device_failure);
  return false;
}

// A config for a window: the window's own visual when it names one, with
// 8-bit channels, so Mesa presents without conversion, and one that can
// keep its back buffer across swaps when there is one (the 2D pipeline's
// partial redraws need it).  Contexts have no config, so any such config
// suits every context.
EGLConfig window_config(const gl_device *dev, uint32_t visual) noexcept {
  const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT,
                           EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                           EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                           EGL_NONE};
  EGLint count = 0;
  if (!eglChooseConfig(dev->display, wanted, nullptr, 0, &count)) {
    note_egl_failure("eglChooseConfig");
    return nullptr;
  }
  auto *configs = count > 0 ? static_cast<EGLConfig *>(calloc(count, sizeof(EGLConfig)))
                            : nullptr;
  if (!configs) {
    vesk_failure_note("No EGL config with 8-bit RGB for OpenGL windows");
    return nullptr;
  }
  EGLConfig found = nullptr;
  bool preserves = false;
  if (eglChooseConfig(dev->display, wanted, configs, count, &count)) {
    for (EGLint i = 0; i < count && !preserves; i++) {
      EGLint id = 0, red = 0, types = 0;
      eglGetConfigAttrib(dev->display, configs[i], EGL_NATIVE_VISUAL_ID, &id);
      eglGetConfigAttrib(dev->display, configs[i], EGL_RED_SIZE, &red);
      eglGetConfigAttrib(dev->display, configs[i], EGL_SURFACE_TYPE, &types);
      if ((visual != 0 && static_cast<uint32_t>(id) != visual) || red != 8 ||
          (found && !(types & EGL_SWAP_BEHAVIOR_PRESERVED_BIT)))
        continue;
      found = configs[i];
      preserves = (types & EGL_SWAP_BEHAVIOR_PRESERVED_BIT) != 0;
    }
  }
  free(configs);
  if (!found)
    vesk_failure_note("No EGL config matches the window's visual 0x%x",
                      static_cast<unsigned>(visual));
  return found;
}

EGLSurface window_surface(const gl_device *dev, const vesk_gpu_window *window) noexcept {
  if (dev->native.native == nullptr) {
    vesk_failure_note("The GPU device has no display to show a window on");
    return EGL_NO_SURFACE;
  }
  // The host recorded why it has no window to give.
  if (window->native == nullptr)
    return EGL_NO_SURFACE;
  EGLConfig config = window_config(dev, window->visual);
  if (!config)
    return EGL_NO_SURFACE;
  EGLSurface surface =
      eglCreatePlatformWindowSurface(dev->display, config, window->native, nullptr);
  if (surface == EGL_NO_SURFACE)
    note_egl_failure("eglCreatePlatformWindowSurface");
  return surface;
}

} // namespace

const vesk_gpu_window *gl_thread_window() noexcept {
  return t_has_window ? &t_window : nullptr;
}

bool gl_software_rasteriser() noexcept {
  const char *r = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
  return r && (strstr(r, "llvmpipe") || strstr(r, "softpipe") || strstr(r, "swrast"));
}

bool gl_present(EGLSurface surface) noexcept {
  const gl_device *dev = device();
  if (dev == nullptr || (dev->native.broken != nullptr && dev->native.broken(dev->native.native)))
    return false;
  return eglSwapBuffers(gl_display(), surface) == EGL_TRUE;
}

bool gl_present_part(EGLSurface surface, const int32_t box[4], int32_t drawable_width,
                     int32_t drawable_height) noexcept {
  const vesk_gpu_window *w = gl_thread_window();
  if (w == nullptr || w->put_buffer_part == nullptr || !gl_software_rasteriser() ||
      drawable_width <= 0 || drawable_height <= 0 || box[0] < 0 || box[1] < 0 ||
      box[2] < 0 || box[3] < 0 || box[0] + box[2] > drawable_width ||
      box[1] + box[3] > drawable_height)
    return gl_present(surface);
  uint8_t *image = w->put_buffer(w->user, &t_part_segment, drawable_width, drawable_height);
  if (image == nullptr)
    return gl_present(surface);
  int32_t top = drawable_height - box[1] - box[3];
  if (box[2] > 0 && box[3] > 0) {
    // Read straight into the box's place; GL hands rows from the bottom,
    // so they are turned over in place after.
    auto row = static_cast<size_t>(drawable_width) * 4;
    uint8_t *first = image + static_cast<size_t>(top) * row + static_cast<size_t>(box[0]) * 4;
    gl_take_errors();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, drawable_width);
    glReadPixels(box[0], box[1], box[2], box[3], GL_BGRA, GL_UNSIGNED_BYTE, first);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    if (gl_take_errors())
      return gl_present(surface);
    auto bytes = static_cast<size_t>(box[2]) * 4;
    for (int32_t a = 0, b = box[3] - 1; a < b; a++, b--)
      std::swap_ranges(first + static_cast<size_t>(a) * row,
                       first + static_cast<size_t>(a) * row + bytes,
                       first + static_cast<size_t>(b) * row);
  }
  if (w->put_buffer_part(w->user, t_part_segment, box[0], top, box[2], box[3]))
    return true;
  return gl_present(surface);
}

std::recursive_mutex &gl_gpu_lock() noexcept {
  static std::recursive_mutex lock;
  return lock;
}

EGLDisplay gl_display() noexcept {
  const gl_device *dev = device();
  return dev ? dev->display : EGL_NO_DISPLAY;
}

bool gl_is_current(EGLContext context) noexcept {
  const gl_device *dev = device();
  return dev && context != EGL_NO_CONTEXT &&
         eglGetCurrentContext() == context &&
         eglGetCurrentDisplay() == dev->display;
}

bool vesk_gpu_device_init(const vesk_gpu_display *display) noexcept {
  if (display == nullptr && device() == nullptr) {
    vesk_failure_note("No display was named for the GPU device");
    return false;
  }
  std::call_once(g_device_once, [display] { device_open(display); });
  return device_ready();
}

bool vesk_gpu_device_init_headless() noexcept {
  std::call_once(g_device_once, [] { device_open(nullptr); });
  return device_ready();
}

const char *vesk_gpu_renderer() noexcept {
  const gl_device *dev = device();
  return dev != nullptr && dev->renderer[0] != '\0' ? dev->renderer : nullptr;
}

void gl_set_fault(gl_fault fault) noexcept { g_fault.store(fault); }

gl_fault gl_current_fault() noexcept { return g_fault.load(); }

bool vesk_gpu_thread_attach(const vesk_gpu_window *window, vesk_gpu_context *out) noexcept {
  const gl_device *dev = device();
  if (!out || !dev)
    return false;
  std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
  // The client API is per thread, and contexts take the caller's.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    note_egl_failure("eglBindAPI(EGL_OPENGL_API)");
    return false;
  }
  EGLSurface surface = EGL_NO_SURFACE;
  if (window != nullptr) {
    surface = window_surface(dev, window);
    if (surface == EGL_NO_SURFACE)
      return false;
  }
  const EGLint *attribs = g_fault.load() == GL_FAULT_CONTEXT ? k_impossible_context_attribs
                                                             : k_context_attribs;
  EGLContext context = eglCreateContext(dev->display, EGL_NO_CONFIG_KHR, dev->root, attribs);
  bool current = context != EGL_NO_CONTEXT &&
                 eglMakeCurrent(dev->display, surface, surface, context);
  if (!current) {
    note_egl_failure(context == EGL_NO_CONTEXT ? "eglCreateContext" : "eglMakeCurrent");
    if (context != EGL_NO_CONTEXT)
      eglDestroyContext(dev->display, context);
    if (surface != EGL_NO_SURFACE)
      eglDestroySurface(dev->display, surface);
    return false;
  }
  // Frames go out as soon as they are drawn; the render thread paces itself.
  if (surface != EGL_NO_SURFACE)
    eglSwapInterval(dev->display, 0);
  t_has_window = surface != EGL_NO_SURFACE;
  t_window = t_has_window ? *window : vesk_gpu_window{};
  memset(out, 0, sizeof *out);
  out->kind = VESK_GL_KIND;
  out->device = dev->display;
  out->context = context;
  out->swap_chain = surface;
  return true;
}

void vesk_gpu_thread_detach(vesk_gpu_context *ctx) noexcept {
  const gl_device *dev = device();
  if (!ctx || !dev || ctx->kind != VESK_GL_KIND || ctx->device != dev->display)
    return;
  std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
  if (gl_is_current(ctx->context))
    eglMakeCurrent(dev->display, EGL_NO_SURFACE, EGL_NO_SURFACE,
                   EGL_NO_CONTEXT);
  if (ctx->swap_chain)
    eglDestroySurface(dev->display, ctx->swap_chain);
  if (ctx->context)
    eglDestroyContext(dev->display, ctx->context);
  memset(ctx, 0, sizeof *ctx);
  if (t_part_segment != nullptr)
    t_window.put_buffer(t_window.user, &t_part_segment, 0, 0);
  t_has_window = false;
  t_window = {};
}
