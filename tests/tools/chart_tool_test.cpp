// render_chart through the dispatcher: the normalised chart, and every refusal with its message.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/migrations.h"
#include "db/unit_of_work.h"
#include "model/tables.h"
#include "model/tool_bookkeeping.h"
#include "support/temp_db.h"
#include "tools/dispatcher.h"
#include "tools/envelope.h"
#include "tools/query_tools.h"

namespace {

// Runs the tool on a migrated database without plan rows: scenario 1 is passed but never inserted,
// as the chart is built from its arguments alone.
class RenderChart : public ::testing::Test {
 protected:
  void SetUp() override {
    model::register_core_tables();
    model::register_tool_bookkeeping_tables();
    db::run_migrations(tdb.pool());
    tools::register_query_tools(registry);
  }
  Json call(const Json& args) {
    db::Session s(tdb.pool(), db::Access::Write);
    return tools::execute_tool(registry, "render_chart", args, s, 1);
  }
  qvtest::TempDb tdb;
  tools::Registry registry;
};

TEST_F(RenderChart, NormalisesValuesLabelsAndTitle) {
  // Three labels fix the length of every series. "3" and null become 3.0 and 0.0 and the missing
  // third value is filled with 0.0, while the fourth value of the second series is cut off.
  Json out = call(Json::parse(R"({"chart_type": "bar", "title": "Load", "labels": ["Jan", "Feb", "Mar"],
      "datasets": [{"label": "Plan", "values": ["3", null]}, {"label": "", "values": [1, 2, 3, 4]}],
      "y_label": "Person Days"})"));
  ASSERT_TRUE(tools::succeeded(out)) << out.dump();
  const Json& r = out["data"];
  EXPECT_EQ(r["chart_type"], "bar");
  EXPECT_EQ(r["title"], "Load");
  EXPECT_EQ(r["labels"], Json::parse(R"(["Jan", "Feb", "Mar"])"));
  EXPECT_EQ(r["datasets"][0]["label"], "Plan");
  EXPECT_EQ(r["datasets"][0]["values"], Json::parse("[3.0, 0.0, 0.0]"));
  // An empty label is replaced by the position counted from 1, whereas the error messages below
  // count datasets from 0.
  EXPECT_EQ(r["datasets"][1]["label"], "Series 2");
  EXPECT_EQ(r["datasets"][1]["values"], Json::parse("[1.0, 2.0, 3.0]"));
  // The argument was not given, yet the key is present with null.
  EXPECT_TRUE(r["x_label"].is_null());
  EXPECT_EQ(r["y_label"], "Person Days");
}

// An empty labels list is reported as missing, just like an absent one. Numeric text is accepted
// in principle, but "nan" is not a number and "1e999" overflows a double to infinity, so both are
// refused in the same way as "x".
TEST_F(RenderChart, Refusals) {
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"{}",
       "render_chart called without ['chart_type', 'title', 'labels', 'datasets']. Skip the chart and answer in prose "
       "if you don't have data ready, or call the appropriate get_* analytics tool first to fetch values."},
      {R"({"chart_type": "pie", "title": "T", "labels": [], "datasets": [{"label": "a", "values": [1]}]})",
       "render_chart called without ['labels']. Skip the chart and answer in prose if you don't have data ready, or "
       "call the appropriate get_* analytics tool first to fetch values."},
      {R"({"chart_type": "pie", "title": "T", "labels": ["a"], "datasets": [{"label": "a"}]})",
       "datasets[0] must be an object with 'label' and 'values'"},
      {R"({"chart_type": "line", "title": "T", "labels": ["a"], "datasets": [{"label": "a", "values": ["x"]}]})",
       "datasets[0].values must contain numbers"},
      {R"({"chart_type": "line", "title": "T", "labels": ["a"], "datasets": [{"label": "a", "values": ["nan"]}]})",
       "datasets[0].values must contain numbers"},
      {R"({"chart_type": "line", "title": "T", "labels": ["a", "b"],
           "datasets": [{"label": "a", "values": [1]}, {"label": "b", "values": [1, "1e999"]}]})",
       "datasets[1].values must contain numbers"},
  };
  for (const auto& c : cases) {
    Json out = call(Json::parse(c.args));
    EXPECT_FALSE(tools::succeeded(out)) << c.args;
    // Compares the full message, including the index of the faulty dataset.
    EXPECT_EQ(out.value("error", ""), c.message) << c.args << "\n" << out.dump();
  }
}

}  // namespace
