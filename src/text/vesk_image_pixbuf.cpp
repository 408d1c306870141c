// Image files decoded with gdk-pixbuf into straight RGBA, first frame
// only, the longer side at most 2048.  Runs entirely under the media lock
// the text back-end owns.  The file is fed to a loader in chunks, so the
// only full-size buffer is the decoder's own, and formats that can decode
// at a reduced size (JPEG by its DCT scaling) are asked to.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "core/vesk_pixel_formats.h"
#include "text/vesk_text.h"

namespace {

constexpr int32_t k_max_side = 2048;
constexpr int32_t k_max_result_side = 4096;
// Sources above this many pixels are refused before the decoder allocates
// anything: a few bytes of header must not make it reserve gigabytes.
constexpr int64_t k_max_source_pixels = int64_t{1} << 28;
constexpr size_t k_read_chunk = 64 * 1024;

// What the size-prepared handler learns and decides.
struct load_plan {
  int32_t width;  // size the result must have
  int32_t height;
  bool refused;   // the source size is unusable: the load fails
};

// The decoder reports the source size before it allocates: ask for the
// fitted size (the loader scales down, natively where the format can), or
// for nothing at all when the source is refused.
void on_size_prepared(GdkPixbufLoader *loader, gint width, gint height, gpointer data) {
  load_plan *plan = static_cast<load_plan *>(data);
  if (width <= 0 || height <= 0 ||
      static_cast<int64_t>(width) * height > k_max_source_pixels) {
    plan->refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  vesk_image_fit_bounds(width, height, k_max_side, &plan->width, &plan->height);
  if (plan->width != width || plan->height != height)
    gdk_pixbuf_loader_set_size(loader, plan->width, plan->height);
}

// gdk-pixbuf's PNG loader hands back whatever rows arrived when a file
// ends early; a PNG is complete only once its end chunk (type and fixed
// CRC) has been read.
constexpr uint8_t k_png_end[] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
constexpr size_t k_carry = sizeof k_png_end;

// Feed the whole file to the loader; false on a read or decoding error.
// `png_end_seen` tells whether the PNG end chunk passed by.
bool feed_file(std::FILE *file, GdkPixbufLoader *loader, const load_plan &plan,
               bool *png_end_seen) {
  // The last k_carry bytes of the previous chunk sit before each new one,
  // so an end chunk split between two reads is still found.
  guchar *buffer = static_cast<guchar *>(std::calloc(k_carry + k_read_chunk, 1));
  if (buffer == nullptr)
    return false;
  guchar *chunk = buffer + k_carry;
  bool ok = true;
  while (ok && !plan.refused) {
    size_t n = std::fread(chunk, 1, k_read_chunk, file);
    if (n > 0)
      ok = gdk_pixbuf_loader_write(loader, chunk, n, nullptr) != FALSE;
    const guchar *end = chunk + n;
    if (!*png_end_seen)
      *png_end_seen =
          std::search(static_cast<const guchar *>(buffer), end, k_png_end, k_png_end + k_carry) != end;
    std::memmove(buffer, end - k_carry, k_carry);
    if (n < k_read_chunk) {
      ok = ok && std::ferror(file) == 0;
      break;
    }
  }
  std::free(buffer);
  return ok && !plan.refused;
}

// True when the loader decoded a PNG.
bool loaded_png(GdkPixbufLoader *loader) {
  GdkPixbufFormat *format = gdk_pixbuf_loader_get_format(loader);
  if (format == nullptr)
    return false;
  gchar *name = gdk_pixbuf_format_get_name(format);
  bool png = name != nullptr && std::strcmp(name, "png") == 0;
  g_free(name);
  return png;
}

// The decoded first frame, at the planned size, as a new reference; null
// when the file is not a complete image of a known format.
GdkPixbuf *decode_locked(const char *path, load_plan *plan) {
  std::FILE *file = std::fopen(path, "rb");
  if (file == nullptr)
    return nullptr;
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), plan);
  bool png_end_seen = false;
  bool fed = feed_file(file, loader, *plan, &png_end_seen);
  std::fclose(file);
  // Closing always, so that the loader lets go of its module; a truncated
  // or corrupt file fails here.
  bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
  GdkPixbuf *pixbuf = nullptr;
  bool complete = png_end_seen || !loaded_png(loader);
  if (fed && closed && complete && !plan->refused) {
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

} // namespace

bool vesk_image_load_file(const char *path, uint8_t **pixels, int32_t *width,
                          int32_t *height) noexcept {
  if (path == nullptr || path[0] == '\0' || pixels == nullptr || width == nullptr ||
      height == nullptr)
    return false;
  load_plan plan = {};
  uint8_t *rgba = nullptr;
  {
    std::lock_guard<std::mutex> hold(vesk_media_lock());
    GdkPixbuf *pixbuf = decode_locked(path, &plan);
    if (pixbuf == nullptr)
      return false;
    if (plan.width >= 1 && plan.width <= k_max_result_side && plan.height >= 1 &&
        plan.height <= k_max_result_side)
      rgba = copy_rgba(pixbuf);
    g_object_unref(pixbuf);
  }
  if (rgba == nullptr)
    return false;
  *pixels = rgba;
  *width = plan.width;
  *height = plan.height;
  return true;
}
