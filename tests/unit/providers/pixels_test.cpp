// SPDX-License-Identifier: GPL-3.0-or-later
// The "pixels" provider through its call entry, drawing with the GPU on a
// headless display and read back through its grab.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gpu/vesk_gpu.h"
#include "module/vesk_surface.h"
#include "providers/vesk_providers.h"
#include "../support/host_double.h"

namespace {

vesk_val integer(int64_t v) {
  vesk_val x = {VESK_VAL_INTEGER, 0, {}, 0};
  x.u.integer = v;
  return x;
}
vesk_val number(double v) {
  vesk_val x = {VESK_VAL_FLOAT, 0, {}, 0};
  x.u.number = v;
  return x;
}
vesk_val bytes(const std::vector<uint8_t> &b) {
  vesk_val x = {VESK_VAL_BYTES, 0, {}, static_cast<int64_t>(b.size())};
  x.u.ptr = const_cast<uint8_t *>(b.data());
  return x;
}
vesk_val text(const std::string &s) {
  vesk_val x = {VESK_VAL_STRING, 0, {}, static_cast<int64_t>(s.size())};
  x.u.ptr = const_cast<char *>(s.c_str());
  return x;
}

struct reply {
  bool ok;
  vesk_val value;
  std::string message;
};

class Pixels : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(vesk_gpu_device_init_headless());
    host_double_reset();
    surface = vesk_surface_alloc(&vesk_provider_pixels_vtable);
    ASSERT_TRUE(vesk_gpu_thread_attach(0, &surface->gpu_context));
    ASSERT_NE(vesk_host_create(surface), nullptr);
    state = surface->provider_state;
    ASSERT_NE(state, nullptr);
  }
  void TearDown() override {
    vesk_surface_teardown(surface);
    vesk_gpu_thread_detach(&surface->gpu_context);
    vesk_surface_release(surface);
  }
  reply call(const char *method, std::vector<vesk_val> args) {
    reply r = {};
    char error[VESK_CALL_ERROR_SIZE] = "";
    r.ok = vesk_provider_pixels_vtable.call(state, method, args.data(), args.size(),
                                            &r.value, error, sizeof error);
    r.message = error;
    return r;
  }
  // The staged frame as the GPU draws it at its own size on an opaque
  // black background.
  std::vector<uint8_t> shown(int32_t w, int32_t h) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    EXPECT_TRUE(vesk_provider_pixels_vtable.grab_rgba(state, w, h, out.data()));
    return out;
  }
  vesk_surface *surface = nullptr;
  void *state = nullptr;
};

const char k_bad_buffer[] = "Invalid pixel buffer dimensions or byte length";

TEST_F(Pixels, PresentStagesConvertsAndRequestsARedraw) {
  reply r = call("present", {bytes(std::vector<uint8_t>(16, 255)), integer(2), integer(2), integer(1)});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value.type, VESK_VAL_BOOL);
  EXPECT_EQ(g_host_double.redraws, 1);
  EXPECT_TRUE(vesk_provider_pixels_vtable.needs_redraw(state));
  EXPECT_EQ(shown(2, 2), std::vector<uint8_t>(16, 255));
  EXPECT_FALSE(vesk_provider_pixels_vtable.needs_redraw(state));

  // BGRA, then RGB rows 7 bytes apart with the extra byte ignored.
  ASSERT_TRUE(call("present", {bytes({10, 20, 30, 255, 50, 60, 70, 255}), number(2.9),
                               integer(1), integer(2)}).ok);
  EXPECT_EQ(shown(2, 1), (std::vector<uint8_t>{30, 20, 10, 255, 70, 60, 50, 255}));
  ASSERT_TRUE(call("present", {bytes({1, 2, 3, 4, 5, 6, 99, 7, 8, 9, 10, 11, 12, 99}),
                               integer(2), integer(2), integer(3), integer(7)}).ok);
  EXPECT_EQ(shown(2, 2), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255,
                                               7, 8, 9, 255, 10, 11, 12, 255}));
  // A multibyte Lisp string arrives as UTF-8 text; its bytes are the data.
  ASSERT_TRUE(call("present", {text("ABCD"), integer(1), integer(1), integer(4)}).ok);
  EXPECT_EQ(shown(1, 1), (std::vector<uint8_t>{65, 65, 65, 255}));
}

TEST_F(Pixels, RefusalsKeepThePreviousFrame) {
  ASSERT_TRUE(call("present", {bytes({9, 9, 9, 255}), integer(1), integer(1), integer(1)}).ok);
  struct bad {
    std::vector<vesk_val> args;
    const char *message;
  };
  std::vector<uint8_t> fifteen(15, 1), sixteen(16, 1);
  const bad cases[] = {
      {{bytes(fifteen), integer(2), integer(2), integer(1)}, k_bad_buffer},
      {{bytes(sixteen), integer(0), integer(2), integer(1)}, k_bad_buffer},
      {{bytes(sixteen), integer(8193), integer(1), integer(1)}, k_bad_buffer},
      {{bytes(sixteen), integer(2), integer(2), integer(1), integer(7)}, k_bad_buffer},
      // Stride times height would wrap to 0 and pass a careless size check.
      {{bytes(sixteen), integer(1), integer(4), integer(1), integer(int64_t{1} << 62)}, k_bad_buffer},
      {{integer(5), integer(1), integer(1), integer(1)}, k_bad_buffer},
      {{text("x"), number(0.5), integer(1), integer(4)}, k_bad_buffer},
      {{bytes(sixteen), integer(2), integer(2)}, "pixels present requires (bytes width height format [stride])"},
  };
  for (const bad &c : cases) {
    reply r = call("present", c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
  }
  EXPECT_EQ(shown(1, 1), (std::vector<uint8_t>{9, 9, 9, 255}));
  reply r = call("clear", {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Unknown pixels method: clear");
}

class PixelsFile : public Pixels {
protected:
  std::string write(const std::vector<uint8_t> &data) {
    std::string path = ::testing::TempDir() + "vesk-pixels-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return path;
  }
};

TEST_F(PixelsFile, ReadsRawFramesAndAnswersNilForMissingOrShortFiles) {
  std::string rgba = write({1, 2, 3, 255, 4, 5, 6, 255});
  reply r = call("present-file", {text(rgba), integer(2), integer(1), integer(1)});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value.type, VESK_VAL_BOOL);
  EXPECT_EQ(shown(2, 1), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));

  std::string rgb = write({7, 8, 9, 10, 11, 12});
  ASSERT_TRUE(call("present-file", {text(rgb), integer(1), integer(2), integer(3)}).ok);
  EXPECT_EQ(shown(1, 2), (std::vector<uint8_t>{7, 8, 9, 255, 10, 11, 12, 255}));

  for (const std::string &path : {std::string("/nonexistent/vesk.raw"), rgba}) {
    reply missing = call("present-file", {text(path), integer(4), integer(4), integer(1)});
    EXPECT_TRUE(missing.ok);
    EXPECT_EQ(missing.value.type, VESK_VAL_NIL);
  }
  EXPECT_EQ(shown(1, 2), (std::vector<uint8_t>{7, 8, 9, 255, 10, 11, 12, 255}));

  reply tall = call("present-file", {text(rgba), integer(1), integer(9000), integer(1)});
  EXPECT_FALSE(tall.ok);
  EXPECT_EQ(tall.message, "Invalid pixel buffer dimensions");
  reply wrapping = call("present-file", {text(rgba), integer(1), integer(4), integer(1),
                                         integer(int64_t{1} << 62)});
  EXPECT_FALSE(wrapping.ok);
  EXPECT_EQ(wrapping.message, "Invalid pixel buffer dimensions");
  // A short file answers nil however much the arguments claim, without
  // first allocating the claim.
  reply claims_petabytes = call("present-file", {text(rgba), integer(2), integer(8192),
                                                 integer(1), integer(int64_t{1} << 40)});
  EXPECT_TRUE(claims_petabytes.ok);
  EXPECT_EQ(claims_petabytes.value.type, VESK_VAL_NIL);
  reply not_path = call("present-file", {bytes({1}), integer(1), integer(1), integer(1)});
  EXPECT_FALSE(not_path.ok);
  EXPECT_EQ(not_path.message, "pixels present-file requires (path width height format [stride])");
}

// Frames larger than the first read step arrive whole, and one byte short
// is still short.
TEST_F(PixelsFile, ReadsFramesLargerThanOneReadStep) {
  const int32_t width = 1024, height = 700;
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < frame.size(); i++)
    frame[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i * 7 + i / 4096);
  std::string path = write(frame);
  reply r = call("present-file", {text(path), integer(width), integer(height), integer(1)});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value.type, VESK_VAL_BOOL);
  EXPECT_TRUE(shown(width, height) == frame);

  frame.pop_back();
  reply cut = call("present-file", {text(write(frame)), integer(width), integer(height),
                                    integer(1)});
  EXPECT_TRUE(cut.ok);
  EXPECT_EQ(cut.value.type, VESK_VAL_NIL);
}

} // namespace
