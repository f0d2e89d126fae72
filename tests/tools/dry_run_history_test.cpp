// A cascade dry run with both history recorders at work: the database, the undo stack and the
// audit log are byte for byte what they were, in the caller's session and on the worker pool,
// while the same call run for real records one undo entry and its audit rows as the agent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "history/history_fixture.h"
#include "tools/dispatcher.h"
#include "tools/previews.h"

namespace {

class ToolDryRunHistory : public qvtest::HistoryTest {
 protected:
  std::string dump() {
    auto s = tdb.session();
    std::string out;
    for (const char* q : {"SELECT * FROM tasks ORDER BY id", "SELECT * FROM undo_entries ORDER BY id",
                          "SELECT * FROM audit_log ORDER BY id"}) {
      for (const auto& r : s.query(q)) {
        for (const auto& v : r.values()) out += db::to_json(v).dump() + "|";
        out += "\n";
      }
      out += "--\n";
    }
    return out;
  }
  tools::Registry registry;
};

TEST_F(ToolDryRunHistory, ADryRunLeavesTheUndoStackAndTheAuditLogAsTheyWere) {
  registry.add("update_task", [](db::Session& s, std::int64_t, const Json& a) -> tools::ToolResult {
    s.exec("UPDATE tasks SET start_date = '2026-01-19', end_date = '2026-01-23' WHERE id = ?", a["task_id"].get<std::int64_t>());
    s.flush();  // the recorders see the change inside the dry run
    return {Json("moved"), Json::object(), Json::array(),
            Json::array({Json{{"task_id", 101}, {"task_name", "Build"}, {"message", "Build moves"}, {"new_start", "2026-01-19"}}})};
  });
  const std::string before = dump();
  {
    history::UndoScopeOptions o;
    o.group_key = "chat-request";
    history::UndoGroupScope scope(o);
    auto s = tdb.session();
    s.begin_write();
    Json p = tools::preview_cascade_call(registry, "update_task", Json{{"task_id", 101}}, s, 1);
    EXPECT_EQ(p["title"], "Move blocked by dependencies");
    s.commit();
  }
  Json p = tools::preview_cascade_call_with_timeout(registry, tdb.pool(), "update_task", Json{{"task_id", 101}}, 1);
  EXPECT_EQ(p["kind"], "cascade");
  EXPECT_EQ(dump(), before);

  Json real = tools::execute_tool_with_timeout(registry, tdb.pool(), "update_task", Json{{"task_id", 101}}, 1);
  ASSERT_EQ(real["success"], true) << real;
  EXPECT_EQ(entries().size(), 1u);
  EXPECT_EQ(value("SELECT actor_kind FROM audit_log ORDER BY id DESC LIMIT 1"), "llm");
}

}  // namespace
