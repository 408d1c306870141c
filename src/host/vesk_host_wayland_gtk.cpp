// SPDX-License-Identifier: GPL-3.0-or-later
// What the Wayland host asks GTK and GDK: whether Emacs's display is a
// Wayland one, its wl_display, and a frame's GtkWindow, wl_surface and
// EmacsFixed (whose origin is frame pixel 0, 0).  Every symbol is looked
// up in the process at run time, so the module loads in an Emacs without
// GTK and is simply not served there.  A frame's window-id is the address
// of its GtkWindow; it is used only once found among GTK's toplevels.
// Emacs main thread only: GTK is not thread-safe.

#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "core/vesk_failure.h"
#include "host/vesk_host_wayland.h"

namespace {

using gtype = size_t;
struct glist {
  void *data;
  glist *next;
  glist *prev;
};

// How deep the search for the EmacsFixed goes below the GtkWindow.
constexpr int32_t k_widget_depth = 16;
const char k_fixed_type[] = "EmacsFixed";

struct gtk_syms {
  bool loaded;
  void *(*display_get_default)();
  gtype (*wayland_display_type)();
  gtype (*wayland_window_type)();
  gtype (*container_type)();
  int (*instance_is_a)(void *instance, gtype type);
  const char *(*type_name_of)(void *instance);
  wl_display *(*wl_display_of)(void *display);
  wl_surface *(*wl_surface_of)(void *gdk_window);
  glist *(*list_toplevels)();
  glist *(*container_children)(void *container);
  void (*list_free)(glist *list);
  void *(*widget_window)(void *widget);
  int (*widget_visible)(void *widget);
  int (*translate)(void *src, void *dest, int x, int y, int *dx, int *dy);
  int (*allocated_width)(void *widget);
  int (*allocated_height)(void *widget);
  int (*scale_factor)(void *gdk_window);
  void (*queue_draw)(void *widget);
};

gtk_syms g_gtk;
std::once_flag g_gtk_once;

template <typename F> bool look_up(F *fn, const char *name) noexcept {
  return vesk_wl_symbol(RTLD_DEFAULT, fn, name);
}

void load() noexcept {
  gtk_syms &s = g_gtk;
  bool ok = look_up(&s.display_get_default, "gdk_display_get_default");
  ok = look_up(&s.wayland_display_type, "gdk_wayland_display_get_type") && ok;
  ok = look_up(&s.wayland_window_type, "gdk_wayland_window_get_type") && ok;
  ok = look_up(&s.container_type, "gtk_container_get_type") && ok;
  ok = look_up(&s.instance_is_a, "g_type_check_instance_is_a") && ok;
  ok = look_up(&s.type_name_of, "g_type_name_from_instance") && ok;
  ok = look_up(&s.wl_display_of, "gdk_wayland_display_get_wl_display") && ok;
  ok = look_up(&s.wl_surface_of, "gdk_wayland_window_get_wl_surface") && ok;
  ok = look_up(&s.list_toplevels, "gtk_window_list_toplevels") && ok;
  ok = look_up(&s.container_children, "gtk_container_get_children") && ok;
  ok = look_up(&s.list_free, "g_list_free") && ok;
  ok = look_up(&s.widget_window, "gtk_widget_get_window") && ok;
  ok = look_up(&s.widget_visible, "gtk_widget_get_visible") && ok;
  ok = look_up(&s.translate, "gtk_widget_translate_coordinates") && ok;
  ok = look_up(&s.allocated_width, "gtk_widget_get_allocated_width") && ok;
  ok = look_up(&s.allocated_height, "gtk_widget_get_allocated_height") && ok;
  ok = look_up(&s.scale_factor, "gdk_window_get_scale_factor") && ok;
  ok = look_up(&s.queue_draw, "gtk_widget_queue_draw") && ok;
  s.loaded = ok;
}

bool loaded() noexcept {
  std::call_once(g_gtk_once, load);
  return g_gtk.loaded;
}

bool is_a(void *instance, gtype type) noexcept {
  return instance != nullptr && g_gtk.instance_is_a(instance, type) != 0;
}

// The first EmacsFixed in the widget tree, parents before children: a
// child frame's own EmacsFixed sits inside the frame's.
void *find_fixed(void *widget, int32_t depth) noexcept {
  const char *name = g_gtk.type_name_of(widget);
  if (name != nullptr && std::strcmp(name, k_fixed_type) == 0)
    return widget;
  if (depth >= k_widget_depth || !is_a(widget, g_gtk.container_type()))
    return nullptr;
  glist *children = g_gtk.container_children(widget);
  void *found = nullptr;
  for (glist *l = children; l != nullptr && found == nullptr; l = l->next)
    found = find_fixed(l->data, depth + 1);
  g_gtk.list_free(children);
  return found;
}

// The frame of toplevel `window`, or false with why not in `why`.
bool frame_of(void *window, vesk_wl_frame *out, const char **why) noexcept {
  void *gdk_window = g_gtk.widget_window(window);
  if (!is_a(gdk_window, g_gtk.wayland_window_type())) {
    *why = "has no Wayland window";
    return false;
  }
  wl_surface *surface = g_gtk.wl_surface_of(gdk_window);
  void *fixed = find_fixed(window, 0);
  int x = 0, y = 0;
  if (surface == nullptr || fixed == nullptr ||
      g_gtk.translate(fixed, window, 0, 0, &x, &y) == 0) {
    *why = "is not an Emacs frame shown on a surface";
    return false;
  }
  out->fixed = fixed;
  out->surface = surface;
  out->offset_x = x;
  out->offset_y = y;
  out->width = g_gtk.allocated_width(fixed);
  out->height = g_gtk.allocated_height(fixed);
  int scale = g_gtk.scale_factor(gdk_window);
  out->scale = scale > 0 ? scale : 1;
  return true;
}

} // namespace

wl_display *vesk_wl_gdk_display() noexcept {
  if (!loaded())
    return nullptr;
  void *display = g_gtk.display_get_default();
  if (!is_a(display, g_gtk.wayland_display_type()))
    return nullptr;
  return g_gtk.wl_display_of(display);
}

bool vesk_wl_find_frame(uint64_t hint, vesk_wl_frame *out) noexcept {
  if (vesk_wl_gdk_display() == nullptr) {
    vesk_failure_note("Emacs's display is not a Wayland one");
    return false;
  }
  glist *toplevels = g_gtk.list_toplevels();
  const char *why = "is not among GTK's windows";
  bool found = false;
  for (glist *l = toplevels; l != nullptr && !found; l = l->next) {
    if (hint != 0 && reinterpret_cast<uintptr_t>(l->data) == hint)
      found = frame_of(l->data, out, &why);
    else if (hint == 0 && g_gtk.widget_visible(l->data) != 0)
      found = frame_of(l->data, out, &why);
  }
  g_gtk.list_free(toplevels);
  if (found)
    return true;
  if (hint != 0)
    vesk_failure_note("Window %llu %s", static_cast<unsigned long long>(hint), why);
  else
    vesk_failure_note("No shown frame of this Emacs to lay surfaces over");
  return false;
}

void vesk_wl_queue_draw(void *fixed) noexcept {
  if (loaded() && fixed != nullptr)
    g_gtk.queue_draw(fixed);
}
