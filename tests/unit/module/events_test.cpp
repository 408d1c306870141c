// SPDX-License-Identifier: GPL-3.0-or-later
// The event ring, custom-event copies and the one-byte channel protocol.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "module/vesk_events.h"
#include "module/vesk_surface.h"

namespace {

const vesk_provider_vtable k_plain = {VESK_ABI_VERSION, "plain", nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr};

struct surface_ptr {
  vesk_surface *s = vesk_surface_alloc(&k_plain);
  ~surface_ptr() { vesk_surface_release(s); }
};

vesk_event input(int32_t code) {
  vesk_event e = {};
  e.type = VESK_EVENT_POINTER_MOVE;
  e.code = code;
  return e;
}

int32_t pop(vesk_surface *s, std::vector<vesk_queued_event> &out) {
  out.assign(64, vesk_queued_event{});
  return vesk_surface_pop_events(s, out.data(), 64);
}

TEST(EventRing, OverflowKeepsTheNewest255InOrder) {
  surface_ptr sp;
  for (int i = 0; i < 300; i++) {
    vesk_event e = input(i);
    vesk_surface_push_event(sp.s, &e);
  }
  std::vector<vesk_queued_event> out;
  std::vector<int32_t> sizes, codes;
  for (int32_t n; (n = pop(sp.s, out)) > 0;) {
    sizes.push_back(n);
    for (int32_t i = 0; i < n; i++)
      codes.push_back(out[i].event.code);
  }
  EXPECT_EQ(sizes, (std::vector<int32_t>{64, 64, 64, 63}));
  ASSERT_EQ(codes.size(), 255u);
  for (size_t i = 0; i < codes.size(); i++)
    EXPECT_EQ(codes[i], static_cast<int32_t>(45 + i));
}

TEST(EventRing, PopRefusesBadArguments) {
  surface_ptr sp;
  vesk_queued_event out[1];
  EXPECT_EQ(vesk_surface_pop_events(nullptr, out, 1), 0);
  EXPECT_EQ(vesk_surface_pop_events(sp.s, nullptr, 1), 0);
  EXPECT_EQ(vesk_surface_pop_events(sp.s, out, 0), 0);
  vesk_surface_push_event(nullptr, nullptr);
  vesk_surface_push_event(sp.s, nullptr);
  sp.s->destroyed.store(1);
  vesk_event e = input(1);
  vesk_surface_push_event(sp.s, &e);
  EXPECT_EQ(vesk_surface_pop_events(sp.s, out, 1), 0);
}

TEST(EventRing, ExtrasFollowTheirEventsThroughOverflow) {
  surface_ptr sp;
  sp.s->config.x = 40;
  sp.s->config.y = 30;
  for (int32_t i = 0; i < 300; i++) {
    vesk_event e = input(i);
    e.x = i;
    e.y = 2 * i;
    std::string name = "k" + std::to_string(i);
    vesk_surface_push_named(sp.s, &e, i % 2 == 0 ? name.c_str() : nullptr);
  }
  // A name longer than the field is cut.
  vesk_event e = input(300);
  vesk_surface_push_named(sp.s, &e, std::string(50, 'n').c_str());
  std::vector<vesk_queued_event> out(64);
  std::vector<vesk_event_extra> extras(64);
  int32_t first = 46;
  for (int32_t n; (n = vesk_events_pop(sp.s, out.data(), extras.data(), 64)) > 0;) {
    for (int32_t i = 0; i < n; i++) {
      int32_t code = out[i].event.code;
      ASSERT_EQ(code, first + i);
      EXPECT_DOUBLE_EQ(extras[i].frame_x, 40 + (code == 300 ? 0 : code));
      EXPECT_DOUBLE_EQ(extras[i].frame_y, 30 + (code == 300 ? 0 : 2 * code));
      std::string want = code == 300 ? std::string(VESK_KEY_NAME_SIZE - 1, 'n')
                         : code % 2 == 0 ? "k" + std::to_string(code)
                                         : "";
      EXPECT_EQ(std::string(extras[i].key_name), want) << code;
    }
    first += n;
  }
  EXPECT_EQ(first, 301);
}

TEST(EventRing, PlacementsQueueOneResizePerChange) {
  surface_ptr sp;
  double scale = 0;
  EXPECT_FALSE(vesk_surface_placed_scale(sp.s, &scale));
  struct row {
    int32_t width, height;
    double scale;
    bool queued;
    double logical_width, logical_height, logical_scale;
  } rows[] = {
      {200, 100, 1, true, 200, 100, 1},     {200, 100, 1, false, 0, 0, 0},
      {250, 125, 1.25, true, 200, 100, 1.25}, {250, 125, 1.25, false, 0, 0, 0},
      {300, 125, 1.25, true, 240, 100, 1.25}, {300, 150, 0, true, 300, 150, 1},
      {300, 150, -1, false, 0, 0, 0},
  };
  for (const row &r : rows) {
    vesk_surface_note_placed(sp.s, r.width, r.height, r.scale);
    std::vector<vesk_queued_event> out;
    int32_t n = pop(sp.s, out);
    ASSERT_EQ(n, r.queued ? 1 : 0) << r.width << "x" << r.height << "@" << r.scale;
    ASSERT_TRUE(vesk_surface_placed_scale(sp.s, &scale));
    if (!r.queued)
      continue;
    EXPECT_EQ(out[0].event.type, VESK_EVENT_RESIZE);
    EXPECT_DOUBLE_EQ(out[0].event.x, r.logical_width);
    EXPECT_DOUBLE_EQ(out[0].event.y, r.logical_height);
    EXPECT_DOUBLE_EQ(out[0].event.dx, r.logical_scale);
    EXPECT_DOUBLE_EQ(scale, r.logical_scale);
  }
}

TEST(CustomEvents, CopiesTruncatesAndSkips) {
  surface_ptr sp;
  std::string long_name(100, 'n');
  std::string long_key(40, 'k');
  char text[] = "hello";
  float floats[] = {1.5f, 2.5f};
  uint8_t bytes[] = {0, 200, 255};
  std::vector<vesk_custom_field> fields(14);
  for (auto &f : fields) {
    f.name = "filler";
    f.value.type = VESK_VAL_INTEGER;
    f.value.u.integer = 0;
  }
  fields[0].name = "n";
  fields[0].value.u.integer = 5;
  fields[1].name = ""; // skipped without using a place
  fields[2].name = "s";
  fields[2].value = {VESK_VAL_STRING, 0, {}, 0};
  fields[2].value.u.string = text;
  fields[3].name = "v";
  fields[3].value = {VESK_VAL_FLOAT_VECTOR, 0, {}, 2};
  fields[3].value.u.floats = floats;
  fields[4].name = "b";
  fields[4].value = {VESK_VAL_BYTES, 0, {}, 3};
  fields[4].value.u.bytes = bytes;
  fields[5].name = long_key.c_str();
  fields[6].name = nullptr;
  vesk_surface_emit_custom(sp.s, long_name.c_str(), fields.data(),
                           static_cast<int32_t>(fields.size()));
  text[0] = 'j'; // the queue owns copies, not the caller's memory

  std::vector<vesk_queued_event> out;
  ASSERT_EQ(pop(sp.s, out), 1);
  vesk_queued_event &q = out[0];
  EXPECT_TRUE(q.is_custom);
  EXPECT_EQ(std::string(q.custom_name), std::string(63, 'n'));
  // 12 of the first 12 places: 14 offered, one empty and one null name
  // skipped, and only the first 12 offered are looked at.
  EXPECT_EQ(q.custom_count, 10);
  EXPECT_STREQ(q.custom_keys[0], "n");
  EXPECT_EQ(q.custom_values[0].u.integer, 5);
  EXPECT_STREQ(q.custom_keys[1], "s");
  EXPECT_STREQ(q.custom_values[1].u.string, "hello");
  EXPECT_EQ(q.custom_values[1].length, 5);
  EXPECT_TRUE(q.custom_values[1].owned);
  EXPECT_NE(q.custom_values[1].u.string, text);
  EXPECT_EQ(q.custom_values[2].u.floats[1], 2.5f);
  EXPECT_EQ(q.custom_values[3].u.bytes[1], 200);
  EXPECT_EQ(std::string(q.custom_keys[4]), std::string(31, 'k'));
  for (size_t i = 0; i < out.size(); i++)
    vesk_queued_event_free(&out[i]);
}

TEST(CustomEvents, RefusedNamesAndOverflowFreePayloads) {
  surface_ptr sp;
  vesk_surface_emit_custom(sp.s, "", nullptr, 0);
  vesk_surface_emit_custom(sp.s, nullptr, nullptr, 0);
  std::vector<vesk_queued_event> out;
  EXPECT_EQ(pop(sp.s, out), 0);
  // Overflowing with owned payloads and releasing with events queued must
  // free every copy (the sanitizer build checks).
  char text[] = "payload";
  vesk_custom_field f = {"s", {VESK_VAL_STRING, 0, {}, 0}};
  f.value.u.string = text;
  for (int i = 0; i < 300; i++)
    vesk_surface_emit_custom(sp.s, "c", &f, 1);
}

struct pipe_channel {
  int fds[2] = {-1, -1};
  pipe_channel() {
    EXPECT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    vesk_event_channel_set(fds[1]);
  }
  ~pipe_channel() {
    vesk_event_channel_set(-1); // closes the write end
    close(fds[0]);
  }
  int bytes_waiting() {
    char buf[64];
    ssize_t n = read(fds[0], buf, sizeof buf);
    return n < 0 ? 0 : static_cast<int>(n);
  }
};

TEST(EventChannel, OneByteUntilThePollRearms) {
  surface_ptr sp;
  pipe_channel ch;
  EXPECT_TRUE(vesk_event_channel_open());
  vesk_event e = input(1);
  vesk_surface_push_event(sp.s, &e);
  vesk_surface_push_event(sp.s, &e);
  vesk_surface_emit_custom(sp.s, "c", nullptr, 0);
  EXPECT_EQ(ch.bytes_waiting(), 1);
  vesk_event_channel_rearm();
  vesk_surface_push_event(sp.s, &e);
  EXPECT_EQ(ch.bytes_waiting(), 1);
}

TEST(EventChannel, PushesFromManyThreadsWakeLispOnce) {
  surface_ptr sp;
  pipe_channel ch;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&sp, t] {
      vesk_event e = input(t);
      for (int i = 0; i < 500; i++) {
        vesk_surface_push_event(sp.s, &e);
        vesk_surface_emit_custom(sp.s, "c", nullptr, 0);
      }
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(ch.bytes_waiting(), 1);
  std::vector<vesk_queued_event> out;
  int total = 0;
  for (int32_t n; (n = pop(sp.s, out)) > 0;)
    total += n;
  EXPECT_EQ(total, 255);
}

TEST(EventChannel, NoChannelMeansNoWrite) {
  surface_ptr sp;
  vesk_event_channel_set(-1);
  EXPECT_FALSE(vesk_event_channel_open());
  vesk_event e = input(1);
  vesk_surface_push_event(sp.s, &e);
  std::vector<vesk_queued_event> out;
  EXPECT_EQ(pop(sp.s, out), 1);
}

} // namespace
