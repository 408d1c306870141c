// SPDX-License-Identifier: GPL-3.0-or-later
// Image files on Linux, first frame only, the longer side at most 2048,
// as straight RGBA.  PNG files go to vesk_image_png.cpp, which reduces
// them while it reads them; every other format is fed to a gdk-pixbuf
// loader in chunks, asking it for the fitted size, which formats that can
// decode at a reduced size (JPEG by its DCT scaling) honour.  Runs
// entirely under the media lock the text back-end owns.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "core/vesk_pixel_formats.h"
#include "text/vesk_image_png.h"
#include "text/vesk_text.h"

namespace {

constexpr int32_t k_max_side = 2048;
constexpr int32_t k_max_result_side = 4096;
// gdk-pixbuf decoders hold the whole decoded image: one above this many
// pixels is refused before the decoder allocates anything, so that a few
// bytes of header cannot make it reserve gigabytes.
constexpr int64_t k_max_decoded_pixels = int64_t{1} << 28;
// gdk-pixbuf's JPEG decoder reduces each side by up to this factor in the
// DCT, by the largest power of two that keeps the size asked for.
constexpr int32_t k_jpeg_max_reduction = 8;
constexpr size_t k_read_chunk = 64 * 1024;

// What the size-prepared handler learns and decides.
struct load_plan {
  int32_t width;  // size the result must have
  int32_t height;
  bool refused;   // the decoded image would be too large: the load fails
};

// True when the loader picked the format named `name`.
bool loader_format_is(GdkPixbufLoader *loader, const char *name) {
  GdkPixbufFormat *format = gdk_pixbuf_loader_get_format(loader);
  if (format == nullptr)
    return false;
  gchar *format_name = gdk_pixbuf_format_get_name(format);
  bool same = format_name != nullptr && std::strcmp(format_name, name) == 0;
  g_free(format_name);
  return same;
}

// Pixels the decoder will hold for a width x height source asked to
// decode at fit_width x fit_height.
int64_t decoded_pixels(GdkPixbufLoader *loader, int64_t width, int64_t height,
                       int64_t fit_width, int64_t fit_height) {
  int64_t reduction = 1;
  if (loader_format_is(loader, "jpeg"))
    while (reduction < k_jpeg_max_reduction &&
           (width + 2 * reduction - 1) / (2 * reduction) >= fit_width &&
           (height + 2 * reduction - 1) / (2 * reduction) >= fit_height)
      reduction *= 2;
  return ((width + reduction - 1) / reduction) * ((height + reduction - 1) / reduction);
}

// The decoder reports the source size before it allocates: ask for the
// fitted size, or for nothing at all when the decoded image would be too
// large.
void on_size_prepared(GdkPixbufLoader *loader, gint width, gint height, gpointer data) {
  load_plan *plan = static_cast<load_plan *>(data);
  if (width > 0 && height > 0)
    vesk_image_fit_bounds(width, height, k_max_side, &plan->width, &plan->height);
  if (width <= 0 || height <= 0 ||
      decoded_pixels(loader, width, height, plan->width, plan->height) > k_max_decoded_pixels) {
    plan->refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  if (plan->width != width || plan->height != height)
    gdk_pixbuf_loader_set_size(loader, plan->width, plan->height);
}

// Feed the whole file to the loader; false on a read or decoding error.
bool feed_file(std::FILE *file, GdkPixbufLoader *loader, const load_plan &plan) {
  guchar *chunk = static_cast<guchar *>(std::malloc(k_read_chunk));
  if (chunk == nullptr)
    return false;
  bool ok = true;
  while (ok && !plan.refused) {
    size_t n = std::fread(chunk, 1, k_read_chunk, file);
    if (n > 0)
      ok = gdk_pixbuf_loader_write(loader, chunk, n, nullptr) != FALSE;
    if (n < k_read_chunk) {
      ok = ok && std::ferror(file) == 0;
      break;
    }
  }
  std::free(chunk);
  return ok && !plan.refused;
}

// The decoded first frame, at the planned size, as a new reference; null
// when the file is not a complete image of a known format.
GdkPixbuf *decode_locked(std::FILE *file, load_plan *plan) {
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), plan);
  bool fed = feed_file(file, loader, *plan);
  // Closing always, so that the loader lets go of its module; a truncated
  // or corrupt file fails here.
  bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
  GdkPixbuf *pixbuf = nullptr;
  if (fed && closed && !plan->refused) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr)
      g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  if (pixbuf == nullptr || plan->width <= 0 || plan->height <= 0) {
    if (pixbuf != nullptr)
      g_object_unref(pixbuf);
    return nullptr;
  }
  // A loader that ignored the requested size (an animation, say) is scaled
  // here; gdk-pixbuf's bilinear filter averages whole areas when reducing.
  if (gdk_pixbuf_get_width(pixbuf) != plan->width ||
      gdk_pixbuf_get_height(pixbuf) != plan->height) {
    GdkPixbuf *scaled = gdk_pixbuf_scale_simple(pixbuf, plan->width, plan->height,
                                                GDK_INTERP_BILINEAR);
    g_object_unref(pixbuf);
    pixbuf = scaled;
  }
  return pixbuf;
}

// Packed straight RGBA from an 8-bit RGB or RGBA pixbuf (gdk-pixbuf keeps
// alpha unpremultiplied), or null.
uint8_t *copy_rgba(GdkPixbuf *pixbuf) {
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4))
    return nullptr;
  int width = gdk_pixbuf_get_width(pixbuf);
  int height = gdk_pixbuf_get_height(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar *src = gdk_pixbuf_read_pixels(pixbuf);
  uint8_t *out = static_cast<uint8_t *>(
      std::malloc(static_cast<size_t>(width) * 4 * static_cast<size_t>(height)));
  if (out == nullptr || src == nullptr) {
    std::free(out);
    return nullptr;
  }
  vesk_convert_to_rgba(out, src, width, height, stride,
                       channels == 4 ? VESK_FORMAT_RGBA : VESK_FORMAT_RGB);
  return out;
}

// The file's first frame as packed RGBA at the planned size, or null.
uint8_t *load_locked(std::FILE *file, load_plan *plan) {
  uint8_t *rgba = nullptr;
  if (vesk_png_sniff(file))
    return vesk_png_load(file, k_max_side, &rgba, &plan->width, &plan->height) ? rgba : nullptr;
  GdkPixbuf *pixbuf = decode_locked(file, plan);
  if (pixbuf == nullptr)
    return nullptr;
  if (plan->width >= 1 && plan->width <= k_max_result_side && plan->height >= 1 &&
      plan->height <= k_max_result_side)
    rgba = copy_rgba(pixbuf);
  g_object_unref(pixbuf);
  return rgba;
}

} // namespace

bool vesk_image_load_file(const char *path, uint8_t **pixels, int32_t *width,
                          int32_t *height) noexcept {
  if (path == nullptr || path[0] == '\0' || pixels == nullptr || width == nullptr ||
      height == nullptr)
    return false;
  std::FILE *file = std::fopen(path, "rb");
  if (file == nullptr)
    return false;
  load_plan plan = {};
  uint8_t *rgba = nullptr;
  {
    std::lock_guard<std::mutex> hold(vesk_media_lock());
    rgba = load_locked(file, &plan);
  }
  std::fclose(file);
  if (rgba == nullptr)
    return false;
  *pixels = rgba;
  *width = plan.width;
  *height = plan.height;
  return true;
}
