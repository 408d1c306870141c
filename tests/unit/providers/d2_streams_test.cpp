// SPDX-License-Identifier: GPL-3.0-or-later
// The two byte streams: every scene opcode and meta record, every bounds
// check with its message, and what a failing call leaves behind.

#include <cstring>

#include "d2_test_support.h"

namespace {

using namespace d2_test;

constexpr float k_byte = 1.0f / 255.0f;

std::vector<float> iota(size_t n, float first = 1.0f) {
  std::vector<float> f(n);
  for (size_t i = 0; i < n; i++)
    f[i] = first + static_cast<float>(i);
  return f;
}

TEST_F(D2, EmptySceneStreamSelectsSceneModeAndCountsARevision) {
  s->scene_mode = 0;
  expect_ok(apply(stream()));
  EXPECT_EQ(s->scene_mode, 1);
  EXPECT_EQ(s->scene_revision, 1u);
  EXPECT_EQ(g_redraws, 1);
  // Any other type reads as an empty stream and empty pools.
  expect_ok(call("scene-apply", {nil(), integer(3), sym("x")}));
  EXPECT_EQ(s->scene_revision, 2u);
}

TEST_F(D2, BackgroundShapeShadowAndImageOpcodes) {
  stream ops;
  ops.op(2).u32(1);
  ops.item(5, 10, 3, -2, 7).u32(0);
  ops.item(10, 11).u32(0x80402010).u32(4);
  ops.item(7, 12, 0, 1, 2).u32(0).u32(3).u32(5);
  ops.item(7, 13).u32(0).u32(8).u32(0);
  expect_ok(apply(ops, iota(40), "xxxa.png"));
  EXPECT_EQ(s->background_set, 1);
  EXPECT_EQ(s->background[0], 2.0f);
  EXPECT_EQ(s->background[3], 5.0f);
  EXPECT_EQ(s->group_revision, 1u);

  d2_item *shape = d2_item_find(s, 10);
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->kind, D2_KIND_SHAPE);
  EXPECT_EQ(shape->group, 3u);
  EXPECT_EQ(shape->layer, -2);
  EXPECT_EQ(shape->order, 7u);
  EXPECT_EQ(std::memcmp(d2_item_shape(s, shape)->f, iota(32).data(), sizeof(d2_cmd)), 0);

  d2_item *shadow = d2_item_find(s, 11);
  ASSERT_NE(shadow, nullptr);
  const float *f = d2_item_shape(s, shadow)->f;
  EXPECT_EQ(f[0], 9.0f);
  EXPECT_EQ(f[1], 5.0f);
  EXPECT_EQ(f[4], 8.0f);
  EXPECT_EQ(f[5], 9.0f);
  EXPECT_EQ(f[6], 10.0f);
  EXPECT_EQ(f[9], 11.0f);
  EXPECT_EQ(f[12], 0x10 * k_byte);
  EXPECT_EQ(f[15], 0x80 * k_byte);
  EXPECT_EQ(f[7], 0.0f);
  EXPECT_EQ(f[20], 0.0f);

  d2_item *image = d2_item_find(s, 12);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->kind, D2_KIND_IMAGE);
  EXPECT_STREQ(d2_item_image(s, image)->source, "a.png");
  EXPECT_EQ(d2_item_image(s, image)->key, d2_fnv1a(reinterpret_cast<const uint8_t *>("a.png"), 5));
  EXPECT_EQ(d2_item_image(s, image)->raw, 0);
  EXPECT_EQ(d2_item_image(s, image)->x, 1.0f);
  EXPECT_EQ(d2_item_image(s, image)->opacity, 6.0f);
  EXPECT_EQ(d2_item_image(s, image)->clip[0], 7.0f);
  EXPECT_EQ(d2_item_image(s, image)->clip[3], 10.0f);
  // An empty path is an image item too, keyed by the bare offset basis.
  d2_item *empty = d2_item_find(s, 13);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(d2_item_image(s, empty)->source, "");
  EXPECT_EQ(d2_item_image(s, empty)->key, k_d2_fnv_basis);
}

TEST_F(D2, RectangleOpcodeReadsOnlyTheFloatsItsFlagsAsk) {
  struct rect {
    uint32_t flags;
    std::vector<float> floats;
    float kind, radius, width, fill_r, stroke_r, clip_w;
  };
  const rect cases[] = {
      {0x21, {1, 2, 3, 4, 0}, 1, 0, 0, 0x11 * k_byte, 0, 0},
      {0x21, {1, 2, 3, 4, 4}, 2, 4, 0, 0x11 * k_byte, 0, 0},
      {0x20, {1, 2, 3, 4, 4}, 2, 4, 0, 0, 0, 0},
      {0x42, {1, 2, 3, 4, 1.5f}, 1, 0, 1.5f, 0, 0x22 * k_byte, 0},
      {0x67, {1, 2, 3, 4, 6, 2, 10, 11, 12, 13}, 2, 6, 2, 0x11 * k_byte, 0x22 * k_byte, 12},
      {0x98, {1, 2, 3, 4}, 1, 0, 0, 0, 0, 0},
  };
  for (const rect &c : cases) {
    expect_ok(apply(stream().item(9, 1).u32(c.flags).u32(0xff000011).u32(0x00000022).u32(0), c.floats));
    const float *f = d2_item_shape(s, d2_item_find(s, 1))->f;
    EXPECT_EQ(f[0], c.kind) << c.flags;
    EXPECT_EQ(f[1], 1.0f);
    EXPECT_EQ(f[4], 4.0f);
    EXPECT_EQ(f[9], c.radius) << c.flags;
    EXPECT_EQ(f[10], c.width) << c.flags;
    EXPECT_EQ(f[12], c.fill_r) << c.flags;
    EXPECT_EQ(f[15], (c.flags & 1) ? 1.0f : 0.0f);
    EXPECT_EQ(f[16], c.stroke_r) << c.flags;
    EXPECT_EQ(f[22], c.clip_w) << c.flags;
    // One float fewer than the flags need is out of bounds.
    std::vector<float> short_pool(c.floats.begin(), c.floats.end() - 1);
    expect_fail(apply(stream().item(9, 1).u32(c.flags).u32(0).u32(0).u32(0), short_pool),
                "scene-apply float offset out of bounds");
  }
}

TEST_F(D2, TextOpcodesFillTheLabelFromFloatsAndStrings) {
  std::string pool = "hello" + std::string(200, 'F');
  std::vector<float> f = iota(11);
  stream full;
  full.item(6, 1, 2, 3, 4).u32(0x21).u32(7).u32(0).u32(0).u32(5).u32(5).u32(200);
  expect_ok(apply(full, f, pool));
  const d2_label &a = *d2_item_label(s, d2_item_find(s, 1));
  EXPECT_EQ(a.align, 0x21);
  EXPECT_EQ(a.flags, 7u);
  EXPECT_EQ(a.x, 1.0f);
  EXPECT_EQ(a.size, 3.0f);
  EXPECT_EQ(a.color[0], 4.0f);
  EXPECT_EQ(a.color[3], 7.0f);
  EXPECT_EQ(a.clip[0], 8.0f);
  EXPECT_EQ(a.clip[3], 11.0f);
  EXPECT_STREQ(a.text, "hello");
  EXPECT_EQ(std::string(a.family), std::string(127, 'F'));

  // Compact: flags 5 reads 3 floats and has no clip; with bit 24 it reads
  // 7 and the bit is not kept.
  for (uint32_t flags : {5u, 5u | (1u << 24)}) {
    bool clip = flags != 5u;
    std::vector<float> g = iota(clip ? 7 : 3, 20);
    stream compact;
    compact.item(11, 2).u32(1).u32(flags).u32(0x000000ff).u32(0).u32(1).u32(3).u32(0).u32(0);
    expect_ok(apply(compact, g, pool));
    const d2_label &b = *d2_item_label(s, d2_item_find(s, 2));
    EXPECT_EQ(b.flags, 5u);
    EXPECT_EQ(b.color[0], 1.0f);
    EXPECT_EQ(b.color[3], 0.0f);
    EXPECT_EQ(b.x, 20.0f);
    EXPECT_EQ(b.size, 22.0f);
    EXPECT_EQ(b.clip[2], clip ? 25.0f : 0.0f);
    EXPECT_STREQ(b.text, "ell");
    EXPECT_STREQ(b.family, "");
    if (!clip) {
      expect_fail(apply(compact, iota(2), pool), "scene-apply float offset out of bounds");
    } else {
      expect_fail(apply(compact, iota(6), pool), "scene-apply float offset out of bounds");
    }
  }
}

TEST_F(D2, SceneStreamRefusalsCarryTheirMessages) {
  const char *truncated = "Truncated scene-apply opcode stream";
  const char *floats_oob = "scene-apply float offset out of bounds";
  const char *strings_oob = "scene-apply string offset out of bounds";
  struct bad {
    stream ops;
    size_t float_count;
    std::string strings;
    std::string message;
  };
  std::vector<bad> cases = {
      {stream().op(0), 0, "", "Unknown scene opcode: 0"},
      {stream().op(22), 0, "", "Unknown scene opcode: 22"},
      {stream().op(255), 0, "", "Unknown scene opcode: 255"},
      {stream().op(2).op(0).op(0).op(0), 8, "", truncated},
      {stream().op(4).u32(1).op(3), 8, "", truncated},
      {stream().item(6, 1), 11, "", truncated},
      {stream().op(2).u32(1), 4, "", floats_oob},
      {stream().op(2).u32(0xfffffffd), 4, "", floats_oob},
      {stream().item(5, 1).u32(1), 32, "", floats_oob},
      {stream().op(3).u32(1).u32(0).u32(0).u32(1).u32(1), 8, "", floats_oob},
      {stream().item(10, 1).u32(0).u32(0), 6, "", floats_oob},
      {stream().item(7, 1).u32(0).u32(2).u32(3), 10, "abcd", strings_oob},
      {stream().item(7, 1).u32(0).u32(0xffffffff).u32(0xffffffff), 10, "abcd", strings_oob},
      {stream().item(6, 1).u32(0).u32(0).u32(0).u32(0).u32(4).u32(4).u32(1), 11, "abcd", strings_oob},
      {stream().item(11, 1).u32(0).u32(0).u32(0).u32(0).u32(5).u32(0).u32(0).u32(0), 3, "abcd", strings_oob},
  };
  for (bad &c : cases) {
    reply r = apply(c.ops, std::vector<float>(c.float_count, 0.0f), c.strings);
    expect_fail(r, c.message);
  }
  EXPECT_EQ(s->item_count, 0u);
  EXPECT_EQ(s->group_count, 0u);
  EXPECT_EQ(s->scene_revision, 0u);
  EXPECT_EQ(s->scene_mode, 0);
  EXPECT_EQ(g_redraws, 0);
  // A string range that ends exactly at the pool's end is inside it.
  expect_ok(apply(stream().item(7, 1).u32(0).u32(2).u32(2), std::vector<float>(10), "abcd"));
  EXPECT_STREQ(d2_item_image(s, d2_item_find(s, 1))->source, "cd");
}

TEST_F(D2, AFailingSceneCallKeepsWhatRanBeforeTheFailure) {
  expect_ok(apply(stream().item(5, 1).u32(0), std::vector<float>(32)));
  uint64_t scene = s->scene_revision, structure = s->structure_revision;
  s->scene_mode = 0;
  // Item 2 is stored, item 1 deleted, then the cut-short background fails
  // and does nothing.
  stream ops = stream().item(5, 2).u32(0).op(8).u32(1).op(2).op(0).op(0).op(0);
  expect_fail(apply(ops, std::vector<float>(32)), "Truncated scene-apply opcode stream");
  EXPECT_NE(d2_item_find(s, 2), nullptr);
  EXPECT_EQ(d2_item_find(s, 1), nullptr);
  EXPECT_EQ(s->background_set, 0);
  EXPECT_EQ(s->scene_revision, scene);
  EXPECT_EQ(s->structure_revision, structure);
  EXPECT_EQ(s->scene_mode, 0);
  EXPECT_EQ(g_redraws, 1);
}

TEST_F(D2, SubmitFrameBuildsLabelsAndImagesAndCommitsThemWhole) {
  std::string pool = "text" "Sans" "/img.png";
  stream meta;
  meta.op(1).u32(0x11).u32(3u | (1u << 24)).u32(0xff0000ff).u32(0).u32(0).u32(4).u32(4).u32(4);
  meta.op(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
  meta.op(2).u32(1).u32(7).u32(8).u32(8);
  meta.op(2).u32(0).u32(0).u32(8).u32(8);
  std::vector<float> shapes(70, 2.0f);
  std::vector<float> f = iota(17);
  s->scene_mode = 1;
  reply r = call("submit-frame", {fvec(shapes), bytes(meta.b), fvec(f), str(pool)});
  expect_ok(r);
  EXPECT_EQ(s->scene_mode, 0);
  EXPECT_EQ(s->commit_revision, 1u);
  EXPECT_EQ(g_redraws, 1);
  EXPECT_EQ(s->shape_count, 2u);
  ASSERT_EQ(s->label_count, 1); // the empty text is skipped
  const d2_label &l = s->labels[0];
  EXPECT_EQ(l.align, 0x11);
  EXPECT_EQ(l.flags, 3u);
  EXPECT_EQ(l.color[0], 1.0f);
  EXPECT_EQ(l.color[1], 0.0f);
  EXPECT_EQ(l.color[3], 1.0f);
  EXPECT_EQ(l.x, 1.0f);
  EXPECT_EQ(l.size, 3.0f);
  EXPECT_EQ(l.clip[0], 4.0f);
  EXPECT_EQ(l.clip[3], 7.0f);
  EXPECT_STREQ(l.text, "text");
  EXPECT_STREQ(l.family, "Sans");
  ASSERT_EQ(s->image_count, 2);
  const d2_image &a = s->images[0];
  EXPECT_EQ(a.x, 8.0f);
  EXPECT_EQ(a.opacity, 13.0f);
  EXPECT_EQ(a.clip[0], 14.0f);
  EXPECT_EQ(a.clip[3], 17.0f);
  EXPECT_STREQ(a.source, "/img.png");
  EXPECT_EQ(a.key, d2_fnv1a(reinterpret_cast<const uint8_t *>("/img.png"), 8));
  EXPECT_EQ(s->images[1].clip[2], 0.0f);

  // The pending lists were not touched: "commit" brings them back.
  EXPECT_EQ(s->pending_label_count, 0);
  expect_ok(call("commit"));
  EXPECT_EQ(s->label_count, 0);
  EXPECT_EQ(s->image_count, 0);
  expect_ok(call("submit-frame", {nil(), nil(), nil(), nil()}));
  EXPECT_EQ(s->shape_count, 0u);
  EXPECT_EQ(s->commit_revision, 3u);
}

TEST_F(D2, SubmitFrameIsAllOrNothing) {
  ASSERT_TRUE(call("submit-frame", {fvec(std::vector<float>(32, 1.0f)), nil(), nil(), nil()}).ok);
  const char *floats_oob = "submit-frame float offset out of bounds";
  const char *strings_oob = "submit-frame string offset out of bounds";
  const char *truncated = "Truncated submit-frame meta stream";
  struct bad {
    stream meta;
    size_t float_count;
    std::string message;
  };
  std::vector<bad> cases = {
      {stream().op(0), 0, "Unknown submit-frame meta opcode: 0"},
      {stream().op(2).u32(0).u32(0).u32(0).u32(1).op(3), 6, "Unknown submit-frame meta opcode: 3"},
      {stream().op(1).u32(0), 3, truncated},
      {stream().op(2).u32(0).u32(0).u32(0), 6, truncated},
      {stream().op(1).u32(0).u32(1u << 24).u32(0).u32(0).u32(0).u32(1).u32(0).u32(0), 6, floats_oob},
      {stream().op(1).u32(0).u32(0).u32(0).u32(0xffffffff).u32(0).u32(1).u32(0).u32(0), 6, floats_oob},
      {stream().op(2).u32(1).u32(0).u32(0).u32(1), 9, floats_oob},
      {stream().op(2).u32(0).u32(0).u32(4).u32(1), 6, strings_oob},
      {stream().op(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(1).u32(2).u32(3), 3, strings_oob},
  };
  std::string pool = "abcd";
  for (bad &c : cases) {
    std::vector<float> f(c.float_count);
    reply r = call("submit-frame", {fvec(std::vector<float>(64, 3.0f)), bytes(c.meta.b), fvec(f), str(pool)});
    expect_fail(r, c.message);
  }
  expect_fail(call("submit-frame", {str("x"), nil(), nil(), nil()}),
              "submit-frame shapes must be a float vector");
  EXPECT_EQ(s->shape_count, 1u);
  EXPECT_EQ(s->shapes[0].f[0], 1.0f);
  EXPECT_EQ(s->commit_revision, 1u);
  EXPECT_EQ(g_redraws, 1);
  // A source ending exactly at the pool's end is accepted.
  stream edge = stream().op(2).u32(0).u32(0).u32(3).u32(1);
  expect_ok(call("submit-frame", {nil(), bytes(edge.b), fvec(std::vector<float>(6)), str(pool)}));
  EXPECT_STREQ(s->images[0].source, "d");
}

TEST_F(D2, SubmitFrameSkipsRecordsBeyondItsLimits) {
  stream meta;
  for (int i = 0; i < 5000; i++)
    meta.op(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(1).u32(0).u32(0);
  for (int i = 0; i < 600; i++)
    meta.op(2).u32(0).u32(0).u32(0).u32(1);
  std::string pool = "a";
  expect_ok(call("submit-frame", {nil(), bytes(meta.b), fvec(std::vector<float>(6)), str(pool)}));
  EXPECT_EQ(s->label_count, 4096);
  EXPECT_EQ(s->image_count, 512);
}

} // namespace
