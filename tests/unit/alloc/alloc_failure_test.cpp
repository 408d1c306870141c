// SPDX-License-Identifier: GPL-3.0-or-later
// Every allocation of an operation failed in turn: the scene tables and
// streams, the immediate lists and commit, staged uploads and custom
// events.  Each failure must leave a state that works: the call answers,
// the same call made again with memory gives exactly what a clean run
// gives, and destroying everything returns every byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fail_alloc.h"
#include "module/vesk_events.h"
#include "module/vesk_surface.h"
#include "../providers/d2_test_support.h"

namespace {

using namespace d2_test;

// A call prepared in full beforehand, so that nothing but the provider
// allocates while failures are armed.
struct prepared {
  const char *method;
  std::vector<vesk_val> args;
};

void run_calls(d2_state *s, const std::vector<prepared> &calls) {
  for (const prepared &c : calls) {
    vesk_val result = {};
    char error[VESK_CALL_ERROR_SIZE];
    d2_call(s, c.method, c.args.data(), c.args.size(), &result, error, sizeof error);
    vesk_val_free(&result);
  }
}

// One operation over a fresh "vesk-2d" state (no GPU): `run` is what gets
// failed, `observe` what must match a clean run once `run` is repeated.
struct d2_case {
  const char *what;
  std::vector<prepared> setup, run;
  std::vector<double> (*observe)(d2_state *s);
};

stream scene_ops(uint32_t extra_shapes) {
  stream out;
  for (uint32_t g = 1; g <= 6; g++)
    out.op(3).u32(g).u32(g > 3 ? g - 3 : 0).u32(g).u32(1).u32(32);
  for (uint32_t id = 1; id <= 320; id++) // past the first table's load limit
    out.item(5, id, id % 7, static_cast<int32_t>(id % 3), id).u32(0);
  for (uint32_t id = 400; id < 405; id++)
    out.item(6, id, 2).u32(0).u32(0).u32(40).u32(0).u32(5).u32(5).u32(4);
  for (uint32_t id = 500; id < 503; id++)
    out.item(7, id, 1).u32(40).u32(12).u32(17);
  for (uint32_t id = 600; id < 605; id++)
    out.item(9, id, 3).u32(0x24).u32(0xff0000ffu).u32(0).u32(0);
  for (uint32_t id = 700; id < 700 + extra_shapes; id++)
    out.item(5, id).u32(32);
  for (uint32_t id = 10; id < 20; id++)
    out.op(8).u32(id);
  out.op(4).u32(5);
  return out;
}

std::vector<double> scene_shape(d2_state *s) {
  std::vector<double> out = {static_cast<double>(s->item_count),
                             static_cast<double>(s->group_count)};
  for (uint32_t id : {1u, 25u, 320u, 402u, 501u, 603u, 750u}) {
    const d2_item *item = d2_item_find(s, id);
    out.push_back(item != nullptr ? item->kind : -1);
  }
  return out;
}

// Marker sets, polylines, point ranges, group updates, circles, raw
// images and a subtree delete; the marker set is large enough to get a
// grid of its own when hit-tested.
stream more_ops() {
  stream out;
  out.op(3).u32(1).u32(0).u32(0).u32(1).u32(0);
  out.op(3).u32(2).u32(1).u32(0).u32(1).u32(0);
  out.item(12, 800).u32(0).u32(0x29).u32(260).u32(0xff0000ffu).u32(0).u32(0).u32(0).u32(1040);
  out.item(13, 801, 2).u32(0).u32(5).u32(0xff0000ffu).u32(0).u32(0);
  out.op(14).u32(800).u32(1).u32(2).u32(0);
  out.op(15).u32(3).u32(0xff).u32(0).u32(0).u32(1).u32(0);
  out.item(17, 802, 3).u32(0x47).u32(0xff0000ffu).u32(0xff0000ffu).u32(0);
  out.item(18, 803).u32(0).u32(2).u32(2).u32(0).u32(16);
  out.op(16).u32(2);
  return out;
}

std::vector<double> more_shape(d2_state *s) {
  std::vector<double> out = {static_cast<double>(s->item_count),
                             static_cast<double>(s->group_count)};
  for (uint32_t id : {800u, 801u, 802u, 803u}) {
    const d2_item *item = d2_item_find(s, id);
    out.push_back(item != nullptr ? item->kind : -1);
  }
  return out;
}

// A label or image whose text or source could not be copied stays,
// without it; so only the counts must match.
std::vector<double> lists_shape(d2_state *s) {
  return {static_cast<double>(s->shape_count), static_cast<double>(s->label_count),
          static_cast<double>(s->image_count)};
}

// Call arguments point into these, which live as long as the process.
const std::vector<float> k_floats(64, 1.0f);
const std::vector<float> k_shapes(32 * 5, 0.5f);
const std::string k_strings = "hello label./no/such/file.png";
const std::vector<uint8_t> k_pixels(16, 9);
const std::vector<uint8_t> k_scene = scene_ops(0).b;
const std::vector<uint8_t> k_bigger_scene = scene_ops(300).b;
const std::vector<uint8_t> k_more_scene = more_ops().b;
const std::vector<float> k_more_floats(1000, 1.0f);
const std::vector<uint8_t> k_more_strings(1040, 255);

prepared apply(const std::vector<uint8_t> &ops) {
  return {"scene-apply",
          {bytes(ops), fvec(k_floats),
           str(k_strings.c_str())}};
}

prepared label(const char *text) {
  return {"add-label",
          {number(1), number(2), number(12), integer(0), number(1), number(1), number(1),
           number(1), number(0), number(0), number(0), number(0), str(text), str("monospace")}};
}

prepared image() {
  return {"add-image",
          {number(0), number(0), number(4), number(4), number(0), number(1), number(0),
           number(0), number(0), number(0), bytes(k_pixels), integer(2), integer(2)}};
}

prepared apply_more() {
  return {"scene-apply", {bytes(k_more_scene), fvec(k_more_floats), bytes(k_more_strings)}};
}

prepared hit() { return {"scene-hit", {number(1), number(1)}}; }

const d2_case k_d2_cases[] = {
    {"new scene operations and hits", {}, {apply_more(), hit(), apply_more(), hit()}, more_shape},
    {"scene-apply into an empty scene", {}, {apply(k_scene)}, scene_shape},
    {"scene-apply over a full scene", {apply(k_scene)}, {apply(k_bigger_scene)}, scene_shape},
    {"lists: shapes, labels, images, commit",
     {},
     {{"clear-labels", {}},
      {"clear-images", {}},
      {"set-shapes", {fvec(k_shapes)}},
      label("one"),
      label("two"),
      label("three"),
      image(),
      {"commit", {}}},
     lists_shape},
    {"submit over committed lists",
     {label("kept"), {"submit", {fvec(k_shapes)}}},
     {label("new"), {"submit", {fvec(k_shapes)}}},
     lists_shape},
};

void no_redraw(vesk_surface *) {}

class AllocFailure : public ::testing::TestWithParam<d2_case> {
protected:
  d2_state *fresh() {
    host.version = VESK_ABI_VERSION;
    host.size = sizeof host;
    host.request_redraw = no_redraw;
    d2_state *s = d2_state_new(nullptr, &host);
    EXPECT_NE(s, nullptr);
    return s;
  }
  vesk_host_api host = {};
};

TEST_P(AllocFailure, EveryFailurePointKeepsAWorkingState) {
  const d2_case &c = GetParam();
  // A clean run: how many allocations, and what it leaves.
  d2_state *s = fresh();
  run_calls(s, c.setup);
  alloc_fail_arm(0);
  run_calls(s, c.run);
  long requests = alloc_requests();
  run_calls(s, c.run);
  std::vector<double> clean = c.observe(s);
  d2_destroy(s);
  ASSERT_GT(requests, 0);

  for (long nth = 1; nth <= requests; nth++) {
    alloc_live_reset();
    s = fresh();
    run_calls(s, c.setup);
    alloc_fail_arm(nth);
    run_calls(s, c.run);
    bool failed = alloc_failed();
    alloc_fail_arm(0);
    EXPECT_TRUE(failed) << c.what << ", allocation " << nth;
    run_calls(s, c.run);
    EXPECT_EQ(c.observe(s), clean) << c.what << ", allocation " << nth;
    d2_destroy(s);
    EXPECT_EQ(alloc_live_bytes(), 0) << c.what << ", allocation " << nth;
  }
}

INSTANTIATE_TEST_SUITE_P(D2, AllocFailure, ::testing::ValuesIn(k_d2_cases));

// ---- The surface: staged uploads and custom events ----

const vesk_provider_vtable k_plain = {VESK_ABI_VERSION, "plain", nullptr, nullptr,
                                      nullptr,          nullptr, nullptr, nullptr,
                                      nullptr,          nullptr};

TEST(AllocFailureSurface, AFailedUploadKeepsTheStagedFrame) {
  std::vector<uint8_t> small(2 * 2 * 4, 1), big(64 * 64 * 4, 2);
  for (long nth = 1; nth <= 3; nth++) {
    alloc_live_reset();
    vesk_surface *s = vesk_surface_alloc(&k_plain);
    ASSERT_TRUE(abi_upload_pixels(s, small.data(), 2, 2, 0, 1));
    alloc_fail_arm(nth);
    bool took = abi_upload_pixels(s, big.data(), 64, 64, 0, 1);
    bool failed = alloc_failed();
    alloc_fail_arm(0);
    if (failed) {
      EXPECT_FALSE(took);
      EXPECT_EQ(s->staged_width, 2);
      EXPECT_EQ(s->staged_seq, 1u);
      EXPECT_EQ(s->staged_front.data[0], 1);
    }
    ASSERT_TRUE(abi_upload_pixels(s, big.data(), 64, 64, 0, 1));
    EXPECT_EQ(s->staged_width, 64);
    EXPECT_EQ(s->staged_front.data[0], 2);
    vesk_surface_release(s);
    EXPECT_EQ(alloc_live_bytes(), 0) << nth;
  }
}

TEST(AllocFailureSurface, CustomPayloadsThatCannotBeCopiedArriveEmpty) {
  char text[] = "text";
  float floats[] = {1, 2};
  uint8_t raw[] = {1, 2, 3};
  vesk_custom_field fields[3] = {};
  fields[0].name = "s";
  fields[0].value = {VESK_VAL_STRING, 0, {}, 0};
  fields[0].value.u.string = text;
  fields[1].name = "f";
  fields[1].value = {VESK_VAL_FLOAT_VECTOR, 0, {}, 2};
  fields[1].value.u.floats = floats;
  fields[2].name = "b";
  fields[2].value = {VESK_VAL_BYTES, 0, {}, 3};
  fields[2].value.u.bytes = raw;
  for (long nth = 1; nth <= 3; nth++) {
    alloc_live_reset();
    vesk_surface *s = vesk_surface_alloc(&k_plain);
    alloc_fail_arm(nth);
    vesk_surface_emit_custom(s, "ev", fields, 3);
    alloc_fail_arm(0);
    vesk_queued_event out[2];
    ASSERT_EQ(vesk_surface_pop_events(s, out, 2), 1);
    ASSERT_EQ(out[0].custom_count, 3);
    for (int i = 0; i < 3; i++) {
      const vesk_val &v = out[0].custom_values[i];
      EXPECT_EQ(v.type, fields[i].value.type) << nth;
      if (i == nth - 1) {
        EXPECT_EQ(v.u.ptr, nullptr) << nth;
        EXPECT_EQ(v.length, 0) << nth;
      } else {
        EXPECT_NE(v.u.ptr, nullptr) << nth;
      }
    }
    vesk_queued_event_free(&out[0]);
    vesk_surface_release(s);
    EXPECT_EQ(alloc_live_bytes(), 0) << nth;
  }
}

} // namespace
