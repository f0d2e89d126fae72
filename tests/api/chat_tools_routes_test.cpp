// /api/chat/tools: the tool list with switches and call counts, saving switches, refusing names
// that are not tools, and both routes in the API description.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/pool.h"
#include "db/session.h"
#include "model/tool_bookkeeping.h"
#include "support/test_server.h"
#include "tools/tool_settings.h"

namespace {

// Walks one test server through a fixed sequence in which later steps rely on the state earlier
// ones left. The untouched list comes first, then a refused save, an accepted one and a clearing
// one, so no switch is saved when counts and operator flags are tested. Switches are saved over
// HTTP, counts are written straight to the server's database and the flags are set in this
// process; the list answer has to reflect all three.
TEST(ChatToolsRoutes, ListSaveAndRefuseUnknownNames) {
  qvtest::TestServer srv;
  auto list = srv.get("/api/chat/tools");
  ASSERT_EQ(list.status, 200) << list.body;
  Json body = list.json();
  ASSERT_EQ(body["tools"].size(), 30u);  // the chat loop's own three are never listed
  // The description is copied from the answer itself, so this pins the other values and the exact
  // set of keys.
  EXPECT_EQ(body["tools"][0], (Json{{"name", "list_projects"},
                                    {"description", body["tools"][0]["description"]},
                                    {"category", "read"},
                                    {"writes", false},
                                    {"enabled", true},
                                    {"available", true},
                                    {"requires", nullptr},
                                    {"call_count", 0},
                                    {"operator_disabled", false}}));
  EXPECT_TRUE(body["tools"][0]["description"].get<std::string>().starts_with("List projects, optionally filtered"));
  EXPECT_EQ(body["disabled"], Json::array());
  EXPECT_EQ(body["default_disabled"], Json::array());

  // One real name among two refused ones: the whole save must fail, and the read below shows that
  // delete_task was not stored on its own.
  auto bad = srv.put("/api/chat/tools", Json{{"disabled", Json::array({"delete_task", "search_tools", "zap"})}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["detail"], "Unknown tool(s): ['search_tools', 'zap']");
  EXPECT_EQ(srv.get("/api/chat/tools").json()["disabled"], Json::array());

  // Sent out of order and padded with spaces; the answer must come back trimmed and sorted.
  auto saved = srv.put("/api/chat/tools", Json{{"disabled", Json::array({"render_chart", " delete_task "})}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.json(), (Json{{"disabled", Json::array({"delete_task", "render_chart"})}}));
  Json after = srv.get("/api/chat/tools").json();
  EXPECT_EQ(after["disabled"], Json::array({"delete_task", "render_chart"}));
  for (const auto& t : after["tools"]) {
    EXPECT_EQ(t["enabled"], t["name"] != "delete_task" && t["name"] != "render_chart") << t["name"];
    if (t["name"] == "delete_task") EXPECT_EQ(t["category"], "destructive");
  }
  // A body without "disabled" counts as an empty list and switches everything back on, which the
  // exact comparison of locked["disabled"] below depends on.
  EXPECT_EQ(srv.put("/api/chat/tools", Json::object()).json(), (Json{{"disabled", Json::array()}}));
  EXPECT_EQ(srv.put("/api/chat/tools", Json{{"disabled", "delete_task"}}).status, 422);

  // Call counts come from the bookkeeping table; the operator's flags lock tools off.
  {
    // The counts must be committed before the list is requested. The two additions for list_tasks
    // sum to 3 + 2 = 5.
    db::Session s(*db::Pool::open(srv.db_url()), db::Access::Write);
    model::tool_calls::add(s, {{"list_tasks", 3}}, "2026-01-05 10:00:00");
    model::tool_calls::add(s, {{"list_tasks", 2}}, "2026-01-06 10:00:00");
    s.commit();
  }
  tools::set_operator_config(Json{{"chat_tools", Json{{"delete", false}}}});
  Json locked = srv.get("/api/chat/tools").json();
  // Reset as soon as the answer is captured, so the flags don't carry over into later tests in
  // this process.
  tools::set_operator_config(Json::object());
  for (const auto& t : locked["tools"]) {
    const bool hidden = t["name"] == "delete_task" || t["name"] == "delete_epic";
    EXPECT_EQ(t["operator_disabled"], hidden) << t["name"];
    EXPECT_EQ(t["enabled"], !hidden) << t["name"];
    EXPECT_EQ(t["call_count"], t["name"] == "list_tasks" ? 5 : 0) << t["name"];
  }
  EXPECT_EQ(locked["disabled"], Json::array({"delete_epic", "delete_task"}));

  Json doc = srv.get("/openapi.json").json();
  ASSERT_TRUE(doc["paths"].contains("/api/chat/tools"));
  EXPECT_TRUE(doc["paths"]["/api/chat/tools"].contains("get"));
  EXPECT_TRUE(doc["paths"]["/api/chat/tools"].contains("put"));
}

}  // namespace
