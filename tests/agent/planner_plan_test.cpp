// The plan document rules: finding the JSON in an answer, reading it, the team and frame the user
// chose, and the capacity and budget warnings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/planner_plan.h"
#include "calendar/workweek.h"

namespace {

namespace pl = agent::planner;
using core::Date;

// The dates and the estimate are Json so that a test can pass nullptr for an undated or
// unestimated story.
Json story(std::string id, Json start, Json end, Json pd, Json assignments = Json::array()) {
  return {{"temp_id", id}, {"name", "Story " + id}, {"start_date", start}, {"end_date", end},
          {"estimated_pd", pd}, {"assignments", assignments}};
}

// Goes through normalise_plan, so the tests below start from a document whose defaults are filled
// in, as the functions that change a plan in place would receive it. The stories all sit in a
// single epic, hence the epics[0] in the checks.
Json plan_of(Json stories, Json project = {{"name", "P"}}) {
  return pl::normalise_plan({{"project", project}, {"epics", Json::array({{{"temp_id", "e1"}, {"name", "E"}, {"stories", stories}}})}});
}

// Either the id or the name may be null; an assignment with just a name has to be matched to a
// person by the code under test.
Json who(Json id, Json name = nullptr, double allocation = 100) {
  return {{"employee_id", id}, {"employee_name", name}, {"allocation", allocation}};
}

TEST(PlannerPlan, FindsTheObjectInTheAnswer) {
  struct Case {
    std::string text;
    std::string name;  // the project's name found, or the error
    bool ok = true;
  };
  // The middle cases show why counting braces is not enough: a brace within a string, or after an
  // escaped quote, must not close the object. The last one ends inside a string, so its object is
  // never closed and counts as unterminated, not as absent.
  const std::vector<Case> cases = {
      {R"({"project":{"name":"Whole"}})", "Whole"},
      {"Here is the plan:\n```json\n{\"project\":{\"name\":\"Fenced\"}}\n```\nEnjoy.", "Fenced"},
      {"Sure! {\"project\":{\"name\":\"After prose\"}} Let me know.", "After prose"},
      {R"(Plan: {"project":{"name":"Brace } in a string {"}} done)", "Brace } in a string {"},
      {R"(Plan: {"project":{"name":"Quote \" and brace }"}} done)", "Quote \" and brace }"},
      {"   ", "empty response", false},
      {"I cannot help with that.", "no JSON object found in response", false},
      {R"(Plan: {"project":{"name":"cut off)", "unterminated JSON object in response", false},
  };
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_EQ(pl::extract_json(c.text)["project"]["name"], c.name) << c.text;
    } else {
      try {
        pl::extract_json(c.text);
        // Reached only when extract_json returned normally where an error was expected.
        ADD_FAILURE() << c.text;
      } catch (const pl::PlanError& e) {
        EXPECT_EQ(std::string(e.what()), c.name);
      }
    }
  }
}

// A plan of one epic holding one story with the given fields beside its temp id and name.
Json one_story_plan(const Json& fields) {
  // Unlike plan_of, this returns the raw document, because the cases using it expect
  // normalise_plan itself to throw. A field given here replaces a default of the same name.
  Json s = {{"temp_id", "s1"}, {"name", "S"}};
  s.update(fields);
  return {{"project", {{"name", "P"}}}, {"epics", Json::array({{{"temp_id", "e1"}, {"name", "E"}, {"stories", Json::array({s})}}})}};
}

TEST(PlannerPlan, ReadsTheDocumentWithItsRules) {
  // Mixes values that are put right with fields left out: a colour that is not in hex form, a task
  // type with blanks and a capital, an unknown task type, and an assignment without an allocation.
  Json p = pl::normalise_plan({{"project", {{"name", "P"}, {"color", "blue"}, {"budget", 5}}},
                               {"epics", Json::array({{{"temp_id", "e1"},
                                                       {"name", "E"},
                                                       {"color", "#7c3aed"},
                                                       {"stories", Json::array({{{"temp_id", "s1"},
                                                                                 {"name", "S"},
                                                                                 {"task_type", " Milestone "},
                                                                                 {"assignments", Json::array({{{"employee_id", 3}}})}},
                                                                                {{"temp_id", "s2"}, {"name", "T"}, {"task_type", "epic"}}})}}})}});
  EXPECT_EQ(p["version"], 1);
  // An unusable colour becomes null and does not refuse the plan, whereas the bad date further
  // down does.
  EXPECT_EQ(p["project"]["color"], nullptr);
  EXPECT_EQ(p["project"]["is_existing"], false);
  EXPECT_EQ(p["epics"][0]["color"], "#7c3aed");
  const Json& s = p["epics"][0]["stories"];
  // Blanks are trimmed and case is folded before the type is looked up; a type outside the
  // accepted ones, such as "epic", falls back to "task".
  EXPECT_EQ(s[0]["task_type"], "milestone");
  EXPECT_EQ(s[1]["task_type"], "task");
  EXPECT_EQ(s[0]["assignments"][0]["allocation"], 100.0);
  // Lists missing from the input come back as empty arrays, not null.
  EXPECT_EQ(s[1]["dependencies"], Json::array());
  EXPECT_EQ(s[1]["capacity_warnings"], Json::array());

  // Messages begin with the path to the field, joined by dots, with list positions counted from 0:
  // epics.0.stories.0 is the first story of the first epic. A fault in the document as a whole has
  // no path.
  const std::vector<std::pair<Json, std::string>> bad = {
      {Json::array(), "Input should be a valid dictionary or object"},
      {{{"epics", Json::array()}}, "project: Field required"},
      {{{"project", {{"name", "P"}, {"budget", -1}}}}, "project.budget: Input should be greater than or equal to 0"},
      {{{"project", {{"name", "P"}}}, {"epics", Json::array({{{"name", "E"}}})}}, "epics.0.temp_id: Field required"},
      {{{"project", {{"name", "P"}, {"start_date", "soon"}}}},
       "project.start_date: Input should be a valid date in the format YYYY-MM-DD"},
      // Figures the made rows could not hold: the task and assignment routes refuse them too.
      {one_story_plan({{"estimated_pd", -4}}), "epics.0.stories.0.estimated_pd: Input should be greater than or equal to 0"},
      {one_story_plan({{"estimated_pd", 2e6}}), "epics.0.stories.0.estimated_pd: Input should be less than or equal to 1000000"},
      {one_story_plan({{"assignments", Json::array({{{"employee_id", 1}, {"allocation", -50}}})}}),
       "epics.0.stories.0.assignments.0.allocation: Input should be greater than or equal to 0"},
      {one_story_plan({{"assignments", Json::array({{{"employee_id", 1}, {"allocation", 1e300}}})}}),
       "epics.0.stories.0.assignments.0.allocation: Input should be less than or equal to 1000"},
      {{{"project", {{"name", "P"}}}, {"epics", Json::array({{{"temp_id", "e"}, {"name", "E"}, {"estimated_pd", -1}}})}},
       "epics.0.estimated_pd: Input should be greater than or equal to 0"},
  };
  for (const auto& [raw, message] : bad) {
    try {
      pl::normalise_plan(raw);
      ADD_FAILURE() << raw.dump();
    } catch (const pl::PlanError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(PlannerPlan, KeepsOnlyTheChosenTeam) {
  // The blanks and capitals in "  ADA " test that names are compared trimmed and without regard to
  // case. The team below holds both "Bo" and "bo" so that the name "Bo" is ambiguous under that
  // comparison.
  Json p = plan_of(Json::array({story("s1", nullptr, nullptr, 5,
                                      Json::array({who(10), who(12, "Cy"), who(nullptr, "  ADA "), who(nullptr, "Bo")})),
                                story("s2", nullptr, nullptr, 5, Json::array({who(12)}))}));
  pl::constrain_to_team(p, {{10, "Ada"}, {11, "Bob"}, {13, "Bo"}, {14, "bo"}});
  const Json& s1 = p["epics"][0]["stories"][0]["assignments"];
  // Ada by id, and by name (kept once); "Bo" matches two members and is dropped, as is Cy.
  ASSERT_EQ(s1.size(), 1u);
  EXPECT_EQ(s1[0]["employee_id"], 10);
  EXPECT_EQ(p["epics"][0]["stories"][1]["assignments"], Json::array());
  // The three are Cy in the first story, the ambiguous Bo, and 12 in the second story. Ada's
  // second entry is a duplicate and not an outsider, so it is not counted.
  EXPECT_EQ(p["warnings"], Json::array({"Removed 3 assignment(s) to people outside the selected team."}));

  // A name matching exactly one member is resolved: the id is filled in and the name takes the
  // team's spelling. Nothing was removed, so no warning is added.
  Json q = plan_of(Json::array({story("s1", nullptr, nullptr, 5, Json::array({who(nullptr, "bob")}))}));
  pl::constrain_to_team(q, {{10, "Ada"}, {11, "Bob"}});
  EXPECT_EQ(q["epics"][0]["stories"][0]["assignments"][0]["employee_id"], 11);
  EXPECT_EQ(q["epics"][0]["stories"][0]["assignments"][0]["employee_name"], "Bob");
  EXPECT_EQ(q["warnings"], Json::array());
}

TEST(PlannerPlan, TheFrameBecomesTheProjectsDatesAndCountsStoriesOutside) {
  struct Case {
    Json stories;
    Json warnings;
  };
  // In the first case a starts before the frame and b ends after it, while c touches both edges
  // and counts as inside, so the bounds are inclusive. One date outside is enough even when the
  // other is missing, and an undated story is never counted. The singular and plural wordings are
  // both checked.
  const std::vector<Case> cases = {
      {Json::array({story("a", "2027-01-20", "2027-02-10", 1), story("b", "2027-03-01", "2027-07-02", 1),
                    story("c", "2027-02-01", "2027-06-30", 1)}),
       Json::array({"2 stories fall outside the project's start/end dates you set in the wizard. Check their dates in Review."})},
      {Json::array({story("a", nullptr, "2027-07-01", 1)}),
       Json::array({"1 story falls outside the project's start/end dates you set in the wizard. Check their dates in Review."})},
      {Json::array({story("a", nullptr, nullptr, 1)}), Json::array()},
  };
  for (const auto& c : cases) {
    // The project starts with dates of its own, so the checks below prove that the frame
    // overwrites them.
    Json p = plan_of(c.stories, {{"name", "P"}, {"start_date", "2020-01-01"}, {"end_date", "2030-01-01"}});
    pl::apply_frame(p, Date(2027, 2, 1), Date(2027, 6, 30));
    EXPECT_EQ(p["project"]["start_date"], "2027-02-01");
    EXPECT_EQ(p["project"]["end_date"], "2027-06-30");
    EXPECT_EQ(p["epics"][0]["stories"][0]["start_date"], c.stories[0]["start_date"]);  // never moved
    EXPECT_EQ(p["warnings"], c.warnings);
  }
  // The limit is ten years to the same calendar day, that day included. 29 February 2024 has no
  // counterpart in 2034, so 28 February is still accepted and 1 March is too long.
  EXPECT_FALSE(pl::frame_too_long(Date(2024, 2, 29), Date(2034, 2, 28)));
  EXPECT_TRUE(pl::frame_too_long(Date(2024, 2, 29), Date(2034, 3, 1)));
  EXPECT_FALSE(pl::frame_too_long(Date(2025, 6, 1), Date(2035, 6, 1)));
  EXPECT_TRUE(pl::frame_too_long(Date(2025, 6, 1), Date(2035, 6, 2)));
}

TEST(PlannerPlan, CapacityWarningsFromExistingAndProposedLoad) {
  // The weekend setting is not passed to annotate_capacity but set for the calendar as a whole, so
  // the test fixes it first. With weekends off, 1 to 5 March 2027 is five workdays, Monday to
  // Friday.
  calendar::workweek::set_include_weekends(false);
  pl::LoadData load;
  load[10].name = "Ada";
  // Figures are in PD and keyed by year and month. Existing load that is left out, as for April
  // here, counts as none.
  load[10].capacity = {{{2027, 3}, 18.0}, {{2027, 4}, 18.0}};
  load[10].existing = {{{2027, 3}, 10.0}};
  load[11].name = "Bob";
  // A zero capacity would make the percentage a division by zero, so this month tests that it is
  // passed over.
  load[11].capacity = {{{2027, 3}, 0.0}, {{2027, 4}, 5.0}};
  // 20 PD over March and April: 10 PD in each month.
  Json p = plan_of(Json::array(
      {story("s1", "2027-03-10", "2027-04-20", 20, Json::array({who(10), who(nullptr, "Zoe")})),
       // No estimate: 5 workdays at 100 % and 100 %, split by allocation between the two.
       story("s2", "2027-03-01", "2027-03-05", nullptr, Json::array({who(10), who(11)})),
       story("s3", nullptr, nullptr, 9, Json::array({who(10), who(77)}))}));
  // Annotating must replace what an earlier run left; if it appended, "stale" would show up in the
  // comparison below.
  p["epics"][0]["stories"][0]["capacity_warnings"] = Json::array({"stale"});
  // Load is summed over all stories before warnings are written. That is why the second story
  // reports the same 139 % as the first, although it adds just 5 PD to Ada's March. Zoe, who is
  // not in the load data, takes no share of the first story's 20 PD.
  pl::annotate_capacity(p, load);
  const Json& s = p["epics"][0]["stories"];
  // March: 10 existing + 10 + 5 proposed = 25 of 18 → 139 %; Zoe is nobody here.
  EXPECT_EQ(s[0]["capacity_warnings"],
            Json::array({"Ada would be at 139% of capacity in 2027-03 (10.0 existing + 15.0 proposed vs 18.0 PD/month).",
                         "Zoe is not in this scenario's team pool."}));
  // Bob's March has no capacity and is skipped; his April has nothing booked.
  EXPECT_EQ(s[1]["capacity_warnings"],
            Json::array({"Ada would be at 139% of capacity in 2027-03 (10.0 existing + 15.0 proposed vs 18.0 PD/month)."}));
  // Undated: no months to check; 77 is unknown and has no name to tell.
  EXPECT_EQ(s[2]["capacity_warnings"], Json::array());

  // The same dated story without the others: 10 existing and 10 proposed make 20 of 18, or 111 %.
  // April holds 10 of 18 and stays silent, so only March is named.
  pl::LoadData light;
  light[10].name = "Ada";
  light[10].capacity = {{{2027, 3}, 18.0}, {{2027, 4}, 18.0}};
  light[10].existing = {{{2027, 3}, 10.0}};
  Json q = plan_of(Json::array({story("s1", "2027-03-10", "2027-04-20", 20, Json::array({who(10)}))}));
  pl::annotate_capacity(q, light);
  EXPECT_EQ(q["epics"][0]["stories"][0]["capacity_warnings"],
            Json::array({"Ada would be at 111% of capacity in 2027-03 (10.0 existing + 10.0 proposed vs 18.0 PD/month)."}));
}

TEST(PlannerPlan, BudgetWarningIsReplacedNotRepeated) {
  // Rates are per PD and keyed by employee id; price_per_pd is the fallback for work whose
  // assignee has no rate.
  pl::Pricing pricing;
  pricing.rates = {{10, 500.0}, {11, 800.0}};
  pricing.price_per_pd = 1000.0;
  pricing.currency = "€";
  pricing.budget = 10000.0;
  // The second story has two people at equal allocation, so its 10 PD split into 5 and 5. Employee
  // 99 has no rate, so those 2.5 PD count as unassigned and take the default price.
  Json p = plan_of(Json::array({story("s1", nullptr, nullptr, 20, Json::array({who(10)})),
                                story("s2", nullptr, nullptr, 10, Json::array({who(10), who(11)})),
                                story("s3", nullptr, nullptr, 2.5, Json::array({who(99)}))}));
  // A warning that does not come from the budget check, put there to prove that it survives each
  // later run.
  p["warnings"] = Json::array({"Left out the mobile app."});
  pl::annotate_budget(p, pricing);
  // 20×500 + 5×500 + 5×800 + 2.5×1000 = 19,000.
  const std::string first =
      "Estimated cost €19,000 exceeds the budget of €10,000 by €9,000 (90 %), incl. 2.5 unassigned PD at the default "
      "rate. Trim scope or re-staff in Review.";
  // The cost and the unassigned PD are stored on the project as numbers, and the sentence appears
  // both there and in the plan's warnings.
  EXPECT_EQ(p["project"]["estimated_cost"], 19000.0);
  EXPECT_EQ(p["project"]["unassigned_pd"], 2.5);
  EXPECT_EQ(p["project"]["budget_warning"], first);
  EXPECT_EQ(p["warnings"], Json::array({"Left out the mobile app.", first}));

  // Re-staffed in review: the earlier warning goes, the new one stands alone.
  p["epics"][0]["stories"][2]["assignments"] = Json::array({who(10)});
  // The third story now costs 2.5×500 = 1,250 instead of 2,500, which brings the total to 17,750.
  // The excess of 7,750 is 77.5 % of the budget, shown as 78 %, and the remark on unassigned PD
  // disappears.
  pl::annotate_budget(p, pricing);
  const std::string second =
      "Estimated cost €17,750 exceeds the budget of €10,000 by €7,750 (78 %). Trim scope or re-staff in Review.";
  EXPECT_EQ(p["warnings"], Json::array({"Left out the mobile app.", second}));

  // A budget above the cost sets the project's warning to null and takes the sentence out of the
  // list, leaving the unrelated one.
  pricing.budget = 20000.0;
  pl::annotate_budget(p, pricing);
  EXPECT_EQ(p["project"]["budget_warning"], nullptr);
  EXPECT_EQ(p["warnings"], Json::array({"Left out the mobile app."}));

  // Zero is a real budget and not the absence of one, so the warning appears. The percentage is
  // left out because it would divide by zero.
  pricing.budget = 0.0;
  pl::annotate_budget(p, pricing);
  EXPECT_EQ(p["project"]["budget_warning"],
            "Estimated cost €17,750 exceeds the budget of €0 by €17,750. Trim scope or re-staff in Review.");
}

}  // namespace
