// The notes service on a migrated database: field rules and their order, risk states and the
// active-risk figures, resolution of links and mentions across scenarios, the filtered rows, and
// the blob store's release and sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "db/migrations.h"
#include "db/session.h"
#include "history/tables.h"
#include "model/notes.h"
#include "model/snapshots.h"
#include "model/tables.h"
#include "notes/attachments.h"
#include "notes/notes.h"
#include "support/temp_db.h"
#include "support/test_clock.h"

namespace {

using notes::Mention;
using notes::NoteCreate;
using notes::NoteUpdate;

// Dereferences the parse result unchecked, so it is meant for valid ISO literals only.
core::Date D(const char* iso) { return *core::Date::parse(iso); }

// A migrated database with two scenarios. Plan A holds Apollo, Zeus and Ann; Plan B holds Hera and
// Bob, which gives every test something that lies outside the scenario it works in. Helpers and
// service calls share the one session, so each sees the writes before it without a commit.
class NotesService : public ::testing::Test {
 protected:
  NotesService() {
    model::register_core_tables();
    history::register_history_tables();
    model::register_note_tables();
    model::register_note_upkeep();
    model::register_snapshot_tables();
    db::run_migrations(tdb.pool());
    scenario = add("INSERT INTO scenarios (name) VALUES ('Plan A')");
    other_scenario = add("INSERT INTO scenarios (name) VALUES ('Plan B')");
    project = add("INSERT INTO projects (name, scenario_id) VALUES ('Apollo', ?)", scenario);
    other_project = add("INSERT INTO projects (name, scenario_id) VALUES ('Zeus', ?)", scenario);
    foreign_project = add("INSERT INTO projects (name, scenario_id) VALUES ('Hera', ?)", other_scenario);
    epic = add("INSERT INTO epics (project_id, name) VALUES (?, 'Phase 1')", project);
    task = add("INSERT INTO tasks (project_id, name, start_date, end_date) VALUES (?, 'Design', '2026-01-05', "
               "'2026-01-09')",
               project);
    other_task = add("INSERT INTO tasks (project_id, name, start_date, end_date) VALUES (?, 'Elsewhere', "
                     "'2026-01-05', '2026-01-09')",
                     other_project);
    ann = add("INSERT INTO employees (name, email, scenario_id) VALUES ('Ann Lee', 'ann@x.invalid', ?)", scenario);
    bob = add("INSERT INTO employees (name, email, scenario_id) VALUES ('Bob', 'bob@x.invalid', ?)", other_scenario);
  }

  // Runs an insert with bound values and returns the new row's id. The id is meaningful only when
  // the statement really inserted something.
  template <class... A>
  std::int64_t add(const std::string& sql, A&&... args) {
    s.exec(sql, std::forward<A>(args)...);
    return s.last_insert_id();
  }

  // Builds a note that passes every check. A test then changes single fields, so a refusal can
  // come only from what it changed.
  NoteCreate note(std::string title, std::string category = "general") {
    NoteCreate c;
    c.title = std::move(title);
    c.category = std::move(category);
    c.note_date = D("2026-02-01");
    return c;
  }

  // Runs the action and returns the refusal's message, after checking its kind. When nothing is
  // thrown it returns "(accepted)", which makes the caller's comparison fail with a readable text.
  // Exceptions other than core::Error pass through and fail the test.
  std::string refusal(const std::function<void()>& fn, core::ErrorKind kind = core::ErrorKind::BadRequest) {
    try {
      fn();
    } catch (const core::Error& e) {
      EXPECT_EQ(e.kind(), kind) << e.message();
      return e.message();
    }
    return "(accepted)";
  }

  // A table name cannot be a bound parameter, so it is joined into the statement; callers pass
  // literals.
  std::int64_t count(const std::string& table) { return s.query_value("SELECT COUNT(*) FROM " + table)->as_int(); }

  notes::Upload upload(std::string name, std::string content) {
    return notes::Upload{std::move(name), std::vector<std::uint8_t>(content.begin(), content.end())};
  }

  // The database is declared before the session because members are built in order and destroyed
  // in reverse: the session opens on the pool and has to be gone before it.
  qvtest::TempDb tdb;
  db::Session s{tdb.pool()};
  std::int64_t scenario = 0, other_scenario = 0, project = 0, other_project = 0, foreign_project = 0;
  std::int64_t epic = 0, task = 0, other_task = 0, ann = 0, bob = 0;
};

// Where a case breaks several rules at once, the message expected is that of the rule checked
// first. Together the cases fix the order title, category, body, links, mentions, risk state.
TEST_F(NotesService, CreateChecksFieldsInOrderAndStoresNothingWhenRefused) {
  // One character over the limit of 20,000.
  const std::string long_body(20001, 'b');
  struct Case {
    const char* name;
    std::function<void(NoteCreate&)> edit;
    std::string message;
    core::ErrorKind kind = core::ErrorKind::BadRequest;
  };
  // Category names are case-sensitive, so "Risk" is refused. An epic or task that is missing or
  // belongs to another project is NotFound, while a malformed field is BadRequest.
  const std::vector<Case> cases = {
      {"blank title before everything", [&](NoteCreate& c) { c.title = " \t "; c.category = "x"; c.body_markdown = long_body; },
       "Title is required."},
      {"long title", [](NoteCreate& c) { c.title = std::string(201, 't'); c.category = "x"; },
       "Title must be 200 characters or fewer."},
      {"category before body", [&](NoteCreate& c) { c.category = "Risk"; c.body_markdown = long_body; },
       "Unknown category 'Risk'. Expected one of: decision, general, meeting, risk."},
      {"body before link", [&](NoteCreate& c) { c.body_markdown = long_body; c.epic_id = epic; c.task_id = task; },
       "Body must be 20,000 characters or fewer."},
      {"both links before mentions",
       [&](NoteCreate& c) { c.epic_id = epic; c.task_id = task; c.mentions = {{Mention{"team", 1, "x"}}}; },
       "A note links to an epic or a task, never both."},
      {"task of another project", [&](NoteCreate& c) { c.task_id = other_task; },
       "Task not found in this project", core::ErrorKind::NotFound},
      {"unknown epic", [](NoteCreate& c) { c.epic_id = 9999; }, "Epic not found in this project",
       core::ErrorKind::NotFound},
      {"mentions before risk state", [](NoteCreate& c) { c.mentions = {{Mention{"team", 1, "x"}}}; c.risk_state = "on"; },
       "Unknown mention type 'team'. Expected one of: employee, epic, label, milestone, project, task."},
      {"risk state on any category", [](NoteCreate& c) { c.risk_state = "open"; },
       "risk_state must be one of: active, inactive."},
  };
  for (const auto& c : cases) {
    NoteCreate in = note("Kick-off");
    c.edit(in);
    EXPECT_EQ(refusal([&] { notes::create_note(s, project, in); }, c.kind), c.message) << c.name;
  }
  // Checked once after all the cases: a single row left behind by any refusal would show here.
  EXPECT_EQ(count("project_notes"), 0);

  // The body counts characters, not bytes; the title is trimmed.
  NoteCreate ok = note("  Kick-off  ");
  ok.body_markdown = std::string(10000, 'a');
  for (int i = 0; i < 10000; ++i) *ok.body_markdown += "\u00E9";  // 20000 characters, 30000 bytes
  ok.task_id = task;
  auto row = notes::create_note(s, project, ok);
  EXPECT_EQ(row.title, "Kick-off");
  // The note itself stores only the task's id; the name is looked up when the note is serialised.
  EXPECT_EQ(notes::serialize_note(s, row).linked_issue_name, "Design");
}

// An update is judged as a whole, so one bad field must also hold back the good ones sent with it.
// The rest covers explicit nulls, stored mentions that follow the body, and updates that change
// nothing.
TEST_F(NotesService, UpdateJudgesEverythingBeforeChangingAnything) {
  NoteCreate c = note("Weekly");
  // The body has to contain "@" and the name for each mention, or the mention would not be kept
  // when the note is saved.
  c.body_markdown = "Ask @Ann Lee and @Apollo";
  c.mentions = {{Mention{"employee", ann, "Ann Lee"}, Mention{"project", project, "Apollo"}}};
  auto row = notes::create_note(s, project, c);
  ASSERT_TRUE(row.mentions_json);

  // The title alone would be accepted. The row is read again afterwards, to show that the valid
  // half was not written either.
  NoteUpdate bad;
  bad.title = std::optional<std::string>("Renamed");
  bad.risk_state = std::optional<std::string>("maybe");
  EXPECT_EQ(refusal([&] { notes::update_note(s, row, bad); }), "risk_state must be one of: active, inactive.");
  EXPECT_EQ(notes::get_note(s, row.id).title, "Weekly");

  NoteUpdate cleared_date;
  // Update fields are optionals inside optionals: an unset outer one leaves the column alone,
  // while a set outer one holding nothing is an explicit null. Here that asks to clear the date,
  // which is refused.
  cleared_date.note_date = std::optional<core::Date>();
  EXPECT_EQ(refusal([&] { notes::update_note(s, row, cleared_date); }), "note_date cannot be cleared.");
  NoteUpdate null_title;
  null_title.title = std::optional<std::string>();
  EXPECT_EQ(refusal([&] { notes::update_note(s, row, null_title); }), "Title is required.");
  NoteUpdate null_category;
  // A null category is judged as an empty name, hence the empty quotes in the message.
  null_category.category = std::optional<std::string>();
  EXPECT_EQ(refusal([&] { notes::update_note(s, row, null_category); }),
            "Unknown category ''. Expected one of: decision, general, meeting, risk.");

  // A body-only update re-checks the stored mentions: the edited-away one goes.
  NoteUpdate body;
  body.body_markdown = std::optional<std::string>("Ask @Ann Lee only");
  auto updated = notes::update_note(s, row, body);
  // Only the body was sent, yet Apollo's mention is dropped because "@Apollo" no longer occurs in
  // the text. Ann's stays with its id and name.
  EXPECT_EQ(notes::parse_mentions(updated.mentions_json), (std::vector<Mention>{{"employee", ann, "Ann Lee"}}));
  EXPECT_TRUE(updated.updated_at.has_value());
  // Clearing the body un-mentions everything; the column holds null, never "[]".
  NoteUpdate no_body;
  no_body.body_markdown = std::optional<std::string>();
  EXPECT_EQ(notes::update_note(s, updated, no_body).mentions_json, std::nullopt);

  // Nothing changed: nothing is written.
  auto stored = notes::get_note(s, row.id);
  NoteUpdate same;
  // The field is present but equal to the stored value, so it counts as no change and the update
  // time stays as it was.
  same.title = std::optional<std::string>(stored.title);
  EXPECT_EQ(notes::update_note(s, stored, same).updated_at, stored.updated_at);
}

// Follows the risk state from its default through the summary and the markers, then through
// changes of category. The state may be stored on any category, but only notes of category risk
// count.
TEST_F(NotesService, RiskStatesAndTheActiveRiskFigures) {
  // A missing state becomes "active" on a risk and stays null elsewhere, while a given state is
  // kept whatever the category. is_active_risk then looks at the category first, and treats a null
  // state on a risk as active.
  EXPECT_EQ(notes::normalise_risk_state("risk", std::nullopt), "active");
  EXPECT_EQ(notes::normalise_risk_state("decision", std::string("active")), "active");
  EXPECT_EQ(notes::normalise_risk_state("general", std::nullopt), std::nullopt);
  EXPECT_TRUE(notes::is_active_risk("risk", std::nullopt));
  EXPECT_FALSE(notes::is_active_risk("decision", std::string("active")));

  auto risk = [&](std::int64_t pid, const char* title, std::optional<double> cost, std::optional<const char*> impact,
                  std::optional<std::string> state = std::nullopt) {
    NoteCreate c = note(title, "risk");
    c.estimated_cost = cost;
    if (impact) c.impact_date = D(*impact);
    c.risk_state = std::move(state);
    return notes::create_note(s, pid, c);
  };
  auto r1 = risk(project, "Vendor late", 100.0, "2026-05-01");
  EXPECT_EQ(r1.risk_state, "active");
  risk(project, "Scope creep", std::nullopt, "2025-12-01");
  // Inactive, with the largest cost and the earliest date, so it would visibly distort the cost or
  // the next date if it were counted.
  risk(project, "Closed", 999.0, "2025-01-01", "inactive");
  risk(other_project, "Unknown", std::nullopt, std::nullopt);
  risk(other_project, "Also unknown", std::nullopt, std::nullopt);
  NoteCreate decision = note("Go", "decision");
  decision.risk_state = "active";
  // Earlier than the date expected below, so the summary would show it if the decision's state
  // made it count as a risk.
  decision.impact_date = D("2025-06-01");
  auto dec = notes::create_note(s, project, decision);
  EXPECT_EQ(dec.risk_state, "active");

  auto summary = notes::active_risk_summary(s, scenario);
  // The size is checked before any lookup, because operator[] on a map adds an empty entry for a
  // key it does not find.
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_EQ(summary[project].count, 2);
  // Only the first risk has a cost. The one without adds to the count but not to the sum, so 100
  // is what is known, not an estimate for both.
  EXPECT_EQ(summary[project].cost, 100.0);
  EXPECT_EQ(summary[project].next_impact_date, D("2025-12-01"));  // past dates included
  EXPECT_EQ(summary[other_project].count, 2);
  // Neither of the two risks has a cost. An empty value keeps "unknown" apart from a real total of
  // zero.
  EXPECT_EQ(summary[other_project].cost, std::nullopt);  // never 0
  EXPECT_EQ(summary[other_project].next_impact_date, std::nullopt);

  s.exec("UPDATE projects SET ignored = 1 WHERE id = ?", other_project);
  // An ignored project is left out by default. The two calls below bring it back, one through the
  // flag and one by naming the project.
  EXPECT_EQ(notes::active_risk_summary(s, scenario).size(), 1u);
  EXPECT_EQ(notes::active_risk_summary(s, scenario, std::nullopt, true).size(), 2u);
  EXPECT_EQ(notes::active_risk_summary(s, scenario, other_project).size(), 1u);

  // Markers: dated active risks only, by date then id; the decision with its leftover state is none.
  auto markers = notes::active_risk_markers(s, scenario, std::nullopt);
  // Zeus has active risks but no dates, so it gets no entry at all rather than an empty list.
  ASSERT_EQ(markers.size(), 1u);
  ASSERT_EQ(markers[project].size(), 2u);
  EXPECT_EQ(markers[project][0].title, "Scope creep");
  EXPECT_EQ(markers[project][1].id, r1.id);
  EXPECT_EQ(markers[project][1].estimated_cost, 100.0);
  EXPECT_TRUE(notes::active_risk_markers(s, std::nullopt, other_project).empty());

  // Switching a risk to another category keeps its state inert; switching back restores it.
  NoteUpdate to_general;
  to_general.category = std::optional<std::string>("general");
  auto general = notes::update_note(s, r1, to_general);
  EXPECT_EQ(general.risk_state, "active");
  // Falls from 2 to 1: the state is still stored as "active", but the note no longer has the
  // category that makes it count.
  EXPECT_EQ(notes::active_risk_summary(s, scenario)[project].count, 1);
  NoteUpdate back;
  back.category = std::optional<std::string>("risk");
  EXPECT_EQ(notes::update_note(s, general, back).risk_state, "active");
  // An explicit null on a risk note becomes active again.
  NoteUpdate null_state;
  null_state.risk_state = std::optional<std::string>();
  // Reads the note again, because r1 is a copy from before the two changes of category.
  auto closed = notes::update_note(s, notes::get_note(s, r1.id), null_state);
  EXPECT_EQ(closed.risk_state, "active");
}

// Stores mentions of all six types, including one target from another scenario and one that does
// not exist, then checks how they are served after a rename and after deletions.
TEST_F(NotesService, MentionsResolveOnlyWithinTheNotesScenario) {
  auto label = add("INSERT INTO labels (name, scenario_id) VALUES ('Backend', ?)", scenario);
  // A milestone is a row in tasks with its own task_type, so both mention types look in the same
  // table.
  auto milestone = add("INSERT INTO tasks (project_id, name, task_type, start_date, end_date) VALUES (?, 'Go-live', "
                       "'milestone', '2026-03-02', '2026-03-02')",
                       project);
  NoteCreate c = note("Sync");
  c.body_markdown = "@Ann Lee, @Bob, @Apollo, @Backend, @Phase 1, @Design, @Go-live and @Gone";
  // Bob exists, but in Plan B, and no task has the id 424242. Both are accepted and stored;
  // whether a target exists is decided when the note is served.
  c.mentions = {{Mention{"employee", ann, "Ann Lee"}, Mention{"employee", bob, "Bob"},
                 Mention{"project", project, "Apollo"}, Mention{"label", label, "Backend"},
                 Mention{"epic", epic, "Phase 1"}, Mention{"task", task, "Design"},
                 Mention{"milestone", milestone, "Go-live"}, Mention{"task", 424242, "Gone"}}};
  c.epic_id = epic;
  auto row = notes::create_note(s, project, c);
  // Renamed after the note was saved, so the stored mention still says "Apollo" and only a fresh
  // lookup can give the new name.
  s.exec("UPDATE projects SET name = 'Apollo 2' WHERE id = ?", project);

  auto served = notes::serialize_note(s, row);
  ASSERT_EQ(served.mentions.size(), 8u);
  // In the order of the mentions. A target that resolves is shown under its present name; one that
  // does not falls back to the name stored with the mention.
  struct Expect {
    const char* name;
    bool exists;
  } expected[] = {{"Ann Lee", true}, {"Bob", false},   {"Apollo 2", true}, {"Backend", true},
                  {"Phase 1", true}, {"Design", true}, {"Go-live", true},  {"Gone", false}};
  for (std::size_t i = 0; i < served.mentions.size(); ++i) {
    EXPECT_EQ(served.mentions[i].name, expected[i].name) << i;
    EXPECT_EQ(served.mentions[i].exists, expected[i].exists) << i;
  }
  EXPECT_EQ(served.linked_issue_name, "Phase 1");
  // The flat text drops the "@" signs and puts in the names as served, so "@Apollo" becomes
  // "Apollo 2" and Bob keeps his stored name.
  EXPECT_EQ(notes::flatten_note_body(served, notes::kNoteExcerptChars),
            "Ann Lee, Bob, Apollo 2, Backend, Phase 1, Design, Go-live and Gone");

  // Deleting the linked epic clears the link; a deleted mention target stops resolving.
  s.exec("DELETE FROM epics WHERE id = ?", epic);
  s.exec("DELETE FROM tasks WHERE id = ?", task);
  // The row is read again because the deletion changed the link in the database, not in the local
  // copy.
  served = notes::serialize_note(s, notes::get_note(s, row.id));
  EXPECT_EQ(served.epic_id, std::nullopt);
  EXPECT_EQ(served.linked_issue_name, std::nullopt);
  // Index 5 is the Design task. It is still listed after its deletion, with the stored name and
  // marked as not existing.
  EXPECT_FALSE(served.mentions[5].exists);
  EXPECT_EQ(served.mentions[5].name, "Design");
}

// Four notes in Plan A and one in Plan B, which has the latest date of all and would come first in
// any list that let it through.
TEST_F(NotesService, ListsFollowTheCanonicalOrderAndTheFilters) {
  auto make = [&](std::int64_t pid, const char* title, const char* date, const char* category = "general",
                  std::optional<std::string> body = std::nullopt) {
    NoteCreate c = note(title, category);
    c.note_date = D(date);
    c.body_markdown = std::move(body);
    return notes::create_note(s, pid, c).id;
  };
  auto a = make(project, "Old", "2026-01-01");
  // The body contains both "%" and "_", the wildcards of SQL LIKE, for the literal searches below.
  auto b = make(project, "New", "2026-03-01", "general", "50% done_now");
  auto c = make(other_project, "Same day", "2026-03-01", "risk");
  auto d = make(project, "Closed risk", "2026-02-01", "risk");
  s.exec("UPDATE project_notes SET risk_state = 'inactive' WHERE id = ?", d);
  make(foreign_project, "Elsewhere", "2026-04-01");

  std::vector<std::int64_t> ids;
  for (const auto& n : notes::list_scenario_notes(s, scenario)) ids.push_back(n.id);
  // The order is newest date first. The notes c and b share a date, and the higher id wins.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{c, b, d, a}));  // same date: the newer row first

  auto rows_of = [&](notes::NoteFilters f) {
    std::vector<std::int64_t> out;
    for (const auto& r : notes::list_note_rows(s, scenario, f)) out.push_back(r.id);
    return out;
  };
  // With no state given, inactive risks are hidden. The state filter applies to risks only: the
  // general notes b and a appear under each value, here and in the two checks below.
  EXPECT_EQ(rows_of({}), (std::vector<std::int64_t>{c, b, a}));
  EXPECT_EQ(rows_of({.risk_state = "inactive"}), (std::vector<std::int64_t>{b, d, a}));
  EXPECT_EQ(rows_of({.risk_state = "all"}), (std::vector<std::int64_t>{c, b, d, a}));
  // These three searches tell literal matching from patterns. "e_n" is found inside "done_now".
  // "5_%" read as a pattern would match "50%", so an empty result shows that the wildcards are
  // escaped.
  EXPECT_EQ(rows_of({.query = std::string("50%")}), (std::vector<std::int64_t>{b}));
  EXPECT_EQ(rows_of({.query = std::string("e_n")}), (std::vector<std::int64_t>{b}));
  EXPECT_TRUE(rows_of({.query = std::string("5_%")}).empty());  // "_" and "%" are literal
  // The search ignores case and covers the title as well as the body.
  EXPECT_EQ(rows_of({.query = std::string("OLD")}), (std::vector<std::int64_t>{a}));
  // Both ends of the range are included: d lies on the first day, b and c on the last.
  EXPECT_EQ(rows_of({.since = D("2026-02-01"), .until = D("2026-03-01"), .risk_state = "all"}),
            (std::vector<std::int64_t>{c, b, d}));
  s.exec("UPDATE projects SET ignored = 1 WHERE id = ?", other_project);
  EXPECT_EQ(rows_of({}), (std::vector<std::int64_t>{b, a}));
  // An ignored project is hidden from the scenario's list but shown when the filter names it.
  EXPECT_EQ(rows_of({.project_id = other_project}), (std::vector<std::int64_t>{c}));
  // Filters accept "all" besides the two stored states, which creating a note does not.
  EXPECT_EQ(refusal([&] { notes::list_note_rows(s, scenario, {.risk_state = "none"}); }),
            "risk_state must be one of: active, all, inactive.");
}

// Blobs are stored once per content and shared between scenarios. This follows one blob through
// the loss of its two attachment rows and then of a snapshot that still names it.
TEST_F(NotesService, SharedBlobOutlivesOneNoteAndGoesWithTheLast) {
  std::vector<notes::Upload> first;
  first.push_back(upload("plan.pdf", "same bytes"));
  auto n1 = notes::create_note_with_files(s, project, note("One"), std::move(first));
  std::vector<notes::Upload> second;
  // The same bytes under another file name and in another scenario: the digest depends on content
  // alone, so this adds an attachment row but no second blob.
  second.push_back(upload("other name.pdf", "same bytes"));
  auto n2 = notes::create_note_with_files(s, foreign_project, note("Two"), std::move(second));
  EXPECT_EQ(count("note_attachment_blobs"), 1);
  EXPECT_EQ(count("note_attachments"), 2);

  // The return value lists the digests the note's attachments used, whether or not their bytes
  // could be released.
  auto digests = notes::delete_note(s, n1);
  ASSERT_EQ(digests.size(), 1u);
  EXPECT_EQ(count("note_attachment_blobs"), 1);  // the other scenario's note still holds it

  // A snapshot naming the digest keeps the bytes after the last row has gone.
  s.exec("INSERT INTO scenario_snapshots (scenario_id, name, created_at, data) VALUES (?, 'kept', "
         "'2026-01-05T09:00:00Z', ?)",
         scenario, "{\"sha256\": \"" + digests[0] + "\"}");
  notes::delete_note(s, n2);
  EXPECT_EQ(count("note_attachment_blobs"), 1);
  s.exec("DELETE FROM scenario_snapshots");
  // The digest is given twice along with an empty string. The result counts blobs really deleted,
  // so it is 1.
  EXPECT_EQ(notes::release_unreferenced_blobs(s, {digests[0], digests[0], ""}), 1);
  EXPECT_EQ(count("note_attachment_blobs"), 0);
}

// The list of kept ids has three meanings: absent keeps every attachment, a list drops what it
// does not name, and an empty list drops them all.
TEST_F(NotesService, KeptAttachmentsDecideWhatAnUpdateDrops) {
  std::vector<notes::Upload> files;
  files.push_back(upload("a.txt", "A"));
  files.push_back(upload("b.txt", "B"));
  auto n = notes::create_note_with_files(s, project, note("Files"), std::move(files));
  auto other = notes::create_note_with_files(s, project, note("Other"), {});
  std::vector<notes::Upload> c_file;
  c_file.push_back(upload("c.txt", "C"));
  // The file is added by an update, so its row comes after those of the first note. The query
  // below relies on that when it takes a, b and c by rising id.
  other = notes::update_note_with_files(s, other, {}, std::nullopt, std::move(c_file));
  auto ids = s.query("SELECT id FROM note_attachments ORDER BY id");
  const auto a_id = ids[0].get<std::int64_t>(0), b_id = ids[1].get<std::int64_t>(0), c_id = ids[2].get<std::int64_t>(0);

  // An id of another note refuses before anything changes.
  EXPECT_EQ(refusal([&] { notes::update_note_with_files(s, n, {}, std::vector<std::int64_t>{a_id, c_id}, {}); },
                    core::ErrorKind::NotFound),
            "Attachment #" + std::to_string(c_id) + " does not belong to this note.");
  // The list also named a_id, which does belong to the note. Still nothing was dropped: the ids
  // are all checked before the first deletion.
  EXPECT_EQ(count("note_attachments"), 3);

  // Absent keeps all; duplicates are fine; the unlisted one goes and so do its bytes.
  notes::update_note_with_files(s, n, {}, std::nullopt, {});
  EXPECT_EQ(count("note_attachments"), 3);
  notes::update_note_with_files(s, n, {}, std::vector<std::int64_t>{b_id, b_id}, {});
  EXPECT_EQ(s.query_value("SELECT group_concat(filename) FROM note_attachments WHERE note_id = ?", n.id)->as_text(),
            "b.txt");
  // The bytes of b.txt and c.txt remain; those of a.txt had no other holder.
  EXPECT_EQ(count("note_attachment_blobs"), 2);
  notes::update_note_with_files(s, n, {}, std::vector<std::int64_t>{}, {});
  // Only the other note's c.txt is left, both as a row and as a blob.
  EXPECT_EQ(count("note_attachments"), 1);
  EXPECT_EQ(count("note_attachment_blobs"), 1);
  // A save of files alone leaves the note's fields and its update time alone.
  EXPECT_EQ(notes::get_note(s, n.id).updated_at, std::nullopt);
}

// Six blobs without an attachment row, two of them named by undo history. The sweep is run against
// a deadline, with a limit, and then until nothing is left to delete.
TEST_F(NotesService, SweepStopsAtItsDeadlineResumesAndCountsOnlyDeletions) {
  std::vector<std::string> digests;
  for (int i = 0; i < 6; ++i) {
    std::string bytes = "orphan " + std::to_string(i);
    auto d = notes::sha256_hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // The blob is stored directly, without a note or an attachment row, which is what makes it an
    // orphan.
    notes::ensure_blob(s, d, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    digests.push_back(d);
  }
  // The sweep goes through the blobs in digest order, so sorting puts the two kept ones at its
  // front. One is named in the undo column and the other in the redo column, so both columns have
  // to be searched.
  std::sort(digests.begin(), digests.end());
  // The first two in digest order are named by undo history and must stay.
  s.exec("INSERT INTO undo_entries (scenario_id, created_at, group_key, actor_kind, summary, ops_json, redo_ops_json) "
         "VALUES (?, '2026-01-01 00:00:00.000000', 'k', 'user', 's', ?, ?)",
         scenario, "[\"" + digests[0] + "\"]", "[\"" + digests[1] + "\"]");

  {
    // A monotonic clock that moves one second every time it is read.
    auto clock = std::make_unique<qvtest::ScopedTestClock>();
    // The first reading gives 1, so the deadline is 3.5. The candidates then read 2, 3 and 4, and
    // only the third is late.
    clock->clock.mono = 0.0;
    clock->clock.tick = 1.0;
    // Started at 1; each candidate reads the clock once: the third candidate sees 4 > 1 + 2.5.
    int removed = notes::sweep_orphan_blobs(s, 1000, 2.5);
    // Ends the stepped clock here, so that the sweeps below do not run on it.
    clock.reset();
    EXPECT_EQ(removed, 0);  // two candidates were skipped as kept, the deadline came at the third
  }
  // All six are still there: the sweep used up its time on blobs it had to keep and never reached
  // a deletable one.
  EXPECT_EQ(count("note_attachment_blobs"), 6);
  // The limit bounds deletions: the kept ones at the front do not use it up.
  EXPECT_EQ(notes::sweep_orphan_blobs(s, 2), 2);
  // Two of the four deletable blobs went. The next sweep starts from the front again, passes the
  // kept ones and takes the other two.
  EXPECT_EQ(count("note_attachment_blobs"), 4);
  EXPECT_EQ(notes::sweep_orphan_blobs(s), 2);
  auto left = s.query("SELECT sha256 FROM note_attachment_blobs ORDER BY sha256");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].get<std::string>(0), digests[0]);
  EXPECT_EQ(left[1].get<std::string>(0), digests[1]);
  // A further sweep finds only kept blobs and reports 0, so the count is of deletions and not of
  // blobs looked at.
  EXPECT_EQ(notes::sweep_orphan_blobs(s), 0);
}

}  // namespace
