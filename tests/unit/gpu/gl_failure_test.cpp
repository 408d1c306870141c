// SPDX-License-Identifier: GPL-3.0-or-later
// Failures of the GL backend keep their cause: an EGL call names itself and
// EGL's error code, a shader that does not build brings its compiler log,
// and the record stays one bounded string.
#include "core/vesk_failure.h"
#include "gpu/vesk_gl.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace {

std::string last_failure() {
  char text[k_failure_size];
  return vesk_failure_copy(text, sizeof text) ? text : "";
}

// Puts the backend back to normal whatever the test does.
struct forced_fault {
  explicit forced_fault(gl_fault fault) { gl_set_fault(fault); }
  ~forced_fault() { gl_set_fault(GL_FAULT_NONE); }
};

TEST(GlFailure, ContextThatCannotBeMadeNamesTheEglCallAndError) {
  ASSERT_TRUE(vesk_gpu_device_init_headless());
  vesk_gpu_context gpu{};
  {
    forced_fault fault(GL_FAULT_CONTEXT);
    EXPECT_FALSE(vesk_gpu_thread_attach(0, &gpu));
  }
  EXPECT_EQ(last_failure().rfind("eglCreateContext failed: EGL_BAD_", 0), 0u) << last_failure();
}

TEST(GlFailure, ProgramThatDoesNotCompileBringsItsLog) {
  ASSERT_TRUE(vesk_gpu_device_init_headless());
  vesk_gpu_context gpu{};
  ASSERT_TRUE(vesk_gpu_thread_attach(0, &gpu));
  {
    forced_fault fault(GL_FAULT_SHADER);
    std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
    EXPECT_EQ(gl_build_program(VESK_GL_PROGRAM_IMG), 0u);
  }
  std::string text = last_failure();
  EXPECT_EQ(text.rfind("The image program's vertex shader compile failed: ", 0), 0u) << text;
  EXPECT_NE(text.find("forced shader failure"), std::string::npos) << text;
  vesk_gpu_thread_detach(&gpu);
}

TEST(GlFailure, RecordIsBoundedAndCounted) {
  uint64_t before = vesk_failure_count();
  std::string long_text(3 * k_failure_size, 'x');
  vesk_failure_note("%s", long_text.c_str());
  EXPECT_EQ(vesk_failure_count(), before + 1);
  EXPECT_EQ(last_failure(), long_text.substr(0, k_failure_size - 1));
}

} // namespace
