// SPDX-License-Identifier: GPL-3.0-or-later
// The EGL device and render-thread contexts on the headless display: what
// attach hands out, what detach takes back, and what they refuse.
#include "gpu/vesk_gl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

bool all_zero(const vesk_gpu_context &ctx) {
  static const vesk_gpu_context zero{};
  return memcmp(&ctx, &zero, sizeof ctx) == 0;
}

TEST(GpuDevice, AttachGivesCurrentCoreContextAndDetachTakesItBack) {
  ASSERT_TRUE(vesk_gpu_device_init_headless());
  vesk_gpu_context ctx{};
  ASSERT_TRUE(vesk_gpu_thread_attach(0, &ctx));
  EXPECT_EQ(ctx.kind, VESK_GL_KIND);
  EXPECT_EQ(ctx.device, eglGetCurrentDisplay());
  EXPECT_EQ(ctx.context, eglGetCurrentContext());
  EXPECT_EQ(ctx.swap_chain, nullptr);
  EXPECT_EQ(ctx.composited, 0);
  GLint major = 0, minor = 0, profile = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  EXPECT_GE(major * 10 + minor, 33);
  EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);

  vesk_gpu_thread_detach(&ctx);
  EXPECT_TRUE(all_zero(ctx));
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

// Objects made on one thread's context are seen from another's: the
// contexts share one group.
TEST(GpuDevice, ContextsOfTwoThreadsShareTextures) {
  ASSERT_TRUE(vesk_gpu_device_init_headless());
  vesk_gpu_context mine{};
  ASSERT_TRUE(vesk_gpu_thread_attach(0, &mine));
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 5, 7, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glFlush();

  GLint width = 0, height = 0;
  std::thread other([&] {
    vesk_gpu_context theirs{};
    if (!vesk_gpu_thread_attach(0, &theirs))
      return;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_2D, 0);
    vesk_gpu_thread_detach(&theirs);
  });
  other.join();
  EXPECT_EQ(width, 5);
  EXPECT_EQ(height, 7);
  glDeleteTextures(1, &texture);
  vesk_gpu_thread_detach(&mine);
}

TEST(GpuDevice, RefusalsLeaveNothingBehind) {
  ASSERT_TRUE(vesk_gpu_device_init_headless());
  // The first device stays, whichever entry point or display asks later.
  uint32_t x_window = 0x200001;
  int not_a_connection = 0;
  const vesk_gpu_display xcb = {EGL_PLATFORM_XCB_EXT, &not_a_connection, 0, nullptr};
  EXPECT_TRUE(vesk_gpu_device_init(&xcb));
  EXPECT_TRUE(vesk_gpu_device_init(nullptr));
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);

  EXPECT_FALSE(vesk_gpu_thread_attach(0, nullptr));
  // The headless display has no windows to present on.
  vesk_gpu_context ctx{};
  const vesk_gpu_window window = {&x_window, 0, nullptr, nullptr, nullptr, nullptr};
  EXPECT_FALSE(vesk_gpu_thread_attach(&window, &ctx));
  EXPECT_TRUE(all_zero(ctx));
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);

  // Records that are not this device's are left alone.
  vesk_gpu_thread_detach(nullptr);
  vesk_gpu_context foreign{};
  foreign.kind = 2;
  foreign.device = &foreign;
  vesk_gpu_thread_detach(&foreign);
  EXPECT_EQ(foreign.kind, 2);
  EXPECT_EQ(foreign.device, &foreign);
}

} // namespace
