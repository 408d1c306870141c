// SPDX-License-Identifier: GPL-3.0-or-later
// The "vesk-2d" state: making and freeing it, the needs-redraw answer, the
// method dispatcher behind the provider's call entry, the argument readers
// every method shares, and the methods that are neither lists nor streams.
// Methods run on the Emacs main thread; destroy and needs-redraw on the
// render thread.  Argument checks happen before `lock` is taken.

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/vesk_dispatch.h"
#include "gpu/vesk_gpu.h"
#include "providers/vesk_d2.h"

namespace {

const char k_measure_usage[] = "measure-text requires (text size [family flags])";

// A NUL-terminated copy of a text argument for callees that need one; the
// empty string when the argument is not a text.  Null without memory.
char *text_copy(const vesk_val *v) noexcept {
  const char *text = "";
  size_t length = 0;
  d2_text(v, &text, &length);
  return d2_copy_text(text, length);
}

bool scene_stats(d2_state *s, vesk_val *result) noexcept {
  float stats[3];
  {
    std::lock_guard<std::mutex> hold(s->lock);
    stats[0] = static_cast<float>(s->item_count);
    stats[1] = static_cast<float>(s->group_count);
    stats[2] = static_cast<float>(s->scene_revision);
  }
  return d2_float_vector_result(result, stats, 3);
}

// The text measurer has its own lock, so this takes none.
bool measure_text(const vesk_val args[], uint64_t nargs, vesk_val *result,
                  char *error, uint64_t error_size) noexcept {
  if (nargs < 2) {
    d2_fail(error, error_size, "%s", k_measure_usage);
    return false;
  }
  const char *unused = nullptr;
  size_t unused_length = 0;
  bool has_family = nargs >= 3 && d2_text(&args[2], &unused, &unused_length);
  int32_t flags = nargs >= 4 ? d2_whole(&args[3]) : 0;
  char *text = text_copy(&args[0]);
  char *family = has_family ? text_copy(&args[2]) : nullptr;
  float metrics[4] = {0, 0, 0, 0};
  bool measured = false;
  vesk_text_measurer measure = vesk_core_text_measurer();
  if (text != nullptr && (!has_family || family != nullptr) && measure != nullptr)
    measured = measure(text, d2_number(&args[1]), family, flags, &metrics[0],
                       &metrics[1], &metrics[2], &metrics[3]);
  std::free(text);
  std::free(family);
  if (!measured) {
    *result = {};
    return true;
  }
  return d2_float_vector_result(result, metrics, 4);
}

} // namespace

bool d2_float_vector_result(vesk_val *result, const float *values, int32_t count) noexcept {
  auto *floats = static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(count)));
  if (floats == nullptr)
    return false;
  std::memcpy(floats, values, sizeof(float) * static_cast<size_t>(count));
  *result = {VESK_VAL_FLOAT_VECTOR, 1, {}, count};
  result->u.floats = floats;
  return true;
}

void d2_fail(char *error, uint64_t error_size, const char *format, ...) noexcept {
  if (error == nullptr || error_size == 0)
    return;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(error, error_size, format, ap);
  va_end(ap);
}

void d2_request_redraw(d2_state *s) noexcept {
  if (s->host_api != nullptr && s->host_api->request_redraw != nullptr)
    s->host_api->request_redraw(s->surface);
}

void d2_set_true(vesk_val *result) noexcept {
  *result = {};
  result->type = VESK_VAL_BOOL;
  result->u.boolean = 1;
}

bool d2_is_number(const vesk_val *v) noexcept {
  return v->type == VESK_VAL_INTEGER || v->type == VESK_VAL_FLOAT;
}

float d2_number(const vesk_val *v) noexcept {
  if (v->type == VESK_VAL_INTEGER)
    return static_cast<float>(static_cast<double>(v->u.integer));
  if (v->type == VESK_VAL_FLOAT)
    return static_cast<float>(v->u.number);
  return 0.0f;
}

int32_t d2_whole(const vesk_val *v) noexcept { return d2_truncate(d2_number(v)); }

int32_t d2_truncate(float f) noexcept {
  if (std::isnan(f))
    return 0;
  if (f >= 2147483648.0f)
    return INT32_MAX;
  if (f <= -2147483648.0f)
    return INT32_MIN;
  return static_cast<int32_t>(f);
}

int32_t d2_add_layers(int32_t a, int32_t b) noexcept {
  int64_t sum = static_cast<int64_t>(a) + b;
  return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

bool d2_text(const vesk_val *v, const char **text, size_t *length) noexcept {
  if (v->u.ptr == nullptr)
    return false;
  if (v->type == VESK_VAL_STRING || v->type == VESK_VAL_SYMBOL) {
    *text = v->u.string;
    *length = v->length > 0 ? strnlen(v->u.string, static_cast<size_t>(v->length))
                            : std::strlen(v->u.string);
    return true;
  }
  if (v->type == VESK_VAL_BYTES) {
    // Bytes carry no terminator of their own.
    size_t n = v->length > 0 ? static_cast<size_t>(v->length) : 0;
    const void *nul = std::memchr(v->u.bytes, 0, n);
    *text = v->u.string;
    *length = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - v->u.bytes) : n;
    return true;
  }
  return false;
}

void d2_bytes(const vesk_val *v, const uint8_t **bytes, size_t *length) noexcept {
  *bytes = nullptr;
  *length = 0;
  if (v->u.ptr == nullptr)
    return;
  if (v->type == VESK_VAL_STRING) {
    *bytes = v->u.bytes;
    *length = v->length > 0 ? static_cast<size_t>(v->length) : std::strlen(v->u.string);
  } else if (v->type == VESK_VAL_BYTES && v->length > 0) {
    *bytes = v->u.bytes;
    *length = static_cast<size_t>(v->length);
  }
}

void d2_floats(const vesk_val *v, const float **floats, size_t *count) noexcept {
  *floats = nullptr;
  *count = 0;
  if (v->type == VESK_VAL_FLOAT_VECTOR && v->u.floats != nullptr && v->length > 0) {
    *floats = v->u.floats;
    *count = static_cast<size_t>(v->length);
  }
}

d2_state *d2_state_new(vesk_surface *surface, const vesk_host_api *host_api) noexcept {
  auto *s = new (std::nothrow) d2_state();
  if (s == nullptr)
    return nullptr;
  s->surface = surface;
  s->host_api = host_api;
  return s;
}

void d2_destroy(void *state) noexcept {
  auto *s = static_cast<d2_state *>(state);
  if (s == nullptr)
    return;
  d2_label_cache_free(s);
  d2_image_cache_free(s);
  vesk_gpu_2d_destroy(s->gpu);
  s->gpu = nullptr;
  d2_scene_free(s);
  std::free(s->group_slots);
  std::free(s->group_slot_ids);
  d2_free_images(s->built_images, s->built_image_count);
  d2_free_labels(s->built_labels, s->built_label_count);
  std::free(s->slices);
  std::free(s->built_spans);
  d2_free_images(s->list_images, s->list_image_count);
  d2_free_labels(s->list_labels, s->list_label_count);
  std::free(s->pending_shapes);
  std::free(s->shapes);
  d2_free_labels(s->pending_labels, s->pending_label_count);
  d2_free_labels(s->labels, s->label_count);
  d2_free_images(s->pending_images, s->pending_image_count);
  d2_free_images(s->images, s->image_count);
  delete s;
}

// A frame is due when the current mode's revision moved since the last
// frame, or when the last frame drew the other mode.
bool d2_needs_redraw(void *state) noexcept {
  auto *s = static_cast<d2_state *>(state);
  if (s == nullptr)
    return false;
  std::lock_guard<std::mutex> hold(s->lock);
  uint64_t current = s->scene_mode != 0 ? s->scene_revision : s->commit_revision;
  if (current != s->drawn_revision)
    return true;
  return (s->scene_mode != 0) != (s->scene_built != 0);
}

bool d2_call(void *state, const char *method, const vesk_val args[],
             uint64_t nargs, vesk_val *result, char *error,
             uint64_t error_size) noexcept {
  auto *s = static_cast<d2_state *>(state);
  d2_fail(error, error_size, "%s", "");
  if (s == nullptr || method == nullptr || result == nullptr)
    return false;
  if (args == nullptr)
    nargs = 0;
  if (std::strcmp(method, "submit-frame") == 0)
    return d2_method_submit_frame(s, args, nargs, result, error, error_size);
  if (std::strcmp(method, "scene-apply") == 0)
    return d2_method_scene_apply(s, args, nargs, result, error, error_size);
  if (std::strcmp(method, "scene-stats") == 0)
    return scene_stats(s, result);
  if (std::strcmp(method, "measure-text") == 0)
    return measure_text(args, nargs, result, error, error_size);
  if (std::strcmp(method, "submit") == 0)
    return d2_method_submit(s, args, nargs, result, error, error_size);
  if (std::strcmp(method, "set-shapes") == 0)
    return d2_method_set_shapes(s, args, nargs, result, error, error_size);
  if (std::strcmp(method, "clear-labels") == 0)
    return d2_method_clear_labels(s, result);
  if (std::strcmp(method, "add-label") == 0)
    return d2_method_add_label(s, args, nargs, result, error, error_size);
  if (std::strcmp(method, "clear-images") == 0)
    return d2_method_clear_images(s, result);
  if (std::strcmp(method, "add-image") == 0)
    return d2_method_add_image(s, args, nargs, result, error, error_size);
  if (std::strcmp(method, "commit") == 0)
    return d2_method_commit(s, result);
  if (std::strcmp(method, "scene-hit") == 0)
    return d2_method_scene_hit(s, args, nargs, result, error, error_size);
  if (std::strcmp(method, "group-point") == 0)
    return d2_method_group_point(s, args, nargs, result, error, error_size);
  d2_fail(error, error_size, "Unknown vesk-2d method: %s", method);
  return false;
}
