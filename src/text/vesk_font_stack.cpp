// SPDX-License-Identifier: GPL-3.0-or-later
// Font-stack strings ("Family[@scale], ...") and the generic family
// aliases.  Pure string work on caller memory: no allocation, no locale,
// no platform calls, so the same text parses alike on every system.

#include <charconv>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "vesk_text.h"

namespace {

constexpr float k_min_scale = 0.25F;
constexpr float k_max_scale = 4.0F;
constexpr std::size_t k_max_name_bytes = VESK_FONT_NAME_SIZE - 1;

bool is_entry_blank(char c) noexcept {
  return c == ' ' || c == '\t' || c == '"' || c == '\'';
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The C library's idea of white space in the "C" locale; a scale may be
// preceded by it just as a number handed to strtof may.
bool is_c_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// Reads the longest decimal number at the front of [p, end): optional
// white space and sign, digits with an optional '.', and an exponent only
// when digits follow it.  The decimal point is always '.', whatever the
// process locale says.  False when there is no number, as after a bare
// "@"; infinities, NaNs and hex forms are not decimal numbers and count as
// none, which leaves the scale at 1.0.
bool read_decimal(const char *p, const char *end, float *out) noexcept {
  while (p < end && is_c_space(*p))
    ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  const char *start = p;
  std::size_t digits = 0;
  while (p < end && is_digit(*p)) {
    ++p;
    ++digits;
  }
  if (p < end && *p == '.') {
    ++p;
    while (p < end && is_digit(*p)) {
      ++p;
      ++digits;
    }
  }
  if (digits == 0)
    return false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char *q = p + 1;
    if (q < end && (*q == '+' || *q == '-'))
      ++q;
    if (q < end && is_digit(*q)) {
      while (q < end && is_digit(*q))
        ++q;
      p = q;
    }
  }
  float value = 0.0F;
  auto [stop, error] =
      std::from_chars(start, p, value, std::chars_format::general);
  // Overflow and underflow both land outside the accepted range.
  if (error != std::errc() || stop != p)
    return false;
  *out = negative ? -value : value;
  return true;
}

// Fills one entry from the blank-trimmed text [s, e); false when the
// entry has no name and must not be counted.
bool parse_entry(const char *s, const char *e,
                 vesk_font_entry *entry) noexcept {
  const char *at = nullptr;
  for (const char *p = e; p > s; --p) {
    if (p[-1] == '@') {
      at = p - 1;
      break;
    }
  }
  const char *name_end = at != nullptr ? at : e;
  // Only spaces and tabs go: a quote before the '@' belongs to the name.
  while (name_end > s && (name_end[-1] == ' ' || name_end[-1] == '\t'))
    --name_end;
  std::size_t length = static_cast<std::size_t>(name_end - s);
  if (length == 0)
    return false;
  if (length > k_max_name_bytes)
    length = k_max_name_bytes;
  std::memcpy(entry->name, s, length);
  entry->name[length] = '\0';

  entry->scale = 1.0F;
  float value = 0.0F;
  if (at != nullptr && read_decimal(at + 1, e, &value) && value >= k_min_scale &&
      value <= k_max_scale)
    entry->scale = value;
  return true;
}

bool name_in(const char *name, const char *const *names,
             std::size_t count) noexcept {
  if (name == nullptr)
    return false;
  for (std::size_t i = 0; i < count; ++i)
    if (std::strcmp(name, names[i]) == 0)
      return true;
  return false;
}

constexpr const char *k_mono_aliases[] = {"mono", "monospace"};
constexpr const char *k_sans_aliases[] = {"sans", "sans-serif", "system",
                                        "default"};

} // namespace

extern "C" {

int32_t vesk_font_stack_parse(const char *stack, vesk_font_entry *entries,
                              int32_t capacity) noexcept {
  if (stack == nullptr || entries == nullptr || capacity <= 0)
    return 0;
  int32_t count = 0;
  const char *p = stack;
  while (*p != '\0' && count < capacity) {
    const char *s = p;
    while (*p != '\0' && *p != ',')
      ++p;
    const char *e = p;
    if (*p == ',')
      ++p;
    while (s < e && is_entry_blank(*s))
      ++s;
    while (e > s && is_entry_blank(e[-1]))
      --e;
    if (parse_entry(s, e, &entries[count]))
      ++count;
  }
  return count;
}

bool vesk_font_is_mono_alias(const char *name) noexcept {
  return name_in(name, k_mono_aliases, std::size(k_mono_aliases));
}

bool vesk_font_is_sans_alias(const char *name) noexcept {
  return name_in(name, k_sans_aliases, std::size(k_sans_aliases));
}

} // extern "C"
