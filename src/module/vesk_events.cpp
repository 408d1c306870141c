// SPDX-License-Identifier: GPL-3.0-or-later
// Event rings and the event channel.  A ring slot is copied under the
// surface lock; the provider's on_event hook and the channel write happen
// outside it.  Custom payloads belong to the ring slot until popped, then
// to whoever popped them.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/vesk_dispatch.h"
#include "host/vesk_platform.h"
#include "module/vesk_events.h"
#include "module/vesk_lisp.h"

namespace {

std::atomic<int> g_event_fd{-1};
std::atomic<int> g_event_notified{0};
// Held around the channel write and around exchange-and-close, so a
// notifier never writes to a closed or reused descriptor.
std::mutex g_channel_lock;

const char *const k_event_types[] = {
    "unknown", "pointer-move", "pointer-down",  "pointer-up",    "wheel",  "pinch",
    "key-down", "key-up",      "pointer-leave", "pointer-enter", "resize",
};

// The last Unicode character: a key event's `reserved` past it, from a
// provider that left the field to chance, names none.
constexpr int32_t k_last_char = 0x10ffff;

// The events that happen at a place of the pointer.
bool at_pointer(int32_t type) noexcept {
  switch (type) {
  case VESK_EVENT_POINTER_MOVE:
  case VESK_EVENT_POINTER_DOWN:
  case VESK_EVENT_POINTER_UP:
  case VESK_EVENT_WHEEL:
  case VESK_EVENT_PINCH:
  case VESK_EVENT_POINTER_LEAVE:
  case VESK_EVENT_POINTER_ENTER:
    return true;
  default:
    return false;
  }
}

bool is_key(int32_t type) noexcept {
  return type == VESK_EVENT_KEY_DOWN || type == VESK_EVENT_KEY_UP;
}

void copy_name(char *dst, size_t size, const char *src) noexcept {
  size_t n = std::strlen(src);
  if (n > size - 1)
    n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Deep copy of a field value; a payload that cannot be copied leaves the
// type with a null payload, which Lisp receives as an empty value.
void copy_val(vesk_val *dst, const vesk_val *src) noexcept {
  *dst = {};
  dst->type = src->type;
  switch (src->type) {
  case VESK_VAL_BOOL:
  case VESK_VAL_INTEGER:
  case VESK_VAL_FLOAT:
    dst->u = src->u;
    return;
  case VESK_VAL_STRING:
  case VESK_VAL_SYMBOL: {
    if (src->u.string == nullptr)
      return;
    size_t n = src->length > 0 ? static_cast<size_t>(src->length)
                               : std::strlen(src->u.string);
    auto *copy = static_cast<char *>(std::malloc(n + 1));
    if (copy == nullptr)
      return;
    std::memcpy(copy, src->u.string, n);
    copy[n] = '\0';
    dst->u.string = copy;
    dst->length = static_cast<int64_t>(n);
    dst->owned = 1;
    return;
  }
  case VESK_VAL_FLOAT_VECTOR:
  case VESK_VAL_BYTES: {
    if (src->u.ptr == nullptr || src->length <= 0)
      return;
    size_t unit = src->type == VESK_VAL_BYTES ? 1 : sizeof(float);
    size_t n = static_cast<size_t>(src->length) * unit;
    void *copy = std::malloc(n);
    if (copy == nullptr)
      return;
    std::memcpy(copy, src->u.ptr, n);
    dst->u.ptr = copy;
    dst->length = src->length;
    dst->owned = 1;
    return;
  }
  default:
    return;
  }
}

// The index of the slot to write next, zeroed with its extra record;
// drops the oldest event when the ring is full.  Called under the surface
// lock.
int32_t claim_slot(vesk_surface *surface) noexcept {
  int32_t next = (surface->event_tail + 1) % VESK_EVENT_RING;
  if (next == surface->event_head) {
    vesk_queued_event_free(&surface->events[surface->event_head]);
    surface->event_head = (surface->event_head + 1) % VESK_EVENT_RING;
  }
  int32_t at = surface->event_tail;
  std::memset(&surface->events[at], 0, sizeof surface->events[at]);
  surface->event_extras[at] = {};
  surface->event_tail = next;
  return at;
}

bool live(const vesk_surface *surface) noexcept {
  return surface != nullptr && !vesk_surface_is_destroyed(surface);
}

// The keywords of input events' property lists.
enum event_key {
  K_TYPE, K_X, K_Y, K_DX, K_DY, K_CODE, K_MODIFIERS, K_PHASE, K_CLICKS, K_FRAME_X,
  K_FRAME_Y, K_WIDTH, K_HEIGHT, K_SCALE, K_KEY_NAME, K_CHAR, K_KEY, K_COUNT
};
const char *const k_event_keys[K_COUNT] = {
    ":type",    ":x",       ":y",     ":dx",     ":dy",       ":code",
    ":modifiers", ":phase", ":clicks", ":frame-x", ":frame-y", ":width",
    ":height",  ":scale",   ":key-name", ":char", ":key",
};
constexpr int32_t k_type_count = sizeof k_event_types / sizeof k_event_types[0];

// The keywords and type symbols, interned once for the process: polls
// come by the thousand a second.  Emacs main thread.
struct event_syms {
  bool ready;
  emacs_value list;
  emacs_value keys[K_COUNT];
  emacs_value types[k_type_count];
};
event_syms g_event_syms;

const event_syms &syms(emacs_env *env) noexcept {
  if (!g_event_syms.ready) {
    g_event_syms.list = env->make_global_ref(env, env->intern(env, "list"));
    for (int32_t i = 0; i < K_COUNT; i++)
      g_event_syms.keys[i] = env->make_global_ref(env, env->intern(env, k_event_keys[i]));
    for (int32_t i = 0; i < k_type_count; i++)
      g_event_syms.types[i] = env->make_global_ref(env, env->intern(env, k_event_types[i]));
    g_event_syms.ready = true;
  }
  return g_event_syms;
}

emacs_value input_plist(emacs_env *env, const vesk_event *e,
                        const vesk_event_extra *extra) noexcept {
  const event_syms &k = syms(env);
  int32_t type = e->type >= 0 && e->type < k_type_count ? e->type : 0;
  emacs_value items[2 * K_COUNT];
  int n = 0;
  auto put = [&](event_key key, emacs_value value) noexcept {
    items[n++] = k.keys[key];
    items[n++] = value;
  };
  put(K_TYPE, k.types[type]);
  put(K_X, env->make_float(env, e->x));
  put(K_Y, env->make_float(env, e->y));
  put(K_DX, env->make_float(env, e->dx));
  put(K_DY, env->make_float(env, e->dy));
  put(K_CODE, env->make_integer(env, e->code));
  put(K_MODIFIERS, env->make_integer(env, e->modifiers));
  put(K_PHASE, env->make_integer(env, e->phase));
  put(K_CLICKS, env->make_integer(env, e->clicks));
  if (at_pointer(type)) {
    put(K_FRAME_X, env->make_float(env, extra->frame_x));
    put(K_FRAME_Y, env->make_float(env, extra->frame_y));
  } else if (type == VESK_EVENT_RESIZE) {
    put(K_WIDTH, env->make_float(env, e->x));
    put(K_HEIGHT, env->make_float(env, e->y));
    put(K_SCALE, env->make_float(env, e->dx));
  } else if (is_key(type)) {
    size_t name_len = strnlen(extra->key_name, sizeof extra->key_name);
    if (name_len > 0)
      put(K_KEY_NAME,
          env->make_string(env, extra->key_name, static_cast<ptrdiff_t>(name_len)));
    if (e->reserved > 0 && e->reserved <= k_last_char)
      put(K_CHAR, env->make_integer(env, e->reserved));
  }
  // The key's text stays the last pair.
  size_t key_len = strnlen(e->key, sizeof e->key);
  if (key_len > 0)
    put(K_KEY, env->make_string(env, e->key, static_cast<ptrdiff_t>(key_len)));
  return env->funcall(env, k.list, n, items);
}

emacs_value custom_plist(emacs_env *env, vesk_queued_event *slot) noexcept {
  const event_syms &k = syms(env);
  emacs_value items[2 + 2 * VESK_CUSTOM_MAX_FIELDS];
  int n = 0;
  slot->custom_name[VESK_CUSTOM_NAME_SIZE - 1] = '\0';
  items[n++] = k.keys[K_TYPE];
  items[n++] = e_intern(env, slot->custom_name);
  int32_t count = slot->custom_count;
  if (count < 0 || count > VESK_CUSTOM_MAX_FIELDS)
    count = 0;
  for (int32_t i = 0; i < count; i++) {
    char keyword[VESK_CUSTOM_KEY_SIZE + 1];
    slot->custom_keys[i][VESK_CUSTOM_KEY_SIZE - 1] = '\0';
    std::snprintf(keyword, sizeof keyword, ":%s", slot->custom_keys[i]);
    items[n++] = e_intern(env, keyword);
    items[n++] = vesk_val_to_e(env, &slot->custom_values[i]);
  }
  return env->funcall(env, k.list, n, items);
}

} // namespace

void vesk_queued_event_free(vesk_queued_event *slot) noexcept {
  if (slot == nullptr)
    return;
  if (slot->is_custom)
    for (vesk_val &v : slot->custom_values)
      vesk_val_free(&v);
  std::memset(slot, 0, sizeof *slot);
}

void vesk_events_free_all(vesk_surface *surface) noexcept {
  for (vesk_queued_event &slot : surface->events)
    vesk_queued_event_free(&slot);
  surface->event_head = surface->event_tail = 0;
}

void vesk_surface_push_event(vesk_surface *surface, const vesk_event *event) noexcept {
  vesk_surface_push_named(surface, event, nullptr);
}

void vesk_surface_push_named(vesk_surface *surface, const vesk_event *event,
                             const char *key_name) noexcept {
  if (!live(surface) || event == nullptr)
    return;
  vesk_core_run_event_hook(surface, event);
  {
    std::lock_guard<std::mutex> hold(surface->lock);
    int32_t at = claim_slot(surface);
    surface->events[at].event = *event;
    vesk_event_extra &extra = surface->event_extras[at];
    extra.frame_x = surface->config.x + event->x;
    extra.frame_y = surface->config.y + event->y;
    if (key_name != nullptr)
      copy_name(extra.key_name, sizeof extra.key_name, key_name);
  }
  vesk_notify_event_channel();
}

void vesk_surface_note_placed(vesk_surface *surface, int32_t width, int32_t height,
                              double scale) noexcept {
  if (surface == nullptr)
    return;
  double s = scale > 0 ? scale : 1.0;
  double w = width / s, h = height / s;
  if (surface->placed && surface->placed_width == w && surface->placed_height == h &&
      surface->placed_scale == s)
    return;
  surface->placed = true;
  surface->placed_width = w;
  surface->placed_height = h;
  surface->placed_scale = s;
  vesk_event e = {};
  e.type = VESK_EVENT_RESIZE;
  e.x = w;
  e.y = h;
  e.dx = s;
  vesk_surface_push_event(surface, &e);
}

bool vesk_surface_placed_scale(vesk_surface *surface, double *scale) noexcept {
  if (surface == nullptr || !surface->placed)
    return false;
  *scale = surface->placed_scale;
  return true;
}

void vesk_surface_emit_custom(vesk_surface *surface, const char *name,
                              const vesk_custom_field fields[],
                              int32_t count) noexcept {
  if (!live(surface) || name == nullptr || name[0] == '\0')
    return;
  // Payload copies are made before the lock is taken.
  vesk_queued_event staged = {};
  staged.is_custom = 1;
  copy_name(staged.custom_name, sizeof staged.custom_name, name);
  for (int32_t i = 0; fields != nullptr && i < count && i < VESK_CUSTOM_MAX_FIELDS; i++) {
    if (fields[i].name == nullptr || fields[i].name[0] == '\0')
      continue;
    int32_t k = staged.custom_count++;
    copy_name(staged.custom_keys[k], VESK_CUSTOM_KEY_SIZE, fields[i].name);
    copy_val(&staged.custom_values[k], &fields[i].value);
  }
  {
    std::lock_guard<std::mutex> hold(surface->lock);
    surface->events[claim_slot(surface)] = staged;
  }
  vesk_notify_event_channel();
}

int32_t vesk_surface_pop_events(vesk_surface *surface, vesk_queued_event *out,
                                int32_t max) noexcept {
  return vesk_events_pop(surface, out, nullptr, max);
}

int32_t vesk_events_pop(vesk_surface *surface, vesk_queued_event *out,
                        vesk_event_extra *extras, int32_t max) noexcept {
  if (surface == nullptr || out == nullptr || max <= 0)
    return 0;
  int32_t n = 0;
  std::lock_guard<std::mutex> hold(surface->lock);
  while (surface->event_head != surface->event_tail && n < max) {
    vesk_queued_event *slot = &surface->events[surface->event_head];
    if (extras != nullptr)
      extras[n] = surface->event_extras[surface->event_head];
    out[n++] = *slot;
    std::memset(slot, 0, sizeof *slot);
    surface->event_head = (surface->event_head + 1) % VESK_EVENT_RING;
  }
  return n;
}

void vesk_notify_event_channel() noexcept {
  if (g_event_fd.load() < 0 || g_event_notified.exchange(1) == 1)
    return;
  std::lock_guard<std::mutex> hold(g_channel_lock);
  int fd = g_event_fd.load();
  if (fd >= 0)
    vesk_channel_write_byte(fd);
}

bool vesk_event_channel_open() noexcept { return g_event_fd.load() >= 0; }

void vesk_event_channel_set(int fd) noexcept {
  {
    std::lock_guard<std::mutex> hold(g_channel_lock);
    int old = g_event_fd.exchange(fd);
    if (old >= 0)
      vesk_channel_close(old);
  }
  g_event_notified.store(0);
}

void vesk_event_channel_rearm() noexcept { g_event_notified.store(0); }

emacs_value f_set_event_channel(emacs_env *env, ptrdiff_t, emacs_value *args,
                                void *) noexcept {
  int fd = -1;
  if (env->is_not_nil(env, args[0])) {
    fd = env->open_channel(env, args[0]);
    if (fd < 0 || !e_ok(env))
      return g_syms.nil;
  }
  vesk_event_channel_set(fd);
  return g_syms.t;
}

emacs_value f_surface_poll_events(emacs_env *env, ptrdiff_t, emacs_value *args,
                                  void *) noexcept {
  vesk_event_channel_rearm();
  vesk_surface *surface = e_get_surf(env, args[0]);
  if (surface == nullptr)
    return g_syms.nil;
  // 64 slots of 824 bytes and their extras: too large for the stack of
  // every caller.
  struct batch {
    vesk_queued_event slots[VESK_POLL_MAX];
    vesk_event_extra extras[VESK_POLL_MAX];
  };
  auto *b = static_cast<batch *>(std::malloc(sizeof(batch)));
  if (b == nullptr)
    return g_syms.nil;
  vesk_queued_event *popped = b->slots;
  int32_t n = vesk_events_pop(surface, popped, b->extras, VESK_POLL_MAX);
  emacs_value list = g_syms.nil;
  for (int32_t i = n - 1; i >= 0; i--) {
    emacs_value plist = popped[i].is_custom
                            ? custom_plist(env, &popped[i])
                            : input_plist(env, &popped[i].event, &b->extras[i]);
    emacs_value pair[2] = {plist, list};
    list = e_call(env, g_syms.cons, 2, pair);
  }
  for (int32_t i = 0; i < n; i++)
    vesk_queued_event_free(&popped[i]);
  std::free(b);
  return list;
}
