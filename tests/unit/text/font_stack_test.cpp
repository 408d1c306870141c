// SPDX-License-Identifier: GPL-3.0-or-later
// Font-stack parsing and the generic family aliases.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "text/vesk_text.h"

namespace {

struct Entry {
  std::string name;
  float scale;
};

struct ParseCase {
  const char *what;
  std::string stack;
  std::vector<Entry> expected;
};

constexpr int32_t k_capacity = 8;

std::vector<Entry> parse(const std::string &stack, int32_t capacity) {
  vesk_font_entry entries[k_capacity + 2];
  int32_t n = vesk_font_stack_parse(stack.c_str(), entries, capacity);
  std::vector<Entry> out;
  for (int32_t i = 0; i < n; ++i)
    out.push_back({entries[i].name, entries[i].scale});
  return out;
}

void expect_entries(const std::vector<Entry> &got,
                    const std::vector<Entry> &want, const char *what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name) << what << " entry " << i;
    EXPECT_FLOAT_EQ(got[i].scale, want[i].scale) << what << " entry " << i;
  }
}

TEST(FontStackParse, EntriesNamesAndScales) {
  const std::string a127(127, 'a');
  const ParseCase cases[] = {
      {"three families",
       "Fira Code@1.2, 'Noto Sans CJK JP' , mono",
       {{"Fira Code", 1.2F}, {"Noto Sans CJK JP", 1.0F}, {"mono", 1.0F}}},
      {"scale above range", "Arial@5", {{"Arial", 1.0F}}},
      {"lowest scale", "Arial@0.25", {{"Arial", 0.25F}}},
      {"highest scale", "Arial@4", {{"Arial", 4.0F}}},
      {"just below range", "Arial@0.2499", {{"Arial", 1.0F}}},
      {"rounds to 4 as a float", "Arial@4.00000001", {{"Arial", 4.0F}}},
      {"nothing after at", "Arial@", {{"Arial", 1.0F}}},
      {"no number after at", "Arial@x", {{"Arial", 1.0F}}},
      {"number stops at junk", "Arial@1.5abc", {{"Arial", 1.5F}}},
      {"exponent", "Arial@25e-2", {{"Arial", 0.25F}}},
      {"incomplete exponent", "Arial@2e", {{"Arial", 2.0F}}},
      {"leading point", "Arial@.5", {{"Arial", 0.5F}}},
      {"plus sign", "Arial@+2", {{"Arial", 2.0F}}},
      {"negative", "Arial@-2", {{"Arial", 1.0F}}},
      {"lone point", "Arial@.", {{"Arial", 1.0F}}},
      {"infinity", "Arial@inf", {{"Arial", 1.0F}}},
      {"not a number", "Arial@nan", {{"Arial", 1.0F}}},
      {"hex is not decimal", "Arial@0x1p1", {{"Arial", 1.0F}}},
      {"overflow", "Arial@1e999", {{"Arial", 1.0F}}},
      {"blank before number", "Arial @ 2", {{"Arial", 2.0F}}},
      {"last at splits", "a@b@2", {{"a@b", 2.0F}}},
      {"quoted name keeps closing quote",
       "\"Fira Code\"@1.5",
       {{"Fira Code\"", 1.5F}}},
      {"quotes and blanks trimmed",
       " \t\"'Fira Code'\" \t",
       {{"Fira Code", 1.0F}}},
      {"inner blanks kept", "Noto  Sans", {{"Noto  Sans", 1.0F}}},
      {"leading empty segments", ",,Arial", {{"Arial", 1.0F}}},
      {"entry starting with at", "@2,Arial", {{"Arial", 1.0F}}},
      {"quote then at", "'@2,Arial", {{"Arial", 1.0F}}},
      {"trailing comma", "Arial,", {{"Arial", 1.0F}}},
      {"blank-only segment",
       "Arial, \t'\" ,Times",
       {{"Arial", 1.0F}, {"Times", 1.0F}}},
      {"utf-8 name",
       "\xE6\xB8\xB8\xE3\x82\xB4@1.1",
       {{"\xE6\xB8\xB8\xE3\x82\xB4", 1.1F}}},
      {"127 bytes kept", a127, {{a127, 1.0F}}},
      {"long name cut", std::string(300, 'a') + "@2", {{a127, 2.0F}}},
      {"cut inside a character",
       std::string(126, 'a') + "\xC3\xA9",
       {{std::string(126, 'a') + "\xC3", 1.0F}}},
      {"empty string", "", {}},
      {"only commas", ",,,", {}},
  };
  for (const ParseCase &c : cases)
    expect_entries(parse(c.stack, k_capacity), c.expected, c.what);
}

TEST(FontStackParse, StopsWhenArrayIsFull) {
  vesk_font_entry entries[10];
  std::memset(entries, 0x5A, sizeof entries);
  const char *ten = "f0,f1,f2,f3,f4,f5,f6,f7,f8,f9";
  ASSERT_EQ(vesk_font_stack_parse(ten, entries, 8), 8);
  EXPECT_STREQ(entries[0].name, "f0");
  EXPECT_STREQ(entries[7].name, "f7");
  for (int i = 8; i < 10; ++i)
    EXPECT_EQ(static_cast<unsigned char>(entries[i].name[0]), 0x5A);

  // Skipped entries take no slot.
  ASSERT_EQ(vesk_font_stack_parse(",@3, ,b,c", entries, 1), 1);
  EXPECT_STREQ(entries[0].name, "b");
}

TEST(FontStackParse, BadArgumentsStoreNothing) {
  vesk_font_entry entry;
  std::memset(&entry, 0x5A, sizeof entry);
  EXPECT_EQ(vesk_font_stack_parse(nullptr, &entry, 1), 0);
  EXPECT_EQ(vesk_font_stack_parse("Arial", nullptr, 1), 0);
  for (int32_t capacity : {0, -1, INT32_MIN})
    EXPECT_EQ(vesk_font_stack_parse("Arial", &entry, capacity), 0);
  EXPECT_EQ(static_cast<unsigned char>(entry.name[0]), 0x5A);
}

TEST(FontAliases, ExactAndCaseSensitive) {
  struct AliasCase {
    const char *name;
    bool mono;
    bool sans;
  };
  const AliasCase cases[] = {
      {"mono", true, false},       {"monospace", true, false},
      {"sans", false, true},       {"sans-serif", false, true},
      {"system", false, true},     {"default", false, true},
      {"Monospace", false, false}, {"Sans", false, false},
      {"mono ", false, false},     {"monospaced", false, false},
      {"sans-", false, false},     {"", false, false},
      {"Consolas", false, false},
  };
  for (const AliasCase &c : cases) {
    EXPECT_EQ(vesk_font_is_mono_alias(c.name), c.mono) << c.name;
    EXPECT_EQ(vesk_font_is_sans_alias(c.name), c.sans) << c.name;
  }
  EXPECT_FALSE(vesk_font_is_mono_alias(nullptr));
  EXPECT_FALSE(vesk_font_is_sans_alias(nullptr));
}

TEST(FontAliases, RecognisedAfterParsing) {
  vesk_font_entry entries[2];
  ASSERT_EQ(vesk_font_stack_parse(" 'monospace' ,sans-serif \t@2", entries, 2),
            2);
  EXPECT_TRUE(vesk_font_is_mono_alias(entries[0].name));
  EXPECT_TRUE(vesk_font_is_sans_alias(entries[1].name));
  EXPECT_FLOAT_EQ(entries[1].scale, 2.0F);
}

} // namespace
