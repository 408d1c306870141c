// SPDX-License-Identifier: GPL-3.0-or-later
// Images of "vesk-2d" on the headless GPU: placement through groups and
// clips, culling before any decode, the texture cache with its
// least-recently-used replacement, raw pixels, opacity and corner radius
// as they come out in pixels, and broken files that never stop a frame.
// Image files are written at run time with gdk-pixbuf's PNG saver.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "d2_test_support.h"
#include "gpu/vesk_gl.h"
#include "gpu/vesk_gpu.h"
#include "providers/vesk_d2_images.h"

namespace {

using namespace d2_test;
namespace fs = std::filesystem;
using rgba = std::vector<uint8_t>;

inline float g_scale = 1.0f;
void surface_state(vesk_surface *, vesk_surface_state *out) {
  *out = {};
  out->bg_r = 0, out->bg_g = 0, out->bg_b = 1, out->bg_a = 1;
  out->scale = g_scale;
}

const rgba k_blue = {0, 0, 255, 255};
const rgba k_red = {255, 0, 0, 255};
const rgba k_white = {255, 255, 255, 255};

class D2Image : public D2Drawn {
protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "vesk-d2-image-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  void SetUp() override {
    g_scale = 1.0f;
    create_drawn(surface_state);
  }

  // A width x height PNG of one colour.
  static std::string png(const std::string &name, rgba c, int width = 4, int height = 4) {
    GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    EXPECT_NE(pb, nullptr);
    int stride = gdk_pixbuf_get_rowstride(pb);
    guchar *data = gdk_pixbuf_get_pixels(pb);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int i = 0; i < 4; ++i)
          data[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4 + i] = c[i];
    fs::path path = dir_ / name;
    GError *error = nullptr;
    EXPECT_TRUE(gdk_pixbuf_save(pb, path.c_str(), "png", &error, nullptr));
    if (error != nullptr)
      g_error_free(error);
    g_object_unref(pb);
    return path.string();
  }

  // "add-image" of a file: x y w h radius opacity clip source.
  void add_file(const std::string &path, std::vector<float> rect, float radius = 0,
                float opacity = 1, std::vector<float> clip = {0, 0, 0, 0}) {
    texts.push_back(path);
    expect_ok(call("add-image", {number(rect[0]), number(rect[1]), number(rect[2]),
                                 number(rect[3]), number(radius), number(opacity),
                                 number(clip[0]), number(clip[1]), number(clip[2]),
                                 number(clip[3]), str(texts.back())}));
  }
  void add_raw(const std::vector<uint8_t> &pixels, int pw, int ph, std::vector<float> rect) {
    raws.push_back(pixels);
    expect_ok(call("add-image", {number(rect[0]), number(rect[1]), number(rect[2]),
                                 number(rect[3]), number(0), number(1), number(0), number(0),
                                 number(0), number(0), bytes(raws.back()), integer(pw),
                                 integer(ph)}));
  }

  // A fresh scene of one group (x, y, scale, opacity, clip) holding image
  // items: each is x y w h radius opacity clip[4] and a source.  Clearing
  // first makes every call a rebuild.
  struct scene_image {
    std::vector<float> f; // 10 floats
    std::string source;
    uint32_t group;
  };
  void scene(std::vector<float> group_floats, const std::vector<scene_image> &items) {
    stream ops;
    std::vector<float> f = group_floats;
    std::string strings;
    ops.op(1).op(3).u32(1).u32(0).u32(0).u32(1).u32(0);
    uint32_t id = 1;
    for (const scene_image &im : items) {
      ops.item(7, id, im.group, 0, id).u32(static_cast<uint32_t>(f.size()));
      ops.u32(static_cast<uint32_t>(strings.size())).u32(static_cast<uint32_t>(im.source.size()));
      f.insert(f.end(), im.f.begin(), im.f.end());
      strings += im.source;
      id++;
    }
    expect_ok(apply(ops, f, strings));
  }

  std::vector<uint8_t> grab(int w = 32, int h = 32) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    if (!d2_grab_rgba(s, w, h, out.data()))
      out.clear();
    return out;
  }
  static rgba pixel(const std::vector<uint8_t> &p, int x, int y, int w = 32) {
    const uint8_t *q = &p[(static_cast<size_t>(y) * w + x) * 4];
    return {q[0], q[1], q[2], q[3]};
  }
  d2_image_cache &cache() { return *s->image_cache; }
  uint64_t loads() const { return s->image_cache != nullptr ? s->image_cache->file_loads : 0; }
  uint64_t draws() const { return s->image_cache != nullptr ? s->image_cache->draws : 0; }
  int used_entries() {
    int n = 0;
    for (const d2_image_cache_entry &e : cache().entries)
      n += e.used;
    return n;
  }

  static fs::path dir_;
  std::vector<std::string> texts; // kept alive for the values made of them
  std::vector<std::vector<uint8_t>> raws;
};

fs::path D2Image::dir_;

TEST_F(D2Image, SamePathTwiceInOneFrameDecodesOnceAndLaterFramesNotAtAll) {
  std::string red = png("red.png", k_red);
  add_file(red, {2, 2, 8, 8});
  add_file(red, {20, 20, 8, 8});
  expect_ok(call("commit"));
  std::vector<uint8_t> p = grab();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(pixel(p, 5, 5), k_red);
  EXPECT_EQ(pixel(p, 24, 24), k_red);
  EXPECT_EQ(pixel(p, 15, 15), k_blue);
  EXPECT_EQ(loads(), 1u);
  EXPECT_EQ(draws(), 2u);
  EXPECT_EQ(used_entries(), 1);
  EXPECT_EQ(cache().entries[0].width, 4);
  EXPECT_STREQ(cache().entries[0].source, red.c_str());

  // The same file in scene mode: the cache is shared, nothing is decoded.
  scene({0, 0, 1, 1, 0, 0, 0, 0}, {{{0, 0, 8, 8, 0, 1, 0, 0, 0, 0}, red, 0}});
  p = grab();
  EXPECT_EQ(pixel(p, 4, 4), k_red);
  EXPECT_EQ(loads(), 1u);
  EXPECT_EQ(draws(), 3u);
}

TEST_F(D2Image, RawBytesShareATextureOnlyWithTheSameSize) {
  // Eight pixels: four red then four white.  As 4 x 2 the top row is red;
  // as 2 x 4 the left half of the top two rows is.
  std::vector<uint8_t> px;
  for (int i = 0; i < 8; i++)
    px.insert(px.end(), i < 4 ? k_red.begin() : k_white.begin(), i < 4 ? k_red.end() : k_white.end());
  add_raw(px, 4, 2, {0, 0, 16, 8});
  add_raw(px, 4, 2, {16, 0, 16, 8});
  add_raw(px, 2, 4, {0, 16, 16, 16});
  expect_ok(call("commit"));
  std::vector<uint8_t> p = grab();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(used_entries(), 2);
  EXPECT_EQ(draws(), 3u);
  EXPECT_EQ(loads(), 0u);
  const d2_image_cache_entry &a = cache().entries[0], &b = cache().entries[1];
  EXPECT_EQ(a.raw, 1);
  EXPECT_EQ(b.raw, 1);
  EXPECT_EQ(a.width, 4);
  EXPECT_EQ(a.height, 2);
  EXPECT_EQ(b.width, 2);
  EXPECT_EQ(b.height, 4);
  EXPECT_NE(a.handle, b.handle);
  EXPECT_EQ(a.source, nullptr);
  struct probe {
    int x, y;
    rgba want;
  };
  for (const probe &q : std::vector<probe>{{2, 1, k_red},   {2, 6, k_white},  {18, 1, k_red},
                                           {30, 6, k_white}, {2, 18, k_red},   {12, 18, k_red},
                                           {2, 30, k_white}, {12, 30, k_white}})
    EXPECT_EQ(pixel(p, q.x, q.y), q.want) << q.x << "," << q.y;
}

TEST_F(D2Image, NinetySeventhImageEvictsTheLeastRecentlyUsedBeforeMakingItsTexture) {
  auto one = [](int i) {
    return std::vector<uint8_t>{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 7, 255};
  };
  for (int i = 0; i < k_d2_image_cache_entries; i++)
    add_raw(one(i), 1, 1, {0, 0, 1, 1});
  expect_ok(call("commit"));
  ASSERT_FALSE(grab().empty());
  ASSERT_EQ(used_entries(), k_d2_image_cache_entries);
  std::vector<int32_t> handles;
  for (const d2_image_cache_entry &e : cache().entries)
    handles.push_back(e.handle);

  // Fill every other GPU image slot: the new texture can only be made in
  // the slot the evicted one gave back.
  std::vector<uint8_t> filler = {1, 2, 3, 4};
  int spare = 0;
  while (vesk_gpu_2d_img_create(s->gpu, 1, 1, filler.data()) != 0)
    spare++;
  EXPECT_EQ(spare, k_gpu_2d_image_slots - k_d2_image_cache_entries);

  // Image 0 is used again, then a new one: entry 1 (image 1) is the oldest.
  expect_ok(call("clear-images"));
  add_raw(one(0), 1, 1, {0, 0, 1, 1});
  add_raw(one(5000), 1, 1, {4, 4, 8, 8});
  expect_ok(call("commit"));
  std::vector<uint8_t> p = grab();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(draws(), static_cast<uint64_t>(k_d2_image_cache_entries + 2));
  EXPECT_EQ(used_entries(), k_d2_image_cache_entries);
  EXPECT_EQ(cache().entries[0].key, d2_raw_image_key(one(0).data(), 1, 1));
  EXPECT_EQ(cache().entries[1].key, d2_raw_image_key(one(5000).data(), 1, 1));
  EXPECT_EQ(cache().entries[1].handle, handles[1]);
  EXPECT_EQ(pixel(p, 8, 8), (rgba{136, 19, 7, 255})); // 5000 = 0x1388
  for (int i = 2; i < k_d2_image_cache_entries; i++)
    EXPECT_EQ(cache().entries[i].key, d2_raw_image_key(one(i).data(), 1, 1)) << i;
}

TEST_F(D2Image, OpacityMustBeAboveOneThousandthAfterTheGroup) {
  std::string white = png("white.png", k_white);
  struct opacity_case {
    float image, group;
    uint64_t drawn;
  };
  for (const opacity_case &c : std::vector<opacity_case>{{0.001f, 1, 0},
                                                         {0.0011f, 1, 1},
                                                         {0, 1, 0},
                                                         {-1, 1, 0},
                                                         {NAN, 1, 0},
                                                         {1, 0.001f, 0},
                                                         {0.002f, 0.5f, 0},
                                                         {0.5f, 0.5f, 1},
                                                         {1, 1, 1}}) {
    uint64_t before = draws();
    scene({0, 0, 1, c.group, 0, 0, 0, 0}, {{{0, 0, 8, 8, 0, c.image, 0, 0, 0, 0}, white, 1}});
    std::vector<uint8_t> p = grab();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(draws() - before, c.drawn) << c.image << " x " << c.group;
    if (c.image == 0.5f) { // a quarter of white over blue
      EXPECT_NEAR(pixel(p, 4, 4)[0], 64, 2);
      EXPECT_EQ(pixel(p, 4, 4)[2], 255);
    }
    if (c.drawn == 0) {
      EXPECT_EQ(pixel(p, 4, 4), k_blue);
    }
  }
}

TEST_F(D2Image, RadiusScalesWithTheGroup) {
  std::string white = png("white.png", k_white);
  // Radius 5 at scale 2: a 20 x 20 square at (4, 4) with corners of 10.
  scene({0, 0, 2, 1, 0, 0, 0, 0}, {{{2, 2, 10, 10, 5, 1, 0, 0, 0, 0}, white, 1}});
  std::vector<uint8_t> grouped = grab();
  ASSERT_FALSE(grouped.empty());
  EXPECT_LT(pixel(grouped, 6, 6)[0], 16);   // outside a corner of 10 but for its
  EXPECT_LT(pixel(grouped, 21, 21)[0], 16); // soft edge, inside one of 5
  EXPECT_EQ(pixel(grouped, 8, 8), k_white); // inside a corner of 10
  EXPECT_EQ(pixel(grouped, 14, 6), k_white);
  EXPECT_EQ(pixel(grouped, 14, 21), k_white);
  EXPECT_EQ(pixel(grouped, 14, 25), k_blue);

  // The same as a plain radius of 10, and not as one of 5.
  add_file(white, {4, 4, 20, 20}, 10);
  expect_ok(call("commit"));
  EXPECT_EQ(grab(), grouped);
  expect_ok(call("clear-images"));
  add_file(white, {4, 4, 20, 20}, 5);
  expect_ok(call("commit"));
  std::vector<uint8_t> five = grab();
  EXPECT_EQ(pixel(five, 6, 6), k_white);
  EXPECT_EQ(pixel(five, 21, 21), k_white);
  EXPECT_NE(five, grouped);
}

TEST_F(D2Image, GroupScaledApartStretchesTheRectangleAndTheClip) {
  std::string red = png("red.png", k_red);
  // Group at (2, 1) scaled 2 across and 0.5 down: the image (1, 4, 10, 20)
  // lands at (4, 3, 20, 10), its clip (0, 0, 5, 40) at (2, 1, 10, 20).
  scene({2, 1, 1, 1, 0, 0, 0, 0}, {{{1, 4, 10, 20, 0, 1, 0, 0, 5, 40}, red, 1}});
  scale_group(1, 2, 0.5f);
  std::vector<uint8_t> p = grab();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(pixel(p, 4, 3), k_red);
  EXPECT_EQ(pixel(p, 11, 12), k_red);
  EXPECT_EQ(pixel(p, 12, 3), k_blue); // right of the clip
  EXPECT_EQ(pixel(p, 4, 13), k_blue); // below the rectangle
  EXPECT_EQ(pixel(p, 3, 3), k_blue);
  EXPECT_EQ(pixel(p, 4, 2), k_blue);
}

TEST_F(D2Image, ClipsOfTheImageAndItsGroupCutItInPlace) {
  std::string red = png("red.png", k_red);
  // Group at (10, 0) scale 2 with clip (0, 0, 16, 32); the image at (0, 0)
  // 10 x 10 becomes (10, 0, 20, 20), its own clip (0, 0, 5, 5) becomes
  // (10, 0, 10, 10), and the group clip cuts at x = 16.
  scene({10, 0, 2, 1, 0, 0, 16, 32}, {{{0, 0, 10, 10, 0, 1, 0, 0, 5, 5}, red, 1}});
  std::vector<uint8_t> p = grab();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(pixel(p, 11, 1), k_red);
  EXPECT_EQ(pixel(p, 15, 9), k_red);
  EXPECT_EQ(pixel(p, 17, 1), k_blue);
  EXPECT_EQ(pixel(p, 11, 11), k_blue);
  EXPECT_EQ(pixel(p, 9, 1), k_blue);
}

TEST_F(D2Image, ImagesThatCannotShowAreNeverDecoded) {
  std::string red = png("red.png", k_red);
  struct cull_case {
    const char *what;
    std::vector<float> group; // x y scale opacity clip[4]
    std::vector<float> image; // x y w h radius opacity clip[4]
  };
  for (const cull_case &c : std::vector<cull_case>{
           {"outside its own clip", {0, 0, 1, 1, 0, 0, 0, 0}, {0, 0, 8, 8, 0, 1, 20, 20, 5, 5}},
           {"clip off the surface", {0, 0, 1, 1, 0, 0, 0, 0}, {40, 0, 8, 8, 0, 1, 40, 0, 8, 8}},
           {"outside the group clip", {0, 0, 1, 1, 20, 20, 5, 5}, {0, 0, 8, 8, 0, 1, 0, 0, 0, 0}},
           {"clips that do not meet", {0, 0, 1, 1, 0, 0, 4, 4}, {0, 0, 8, 8, 0, 1, 6, 6, 2, 2}},
           {"right of the surface", {0, 0, 1, 1, 0, 0, 0, 0}, {33, 0, 8, 8, 0, 1, 0, 0, 0, 0}},
           {"above the surface", {0, 0, 1, 1, 0, 0, 0, 0}, {0, -9, 8, 8, 0, 1, 0, 0, 0, 0}},
           {"moved off by its group", {-100, 0, 1, 1, 0, 0, 0, 0}, {0, 0, 8, 8, 0, 1, 0, 0, 0, 0}},
           {"no width", {0, 0, 1, 1, 0, 0, 0, 0}, {0, 0, 0, 8, 0, 1, 0, 0, 0, 0}},
           {"not a number", {0, 0, 1, 1, 0, 0, 0, 0}, {NAN, 0, 8, 8, 0, 1, 0, 0, 0, 0}},
       }) {
    scene(c.group, {{c.image, red, 1}});
    std::vector<uint8_t> p = grab();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(loads(), 0u) << c.what;
    EXPECT_EQ(draws(), 0u) << c.what;
  }
  // A clip that overlaps by a pixel is enough.
  scene({0, 0, 1, 1, 0, 0, 0, 0}, {{{0, 0, 8, 8, 0, 1, 7, 7, 5, 5}, red, 1}});
  std::vector<uint8_t> p = grab();
  EXPECT_EQ(loads(), 1u);
  EXPECT_EQ(pixel(p, 7, 7), k_red);
  EXPECT_EQ(pixel(p, 6, 6), k_blue);
}

TEST_F(D2Image, BrokenFilesAreSkippedAndTriedAgainEveryFrame) {
  std::string red = png("red.png", k_red);
  std::string garbage = (dir_ / "garbage.png").string();
  std::string late = (dir_ / "late.png").string();
  {
    std::ofstream out(garbage, std::ios::binary);
    out << "not an image at all";
  }
  add_file(garbage, {0, 0, 8, 8});
  add_file(late, {8, 0, 8, 8});
  add_file(red, {16, 0, 8, 8});
  expect_ok(call("commit"));
  for (uint64_t frame = 1; frame <= 3; frame++) {
    std::vector<uint8_t> p = grab();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(loads(), 1 + 2 * frame); // the good file once, the two broken every frame
    EXPECT_EQ(draws(), frame);
    EXPECT_EQ(used_entries(), 1);
    EXPECT_EQ(pixel(p, 4, 4), k_blue);
    EXPECT_EQ(pixel(p, 12, 4), k_blue);
    EXPECT_EQ(pixel(p, 20, 4), k_red);
  }
  // The missing file appears: the next frame shows it.
  png("late.png", k_white);
  std::vector<uint8_t> p = grab();
  EXPECT_EQ(pixel(p, 12, 4), k_white);
  EXPECT_EQ(used_entries(), 2);
}

TEST_F(D2Image, RecordsWithoutASourceOrTargetAreSkippedQuietly) {
  d2_image records[4] = {};
  for (d2_image &im : records) {
    im.w = im.h = 8;
    im.opacity = 1;
  }
  records[0].raw = 1; // raw without pixels
  records[0].pixel_width = records[0].pixel_height = 1;
  uint8_t px[4] = {255, 0, 0, 255};
  records[1].raw = 1; // pixels without a size
  records[1].pixels = px;
  char empty[] = "";
  records[2].source = empty; // an empty path
  // records[3]: no source at all.
  vesk_clear_color clear = {0, 0, 1, 1};
  ASSERT_TRUE(vesk_gpu_2d_begin_frame(s->gpu, 32, 32, &clear, true));
  d2_draw_images_slice(s, 32, 32, 1.0f, records, 0, 4, false);
  d2_draw_images_slice(s, 32, 32, 1.0f, records, 0, 0, false);
  d2_draw_images_slice(s, 32, 32, 0.0f, records, 0, 4, false);
  d2_draw_images_slice(s, 32, 32, 1.0f, nullptr, 0, 4, false);
  std::vector<uint8_t> out(32 * 32 * 4);
  ASSERT_TRUE(vesk_gpu_2d_end_frame(s->gpu, out.data(), 32, 32));
  EXPECT_EQ(pixel(out, 4, 4), k_blue);
  EXPECT_EQ(loads(), 0u);
  EXPECT_EQ(draws(), 0u);

  // Without a GPU object nothing is drawn and nothing is cached.
  d2_state *bare = d2_state_new(nullptr, &host);
  ASSERT_NE(bare, nullptr);
  d2_draw_images_slice(bare, 32, 32, 1.0f, records, 0, 4, false);
  EXPECT_EQ(bare->image_cache, nullptr);
  d2_destroy(bare);
}

} // namespace

namespace {

// Re-sending a built image item with the same group, layer and order is
// a patch: the record's payloads are replaced, the built array stays.
TEST_F(D2Image, PatchingABuiltImageItemReplacesOnlyThatRecord) {
  std::string red = png("patch-red.png", k_red);
  std::string white = png("patch-white.png", k_white);
  scene({0, 0, 1, 1, 0, 0, 0, 0}, {{{0, 0, 8, 8, 0, 1, 0, 0, 0, 0}, red, 1},
                                   {{16, 16, 8, 8, 0, 1, 0, 0, 0, 0}, red, 1}});
  std::vector<uint8_t> p = grab();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(pixel(p, 4, 4), k_red);
  for (int round = 0; round < 3; round++) {
    stream ops;
    std::vector<float> f = {0, 0, 8, 8, 0, 1, 0, 0, 0, 0};
    ops.item(7, 1, 1, 0, 1).u32(0).u32(0).u32(static_cast<uint32_t>(white.size()));
    expect_ok(apply(ops, f, white));
    p = grab();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(pixel(p, 4, 4), k_white);
    EXPECT_EQ(pixel(p, 20, 20), k_red);
  }
}

} // namespace

TEST_F(D2Image, RawSceneImagesDrawTheirPixelsBuiltAndPatched) {
  struct step {
    const char *name;
    rgba colour;
  } steps[] = {{"built", {255, 0, 0, 255}}, {"patched", {255, 255, 255, 255}}};
  for (const step &st : steps) {
    SCOPED_TRACE(st.name);
    std::string pixels;
    for (int i = 0; i < 4; i++)
      pixels.append(reinterpret_cast<const char *>(st.colour.data()), 4);
    stream ops;
    ops.item(18, 1).u32(0).u32(2).u32(2).u32(0).u32(16);
    expect_ok(apply(ops, {4, 4, 16, 16, 0, 1, 0, 0, 0, 0}, pixels));
    std::vector<uint8_t> out = grab();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(pixel(out, 12, 12), st.colour);
  }
}
