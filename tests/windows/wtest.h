// SPDX-License-Identifier: GPL-3.0-or-later
// A small test runner for the Windows test programs (Debian ships no
// cross-built GoogleTest): TEST registers a case, EXPECT_* records a
// failure and goes on, ASSERT_* records it and leaves the case.  The
// runner prints one line per case and "N passed, N failed" at the end.
#pragma once

#include <cstdio>
#include <cstring>

struct wtest_case {
  const char *suite;
  const char *name;
  void (*fn)();
  wtest_case *next;
};

void wtest_register(wtest_case *c) noexcept;
void wtest_fail(const char *file, int line, const char *what) noexcept;

#define WTEST_CAT2(a, b) a##b
#define WTEST_CAT(a, b) WTEST_CAT2(a, b)
#define TEST(suite, name)                                                      \
  static void WTEST_CAT(wtest_fn_, WTEST_CAT(suite, name))();                  \
  static wtest_case WTEST_CAT(wtest_case_, WTEST_CAT(suite, name)) = {         \
      #suite, #name, WTEST_CAT(wtest_fn_, WTEST_CAT(suite, name)), nullptr};   \
  static const bool WTEST_CAT(wtest_reg_, WTEST_CAT(suite, name)) =            \
      (wtest_register(&WTEST_CAT(wtest_case_, WTEST_CAT(suite, name))), true); \
  static void WTEST_CAT(wtest_fn_, WTEST_CAT(suite, name))()

#define EXPECT_TRUE(c)                                                         \
  do {                                                                         \
    if (!(c))                                                                  \
      wtest_fail(__FILE__, __LINE__, #c);                                      \
  } while (0)
#define ASSERT_TRUE(c)                                                         \
  do {                                                                         \
    if (!(c)) {                                                                \
      wtest_fail(__FILE__, __LINE__, #c);                                      \
      return;                                                                  \
    }                                                                          \
  } while (0)
#define EXPECT_EQ(a, b) EXPECT_TRUE((a) == (b))
#define ASSERT_EQ(a, b) ASSERT_TRUE((a) == (b))
#define EXPECT_NEAR(a, b, e) EXPECT_TRUE(((a) - (b)) <= (e) && ((b) - (a)) <= (e))
