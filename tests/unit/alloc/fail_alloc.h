// SPDX-License-Identifier: GPL-3.0-or-later
// Allocation failures on demand, for the tests in this directory only: the
// executable interposes malloc, calloc and realloc (operator new goes
// through malloc), and on the thread that armed it fails the Nth request.
// Also keeps the net bytes this thread holds, to find leaks.
#pragma once

#include <cstdint>

// From now on, fail the `nth` allocation request of this thread (1: the
// next one), once; 0 disarms.
void alloc_fail_arm(long nth) noexcept;
// Requests this thread made since the last arm, and whether one failed.
long alloc_requests() noexcept;
bool alloc_failed() noexcept;
// Net bytes allocated and not yet freed by this thread since the last
// reset, counting only memory it also frees itself.
void alloc_live_reset() noexcept;
int64_t alloc_live_bytes() noexcept;
