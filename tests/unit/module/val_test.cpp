// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "vesk_abi.h"

namespace {

// Owned payloads of every pointer type are freed (the sanitizer build sees
// a leak or a double free otherwise) and the value reads as nil after.
TEST(ValFree, ReleasesOwnedPayloadsOnce) {
  for (int32_t type : {VESK_VAL_STRING, VESK_VAL_SYMBOL, VESK_VAL_FLOAT_VECTOR,
                       VESK_VAL_BYTES}) {
    vesk_val v = {};
    v.type = type;
    v.owned = 1;
    v.u.ptr = std::malloc(8);
    v.length = 2;
    vesk_val_free(&v);
    EXPECT_EQ(v.type, VESK_VAL_NIL);
    EXPECT_EQ(v.owned, 0);
    EXPECT_EQ(v.u.ptr, nullptr);
    vesk_val_free(&v);
  }
}

TEST(ValFree, LeavesUnownedAndScalarValuesAlone) {
  char text[] = "kept";
  vesk_val borrowed = {};
  borrowed.type = VESK_VAL_STRING;
  borrowed.u.string = text;
  vesk_val_free(&borrowed);
  EXPECT_EQ(borrowed.type, VESK_VAL_STRING);
  EXPECT_EQ(borrowed.u.string, text);

  vesk_val number = {};
  number.type = VESK_VAL_INTEGER;
  number.owned = 1; // nothing to free for a scalar
  number.u.integer = 42;
  vesk_val_free(&number);
  EXPECT_EQ(number.type, VESK_VAL_NIL);
  vesk_val_free(nullptr);
}

} // namespace
