// SPDX-License-Identifier: GPL-3.0-or-later
// A drawn "vesk-2d" surface opened and quit again, as a plot is: the
// render thread's context attached, the provider made, a scene of shapes,
// groups and labels applied, zoomed and drawn, then all of it destroyed.
// Once the process's one-time costs are paid (device, programs, fonts),
// cycles must not leave the heap bigger.  The heap is the process's (the
// GPU driver allocates aligned memory and on threads of its own), so a
// little slack is allowed: far less than one scene's tables and rows.

#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "../providers/d2_test_support.h"

namespace {

using namespace d2_test;

// What four cycles may leave behind: a twentieth of one scene's item
// table alone.
constexpr size_t k_slack = 256 * 1024;

void surface_state(vesk_surface *, vesk_surface_state *out) {
  *out = {};
  out->bg_a = 1;
  out->scale = 1;
}

// The scene a small plot draws: circles in a scaled group, tick labels.
struct plot {
  stream ops;
  std::vector<float> floats;
  std::string strings;
  explicit plot(uint32_t points) {
    ops.op(3).u32(1).u32(0).u32(0).u32(1).u32(0);
    floats = {0, 0, 2, 1, 0, 0, 0, 0};
    for (uint32_t i = 1; i <= points; i++) {
      ops.item(5, i, 1).u32(static_cast<uint32_t>(floats.size()));
      std::vector<float> circle(32, 0.0f);
      circle[0] = 3;
      circle[1] = static_cast<float>(i % 100);
      circle[2] = static_cast<float>(i % 60);
      circle[3] = 2;
      circle[12] = circle[15] = 1;
      floats.insert(floats.end(), circle.begin(), circle.end());
    }
    for (uint32_t i = 0; i < 8; i++) {
      const std::string text = std::to_string(i * 25);
      ops.item(6, points + 1 + i)
          .u32(0)
          .u32(0)
          .u32(static_cast<uint32_t>(floats.size()))
          .u32(static_cast<uint32_t>(strings.size()))
          .u32(static_cast<uint32_t>(text.size()))
          .u32(0)
          .u32(0);
      const float x = static_cast<float>(i) * 24;
      floats.insert(floats.end(), {x, 100, 11, 1, 1, 1, 1, 0, 0, 0, 0});
      strings += text;
    }
  }
};

// Bytes the process's heap holds now, mapped blocks included.
size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

class D2Cycle : public D2Drawn {
protected:
  void SetUp() override {}
  void TearDown() override {}
  void open_draw_quit(const plot &p, int zooms) {
    create_drawn(surface_state);
    expect_ok(apply(p.ops, p.floats, p.strings));
    std::vector<uint8_t> pixels(160 * 120 * 4);
    for (int z = 0; z <= zooms; z++) {
      stream zoom;
      zoom.op(3).u32(1).u32(0).u32(0).u32(1).u32(0);
      expect_ok(apply(zoom, {static_cast<float>(-z), 0, 2.0f + z, 1, 0, 0, 0, 0}));
      ASSERT_TRUE(d2_grab_rgba(s, 160, 120, pixels.data()));
    }
    d2_destroy(s);
    s = nullptr;
    vesk_gpu_thread_detach(&gpu);
  }
};

TEST_F(D2Cycle, OpeningAndQuittingAPlotLeavesTheHeapAsItWas) {
  const plot p(20000);
  open_draw_quit(p, 1);
  const size_t before = heap_in_use();
  for (int cycle = 0; cycle < 4; cycle++)
    open_draw_quit(p, 2);
  const size_t after = heap_in_use();
  EXPECT_LT(after, before + k_slack) << "grew by " << after - before;
}

} // namespace
