// The dispatcher against a real database with fake tools: what a call answers, that failures
// leave nothing behind, the deadline (an abandoned call answers at once, keeps none of its writes
// and lets go of the write lock), dry runs, and the tool switches.
#include "tools/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "db/migrations.h"
#include "db/unit_of_work.h"
#include "model/settings.h"
#include "model/tables.h"
#include "model/tool_bookkeeping.h"
#include "support/temp_db.h"
#include "tools/arguments.h"
#include "tools/envelope.h"
#include "tools/previews.h"
#include "tools/tool_settings.h"

namespace {

// Each test gets its own fixture object, so it starts with an empty registry and adds just the
// tools it calls.
class ToolDispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    model::register_core_tables();
    model::register_tool_bookkeeping_tables();
    db::run_migrations(tdb.pool());
  }

  // Opens a read session of its own, so it reports what has been committed rather than what
  // another session still holds open. A missing key and a stored null both come back as nullopt.
  std::optional<std::string> setting(const std::string& key) {
    db::Session s(tdb.pool(), db::Access::Read);
    auto v = model::settings::value(s, key);
    if (!v || v->is_null()) return std::nullopt;
    return v->as_text();
  }

  // Commits whatever the envelope says, even after an error. A write left behind by a failed tool
  // would therefore reach the database, which is what lets the tests tell whether execute_tool
  // undid it.
  Json call(const std::string& name, const Json& args) {
    db::Session s(tdb.pool(), db::Access::Write);
    Json out = tools::execute_tool(registry, name, args, s, 1);
    s.commit();
    return out;
  }

  qvtest::TempDb tdb;
  tools::Registry registry;
};

TEST_F(ToolDispatcher, EnvelopesOfSuccessesAndFailures) {
  // Echoes the scenario and the argument it was given, so the envelope shows what reached the
  // handler after argument checking.
  registry.add("list_tasks", [](db::Session&, std::int64_t scenario, const Json& a) -> tools::ToolResult {
    return Json{{"scenario", scenario}, {"project_id", a.value("project_id", Json())}};
  });
  // The four parts are data, diff, envelope changes and dependency shifts. The envelope changes
  // are null here and must come out as an empty array.
  registry.add("update_task", [](db::Session&, std::int64_t, const Json&) -> tools::ToolResult {
    return {Json{{"id", 4}}, Json{{"entity_type", "task"}}, nullptr, Json::array({Json{{"task_id", 5}}})};
  });
  // Returns plain data with a null dependency_shifts inside it. That null must stay within data,
  // while the envelope's own dependency_shifts is an empty array.
  registry.add("create_task", [](db::Session&, std::int64_t, const Json&) -> tools::ToolResult {
    return Json{{"id", 9}, {"dependency_shifts", nullptr}};
  });

  // The text "2" reaches the handler as the integer 2. This envelope has no change lists, unlike
  // those of update_task and create_task below.
  EXPECT_EQ(call("list_tasks", Json{{"project_id", "2"}}),
            (Json{{"success", true}, {"data", Json{{"scenario", 1}, {"project_id", 2}}}}));
  EXPECT_EQ(call("update_task", Json::object()),
            (Json{{"success", true}, {"data", Json{{"id", 4}}}, {"diff", Json{{"entity_type", "task"}}},
                  {"envelope_changes", Json::array()}, {"dependency_shifts", Json::array({Json{{"task_id", 5}}})}}));
  EXPECT_EQ(call("create_task", Json::object()),
            (Json{{"success", true}, {"data", Json{{"id", 9}, {"dependency_shifts", nullptr}}},
                  {"envelope_changes", Json::array()}, {"dependency_shifts", Json::array()}}));

  // delete_task belongs to the known tool names but has no handler in this test, and it gets the
  // same answer as the names that are not in the list at all.
  for (const char* unknown : {"ask_user_text", "search_tools", "retired_tool", "delete_task"}) {
    EXPECT_EQ(call(unknown, Json::object()),
              (Json{{"error", std::string("Unknown tool: ") + unknown},
                    {"error_hint", "Tool name is not registered. See TOOL_DEFINITIONS for the current list."},
                    {"error_code", "internal"}}));
  }
  Json bad_name = call("list_tasks", Json{{"projectid", 2}});
  EXPECT_EQ(bad_name["error_code"], "invalid_argument");
  EXPECT_EQ(bad_name["error_hint"], tools::kUnknownArgumentHint);
  // "2" was accepted above, but "2.0" is refused even though its value is whole.
  Json bad_type = call("list_tasks", Json{{"project_id", "2.0"}});
  EXPECT_EQ(bad_type["error"], "Argument `project_id` must be an integer, got str ('2.0').");
  EXPECT_EQ(bad_type["error_hint"], tools::kArgumentShapeHint);
  // Three handlers are added and 27 names still lack one, so the full list has 30. Adding a tool
  // to that list or dropping one changes this figure.
  EXPECT_EQ(registry.missing().size(), 27u);
  EXPECT_EQ(registry.missing().front(), "list_projects");
  // Both calls must throw: the first name was answered as unknown above, and the second already
  // has a handler.
  EXPECT_THROW(registry.add("ask_user_text", {}), std::logic_error);
  EXPECT_THROW(registry.add("list_tasks", {}), std::logic_error);
}

// Each call writes its own name under "probe" and then fails in a different way, so a surviving
// value would tell which failure leaked.
TEST_F(ToolDispatcher, AFailedCallLeavesNoneOfItsWrites) {
  // The same message raised typed keeps its own code and hint; raised untyped it is classified.
  registry.add("update_task", [](db::Session& s, std::int64_t, const Json& a) -> tools::ToolResult {
    // Written before the throws below, so that each failing call has something to undo.
    model::settings::put(s, "probe", a.value("name", ""));
    // The status argument picks the failure. Without it the text is empty, no branch matches and
    // the call succeeds.
    const std::string how = a.value("status", "");
    if (how == "new") throw tools::ToolError("Task not found: id=3", "validation", "look again");
    if (how == "done") throw std::runtime_error("Task not found: id=3");
    if (how == "blocked") throw tools::MultipleMatchError("task_name", "a", {{1, "a1", "project: P"}});
    return Json("ok");
  });
  Json typed = call("update_task", Json{{"name", "typed"}, {"status", "new"}});
  EXPECT_EQ(typed, (Json{{"error", "Task not found: id=3"}, {"error_hint", "look again"}, {"error_code", "validation"}}));
  Json untyped = call("update_task", Json{{"name", "untyped"}, {"status", "done"}});
  EXPECT_EQ(untyped, (Json{{"error", "Task not found: id=3"},
                           {"error_hint", "Call list_tasks() to see valid task names."},
                           {"error_code", "not_found"}}));
  // An ambiguous name adds two fields to the error envelope: the argument at fault and the rows it
  // could have meant.
  Json ambiguous = call("update_task", Json{{"name", "ambiguous"}, {"status", "blocked"}});
  EXPECT_EQ(ambiguous["argument"], "task_name");
  EXPECT_EQ(ambiguous["candidates"].size(), 1u);
  // call() has committed three times by now, so an empty setting means the failed calls were
  // undone before control came back to it.
  EXPECT_EQ(setting("probe"), std::nullopt);
  // The counterpart: the same handler without a failure does keep its write, so the check above
  // cannot pass merely because nothing is ever stored.
  EXPECT_EQ(call("update_task", Json{{"name", "kept"}})["success"], true);
  EXPECT_EQ(setting("probe"), "kept");
}

TEST_F(ToolDispatcher, TheWorkerCommitsOnlyASuccessInItsOwnContext) {
  // Stores who the context says is acting, so the test can read back the actor and tool name that
  // were set while the handler ran.
  registry.add("update_task", [](db::Session& s, std::int64_t, const Json& a) -> tools::ToolResult {
    model::settings::put(s, "probe", core::current_actor().actor_kind + ":" + core::current_actor().tool_name.value_or(""));
    if (a.contains("status")) throw std::runtime_error("boom");
    return Json("ok");
  });
  // This variant takes the pool instead of a session, so the test has nothing to commit: keeping
  // or dropping the write is up to the call itself.
  Json failed = tools::execute_tool_with_timeout(registry, tdb.pool(), "update_task", Json{{"status", "new"}}, 1);
  EXPECT_EQ(failed["error_code"], "internal");
  EXPECT_EQ(setting("probe"), std::nullopt);
  Json ok = tools::execute_tool_with_timeout(registry, tdb.pool(), "update_task", Json::object(), 1);
  EXPECT_EQ(ok["success"], true);
  // The handler ran as actor kind "llm" with the tool's name in its context, although the test set
  // up no context of its own.
  EXPECT_EQ(setting("probe"), "llm:update_task");
}

TEST_F(ToolDispatcher, ACallPastItsDeadlineAnswersAtOnceAndKeepsNothing) {
  std::atomic<bool> wrote{false};
  std::promise<std::string> ended;
  // The handler holds references to the test's locals and may still be running after the call has
  // answered. The test must not return before the handler has set the promise, after which it
  // touches none of them.
  registry.add("update_task", [&](db::Session& s, std::int64_t, const Json&) -> tools::ToolResult {
    model::settings::put(s, "slow", "written");
    wrote = true;
    // Busy with statements until cancelled, bounded so a broken cancel fails rather than hangs.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    try {
      while (std::chrono::steady_clock::now() < give_up) s.query("SELECT count(*) FROM settings");
      ended.set_value("ran out");
    } catch (const std::exception&) {
      // Tells the test that a statement was interrupted. The exception then goes on, so the call
      // ends as a failure and not with "done".
      ended.set_value("cancelled");
      throw;
    }
    return Json("done");
  });
  // The deadline of 100 ms is far shorter than the 20 seconds the handler would go on for. The
  // message gives whole seconds, so 0.1 s reads as "0s".
  Json env = tools::execute_tool_with_timeout(registry, tdb.pool(), "update_task", Json{{"name", "x"}}, 1,
                                              {.deadline = std::chrono::milliseconds(100)});
  EXPECT_EQ(env, (Json{{"error", "Tool 'update_task' timed out after 0s."},
                       {"error_hint",
                        "The operation took longer than the per-tool budget. Try a narrower query or ask the user "
                        "whether to retry."},
                       {"error_code", "timeout"},
                       {"timed_out", true}}));
  // The next writer gets the lock (the busy timeout would refuse it while the call held on).
  {
    db::Session s(tdb.pool(), db::Access::Write);
    s.set_busy_timeout_for_tests(3000);
    model::settings::put(s, "next", "writer");
    s.commit();
  }
  // Waits for the handler to end, which also keeps the captured locals alive long enough. "ran
  // out" here would mean that the statements were never interrupted.
  EXPECT_EQ(ended.get_future().get(), "cancelled");
  EXPECT_TRUE(wrote);
  // The handler did write, as the flag above shows, yet its value is gone, while the later
  // writer's value stays.
  EXPECT_EQ(setting("slow"), std::nullopt);
  EXPECT_EQ(setting("next"), "writer");
}

TEST_F(ToolDispatcher, ADryRunKeepsNothingAndRecordsIntoNoCallersGroup) {
  // One handler serves both outcomes: with a name it reports no shifts, otherwise one shifted task
  // and one envelope change. It writes in either case, so there is always something to discard.
  registry.add("update_task", [](db::Session& s, std::int64_t, const Json& a) -> tools::ToolResult {
    model::settings::put(s, "dry", "written");
    if (a.contains("name")) return Json("no shifts");
    // The two true entries are what the description below counts as "2 predecessors".
    Json shift{{"task_id", 5}, {"task_name", "Build"}, {"message", "Build moves"}, {"new_start", "2026-02-02"},
               {"predecessor_is_blocker", Json::array({true, true})}};
    return {Json("ok"), Json::object(), Json::array({Json{{"message", "Epic grows"}}}), Json::array({shift})};
  });
  // Stands for an undo group the caller already has open. It is installed in the current context
  // for the rest of the test and must not be marked dirty by a preview.
  auto caller_group = std::make_shared<core::UndoGroup>();
  caller_group->group_key = "caller";
  core::OperationContext ctx;
  ctx.undo = caller_group;
  core::ContextScope scope(ctx);

  // The previews share this write session, and it is committed afterwards. Anything they failed to
  // roll back would then show up in setting("dry").
  db::Session s(tdb.pool(), db::Access::Write);
  // A call without side effects gives an empty object, so a caller can tell that there is nothing
  // to show.
  Json none = tools::preview_cascade_call(registry, "update_task", Json{{"name", "x"}}, s, 1);
  EXPECT_EQ(none, Json::object());
  Json p = tools::preview_cascade_call(registry, "update_task", Json{{"task_id", 5}}, s, 1);
  EXPECT_EQ(p["kind"], "cascade");
  EXPECT_EQ(p["title"], "Move blocked by dependencies");
  EXPECT_EQ(p["description"], "'Build' cannot start before 2 predecessors finish. The earliest possible start is 2026-02-02.");
  EXPECT_EQ(p["summary"], (Json{{"dependency_shifts", 1}, {"envelope_changes", 1}}));
  EXPECT_EQ(p["bullets"], Json::array({"Build moves", "Epic grows"}));
  // The call named task 5 and the shift is for task 5, so that shift is marked as the primary
  // target.
  EXPECT_EQ(p["dep_shifts"][0]["is_primary_target"], true);
  // list_tasks has no handler in this test. The preview comes back empty instead of as an error
  // envelope.
  EXPECT_EQ(tools::preview_cascade_call(registry, "list_tasks", Json::object(), s, 1), Json::object());
  s.commit();
  EXPECT_EQ(setting("dry"), std::nullopt);
  EXPECT_FALSE(caller_group->dirty);

  // The call names task 1 but the shift is for task 5, so the title is the general one and not
  // "Move blocked by dependencies".
  Json timed = tools::preview_cascade_call_with_timeout(registry, tdb.pool(), "update_task", Json{{"task_id", 1}}, 1);
  EXPECT_EQ(timed["title"], "Cascading side-effects detected");
  EXPECT_EQ(setting("dry"), std::nullopt);

  Json bulk{{"kind", "bulk_create"}, {"title", "Create 2 tasks in P"}};
  // An empty preview leaves the payload exactly as it was, with no side_effects key.
  EXPECT_EQ(tools::attach_side_effects(bulk, Json::object()), bulk);
  // Only bullets are given, so the other parts are filled in: an empty summary object, two empty
  // arrays and a title.
  Json folded = tools::attach_side_effects(bulk, Json{{"bullets", Json::array({"a"})}});
  EXPECT_EQ(folded["side_effects"], (Json{{"title", "This change extends the plan"}, {"summary", Json::object()},
                                          {"bullets", Json::array({"a"})}, {"dep_shifts", Json::array()},
                                          {"env_changes", Json::array()}}));
}

TEST(ToolSwitches, OperatorFlagsFollowTheirPrecedence) {
  const std::vector<std::string> names = tools::registry_tool_names();
  struct Case {
    Json config;
    std::set<std::string> hidden;
  };
  // A flag for a full tool name beats one for its first word: with "delete" false and
  // "delete_task" true, only delete_epic is hidden. The number 0 does not count as false, so
  // "list" hides nothing. Names that match no tool and a chat_tools value that is not an object
  // have no effect.
  const Case cases[] = {
      {Json::object(), {}},
      {Json{{"chat_tools", Json{{"delete_task", true}}}}, {}},
      {Json{{"chat_tools", Json{{"delete", false}}}}, {"delete_task", "delete_epic"}},
      {Json{{"chat_tools", Json{{"delete", false}, {"delete_task", true}}}}, {"delete_epic"}},
      {Json{{"chat_tools", Json{{"list_tasks", false}, {"list", 0}}}}, {"list_tasks"}},
      {Json{{"chat_tools", Json{{"manage", false}, {"manage_label", true}}}}, {"manage_projects", "manage_employees", "manage_notes"}},
      {Json{{"chat_tools", Json{{"search_tools", false}, {"list_task", false}}}}, {}},
      {Json{{"chat_tools", "off"}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::disabled_by_operator(c.config, names), c.hidden) << c.config.dump();
}

TEST_F(ToolDispatcher, SavedSwitchesReplaceTheDefaultsAndNeverDisableTheLoopsOwnTools) {
  // This configuration is not tied to the fixture or the database, so the last line of the test
  // resets it. Otherwise render_chart would stay hidden for later tests in the same process.
  tools::set_operator_config(Json{{"chat_tools", Json{{"render_chart", false}}}});
  {
    db::Session s(tdb.pool(), db::Access::Write);
    // "1" switches a tool off and "0" leaves it on. The effective set joins these saved switches
    // with the operator's own.
    model::settings::put(s, "chat_tool_disabled.list_notes", "1");
    model::settings::put(s, "chat_tool_disabled.list_tasks", "0");
    EXPECT_EQ(tools::effective_disabled_tools(s), (std::set<std::string>{"list_notes", "render_chart"}));
    // Names are trimmed, empty ones are dropped, and search_tools is refused. The saved set
    // replaces the earlier one, so list_notes is enabled again in the checks below.
    EXPECT_EQ(tools::save_disabled_tools(s, {" delete_task ", "", "search_tools"}), std::set<std::string>{"delete_task"});
    s.commit();
  }
  db::Session s(tdb.pool(), db::Access::Read);
  EXPECT_EQ(tools::load_disabled_tools(s), std::set<std::string>{"delete_task"});
  // Saving did not touch the operator's switch: render_chart is still disabled although it was not
  // in the saved list.
  EXPECT_EQ(tools::effective_disabled_tools(s), (std::set<std::string>{"delete_task", "render_chart"}));
  EXPECT_EQ(model::settings::value(s, "chat_tool_settings_seeded")->as_text(), "1");
  tools::set_operator_config(Json::object());
}

}  // namespace
