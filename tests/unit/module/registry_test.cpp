// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "module/vesk_registry.h"

namespace {

vesk_provider_vtable table_named(const char *name, int32_t version = VESK_ABI_VERSION) {
  vesk_provider_vtable t = {};
  t.version = version;
  t.name = name;
  return t;
}

TEST(Registry, RefusesBadTablesAndLeavesRegistryUnchanged) {
  vesk_registry reg{};
  vesk_provider_vtable v2 = table_named("old", 2);
  vesk_provider_vtable v4 = table_named("new", 4);
  vesk_provider_vtable unnamed = table_named(nullptr);
  vesk_provider_vtable empty = table_named("");
  for (const vesk_provider_vtable *bad : {&v2, &v4, &unnamed, &empty,
                                          static_cast<vesk_provider_vtable *>(nullptr)})
    EXPECT_FALSE(vesk_registry_add(&reg, bad));
  EXPECT_EQ(reg.count, 0);
  EXPECT_EQ(vesk_registry_find(&reg, "old"), nullptr);
}

TEST(Registry, SameNameReplacesInPlaceAndOrderIsKept) {
  vesk_registry reg{};
  vesk_provider_vtable a1 = table_named("alpha"), b = table_named("beta");
  std::string alpha_copy = "alpha"; // equal bytes, different pointer
  vesk_provider_vtable a2 = table_named(alpha_copy.c_str());
  ASSERT_TRUE(vesk_registry_add(&reg, &a1));
  ASSERT_TRUE(vesk_registry_add(&reg, &b));
  ASSERT_TRUE(vesk_registry_add(&reg, &a2));
  const vesk_provider_vtable *list[VESK_MAX_PROVIDERS];
  ASSERT_EQ(vesk_registry_list(&reg, list), 2);
  EXPECT_EQ(list[0], &a2);
  EXPECT_EQ(list[1], &b);
  EXPECT_EQ(vesk_registry_find(&reg, "alpha"), &a2);
  EXPECT_EQ(vesk_registry_find(&reg, "alph"), nullptr);
  EXPECT_EQ(vesk_registry_find(&reg, ""), nullptr);
  EXPECT_EQ(vesk_registry_find(&reg, nullptr), nullptr);
}

TEST(Registry, HoldsThirtyTwoNamesAndStillReplacesWhenFull) {
  vesk_registry reg{};
  std::vector<std::string> names;
  for (int i = 0; i < VESK_MAX_PROVIDERS + 1; i++)
    names.push_back("p" + std::to_string(i));
  std::vector<vesk_provider_vtable> tables;
  for (const std::string &n : names)
    tables.push_back(table_named(n.c_str()));
  for (int i = 0; i < VESK_MAX_PROVIDERS; i++)
    ASSERT_TRUE(vesk_registry_add(&reg, &tables[i]));
  EXPECT_FALSE(vesk_registry_add(&reg, &tables[VESK_MAX_PROVIDERS]));
  EXPECT_EQ(vesk_registry_find(&reg, "p32"), nullptr);
  vesk_provider_vtable again = table_named("p7");
  EXPECT_TRUE(vesk_registry_add(&reg, &again));
  EXPECT_EQ(vesk_registry_find(&reg, "p7"), &again);
  EXPECT_EQ(reg.count, VESK_MAX_PROVIDERS);
}

// Modules may register from their own threads: nothing is lost or doubled.
TEST(Registry, ConcurrentRegistrationKeepsEveryNameOnce) {
  vesk_registry reg{};
  constexpr int threads = 4, per_thread = 8;
  std::vector<std::string> names;
  for (int i = 0; i < threads * per_thread; i++)
    names.push_back("t" + std::to_string(i));
  std::vector<vesk_provider_vtable> tables;
  for (const std::string &n : names)
    tables.push_back(table_named(n.c_str()));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; t++)
    workers.emplace_back([&, t] {
      for (int round = 0; round < 200; round++)
        for (int i = 0; i < per_thread; i++) {
          vesk_registry_add(&reg, &tables[t * per_thread + i]);
          vesk_registry_find(&reg, names[(t + 1) % threads * per_thread + i].c_str());
        }
    });
  for (std::thread &w : workers)
    w.join();
  EXPECT_EQ(reg.count, threads * per_thread);
  for (size_t i = 0; i < names.size(); i++)
    EXPECT_EQ(vesk_registry_find(&reg, names[i].c_str()), &tables[i]);
}

} // namespace
