// SPDX-License-Identifier: GPL-3.0-or-later
// Tearing a surface down gives the allocator's free memory back to the
// system.  glibc keeps freed memory once big blocks have come and gone
// (its thresholds rise with them); here it is told to keep it outright.

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "module/vesk_surface.h"

namespace {

const vesk_provider_vtable k_plain = {VESK_ABI_VERSION, "plain", nullptr, nullptr,
                                      nullptr,          nullptr, nullptr, nullptr,
                                      nullptr,          nullptr};

constexpr size_t k_block = 24u << 20;

TEST(SurfaceMemory, TeardownGivesFreedMemoryBack) {
  // A sanitizer's allocator refuses glibc's settings or keeps no glibc
  // books: there is no glibc heap to give back.
  if (mallopt(M_MMAP_THRESHOLD, 32 << 20) != 1 || mallinfo2().arena == 0)
    GTEST_SKIP() << "malloc is not glibc's";
  ASSERT_EQ(mallopt(M_TRIM_THRESHOLD, 1 << 30), 1);
  vesk_surface *s = vesk_surface_alloc(&k_plain);
  ASSERT_NE(s, nullptr);
  void *block = std::malloc(k_block);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, k_block);
  std::free(block);
  const size_t held = mallinfo2().arena;
  vesk_surface_teardown(s);
  const size_t after = mallinfo2().arena;
  vesk_surface_release(s);
  mallopt(M_TRIM_THRESHOLD, 128 << 10);
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  EXPECT_LT(after + k_block / 2, held) << held << " -> " << after;
}

} // namespace
