// The settings resource end to end: seeding, hidden and secret keys, validation, reset and the
// working-week switch.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "calendar/workweek.h"
#include "db/migrations.h"
#include "db/session.h"
#include "settings/keys.h"
#include "settings/secrets.h"
#include "settings/store.h"
#include "support/test_server.h"

namespace {

void exec(db::Pool& pool, const std::string& sql) {
  db::Session s(pool);
  db::UntrackedScope u(s);
  s.exec(sql);
  s.commit();
}

std::optional<std::string> stored_in(db::Pool& pool, const std::string& key) {
  db::Session s(pool);
  return settings::get_raw(s, key);
}

// The server as the desktop launcher starts it, with a data directory of its own: the secrets' key
// file belongs there, not beside the database.
class SettingsApiTest : public ::testing::Test {
 protected:
  SettingsApiTest() : srv_(nullptr, [this](app::ServerOptions& o) { o.data_dir = data_.path().string(); }) {}
  ~SettingsApiTest() override {
    calendar::workweek::set_include_weekends(false);
  }
  void raw(const std::string& sql) { exec(srv_.app().pool(), sql); }
  std::optional<std::string> stored(const std::string& key) { return stored_in(srv_.app().pool(), key); }
  qvtest::TempDir data_;
  qvtest::TestServer srv_;
};

TEST_F(SettingsApiTest, ListSeedsDefaultsHidesMarkersAndComputesFields) {
  raw("INSERT INTO settings (key, value) VALUES ('backup_folder', '/tmp/b'), ('_backup_meta_created_at', 'x')");
  auto r = srv_.get("/api/settings/");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  for (const auto& def : settings::allowed_keys()) {
    ASSERT_TRUE(j.contains(def.key)) << def.key;
    EXPECT_EQ(j[def.key], def.default_value) << def.key;
    EXPECT_EQ(stored(def.key), def.default_value) << def.key;  // written, not just shown
  }
  EXPECT_EQ(j["backup_folder"], "/tmp/b");
  for (auto it = j.begin(); it != j.end(); ++it) EXPECT_NE(it.key()[0], '_') << it.key();
  EXPECT_EQ(j["anthropic_api_key_set"], false);
  EXPECT_EQ(j["llm_ready"], true);  // Ollama with its default model
  EXPECT_EQ(j["llm_provider_ready"],
            (Json{{"ollama", true}, {"anthropic", false}, {"openai", false}, {"openrouter", false}}));
  EXPECT_EQ(j["jira_enabled"], true);
  EXPECT_EQ(srv_.get("/api/settings").status, 200);
}

TEST_F(SettingsApiTest, PutValidatesStoresCanonicalFormAndRefusesWithExactMessages) {
  struct Case {
    std::string key;
    Json body;
    int status;
    Json answer;  // the whole answer body
  };
  const std::vector<Case> cases = {
      {"default_workdays_task", {{"value", " 07 "}}, 200, {{"key", "default_workdays_task"}, {"value", "7"}}},
      {"default_workdays_task", {{"value", "0"}}, 400,
       {{"detail", "Setting 'default_workdays_task' must be between 1 and 250 (got 0)."}}},
      {"default_workdays_task", {{"value", "abc"}}, 400,
       {{"detail", "Setting 'default_workdays_task' must be an integer between 1 and 250 (got 'abc')."}}},
      {"holiday_country", {{"value", "de"}}, 200, {{"key", "holiday_country"}, {"value", "DE"}}},
      {"holiday_country", {{"value", "DEU"}}, 422,
       {{"detail", "Setting 'holiday_country': 'DEU' is not an ISO-3166-1 alpha-2 country code (e.g. 'DE')."}}},
      {"update_check_enabled", {{"value", ""}}, 422,
       {{"detail", "Setting 'update_check_enabled' must be one of: ['0', '1'] (got '')."}}},
      {"dev_jira_enabled", {{"value", ""}}, 200, {{"key", "dev_jira_enabled"}, {"value", ""}}},
      {"no_such_key", {{"value", "1"}}, 400, {{"detail", "Unknown setting: no_such_key"}}},
      {"backup_folder", {{"value", "/x"}}, 400, {{"detail", "Unknown setting: backup_folder"}}},
      {"_date_repairs_v1", {{"value", "0"}}, 400, {{"detail", "Unknown setting: _date_repairs_v1"}}},
  };
  for (const auto& c : cases) {
    auto before = stored(c.key);
    auto r = srv_.put("/api/settings/" + c.key, c.body);
    EXPECT_EQ(r.status, c.status) << c.key << " " << r.body;
    EXPECT_EQ(r.json(), c.answer) << c.key;
    if (c.status == 200) EXPECT_EQ(stored(c.key), c.answer["value"].get<std::string>());
    else EXPECT_EQ(stored(c.key), before) << "a refusal changed the row of " << c.key;
  }
  for (const Json& bad : {Json::object(), Json{{"value", 7}}, Json{{"value", nullptr}}}) {
    auto r = srv_.put("/api/settings/currency", bad);
    EXPECT_EQ(r.status, 422) << bad.dump();
    EXPECT_TRUE(r.json()["detail"].is_array());
  }
}

TEST_F(SettingsApiTest, ProviderKeysAreSealedAndOnlyEverShownMasked) {
  auto r = srv_.put("/api/settings/anthropic_api_key", {{"value", "  sk-ant-api03-SECRETabcd\n"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (Json{{"key", "anthropic_api_key"}, {"value", "****abcd"}}));
  ASSERT_EQ(srv_.put("/api/settings/llm_provider", {{"value", "Anthropic"}}).status, 200);

  auto row = stored("anthropic_api_key");
  ASSERT_TRUE(row);
  EXPECT_TRUE(settings::secrets::is_protected(*row));
  EXPECT_EQ(row->find("SECRET"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(data_.path() / settings::secrets::kKeyFileName));
  EXPECT_FALSE(std::filesystem::exists(srv_.dir() / settings::secrets::kKeyFileName));

  auto list = srv_.get("/api/settings/");
  EXPECT_EQ(list.body.find("SECRET"), std::string::npos);
  auto j = list.json();
  EXPECT_EQ(j["anthropic_api_key"], "****abcd");
  EXPECT_EQ(j["anthropic_api_key_set"], true);
  EXPECT_EQ(j["openai_api_key"], "");
  EXPECT_EQ(j["llm_ready"], true);
  EXPECT_EQ(j["llm_provider_ready"]["anthropic"], true);

  // Reset clears the key: empty, not the sealed form of an empty key.
  auto d = srv_.del("/api/settings/anthropic_api_key");
  EXPECT_EQ(d.json(), (Json{{"key", "anthropic_api_key"}, {"deleted", true}}));
  EXPECT_EQ(stored("anthropic_api_key"), "");
  j = srv_.get("/api/settings/").json();
  EXPECT_EQ(j["anthropic_api_key_set"], false);
  EXPECT_EQ(j["llm_ready"], false);
}

TEST_F(SettingsApiTest, DeleteResetsToDefaultOrReportsNoRow) {
  EXPECT_EQ(srv_.del("/api/settings/llm_model").json(), (Json{{"key", "llm_model"}, {"deleted", false}}));
  EXPECT_EQ(srv_.del("/api/settings/nope").status, 400);
  ASSERT_EQ(srv_.put("/api/settings/currency", {{"value", "CHF"}}).status, 200);
  EXPECT_EQ(srv_.del("/api/settings/currency/").json(), (Json{{"key", "currency"}, {"deleted", true}}));
  EXPECT_EQ(stored("currency"), "\xE2\x82\xAC");
}

TEST_F(SettingsApiTest, JiraSwitchIsLockedInPackagedBuilds) {
  ASSERT_EQ(srv_.put("/api/settings/dev_jira_enabled", {{"value", "0"}}).status, 200);
  EXPECT_EQ(srv_.get("/api/settings/").json()["jira_enabled"], false);
  ASSERT_EQ(srv_.put("/api/settings/dev_jira_enabled", {{"value", "1"}}).status, 200);
  EXPECT_EQ(srv_.get("/api/settings/").json()["jira_enabled"], true);

  // The same database state under a packaged build: the switch is on, yet locked and ignored.
  qvtest::TestServer packaged(nullptr, [](app::ServerOptions& o) { o.packaged = true; });
  exec(packaged.app().pool(), "INSERT INTO settings (key, value) VALUES ('dev_jira_enabled', '1')");
  auto r = packaged.put("/api/settings/dev_jira_enabled", {{"value", "0"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.json()["detail"], "Jira integration toggle is not available in packaged builds.");
  EXPECT_EQ(stored_in(packaged.app().pool(), "dev_jira_enabled"), "1");
  EXPECT_EQ(packaged.get("/api/settings/").json()["jira_enabled"], false);
}

TEST_F(SettingsApiTest, WorkweekSwitchReloadsCacheRecomputesProjectsAndEndsUndoStacks) {
  // Each project has a staffed, estimated task whose Plan no recompute has derived yet. Task 90
  // runs Friday to Sunday: with weekends counting, a third of it falls into March. Its two pins
  // for someone not assigned are stale, so its project's recompute clears them.
  raw("INSERT INTO scenarios (id, name) VALUES (1, 'S')");
  raw("INSERT INTO employees (id, name, email, scenario_id) VALUES (5, 'Ann', 'a@x', 1), (6, 'Bo', 'b@x', 1)");
  raw("INSERT INTO projects (id, name, scenario_id) VALUES (9, 'P9', 1), (4, 'P4', 1)");
  raw("INSERT INTO tasks (id, project_id, name, start_date, end_date, estimated_pd) VALUES "
      "(90, 9, 'T90', '2026-02-27', '2026-03-01', 3.0), (40, 4, 'T40', '2026-03-02', '2026-03-06', 2.0)");
  raw("INSERT INTO assignments (task_id, employee_id) VALUES (90, 5), (40, 5)");
  raw("INSERT INTO task_plan_overrides (task_id, employee_id, year, month, pd) VALUES (90, 6, 2026, 2, 1.0), "
      "(90, 6, 2026, 3, 1.0)");
  auto derived_projects = [&] {
    db::Session s(srv_.app().pool());
    std::vector<std::int64_t> out;
    for (const auto& r :
         s.query("SELECT DISTINCT project_id FROM project_allocations WHERE assignment_pd != 0 ORDER BY project_id"))
      out.push_back(r.get<std::int64_t>(0));
    return out;
  };
  auto march_plan_of_task_90 = [&] {
    db::Session s(srv_.app().pool());
    return s
        .query_value("SELECT COALESCE(SUM(assignment_pd), 0) FROM project_allocations WHERE project_id = 9 AND "
                     "year = 2026 AND month = 3")
        ->as_double();
  };
  // (entries, undoable ones, entries ended by the switch) of the undo stacks.
  auto undo_stacks = [&] {
    db::Session s(srv_.app().pool());
    auto r = s.query_one(
        "SELECT COUNT(*), COALESCE(SUM(undoable), 0), COALESCE(SUM(reason = 'workweek_changed'), 0) FROM undo_entries");
    return std::vector<std::int64_t>{r->get<std::int64_t>(0), r->get<std::int64_t>(1), r->get<std::int64_t>(2)};
  };
  ASSERT_EQ(srv_.put("/api/projects/4", {{"name", "P4 renamed"}}).status, 200);
  ASSERT_EQ(undo_stacks(), (std::vector<std::int64_t>{1, 1, 0}));

  auto r = srv_.put("/api/settings/workdays_include_weekends", {{"value", "1"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (Json{{"key", "workdays_include_weekends"},
                            {"value", "1"},
                            {"recomputed_projects", 2},
                            {"plan_overrides_cleared",
                             Json::array({{{"task_id", 90}, {"employee_id", 6}, {"count", 2},
                                           {"reason", "assignee_removed"}}})}}));
  EXPECT_TRUE(calendar::workweek::include_weekends());
  EXPECT_EQ(derived_projects(), (std::vector<std::int64_t>{4, 9}));
  EXPECT_EQ(march_plan_of_task_90(), 1.0);  // derived under the new working week
  // The recompute is no undo entry of its own, and the entry recorded before has ended.
  EXPECT_EQ(undo_stacks(), (std::vector<std::int64_t>{1, 0, 1}));

  // The same mode again is a plain write, also when the stored text differs: nothing is derived.
  raw("DELETE FROM project_allocations");
  raw("UPDATE settings SET value = ' 1' WHERE key = 'workdays_include_weekends'");
  r = srv_.put("/api/settings/workdays_include_weekends", {{"value", "1"}});
  EXPECT_EQ(r.json(), (Json{{"key", "workdays_include_weekends"}, {"value", "1"}}));
  EXPECT_TRUE(derived_projects().empty());

  // Reset back to the default is a switch too.
  ASSERT_EQ(srv_.put("/api/projects/4", {{"name", "P4 again"}}).status, 200);
  r = srv_.del("/api/settings/workdays_include_weekends");
  EXPECT_EQ(r.json()["deleted"], true);
  EXPECT_EQ(r.json()["recomputed_projects"], 2);
  EXPECT_FALSE(calendar::workweek::include_weekends());
  EXPECT_EQ(derived_projects(), (std::vector<std::int64_t>{4, 9}));
  EXPECT_EQ(march_plan_of_task_90(), 0.0);
  EXPECT_EQ(undo_stacks(), (std::vector<std::int64_t>{2, 0, 2}));
}

TEST_F(SettingsApiTest, FailedSwitchRollsBackAndKeepsCacheInStepWithTheRow) {
  raw("INSERT INTO scenarios (id, name) VALUES (1, 'S')");
  raw("INSERT INTO employees (id, name, email, scenario_id) VALUES (5, 'Ann', 'a@x', 1)");
  raw("INSERT INTO projects (id, name, scenario_id) VALUES (1, 'P', 1)");
  raw("INSERT INTO tasks (id, project_id, name, start_date, end_date, estimated_pd) VALUES "
      "(10, 1, 'T', '2026-03-02', '2026-03-06', 2.0)");
  raw("INSERT INTO assignments (task_id, employee_id) VALUES (10, 5)");
  // The recompute's first Plan row is refused, so the switch fails half-way.
  raw("CREATE TRIGGER refuse_plan_rows BEFORE INSERT ON project_allocations BEGIN "
      "SELECT RAISE(ABORT, 'recompute failed'); END");
  auto r = srv_.put("/api/settings/workdays_include_weekends", {{"value", "1"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_FALSE(stored("workdays_include_weekends").has_value());
  EXPECT_FALSE(calendar::workweek::include_weekends());
}

TEST(DefaultDurationTest, StoredValuesOutsideTheRulesReadAsDefaults) {
  qvtest::TempDb tdb;
  db::run_migrations(tdb.pool());
  auto s = tdb.session();
  settings::put_raw(s, "default_workdays_bug", "999");
  settings::put_raw(s, "default_workdays_story", " 8 ");
  settings::put_raw(s, "default_workdays_epic", "abc");
  settings::put_raw(s, "default_workdays_task", "");
  settings::put_raw(s, "default_workdays_subtask", "3");
  s.commit();
  EXPECT_EQ(settings::default_workdays(s, "bug"), 2);
  EXPECT_EQ(settings::default_workdays(s, "story"), 8);
  EXPECT_EQ(settings::default_workdays(s, "epic"), 20);
  EXPECT_EQ(settings::default_workdays(s, "task"), 2);
  EXPECT_EQ(settings::default_workdays(s, "subtask"), 3);
  EXPECT_EQ(settings::default_workdays(s, "unknown"), 2);
  EXPECT_EQ(settings::default_workdays(s, "milestone"), 1);

  bool saved = calendar::workweek::include_weekends();
  calendar::workweek::set_include_weekends(false);
  const core::Date fri(2026, 3, 6);
  EXPECT_EQ(settings::default_end_date(s, fri, "milestone"), fri);
  EXPECT_EQ(settings::default_end_date(s, fri, "task").iso(), "2026-03-09");
  EXPECT_EQ(settings::default_end_date(s, fri + 1, "subtask").iso(), "2026-03-11");
  calendar::workweek::set_include_weekends(saved);
}

}  // namespace
