// SPDX-License-Identifier: GPL-3.0-or-later
// Own opacity against group opacity for each kind of "vesk-2d" scene item
// on the headless GPU: the group multiplies first and only the product is
// held to 1, so an item at 2 in a group at 0.5 is drawn fully opaque.  One
// thread: the test's own, with the headless GPU context attached.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include "d2_test_support.h"
#include "providers/vesk_d2_labels.h"

namespace {

using namespace d2_test;
namespace fs = std::filesystem;

void surface_state(vesk_surface *, vesk_surface_state *out) {
  *out = {};
  out->bg_b = 1, out->bg_a = 1; // opaque blue
  out->scale = 1.0;
}

// Labels rasterise as solid white blocks, so their inside is the colour.
bool block_raster(const char *, float, const char *, int32_t, uint8_t **pixels, int32_t *width,
                  int32_t *height, bool *is_color) noexcept {
  constexpr int32_t w = 16, h = 16;
  auto *p = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(w) * h * 4));
  if (p == nullptr)
    return false;
  std::memset(p, 255, static_cast<size_t>(w) * h * 4);
  *pixels = p, *width = w, *height = h, *is_color = false;
  return true;
}

enum class item_kind { shape, label, image };

class D2Opacity : public D2Drawn {
protected:
  static void SetUpTestSuite() {
    white_ = (fs::temp_directory_path() / ("vesk-d2-opacity-" + std::to_string(getpid()) + ".png"))
                 .string();
    GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 4, 4);
    ASSERT_NE(pb, nullptr);
    gdk_pixbuf_fill(pb, 0xffffffffu);
    ASSERT_TRUE(gdk_pixbuf_save(pb, white_.c_str(), "png", nullptr, nullptr));
    g_object_unref(pb);
  }
  static void TearDownTestSuite() { fs::remove(white_); }
  void SetUp() override {
    d2_set_label_rasterizer(block_raster);
    create_drawn(surface_state);
  }
  void TearDown() override {
    D2Drawn::TearDown();
    d2_set_label_rasterizer(nullptr);
  }

  // Red at the middle of one white item of opacity `own` at (4, 4) in a
  // group of opacity `group`, over blue.
  int red_of(item_kind kind, float own, float group) {
    stream ops;
    ops.op(1).op(3).u32(1).u32(0).u32(0).u32(1).u32(0);
    std::vector<float> f = {0, 0, 1, group, 0, 0, 0, 0};
    std::string strings;
    uint32_t first = static_cast<uint32_t>(f.size());
    if (kind == item_kind::shape) {
      ops.item(5, 1, 1).u32(first);
      std::vector<float> cmd(32, 0.0f);
      cmd[0] = 1, cmd[1] = 4, cmd[2] = 4, cmd[3] = 16, cmd[4] = 16;
      cmd[12] = cmd[13] = cmd[14] = 1, cmd[15] = own;
      f.insert(f.end(), cmd.begin(), cmd.end());
    } else if (kind == item_kind::label) {
      strings = "label";
      ops.item(6, 1, 1).u32(0).u32(0).u32(first).u32(0).u32(5).u32(0).u32(0);
      f.insert(f.end(), {4, 4, 13, 1, 1, 1, own, 0, 0, 0, 0});
    } else {
      strings = white_;
      ops.item(7, 1, 1).u32(first).u32(0).u32(static_cast<uint32_t>(strings.size()));
      f.insert(f.end(), {4, 4, 16, 16, 0, own, 0, 0, 0, 0});
    }
    expect_ok(apply(ops, f, strings));
    std::vector<uint8_t> out(32 * 32 * 4);
    if (!d2_grab_rgba(s, 32, 32, out.data()))
      return -1;
    return out[(12 * 32 + 12) * 4];
  }

  static std::string white_;
};

std::string D2Opacity::white_;

TEST_F(D2Opacity, GroupMultipliesBeforeTheProductIsHeldToOne) {
  struct opacity_case {
    float own, group, drawn;
  };
  const std::vector<opacity_case> cases = {
      {2, 0.5f, 1},    {4, 0.25f, 1},   {3, 0.2f, 0.6f}, {1.5f, 0.5f, 0.75f},
      {0.5f, 0.5f, 0.25f}, {0.5f, 2, 1}, {1.5f, 1, 1},    {1, 1, 1},
  };
  for (item_kind kind : {item_kind::shape, item_kind::label, item_kind::image}) {
    for (const opacity_case &c : cases) {
      int expected = static_cast<int>(std::lround(255.0f * c.drawn));
      EXPECT_NEAR(red_of(kind, c.own, c.group), expected, 2)
          << "kind " << static_cast<int>(kind) << ": " << c.own << " in " << c.group;
    }
  }
}

} // namespace
