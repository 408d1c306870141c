// SPDX-License-Identifier: GPL-3.0-or-later
// The Direct3D 11 2D programs against the CPU model the GL tests use, case
// for case and with the same tolerance: every shape kind, fill and stroke,
// both gradients, box shadows, clips, group transforms, opacity and group
// clips at scales 1 and 2; images and labels.  An off-screen context on
// the test thread, frames read back.
#include <cstdio>
#include <string>
#include <vector>

#include "../unit/gpu/gpu_2d_cases.h"
#include "win_support.h"
#include "wtest.h"

namespace {

// Runs one table on a fresh 2D object; prints each disagreement.
template <class F> bool agrees(F failures) {
  vesk_gpu_context ctx = {};
  if (!vesk_gpu_thread_attach(0, &ctx))
    return false;
  vesk_gpu_2d *g = vesk_gpu_2d_create(&ctx, k_font8x8);
  std::vector<std::string> failed = g != nullptr ? failures(g) : std::vector<std::string>{"no object"};
  for (const std::string &f : failed)
    std::printf("  %s\n", f.c_str());
  vesk_gpu_2d_destroy(g);
  vesk_gpu_thread_detach(&ctx);
  return failed.empty();
}

} // namespace

TEST(D3D112DShading, ShapesMatchTheCpuModelAtScaleOneAndTwo) {
  ASSERT_TRUE(gpu().shared);
  EXPECT_TRUE(agrees([](vesk_gpu_2d *g) { return cases2d::shape_failures(g, {1, 2}, {1, 1, 1, 1}); }));
}

TEST(D3D112DShading, ShapesOverATransparentClearKeepPremultipliedColour) {
  ASSERT_TRUE(gpu().shared);
  EXPECT_TRUE(agrees([](vesk_gpu_2d *g) { return cases2d::shape_failures(g, {1}, {0, 0, 0, 0}); }));
}

TEST(D3D112DShading, ImagesMatchTheCpuModelAtScaleOneAndTwo) {
  ASSERT_TRUE(gpu().shared);
  EXPECT_TRUE(agrees(
      [](vesk_gpu_2d *g) { return cases2d::image_failures(g, {1, 2}, {0.2f, 0.3f, 0.4f, 1}); }));
}

TEST(D3D112DShading, LabelsMatchTheCpuModelAtScaleOneAndTwo) {
  ASSERT_TRUE(gpu().shared);
  EXPECT_TRUE(agrees(
      [](vesk_gpu_2d *g) { return cases2d::label_failures(g, {1, 2}, {0.2f, 0.3f, 0.4f, 1}); }));
}
