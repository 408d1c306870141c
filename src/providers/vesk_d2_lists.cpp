// SPDX-License-Identifier: GPL-3.0-or-later
// The "vesk-2d" immediate lists: label and image records with their owned
// strings and pixels, the pending lists Lisp edits and the committed lists
// frames draw.  Copies of caller data are made before `lock` is taken; the
// lists themselves change only under it.  No GPU work here.

#include <cstdlib>
#include <cstring>

#include "providers/vesk_d2.h"

namespace {

constexpr int32_t k_first_labels = 32;
constexpr int32_t k_first_images = 16;

const char k_out_of_memory[] = "Out of memory";
const char k_shapes_type[] = "vesk-2d shapes argument must be a float vector (32 floats/cmd)";
const char k_submit_usage[] = "vesk-2d submit requires float vector";
const char k_set_shapes_usage[] = "vesk-2d set-shapes requires float vector";
const char k_label_usage[] =
    "add-label requires (x y size align r g b a cx cy cw ch text [family flags])";
const char k_image_usage[] =
    "add-image requires (x y w h radius opacity cx cy cw ch source [img_w img_h])";
const char k_raw_too_small[] = "add-image raw RGBA buffer too small";

// Replace the committed lists by copies of the pending ones (under `lock`).
void commit_locked(d2_state *s) noexcept {
  s->scene_mode = 0;
  std::free(s->shapes);
  s->shapes = nullptr;
  s->shape_count = 0;
  if (s->pending_shape_count > 0) {
    size_t bytes = s->pending_shape_count * sizeof(d2_cmd);
    s->shapes = static_cast<d2_cmd *>(std::malloc(bytes));
    if (s->shapes != nullptr) {
      std::memcpy(s->shapes, s->pending_shapes, bytes);
      s->shape_count = s->pending_shape_count;
    }
  }
  d2_free_labels(s->labels, s->label_count);
  s->labels = d2_clone_labels(s->pending_labels, s->pending_label_count);
  s->label_count = s->labels != nullptr ? s->pending_label_count : 0;
  d2_free_images(s->images, s->image_count);
  s->images = d2_clone_images(s->pending_images, s->pending_image_count);
  s->image_count = s->images != nullptr ? s->pending_image_count : 0;
  s->commit_revision++;
}

void store_pending_shapes(d2_state *s, d2_cmd *copy, size_t count) noexcept {
  std::free(s->pending_shapes);
  s->pending_shapes = copy;
  s->pending_shape_count = count;
}

void clip_from(float clip[4], const vesk_val *args) noexcept {
  for (int i = 0; i < 4; i++)
    clip[i] = d2_number(&args[i]);
}

} // namespace

uint64_t d2_fnv1a(const uint8_t *bytes, size_t length) noexcept {
  uint64_t h = k_d2_fnv_basis;
  for (size_t i = 0; i < length; i++) {
    h ^= bytes[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// The sizes are mixed in so that the same bytes at another shape are
// another image.
uint64_t d2_raw_image_key(const uint8_t *pixels, int32_t width, int32_t height) noexcept {
  size_t n = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  uint64_t h = d2_fnv1a(pixels, n);
  h ^= static_cast<uint64_t>(static_cast<int64_t>(width)) * 0x9e3779b1ull;
  h ^= static_cast<uint64_t>(static_cast<int64_t>(height)) * 0x9e37ull;
  return h;
}

char *d2_copy_text(const void *bytes, size_t length) noexcept {
  auto *copy = static_cast<char *>(std::malloc(length + 1));
  if (copy == nullptr)
    return nullptr;
  if (length > 0)
    std::memcpy(copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

void d2_set_family(char *family, const void *bytes, size_t length) noexcept {
  size_t n = length < k_d2_family_size - 1 ? length : k_d2_family_size - 1;
  if (n > 0)
    std::memcpy(family, bytes, n);
  family[n] = '\0';
}

float d2_rgba8(uint32_t packed, int32_t channel) noexcept {
  return static_cast<float>((packed >> (8 * channel)) & 0xffu) * (1.0f / 255.0f);
}

bool d2_reserve(void **array, int32_t count, int32_t *capacity, int32_t first,
                size_t record_size) noexcept {
  if (count < *capacity)
    return true;
  int32_t grown = *capacity == 0 ? first : *capacity * 2;
  void *bigger = std::realloc(*array, static_cast<size_t>(grown) * record_size);
  if (bigger == nullptr)
    return false;
  *array = bigger;
  *capacity = grown;
  return true;
}

void d2_free_labels(d2_label *labels, int32_t count) noexcept {
  for (int32_t i = 0; labels != nullptr && i < count; i++)
    std::free(labels[i].text);
  std::free(labels);
}

void d2_free_images(d2_image *images, int32_t count) noexcept {
  for (int32_t i = 0; images != nullptr && i < count; i++) {
    std::free(images[i].source);
    std::free(images[i].pixels);
  }
  std::free(images);
}

d2_label *d2_clone_labels(const d2_label *labels, int32_t count) noexcept {
  if (labels == nullptr || count <= 0)
    return nullptr;
  auto *copy = static_cast<d2_label *>(std::malloc(sizeof(d2_label) * static_cast<size_t>(count)));
  if (copy == nullptr)
    return nullptr;
  std::memcpy(copy, labels, sizeof(d2_label) * static_cast<size_t>(count));
  for (int32_t i = 0; i < count; i++)
    if (labels[i].text != nullptr)
      copy[i].text = d2_copy_text(labels[i].text, std::strlen(labels[i].text));
  return copy;
}

d2_image *d2_clone_images(const d2_image *images, int32_t count) noexcept {
  if (images == nullptr || count <= 0)
    return nullptr;
  auto *copy = static_cast<d2_image *>(std::malloc(sizeof(d2_image) * static_cast<size_t>(count)));
  if (copy == nullptr)
    return nullptr;
  std::memcpy(copy, images, sizeof(d2_image) * static_cast<size_t>(count));
  for (int32_t i = 0; i < count; i++) {
    const d2_image &from = images[i];
    d2_image &to = copy[i];
    to.source = from.source != nullptr ? d2_copy_text(from.source, std::strlen(from.source)) : nullptr;
    to.pixels = nullptr;
    if (from.raw != 0 && from.pixels != nullptr && from.pixel_width > 0 && from.pixel_height > 0) {
      size_t n = static_cast<size_t>(from.pixel_width) * static_cast<size_t>(from.pixel_height) * 4;
      to.pixels = static_cast<uint8_t *>(std::malloc(n));
      if (to.pixels != nullptr)
        std::memcpy(to.pixels, from.pixels, n);
    }
  }
  return copy;
}

bool d2_copy_shapes(const vesk_val *v, const char *type_message, d2_cmd **copy,
                    size_t *count, char *error, uint64_t error_size) noexcept {
  *copy = nullptr;
  *count = 0;
  if (v->type == VESK_VAL_NIL)
    return true;
  if (v->type != VESK_VAL_FLOAT_VECTOR) {
    d2_fail(error, error_size, "%s", type_message);
    return false;
  }
  const float *floats = nullptr;
  size_t n = 0;
  d2_floats(v, &floats, &n);
  n /= k_d2_cmd_floats;
  if (n == 0)
    return true;
  *copy = static_cast<d2_cmd *>(std::malloc(n * sizeof(d2_cmd)));
  if (*copy == nullptr) {
    d2_fail(error, error_size, "%s", k_out_of_memory);
    return false;
  }
  std::memcpy(*copy, floats, n * sizeof(d2_cmd));
  *count = n;
  return true;
}

bool d2_method_set_shapes(d2_state *s, const vesk_val args[], uint64_t nargs,
                          vesk_val *result, char *error, uint64_t error_size) noexcept {
  if (nargs < 1) {
    d2_fail(error, error_size, "%s", k_set_shapes_usage);
    return false;
  }
  d2_cmd *copy = nullptr;
  size_t count = 0;
  if (!d2_copy_shapes(&args[0], k_shapes_type, &copy, &count, error, error_size))
    return false;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    store_pending_shapes(s, copy, count);
  }
  d2_set_true(result);
  return true;
}

bool d2_method_submit(d2_state *s, const vesk_val args[], uint64_t nargs,
                      vesk_val *result, char *error, uint64_t error_size) noexcept {
  if (nargs < 1) {
    d2_fail(error, error_size, "%s", k_submit_usage);
    return false;
  }
  d2_cmd *copy = nullptr;
  size_t count = 0;
  if (!d2_copy_shapes(&args[0], k_shapes_type, &copy, &count, error, error_size))
    return false;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    store_pending_shapes(s, copy, count);
    commit_locked(s);
  }
  d2_request_redraw(s);
  d2_set_true(result);
  return true;
}

bool d2_method_commit(d2_state *s, vesk_val *result) noexcept {
  {
    std::lock_guard<std::mutex> hold(s->lock);
    commit_locked(s);
  }
  d2_request_redraw(s);
  d2_set_true(result);
  return true;
}

bool d2_method_clear_labels(d2_state *s, vesk_val *result) noexcept {
  {
    std::lock_guard<std::mutex> hold(s->lock);
    d2_free_labels(s->pending_labels, s->pending_label_count);
    s->pending_labels = nullptr;
    s->pending_label_count = 0;
    s->pending_label_capacity = 0;
  }
  d2_set_true(result);
  return true;
}

bool d2_method_clear_images(d2_state *s, vesk_val *result) noexcept {
  {
    std::lock_guard<std::mutex> hold(s->lock);
    d2_free_images(s->pending_images, s->pending_image_count);
    s->pending_images = nullptr;
    s->pending_image_count = 0;
    s->pending_image_capacity = 0;
  }
  d2_set_true(result);
  return true;
}

bool d2_method_add_label(d2_state *s, const vesk_val args[], uint64_t nargs,
                         vesk_val *result, char *error, uint64_t error_size) noexcept {
  if (nargs < 13) {
    d2_fail(error, error_size, "%s", k_label_usage);
    return false;
  }
  d2_set_true(result);
  const char *text = nullptr;
  size_t text_length = 0;
  if (!d2_text(&args[12], &text, &text_length) || text_length == 0)
    return true;
  d2_label label = {};
  label.x = d2_number(&args[0]);
  label.y = d2_number(&args[1]);
  label.size = d2_number(&args[2]);
  label.align = d2_whole(&args[3]);
  for (int i = 0; i < 4; i++)
    label.color[i] = d2_number(&args[4 + i]);
  clip_from(label.clip, &args[8]);
  const char *family = nullptr;
  size_t family_length = 0;
  if (nargs >= 14 && d2_text(&args[13], &family, &family_length))
    d2_set_family(label.family, family, family_length);
  label.flags = nargs >= 15 ? static_cast<uint32_t>(d2_whole(&args[14])) : 0;
  label.text = d2_copy_text(text, text_length);

  std::lock_guard<std::mutex> hold(s->lock);
  if (s->pending_label_count >= k_d2_max_labels ||
      !d2_reserve(reinterpret_cast<void **>(&s->pending_labels), s->pending_label_count,
                  &s->pending_label_capacity, k_first_labels, sizeof(d2_label))) {
    std::free(label.text);
    return true;
  }
  s->pending_labels[s->pending_label_count++] = label;
  return true;
}

bool d2_method_add_image(d2_state *s, const vesk_val args[], uint64_t nargs,
                         vesk_val *result, char *error, uint64_t error_size) noexcept {
  if (nargs < 11) {
    d2_fail(error, error_size, "%s", k_image_usage);
    return false;
  }
  int32_t width = 0, height = 0;
  bool raw = nargs >= 13 && d2_is_number(&args[11]) && d2_is_number(&args[12]);
  if (raw) {
    width = d2_whole(&args[11]);
    height = d2_whole(&args[12]);
    raw = width > 0 && height > 0;
  }
  d2_image image = {};
  if (raw) {
    const uint8_t *bytes = nullptr;
    size_t length = 0;
    d2_bytes(&args[10], &bytes, &length);
    // Both sides are below 2^31, so the product fits in 64 unsigned bits.
    uint64_t needed = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
    if (bytes == nullptr || length < needed) {
      d2_fail(error, error_size, "%s", k_raw_too_small);
      return false;
    }
    image.raw = 1;
    image.pixel_width = width;
    image.pixel_height = height;
    image.key = d2_raw_image_key(bytes, width, height);
    image.pixels = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(needed)));
    if (image.pixels != nullptr)
      std::memcpy(image.pixels, bytes, static_cast<size_t>(needed));
  } else {
    const char *path = nullptr;
    size_t length = 0;
    if (!d2_text(&args[10], &path, &length) || length == 0) {
      d2_set_true(result);
      return true;
    }
    image.key = d2_fnv1a(reinterpret_cast<const uint8_t *>(path), length);
    image.source = d2_copy_text(path, length);
  }
  image.x = d2_number(&args[0]);
  image.y = d2_number(&args[1]);
  image.w = d2_number(&args[2]);
  image.h = d2_number(&args[3]);
  image.radius = d2_number(&args[4]);
  image.opacity = d2_number(&args[5]);
  clip_from(image.clip, &args[6]);
  d2_set_true(result);

  std::lock_guard<std::mutex> hold(s->lock);
  if (s->pending_image_count >= k_d2_max_images ||
      !d2_reserve(reinterpret_cast<void **>(&s->pending_images), s->pending_image_count,
                  &s->pending_image_capacity, k_first_images, sizeof(d2_image))) {
    std::free(image.source);
    std::free(image.pixels);
    return true;
  }
  s->pending_images[s->pending_image_count++] = image;
  return true;
}
