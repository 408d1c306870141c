// SPDX-License-Identifier: GPL-3.0-or-later
// The render thread's request record on its own, with a plain thread
// serving it as a render thread does: a thread's request to itself, the
// hold while it destroys a provider state, and a destroy that refuses the
// requests it has not taken.  No window system.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "host/vesk_host_requests.h"

namespace {

using std::chrono::seconds;

// A bound only so that a failure ends the test instead of hanging it.
constexpr seconds k_hang = seconds(60);

class HostRequests : public ::testing::Test {
public:
  void SetUp() override {
    thread = std::thread([this] {
      vesk_host_requests_bind(&rq);
      vesk_host_requests_started(&rq, true);
      vesk_host_pass pass;
      while (vesk_host_requests_next(&rq, &stop, 100, &pass))
        vesk_host_requests_serve(&rq, nullptr, &pass);
      vesk_host_requests_refuse(&rq);
      vesk_host_requests_finished(&rq);
    });
    ASSERT_TRUE(vesk_host_requests_wait_start(&rq));
  }
  void TearDown() override {
    vesk_host_requests_wait_finish(&rq, &stop);
    thread.join();
  }
  // Run `fn` through the record from a thread of its own.
  std::future<bool> run_from_another_thread(bool (*fn)(void *), void *user) {
    return std::async(std::launch::async,
                      [this, fn, user] { return vesk_host_requests_run(&rq, fn, user); });
  }
  vesk_host_requests rq{};
  std::atomic<int32_t> stop{0};
  std::thread thread;
};

struct nested {
  vesk_host_requests *rq;
  std::atomic<bool> inner_ran{false};
};

// Asked from the serving thread itself (a provider's render, create or
// destroy, which has the GPU already), the request is refused at once
// instead of waiting for a thread that is busy asking.
TEST_F(HostRequests, TheServingThreadsOwnRequestIsRefusedAtOnce) {
  nested n = {&rq};
  EXPECT_TRUE(vesk_host_requests_run(
      &rq,
      [](void *user) {
        auto *m = static_cast<nested *>(user);
        return !vesk_host_requests_run(
            m->rq,
            [](void *u) {
              static_cast<nested *>(u)->inner_ran = true;
              return true;
            },
            m);
      },
      &n));
  EXPECT_FALSE(n.inner_ran.load());
}

struct holder {
  HostRequests *test;
  std::atomic<bool> held_ran{false};
  std::future<bool> during;
  bool returned_while_held = false;
};

// While the thread holds its requests (it destroys a provider state that
// a caller may be blocking), a caller that would wait for it is answered
// false, and its function never runs; after the hold, requests run again.
TEST_F(HostRequests, HeldRequestsAnswerCallersAtOnce) {
  static holder h;
  h.test = this;
  h.held_ran = false;
  ASSERT_TRUE(vesk_host_requests_run(
      &rq,
      [](void *) {
        vesk_host_requests_hold(&h.test->rq, true);
        h.during = h.test->run_from_another_thread(
            [](void *) {
              h.held_ran = true;
              return true;
            },
            nullptr);
        h.returned_while_held = h.during.wait_for(k_hang) == std::future_status::ready;
        vesk_host_requests_hold(&h.test->rq, false);
        return true;
      },
      nullptr));
  EXPECT_TRUE(h.returned_while_held);
  EXPECT_FALSE(h.during.get());
  EXPECT_FALSE(h.held_ran.load());
  EXPECT_TRUE(vesk_host_requests_run(&rq, [](void *) { return true; }, nullptr));
}

struct blocked {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
};

// The thread is stuck in a long request; a grab posted meanwhile is
// refused as soon as the host is destroyed, not when the thread ends.
TEST_F(HostRequests, DestroyRefusesRequestsNotTakenYet) {
  blocked b;
  std::future<void> entered = b.entered.get_future();
  std::future<bool> running = run_from_another_thread(
      [](void *user) {
        auto *bl = static_cast<blocked *>(user);
        bl->entered.set_value();
        bl->released.wait();
        return true;
      },
      &b);
  entered.wait();
  uint8_t px[4];
  std::future<bool> grab = std::async(std::launch::async, [this, &px] {
    return vesk_host_requests_grab(&rq, 1, 1, px);
  });
  std::future<bool> finished = std::async(std::launch::async, [this] {
    return vesk_host_requests_wait_finish(&rq, &stop);
  });
  bool refused_while_blocked = grab.wait_for(k_hang) == std::future_status::ready;
  b.release.set_value();
  EXPECT_TRUE(refused_while_blocked);
  EXPECT_FALSE(grab.get());
  EXPECT_TRUE(running.get());
  finished.wait();
}

} // namespace
