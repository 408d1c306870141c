// SPDX-License-Identifier: GPL-3.0-or-later
// Text layout, measurement and rasterisation with Pango, Cairo and
// fontconfig.  Owns the media lock and a Pango font map of its own (the
// per-thread default map is never used, since render threads and the Lisp
// thread share this one).  Every Pango, Cairo and fontconfig call here runs
// under the media lock; only the final pixel finishing runs outside it.

#include <algorithm>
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
  bool ready;              // the set-up has run, successfully or not
  PangoContext *context;   // null when no font map could be made
  PangoAttrList *no_attrs; // empty, for itemizing plain text
  PangoGlyphString *glyphs; // reused by every shaping of plain text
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

// A context over `map` that lays text out as measured and drawn here.
PangoContext *new_context(PangoFontMap *map) {
  PangoContext *context = pango_font_map_create_context(map);
  if (context == nullptr)
    return nullptr;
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
  return context;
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
  g_pango.context = new_context(map);
  g_object_unref(map);
  g_pango.no_attrs = pango_attr_list_new();
  g_pango.glyphs = pango_glyph_string_new();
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

// A layout kept for one font: a stack, a size and the weight and slant
// of the flags, with the families the stack resolved to.  Measuring and
// drawing only swap the text, so neither the stack nor fontconfig is
// consulted again, and no layout or description is made per call.  Under
// the media lock; replaced round robin.
struct font_layout {
  char *stack;           // g_malloc'd; null: unused slot
  float size;            // clamped
  int32_t style;         // the flags that choose the face
  PangoContext *context; // the primary family as its font
  PangoLayout *layout;   // on `context`, primary family set, text swapped per call
  char *secondary;       // g_malloc'd family for high code points, or null
  double secondary_size; // pixels
  bool own_size;         // the secondary runs take secondary_size
  // The one item of every plain line with a letter (Latin) and without
  // one (common script), its extent reset per line; null where plain
  // lines are split between fonts.
  PangoItem *plain[2];
};
constexpr int32_t k_font_layouts = 8;
constexpr int32_t k_style_flags = VESK_TEXT_BOLD | VESK_TEXT_SEMIBOLD | VESK_TEXT_ITALIC;
font_layout g_font_layouts[k_font_layouts];
int32_t g_font_layout_next;

void font_layout_clear(font_layout *f) {
  g_free(f->stack);
  g_free(f->secondary);
  if (f->layout != nullptr)
    g_object_unref(f->layout);
  if (f->context != nullptr)
    g_object_unref(f->context);
  for (PangoItem *item : f->plain)
    if (item != nullptr)
      pango_item_free(item);
  *f = {};
}

// Every printable ASCII character, and those of them that are no letter.
constexpr char k_plain_letters[] =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
constexpr char k_plain_others[] = " !\"#$%&'()*+,-./0123456789:;<=>?@[\\]^_`{|}~";

void free_items(GList *items) {
  for (GList *i = items; i != nullptr; i = i->next)
    pango_item_free(static_cast<PangoItem *>(i->data));
  g_list_free(items);
}

// The single item `probe` is itemized into, or null when it takes more.
// A font is chosen per character, so any part of the probe of the same
// script has that item's analysis.
PangoItem *single_item(PangoContext *context, const char *probe) {
  GList *items = pango_itemize(context, probe, 0, static_cast<int>(std::strlen(probe)),
                               g_pango.no_attrs, nullptr);
  if (items == nullptr || items->next != nullptr) {
    free_items(items);
    return nullptr;
  }
  auto *one = static_cast<PangoItem *>(items->data);
  g_list_free(items);
  return one;
}

// Fill `f` for the stack, clamped size and style: the first family of the
// stack that exists is the primary, the next one the secondary.  False
// when no context can be made.
bool font_layout_make(font_layout *f, const char *font_stack, float s, int32_t style) {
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
  pango_font_description_set_weight(desc, weight_of(style));
  pango_font_description_set_style(desc, (style & VESK_TEXT_ITALIC) != 0
                                             ? PANGO_STYLE_ITALIC
                                             : PANGO_STYLE_NORMAL);
  pango_font_description_set_absolute_size(
      desc, static_cast<double>(s) * primary_scale * PANGO_SCALE);
  PangoContext *context = new_context(pango_context_get_font_map(g_pango.context));
  if (context == nullptr) {
    pango_font_description_free(desc);
    return false;
  }
  pango_context_set_font_description(context, desc);
  PangoLayout *layout = pango_layout_new(context);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_width(layout, -1);

  f->stack = g_strdup(font_stack != nullptr ? font_stack : "");
  f->size = s;
  f->style = style;
  f->context = context;
  f->layout = layout;
  f->plain[0] = single_item(context, k_plain_letters);
  f->plain[1] = single_item(context, k_plain_others);
  f->secondary = g_strdup(secondary);
  f->secondary_size = static_cast<double>(s) * secondary_scale;
  f->own_size = std::fabs(secondary_scale - primary_scale) > k_scale_epsilon;
  return true;
}

// The kept layout for the stack, size and style, made on a miss; null
// for no font map or when none can be made.
const font_layout *font_layout_for(const char *font_stack, float size, int32_t style) {
  if (g_pango.context == nullptr)
    return nullptr;
  float s = size > k_min_text_size ? size : k_min_text_size;
  if (s > k_max_text_size)
    s = k_max_text_size;
  const char *stack = font_stack != nullptr ? font_stack : "";
  for (const font_layout &f : g_font_layouts)
    if (f.stack != nullptr && f.size == s && f.style == style && std::strcmp(f.stack, stack) == 0)
      return &f;
  font_layout *f = &g_font_layouts[g_font_layout_next];
  g_font_layout_next = (g_font_layout_next + 1) % k_font_layouts;
  font_layout_clear(f);
  if (!font_layout_make(f, stack, s, style)) {
    font_layout_clear(f);
    return nullptr;
  }
  return f;
}

// One unwrapped line (or one per explicit line break) of non-empty
// `text` in the families the stack selects, on the font's kept layout.
// The caller hands the layout back with layout_done_locked before it
// releases the media lock.  Invalid UTF-8 is laid out with replacement
// characters.
PangoLayout *layout_text_locked(const font_layout *f, const char *text) {
  char *valid = g_utf8_validate(text, -1, nullptr) ? nullptr : g_utf8_make_valid(text, -1);
  const char *line = valid != nullptr ? valid : text;
  pango_layout_set_text(f->layout, line, -1);
  if (f->secondary != nullptr) {
    PangoAttrList *attrs = pango_attr_list_new();
    add_secondary_runs(attrs, line, f->secondary, f->secondary_size, f->own_size);
    pango_layout_set_attributes(f->layout, attrs);
    pango_attr_list_unref(attrs);
  }
  g_free(valid);
  return f->layout;
}

// Drop the text and its lines, so that a kept layout holds no long line.
void layout_done_locked(PangoLayout *layout) {
  pango_layout_set_text(layout, "", 0);
}

// Metrics from a line's logical rectangle and first baseline (0: none),
// in Pango units.
vesk_text_metrics metrics_of(const PangoRectangle &logical, int baseline, float size) {
  vesk_text_metrics m = {};
  m.width = logical.width > 0 ? static_cast<float>(pango_units_to_double(logical.width)) : 0.0F;
  m.height = logical.height > 0 ? static_cast<float>(pango_units_to_double(logical.height))
                                : size;
  m.baseline = baseline > 0 ? static_cast<float>(pango_units_to_double(baseline))
                            : k_fallback_baseline * m.height;
  m.descent = m.height > m.baseline ? m.height - m.baseline : 0.0F;
  return m;
}

vesk_text_metrics read_metrics(PangoLayout *layout, float size) {
  PangoRectangle logical = {};
  pango_layout_get_extents(layout, nullptr, &logical);
  int baseline = pango_layout_get_line_count(layout) > 0 ? pango_layout_get_baseline(layout) : 0;
  return metrics_of(logical, baseline, size);
}

// Printable ASCII: one line that no secondary family, tab, line break,
// right-to-left run or break-sensitive shaping touches.
bool is_plain_line(const char *text) {
  for (const char *p = text; *p != '\0'; ++p)
    if (*p < ' ' || *p > '~')
      return false;
  return true;
}

// The items of a plain line: its font's kept item when all of it takes
// one font, else its own itemization.  The caller frees a list that is
// not the kept item's.
GList *plain_items(const font_layout *f, const char *text, int length, GList *kept) {
  bool letter = false;
  for (const char *p = text; *p != '\0' && !letter; ++p)
    letter = g_ascii_isalpha(*p);
  PangoItem *item = f->plain[letter ? 0 : 1];
  if (item == nullptr)
    return pango_itemize(f->context, text, 0, length, g_pango.no_attrs, nullptr);
  item->offset = 0;
  item->length = length;
  item->num_chars = length;
  kept->data = item;
  kept->next = kept->prev = nullptr;
  return kept;
}

// The metrics of a plain line as its layout has them, without the layout:
// the line's runs are its items shaped, their logical rectangles joined
// from the baseline origin.  Skips the line-break analysis and the line
// bookkeeping that a single unwrapped line of plain text does not need.
vesk_text_metrics measure_plain_locked(const font_layout *f, const char *text, float size) {
  int length = static_cast<int>(std::strlen(text));
  GList kept = {};
  GList *items = plain_items(f, text, length, &kept);
  PangoRectangle line = {};
  int x = 0;
  for (GList *i = items; i != nullptr; i = i->next) {
    auto *item = static_cast<PangoItem *>(i->data);
    pango_shape_item(item, text, length, nullptr, g_pango.glyphs, PANGO_SHAPE_NONE);
    PangoRectangle run = {};
    pango_glyph_string_extents(g_pango.glyphs, item->analysis.font, nullptr, &run);
    int left = std::min(line.x, x + run.x);
    line.width = std::max(line.x + line.width, x + run.x + run.width) - left;
    line.x = left;
    int top = std::min(line.y, run.y);
    line.height = std::max(line.y + line.height, run.y + run.height) - top;
    line.y = top;
    x += run.width;
  }
  bool any = items != nullptr;
  if (items != &kept)
    free_items(items);
  return metrics_of(line, any ? -line.y : 0, size);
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
    const font_layout *f = font_layout_for(font_stack, size, flags & k_style_flags);
    if (f == nullptr)
      return false;
    if (is_plain_line(text)) {
      m = measure_plain_locked(f, text, size);
    } else {
      PangoLayout *layout = layout_text_locked(f, text);
      m = read_metrics(layout, size);
      layout_done_locked(layout);
    }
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
    const font_layout *f = font_layout_for(font_stack, size, flags & k_style_flags);
    if (f == nullptr)
      return false;
    PangoLayout *layout = layout_text_locked(f, text);
    vesk_text_metrics m = read_metrics(layout, size);
    bw = bitmap_side(m.width, k_max_bitmap_width);
    bh = bitmap_side(m.height, k_max_bitmap_height);
    buffer = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(bw) * bh, 4));
    bool drawn = buffer != nullptr && draw_locked(layout, m, size, flags, buffer, bw, bh);
    layout_done_locked(layout);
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
