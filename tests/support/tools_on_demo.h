#pragma once
// The demo scenario in a fresh in-memory database with the query tools registered, for tests that
// call tools through the dispatcher and compare them with the read models.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/composition.h"
#include "calendar/workweek.h"
#include "core/date.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "demo/demo.h"
#include "support/test_clock.h"
#include "tools/dispatcher.h"
#include "tools/query_tools.h"

namespace qvtest {

class ToolsOnDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_clock(&clock);
    calendar::workweek::set_include_weekends(false);
    app::register_schema();
    pool = db::Pool::open("sqlite://");
    db::run_migrations(*pool);
    db::Session s(*pool, db::Access::Write);
    scenario = demo::build_demo_scenario(s, core::Date(2026, 3, 2), {}, {.baseline_snapshot = false}).scenario_id;
    s.commit();
    tools::register_query_tools(registry);
  }
  void TearDown() override { core::set_clock(nullptr); }

  Json call(const std::string& name, const Json& args) {
    db::Session s(*pool, db::Access::Write);
    return tools::execute_tool(registry, name, args, s, scenario);
  }

  TestClock clock{utc(2026, 3, 2, 9)};
  std::shared_ptr<db::Pool> pool;
  std::int64_t scenario = 0;
  tools::Registry registry;
};

}  // namespace qvtest
