/*
 * Checks the tool catalogue twice over: each entry is tested against the rule that derives its
 * category from its other fields, and the lookups by name are tested on a few known tools and one
 * unknown name.
 */
#include "tools/catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(ToolCatalogue, NamesAreUniqueAndTheCategoryFollowsTheRules) {
  std::set<std::string> names;
  for (const auto& t : tools::catalogue()) {
    EXPECT_TRUE(names.insert(std::string(t.name)).second) << t.name;
    // The bucket: destructive for the destructive gate, else write for writers, else read for
    // cached reads, else write; the chat loop's own tools have none.
    tools::Category expected = t.run_by == tools::RunBy::ChatLoop    ? tools::Category::None
                               : t.gate == tools::Gate::Destructive ? tools::Category::Destructive
                               : t.writes                           ? tools::Category::Write
                               : t.cached_read                      ? tools::Category::Read
                                                                    : tools::Category::Write;
    EXPECT_EQ(t.category, expected) << t.name;
  }
  // Has to be changed on purpose whenever a tool is added or removed.
  EXPECT_EQ(names.size(), 33u);
}

TEST(ToolCatalogue, LookupsAnswerUnknownNamesSafely) {
  struct Case {
    const char* name;
    bool writes;
    double timeout;
    const char* category;
  };
  // render_chart does not write but is no cached read either, so it lands in "write". The unknown
  // name gets the defaults: no write, 60 seconds, no category.
  const Case cases[] = {
      {"create_tasks_bulk", true, 120.0, "write"}, {"delete_epic", true, 60.0, "destructive"},
      {"list_tasks", false, 60.0, "read"},         {"render_chart", false, 60.0, "write"},
      {"ask_user_text", false, 60.0, ""},          {"no_such_tool", false, 60.0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tools::is_write_tool(c.name), c.writes) << c.name;
    EXPECT_DOUBLE_EQ(tools::timeout_for(c.name), c.timeout) << c.name;
    auto t = tools::find_tool(c.name);
    // An unknown tool and a chat loop tool both read as "" here, so this check can't tell them
    // apart.
    EXPECT_EQ(t ? tools::category_name(t->category) : std::string_view{}, c.category) << c.name;
  }
}

}  // namespace
