// The tracker sync against the loopback fake of both services: what a first and a later sync
// write, how worklogs are booked, each failure's message with nothing half-written, the restore
// gate, and credentials kept out of every log line.
#include "imports/jira_sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/composition.h"
#include "core/gate.h"
#include "core/log.h"
#include "db/migrations.h"
#include "db/session.h"
#include "imports/jira_config.h"
#include "model/jira.h"
#include "net/http_client.h"
#include "support/fake_jira.h"
#include "support/temp_db.h"

namespace {

using imports::jira::ConfigCreate;
using imports::jira::ConfigService;
using imports::jira::SyncOptions;
using imports::jira::SyncService;
using qvtest::FakeIssue;
using qvtest::FakeReply;
using qvtest::fake_worklog;

// Gives each test its own database, a fake server on loopback and a sync service wired to both. A
// test binds project 7, tells the fake what to answer, calls run_import and reads the tables back
// as text. GoogleTest builds a new fixture for every test, so expectations can name fixed ids.
class JiraSync : public ::testing::Test {
 protected:
  // The order matters: the schema is registered, the migrations create the tables, and only then
  // can the rows go in.
  JiraSync() {
    app::register_schema();
    db::run_migrations(tdb.pool());
    auto s = tdb.session();
    // Declared after its session, so it ends before the session does. The raw SQL writes in these
    // tests run inside such a scope, while bind and add_filter go through the service.
    db::UntrackedScope u(s);
    // Ada's address is stored in mixed case, whereas the issues name her in lower case, so a match
    // shows that case is ignored.
    for (const char* q : {"INSERT INTO scenarios (id, name) VALUES (1, 'Plan')",
                          "INSERT INTO projects (id, name, scenario_id) VALUES (7, 'Apollo', 1)",
                          "INSERT INTO employees (id, name, email, scenario_id) VALUES (1, 'Ada', 'Ada@Example.com', 1), "
                          "(2, 'Bo', 'bo@example.com', 1)"})
      s.exec(q);
    s.commit();
    SyncOptions o;
    // The fake speaks plain http, over which credentials are refused unless loopback is allowed
    // explicitly.
    o.client.policy.allow_loopback_http = true;
    // Tempo Cloud has a host of its own; pointing it at the fake keeps the tests off the real
    // service.
    o.client.tempo_cloud_base = fake.url();
    // Has to stay between two delays used below: the 300 ms answer must still arrive, and the 1500
    // ms answer must time out.
    o.client.read_timeout = std::chrono::milliseconds(400);
    // The same directory that configs() uses, so the sync and the service that stores its
    // credentials work on one data directory.
    o.configured_data_dir = tdb.dir();
    sync = std::make_unique<SyncService>(tdb.pool_ptr(), net::make_curl_client(), o);
  }

  ConfigService configs() { return ConfigService(tdb.dir(), {.allow_loopback_http = true}); }

  // Binds project 7 to the fake through the config service. The cloud flag chooses between e-mail
  // with API token and a personal token; the Tempo token is independent of that choice. A second
  // call replaces the binding and empties the issue map.
  void bind(const std::string& jql = "project = APO", bool cloud = false, std::string tempo = "") {
    auto s = db::Session(tdb.pool(), db::Access::Write);
    ConfigCreate in;
    // The slash must be dropped again: the timeout message below expects the address without it.
    in.base_url = fake.url() + "/";
    in.jql = jql;
    if (cloud) {
      in.deployment_type = "cloud";
      in.cloud_email = fake.cloud_email;
      in.api_token = fake.cloud_token;
    } else {
      in.pat = fake.pat;
    }
    // Left unset when empty, which decides whether the sync turns to Tempo Cloud or to the add-on
    // on the tracker's server.
    if (!tempo.empty()) in.tempo_pat = tempo;
    configs().create(s, 7, in);
    s.commit();
  }

  // Adds a filter beside the one made by bind. Failure messages name a filter by its label, or by
  // its query if it has none.
  void add_filter(const std::string& jql, std::optional<std::string> label = std::nullopt) {
    auto s = db::Session(tdb.pool(), db::Access::Write);
    configs().add_filter(s, 7, {label, jql, true});
    s.commit();
  }

  // Flattens a result into one string, with "|" between columns and a line break between rows, so
  // one comparison covers a whole table. No rows give an empty string. It opens its own session,
  // so writes must be committed before it is called.
  std::string query(const std::string& sql) {
    auto s = tdb.session();
    std::string out;
    for (const auto& r : s.query(sql)) {
      std::string line;
      for (std::size_t i = 0; i < r.size(); ++i) line += (i ? "|" : "") + text(r[i]);
      out += (out.empty() ? "" : "\n") + line;
    }
    return out;
  }
  static std::string text(const db::Value& v) {
    switch (v.type()) {
      case db::Value::Type::Null: return "null";
      case db::Value::Type::Integer: return std::to_string(v.as_int());
      case db::Value::Type::Real: {
        char buf[64];
        // Up to ten significant digits, so 0.125 prints as it is. A whole value gets ".0" added,
        // which keeps the real 2.0 apart from the integer 2 in expectations.
        std::snprintf(buf, sizeof buf, "%.10g", v.as_double());
        std::string out = buf;
        if (out.find('.') == std::string::npos) out += ".0";
        return out;
      }
      default: return v.as_text();
    }
  }
  // Summary, error and warning in that order; an ending of "|null|null" means that the run had
  // neither error nor warning.
  std::string status() { return query("SELECT last_sync_summary, last_sync_error, last_sync_warning FROM jira_configs"); }

  // Each issue exercises a rule: APO-5 comes before its parent APO-2, whose sprint ends before it
  // starts; APO-3 has no summary, an unknown epic and story points; APO-4 names a missing parent;
  // APO-6 has an assignee who is no employee. Tests pick issues by position, so new ones belong at
  // the end.
  std::vector<FakeIssue> plan() {
    return {
        {.key = "APO-1", .type = "Epic", .summary = "  Launch  ", .sprint_start = "2026-03-02T10:00:00", .sprint_end = "2026-03-20"},
        {.key = "APO-5", .type = "Sub-task", .summary = "Weld", .parent = "APO-2", .estimate_seconds = 28800},
        {.key = "APO-2", .type = "Story", .summary = "Rocket", .epic = "APO-1", .estimate_seconds = 57600,
         .assignee = "ada@example.com", .sprint_start = "2026-03-10", .sprint_end = "2026-03-05"},
        {.key = "APO-3", .type = "Bug", .summary = "", .epic = "NOPE-9", .story_points = 3, .duedate = "2026-04-10",
         .created = "2026-04-01T08:00:00.000+0000"},
        {.key = "APO-4", .type = "Sub-task", .summary = "Orphan", .parent = "GONE-1"},
        {.key = "APO-6", .type = "Improvement", .summary = "Other", .assignee = "nobody@example.com"},
    };
  }

  // Members are destroyed in reverse order, so the sync service goes first, while the server and
  // the database it uses still exist. Keep it last.
  qvtest::TempDb tdb;
  qvtest::FakeJira fake;
  std::unique_ptr<SyncService> sync;
};

TEST_F(JiraSync, FirstSyncCreatesEpicsAndTasksWithTypesParentsDatesAndAssignees) {
  bind();
  fake.set_issues("project = APO", plan());
  auto r = sync->run_import(7);
  // The streamed part is evaluated only when the check fails, that is when an error is present, so
  // the dereference is valid.
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.epics_created, 2);  // APO-1 and the catch-all
  // Every issue other than the epic becomes a task, including the orphan APO-4.
  EXPECT_EQ(r.tasks_created, 5);
  // APO-3 has 3 story points and no time estimate; a point counts as one day, which gives the 3.0
  // below.
  EXPECT_TRUE(r.used_story_points);
  // The blanks around "Launch" are trimmed. The catch-all epic has no sprint and gets today for
  // both dates.
  EXPECT_EQ(query("SELECT name, color, start_date, end_date FROM epics ORDER BY id"),
            "Launch|#7c3aed|2026-03-02|2026-03-20\nImported (no epic)|#6b7280|" + core::Date::today().iso() + "|" +
                core::Date::today().iso());
  // The sprint ending before it starts gives one day; the estimate is 57600 s = 2 PD; the sub-task
  // listed before its parent still finds it and takes its epic; the orphan is a story.
  EXPECT_EQ(query("SELECT m.jira_key, t.task_type, e.name, p.name, t.start_date, t.end_date, t.estimated_pd, t.progress "
                  "FROM jira_issue_map m JOIN tasks t ON t.id = m.entity_id LEFT JOIN epics e ON e.id = t.epic_id "
                  "LEFT JOIN tasks p ON p.id = t.parent_id WHERE m.entity_kind = 'task' ORDER BY m.jira_key"),
            "APO-2|story|Launch|null|2026-03-10|2026-03-10|2.0|0.0\n"
            "APO-3|bug|Imported (no epic)|null|2026-04-01|2026-04-10|3.0|0.0\n"
            "APO-4|story|Imported (no epic)|null|" + core::Date::today().iso() + "|" + core::Date::today().iso() + "|null|0.0\n"
            "APO-5|subtask|Launch|Rocket|" + core::Date::today().iso() + "|" + core::Date::today().iso() + "|1.0|0.0\n"
            "APO-6|story|Imported (no epic)|null|" + core::Date::today().iso() + "|" + core::Date::today().iso() + "|null|0.0");
  // Only Ada is assigned. The assignee of APO-6 matches no employee, so that task stays without
  // one.
  EXPECT_EQ(query("SELECT t.name, a.employee_id, a.allocation FROM assignments a JOIN tasks t ON t.id = a.task_id"),
            "Rocket|1|100.0");
  // The catch-all epic also has a row in the map, under a key of its own.
  EXPECT_EQ(query("SELECT jira_key FROM jira_issue_map WHERE entity_kind = 'epic' ORDER BY jira_key"), "APO-1\n__no_epic__");
  // Nothing was booked, so the summary has no part about allocation records.
  EXPECT_EQ(status(),
            "1 filter(s) run; 2 epics created; 0 epics updated; 5 tasks created; 0 tasks updated; (some estimates "
            "from story points)|null|null");
  auto reqs = fake.server.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer " + fake.pat);
  EXPECT_EQ(reqs[0].header("accept"), "application/json");
  EXPECT_EQ(reqs[0].query_value("jql"), "project = APO");
  // Pages of 100 are asked for; the server may send fewer, which the paging test covers.
  EXPECT_EQ(reqs[0].query_value("maxResults"), "100");
}

TEST_F(JiraSync, LaterSyncsUpdateTheSameRowsAndNeverDuplicate) {
  bind();
  fake.set_issues("project = APO", plan());
  ASSERT_FALSE(sync->run_import(7).error);
  // Remembers which row each key points at, to show later that rows were reused and not replaced
  // by equal ones.
  const std::string ids = query("SELECT jira_key, entity_id FROM jira_issue_map ORDER BY jira_key");
  auto changed = plan();
  // Position 2 is APO-2, the story.
  changed[2].summary = "Bigger rocket";
  changed[2].sprint_start = "2026-05-04";
  changed[2].sprint_end = "2026-05-08";
  changed.erase(changed.begin() + 3);  // APO-3 removed upstream: its row stays as it was
  changed.push_back({.key = "APO-7", .type = "Task", .summary = "New", .epic = "APO-1", .assignee = "ada@example.com"});
  fake.set_issues("project = APO", changed);
  auto r = sync->run_import(7);
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.epics_created, 0);
  EXPECT_EQ(r.tasks_created, 1);
  // Counts tasks met again, not tasks altered: APO-2, APO-4, APO-5 and APO-6 were fetched, though
  // only APO-2 changed.
  EXPECT_EQ(r.tasks_updated, 4);
  EXPECT_EQ(query("SELECT jira_key, entity_id FROM jira_issue_map WHERE jira_key != 'APO-7' ORDER BY jira_key"), ids);
  // APO-3 has an empty summary, so its key serves as its name.
  EXPECT_EQ(query("SELECT name, start_date, end_date FROM tasks WHERE name IN ('Bigger rocket', 'APO-3') ORDER BY name"),
            "APO-3|2026-04-01|2026-04-10\nBigger rocket|2026-05-04|2026-05-08");
  // The five from the first run, including APO-3, which is no longer fetched, and the new APO-7.
  EXPECT_EQ(query("SELECT COUNT(*) FROM tasks"), "6");
  EXPECT_EQ(query("SELECT COUNT(*) FROM epics"), "2");
  // One for each of Ada's two tasks; updating APO-2 did not assign her again.
  EXPECT_EQ(query("SELECT COUNT(*) FROM assignments"), "2");
  // Unchanged again: nothing new.
  ASSERT_FALSE(sync->run_import(7).error);
  EXPECT_EQ(query("SELECT COUNT(*) FROM tasks"), "6");
  // Six tasks and two epics.
  EXPECT_EQ(query("SELECT COUNT(*) FROM jira_issue_map"), "8");
}

TEST_F(JiraSync, DeletedEpicIsRecreatedAndReplacedBindingImportsAfresh) {
  bind();
  fake.set_issues("project = APO", plan());
  ASSERT_FALSE(sync->run_import(7).error);
  {
    auto s = db::Session(tdb.pool(), db::Access::Write);
    db::UntrackedScope u(s);
    // Detached first, so no task points at the epic about to be deleted.
    s.exec("UPDATE tasks SET epic_id = NULL");
    // Deleting by raw SQL goes round the planning services, so the next sync meets a known key
    // whose epic is gone.
    s.exec("DELETE FROM epics WHERE name = 'Launch'");
    s.commit();
  }
  auto r = sync->run_import(7);
  // Only the missing epic is made anew; the catch-all is still there and is reused.
  EXPECT_EQ(r.epics_created, 1);
  EXPECT_EQ(query("SELECT COUNT(*) FROM epics WHERE name = 'Launch'"), "1");
  // The key must point at the new epic, or each later sync would miss it again.
  EXPECT_EQ(query("SELECT COUNT(*) FROM jira_issue_map WHERE jira_key = 'APO-1' AND entity_id = (SELECT id FROM epics "
                  "WHERE name = 'Launch')"),
            "1");
  bind();  // replaced: the map goes, the next sync creates new rows beside the old ones
  EXPECT_EQ(query("SELECT COUNT(*) FROM jira_issue_map"), "0");
  r = sync->run_import(7);
  // With the map empty, no key is known and all five tasks count as new, which makes ten rows
  // beside the old five.
  EXPECT_EQ(r.tasks_created, 5);
  EXPECT_EQ(query("SELECT COUNT(*) FROM tasks"), "10");
  EXPECT_EQ(query("SELECT COUNT(*) FROM epics WHERE name = 'Imported (no epic)'"), "1");  // found again by name
}

TEST_F(JiraSync, WorklogsAreBookedAsMonthlyDirectActuals) {
  bind();
  fake.set_issues("project = APO", plan());
  // The first two entries add up for Ada in March: 28800 + 14400 s = 43200 s, or 1.5 days of eight
  // hours. Bo's 3600 s in April are 0.125 days. The other four must not be booked: an unknown
  // person, an unreadable date, zero seconds and an issue outside the filter.
  fake.set_worklogs({fake_worklog("APO-2", "ADA@example.com", "2026-03-03T09:00:00", 28800),
                     fake_worklog("APO-2", "ada@example.com", "2026-03-31", 14400),
                     fake_worklog("APO-3", "bo@example.com", "2026-04-01", 3600),
                     fake_worklog("APO-3", "stranger@example.com", "2026-04-01", 3600),
                     fake_worklog("APO-3", "bo@example.com", "garbage", 3600),
                     fake_worklog("APO-3", "bo@example.com", "2026-04-02", 0),
                     fake_worklog("OTHER-1", "ada@example.com", "2026-04-02", 28800)});
  fake.tempo_ignores_filter = true;  // the last one must still not be booked here
  {
    auto s = db::Session(tdb.pool(), db::Access::Write);
    db::UntrackedScope u(s);
    // An existing row gets the new direct actual and keeps its planned figure.
    s.exec("INSERT INTO project_allocations (project_id, employee_id, year, month, week, planned_pd, actual_pd, "
           "issue_actual_pd) VALUES (7, 2, 2026, 4, 0, 5.0, 1.5, 0.0)");
    s.commit();
  }
  auto r = sync->run_import(7);
  ASSERT_FALSE(r.error) << *r.error;
  // One row per person and month: Ada in March and Bo in April.
  EXPECT_EQ(r.allocations_written, 2);
  // Bo's earlier 1.5 is replaced by 0.125, not added to, so repeated syncs cannot inflate the
  // figure. The planned 5.0 stays.
  EXPECT_EQ(query("SELECT employee_id, year, month, week, planned_pd, actual_pd FROM project_allocations WHERE "
                  "actual_pd > 0 ORDER BY employee_id"),
            "1|2026|3|0|0.0|1.5\n2|2026|4|0|5.0|0.125");
  EXPECT_NE(status().find("2 allocation records written"), std::string::npos);
  // Skipped worklogs are reported in the log of the run, with a count for each reason.
  auto notes = query("SELECT log FROM jira_sync_runs");
  EXPECT_NE(notes.find("1 worklog(s) of issues not fetched skipped"), std::string::npos) << notes;
  EXPECT_NE(notes.find("1 worklog(s) without a matching employee skipped"), std::string::npos);
  // The Server/Data Center add-on with the tracker credential, keys joined by commas.
  auto reqs = fake.server.requests();
  auto it = std::find_if(reqs.begin(), reqs.end(), [](const auto& q) { return q.path == "/rest/tempo-timesheets/4/worklogs"; });
  // Must stop the test here, since the lines below dereference the iterator.
  ASSERT_NE(it, reqs.end());
  EXPECT_EQ(it->header("authorization"), "Bearer " + fake.pat);
  // All fetched keys are sent, the epic's too, in sorted order rather than in the order they
  // arrived.
  EXPECT_EQ(it->query_value("issue"), "APO-1,APO-2,APO-3,APO-4,APO-5,APO-6");
  // The same figures again write nothing.
  EXPECT_EQ(sync->run_import(7).allocations_written, 0);
}

TEST_F(JiraSync, TempoCloudPagesOnItsOwnHostWhateverTheDeployment) {
  // The binding is not a cloud one, yet having a Tempo token is enough to send the worklog calls
  // to Tempo Cloud.
  bind("project = APO", false, fake.tempo_token);
  fake.set_issues("project = APO", plan());
  std::vector<Json> logs;
  // Five entries of eight hours make the 5.0 days expected below. The date is put together with a
  // fixed zero, so the day must stay a single digit.
  for (int d = 1; d <= 5; ++d) logs.push_back(fake_worklog("APO-2", "ada@example.com", "2026-03-0" + std::to_string(d), 28800));
  fake.set_worklogs(logs);
  fake.tempo_cloud_page = 2;
  auto r = sync->run_import(7);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(query("SELECT actual_pd FROM project_allocations WHERE employee_id = 1"), "5.0");
  // Five entries in pages of two take three requests: 2 + 2 + 1.
  EXPECT_EQ(fake.server.count("/4/worklogs"), 3u);
  EXPECT_EQ(fake.server.count("/rest/tempo-timesheets/4/worklogs"), 0u);
  // Both services share the fake, so the path tells them apart. Each credential may go only to its
  // own service: the Tempo token must not appear in a tracker request.
  for (const auto& q : fake.server.requests()) {
    if (q.path == "/4/worklogs") EXPECT_EQ(q.header("authorization"), "Bearer " + fake.tempo_token);
    else EXPECT_EQ(q.header("authorization").find(fake.tempo_token), std::string::npos);
  }
  // A next link to another host ends the paging.
  fake.server.clear_requests();
  // Following this link would carry the Tempo token to a foreign host, so only the first page is
  // requested.
  fake.off_host_next = "https://elsewhere.example.com/4/worklogs?cursor=1";
  sync->run_import(7);
  EXPECT_EQ(fake.server.count("/4/worklogs"), 1u);
}

TEST_F(JiraSync, CloudBindingUsesBasicAuthAndSkipsTempoWithoutItsToken) {
  bind("project = APO", true);
  fake.set_issues("project = APO", plan());
  auto r = sync->run_import(7);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(fake.server.count("/rest/api/3/search"), 1u);
  // Without a token no Tempo request is even tried, on either path.
  EXPECT_EQ(fake.server.count("/4/worklogs") + fake.server.count("/rest/tempo-timesheets/4/worklogs"), 0u);
  // The missing token is a warning; the issues are imported all the same.
  EXPECT_EQ(query("SELECT last_sync_warning FROM jira_configs"),
            "Tempo skipped: no Tempo API token configured for Cloud. Add a Tempo API token in the integration settings.");
  // Tests the start of the header only, as the rest is the encoded credential.
  EXPECT_EQ(fake.server.requests()[0].header("authorization").rfind("Basic ", 0), 0u);
}

TEST_F(JiraSync, RetiredSearchFallsBackToTheCurrentEndpointAndPagingFollowsWhatArrived) {
  bind();
  std::vector<FakeIssue> many;
  for (int i = 1; i <= 75; ++i) many.push_back({.key = "APO-" + std::to_string(i), .type = "Task", .summary = "T"});
  fake.set_issues("project = APO", many);
  // The sync asks for 100 but gets 30, so it must move on by what arrived: starts at 0, 30 and 60
  // give three requests. Moving on by 100 would lose issues 31 to 75.
  fake.page_cap = 30;  // lower than asked: nothing may be skipped
  auto r = sync->run_import(7);
  EXPECT_EQ(r.tasks_created, 75);
  EXPECT_EQ(fake.server.count("/rest/api/2/search"), 3u);

  // The old search now answers 410, and the sync has to switch endpoints within the same run.
  fake.classic_search_gone = true;
  fake.server.clear_requests();
  r = sync->run_import(7);
  // The same keys come back through the other endpoint, so all 75 are updates and no task is made
  // twice.
  EXPECT_EQ(r.tasks_updated, 75);
  EXPECT_EQ(fake.server.count("/rest/api/3/search/jql"), 3u);
  // Sorted newest first, because the earlier run has a log as well.
  EXPECT_NE(query("SELECT log FROM jira_sync_runs ORDER BY id DESC LIMIT 1").find("410 Gone"), std::string::npos);
  EXPECT_EQ(query("SELECT COUNT(*) FROM tasks"), "75");
}

TEST_F(JiraSync, EachFailureIsTheUsersSentenceAndWritesNothing) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::string error;
  };
  FakeReply slow = FakeReply::json("{}");
  // Well beyond the fixture's read timeout of 400 ms.
  slow.delay = std::chrono::milliseconds(1500);
  // A 400 answer supplies the text itself, from errorMessages joined by "; ", from the values of
  // errors, or from the body as it stands. The other codes give a fixed sentence with the number,
  // and 401 adds a hint about the credentials.
  const std::vector<Case> cases = {
      {"401", FakeReply::json("{}", 401), "Invalid credentials (HTTP 401). Check your PAT or API token."},
      {"403", FakeReply::json("{}", 403), "Jira search returned HTTP 403."},
      {"404", FakeReply::json("{}", 404), "Jira search returned HTTP 404."},
      {"500", FakeReply::json("{}", 500), "Jira search returned HTTP 500."},
      {"400", FakeReply::json(R"({"errorMessages":["Field 'x' does not exist","bad"]})", 400),
       "JQL error: Field 'x' does not exist; bad"},
      {"400 errors", FakeReply::json(R"({"errors":{"jql":"nope"}})", 400), "JQL error: nope"},
      {"400 text", FakeReply::text("<html>bad</html>", "text/html", 400), "JQL error: <html>bad</html>"},
      {"malformed", FakeReply::text("{not json", "application/json"), "Jira search returned non-JSON response."},
      {"timeout", slow, "Connection to " + fake.url() + " timed out."},
  };
  // Bound once for all cases, so each run must also replace the error stored by the one before.
  bind();
  for (const auto& c : cases) {
    fake.fail("project = APO", c.reply);
    auto r = sync->run_import(7);
    ASSERT_TRUE(r.error) << c.name;
    // The filter made by bind has no label, so the message names it by its query.
    EXPECT_EQ(*r.error, "Filter 'project = APO': " + c.error) << c.name;
    EXPECT_EQ(query("SELECT last_sync_error FROM jira_configs"), *r.error) << c.name;
    // The two counts are joined as text, so "00" means no tasks and no epics.
    EXPECT_EQ(query("SELECT COUNT(*) FROM tasks") + query("SELECT COUNT(*) FROM epics"), "00") << c.name;
  }
  // An unreachable server.
  {
    auto s = db::Session(tdb.pool(), db::Access::Write);
    db::UntrackedScope u(s);
    // Changed in place instead of through bind, so the credentials and the filter stay as they
    // are. Nothing listens on that port.
    s.exec("UPDATE jira_configs SET base_url = ?", "http://127.0.0.1:" + std::to_string(qvtest::closed_port()));
    s.commit();
  }
  auto r = sync->run_import(7);
  ASSERT_TRUE(r.error);
  // The port differs from run to run, so only the fixed part of the message is compared.
  EXPECT_NE(r.error->find("Could not reach Jira at http://127.0.0.1:"), std::string::npos);
}

TEST_F(JiraSync, PartialFailureKeepsTheGoodFiltersRows) {
  bind("project = APO");
  add_filter("bad one", "Broken");
  add_filter("bad two");
  fake.set_issues("project = APO", plan());
  fake.fail("bad one", FakeReply::json("{}", 500));
  fake.fail("bad two", FakeReply::json("{}", 500));
  {
    auto s = db::Session(tdb.pool(), db::Access::Write);
    db::UntrackedScope u(s);
    // The good filter comes after both bad ones, which shows that a failure does not stop the
    // filters behind it.
    s.exec("UPDATE jira_filters SET filter_order = 9 WHERE jql = 'project = APO'");  // runs last
    s.commit();
  }
  auto r = sync->run_import(7);
  // One working filter is enough for the run to succeed; the failures move into the warning.
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.tasks_created, 5);
  EXPECT_EQ(query("SELECT last_sync_warning FROM jira_configs"),
            "Partial failure — 2 of 3 filter(s) failed: Filter 'Broken': Jira search returned HTTP 500.; Filter 'bad "
            "two': Jira search returned HTTP 500.");
}

TEST_F(JiraSync, TempoFailuresOnlyWarn) {
  bind();
  fake.set_issues("project = APO", plan());
  // No Tempo token is bound, so the worklogs are asked for at the add-on path on the tracker's
  // server.
  fake.server.on("GET", "/rest/tempo-timesheets/4/worklogs", FakeReply::json("{}", 404));
  auto r = sync->run_import(7);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(query("SELECT last_sync_warning FROM jira_configs"),
            "Tempo unavailable: Tempo plugin not found (HTTP 404). Is Tempo installed on this Jira instance?");
  // The issues are kept even though the worklogs could not be read.
  EXPECT_EQ(r.tasks_created, 5);
}

TEST_F(JiraSync, ARestoreDuringTheFetchStopsTheRunBeforeItWrites) {
  bind();
  fake.set_issues("project = APO", plan());
  auto& gate = core::maintenance_gate();
  // The restore closes the gate while the first page is on its way.
  fake.server.on("GET", "/rest/api/2/search", [&](const qvtest::RecordedRequest&) {
    gate.close();
    // The page holds APO-1, an epic, so a run that wrote anyway would show up in the epic count.
    Json page = {{"startAt", 0}, {"maxResults", 100}, {"total", 1}, {"issues", Json::array({plan()[0].to_json()})}};
    return FakeReply::json(page.dump());
  });
  auto r = sync->run_import(7);
  // The gate is shared by the whole process; left closed, it would affect the tests that follow.
  gate.open();
  EXPECT_TRUE(r.skipped);
  EXPECT_EQ(query("SELECT COUNT(*) FROM epics"), "0");
  // A stopped run does not count as a sync, so the time of the last one stays empty.
  EXPECT_EQ(query("SELECT last_sync_at FROM jira_configs"), "null");
  // A binding replaced between the fetch and the write (the restored file has another) is not written to.
  fake.server.on("GET", "/rest/api/2/search", [&](const qvtest::RecordedRequest&) {
    // The run has already read the old binding when this replaces it, so it must check before
    // writing that its binding is still the current one.
    bind();
    Json page = {{"startAt", 0}, {"maxResults", 100}, {"total", 1}, {"issues", Json::array({plan()[0].to_json()})}};
    return FakeReply::json(page.dump());
  });
  r = sync->run_import(7);
  EXPECT_TRUE(r.skipped);
  EXPECT_EQ(query("SELECT COUNT(*) FROM epics"), "0");
}

TEST_F(JiraSync, TokensNeverReachALogLine) {
  bind("project = APO", false, fake.tempo_token);
  std::vector<std::string> lines;
  // Gathers the logger name and message of each line, leaving out the level and the third
  // argument. It holds lines by reference, so it is removed before that vector goes out of scope.
  int id = core::log::add_capture([&](core::log::Level, std::string_view logger, std::string_view, std::string_view m) {
    lines.push_back(std::string(logger) + " " + std::string(m));
  });
  fake.set_issues("project = APO", plan());
  sync->run_import(7);
  // The runs cover different paths to the log: a success, rejected credentials, a Tempo answer
  // that is not JSON, and a background run.
  fake.fail("project = APO", FakeReply::json("{}", 401));
  sync->run_import(7);
  fake.server.on("GET", "/4/worklogs", FakeReply::text("not json"));
  // Used here to set an ordinary empty page: fail stores whatever reply it is given.
  fake.fail("project = APO", FakeReply::json(R"({"startAt":0,"total":0,"issues":[]})"));
  sync->run_import(7);
  ASSERT_TRUE(sync->spawn_sync(7, "jira-import-manual-7"));
  // The background run must be over before lines is read, as its logging may still add to it.
  ASSERT_TRUE(sync->wait_idle(std::chrono::seconds(30)));
  core::log::remove_capture(id);
  // With no lines captured, the loop below would pass without checking anything.
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) {
    for (const auto& secret : {fake.pat, fake.tempo_token}) EXPECT_EQ(l.find(secret), std::string::npos) << l;
  }
  // Stored sealed, never in clear.
  EXPECT_EQ(query("SELECT COUNT(*) FROM jira_configs WHERE pat LIKE 'enc:v1:%' AND tempo_pat LIKE 'enc:v1:%'"), "1");
}

TEST_F(JiraSync, OneSyncPerProjectAndTheScheduleStartsWhatIsDue) {
  bind();
  fake.set_issues("project = APO", plan());
  auto& gate = core::maintenance_gate();
  (void)gate;
  FakeReply slow = FakeReply::json(R"({"startAt":0,"total":0,"issues":[]})");
  // Long enough for the second start to meet the first run still going, and short enough to stay
  // under the read timeout.
  slow.delay = std::chrono::milliseconds(300);
  fake.fail("project = APO", slow);
  ASSERT_TRUE(sync->spawn_sync(7, "jira-import-manual-7"));
  // Refused at once, not queued behind the running one.
  EXPECT_FALSE(sync->spawn_sync(7, "jira-import-manual-7"));
  ASSERT_TRUE(sync->wait_idle(std::chrono::seconds(30)));
  // The mark for the project is cleared at the end, or no later run could start.
  EXPECT_FALSE(sync->is_running(7));
  // "off" is never due; hourly is due now that it ran long enough ago.
  EXPECT_TRUE(sync->coordinator_tick().empty());
  {
    auto s = db::Session(tdb.pool(), db::Access::Write);
    db::UntrackedScope u(s);
    // Setting the last run far in the past makes the binding due without any waiting.
    s.exec("UPDATE jira_configs SET sync_interval = 'hourly', last_sync_at = '2020-01-01 00:00:00.000000'");
    s.commit();
  }
  // Returns the ids of the projects it started; the runs themselves go on in the background.
  EXPECT_EQ(sync->coordinator_tick(), std::vector<std::int64_t>{7});
  ASSERT_TRUE(sync->wait_idle(std::chrono::seconds(30)));
  EXPECT_TRUE(sync->coordinator_tick().empty());  // just ran
  // Two rows only: neither the refused start nor the ticks that found nothing due left a run
  // behind.
  EXPECT_EQ(query("SELECT trigger FROM jira_sync_runs ORDER BY id"), "manual\nscheduled");
}

TEST(JiraRules, DueTimesAndPublicUrls) {
  using imports::jira::is_due;
  using imports::jira::is_public_url;
  // The same moment as the stored texts below, which are therefore read as UTC.
  auto t0 = std::chrono::system_clock::from_time_t(1767225600);  // 2026-01-01 00:00:00 UTC
  struct Due {
    const char* interval;
    std::optional<std::string> last;
    int minutes_later;
    bool due;
  };
  // Due a little early: hourly after 55 minutes, daily after 23 hours. An interval that has never
  // run is due at once, but "weekly" is not a known interval and is not due even then.
  for (const auto& c : std::vector<Due>{{"hourly", std::nullopt, 0, true},
                                        {"hourly", "2026-01-01 00:00:00.000000", 54, false},
                                        {"hourly", "2026-01-01 00:00:00.000000", 55, true},
                                        {"daily", "2026-01-01 00:00:00.000000", 22 * 60 + 59, false},
                                        {"daily", "2026-01-01 00:00:00.000000", 23 * 60, true},
                                        {"weekly", std::nullopt, 0, false},
                                        {"off", std::nullopt, 0, false}})
    EXPECT_EQ(is_due(c.interval, c.last, t0 + std::chrono::minutes(c.minutes_later)), c.due) << c.interval << c.minutes_later;
  // Refused are private, loopback and link-local addresses in both IP versions, host names without
  // a dot, schemes other than http and https, and texts without a host. A port or path makes no
  // difference.
  for (const char* bad : {"http://10.0.0.5", "https://192.168.1.1/jira", "https://localhost", "https://localhost:8080",
                          "https://jira", "ftp://jira.example.com", "https://[::1]/", "https://169.254.1.1",
                          "https://127.0.0.1:9000", "not a url", "https://", "https://[fe80::1]"})
    EXPECT_FALSE(is_public_url(bad)) << bad;
  // Plain http passes here, because this check concerns only where the host is;
  // credentials_allowed decides about the scheme.
  for (const char* good : {"https://jira.example.com", "http://jira.example.com:8080/base", "https://8.8.8.8"})
    EXPECT_TRUE(is_public_url(good)) << good;
  EXPECT_FALSE(imports::jira::credentials_allowed("http://jira.example.com"));
  EXPECT_FALSE(imports::jira::credentials_allowed("http://127.0.0.1:9000"));
  // The option lifts the ban on plain http for loopback only; the next check shows that other
  // hosts stay refused with it.
  EXPECT_TRUE(imports::jira::credentials_allowed("http://127.0.0.1:9000", {.allow_loopback_http = true}));
  EXPECT_FALSE(imports::jira::credentials_allowed("http://jira.example.com", {.allow_loopback_http = true}));
}

}  // namespace
