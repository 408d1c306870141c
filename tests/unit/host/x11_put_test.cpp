// SPDX-License-Identifier: GPL-3.0-or-later
// Opaque frames of a "pixels" surface's own size go to its window as
// images, through shared memory where the server takes it and through
// plain puts where it does not (as on a display of another machine): what
// the window shows is read back from the server and compared pixel by
// pixel, over several frames and a change of size.  A 2D frame that only
// changes some shapes is put to the window for its damage alone, and the
// window then shows what a whole redraw shows.  Every user of a window's
// puts (two pixel pipelines, a partial 2D put) keeps its own memory: one
// asking for another size or writing its image never touches another's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../gpu/gpu_2d_cases.h"
#include "gpu/vesk_gl.h"
#include "host/vesk_host.h"
#include "host/vesk_host_x11.h"
#include "providers/vesk_providers.h"
#include "x11_test_support.h"

namespace {

// An opaque RGBA frame whose every pixel differs from its neighbours and
// from the same pixel of another `seed`.
std::vector<uint8_t> frame_rgba(int32_t w, int32_t h, int seed) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      uint8_t *p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 3 + seed * 50);
      p[1] = static_cast<uint8_t>(y * 5 + seed * 20);
      p[2] = static_cast<uint8_t>(x + y + seed * 90);
      p[3] = 255;
    }
  return px;
}

// What the window shows of (x, y, w, h), as R, G, B, 255 pixels.
std::vector<uint8_t> window_rgba(uint32_t win, int32_t x, int32_t y, int32_t w, int32_t h) {
  xcb_get_image_reply_t *img = xcb_get_image_reply(
      xd().c,
      xcb_get_image(xd().c, XCB_IMAGE_FORMAT_Z_PIXMAP, win, static_cast<int16_t>(x),
                    static_cast<int16_t>(y), static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                    ~0u),
      nullptr);
  std::vector<uint8_t> out;
  if (img != nullptr && xcb_get_image_data_length(img) == w * h * 4) {
    const uint8_t *bgrx = xcb_get_image_data(img);
    out.resize(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < out.size(); i += 4)
      out[i] = bgrx[i + 2], out[i + 1] = bgrx[i + 1], out[i + 2] = bgrx[i], out[i + 3] = 255;
  }
  std::free(img);
  return out;
}

// Whether the window shows `rgba` (w x h) from its corner.
bool window_shows(uint32_t win, const std::vector<uint8_t> &rgba, int32_t w, int32_t h) {
  return window_rgba(win, 0, 0, w, h) == rgba;
}

uint32_t window_of(vesk_host *host) {
  vesk_raw_handle raw = {};
  EXPECT_TRUE(vesk_host_get_raw_handle(host, &raw));
  return static_cast<uint32_t>(raw.window);
}

bool present(vesk_surface *s, const std::vector<uint8_t> &rgba, int32_t w, int32_t h) {
  vesk_val args[4] = {};
  args[0].type = VESK_VAL_BYTES;
  args[0].u.ptr = const_cast<uint8_t *>(rgba.data());
  args[0].length = static_cast<int64_t>(rgba.size());
  args[1].type = args[2].type = args[3].type = VESK_VAL_INTEGER;
  args[1].u.integer = w;
  args[2].u.integer = h;
  args[3].u.integer = 1; // RGBA
  vesk_val result = {};
  char error[VESK_CALL_ERROR_SIZE] = "";
  return s->provider->call(s->provider_state, "present", args, 4, &result, error,
                           sizeof error);
}

// A surface of `provider` on a host of its own, in a frame window of its
// own; all of it goes with the record.
struct on_screen {
  uint32_t frame = make_frame();
  vesk_surface *s;
  vesk_host *host;
  explicit on_screen(const vesk_provider_vtable *provider)
      : s(vesk_surface_alloc(provider)), host(s != nullptr ? vesk_host_create(s) : nullptr) {
    if (host != nullptr)
      s->host = host;
  }
  ~on_screen() {
    if (s != nullptr) {
      vesk_surface_teardown(s);
      vesk_surface_release(s);
    }
    xcb_destroy_window(xd().c, frame);
    x_sync();
  }
  bool place(int32_t w, int32_t h) {
    vesk_surface_config c = placed(10, 10, w, h);
    return vesk_host_configure(host, frame, nullptr, 640, 480, &c);
  }
};

struct segment_seen {
  vesk_x11_host *host;
  bool shared;
};

bool look_at_segment(void *user) {
  auto *seen = static_cast<segment_seen *>(user);
  seen->shared = seen->host->put_segments != nullptr;
  return true;
}

TEST(X11Put, OpaqueFramesReachTheWindowWithAndWithoutSharedMemory) {
  ASSERT_EQ(xcb_connection_has_error(xd().c), 0) << "no X display";
  vesk_register_builtin_providers(vesk_get_host_api());
  for (bool shared : {true, false}) {
    vesk_x11_gpu_share_memory(shared);
    on_screen shown(&vesk_provider_pixels_vtable);
    vesk_surface *s = shown.s;
    vesk_host *host = shown.host;
    ASSERT_NE(host, nullptr);
    struct step {
      int32_t w, h;
    } steps[] = {{64, 48}, {64, 48}, {64, 48}, {96, 40}, {33, 21}, {33, 21}};
    int seed = 0;
    for (const step &z : steps) {
      SCOPED_TRACE(std::string(shared ? "shared" : "plain") + " " + std::to_string(z.w) +
                   "x" + std::to_string(z.h) + " frame " + std::to_string(seed));
      ASSERT_TRUE(shown.place(z.w, z.h));
      segment_seen seen = {static_cast<vesk_x11_host *>(host), !shared};
      ASSERT_TRUE(answered([&] { return vesk_host_run_on_gpu(host, look_at_segment, &seen); }));
      ASSERT_NE(s->provider_state, nullptr);
      std::vector<uint8_t> rgba = frame_rgba(z.w, z.h, seed++);
      // The caller's bytes are free to change once present answers.
      std::vector<uint8_t> sent = rgba;
      ASSERT_TRUE(present(s, sent, z.w, z.h));
      std::fill(sent.begin(), sent.end(), uint8_t{0});
      uint32_t win = window_of(host);
      EXPECT_TRUE(eventually([&] { return window_shows(win, rgba, z.w, z.h); }));
      ASSERT_TRUE(answered([&] { return vesk_host_run_on_gpu(host, look_at_segment, &seen); }));
      EXPECT_EQ(seen.shared, shared);
    }
  }
  vesk_x11_gpu_share_memory(true);
}

// A frame with one translucent pixel is drawn over the background, not put
// as it is, wherever that pixel lies in the conversion's blocks and steps:
// the window shows what a grab of the surface shows.
TEST(X11Put, OneTranslucentPixelAnywhereBlendsTheFrame) {
  ASSERT_EQ(xcb_connection_has_error(xd().c), 0) << "no X display";
  vesk_register_builtin_providers(vesk_get_host_api());
  constexpr int32_t w = 70, h = 61; // two blocks of 4096 pixels, the last uneven
  on_screen shown(&vesk_provider_pixels_vtable);
  ASSERT_NE(shown.host, nullptr);
  ASSERT_TRUE(shown.place(w, h));
  uint32_t win = window_of(shown.host);
  int seed = 0;
  for (size_t at : {size_t{1}, size_t{4097}, size_t{w * h - 1}}) {
    SCOPED_TRACE("translucent pixel " + std::to_string(at));
    std::vector<uint8_t> rgba = frame_rgba(w, h, seed++);
    rgba[at * 4 + 3] = 100;
    ASSERT_TRUE(present(shown.s, rgba, w, h));
    std::vector<uint8_t> want(rgba.size());
    ASSERT_TRUE(answered([&] { return vesk_host_grab_rgba(shown.host, w, h, want.data()); }));
    ASSERT_NE(std::vector<uint8_t>(want.begin() + at * 4, want.begin() + at * 4 + 3),
              std::vector<uint8_t>(rgba.begin() + at * 4, rgba.begin() + at * 4 + 3));
    EXPECT_TRUE(eventually([&] { return window_shows(win, want, w, h); }));
  }
}

// A provider with two pixel pipelines on its window, showing the first.
struct two_px {
  vesk_gpu_px *px[2];
  EGLSurface surface;
};

void *two_px_create(vesk_surface *, const vesk_host_api *, const vesk_gpu_context *gpu,
                    const char *) {
  return new two_px{{vesk_gpu_px_create(gpu), vesk_gpu_px_create(gpu)}, gpu->swap_chain};
}

void two_px_resize(void *, int32_t, int32_t, double) {}

const vesk_clear_color k_grey = {0.5f, 0.5f, 0.5f, 1};

bool two_px_render(void *state, int32_t w, int32_t h, bool to_window) {
  return to_window && vesk_gpu_px_render(static_cast<two_px *>(state)->px[0], w, h, &k_grey);
}

void two_px_destroy(void *state) {
  auto *t = static_cast<two_px *>(state);
  vesk_gpu_px_destroy(t->px[0]);
  vesk_gpu_px_destroy(t->px[1]);
  delete t;
}

const vesk_provider_vtable k_two_px = {VESK_ABI_VERSION, "two-px",      two_px_create,
                                       two_px_resize,    two_px_render, nullptr,
                                       nullptr,          two_px_destroy, nullptr,
                                       nullptr};

// Between the first pipeline's upload and its put, another user of the
// window puts an image of its own: the second pipeline, or a 2D frame's
// partial put of a drawable of that size.
struct interleaved {
  two_px *t;
  const std::vector<uint8_t> *first, *second;
  int32_t w, h, other_w, other_h;
  bool partial;
};

bool interleave(void *user) {
  auto *i = static_cast<interleaved *>(user);
  vesk_gpu_px_upload(i->t->px[0], i->first->data(), i->w, i->h);
  if (i->partial) {
    const int32_t box[4] = {0, 0, 8, 8};
    gl_present_part(i->t->surface, box, i->other_w, i->other_h);
  } else {
    vesk_gpu_px_upload(i->t->px[1], i->second->data(), i->other_w, i->other_h);
  }
  return vesk_gpu_px_render(i->t->px[0], i->w, i->h, &k_grey);
}

TEST(X11Put, EveryUserOfAWindowPutsFromItsOwnMemory) {
  ASSERT_EQ(xcb_connection_has_error(xd().c), 0) << "no X display";
  constexpr int32_t w = 64, h = 48;
  struct user_case {
    const char *name;
    bool partial;
    int32_t other_w, other_h;
  } cases[] = {
      {"second image, same size", false, w, h},
      {"second image, other size", false, 40, 30},
      {"partial put, same size", true, w, h},
      {"partial put, other size", true, 80, 60},
  };
  on_screen shown(&k_two_px);
  ASSERT_NE(shown.host, nullptr);
  ASSERT_TRUE(shown.place(w, h));
  ASSERT_TRUE(eventually([&] { return shown.s->provider_state != nullptr; }));
  uint32_t win = window_of(shown.host);
  int seed = 0;
  for (const user_case &k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> first = frame_rgba(w, h, seed++);
    std::vector<uint8_t> second = frame_rgba(k.other_w, k.other_h, seed++);
    interleaved i = {static_cast<two_px *>(shown.s->provider_state), &first, &second, w, h,
                     k.other_w, k.other_h, k.partial};
    ASSERT_TRUE(answered([&] { return vesk_host_run_on_gpu(shown.host, interleave, &i); }));
    EXPECT_TRUE(eventually([&] { return window_shows(win, first, w, h); }));
  }
}

// A provider drawing shape rows with the 2D pipeline, opaque on white,
// patched from the test through the render thread.
struct shapes {
  vesk_gpu_2d *g = nullptr;
  std::vector<float> rows;
};

const vesk_clear_color k_white = {1, 1, 1, 1};

void *shapes_create(vesk_surface *, const vesk_host_api *, const vesk_gpu_context *gpu,
                    const char *) {
  auto *s = new shapes();
  s->g = vesk_gpu_2d_create(gpu, k_font8x8);
  s->rows = cases2d::rows({
      {D2_SHAPE_RECT, {4, 4, 30, 20}, {0.9f, 0.1f, 0.1f, 1}},
      {D2_SHAPE_CIRCLE, {80, 20, 12}, {0.1f, 0.6f, 0.2f, 0.7f}, {0, 0, 0, 1}, 2},
      {D2_SHAPE_ROUNDED_RECT, {10, 50, 40, 24, 0, 0, 0, 0, 6}, {0.2f, 0.3f, 0.9f, 1}},
      {D2_SHAPE_LINE, {60, 70, 110, 40}, {}, {0.5f, 0.1f, 0.6f, 1}, 3},
  });
  vesk_gpu_2d_upload_shapes(s->g, s->rows.data(),
                            static_cast<int32_t>(s->rows.size() / k_gpu_2d_row_floats));
  return s;
}

void shapes_resize(void *state, int32_t, int32_t, double) {
  vesk_gpu_2d_resize(static_cast<shapes *>(state)->g);
}

bool shapes_frame(shapes *s, int32_t w, int32_t h, uint8_t *out) {
  if (!vesk_gpu_2d_begin_frame(s->g, w, h, &k_white, out != nullptr))
    return false;
  vesk_gpu_2d_draw_shapes(s->g, w, h, 1.0f, 0,
                          static_cast<int32_t>(s->rows.size() / k_gpu_2d_row_floats));
  return vesk_gpu_2d_end_frame(s->g, out, w, h);
}

bool shapes_render(void *state, int32_t w, int32_t h, bool to_window) {
  return to_window && shapes_frame(static_cast<shapes *>(state), w, h, nullptr);
}

bool shapes_grab(void *state, int32_t w, int32_t h, uint8_t *out) {
  return shapes_frame(static_cast<shapes *>(state), w, h, out);
}

void shapes_destroy(void *state) {
  auto *s = static_cast<shapes *>(state);
  vesk_gpu_2d_destroy(s->g);
  delete s;
}

const vesk_provider_vtable k_shapes = {VESK_ABI_VERSION, "shapes",      shapes_create,
                                       shapes_resize,    shapes_render, shapes_grab,
                                       nullptr,          shapes_destroy, nullptr,
                                       nullptr};

struct patch {
  shapes *s;
  int32_t index;
  std::vector<float> row;
};

bool apply_patch(void *user) {
  auto *p = static_cast<patch *>(user);
  vesk_gpu_2d_patch_shape_row(p->s->g, p->index, p->row.data());
  std::copy(p->row.begin(), p->row.end(),
            p->s->rows.begin() + p->index * k_gpu_2d_row_floats);
  return true;
}

TEST(X11Put, ShapePatchesPutTheirDamageAndShowWhatAWholeRedrawShows) {
  ASSERT_EQ(xcb_connection_has_error(xd().c), 0) << "no X display";
  constexpr int32_t w = 120, h = 80;
  on_screen shown(&k_shapes);
  vesk_surface *s = shown.s;
  vesk_host *host = shown.host;
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(shown.place(w, h));
  ASSERT_TRUE(eventually([&] { return s->frame_count.load() >= 2; }));
  auto *state = static_cast<shapes *>(s->provider_state);
  uint32_t win = window_of(host);
  auto whole = [&] {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    EXPECT_TRUE(answered([&] { return vesk_host_grab_rgba(host, w, h, out.data()); }));
    return out;
  };
  auto repatch = [&](int32_t index, cases2d::row_spec spec) {
    patch p = {state, index, cases2d::row(spec)};
    auto before = s->frame_count.load();
    ASSERT_TRUE(answered([&] { return vesk_host_run_on_gpu(host, apply_patch, &p); }));
    vesk_host_request_redraw(host);
    ASSERT_TRUE(eventually([&] { return s->frame_count.load() > before; }));
  };
  std::vector<uint8_t> want = whole();
  ASSERT_TRUE(eventually([&] { return window_shows(win, want, w, h); }));

  // Recoloured, moved and recoloured again: only damage reaches the window.
  repatch(0, {D2_SHAPE_RECT, {4, 4, 30, 20}, {0.1f, 0.1f, 0.9f, 1}});
  repatch(1, {D2_SHAPE_CIRCLE, {70, 30, 12}, {0.8f, 0.6f, 0.2f, 0.7f}, {0, 0, 0, 1}, 2});
  repatch(3, {D2_SHAPE_LINE, {60, 70, 110, 40}, {}, {0.1f, 0.7f, 0.6f, 0.5f}, 3});
  want = whole();
  EXPECT_TRUE(eventually([&] { return window_shows(win, want, w, h); }));

  // Pixels scribbled far from the next change stay: the change alone is put.
  const uint32_t black = xcb_setup_roots_iterator(xcb_get_setup(xd().c)).data->black_pixel;
  uint32_t gc = xcb_generate_id(xd().c);
  xcb_create_gc(xd().c, gc, win, XCB_GC_FOREGROUND, &black);
  const xcb_rectangle_t scribble = {90, 60, 20, 10};
  xcb_poly_fill_rectangle(xd().c, win, gc, 1, &scribble);
  xcb_free_gc(xd().c, gc);
  x_sync();
  repatch(0, {D2_SHAPE_RECT, {4, 4, 30, 20}, {0.2f, 0.8f, 0.2f, 1}});
  want = whole();
  auto corner = [&](const std::vector<uint8_t> &px) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < 30; y++)
      out.insert(out.end(), px.begin() + (y * w) * 4, px.begin() + (y * w + 40) * 4);
    return out;
  };
  EXPECT_TRUE(eventually([&] { return window_rgba(win, 0, 0, 40, 30) == corner(want); }));
  std::vector<uint8_t> blacks;
  for (int i = 0; i < 20 * 10; i++)
    blacks.insert(blacks.end(), {0, 0, 0, 255});
  EXPECT_EQ(window_rgba(win, 90, 60, 20, 10), blacks);

  // Uncovered, the window shows the whole frame again.
  uint32_t cover = xcb_generate_id(xd().c);
  xcb_create_window(xd().c, XCB_COPY_FROM_PARENT, cover, shown.frame, 0, 0, 200, 200, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
                    &black);
  xcb_map_window(xd().c, cover);
  x_sync();
  xcb_destroy_window(xd().c, cover);
  x_sync();
  EXPECT_TRUE(eventually([&] { return window_shows(win, want, w, h); }));
}

} // namespace
