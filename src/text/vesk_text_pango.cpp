// SPDX-License-Identifier: GPL-3.0-or-later
// Text layout, measurement and rasterisation with Pango, Cairo and
// fontconfig.  Owns the media lock and a Pango font map of its own (the
// per-thread default map is never used, since render threads and the Lisp
// thread share this one).  Every Pango, Cairo and fontconfig call here runs
// under the media lock; only the final pixel finishing runs outside it.

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include "text/vesk_text.h"

namespace {

// Cairo's ARGB32 is a native-endian word: bytes B, G, R, A on this
// platform, so finishing swaps red and blue.
static_assert(std::endian::native == std::endian::little,
              "ARGB32 pixels are read as B, G, R, A bytes");

constexpr float k_min_text_size = 4.0F;
// Beyond this a glyph cannot fit the largest bitmap many times over, and
// Pango's 32-bit unit arithmetic (1/1024 pixel) stays far from overflow.
constexpr float k_max_text_size = 8192.0F;
constexpr int32_t k_stack_capacity = 8;
constexpr const char k_mono_family[] = "monospace";
constexpr const char k_sans_family[] = "sans-serif";
// Code points from the CJK radicals block up take the secondary family.
constexpr gunichar k_secondary_from = 0x2E80;
constexpr float k_scale_epsilon = 0.01F;

constexpr double k_margin = 2.0;
constexpr int32_t k_max_bitmap_width = 2044;
constexpr int32_t k_max_bitmap_height = 512;
constexpr float k_thick_bar_size = 24.0F;

// Baseline when a layout reports none, as a share of the line height.
constexpr float k_fallback_baseline = 0.8F;

// The back-end's Pango context over its own font map, made on first use
// and kept for the life of the process.  Guarded by vesk_media_lock().
struct pango_media {
  bool ready;            // the set-up has run, successfully or not
  PangoContext *context; // null when no font map could be made
};
pango_media g_pango;

// Fontconfig may ask for sub-pixel (coloured) anti-aliasing; text here is
// always grey, so that finishing can tell grey glyphs from colour ones.
void force_grey_antialias(FcPattern *pattern, gpointer) {
  FcPatternDel(pattern, FC_RGBA);
  FcPatternAddInteger(pattern, FC_RGBA, FC_RGBA_NONE);
  FcPatternDel(pattern, FC_ANTIALIAS);
  FcPatternAddBool(pattern, FC_ANTIALIAS, FcTrue);
}

void media_ensure_locked() {
  if (g_pango.ready)
    return;
  g_pango.ready = true;
  PangoFontMap *map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (map == nullptr)
    return;
  pango_fc_font_map_set_default_substitute(PANGO_FC_FONT_MAP(map),
                                           force_grey_antialias, nullptr, nullptr);
  PangoContext *context = pango_font_map_create_context(map);
  g_object_unref(map);
  if (context == nullptr)
    return;
  // Unhinted outlines and unrounded positions: widths are fractional and
  // the same whether measured or drawn.
  cairo_font_options_t *options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_DEFAULT);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context, FALSE);
  g_pango.context = context;
}

// The family an entry names: generic aliases become fontconfig's generic
// families, anything else stays as written.
const char *resolve_font_entry(const char *name) {
  if (vesk_font_is_mono_alias(name))
    return k_mono_family;
  if (vesk_font_is_sans_alias(name))
    return k_sans_family;
  return name;
}

// Answers of family_listed, kept because listing fonts costs several
// microseconds a name; the font map never sees fonts added later anyway.
// Under the media lock; replaced round robin.
struct family_answer {
  char name[64]; // empty: unused
  bool exists;
};
constexpr int32_t k_family_answers = 16;
family_answer g_family_answers[k_family_answers];
int32_t g_family_next;

// Whether fontconfig lists a font of `name`; true when it cannot be asked.
bool family_listed(const char *name) {
  FcPattern *pattern = FcPatternCreate();
  FcObjectSet *objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  bool exists = true;
  if (pattern != nullptr && objects != nullptr &&
      FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name))) {
    FcFontSet *fonts = FcFontList(nullptr, pattern, objects);
    if (fonts != nullptr) {
      exists = fonts->nfont > 0;
      FcFontSetDestroy(fonts);
    }
  }
  if (objects != nullptr)
    FcObjectSetDestroy(objects);
  if (pattern != nullptr)
    FcPatternDestroy(pattern);
  return exists;
}

// A family exists when fontconfig lists a font of it.  The two generic
// families always resolve; when fontconfig cannot be asked, every name
// counts as existing.
bool family_exists(const char *name) {
  if (name[0] == '\0' || !g_utf8_validate(name, -1, nullptr))
    return false;
  if (std::strcmp(name, k_mono_family) == 0 || std::strcmp(name, k_sans_family) == 0)
    return true;
  size_t length = std::strlen(name);
  if (length >= sizeof g_family_answers[0].name)
    return family_listed(name);
  for (const family_answer &a : g_family_answers)
    if (std::strcmp(a.name, name) == 0)
      return a.exists;
  family_answer &a = g_family_answers[g_family_next];
  g_family_next = (g_family_next + 1) % k_family_answers;
  std::memcpy(a.name, name, length + 1);
  a.exists = family_listed(name);
  return a.exists;
}

PangoWeight weight_of(int32_t flags) {
  if ((flags & VESK_TEXT_BOLD) != 0)
    return PANGO_WEIGHT_BOLD;
  if ((flags & VESK_TEXT_SEMIBOLD) != 0)
    return PANGO_WEIGHT_SEMIBOLD;
  return PANGO_WEIGHT_NORMAL;
}

// Give every maximal run of code points at or above k_secondary_from the
// secondary family, and its own size when its scale differs.
void add_secondary_runs(PangoAttrList *attrs, const char *text,
                        const char *family, double size, bool own_size) {
  const char *p = text;
  while (*p != '\0') {
    if (g_utf8_get_char(p) < k_secondary_from) {
      p = g_utf8_next_char(p);
      continue;
    }
    const char *start = p;
    while (*p != '\0' && g_utf8_get_char(p) >= k_secondary_from)
      p = g_utf8_next_char(p);
    guint first = static_cast<guint>(start - text);
    guint end = static_cast<guint>(p - text);
    PangoAttribute *attr = pango_attr_family_new(family);
    attr->start_index = first;
    attr->end_index = end;
    pango_attr_list_insert(attrs, attr);
    if (own_size) {
      attr = pango_attr_size_new_absolute(static_cast<int>(size * PANGO_SCALE));
      attr->start_index = first;
      attr->end_index = end;
      pango_attr_list_insert(attrs, attr);
    }
  }
}

// One unwrapped line (or one per explicit line break) of `text` in the
// families the stack selects; null for empty text or no font map.  The
// caller unrefs the layout.  Invalid UTF-8 is laid out with replacement
// characters.
PangoLayout *create_layout_locked(const char *text, float size,
                                  const char *font_stack, int32_t flags) {
  if (g_pango.context == nullptr || text == nullptr || text[0] == '\0')
    return nullptr;
  float s = size > k_min_text_size ? size : k_min_text_size;
  if (s > k_max_text_size)
    s = k_max_text_size;

  vesk_font_entry entries[k_stack_capacity];
  int32_t count = vesk_font_stack_parse(font_stack, entries, k_stack_capacity);
  const char *primary = k_sans_family;
  float primary_scale = 1.0F;
  const char *secondary = nullptr;
  float secondary_scale = 1.0F;
  int32_t i = 0;
  for (; i < count; ++i) {
    const char *name = resolve_font_entry(entries[i].name);
    if (family_exists(name)) {
      primary = name;
      primary_scale = entries[i].scale;
      break;
    }
  }
  for (int32_t j = i + 1; j < count; ++j) {
    const char *name = resolve_font_entry(entries[j].name);
    if (family_exists(name)) {
      secondary = name;
      secondary_scale = entries[j].scale;
      break;
    }
  }

  PangoFontDescription *desc = pango_font_description_new();
  pango_font_description_set_family(desc, primary);
  pango_font_description_set_weight(desc, weight_of(flags));
  pango_font_description_set_style(desc, (flags & VESK_TEXT_ITALIC) != 0
                                             ? PANGO_STYLE_ITALIC
                                             : PANGO_STYLE_NORMAL);
  pango_font_description_set_absolute_size(
      desc, static_cast<double>(s) * primary_scale * PANGO_SCALE);

  char *valid = g_utf8_validate(text, -1, nullptr) ? nullptr : g_utf8_make_valid(text, -1);
  const char *line = valid != nullptr ? valid : text;
  PangoLayout *layout = pango_layout_new(g_pango.context);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_width(layout, -1);
  pango_layout_set_text(layout, line, -1);
  if (secondary != nullptr) {
    PangoAttrList *attrs = pango_attr_list_new();
    add_secondary_runs(attrs, line, secondary, static_cast<double>(s) * secondary_scale,
                       std::fabs(secondary_scale - primary_scale) > k_scale_epsilon);
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  g_free(valid);
  return layout;
}

vesk_text_metrics read_metrics(PangoLayout *layout, float size) {
  PangoRectangle logical = {};
  pango_layout_get_extents(layout, nullptr, &logical);
  vesk_text_metrics m = {};
  m.width = logical.width > 0 ? static_cast<float>(pango_units_to_double(logical.width)) : 0.0F;
  m.height = logical.height > 0 ? static_cast<float>(pango_units_to_double(logical.height))
                                : size;
  int baseline = pango_layout_get_line_count(layout) > 0 ? pango_layout_get_baseline(layout) : 0;
  m.baseline = baseline > 0 ? static_cast<float>(pango_units_to_double(baseline))
                            : k_fallback_baseline * m.height;
  m.descent = m.height > m.baseline ? m.height - m.baseline : 0.0F;
  return m;
}

int32_t bitmap_side(float extent, int32_t limit) {
  double side = std::ceil(2.0 * k_margin + static_cast<double>(extent));
  if (!(side >= 1.0))
    return 1;
  return side > limit ? limit : static_cast<int32_t>(side);
}

// A decoration bar across the text, from the left margin for `width`.
void fill_bar(cairo_t *cr, double top, double thickness, double width) {
  cairo_rectangle(cr, k_margin, top, width, thickness);
  cairo_fill(cr);
}

// Draw the layout in white at the margin, with the decorations the flags
// ask for, into a zeroed bw x bh premultiplied ARGB32 buffer.
bool draw_locked(PangoLayout *layout, const vesk_text_metrics &m, float size,
                 int32_t flags, uint8_t *buffer, int32_t bw, int32_t bh) {
  cairo_surface_t *surface = cairo_image_surface_create_for_data(
      buffer, CAIRO_FORMAT_ARGB32, bw, bh, bw * 4);
  cairo_t *cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 1.0, 1.0, 1.0, 1.0);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  cairo_move_to(cr, k_margin, k_margin);
  pango_cairo_show_layout(cr, layout);

  double t = size >= k_thick_bar_size ? 2.0 : 1.0;
  double b = m.baseline;
  if ((flags & VESK_TEXT_UNDERLINE) != 0) {
    double top = b + k_margin + std::fmax(0.45 * m.descent, 1.5);
    if (top + t > bh)
      top = std::fmax(bh - t, 0.0);
    fill_bar(cr, top, t, m.width);
  }
  if ((flags & VESK_TEXT_STRIKETHROUGH) != 0)
    fill_bar(cr, b + k_margin - 0.34 * b, t, m.width);

  bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  ok = ok && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

} // namespace

bool vesk_text_measure(const char *text, float size, const char *font_stack,
                       int32_t flags, float *width, float *height,
                       float *ascent, float *descent) noexcept {
  vesk_text_metrics m = vesk_text_empty_metrics(size);
  if (text != nullptr && text[0] != '\0') {
    std::lock_guard<std::mutex> hold(vesk_media_lock());
    media_ensure_locked();
    PangoLayout *layout = create_layout_locked(text, size, font_stack, flags);
    if (layout == nullptr)
      return false;
    m = read_metrics(layout, size);
    g_object_unref(layout);
  }
  vesk_text_report_metrics(&m, width, height, ascent, descent);
  return true;
}

bool vesk_text_rasterize_ex(const char *text, float size, const char *font_stack,
                            int32_t flags, uint8_t **pixels, int32_t *width,
                            int32_t *height, bool *is_color) noexcept {
  if (is_color != nullptr)
    *is_color = false;
  if (text == nullptr || text[0] == '\0' || pixels == nullptr || width == nullptr ||
      height == nullptr)
    return false;
  uint8_t *buffer = nullptr;
  int32_t bw = 0;
  int32_t bh = 0;
  {
    std::lock_guard<std::mutex> hold(vesk_media_lock());
    media_ensure_locked();
    PangoLayout *layout = create_layout_locked(text, size, font_stack, flags);
    if (layout == nullptr)
      return false;
    vesk_text_metrics m = read_metrics(layout, size);
    bw = bitmap_side(m.width, k_max_bitmap_width);
    bh = bitmap_side(m.height, k_max_bitmap_height);
    buffer = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(bw) * bh, 4));
    bool drawn = buffer != nullptr && draw_locked(layout, m, size, flags, buffer, bw, bh);
    g_object_unref(layout);
    if (!drawn) {
      std::free(buffer);
      return false;
    }
  }
  vesk_text_finalize_pixels(buffer, bw, bh, true, true, is_color);
  *pixels = buffer;
  *width = bw;
  *height = bh;
  return true;
}
