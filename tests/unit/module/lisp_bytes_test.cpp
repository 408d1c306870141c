// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a Lisp string's bytes through a stand-in environment that counts
// how often the module asks Emacs to encode and copy the string: for a
// frame of pixels that is megabytes each time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "module/vesk_lisp.h"

namespace {

// A string as the interface shows it: its UTF-8 form and its characters.
struct fake_string {
  std::string utf8;
  std::vector<intmax_t> chars;
};

struct fake_lisp {
  int copies = 0;
  bool signalled = false;
  fake_string *string = nullptr;
  emacs_value type_string, fn_length, fn_aref;
  intmax_t last_integer = 0;
};

fake_lisp g_lisp;

emacs_value as_value(void *p) { return static_cast<emacs_value>(p); }

emacs_value fake_type_of(emacs_env *, emacs_value) noexcept { return g_lisp.type_string; }
bool fake_eq(emacs_env *, emacs_value a, emacs_value b) noexcept { return a == b; }

emacs_funcall_exit fake_exit_check(emacs_env *) noexcept {
  return g_lisp.signalled ? emacs_funcall_exit_signal : emacs_funcall_exit_return;
}
void fake_exit_clear(emacs_env *) noexcept { g_lisp.signalled = false; }

emacs_value fake_make_integer(emacs_env *, intmax_t n) noexcept {
  g_lisp.last_integer = n;
  return as_value(&g_lisp.last_integer);
}
intmax_t fake_extract_integer(emacs_env *, emacs_value v) noexcept {
  return *reinterpret_cast<intmax_t *>(v);
}

intmax_t g_answer;

emacs_value fake_funcall(emacs_env *, emacs_value fn, ptrdiff_t, emacs_value *args) noexcept {
  if (fn == g_lisp.fn_length)
    g_answer = static_cast<intmax_t>(g_lisp.string->chars.size());
  else if (fn == g_lisp.fn_aref)
    g_answer = g_lisp.string->chars[static_cast<size_t>(fake_extract_integer(nullptr, args[1]))];
  return as_value(&g_answer);
}

// As Emacs does: the size asked for, or the copy when the room holds it,
// else a signal.
bool fake_copy(emacs_env *, emacs_value, char *buf, ptrdiff_t *len) noexcept {
  g_lisp.copies++;
  auto needed = static_cast<ptrdiff_t>(g_lisp.string->utf8.size()) + 1;
  if (buf != nullptr && *len < needed) {
    g_lisp.signalled = true;
    *len = needed;
    return false;
  }
  if (buf != nullptr)
    std::memcpy(buf, g_lisp.string->utf8.c_str(), static_cast<size_t>(needed));
  *len = needed;
  return true;
}

TEST(LispBytes, AStringIsEncodedOnceAndRawBytesSurvive) {
  const vesk_syms saved = g_syms;
  int tags[3];
  g_lisp.type_string = as_value(&tags[0]);
  g_lisp.fn_length = as_value(&tags[1]);
  g_lisp.fn_aref = as_value(&tags[2]);
  g_syms.string = g_lisp.type_string;
  g_syms.length = g_lisp.fn_length;
  g_syms.aref = g_lisp.fn_aref;
  emacs_env env = {};
  env.type_of = fake_type_of;
  env.eq = fake_eq;
  env.funcall = fake_funcall;
  env.make_integer = fake_make_integer;
  env.extract_integer = fake_extract_integer;
  env.copy_string_contents = fake_copy;
  env.non_local_exit_check = fake_exit_check;
  env.non_local_exit_clear = fake_exit_clear;

  struct row {
    const char *what;
    fake_string string;
    std::string bytes;
    int copies;
  } rows[] = {
      {"plain ASCII", {"pixels", {'p', 'i', 'x', 'e', 'l', 's'}}, "pixels", 1},
      {"unibyte raw bytes", {"\x80\xff\x01", {0x80, 0xff, 1}}, "\x80\xff\x01", 1},
      // Its UTF-8 form is longer than its characters: read one by one.
      {"a Latin-1 character", {"a\xc3\xa9", {'a', 0xe9}}, "a\xe9", 1},
      {"a raw byte in a multibyte string", {"\xc1\x80", {0x3FFF80}}, "\x80", 1},
  };
  for (row &r : rows) {
    g_lisp.string = &r.string;
    g_lisp.copies = 0;
    ptrdiff_t length = -1;
    uint8_t *bytes = e_copy_unibyte(&env, as_value(&r.string), &length);
    ASSERT_NE(bytes, nullptr) << r.what;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), static_cast<size_t>(length)),
              r.bytes)
        << r.what;
    EXPECT_EQ(g_lisp.copies, r.copies) << r.what;
    EXPECT_FALSE(g_lisp.signalled) << r.what;
    std::free(bytes);
  }
  g_syms = saved;
}

} // namespace
