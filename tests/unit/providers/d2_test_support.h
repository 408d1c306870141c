// SPDX-License-Identifier: GPL-3.0-or-later
// What the "vesk-2d" tests share: call values over test-owned memory, a
// state without a GPU object behind a host table that counts redraw
// requests, and a little-endian writer for the two byte streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/vesk_gpu.h"
#include "providers/vesk_d2.h"

namespace d2_test {

inline vesk_val nil() { return vesk_val{VESK_VAL_NIL, 0, {}, 0}; }
inline vesk_val integer(int64_t v) {
  vesk_val x = {VESK_VAL_INTEGER, 0, {}, 0};
  x.u.integer = v;
  return x;
}
inline vesk_val number(double v) {
  vesk_val x = {VESK_VAL_FLOAT, 0, {}, 0};
  x.u.number = v;
  return x;
}
inline vesk_val str(const std::string &s) {
  vesk_val x = {VESK_VAL_STRING, 0, {}, static_cast<int64_t>(s.size())};
  x.u.ptr = const_cast<char *>(s.c_str());
  return x;
}
inline vesk_val sym(const std::string &s) {
  vesk_val x = {VESK_VAL_SYMBOL, 0, {}, static_cast<int64_t>(s.size())};
  x.u.ptr = const_cast<char *>(s.c_str());
  return x;
}
// Literals point at static storage, so values made from them never dangle.
inline vesk_val str(const char *s) {
  vesk_val x = {VESK_VAL_STRING, 0, {}, static_cast<int64_t>(std::strlen(s))};
  x.u.ptr = const_cast<char *>(s);
  return x;
}
inline vesk_val sym(const char *s) {
  vesk_val x = {VESK_VAL_SYMBOL, 0, {}, static_cast<int64_t>(std::strlen(s))};
  x.u.ptr = const_cast<char *>(s);
  return x;
}
inline vesk_val bytes(const std::vector<uint8_t> &b) {
  vesk_val x = {VESK_VAL_BYTES, 0, {}, static_cast<int64_t>(b.size())};
  x.u.ptr = const_cast<uint8_t *>(b.data());
  return x;
}
inline vesk_val fvec(const std::vector<float> &f) {
  vesk_val x = {VESK_VAL_FLOAT_VECTOR, 0, {}, static_cast<int64_t>(f.size())};
  x.u.ptr = const_cast<float *>(f.data());
  return x;
}

// A byte stream: an opcode, then 32-bit little-endian fields.
struct stream {
  std::vector<uint8_t> b;
  stream &op(uint8_t code) {
    b.push_back(code);
    return *this;
  }
  stream &u32(uint32_t v) {
    for (int i = 0; i < 4; i++)
      b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  // Item header: id, group, layer, order.
  stream &item(uint8_t code, uint32_t id, uint32_t group = 0, int32_t layer = 0,
               uint32_t order = 0) {
    return op(code).u32(id).u32(group).u32(static_cast<uint32_t>(layer)).u32(order);
  }
};

struct reply {
  bool ok;
  vesk_val value;
  std::string message;
};

inline int g_redraws = 0;
inline void count_redraw(vesk_surface *) { g_redraws++; }

class D2 : public ::testing::Test {
protected:
  void SetUp() override {
    g_redraws = 0;
    host = {};
    host.version = VESK_ABI_VERSION;
    host.size = sizeof host;
    host.request_redraw = count_redraw;
    s = d2_state_new(nullptr, &host);
    ASSERT_NE(s, nullptr);
  }
  void TearDown() override { d2_destroy(s); }
  reply call(const char *method, std::vector<vesk_val> args = {}) {
    reply r = {};
    char error[VESK_CALL_ERROR_SIZE] = "unset";
    r.ok = d2_call(s, method, args.data(), args.size(), &r.value, error, sizeof error);
    r.message = error;
    if (r.value.type == VESK_VAL_FLOAT_VECTOR && r.value.owned != 0) {
      floats.assign(r.value.u.floats, r.value.u.floats + r.value.length);
      vesk_val_free(&r.value);
      r.value.type = VESK_VAL_FLOAT_VECTOR;
    }
    return r;
  }
  reply apply(const stream &ops, const std::vector<float> &f = {}, const std::string &strings = "") {
    op_bytes = ops.b;
    float_pool = f;
    string_pool.assign(strings.begin(), strings.end());
    return call("scene-apply", {bytes(op_bytes), fvec(float_pool), bytes(string_pool)});
  }
  // What a renderer leaves after drawing the built scene, every item with
  // a row: the state in which updates may be patches.
  void mark_built() {
    for (uint32_t i = 0; i < s->item_capacity; i++)
      if (s->items[i].used)
        s->items[i].row = static_cast<int32_t>(i);
    s->scene_built = 1;
    s->drawn_revision = s->scene_revision;
    s->built_structure_revision = s->structure_revision;
    s->built_group_revision = s->group_revision;
    s->built_patch_revision = s->patch_revision;
  }
  // Sets a group's two scales and its keep-strokes flag as a scene update
  // would, telling the renderer that groups moved.
  void scale_group(uint32_t id, float sx, float sy, bool keep = false) {
    std::lock_guard<std::mutex> hold(s->lock);
    d2_group *g = d2_group_find(s, id);
    ASSERT_NE(g, nullptr);
    g->scale = sx;
    g->scale_y = sy;
    g->keep_strokes = keep ? 1 : 0;
    s->group_revision++;
    s->scene_revision++;
  }
  vesk_host_api host;
  d2_state *s = nullptr;
  std::vector<float> floats; // the last float-vector result
  std::vector<uint8_t> op_bytes, string_pool;
  std::vector<float> float_pool;
};

// A state that draws: made by d2_create on this thread's context of the
// headless GPU device, with the surface state `state` answers.
class D2Drawn : public D2 {
protected:
  vesk_gpu_context gpu{};
  void create_drawn(void (*state)(vesk_surface *, vesk_surface_state *)) {
    host = {};
    host.version = VESK_ABI_VERSION;
    host.size = sizeof host;
    host.request_redraw = count_redraw;
    host.get_surface_state = state;
    ASSERT_TRUE(vesk_gpu_device_init_headless());
    ASSERT_TRUE(vesk_gpu_thread_attach(0, &gpu));
    s = static_cast<d2_state *>(d2_create(nullptr, &host, &gpu, ""));
    ASSERT_NE(s, nullptr);
  }
  void TearDown() override {
    d2_destroy(s);
    s = nullptr;
    vesk_gpu_thread_detach(&gpu);
  }
};

inline void expect_ok(const reply &r) {
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.value.type, VESK_VAL_BOOL);
  EXPECT_EQ(r.value.u.boolean, 1);
}

inline void expect_fail(const reply &r, const std::string &message) {
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, message);
}

} // namespace d2_test
