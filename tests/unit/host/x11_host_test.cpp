// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 host against a real X server (the private Xvfb display the test
// runs under): a top-level window carrying this process's _NET_WM_PID
// stands in for the Emacs frame, and a probe provider counts what the host
// asks of it.  Surfaces are built directly as records, each with its probe
// in the same allocation so a render thread that outlives a test never
// reaches freed memory.

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/vesk_failure.h"
#include "gpu/vesk_gl.h"
#include "host/vesk_host_x11.h"
#include "x11_test_support.h"

namespace {

using std::chrono::milliseconds;

// ---- The test's own X connection ----

void destroy_x_window(uint32_t win) {
  xcb_destroy_window(xd().c, win);
  x_sync();
}

struct geometry {
  bool alive;
  int32_t x, y, width, height;
};

geometry geometry_of(uint32_t win) {
  xcb_get_geometry_reply_t *g =
      xcb_get_geometry_reply(xd().c, xcb_get_geometry(xd().c, win), nullptr);
  geometry out = {};
  if (g != nullptr)
    out = {true, g->x, g->y, g->width, g->height};
  std::free(g);
  return out;
}

bool is_mapped(uint32_t win) {
  xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(
      xd().c, xcb_get_window_attributes(xd().c, win), nullptr);
  bool mapped = a != nullptr && a->map_state != XCB_MAP_STATE_UNMAPPED;
  std::free(a);
  return mapped;
}

std::vector<uint32_t> children_of(uint32_t win) {
  std::vector<uint32_t> out;
  xcb_query_tree_reply_t *t = xcb_query_tree_reply(xd().c, xcb_query_tree(xd().c, win), nullptr);
  if (t != nullptr) {
    const xcb_window_t *kids = xcb_query_tree_children(t);
    out.assign(kids, kids + xcb_query_tree_children_length(t));
  }
  std::free(t);
  return out;
}

std::vector<xcb_rectangle_t> shape_of(uint32_t win, xcb_shape_sk_t kind) {
  std::vector<xcb_rectangle_t> out;
  xcb_shape_get_rectangles_reply_t *r = xcb_shape_get_rectangles_reply(
      xd().c, xcb_shape_get_rectangles(xd().c, win, kind), nullptr);
  if (r != nullptr) {
    const xcb_rectangle_t *rects = xcb_shape_get_rectangles_rectangles(r);
    out.assign(rects, rects + xcb_shape_get_rectangles_rectangles_length(r));
  }
  std::free(r);
  return out;
}

bool shape_covers(const std::vector<xcb_rectangle_t> &rects, int32_t x, int32_t y) {
  for (const xcb_rectangle_t &r : rects)
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height)
      return true;
  return false;
}

// ---- The probe provider ----

struct probe {
  std::atomic<int> creates, renders, hidden_renders, resizes, grabs, destroys;
  std::atomic<int> last_width, last_height;
  std::atomic<bool> fail_create, draw, hold_render, in_render, hold_grab, in_grab;
  std::atomic<bool> created_off_main;
  std::atomic<bool> report_destroy; // say so on stderr, for the exit test
  const vesk_gpu_context *gpu;
};

constexpr size_t k_probe_offset =
    (sizeof(vesk_surface) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
    alignof(std::max_align_t);

probe *probe_of(vesk_surface *s) {
  return std::launder(reinterpret_cast<probe *>(reinterpret_cast<char *>(s) + k_probe_offset));
}

std::thread::id g_main_thread = std::this_thread::get_id();

void *probe_create(vesk_surface *s, const vesk_host_api *, const vesk_gpu_context *gpu,
                   const char *) {
  probe *p = probe_of(s);
  p->gpu = gpu;
  p->created_off_main = std::this_thread::get_id() != g_main_thread;
  p->creates++;
  return p->fail_create ? nullptr : p;
}

void probe_resize(void *state, int32_t width, int32_t height, double) {
  auto *p = static_cast<probe *>(state);
  p->last_width = width;
  p->last_height = height;
  p->resizes++;
}

bool probe_render(void *state, int32_t width, int32_t height, bool to_window) {
  auto *p = static_cast<probe *>(state);
  if (!to_window && width == 0 && height == 0) {
    p->hidden_renders++;
    return false;
  }
  p->in_render = true;
  while (p->hold_render)
    std::this_thread::sleep_for(milliseconds(1));
  if (p->draw) {
    std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
    glViewport(0, 0, width, height);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    eglSwapBuffers(p->gpu->device, p->gpu->swap_chain);
  }
  p->renders++;
  p->in_render = false;
  return true;
}

bool probe_grab(void *state, int32_t width, int32_t height, uint8_t *out) {
  auto *p = static_cast<probe *>(state);
  p->in_grab = true;
  while (p->hold_grab)
    std::this_thread::sleep_for(milliseconds(1));
  for (size_t i = 0; i < static_cast<size_t>(width) * height * 4; i++)
    out[i] = static_cast<uint8_t>(i % 251);
  p->grabs++;
  return true;
}

void probe_destroy(void *state) {
  auto *p = static_cast<probe *>(state);
  p->destroys++;
  if (p->report_destroy)
    std::fprintf(stderr, "probe destroyed on the way out\n");
}

bool probe_needs_redraw(void *) { return true; }

const vesk_provider_vtable k_gpu_provider = {
    VESK_ABI_VERSION, "probe", probe_create, probe_resize, probe_render, probe_grab,
    nullptr,          probe_destroy, probe_needs_redraw, nullptr};

const vesk_provider_vtable k_container_provider = {
    VESK_ABI_VERSION, "probe-container", probe_create, probe_resize, nullptr, nullptr,
    nullptr,          probe_destroy,     nullptr,      nullptr};

// A surface record with one reference, held by the test; the render
// thread takes one of its own.
vesk_surface *make_surface(const vesk_provider_vtable *vt) {
  void *mem = std::calloc(1, k_probe_offset + sizeof(probe));
  auto *s = new (mem) vesk_surface();
  new (static_cast<char *>(mem) + k_probe_offset) probe();
  s->provider = vt;
  s->container_mode = vt->render == nullptr;
  s->refcount.store(1);
  s->scale = 1.0;
  return s;
}



bool pass_through(void *) { return true; }

// Two round trips through the render thread: when the second returns,
// the pass that served the first has finished rendering too.
void settle(vesk_host *host) {
  for (int i = 0; i < 2; i++)
    ASSERT_TRUE(answered([host] { return vesk_host_run_on_gpu(host, pass_through, nullptr); }));
}

uint32_t window_of(vesk_host *host) {
  vesk_raw_handle raw = {};
  EXPECT_TRUE(vesk_host_get_raw_handle(host, &raw));
  return static_cast<uint32_t>(raw.window);
}

class X11Host : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(xcb_connection_has_error(xd().c), 0) << "no X display";
    frame = make_frame();
  }
  void TearDown() override {
    for (vesk_surface *s : surfaces) {
      vesk_host_destroy(s->host);
      vesk_surface_release(s);
    }
    if (frame != 0)
      destroy_x_window(frame);
  }
  vesk_surface *surface(const vesk_provider_vtable *vt = &k_gpu_provider) {
    vesk_surface *s = make_surface(vt);
    surfaces.push_back(s);
    return s;
  }
  bool configure(vesk_host *host, const vesk_surface_config &c, double fw = 640,
                 double fh = 480) {
    return vesk_host_configure(host, frame, nullptr, fw, fh, &c);
  }

  uint32_t frame = 0;
  std::vector<vesk_surface *> surfaces;
};

// ---- Availability and capabilities ----

TEST(X11HostPlatform, AvailabilityNeedsAFrameWindowOfThisProcess) {
  ASSERT_EQ(xcb_connection_has_error(xd().c), 0) << "no X display";
  EXPECT_FALSE(vesk_host_native_container_available());
  EXPECT_FALSE(vesk_host_platform_available());

  struct row {
    const char *what;
    frame_options o;
    bool available;
  } rows[] = {
      {"mapped", {}, true},
      {"unmapped", [] { frame_options o; o.mapped = false; return o; }(), false},
      {"iconified", [] { frame_options o; o.mapped = false; o.iconic = true; return o; }(), true},
      {"15 px wide", [] { frame_options o; o.width = 15; return o; }(), false},
      {"16 px", [] { frame_options o; o.width = 16; o.height = 16; return o; }(), true},
      {"another process", [] { frame_options o; o.pid = 1; return o; }(), false},
      {"a surface window", [] { frame_options o; o.surface_class = true; return o; }(), false},
  };
  for (const row &r : rows) {
    uint32_t win = make_frame(r.o);
    EXPECT_EQ(vesk_host_native_container_available(), r.available) << r.what;
    EXPECT_EQ(vesk_host_platform_available(), r.available) << r.what;
    destroy_x_window(win);
  }
}

TEST(X11HostPlatform, SearchPrefersTheTitleThenTheSizeAndTakesALiveHint) {
  ASSERT_EQ(xcb_connection_has_error(xd().c), 0) << "no X display";
  frame_options plain, titled;
  titled.title = "emacs@test";
  titled.width = 900;
  uint32_t a = make_frame(plain);
  uint32_t b = make_frame(titled);
  vesk_x11_frame f = {};
  ASSERT_TRUE(vesk_x11_find_frame(0, "emacs@test", 640, 480, &f));
  EXPECT_EQ(f.window, b);
  EXPECT_EQ(f.width, 900);
  ASSERT_TRUE(vesk_x11_find_frame(0, nullptr, 640, 480, &f));
  EXPECT_EQ(f.window, a);
  // A live hint wins whatever it is; a dead one falls back to the search.
  ASSERT_TRUE(vesk_x11_find_frame(xd().root, nullptr, 640, 480, &f));
  EXPECT_EQ(f.window, xd().root);
  ASSERT_TRUE(vesk_x11_find_frame(0x7ffffff0u, nullptr, 640, 480, &f));
  EXPECT_EQ(f.window, a);
  // Windows inside this process's top-level windows count too, while mapped.
  uint32_t area = xcb_generate_id(xd().c);
  xcb_create_window(xd().c, XCB_COPY_FROM_PARENT, area, a, 0, 60, 600, 400, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_map_window(xd().c, area);
  x_sync();
  ASSERT_TRUE(vesk_x11_find_frame(0, nullptr, 600, 400, &f));
  EXPECT_EQ(f.window, area);
  xcb_unmap_window(xd().c, area);
  x_sync();
  ASSERT_TRUE(vesk_x11_find_frame(0, nullptr, 600, 400, &f));
  EXPECT_EQ(f.window, a);
  destroy_x_window(a);
  destroy_x_window(b);
}

TEST(X11HostPlatform, CapsDescribeX11WithOpenGl) {
  vesk_host_caps caps = {};
  vesk_host_get_caps(&caps);
  EXPECT_EQ(caps.code, 2);
  EXPECT_STREQ(caps.platform, "gnu/linux");
  EXPECT_STREQ(caps.display, "x");
  EXPECT_STREQ(caps.gpu_api, "opengl");
  EXPECT_EQ(caps.transparent, 0);
  EXPECT_EQ(caps.region_mask, 1);
  EXPECT_EQ(caps.gestures, 0);
  EXPECT_EQ(caps.capture_keys, 1);
  vesk_host_get_caps(nullptr);
}

// ---- Creation and destruction ----

TEST_F(X11Host, GpuSurfaceLivesOnItsRenderThreadAndLeavesNothingBehind) {
  vesk_surface *s = make_surface(&k_gpu_provider);
  vesk_host *host = vesk_host_create(s);
  ASSERT_NE(host, nullptr);
  probe *p = probe_of(s);
  EXPECT_EQ(s->host, host);
  EXPECT_EQ(p->creates.load(), 1);
  EXPECT_TRUE(p->created_off_main.load());
  EXPECT_EQ(s->provider_state, p);
  EXPECT_EQ(s->gpu_context.kind, VESK_GPU_OPENGL_EGL);
  EXPECT_NE(s->gpu_context.context, nullptr);
  EXPECT_NE(s->gpu_context.swap_chain, nullptr);

  vesk_raw_handle raw = {};
  ASSERT_TRUE(vesk_host_get_raw_handle(host, &raw));
  EXPECT_EQ(raw.kind, VESK_RAW_X11);
  EXPECT_NE(raw.connection, nullptr);
  uint32_t win = static_cast<uint32_t>(raw.window);
  geometry g = geometry_of(win);
  ASSERT_TRUE(g.alive);
  EXPECT_EQ(g.x, 0);
  EXPECT_EQ(g.y, 0);
  EXPECT_EQ(g.width, 2);
  EXPECT_EQ(g.height, 2);
  EXPECT_FALSE(is_mapped(win));
  EXPECT_EQ(children_of(frame), std::vector<uint32_t>{win});
  EXPECT_TRUE(shape_of(win, XCB_SHAPE_SK_INPUT).empty());
  xcb_get_property_reply_t *cls = xcb_get_property_reply(
      xd().c, xcb_get_property(xd().c, 0, win, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 16),
      nullptr);
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(std::string(static_cast<const char *>(xcb_get_property_value(cls)),
                        static_cast<size_t>(xcb_get_property_value_length(cls))),
            std::string(k_surface_wm_class, sizeof(k_surface_wm_class)));
  std::free(cls);
  EXPECT_FALSE(vesk_host_get_raw_handle(host, nullptr));
  vesk_host_set_cursor(host, VESK_CURSOR_HAND);
  vesk_host_set_cursor(host, VESK_CURSOR_HAND);
  vesk_host_set_cursor(host, 9);

  vesk_host_destroy(host);
  EXPECT_EQ(p->destroys.load(), 1);
  EXPECT_EQ(s->provider_state, nullptr);
  EXPECT_EQ(s->gpu_context.kind, VESK_GPU_NONE);
  EXPECT_FALSE(geometry_of(win).alive);
  vesk_host_destroy(host); // returns at once, touching nothing
  EXPECT_EQ(p->destroys.load(), 1);
  EXPECT_EQ(s->refcount.load(), 1);
  vesk_surface_release(s);
}

TEST_F(X11Host, ContainerSurfaceRunsEverythingOnTheCallingThread) {
  vesk_surface *s = make_surface(&k_container_provider);
  s->gpu_context.kind = 99; // must come back zeroed
  vesk_host *host = vesk_host_create(s);
  ASSERT_NE(host, nullptr);
  probe *p = probe_of(s);
  EXPECT_EQ(p->creates.load(), 1);
  EXPECT_FALSE(p->created_off_main.load());
  EXPECT_EQ(s->gpu_context.kind, 0);
  EXPECT_EQ(s->refcount.load(), 1); // no render thread holds it

  std::thread::id ran_on;
  auto record = [](void *user) {
    *static_cast<std::thread::id *>(user) = std::this_thread::get_id();
    return false;
  };
  EXPECT_FALSE(vesk_host_run_on_gpu(host, record, &ran_on));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(vesk_host_run_on_gpu(host, pass_through, nullptr));
  uint8_t px[16];
  EXPECT_FALSE(vesk_host_grab_rgba(host, 2, 2, px));
  vesk_host_request_redraw(host);

  ASSERT_TRUE(configure(host, placed(10, 20, 120, 80), 320, 240));
  uint32_t win = window_of(host);
  EXPECT_TRUE(is_mapped(win));
  EXPECT_EQ(p->resizes.load(), 1);
  EXPECT_EQ(p->last_width.load(), 240); // 640 / 320 = scale 2
  EXPECT_EQ(p->last_height.load(), 160);
  EXPECT_EQ(s->width, 240);
  EXPECT_DOUBLE_EQ(s->scale, 2.0);

  vesk_host_destroy(host);
  EXPECT_EQ(p->destroys.load(), 1);
  EXPECT_EQ(s->provider_state, nullptr);
  EXPECT_FALSE(geometry_of(win).alive);
  vesk_surface_release(s);
}

TEST_F(X11Host, FailedCreationLeavesNothingBehind) {
  for (const vesk_provider_vtable *vt : {&k_gpu_provider, &k_container_provider}) {
    vesk_surface *s = make_surface(vt);
    probe_of(s)->fail_create = true;
    EXPECT_EQ(vesk_host_create(s), nullptr) << vt->name;
    EXPECT_EQ(s->host, nullptr) << vt->name;
    EXPECT_EQ(probe_of(s)->creates.load(), 1) << vt->name;
    EXPECT_EQ(probe_of(s)->destroys.load(), 0) << vt->name;
    EXPECT_TRUE(children_of(frame).empty()) << vt->name;
    EXPECT_EQ(s->refcount.load(), 1) << vt->name;
    vesk_surface_release(s);
  }
  EXPECT_EQ(vesk_host_create(nullptr), nullptr);

  destroy_x_window(frame);
  frame = 0;
  vesk_surface *s = surface();
  EXPECT_EQ(vesk_host_create(s), nullptr);
  EXPECT_EQ(probe_of(s)->creates.load(), 0);
}

std::string last_failure() {
  char text[k_failure_size];
  return vesk_failure_copy(text, sizeof text) ? text : "";
}

// What the creator learns when the render thread cannot start its surface.
TEST_F(X11Host, FailedStartUpLeavesItsCause) {
  struct start_case {
    gl_fault fault;
    bool fail_create;
    const char *cause;
  };
  const start_case cases[] = {
      {GL_FAULT_CONTEXT, false, "eglCreateContext failed: EGL_BAD_"},
      {GL_FAULT_NONE, true, "The provider probe made no state"},
  };
  for (const start_case &c : cases) {
    vesk_surface *s = make_surface(&k_gpu_provider);
    probe_of(s)->fail_create = c.fail_create;
    gl_set_fault(c.fault);
    EXPECT_EQ(vesk_host_create(s), nullptr) << c.cause;
    gl_set_fault(GL_FAULT_NONE);
    EXPECT_EQ(last_failure().rfind(c.cause, 0), 0u) << last_failure();
    vesk_surface_release(s);
  }
}

TEST_F(X11Host, OperationsOnNothingAnswerNothing) {
  vesk_surface_config c = placed(0, 0, 10, 10);
  uint8_t px[4];
  vesk_raw_handle raw;
  EXPECT_FALSE(vesk_host_configure(nullptr, frame, nullptr, 0, 0, &c));
  EXPECT_FALSE(vesk_host_run_on_gpu(nullptr, pass_through, nullptr));
  EXPECT_FALSE(vesk_host_grab_rgba(nullptr, 1, 1, px));
  EXPECT_FALSE(vesk_host_get_raw_handle(nullptr, &raw));
  vesk_host_request_redraw(nullptr);
  vesk_host_set_cursor(nullptr, 1);
  vesk_host_destroy(nullptr);

  vesk_surface *s = surface();
  vesk_host *host = vesk_host_create(s);
  ASSERT_NE(host, nullptr);
  EXPECT_FALSE(vesk_host_configure(host, frame, nullptr, 0, 0, nullptr));
  EXPECT_FALSE(vesk_host_run_on_gpu(host, nullptr, nullptr));
  EXPECT_FALSE(vesk_host_grab_rgba(host, 0, 4, px));
  EXPECT_FALSE(vesk_host_grab_rgba(host, 4, -1, px));
  EXPECT_FALSE(vesk_host_grab_rgba(host, 1, 1, nullptr));
}

// ---- Placement and shape ----

TEST_F(X11Host, ConfigurePlacesScalesAndHides) {
  vesk_surface *s = surface();
  vesk_host *host = vesk_host_create(s);
  ASSERT_NE(host, nullptr);
  uint32_t win = window_of(host);

  ASSERT_TRUE(configure(host, placed(30, 40, 200, 100)));
  geometry g = geometry_of(win);
  EXPECT_EQ(g.x, 30);
  EXPECT_EQ(g.y, 40);
  EXPECT_EQ(g.width, 200);
  EXPECT_EQ(g.height, 100);
  EXPECT_TRUE(is_mapped(win));

  // Lisp sees a frame half the window's size: scale 2.
  ASSERT_TRUE(configure(host, placed(30.25, 40, 200, 100), 320, 240));
  g = geometry_of(win);
  EXPECT_EQ(g.x, 61);
  EXPECT_EQ(g.y, 80);
  EXPECT_EQ(g.width, 400);
  EXPECT_EQ(g.height, 200);
  EXPECT_TRUE(eventually([&] { return probe_of(s)->last_width == 400; }));
  EXPECT_EQ(probe_of(s)->last_height.load(), 200);

  vesk_surface_config away = placed(30, 40, 200, 100);
  away.clip_x = 300;
  away.clip_y = 0;
  away.clip_w = 100;
  away.clip_h = 100;
  EXPECT_TRUE(configure(host, away));
  EXPECT_FALSE(is_mapped(win));

  ASSERT_TRUE(configure(host, placed(5, 5, 50, 50)));
  EXPECT_TRUE(is_mapped(win));
  vesk_surface_config off = placed(5, 5, 50, 50);
  off.visible = 0;
  EXPECT_TRUE(configure(host, off));
  EXPECT_FALSE(is_mapped(win));
}

TEST_F(X11Host, ConfigureMovesTheWindowToTheFrameNamed) {
  vesk_surface *s = surface();
  vesk_host *host = vesk_host_create(s);
  ASSERT_NE(host, nullptr);
  uint32_t win = window_of(host);
  frame_options bigger;
  bigger.width = 800;
  bigger.height = 600;
  uint32_t other = make_frame(bigger);
  // A scroll bar made before the surface moves over: it must stay above.
  uint32_t bar = xcb_generate_id(xd().c);
  xcb_create_window(xd().c, XCB_COPY_FROM_PARENT, bar, other, 0, 0, 16, 400, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  x_sync();

  vesk_surface_config c = placed(10, 10, 100, 100);
  ASSERT_TRUE(vesk_host_configure(host, other, nullptr, 800, 600, &c));
  EXPECT_EQ(children_of(other), (std::vector<uint32_t>{win, bar})); // bottom first
  EXPECT_TRUE(children_of(frame).empty());
  EXPECT_EQ(geometry_of(win).x, 10);

  // Without a hint the search picks this process's frame closest in size.
  ASSERT_TRUE(vesk_host_configure(host, 0, nullptr, 700, 500, &c));
  EXPECT_EQ(children_of(frame), std::vector<uint32_t>{win});
  EXPECT_EQ(children_of(other), std::vector<uint32_t>{bar});
  vesk_host_destroy(host);
  surfaces.clear();
  vesk_surface_release(s);
  destroy_x_window(other);
}

TEST_F(X11Host, ShapeFollowsClipHolesCornersAndInput) {
  vesk_surface *s = surface();
  vesk_host *host = vesk_host_create(s);
  ASSERT_NE(host, nullptr);
  uint32_t win = window_of(host);

  struct point {
    int32_t x, y;
  };
  struct row {
    const char *what;
    vesk_surface_config c;
    std::vector<point> in, out;
  } rows[] = {
      {"whole", placed(0, 0, 100, 60), {{0, 0}, {99, 59}}, {}},
      {"clip", [] { auto c = placed(100, 100, 100, 60); c.clip_x = 150; c.clip_y = 0;
                    c.clip_w = 500; c.clip_h = 130; return c; }(),
       {{50, 0}, {99, 29}}, {{49, 0}, {50, 30}, {0, 0}}},
      {"hole", [] { auto c = placed(0, 0, 100, 60); c.holes_count = 1;
                    c.holes[0] = {10, 10, 20, 20}; return c; }(),
       {{9, 10}, {30, 10}, {10, 30}}, {{10, 10}, {29, 29}}},
      {"hole in a clipped surface", [] { auto c = placed(0, 0, 100, 60); c.clip_x = 40;
                    c.clip_y = 0; c.clip_w = 100; c.clip_h = 100; c.holes_count = 1;
                    c.holes[0] = {0, 0, 10, 10}; return c; }(),
       {{50, 0}, {40, 10}}, {{40, 0}, {49, 9}, {39, 20}}},
      {"rounded", [] { auto c = placed(0, 0, 100, 60); c.corner_radius = 8; return c; }(),
       {{8, 0}, {0, 8}, {50, 30}}, {{0, 0}, {99, 0}, {0, 59}, {99, 59}}},
  };
  for (const row &r : rows) {
    ASSERT_TRUE(configure(host, r.c)) << r.what;
    std::vector<xcb_rectangle_t> bounding = shape_of(win, XCB_SHAPE_SK_BOUNDING);
    for (const point &p : r.in)
      EXPECT_TRUE(shape_covers(bounding, p.x, p.y)) << r.what << " " << p.x << "," << p.y;
    for (const point &p : r.out)
      EXPECT_FALSE(shape_covers(bounding, p.x, p.y)) << r.what << " " << p.x << "," << p.y;
    EXPECT_TRUE(shape_of(win, XCB_SHAPE_SK_INPUT).empty()) << r.what;
  }

  vesk_surface_config input = placed(0, 0, 100, 60);
  input.corner_radius = 8;
  input.input_enabled = 1;
  ASSERT_TRUE(configure(host, input));
  std::vector<xcb_rectangle_t> in_shape = shape_of(win, XCB_SHAPE_SK_INPUT);
  EXPECT_TRUE(shape_covers(in_shape, 50, 30));
  EXPECT_FALSE(shape_covers(in_shape, 0, 0));
  input.input_enabled = 0;
  ASSERT_TRUE(configure(host, input));
  EXPECT_TRUE(shape_of(win, XCB_SHAPE_SK_INPUT).empty());
}

// ---- The render thread ----

TEST_F(X11Host, RunOnGpuRunsOnTheRenderThreadWithItsContext) {
  vesk_surface *s = surface();
  vesk_host *host = vesk_host_create(s);
  ASSERT_NE(host, nullptr);
  struct seen {
    std::thread::id thread;
    void *context;
  } saw = {};
  auto look = [](void *user) {
    auto *w = static_cast<seen *>(user);
    w->thread = std::this_thread::get_id();
    w->context = eglGetCurrentContext();
    return true;
  };
  EXPECT_TRUE(answered([&] { return vesk_host_run_on_gpu(host, look, &saw); }));
  EXPECT_NE(saw.thread, std::this_thread::get_id());
  EXPECT_EQ(saw.context, s->gpu_context.context);
  EXPECT_FALSE(vesk_host_run_on_gpu(host, [](void *) { return false; }, nullptr));

  // Callers on several threads at once each get their own answer.
  std::atomic<int> right{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; i++)
    callers.emplace_back([&, i] {
      bool want = i % 2 == 0;
      bool got = want ? answered([host] { return vesk_host_run_on_gpu(host, pass_through, nullptr); })
                      : vesk_host_run_on_gpu(host, [](void *) { return false; }, nullptr);
      if (got == want)
        right++;
    });
  for (std::thread &t : callers)
    t.join();
  EXPECT_EQ(right.load(), 4);
}

TEST_F(X11Host, GrabGoesThroughTheCoreToTheProvider) {
  vesk_surface *s = surface();
  vesk_host *host = vesk_host_create(s);
  ASSERT_NE(host, nullptr);
  std::vector<uint8_t> px(8 * 4 * 4, 0xee);
  ASSERT_TRUE(answered([&] { return vesk_host_grab_rgba(host, 8, 4, px.data()); }));
  EXPECT_EQ(probe_of(s)->grabs.load(), 1);
  for (size_t i = 0; i < px.size(); i++)
    ASSERT_EQ(px[i], i % 251) << i;
}

TEST_F(X11Host, ARenderBlockedPastTheWaitMakesRequestsGiveUp) {
  vesk_surface *s = surface();
  vesk_host *host = vesk_host_create(s);
  ASSERT_NE(host, nullptr);
  probe *p = probe_of(s);

  // The render thread is stuck in render: requests are never taken and
  // are withdrawn when the wait ends.
  p->hold_render = true;
  ASSERT_TRUE(configure(host, placed(0, 0, 64, 64)));
  ASSERT_TRUE(eventually([&] { return p->in_render.load(); }));
  auto *buffer = static_cast<uint8_t *>(std::malloc(16 * 16 * 4));
  EXPECT_FALSE(vesk_host_grab_rgba(host, 16, 16, buffer));
  std::free(buffer);
  auto *flag = static_cast<int *>(std::malloc(sizeof(int)));
  EXPECT_FALSE(vesk_host_run_on_gpu(host, [](void *f) { *static_cast<int *>(f) = 1; return true; },
                                    flag));
  std::free(flag);
  p->hold_render = false;
  ASSERT_TRUE(eventually([&] { return !p->in_render.load(); }));
  settle(host);
  EXPECT_EQ(p->grabs.load(), 0);

  // Taken and then abandoned: the late answer lands in the thread's own
  // buffer, not in the caller's, which is gone by then.  A grab withdrawn
  // before the thread took it is asked again.
  p->hold_grab = true;
  ASSERT_TRUE(eventually([&] {
    buffer = static_cast<uint8_t *>(std::malloc(16 * 16 * 4));
    EXPECT_FALSE(vesk_host_grab_rgba(host, 16, 16, buffer));
    std::free(buffer);
    return p->in_grab.load();
  }));
  p->hold_grab = false;
  ASSERT_TRUE(eventually([&] { return p->grabs == 1; }));

  static std::atomic<int> late_runs{0};
  auto slow = [](void *) {
    std::this_thread::sleep_for(milliseconds(VESK_HOST_REQUEST_MS + 500));
    late_runs++;
    return true;
  };
  // A function already running works on the caller's data: it is waited
  // for to the end, past the wait, and its answer counts.
  // One withdrawn before the thread took it never ran, and is asked again.
  EXPECT_TRUE(answered([&] { return vesk_host_run_on_gpu(host, slow, nullptr); }));
  EXPECT_EQ(late_runs.load(), 1);
  EXPECT_TRUE(answered([&] { return vesk_host_run_on_gpu(host, pass_through, nullptr); }));
  std::vector<uint8_t> px(4 * 4 * 4);
  EXPECT_TRUE(answered([&] { return vesk_host_grab_rgba(host, 4, 4, px.data()); }));
}

TEST_F(X11Host, DestroyDuringABlockedRenderReturnsAndTheThreadFinishesAlone) {
  vesk_surface *s = make_surface(&k_gpu_provider);
  vesk_host *host = vesk_host_create(s);
  ASSERT_NE(host, nullptr);
  probe *p = probe_of(s);
  p->hold_render = true;
  ASSERT_TRUE(configure(host, placed(0, 0, 32, 32)));
  ASSERT_TRUE(eventually([&] { return p->in_render.load(); }));
  vesk_host_destroy(host);
  EXPECT_EQ(p->destroys.load(), 0); // still rendering, holding its reference
  EXPECT_EQ(s->refcount.load(), 2);
  p->hold_render = false;
  EXPECT_TRUE(eventually([&] { return s->refcount.load() == 1; }));
  EXPECT_EQ(p->destroys.load(), 1);
  vesk_surface_release(s);
}

TEST_F(X11Host, ContinuousModeRendersOnItsOwn) {
  vesk_surface *s = surface();
  vesk_host *host = vesk_host_create(s);
  ASSERT_NE(host, nullptr);
  probe *p = probe_of(s);
  vesk_surface_config c = placed(0, 0, 64, 64);
  c.continuous = 1;
  c.max_fps = 100;
  ASSERT_TRUE(configure(host, c));
  EXPECT_TRUE(eventually([&] { return p->renders >= 10; }));
  EXPECT_GE(s->frame_count.load(), 10);
  EXPECT_EQ(s->width, 64);
  EXPECT_EQ(s->height, 64);
}

TEST_F(X11Host, RedrawRequestsBetweenPassesGiveOneRender) {
  vesk_surface *s = surface();
  vesk_host *host = vesk_host_create(s);
  ASSERT_NE(host, nullptr);
  probe *p = probe_of(s);
  ASSERT_TRUE(configure(host, placed(0, 0, 64, 64)));
  settle(host);
  // The first frame of a new size is drawn twice: it primes the drawable.
  EXPECT_EQ(p->renders.load(), 2);
  EXPECT_EQ(s->frame_count.load(), 2);

  p->hold_render = true;
  vesk_host_request_redraw(host);
  ASSERT_TRUE(eventually([&] { return p->in_render.load(); }));
  for (int i = 0; i < 10; i++)
    vesk_host_request_redraw(host);
  p->hold_render = false;
  settle(host);
  EXPECT_EQ(p->renders.load(), 4);
  EXPECT_EQ(s->frame_count.load(), 4);

  // Hidden, a request reaches the provider as a render without a target.
  vesk_surface_config off = placed(0, 0, 64, 64);
  off.visible = 0;
  ASSERT_TRUE(configure(host, off));
  vesk_host_request_redraw(host);
  settle(host);
  EXPECT_GE(p->hidden_renders.load(), 1);
  EXPECT_EQ(p->renders.load(), 4);
}

TEST_F(X11Host, PresentedFramesReachTheWindow) {
  vesk_surface *s = surface();
  vesk_host *host = vesk_host_create(s);
  ASSERT_NE(host, nullptr);
  probe_of(s)->draw = true;
  ASSERT_TRUE(configure(host, placed(10, 10, 64, 48)));
  settle(host);
  EXPECT_EQ(s->frame_count.load(), 2);
  // The far corner, after the first frame and after each new size.
  struct size {
    int32_t x, y, width, height;
  } sizes[] = {{10, 10, 64, 48}, {10, 10, 200, 100}, {110, 70, 300, 150}, {5, 5, 104, 88},
               {5, 5, 104, 300}};
  for (const size &z : sizes) {
    if (z.width != 64) {
      ASSERT_TRUE(configure(host, placed(z.x, z.y, z.width, z.height)));
      settle(host);
    }
    // The frame reaches the server on the GPU's own connection, so the
    // corner is read until it shows.
    auto corner_is_red = [&] {
      xcb_get_image_reply_t *img = xcb_get_image_reply(
          xd().c,
          xcb_get_image(xd().c, XCB_IMAGE_FORMAT_Z_PIXMAP, window_of(host), z.width - 1,
                        z.height - 1, 1, 1, ~0u),
          nullptr);
      bool red = img != nullptr && xcb_get_image_data_length(img) >= 3 &&
                 xcb_get_image_data(img)[0] == 0 && xcb_get_image_data(img)[1] == 0 &&
                 xcb_get_image_data(img)[2] == 255;
      std::free(img);
      return red;
    };
    EXPECT_TRUE(eventually(corner_is_red)) << z.width << "x" << z.height;
  }
}

// Whether window pixel (x, y) shows pure red, white or neither, as the
// screen has it: read from a window with its children, since X answers
// undefined pixels for the parts of a window that another one covers.
enum shown { k_other, k_red, k_white };

shown shown_at(uint32_t win, int32_t x, int32_t y) {
  xcb_get_image_reply_t *img = xcb_get_image_reply(
      xd().c, xcb_get_image(xd().c, XCB_IMAGE_FORMAT_Z_PIXMAP, win, static_cast<int16_t>(x),
                            static_cast<int16_t>(y), 1, 1, ~0u),
      nullptr);
  shown out = k_other;
  if (img != nullptr && xcb_get_image_data_length(img) >= 3) {
    const uint8_t *bgr = xcb_get_image_data(img);
    if (bgr[0] == 0 && bgr[1] == 0 && bgr[2] == 255)
      out = k_red;
    if (bgr[0] == 255 && bgr[1] == 255 && bgr[2] == 255)
      out = k_white;
  }
  std::free(img);
  return out;
}

// An on-demand surface draws again what a window above it left behind
// when it goes: X keeps no copy of what was under it.
TEST_F(X11Host, UncoveredPartsAreDrawnAgain) {
  vesk_surface *s = surface();
  vesk_host *host = vesk_host_create(s);
  ASSERT_NE(host, nullptr);
  probe *p = probe_of(s);
  p->draw = true;
  ASSERT_TRUE(configure(host, placed(10, 10, 64, 48)));
  settle(host);
  ASSERT_TRUE(eventually([&] { return shown_at(frame, 40, 30) == k_red; }));
  const uint32_t white = xcb_setup_roots_iterator(xcb_get_setup(xd().c)).data->white_pixel;
  struct row {
    const char *what;
    int16_t x, y; // frame pixels
    uint16_t width, height;
  } rows[] = {{"all of it", 0, 0, 100, 100}, {"a corner", 30, 20, 80, 80},
              {"a strip inside", 20, 25, 10, 10}};
  for (const row &r : rows) {
    uint32_t cover = xcb_generate_id(xd().c);
    xcb_create_window(xd().c, XCB_COPY_FROM_PARENT, cover, frame, r.x, r.y, r.width, r.height,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
                      &white);
    xcb_map_window(xd().c, cover);
    x_sync();
    // A point of the surface (10, 10, 64, 48) under the cover.
    int32_t px = (std::max(r.x, int16_t{10}) + std::min(r.x + r.width, 74)) / 2;
    int32_t py = (std::max(r.y, int16_t{10}) + std::min(r.y + r.height, 58)) / 2;
    ASSERT_TRUE(eventually([&] { return shown_at(frame, px, py) == k_white; })) << r.what;
    int renders = p->renders;
    destroy_x_window(cover);
    EXPECT_TRUE(eventually([&] { return shown_at(frame, px, py) == k_red; })) << r.what;
    // The swap shows the frame before the probe counts it.
    EXPECT_TRUE(eventually([&] { return p->renders.load() > renders; })) << r.what;
  }
}

TEST_F(X11Host, FrameDestroyedUnderALiveSurface) {
  vesk_surface *s = surface();
  vesk_host *host = vesk_host_create(s);
  ASSERT_NE(host, nullptr);
  probe *p = probe_of(s);
  p->draw = true;
  vesk_surface_config c = placed(0, 0, 64, 64);
  c.continuous = 1;
  ASSERT_TRUE(configure(host, c));
  ASSERT_TRUE(eventually([&] { return p->renders >= 3; }));
  uint32_t win = window_of(host);

  destroy_x_window(frame);
  uint32_t dead_frame = frame;
  frame = 0;
  EXPECT_FALSE(geometry_of(win).alive);
  // Presenting into the dead window is harmless, and the thread soon finds
  // out on its own and stops.
  ASSERT_TRUE(eventually([&] { return static_cast<vesk_x11_host *>(host)->window_dead.load() != 0; }));
  settle(host);
  int stopped = p->renders;
  vesk_host_request_redraw(host);
  settle(host);
  EXPECT_EQ(p->renders.load(), stopped);

  EXPECT_FALSE(vesk_host_configure(host, dead_frame, nullptr, 640, 480, &c));
  uint32_t fresh = make_frame();
  EXPECT_FALSE(vesk_host_configure(host, fresh, nullptr, 640, 480, &c));
  c.visible = 0;
  EXPECT_FALSE(vesk_host_configure(host, fresh, nullptr, 640, 480, &c));
  std::vector<uint8_t> px(4 * 4 * 4);
  EXPECT_TRUE(answered([&] { return vesk_host_grab_rgba(host, 4, 4, px.data()); }));
  vesk_host_destroy(host);
  surfaces.clear();
  EXPECT_EQ(p->destroys.load(), 1);
  vesk_surface_release(s);
  destroy_x_window(fresh);
  // Every refused request was answered as a reply: nothing waits in the
  // host connection's event queue.
  EXPECT_TRUE(vesk_x11_window_alive(xd().root));
  xcb_generic_event_t *e = xcb_poll_for_event(vesk_x11_connection());
  EXPECT_EQ(e, nullptr);
  std::free(e);
}

// Configure finds out by itself, whichever way it next reaches X.
TEST_F(X11Host, ConfigureAfterTheFrameWentAwayAnswersFalse) {
  struct row {
    const char *what;
    const vesk_provider_vtable *vt;
    bool fresh_frame; // another frame exists: the hint names it
    bool visible;
  } rows[] = {
      {"container, moved to another frame", &k_container_provider, true, true},
      {"on demand, hidden", &k_gpu_provider, false, false},
      {"on demand, no frame left", &k_gpu_provider, false, true},
  };
  for (const row &r : rows) {
    uint32_t old_frame = make_frame();
    vesk_surface *s = make_surface(r.vt);
    vesk_host *host = vesk_host_create(s);
    ASSERT_NE(host, nullptr) << r.what;
    vesk_surface_config c = placed(0, 0, 64, 64);
    ASSERT_TRUE(vesk_host_configure(host, old_frame, nullptr, 640, 480, &c)) << r.what;
    uint32_t win = window_of(host);
    destroy_x_window(frame); // the fixture's frame, so the search finds none
    frame = 0;
    destroy_x_window(old_frame);
    ASSERT_FALSE(geometry_of(win).alive) << r.what;

    uint32_t fresh = r.fresh_frame ? make_frame() : 0;
    c.visible = r.visible;
    EXPECT_FALSE(vesk_host_configure(host, r.fresh_frame ? fresh : old_frame, nullptr, 640,
                                     480, &c))
        << r.what;
    EXPECT_NE(static_cast<vesk_x11_host *>(host)->window_dead.load(), 0) << r.what;
    c.visible = !r.visible;
    EXPECT_FALSE(vesk_host_configure(host, fresh, nullptr, 640, 480, &c)) << r.what;
    vesk_host_destroy(host);
    EXPECT_EQ(probe_of(s)->destroys.load(), 1) << r.what;
    vesk_surface_release(s);
    if (fresh != 0)
      destroy_x_window(fresh);
    frame = make_frame();
  }
}

TEST_F(X11Host, TwentyHostsAtOnce) {
  std::vector<vesk_host *> hosts;
  for (int i = 0; i < 20; i++) {
    vesk_surface *s = surface();
    probe_of(s)->draw = true;
    vesk_host *host = vesk_host_create(s);
    ASSERT_NE(host, nullptr) << i;
    hosts.push_back(host);
    ASSERT_TRUE(configure(host, placed(30 * (i % 5), 40 * (i / 5), 28, 36))) << i;
  }
  EXPECT_EQ(children_of(frame).size(), 20u);
  for (size_t i = 0; i < surfaces.size(); i++) {
    EXPECT_TRUE(eventually([&] { return surfaces[i]->frame_count.load() >= 1; })) << i;
    geometry g = geometry_of(window_of(hosts[i]));
    EXPECT_EQ(g.x, 30 * static_cast<int>(i % 5));
    EXPECT_EQ(g.height, 36);
  }
  for (vesk_surface *s : surfaces) {
    vesk_host_destroy(s->host);
    EXPECT_EQ(probe_of(s)->destroys.load(), 1);
    vesk_surface_release(s);
  }
  surfaces.clear();
  EXPECT_TRUE(children_of(frame).empty());
}

// Exit with render threads running: the exit handler ends them, and their
// providers are destroyed, before the process is gone.
TEST(X11HostExit, ExitStopsRunningRenderThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        uint32_t frame = make_frame();
        for (int i = 0; i < 3; i++) {
          vesk_surface *s = make_surface(&k_gpu_provider);
          probe_of(s)->report_destroy = true;
          probe_of(s)->draw = true;
          vesk_host *host = vesk_host_create(s);
          if (host == nullptr)
            std::_Exit(3);
          vesk_surface_config c = placed(0, 0, 64, 64);
          c.continuous = 1;
          vesk_host_configure(host, frame, nullptr, 640, 480, &c);
        }
        std::this_thread::sleep_for(milliseconds(100));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "probe destroyed on the way out.*probe destroyed on the way out.*"
      "probe destroyed on the way out");
}

} // namespace
