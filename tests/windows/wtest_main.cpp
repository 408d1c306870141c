// SPDX-License-Identifier: GPL-3.0-or-later
// Runs every registered case, or those whose "suite.name" contains the
// first argument.
#include "wtest.h"

namespace {
wtest_case *g_first = nullptr;
wtest_case **g_last = &g_first;
int g_failures_in_case = 0;
} // namespace

void wtest_register(wtest_case *c) noexcept {
  *g_last = c;
  g_last = &c->next;
}

void wtest_fail(const char *file, int line, const char *what) noexcept {
  std::printf("  %s:%d: failed: %s\n", file, line, what);
  g_failures_in_case++;
}

int main(int argc, char **argv) {
  const char *filter = argc > 1 ? argv[1] : nullptr;
  int passed = 0, failed = 0;
  for (wtest_case *c = g_first; c != nullptr; c = c->next) {
    char full[256];
    std::snprintf(full, sizeof(full), "%s.%s", c->suite, c->name);
    if (filter != nullptr && std::strstr(full, filter) == nullptr)
      continue;
    g_failures_in_case = 0;
    c->fn();
    std::printf("%s %s\n", g_failures_in_case == 0 ? "PASS" : "FAIL", full);
    std::fflush(stdout);
    if (g_failures_in_case == 0)
      passed++;
    else
      failed++;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
