// Name resolution against a real database with two scenarios: normalisation, the three stages,
// the ambiguity rule, ids that never cross scenarios, "me", and the list page and validators.
#include "tools/resolve.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/migrations.h"
#include "model/settings.h"
#include "model/tables.h"
#include "support/temp_db.h"
#include "tools/envelope.h"
#include "tools/serialise.h"

namespace {

using tools::Kind;

// Seeds a temporary database with two scenarios, then checks how a name or id given to a tool
// becomes one row, no row or an ambiguity error. Each fixture test starts from the same committed
// rows, and its lookups go through find or, for employees, through a session the test holds
// itself. The row names are chosen to collide: shared prefixes, a comma-separated person, wildcard
// characters, and near twins in the second scenario. The plain tests at the end need no database
// and cover name normalisation, paging limits and the texts and codes of validation errors.
class ToolResolve : public ::testing::Test {
 protected:
  void SetUp() override {
    model::register_core_tables();
    db::run_migrations(tdb.pool());
    db::Session s(tdb.pool(), db::Access::Write);
    db::UntrackedScope raw(s);
    s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'Main'), (2, 'Other')");
    const char* projects[] = {"Alpha", "Alpha 2", "Platform Rework", "100% done_x"};
    // These rows get no explicit id, and the tests rely on insertion order: Alpha is 1, Alpha 2 is
    // 2 and Platform Rework is 3. The tasks below and the lookup by id 3 break if the array is
    // reordered.
    for (const char* p : projects) s.exec("INSERT INTO projects (name, scenario_id, status) VALUES (?, 1, 'at_risk')", std::string(p));
    s.exec("INSERT INTO projects (id, name, scenario_id, status) VALUES (50, 'Alpha Other', 2, 'on_track')");
    for (int i = 1; i <= 12; ++i)
      s.exec("INSERT INTO projects (name, scenario_id) VALUES (?, 1)", "Wave " + std::to_string(i) + " rollout");
    // Has to follow the twelve numbered waves, so that the exact name comes last among the
    // thirteen rows containing "wave".
    s.exec("INSERT INTO projects (name, scenario_id) VALUES ('Wave', 1)");
    s.exec("INSERT INTO employees (id, name, email, role, scenario_id) VALUES (7, 'Holt, Mara', 'm@x', 'Dev', 1)");
    // Contains "Mara Holt" but sits in scenario 2, so a lookup that leaked across scenarios would
    // show up as a second hit or a wrong one.
    s.exec("INSERT INTO employees (id, name, email, scenario_id) VALUES (8, 'Mara Holtz', 'mz@x', 2)");
    s.exec("INSERT INTO tasks (id, project_id, name, start_date, end_date) VALUES (1, 1, 'Build', '2026-01-05', '2026-01-09')");
    s.exec("INSERT INTO tasks (id, project_id, name, start_date, end_date) VALUES (2, 2, 'Build', '2026-01-05', '2026-01-09')");
    s.exec("INSERT INTO labels (id, name, color, scenario_id) VALUES (3, 'Frontend', '#123456', 1)");
    // find opens a session of its own for every lookup, so the rows must be committed before a
    // test body runs.
    s.commit();
  }

  // An ambiguous name leaves here as MultipleMatchError; an empty result means that nothing
  // matched in the given scenario.
  std::optional<tools::Match> find(Kind k, std::optional<std::int64_t> id, std::optional<std::string> name,
                                   std::int64_t scenario = 1, std::optional<std::int64_t> project = std::nullopt) {
    db::Session s(tdb.pool(), db::Access::Read);
    return tools::resolve(s, k, scenario, id, name, project);
  }

  qvtest::TempDb tdb;
};

TEST(ToolNames, NormalisationTrimsDropsOneAtAndCollapsesBlanks) {
  // Outer blanks go and inner runs shrink to one space, while letter case stays; ignoring case is
  // left to the lookup.
  EXPECT_EQ(tools::normalise_name("  alpha   project "), "alpha project");
  // The blank behind the dropped @ goes too, so trimming must also apply after the @ is removed.
  EXPECT_EQ(tools::normalise_name("@ Alpha Project"), "Alpha Project");
  EXPECT_EQ(tools::normalise_name("@@x"), "@x");
  EXPECT_EQ(tools::normalise_name(" \t "), "");
  EXPECT_EQ(tools::normalise_name("Jörg / (Q3)"), "Jörg / (Q3)");
}

TEST_F(ToolResolve, StagesExactNamesAndScenarios) {
  struct Case {
    Kind kind;
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    std::optional<std::string> found;  // nothing: no match
  };
  // The "_" row is the telling wildcard case: as a pattern it would fit all seventeen projects of
  // scenario 1 and end in ambiguity, but taken literally it occurs only in "100% done_x". In the
  // row with id 3 and name "Alpha" the two disagree, which shows that the name is not consulted
  // once a usable id is present.
  const Case cases[] = {
      {Kind::Project, std::nullopt, "@alpha", "Alpha"},                 // exact name among several wins
      {Kind::Project, std::nullopt, "  platform   rework ", "Platform Rework"},
      {Kind::Project, std::nullopt, "(Platform Rework", "Platform Rework"},  // third stage
      {Kind::Project, std::nullopt, "100%", "100% done_x"},             // no wildcard
      {Kind::Project, std::nullopt, "_", "100% done_x"},
      {Kind::Project, std::nullopt, "ALPHA OTHER", std::nullopt},       // another scenario's
      {Kind::Project, 50, std::nullopt, std::nullopt},
      {Kind::Project, 0, "Platform", "Platform Rework"},                // id 0 counts as absent
      {Kind::Project, 3, "Alpha", "Platform Rework"},                   // the id wins
      {Kind::Employee, std::nullopt, "Mara Holt", "Holt, Mara"},        // second stage
      {Kind::Employee, std::nullopt, "mara holtz", std::nullopt},
      {Kind::Label, std::nullopt, "front", "Frontend"},
      {Kind::Task, 1, std::nullopt, "Build"},
  };
  for (const auto& c : cases) {
    auto m = find(c.kind, c.id, c.name);
    // Compares optionals, so an unexpected match fails just as a missing one does.
    EXPECT_EQ(m ? std::optional<std::string>(m->name) : std::nullopt, c.found) << c.name.value_or("id");
  }
  auto label = find(Kind::Label, 3, std::nullopt);
  ASSERT_TRUE(label);
  EXPECT_EQ(label->meta, "#123456");
  // Both projects own a task named Build; the project argument 2 narrows the name to task 2, and
  // meta names that project.
  auto task = find(Kind::Task, std::nullopt, "build", 1, 2);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->id, 2);
  EXPECT_EQ(task->meta, "project: Alpha 2");
  // A task row is inserted with only a project_id; task 1 hangs on a project of scenario 1, so
  // scenario 2 must not find it even by id.
  EXPECT_FALSE(find(Kind::Task, 1, std::nullopt, 2));
}

TEST_F(ToolResolve, AmbiguityListsEightCandidatesWithTheirContext) {
  try {
    // Matches Alpha and Alpha 2. "Alpha Other" would be a third candidate if scenario 2 were
    // searched as well.
    find(Kind::Project, std::nullopt, "alph");
    FAIL() << "no ambiguity";
  } catch (const tools::MultipleMatchError& e) {
    EXPECT_EQ(e.argument(), "project_name");
    EXPECT_EQ(e.query(), "alph");
    // Stops the test on a wrong size, because the next line indexes the list.
    ASSERT_EQ(e.candidates().size(), 2u);
    EXPECT_EQ(e.candidates()[0].meta, "at_risk");
  }
  try {
    find(Kind::Project, std::nullopt, "  wave ");
    FAIL() << "no ambiguity";
  } catch (const tools::MultipleMatchError& e) {
    // Thirteen names contain "wave", yet the error carries eight of them, beginning with the
    // earliest inserted.
    EXPECT_EQ(e.candidates().size(), 8u);
    EXPECT_EQ(e.candidates()[0].name, "Wave 1 rollout");
  }
  // The project named exactly "Wave" is the thirteenth match, beyond the nine fetched.
  EXPECT_THROW(find(Kind::Project, std::nullopt, "WAVE"), tools::MultipleMatchError);
  // The full name occurs in one row only, so the crowd of other waves does not make it ambiguous.
  EXPECT_EQ(find(Kind::Project, std::nullopt, "wave 12 ROLLOUT")->name, "Wave 12 rollout");
}

TEST_F(ToolResolve, MeAndTextIdsOfEmployees) {
  // One write session serves the whole test: the setting stored below is never committed, so the
  // lookups must run in this same session to see it.
  db::Session s(tdb.pool(), db::Access::Write);
  auto message = [&](const Json& id) -> std::string {
    try {
      // "nobody" fits no employee, so whenever the id counts as absent and the name decides, the
      // outcome is "(none)".
      auto m = tools::resolve_employee(s, 1, id, "nobody");
      return m ? m->name : "(none)";
    } catch (const tools::ToolError& e) {
      return e.message();
    }
  };
  // Must run before the setting is stored; only the opening sentence of the message is pinned.
  EXPECT_TRUE(message("me").starts_with("No default resource is set, so 'me' cannot be resolved."));
  model::settings::put(s, "default_employee_id", "7");
  // The keyword is accepted with surrounding blanks and in capitals, and leads to employee 7
  // through the stored text "7".
  EXPECT_EQ(message(" ME "), "Holt, Mara");
  EXPECT_EQ(message("7"), "Holt, Mara");
  EXPECT_EQ(message(7), "Holt, Mara");
  EXPECT_EQ(message("8"), "(none)");  // another scenario's employee
  EXPECT_EQ(message(""), "(none)");   // absent: the name decides
  // Text that is neither a number nor "me" raises an error instead of falling back to the name.
  EXPECT_EQ(message("seven"), "Invalid employee_id 'seven': pass a numeric ID, or 'me' for the default employee.");
  s.rollback();
}

TEST(ToolLists, PagesClampTheirLimitsAndSayWhetherMoreRemain) {
  std::vector<Json> rows;
  for (int i = 0; i < 260; ++i) rows.push_back(i);
  struct Case {
    std::optional<std::int64_t> limit, offset;
    std::int64_t returned, eff_limit, eff_offset;
    bool more;
  };
  // Limits: absent or 0 becomes 50, 500 is cut to 200, and -3 is raised to 1. A negative offset
  // becomes 0, but one past the end stays and gives an empty page. More rows remain while offset
  // plus returned is below 260: 160 + 100 reaches it exactly, so the flag is false.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 50, 50, 0, true}, {0, std::nullopt, 50, 50, 0, true},
      {500, std::nullopt, 200, 200, 0, true},        {-3, std::nullopt, 1, 1, 0, true},
      {100, 160, 100, 100, 160, false},              {100, 200, 60, 100, 200, false},
      {10, -5, 10, 10, 0, true},                     {10, 300, 0, 10, 300, false},
  };
  for (const auto& c : cases) {
    Json page = tools::list_page(rows, c.limit, c.offset);
    EXPECT_EQ(page["returned"], c.returned);
    EXPECT_EQ(page["items"].size(), static_cast<std::size_t>(c.returned));
    // The page reports the limit and offset actually applied, not the ones requested.
    EXPECT_EQ(page["limit"], c.eff_limit);
    EXPECT_EQ(page["offset"], c.eff_offset);
    EXPECT_EQ(page["total"], 260);
    EXPECT_EQ(page["has_more"], c.more);
  }
}

TEST(ToolValidators, MessagesAndDefaults) {
  EXPECT_EQ(tools::issue_status(std::nullopt), "new");
  EXPECT_EQ(tools::issue_priority(std::nullopt), "medium");
  // Null means not given and stays empty, whereas 0 in the next check is a real value at the lower
  // bound.
  EXPECT_EQ(tools::non_negative("budget", nullptr), std::nullopt);
  EXPECT_EQ(tools::non_negative("budget", 0), 0.0);
  // Turns a thrown error into the JSON a tool would answer with. If nothing is thrown the result
  // is null, which equals none of the expected values, so a validator that wrongly accepts its
  // input fails the check.
  auto failure = [](auto&& f) -> Json {
    try {
      f();
    } catch (const tools::ToolError& e) {
      return tools::typed_failure(e);
    } catch (const std::exception& e) {
      return tools::untyped_failure(e.what());
    }
    return nullptr;
  };
  EXPECT_EQ(failure([] { tools::issue_status("open"); }),
            (Json{{"error", "Invalid status 'open'. Use: new | in_progress | done | blocked"},
                  {"error_hint", "Valid issue statuses are new, in_progress, done, blocked."},
                  {"error_code", "validation"}}));
  EXPECT_EQ(failure([] { tools::issue_priority("urgent"); })["error_hint"], "Valid priorities are low, medium, high, critical.");
  EXPECT_EQ(failure([] { tools::project_status("late"); })["error"], "Invalid status 'late'. Use: on_track | at_risk | off_track");
  // A boolean is refused as a non-number and printed as True; a negative number, checked below,
  // gets a different message.
  EXPECT_EQ(failure([] { tools::non_negative("budget", true); }),
            (Json{{"error", "budget must be a number ≥ 0, got True"},
                  {"error_hint", "Pass budget as a plain number, e.g. 3.5."},
                  {"error_code", "validation"}}));
  EXPECT_EQ(failure([] { tools::non_negative("estimated_pd", -1.5); })["error"], "estimated_pd must be ≥ 0, got -1.5");
  EXPECT_EQ(tools::hex_colour("#abc"), "#abc");
  EXPECT_EQ(tools::hex_colour("#06b6d4ff"), "#06b6d4ff");
  // In turn: two digits, no leading #, nine digits, and characters that are not hexadecimal.
  for (const char* bad : {"#ab", "06b6d4", "#06b6d4fff", "#ggg"})
    EXPECT_EQ(failure([&] { tools::hex_colour(bad); })["error_code"], "validation") << bad;
}

}  // namespace
