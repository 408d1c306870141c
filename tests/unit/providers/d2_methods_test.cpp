// SPDX-License-Identifier: GPL-3.0-or-later
// The "vesk-2d" dispatcher and the immediate-list methods, driven through
// d2_call with call values as the module passes them.

#include <cmath>
#include <cstring>

#include "core/vesk_dispatch.h"
#include "d2_test_support.h"

namespace {

using namespace d2_test;

std::vector<float> commands(size_t n, float first) {
  std::vector<float> f(n * 32);
  for (size_t i = 0; i < f.size(); i++)
    f[i] = first + static_cast<float>(i);
  return f;
}

std::vector<vesk_val> label_args(const char *text) {
  std::vector<vesk_val> a;
  for (int i = 1; i <= 12; i++)
    a.push_back(number(i));
  a.push_back(str(text));
  return a;
}

std::vector<vesk_val> image_args(vesk_val source) {
  std::vector<vesk_val> a;
  for (int i = 1; i <= 10; i++)
    a.push_back(number(i));
  a.push_back(source);
  return a;
}

TEST_F(D2, DispatcherRefusesNullNamesAndUnknownMethods) {
  char error[64] = "unset";
  vesk_val result = {};
  EXPECT_FALSE(d2_call(s, nullptr, nullptr, 0, &result, error, sizeof error));
  EXPECT_STREQ(error, "");
  EXPECT_FALSE(d2_call(nullptr, "commit", nullptr, 0, &result, error, sizeof error));
  expect_fail(call("Commit"), "Unknown vesk-2d method: Commit");
  // Messages are cut to the caller's buffer.
  char small[8];
  EXPECT_FALSE(d2_call(s, "no-such-method", nullptr, 0, &result, small, sizeof small));
  EXPECT_STREQ(small, "Unknown");
}

TEST_F(D2, UsageMessagesComeBeforeAnyChange) {
  struct usage {
    const char *method;
    size_t nargs;
    const char *message;
  };
  const usage cases[] = {
      {"submit-frame", 3, "submit-frame requires (shapes-fvec meta-ops meta-fvec strings)"},
      {"scene-apply", 2, "scene-apply requires (ops-bytes float-vec strings-bytes)"},
      {"measure-text", 1, "measure-text requires (text size [family flags])"},
      {"submit", 0, "vesk-2d submit requires float vector"},
      {"set-shapes", 0, "vesk-2d set-shapes requires float vector"},
      {"add-label", 12, "add-label requires (x y size align r g b a cx cy cw ch text [family flags])"},
      {"add-image", 10, "add-image requires (x y w h radius opacity cx cy cw ch source [img_w img_h])"},
  };
  for (const usage &c : cases) {
    std::vector<vesk_val> args(c.nargs, nil());
    expect_fail(call(c.method, args), c.message);
  }
  EXPECT_EQ(s->commit_revision, 0u);
  EXPECT_EQ(s->scene_revision, 0u);
  EXPECT_EQ(g_redraws, 0);
}

TEST_F(D2, SetShapesKeepsWholeCommandsAndRefusesOtherTypes) {
  std::vector<float> seventy = commands(2, 1.0f);
  seventy.resize(70, 99.0f);
  expect_ok(call("set-shapes", {fvec(seventy)}));
  ASSERT_EQ(s->pending_shape_count, 2u);
  EXPECT_EQ(std::memcmp(s->pending_shapes, seventy.data(), 64 * sizeof(float)), 0);
  EXPECT_EQ(g_redraws, 0);
  EXPECT_EQ(s->shape_count, 0u);

  const char *type = "vesk-2d shapes argument must be a float vector (32 floats/cmd)";
  expect_fail(call("set-shapes", {str("abc")}), type);
  expect_fail(call("submit", {integer(3)}), type);
  EXPECT_EQ(s->pending_shape_count, 2u);

  expect_ok(call("set-shapes", {fvec(std::vector<float>(31, 1.0f))}));
  EXPECT_EQ(s->pending_shape_count, 0u);
  EXPECT_EQ(s->pending_shapes, nullptr);
  expect_ok(call("set-shapes", {fvec(seventy)}));
  expect_ok(call("set-shapes", {nil()}));
  EXPECT_EQ(s->pending_shape_count, 0u);
}

TEST_F(D2, CommitCopiesEveryPendingListAndCountsARevision) {
  std::vector<float> shapes = commands(3, 0.0f);
  expect_ok(call("set-shapes", {fvec(shapes)}));
  expect_ok(call("add-label", label_args("hello")));
  std::vector<uint8_t> pixels(16, 7);
  std::vector<vesk_val> raw = image_args(bytes(pixels));
  raw.push_back(integer(2));
  raw.push_back(integer(2));
  expect_ok(call("add-image", raw));
  s->scene_mode = 1;

  expect_ok(call("commit"));
  EXPECT_EQ(s->scene_mode, 0);
  EXPECT_EQ(s->commit_revision, 1u);
  EXPECT_EQ(g_redraws, 1);
  ASSERT_EQ(s->shape_count, 3u);
  EXPECT_NE(s->shapes, s->pending_shapes);
  EXPECT_EQ(std::memcmp(s->shapes, shapes.data(), shapes.size() * sizeof(float)), 0);
  ASSERT_EQ(s->label_count, 1);
  EXPECT_STREQ(s->labels[0].text, "hello");
  EXPECT_NE(s->labels[0].text, s->pending_labels[0].text);
  ASSERT_EQ(s->image_count, 1);
  EXPECT_NE(s->images[0].pixels, s->pending_images[0].pixels);
  EXPECT_EQ(std::memcmp(s->images[0].pixels, pixels.data(), 16), 0);

  // Clearing pending lists leaves the committed ones; committing again
  // commits what is pending now.
  expect_ok(call("clear-labels"));
  expect_ok(call("clear-images"));
  EXPECT_EQ(s->pending_label_capacity, 0);
  EXPECT_EQ(s->label_count, 1);
  EXPECT_EQ(s->image_count, 1);
  expect_ok(call("commit"));
  EXPECT_EQ(s->commit_revision, 2u);
  EXPECT_EQ(s->label_count, 0);
  EXPECT_EQ(s->image_count, 0);
  EXPECT_EQ(s->shape_count, 3u);
}

TEST_F(D2, SubmitWithNilCommitsNoShapesButThePendingLabelsAndImages) {
  expect_ok(call("set-shapes", {fvec(commands(1, 0.0f))}));
  expect_ok(call("add-label", label_args("a")));
  expect_ok(call("add-image", image_args(str("/tmp/x.png"))));
  expect_ok(call("submit", {nil()}));
  EXPECT_EQ(s->shape_count, 0u);
  EXPECT_EQ(s->pending_shape_count, 0u);
  EXPECT_EQ(s->label_count, 1);
  EXPECT_EQ(s->image_count, 1);
  EXPECT_EQ(s->commit_revision, 1u);
  EXPECT_EQ(g_redraws, 1);

  expect_ok(call("submit", {fvec(commands(2, 5.0f))}));
  EXPECT_EQ(s->shape_count, 2u);
  EXPECT_EQ(s->pending_shape_count, 2u);
  EXPECT_NE(s->shapes, s->pending_shapes);
  EXPECT_EQ(s->shapes[1].f[0], 5.0f + 32.0f);
}

TEST_F(D2, AddLabelFillsEveryFieldAndReadsTextsSafely) {
  std::vector<vesk_val> a = label_args("caption");
  std::string family(200, 'f');
  a.push_back(str(family));
  a.push_back(number(9.7));
  expect_ok(call("add-label", a));
  ASSERT_EQ(s->pending_label_count, 1);
  const d2_label &l = s->pending_labels[0];
  EXPECT_EQ(l.x, 1.0f);
  EXPECT_EQ(l.y, 2.0f);
  EXPECT_EQ(l.size, 3.0f);
  EXPECT_EQ(l.align, 4);
  EXPECT_EQ(l.color[0], 5.0f);
  EXPECT_EQ(l.color[3], 8.0f);
  EXPECT_EQ(l.clip[0], 9.0f);
  EXPECT_EQ(l.clip[3], 12.0f);
  EXPECT_EQ(l.flags, 9u);
  EXPECT_EQ(l.group_slot, 0);
  EXPECT_STREQ(l.text, "caption");
  EXPECT_EQ(std::string(l.family), std::string(127, 'f'));

  // A symbol's name is a text; bytes are read up to their length or first
  // NUL, never past it; a whole number beyond 32 bits saturates.
  std::vector<vesk_val> b = label_args("");
  b[3] = number(1e20);
  b[12] = sym("name");
  b.push_back(nil());
  expect_ok(call("add-label", b));
  std::vector<uint8_t> unterminated = {'a', 'b', 'c'};
  b[3] = number(NAN);
  b[12] = bytes(unterminated);
  b[13] = integer(5);
  expect_ok(call("add-label", b));
  std::vector<uint8_t> with_nul = {'x', 0, 'y'};
  b[12] = bytes(with_nul);
  expect_ok(call("add-label", b));
  ASSERT_EQ(s->pending_label_count, 4);
  EXPECT_STREQ(s->pending_labels[1].text, "name");
  EXPECT_EQ(s->pending_labels[1].align, INT32_MAX);
  EXPECT_STREQ(s->pending_labels[1].family, "");
  EXPECT_STREQ(s->pending_labels[2].text, "abc");
  EXPECT_EQ(s->pending_labels[2].align, 0);
  EXPECT_STREQ(s->pending_labels[2].family, "");
  EXPECT_STREQ(s->pending_labels[3].text, "x");

  // No text, an empty text or another type add nothing and still succeed.
  for (vesk_val v : {str(""), integer(1), nil(), bytes({})}) {
    std::vector<vesk_val> c = label_args("");
    c[12] = v;
    expect_ok(call("add-label", c));
  }
  EXPECT_EQ(s->pending_label_count, 4);
}

TEST_F(D2, PendingListsStopAtTheirLimitsAndGrowByDoubling) {
  for (int i = 0; i < 5000; i++)
    ASSERT_TRUE(call("add-label", label_args("x")).ok);
  expect_ok(call("clear-labels"));
  for (int i = 0; i < 4097; i++) {
    reply r = call("add-label", label_args("y"));
    ASSERT_TRUE(r.ok);
    if (i == 31) {
      EXPECT_EQ(s->pending_label_capacity, 32);
    }
    if (i == 32) {
      EXPECT_EQ(s->pending_label_capacity, 64);
    }
  }
  EXPECT_EQ(s->pending_label_count, 4096);
  EXPECT_EQ(s->pending_label_capacity, 4096);

  for (int i = 0; i < 513; i++) {
    ASSERT_TRUE(call("add-image", image_args(str("/p"))).ok);
    if (i == 15) {
      EXPECT_EQ(s->pending_image_capacity, 16);
    }
    if (i == 16) {
      EXPECT_EQ(s->pending_image_capacity, 32);
    }
  }
  EXPECT_EQ(s->pending_image_count, 512);
}

TEST_F(D2, AddImageTellsRawFromFileImagesAndKeysThem) {
  std::vector<uint8_t> fifteen(15, 3), sixteen(16, 3), seventeen(17, 3);
  auto raw = [&](vesk_val source, vesk_val w, vesk_val h) {
    std::vector<vesk_val> a = image_args(source);
    a.push_back(w);
    a.push_back(h);
    return call("add-image", a);
  };
  const char *too_small = "add-image raw RGBA buffer too small";
  expect_fail(raw(bytes(fifteen), integer(2), integer(2)), too_small);
  expect_fail(raw(sym("abcdefghijklmnop"), integer(2), integer(2)), too_small);
  // Sides near 2^31 must not wrap the size check into a small number.
  expect_fail(raw(bytes(sixteen), number(2147483647.0), number(2147483647.0)), too_small);
  expect_fail(raw(bytes(sixteen), number(1e30), number(1e30)), too_small);
  EXPECT_EQ(s->pending_image_count, 0);

  expect_ok(raw(bytes(seventeen), number(2.9), integer(2)));
  ASSERT_EQ(s->pending_image_count, 1);
  const d2_image &r = s->pending_images[0];
  EXPECT_EQ(r.raw, 1);
  EXPECT_EQ(r.source, nullptr);
  EXPECT_EQ(r.pixel_width, 2);
  EXPECT_EQ(r.pixel_height, 2);
  EXPECT_EQ(r.key, d2_fnv1a(sixteen.data(), 16) ^ (2ull * 0x9e3779b1ull) ^ (2ull * 0x9e37ull));
  EXPECT_EQ(r.x, 1.0f);
  EXPECT_EQ(r.opacity, 6.0f);
  EXPECT_EQ(r.clip[3], 10.0f);

  // img_w 0, too few arguments, or a non-number size: a file image named
  // by the text, keyed by its bytes.
  expect_ok(raw(sym("icon.png"), integer(0), integer(2)));
  expect_ok(call("add-image", image_args(sym("a"))));
  expect_ok(raw(str("b.png"), str("2"), integer(2)));
  ASSERT_EQ(s->pending_image_count, 4);
  EXPECT_EQ(s->pending_images[1].raw, 0);
  EXPECT_STREQ(s->pending_images[1].source, "icon.png");
  EXPECT_EQ(s->pending_images[1].pixels, nullptr);
  EXPECT_EQ(s->pending_images[2].key, 0xaf63dc4c8601ec8cull);
  EXPECT_STREQ(s->pending_images[3].source, "b.png");
  expect_ok(call("add-image", image_args(str(""))));
  expect_ok(call("add-image", image_args(integer(4))));
  EXPECT_EQ(s->pending_image_count, 4);

  // The same bytes at another shape are another image.
  std::vector<uint8_t> same(64, 9);
  EXPECT_NE(d2_raw_image_key(same.data(), 2, 8), d2_raw_image_key(same.data(), 4, 4));
}

TEST_F(D2, SceneStatsAndNeedsRedrawFollowTheModeAndRevisions) {
  EXPECT_FALSE(d2_needs_redraw(s));
  EXPECT_FALSE(d2_needs_redraw(nullptr));
  reply r = call("scene-stats", {integer(1)});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(floats, (std::vector<float>{0, 0, 0}));
  expect_ok(apply(stream()));
  call("scene-stats");
  EXPECT_EQ(floats, (std::vector<float>{0, 0, 1}));
  EXPECT_TRUE(d2_needs_redraw(s));
  mark_built();
  EXPECT_FALSE(d2_needs_redraw(s));

  // Back to list mode: due until a list frame is drawn.
  expect_ok(call("commit"));
  EXPECT_TRUE(d2_needs_redraw(s));
  s->drawn_revision = s->commit_revision;
  EXPECT_TRUE(d2_needs_redraw(s)); // the last frame still showed the scene
  s->scene_built = 0;
  EXPECT_FALSE(d2_needs_redraw(s));
}

float g_measured_size;
std::string g_measured_text, g_measured_family;
int32_t g_measured_flags;
bool fake_measure(const char *text, float size, const char *family, int32_t flags,
                  float *w, float *h, float *ascent, float *descent) {
  g_measured_text = text;
  g_measured_family = family != nullptr ? family : "<default>";
  g_measured_size = size;
  g_measured_flags = flags;
  *w = 10;
  *h = 12;
  *ascent = 9;
  *descent = 3;
  return size > 0;
}

TEST_F(D2, MeasureTextHandsTheTextToTheMeasurer) {
  vesk_text_measurer saved = vesk_core_text_measurer();
  vesk_core_set_text_measurer(fake_measure);
  reply r = call("measure-text", {sym("abc"), integer(14)});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(floats, (std::vector<float>{10, 12, 9, 3}));
  EXPECT_EQ(g_measured_text, "abc");
  EXPECT_EQ(g_measured_family, "<default>");
  EXPECT_EQ(g_measured_size, 14.0f);

  std::vector<uint8_t> family = {'M', 'o', 'n', 'o'};
  floats.clear();
  r = call("measure-text", {integer(5), number(9.5), bytes(family), number(3.9)});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(g_measured_text, "");
  EXPECT_EQ(g_measured_family, "Mono");
  EXPECT_EQ(g_measured_flags, 3);
  r = call("measure-text", {str("x"), str("big"), integer(7)});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value.type, VESK_VAL_NIL);
  EXPECT_EQ(g_measured_family, "<default>");
  vesk_core_set_text_measurer(saved);
}

} // namespace
