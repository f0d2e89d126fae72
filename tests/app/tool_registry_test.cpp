#include <gtest/gtest.h>

#include <algorithm>

#include "app/composition.h"
#include "tools/catalogue.h"
#include "tools/dispatcher.h"

// The server's registry holds every built tool: only the ones still being built may be absent,
// and a pending name that has been built must leave the list.
TEST(ToolRegistry, HoldsEveryCatalogueToolButThePendingOnes) {
  auto registry = app::make_tool_registry();
  const auto& pending = app::pending_tools();
  EXPECT_EQ(registry->missing(), pending);
  for (const auto& t : tools::catalogue()) {
    if (t.run_by != tools::RunBy::Registry) continue;
    const bool waiting = std::find(pending.begin(), pending.end(), t.name) != pending.end();
    EXPECT_EQ(registry->find(t.name) != nullptr, !waiting) << t.name;
  }
}
