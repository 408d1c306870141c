// SPDX-License-Identifier: GPL-3.0-or-later
// The shared GL state and helpers: the row-buffer growth rule, row buffers
// on the GPU, and the shared programs every context sees.
#include "gpu/vesk_gl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace {

struct CapacityCase {
  uint64_t capacity, needed, limit, expected;
};

TEST(GlRows, CapacityGrowsFrom256ByDoublingUpToTheLimitAndNeverShrinks) {
  constexpr uint64_t none = UINT64_MAX;
  const CapacityCase cases[] = {
      {0, 1, none, 256},      {0, 0, none, 256},        {0, 300, none, 512},
      {256, 300, none, 512},  {256, 1000, none, 1024},  {256, 200, none, 256},
      {256, 256, none, 256},  {512, 1, none, 512},      {300, 301, none, 600},
      // Doubling stops at the limit; only rows beyond it get no size.
      {256, 600, 1000, 1000}, {0, 1000, 1000, 1000},    {0, 1, 100, 100},
      {512, 1000, 1000, 1000}, {0, 1001, 1000, 0},      {2000, 1500, 1000, 2000},
      {UINT64_MAX / 2 + 1, UINT64_MAX, none, none},     {0, UINT64_MAX, none - 1, 0},
  };
  for (const CapacityCase &c : cases)
    EXPECT_EQ(gl_row_capacity(c.capacity, c.needed, c.limit), c.expected)
        << "capacity " << c.capacity << ", needed " << c.needed << ", limit " << c.limit;
}

class GlShared : public ::testing::Test {
protected:
  vesk_gpu_context gpu{};
  void SetUp() override {
    ASSERT_TRUE(vesk_gpu_device_init_headless());
    ASSERT_TRUE(vesk_gpu_thread_attach(0, &gpu));
  }
  void TearDown() override { vesk_gpu_thread_detach(&gpu); }
};

GLint buffer_bytes(GLuint buffer) {
  GLint size = 0;
  glBindBuffer(GL_TEXTURE_BUFFER, buffer);
  glGetBufferParameteriv(GL_TEXTURE_BUFFER, GL_BUFFER_SIZE, &size);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  return size;
}

TEST_F(GlShared, RowBufferGrowsKeepsAndHoldsUploadedRows) {
  std::lock_guard<std::recursive_mutex> hold(gl_gpu_lock());
  gl_rows rows{};
  ASSERT_TRUE(gl_ensure_rows(&rows, 300));
  EXPECT_EQ(rows.capacity, 512u);
  EXPECT_EQ(buffer_bytes(rows.buffer), 512 * 16);
  GLint format = 0;
  glBindTexture(GL_TEXTURE_BUFFER, rows.texture);
  glGetTexLevelParameteriv(GL_TEXTURE_BUFFER, 0, GL_TEXTURE_INTERNAL_FORMAT,
                           &format);
  glBindTexture(GL_TEXTURE_BUFFER, 0);
  EXPECT_EQ(format, GL_RGBA32F);

  const GLuint buffer = rows.buffer;
  ASSERT_TRUE(gl_ensure_rows(&rows, 10));
  EXPECT_EQ(rows.buffer, buffer);
  EXPECT_EQ(rows.capacity, 512u);

  std::vector<float> data(3 * 4);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = static_cast<float>(i) * 0.5f;
  ASSERT_TRUE(gl_upload_rows(&rows, data.data(), 3));
  std::vector<float> back(data.size());
  glBindBuffer(GL_TEXTURE_BUFFER, rows.buffer);
  glGetBufferSubData(GL_TEXTURE_BUFFER, 0, 3 * 16, back.data());
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  EXPECT_EQ(back, data);
  EXPECT_FALSE(gl_upload_rows(&rows, data.data(), 513));

  ASSERT_TRUE(gl_ensure_rows(&rows, 1000));
  EXPECT_EQ(rows.capacity, 1024u);
  EXPECT_EQ(buffer_bytes(rows.buffer), 1024 * 16);

  gl_release_rows(&rows);
  EXPECT_EQ(rows.buffer, 0u);
  EXPECT_EQ(rows.texture, 0u);
  EXPECT_EQ(rows.capacity, 0u);
}

TEST_F(GlShared, ProgramsAndSamplerAreBuiltOnceForEveryContext) {
  const gl_shared *shared = gl_get_shared();
  ASSERT_NE(shared, nullptr);
  for (GLuint program : shared->programs)
    EXPECT_TRUE(glIsProgram(program));
  EXPECT_TRUE(glIsSampler(shared->sampler));
  GLint filter = 0, wrap = 0;
  glGetSamplerParameteriv(shared->sampler, GL_TEXTURE_MIN_FILTER, &filter);
  glGetSamplerParameteriv(shared->sampler, GL_TEXTURE_WRAP_S, &wrap);
  EXPECT_EQ(filter, GL_LINEAR);
  EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);

  vesk_gpu_context other{};
  ASSERT_TRUE(vesk_gpu_thread_attach(0, &other));
  EXPECT_EQ(gl_get_shared(), shared);
  EXPECT_TRUE(glIsProgram(shared->programs[VESK_GL_PROGRAM_PX]));
  vesk_gpu_thread_detach(&other);

  // Without a context of the device nothing can be built, but what was
  // built is still handed out.
  EXPECT_EQ(gl_get_shared(), shared);
}

} // namespace
