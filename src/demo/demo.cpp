/*
 * Builds one demo scenario, complete with people, projects, epics, issues, assignments, booked
 * effort, budgets, notes and a drifted baseline, and makes sure there is at most one.
 * ensure_demo_scenario takes a process lock and a write transaction, returns an existing demo if
 * it finds one, and otherwise has a Builder fill the database. The Builder first plans epics and
 * tasks in memory, in vectors that refer to each other by position, then inserts them and lets the
 * scheduler move them, reading the rows back where later steps need settled dates. Values come
 * from seeded generators, so the order of draws is part of the result. build_demo_scenario leaves
 * the transaction to its caller.
 */
#include "demo/demo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "demo/demo_random.h"
#include "calendar/workweek.h"
#include "core/context.h"
#include "core/env.h"
#include "core/error.h"
#include "core/log.h"
#include "core/number.h"
#include "core/text.h"
#include "db/error.h"
#include "db/session.h"
#include "model/epics.h"
#include "model/label_links.h"
#include "model/labels.h"
#include "model/projects.h"
#include "model/scenarios.h"
#include "model/tasks.h"
#include "notes/notes.h"
#include "planning/employees.h"
#include "planning/issue_rules.h"
#include "planning/read_models.h"
#include "planning/scenarios.h"
#include "documents/snapshots.h"
#include "scheduling/dependencies.h"
#include "scheduling/effort.h"
#include "scheduling/envelopes.h"

namespace demo {

namespace {

namespace ww = calendar::workweek;
using core::Date;

const core::log::Logger kLog("quorvin.demo");

// Three generators start from the same number but are separate objects, so a draw added to the
// estimates does not shift the statuses or the main plan. Within one generator the order counts:
// an extra draw changes the values drawn after it.
constexpr std::uint64_t kMainSeed = 42;
constexpr std::uint64_t kEstimateSeed = 42;
constexpr std::uint64_t kStatusSeed = 42;
constexpr std::uint64_t kNotesSeed = 43;
// Compared in lost_single_demo_race with the constraint a database error names, so it must match
// the index name in the schema.
constexpr const char* kSingleDemoIndex = "ux_scenarios_single_demo";

// ---- catalogues ----

const std::vector<std::string> kFirstNames = {
    "Alice", "Bob",   "Clara",  "David",  "Eva",     "Felix",   "Greta",  "Hans",  "Ingrid", "Jonas",
    "Kai",   "Lena",  "Max",    "Nina",   "Oliver",  "Paula",   "Quentin", "Rosa", "Stefan", "Tina",
    "Uwe",   "Vera",  "Walter", "Xin",    "Yuki",    "Zoe",     "Aaron",  "Beatriz", "Carlos", "Diana"};
// Thirty first names and thirty last names give 900 pairs for twenty employees, so the redraw on a
// duplicate in create_employees comes to an end. The entries are plain ASCII, which lower() and
// the mail addresses built from them rely on.
const std::vector<std::string> kLastNames = {
    "Andersen", "Baker", "Costa",  "Diaz",   "Evans",  "Fischer", "Garcia", "Hansen",   "Ibarra", "Jensen",
    "Koch",     "Lopez", "Muller", "Nguyen", "Ortega", "Patel",   "Quinn",  "Richter",  "Santos", "Torres",
    "Ueda",     "Varga", "Weber",  "Xu",     "Yamamoto", "Zhang", "Borg",   "Crane",    "Dahl",   "Endo"};
const std::vector<std::string> kRoles = {"Frontend Developer", "Backend Developer", "Full-Stack Developer",
                                         "Mobile Developer",   "Data Engineer",     "DevOps Engineer",
                                         "QA Engineer",        "UX Designer",       "Product Manager",
                                         "Tech Lead"};
// Fifteen words here and ten in the next list give 150 project names; create_projects redraws
// until it has six different ones.
const std::vector<std::string> kProjectAdjectives = {
    "Platform", "Commerce", "Analytics", "Identity", "Payments", "Onboarding", "Logistics", "Reporting",
    "Mobile",   "Integration", "Core",   "Data",     "Search",   "Security",   "Notification"};
const std::vector<std::string> kProjectNouns = {"Rewrite", "Migration", "Overhaul", "Launch",   "Revamp",
                                                "Modernisation", "Expansion", "Rollout", "Refactor", "Initiative"};
// Forty names, while six projects take at most five epics each, so at most 30 are used and a name
// need not repeat within the scenario. Keep that margin when adding projects or removing names.
const std::vector<std::string> kEpicNames = {
    "Auth & SSO", "Payment Gateway", "3-D Secure Flow", "User Onboarding", "Admin Dashboard",
    "Search & Indexing", "Mobile Push Notifications", "Data Pipeline", "API Rate Limiting",
    "Event Bus Migration", "Hero Banner Component", "Sales KPI Cards", "Checkout Redesign",
    "Role-Based Access Control", "Audit Logging", "CI/CD Pipeline", "Infrastructure as Code",
    "Observability Stack", "Load Testing", "Accessibility Audit", "Internationalisation", "Dark Mode",
    "Offline Support", "CSV Import", "Export to PDF", "Two-Factor Auth", "Session Management", "Feature Flags",
    "A/B Testing Framework", "Error Tracking", "Performance Budgets", "Design System Migration",
    "Stale Cache Eviction", "Database Sharding", "Read Replica Setup", "Backup & Restore", "SLA Dashboards",
    "Incident Runbooks", "Dependency Upgrades", "Security Pen Test"};
const std::vector<std::string> kTaskVerbs = {"Implement", "Design",   "Migrate",   "Refactor", "Write tests for",
                                             "Document",  "Fix",      "Integrate", "Deploy",   "Configure",
                                             "Review",    "Spike:",   "Benchmark", "Audit",    "Prototype",
                                             "Validate",  "Clean up", "Enable",    "Disable",  "Monitor"};
// Needs at least two different entries: create_issues redraws its second object until it differs
// from the first.
const std::vector<std::string> kTaskObjects = {
    "payment provider SDK", "OAuth2 handshake",   "database schema",   "API endpoints",      "UI components",
    "CI pipeline",          "staging environment", "error handlers",   "session tokens",     "webhook callbacks",
    "CSV export",           "email templates",    "role permissions",  "search index",       "event listeners",
    "load balancer rules",  "feature flag config", "analytics events", "data migrations",    "test coverage",
    "rate limiter",         "retry logic",        "cache layer",       "PDF renderer",       "dark mode tokens",
    "audit trail",          "SSO provider",       "S3 bucket policies", "connection pool",   "health checks"};
// Combined with a task object into a subtask name without passing through fill(), so the 100
// character cut does not apply to these.
const std::vector<std::string> kSubtaskVerbs = {
    "Unit test",        "Code review",        "Document edge cases for", "Add error handling to",
    "Refactor internals of", "Profile",       "Benchmark",               "Add metrics to",
    "Wire telemetry into", "Smoke test",      "Add fixtures for",        "Stub out",
    "Mock out",         "Add CI step for",    "Update changelog for",    "Backport",
    "Add feature flag for", "Add logging to", "Investigate flake in",    "Add input validation for",
    "Sanitise inputs for", "Add fuzz coverage for"};

// The group decides which of the Builder's three label lists the label joins; a group other than
// "function" or "priority" lands with the portfolio labels.
struct LabelSeed {
  const char* name;
  const char* color;
  const char* group;
};
const std::array<LabelSeed, 13> kLabels = {{{"Frontend", "#2563eb", "function"},
                                             {"Backend", "#7c3aed", "function"},
                                             {"Mobile", "#0891b2", "function"},
                                             {"Data", "#d97706", "function"},
                                             {"DevOps", "#16a34a", "function"},
                                             {"QA", "#db2777", "function"},
                                             {"Design", "#b45309", "function"},
                                             {"P0-Critical", "#ef4444", "priority"},
                                             {"P1-High", "#f59e0b", "priority"},
                                             {"P2-Normal", "#10b981", "priority"},
                                             {"Cost-Center-5000", "#6b7280", "portfolio"},
                                             {"Cost-Center-7000", "#9ca3af", "portfolio"},
                                             {"Cost-Center-9000", "#d1d5db", "portfolio"}}};

// Offsets are calendar days from the anchor to the project's start, durations are calendar days
// from that start to its end. Both are drawn between the two bounds.
struct ProjectSeed {
  const char* color;
  const char* status;
  int offset_lo, offset_hi, duration_lo, duration_hi;
};
// Spread around the anchor so that the demo shows finished, running and future work. The first
// project starts 200 to 165 days before the anchor and runs 130 to 170 days, so it ends between 70
// days before and 5 days after it. The last one starts 40 to 70 days after it. The place in the
// list also selects labels, budget state and notes.
const std::array<ProjectSeed, 6> kProjects = {{{"#0891b2", "on_track", -200, -165, 130, 170},
                                                {"#7c3aed", "on_track", -130, -95, 170, 220},
                                                {"#dc2626", "on_track", -95, -60, 160, 210},
                                                {"#059669", "on_track", -60, -25, 150, 200},
                                                {"#d97706", "at_risk", -10, 25, 140, 190},
                                                {"#db2777", "off_track", 40, 70, 110, 160}}};

// As many colours as a project can have epics, so the epics of one project differ in colour.
const std::array<const char*, 5> kEpicColors = {"#7c3aed", "#2563eb", "#db2777", "#d97706", "#059669"};

enum class Phase { Discovery, Design, Build, Test, Release };

// Relative length of a stage; the ratio to the other stages of the epic is what counts. For
// Design, Build and Test the weights are 3, 5 and 3, so before the random factor Build gets 5/11
// of the epic's workdays.
int phase_weight(Phase p) {
  switch (p) {
    case Phase::Discovery: return 2;
    case Phase::Design: return 3;
    case Phase::Build: return 5;
    case Phase::Test: return 3;
    case Phase::Release: return 2;
  }
  // Reached for a value outside the enumerators, since the switch has no default and so lets the
  // compiler warn about a forgotten phase.
  return 1;
}

// Returns a reference to a static list, so the caller may keep a reference to a template beyond
// the call, as create_issues does.
const std::vector<std::string>& phase_templates(Phase p) {
  static const std::vector<std::string> discovery = {"Discovery: requirements for {obj}", "Spike: options for {obj}"};
  static const std::vector<std::string> design = {"Design {obj}", "Specify {obj} contract"};
  static const std::vector<std::string> build = {"Implement {obj}", "Build {obj}"};
  static const std::vector<std::string> test = {"Integrate and test {obj}", "End-to-end tests for {obj}"};
  static const std::vector<std::string> release = {"Roll out {obj}", "Release {obj} to production"};
  switch (p) {
    case Phase::Discovery: return discovery;
    case Phase::Design: return design;
    case Phase::Build: return build;
    case Phase::Test: return test;
    case Phase::Release: return release;
  }
  return build;
}

// The outer list holds stages that follow one another, the inner list stories that run side by
// side. For 3, 4 and 5 stories the layout holds exactly that many, for example 5 as Discovery,
// Design, two Builds and Release. Each layout has a Build stage, so an epic has at least one build
// story to link from.
std::vector<std::vector<Phase>> stage_layout(int stories) {
  if (stories <= 3) return {{Phase::Design}, {Phase::Build}, {Phase::Test}};
  if (stories == 4) return {{Phase::Design}, {Phase::Build, Phase::Build}, {Phase::Test}};
  return {{Phase::Discovery}, {Phase::Design}, {Phase::Build, Phase::Build}, {Phase::Release}};
}

// The four title lists are indexed with the project's place modulo 4, written as a literal in
// ProjectNotes; a list shortened below four would be read past its end.
const std::array<const char*, 4> kMeetingTitles = {"Kick-off with the delivery team", "Sprint review and demo",
                                                   "Weekly steering sync", "Architecture walkthrough"};
const std::array<const char*, 4> kRiskTitles = {"Key person dependency", "Vendor API stability",
                                                "Scope creep on integration work", "Test environment availability"};
const std::array<const char*, 4> kDecisionTitles = {"Go with a phased rollout", "Freeze the data model for this release",
                                                    "Defer the reporting module", "Adopt feature flags for the cut-over"};
const std::array<const char*, 4> kGeneralTitles = {"Stakeholder contact list", "Onboarding checklist for new joiners",
                                                   "Definition of done", "Open questions for the next review"};

// ---- small helpers ----

std::string fill(std::string_view tmpl, std::string_view obj) {
  std::string out(tmpl);
  auto pos = out.find("{obj}");
  // Five is the length of the placeholder. The first occurrence is replaced and a template without
  // one stays as it is: "Build {obj}" with "cache layer" becomes "Build cache layer".
  if (pos != std::string::npos) out.replace(pos, 5, obj);
  if (out.size() > 100) out.resize(100);  // every catalogue text is ASCII
  return out;
}

// Lowers ASCII letters and leaves other bytes untouched, independent of the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Looks at the day of the week alone, while ww::is_workday asks the workweek calendar. The
// counting helpers below use this one, the issue dates mostly the other.
bool is_weekday(Date d) { return d.weekday() < 5; }

// The last workday on or before d.
Date roll_back(Date d) {
  while (!ww::is_workday(d)) d = d - 1;
  return d;
}

// n workdays later, counted from the next workday after d.
Date later_workdays(Date d, long long n) { return ww::advance_workdays(ww::next_workday(d), n); }

// The weekday d such that (d, end] holds n weekdays.
Date earlier_weekdays(Date end, int n) {
  Date x = end;
  int counted = 0;
  for (;;) {
    // An end that falls on a weekend is walked over without being counted. With a Friday end and n
    // = 2, Friday and Thursday count, the loop stops on Thursday and the result is Wednesday.
    if (is_weekday(x)) ++counted;
    if (counted >= n) break;
    x = x - 1;
  }
  // The result lies before the last counted day and must itself be a weekday. With a Tuesday end
  // and n = 2 the loop stops on Monday, and Sunday is walked back to Friday.
  Date d = x - 1;
  while (!is_weekday(d)) d = d - 1;
  return d;
}

// Both ends count, so Monday to Friday is 5 and so is Monday to Sunday. An end before the start
// gives 0.
long long weekdays_in(Date start, Date end) {
  long long n = 0;
  for (Date d = start; d <= end; d = d + 1)
    if (is_weekday(d)) ++n;
  return n;
}

double progress_for(DemoRandom& rng, Date start, Date end, Date anchor) {
  // Drawn even when the issue lies in the future and the number is not needed, so the count of
  // draws does not depend on the anchor.
  double r = rng.unit();
  double p;
  // Ended before the anchor gives 80 to 100 percent, not yet started gives 0, and a range that
  // contains the anchor, its last day included, gives 10 to 70. With r = 0.5 the results are 90, 0
  // and 40.
  if (end < anchor)
    p = (0.8 + 0.2 * r) * 100.0;
  else if (start > anchor)
    p = 0.0;
  else
    p = (0.1 + 0.6 * r) * 100.0;
  return core::round_half_even(p, 1);
}

// The text form in which dependencies are stored: ids 3 and 7 become "3,7", an empty list becomes
// an empty string.
std::string join_ids(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (auto id : ids) {
    if (!out.empty()) out += ",";
    out += std::to_string(id);
  }
  return out;
}

// ---- the plan being built ----

struct GTask {
  // Planned in memory first, inserted by insert_epics_and_tasks, and later overwritten by reload()
  // with what the scheduler stored.
  model::Task row;
  std::size_t project = 0;  // index into projects
  Phase phase = Phase::Build;
  bool story = false;
  bool final_stage = false;
};

struct GEpic {
  // The vectors below hold positions in Builder::tasks_, not row ids. Positions stay valid when
  // that vector grows, which pointers would not.
  model::Epic row;
  std::size_t project = 0;
  std::vector<std::size_t> tasks;  // indexes into tasks, level-0 issues and their subtasks
  std::vector<std::size_t> build_stories;
  std::string component;
};

struct GProject {
  model::Project row;
  std::vector<std::size_t> epics;
  // Stories in the last stage of their epic, gathered across the project's epics. They are what
  // the go-live milestone and links from other projects wait for.
  std::vector<std::size_t> final_stories;
  std::vector<std::size_t> build_stories;
  std::optional<std::size_t> milestone;
  std::int64_t portfolio_label = 0;
  std::int64_t priority_label = 0;
};

// Good for one run: the steps append to the members and do not clear them first. The session must
// be in a write transaction opened by the caller, since ids are reserved by reading the current
// maximum and no step commits or rolls back.
class Builder {
 public:
  Builder(db::Session& s, Date anchor, const DemoRequest& in, const BuildOptions& options)
      : s_(s), anchor_(anchor), in_(in), options_(options), rng_(kMainSeed) {}

  // The order is a chain of needs. Employees take function labels, projects take a manager from
  // the employees, and subtasks need their parents. Epics and tasks must be stored before epic
  // links are checked and the scheduler runs. Effort is derived from settled dates, actuals from
  // effort, and budgets from the costs of both. The baseline must see the finished plan, and the
  // drift comes after it.
  DemoCounts run() {
    create_scenario();
    create_labels();
    create_employees();
    create_projects();
    create_subtasks();
    draw_estimates();
    draw_status_and_priority();
    link_across_projects();
    insert_epics_and_tasks();
    link_epics();
    align_weeks();
    schedule();
    settle_epic_links();
    assign();
    derive_plan();
    book_issue_actuals();
    set_budgets();
    write_notes();
    pin_baseline_and_drift();
    return counts();
  }

 private:
  // The scenario row, flagged as the demo; a scenario creation is an undo barrier.
  void create_scenario() {
    model::Scenario row;
    if (in_.name) {
      // A name given by the request is used as it stands; ensure_demo_scenario checks beforehand
      // that it is free.
      row.name = *in_.name;
    } else {
      row.name = kDefaultName;
      // Counts up from 2 until a name is free: first the default name alone, then the same with "
      // 2", then " 3".
      for (int n = 2; name_taken(row.name); ++n) row.name = std::string(kDefaultName) + " " + std::to_string(n);
    }
    row.color = in_.color ? *in_.color : std::string(kDefaultColor);
    row.description = in_.description ? *in_.description : std::string(kDefaultDescription);
    // The flag find_demo looks for. If another demo was stored in the meantime, the insert below
    // can fail on the single-demo index, which ensure_demo_scenario handles.
    row.is_demo = true;
    // Work that runs outside an undo group has none to mark, hence the check for null.
    if (auto* group = core::current_undo_group()) group->mark_non_undoable("scenario_lifecycle");
    model::scenarios::insert(s_, row);
    // Copied after the insert because the later steps need the id of the stored row.
    scenario_ = row;
  }

  bool name_taken(const std::string& name) {
    return model::scenarios::name_taken(s_, name);
  }

  void create_labels() {
    for (const auto& label : kLabels) {
      model::Label l;
      l.name = label.name;
      l.color = std::string(label.color);
      l.scenario_id = scenario_.id;
      model::Label::mapping().insert(s_, l);
      std::string group = label.group;
      if (group == "function")
        function_labels_.push_back(l);
      else if (group == "priority")
        priority_labels_.push_back(l);
      else
        portfolio_labels_.push_back(l);
    }
    // Later steps pick labels by position, so the order must be fixed. Sorted by name, the
    // priorities are P0, P1, P2 and the function labels begin with Backend, Data and Design.
    auto by_name = [](const model::Label& a, const model::Label& b) { return a.name < b.name; };
    std::sort(function_labels_.begin(), function_labels_.end(), by_name);
    std::sort(priority_labels_.begin(), priority_labels_.end(), by_name);
    std::sort(portfolio_labels_.begin(), portfolio_labels_.end(), by_name);
  }

  void create_employees() {
    std::set<std::string> taken;
    for (int i = 0; i < 20; ++i) {
      std::string first, last, full;
      // Redraws both names until the pair is new. Since the mail address is made from the pair,
      // this keeps the addresses apart too.
      do {
        first = rng_.choice(kFirstNames);
        last = rng_.choice(kLastNames);
        full = first + " " + last;
      } while (taken.count(full));
      taken.insert(full);
      model::Employee e;
      e.name = full;
      e.email = lower(first) + "." + lower(last) + "@" + std::string(planning::kPlaceholderMailDomain);
      e.role = rng_.choice(kRoles);
      // Four in five are expected to work full time. The second draw happens for the others alone,
      // so the number of draws varies from one employee to the next.
      e.capacity = rng_.chance(0.8) ? 100.0 : rng_.choice(std::vector<double>{50.0, 80.0});
      e.daily_rate = static_cast<double>(rng_.range(600, 1400));
      e.scenario_id = scenario_.id;
      model::Employee::mapping().insert(s_, e);
      // Deals the seven function labels out in turn: employees 0, 7 and 14 get the first one,
      // employees 1, 8 and 15 the second.
      model::insert_label_link(s_, model::kEmployeeLabelLinks, e.id,
                               function_labels_[static_cast<std::size_t>(i) % function_labels_.size()].id);
      employees_.push_back(e);
    }
  }

  void create_projects() {
    std::set<std::string> names;
    std::set<std::string> used_epic_names;
    // Epic and task ids are reserved here and counted up in memory, so that dependency texts can
    // name rows that are not stored yet. This holds as long as nobody else inserts into the two
    // tables before insert_epics_and_tasks, which is why the write transaction must already be
    // open.
    task_id_ = next_id("tasks");
    epic_id_ = next_id("epics");
    for (std::size_t i = 0; i < kProjects.size(); ++i) {
      const auto& preset = kProjects[i];
      GProject gp;
      auto& p = gp.row;
      Date start = anchor_ + rng_.range(preset.offset_lo, preset.offset_hi);
      Date end = start + rng_.range(preset.duration_lo, preset.duration_hi);
      std::string name;
      do {
        name = rng_.choice(kProjectAdjectives) + " " + rng_.choice(kProjectNouns);
      } while (names.count(name));
      names.insert(name);
      // Portfolio and priority labels rotate with three entries each, so projects 0 and 3 share
      // both, as do 1 and 4, and 2 and 5.
      const auto& portfolio = portfolio_labels_[i % portfolio_labels_.size()];
      p.name = name;
      p.color = std::string(preset.color);
      p.status = std::string(preset.status);
      p.start_date = start;
      p.end_date = end;
      p.manager_id = rng_.choice(employees_).id;
      p.description = name + " -- strategic initiative for the " + portfolio.name + " portfolio.";
      p.ignored = false;
      p.scenario_id = scenario_.id;
      model::Project::mapping().insert(s_, p);
      auto functions = rng_.sample(function_labels_, static_cast<std::size_t>(rng_.range(1, 2)));
      for (const auto& l : functions) model::insert_label_link(s_, model::kProjectLabelLinks, p.id, l.id);
      gp.priority_label = priority_labels_[i % priority_labels_.size()].id;
      gp.portfolio_label = portfolio.id;
      model::insert_label_link(s_, model::kProjectLabelLinks, p.id, gp.priority_label);
      model::insert_label_link(s_, model::kProjectLabelLinks, p.id, gp.portfolio_label);
      // Must come before create_epics, which reads the project through projects_[i]. After the
      // move gp and the reference p into it are not to be used.
      projects_.push_back(std::move(gp));
      create_epics(i, used_epic_names);
    }
  }

  std::int64_t next_id(const char* table) {
    // The table name is put into the statement because SQL cannot bind one; the callers pass fixed
    // names. COALESCE turns the NULL of an empty table into 0, so the first id is 1.
    auto v = s_.query_value(std::string("SELECT COALESCE(MAX(id), 0) FROM ") + table);
    std::int64_t max_id = v ? v->as_int() : 0;
    // AUTOINCREMENT tables never hand out an id twice, even after deletes.
    if (s_.query_one("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'")) {
      // This SQLite table keeps the highest id handed out per AUTOINCREMENT table and has no row
      // for a table that was not yet written to. With a highest stored id of 10 and a sequence of
      // 14, the next id is 15.
      auto seq = s_.query_value("SELECT seq FROM sqlite_sequence WHERE name = ?", std::string(table));
      if (seq && !seq->is_null()) max_id = std::max(max_id, seq->as_int());
    }
    return max_id + 1;
  }

  void create_epics(std::size_t pi, std::set<std::string>& used_names) {
    // The reference stays good through the calls below: they append to epics_ and tasks_, not to
    // projects_.
    GProject& gp = projects_[pi];
    const Date pstart = *gp.row.start_date;
    const Date pend = *gp.row.end_date;
    const long long pdays = pend - pstart;
    const auto n_epics = static_cast<std::size_t>(rng_.range(2, 5));
    std::vector<std::string> available;
    for (const auto& n : kEpicNames)
      if (!used_names.count(n)) available.push_back(n);
    // Falls back to the full catalogue when too few unused names are left, so that the sample has
    // enough to draw from; names may then repeat across projects.
    if (available.size() < n_epics) available = kEpicNames;
    auto epic_names = rng_.sample(available, n_epics);
    for (const auto& n : epic_names) used_names.insert(n);
    for (std::size_t j = 0; j < n_epics; ++j) {
      GEpic ge;
      ge.project = pi;
      auto& e = ge.row;
      e.id = epic_id_++;
      e.project_id = gp.row.id;
      e.name = epic_names[j];
      e.color = std::string(kEpicColors[j % kEpicColors.size()]);
      e.sort_order = static_cast<std::int64_t>(j);
      // The epic starts in the first third of the project and lasts from 30 days to two thirds of
      // it, cut at the project's end. For a project of 150 days that is a start 0 to 50 days in
      // and a length of 30 to 100. The floor of 31 keeps the bounds in order for a short project.
      Date es = pstart + rng_.range(0, pdays / 3);
      Date ee = std::min(es + rng_.range(30, std::max<long long>(31, 2 * pdays / 3)), pend);
      if (ee <= es) ee = es + 14;
      e.start_date = es;
      e.end_date = ee;
      // Taken before the push, so the current size is the position the epic is about to get.
      gp.epics.push_back(epics_.size());
      epics_.push_back(std::move(ge));
      create_issues(epics_.size() - 1);
    }
    // Runs once the project's epics have their stories: the links compare build stories between
    // epics, and the milestone collects the final stories of them all.
    link_across_epics(pi);
    create_milestone(pi);
  }

  // Gives the task its id, project and place, and returns that place. Ids rise with the position,
  // and index_ leads back from one to the other. The push may move the vector's storage, so a
  // reference into tasks_ must not be held across this call. Without an epic the task belongs to
  // the project alone, as the milestone does.
  std::size_t add_task(model::Task row, std::size_t project, std::optional<std::size_t> epic) {
    row.id = task_id_++;
    row.project_id = projects_[project].row.id;
    GTask t;
    t.row = std::move(row);
    t.project = project;
    tasks_.push_back(std::move(t));
    std::size_t idx = tasks_.size() - 1;
    index_[tasks_[idx].row.id] = idx;
    if (epic) epics_[*epic].tasks.push_back(idx);
    return idx;
  }

  void create_issues(std::size_t ei) {
    // These two references survive add_task, which grows tasks_ and the lists inside an epic but
    // not epics_ or projects_.
    GEpic& ge = epics_[ei];
    GProject& gp = projects_[ge.project];
    const Date es = *ge.row.start_date;
    const Date ee = *ge.row.end_date;
    const long long edays = ee - es;
    const auto n_issues = rng_.range(4, 8);
    // Half the issues plus one, held between 3 and 5; the remainder is one bug and plain tasks.
    // Four issues give 3 stories, no task and a bug; eight give 5 stories, 2 tasks and a bug.
    const int n_stories = static_cast<int>(std::min<std::int64_t>(5, std::max<std::int64_t>(3, n_issues / 2 + 1)));
    const auto n_tasks = n_issues - n_stories - 1;
    std::int64_t sort = 0;

    // Stories in stages.
    const auto stages = stage_layout(n_stories);
    // The stories of an epic share one object so they read as one piece of work. The second object
    // names the parallel story of a stage with two.
    const std::string component = rng_.choice(kTaskObjects);
    std::string second;
    do {
      second = rng_.choice(kTaskObjects);
    } while (second == component);
    ge.component = component;
    Date cursor = ww::roll_to_workday(es);
    // At least one workday per stage, even if the epic is too short for that; the stories may then
    // run past the epic's drawn end.
    const long long span = std::max<long long>(static_cast<long long>(stages.size()), ww::workday_count(cursor, ee));
    std::vector<double> weights;
    double total = 0.0;
    for (const auto& stage : stages) {
      // Stories that share a stage have the same phase, so the first one stands for the stage. The
      // factor of 0.8 to 1.25 keeps epics from having identical proportions.
      weights.push_back(phase_weight(stage.front()) * rng_.uniform(0.8, 1.25));
      total += weights.back();
    }
    std::vector<long long> lengths;
    long long sum = 0;
    for (double w : weights) {
      // Cuts to whole days but gives each stage at least one. With 12 workdays and plain weights
      // 3, 5 and 3 the shares are 3, 5 and 3, and the day left over stays unused.
      lengths.push_back(std::max<long long>(1, static_cast<long long>(static_cast<double>(span) * w / total)));
      sum += lengths.back();
    }
    // Raising small shares to one day can push the sum over the span. The excess is taken from the
    // longest stage, one day at a time, and stops when no stage can give more.
    while (sum > span) {
      auto largest = std::max_element(lengths.begin(), lengths.end());
      if (*largest <= 1) break;
      --*largest;
      --sum;
    }
    // Ids of the stage before. Each story of the next stage depends on all of them, so both
    // parallel builds must end before the test or release; the first stage gets an empty text.
    std::vector<std::int64_t> previous;
    for (std::size_t k = 0; k < stages.size(); ++k) {
      const long long len = lengths[k];
      const Date stage_end = ww::advance_workdays(cursor, len);
      std::vector<std::int64_t> current;
      for (std::size_t ph = 0; ph < stages[k].size(); ++ph) {
        const Phase phase = stages[k][ph];
        const std::string& tmpl = rng_.choice(phase_templates(phase));
        Date end = stage_end;
        // A parallel story may end earlier than its stage. With len = 8 and r = 0.5 it gets 8 - 1
        // - 2 = 5 workdays. Asking for more than two days keeps the result at 1 or above.
        if (ph > 0 && len > 2) {
          double r = rng_.unit();
          end = ww::advance_workdays(cursor, len - 1 - static_cast<long long>(r * (static_cast<double>(len) / 2.0)));
        }
        model::Task t;
        t.epic_id = ge.row.id;
        t.name = fill(tmpl, ph == 0 ? component : second);
        t.task_type = std::string("story");
        t.start_date = cursor;
        t.end_date = end;
        t.progress = progress_for(rng_, cursor, end, anchor_);
        t.dependencies = join_ids(previous);
        t.sort_order = sort++;
        std::size_t idx = add_task(std::move(t), ge.project, ei);
        tasks_[idx].story = true;
        tasks_[idx].phase = phase;
        tasks_[idx].final_stage = k + 1 == stages.size();
        if (phase == Phase::Build) {
          ge.build_stories.push_back(idx);
          // Kept per epic for links inside the project and per project for links between projects.
          gp.build_stories.push_back(idx);
        }
        if (tasks_[idx].final_stage) gp.final_stories.push_back(idx);
        current.push_back(tasks_[idx].row.id);
      }
      previous = std::move(current);
      // The next stage starts after the stage's full length, not after the end of a shortened
      // parallel story, so the dependencies just written hold from the start.
      cursor = ww::next_workday(stage_end);
    }

    // Tasks and the bug, in drawn order.
    std::vector<std::string> types(static_cast<std::size_t>(std::max<std::int64_t>(0, n_tasks)), "task");
    types.push_back("bug");
    rng_.shuffle(types);
    for (const auto& type : types) {
      // Starts no later than seven days before the epic's end, or on its first day if the epic is
      // shorter than that.
      Date start = es + rng_.range(0, std::max<long long>(0, edays - 7));
      Date end = std::min(start + rng_.range(3, 21), ee);
      if (end <= start) end = start + 1;
      // Issues sit on workdays like everything the scheduler writes.
      start = ww::roll_to_workday(start);
      // Moving the start forward and the end back can make them cross. A range from Saturday to
      // Sunday becomes a start on Monday and an end on Friday; the maximum turns it into a one-day
      // issue on Monday.
      end = std::max(start, roll_back(end));
      model::Task t;
      t.epic_id = ge.row.id;
      t.name = rng_.choice(kTaskVerbs) + " " + rng_.choice(kTaskObjects);
      t.task_type = type;
      t.start_date = start;
      t.end_date = end;
      t.progress = progress_for(rng_, start, end, anchor_);
      t.sort_order = sort++;
      add_task(std::move(t), ge.project, ei);
    }
  }

  // Each epic's first build story may wait for a build story of another epic of the project.
  void link_across_epics(std::size_t pi) {
    GProject& gp = projects_[pi];
    std::vector<std::size_t> order;
    for (auto ei : gp.epics)
      if (!epics_[ei].build_stories.empty()) order.push_back(ei);
    // Epics whose first build story starts earliest are linked first, with the id deciding ties so
    // that the result is the same on each run. The order matters because the project stops after
    // two links.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const auto& ta = tasks_[epics_[a].build_stories.front()].row;
      const auto& tb = tasks_[epics_[b].build_stories.front()].row;
      return std::tie(ta.start_date, epics_[a].row.id) < std::tie(tb.start_date, epics_[b].row.id);
    });
    int links = 0;
    for (auto ei : order) {
      if (links >= 2) break;
      GTask& first = tasks_[epics_[ei].build_stories.front()];
      std::optional<std::size_t> best;
      for (auto other : gp.epics) {
        if (other == ei) continue;
        for (auto ci : epics_[other].build_stories) {
          const auto& c = tasks_[ci].row;
          // A candidate must end early enough for the story to start on the next workday. The link
          // therefore holds with the dates as drawn, and since it points back in time it cannot
          // close a cycle.
          if (ww::next_workday(c.end_date) > first.row.start_date) continue;
          // Among the candidates the latest end wins, then the higher id: the closest predecessor
          // makes the most believable wait.
          if (!best || std::tie(c.end_date, c.id) > std::tie(tasks_[*best].row.end_date, tasks_[*best].row.id))
            best = ci;
        }
      }
      if (!best) continue;
      add_dependency(first, tasks_[*best].row.id);
      ++links;
    }
  }

  // Adds to the existing predecessors and does nothing if the id is already there. The task is
  // noted in linked_ so that insert_epics_and_tasks runs the dependency check on it.
  void add_dependency(GTask& t, std::int64_t pred) {
    auto ids = scheduling::parse_dependency_ids(t.row.dependencies.value_or(""));
    if (std::find(ids.begin(), ids.end(), pred) != ids.end()) return;
    ids.push_back(pred);
    t.row.dependencies = join_ids(ids);
    linked_.insert(t.row.id);
  }

  void create_milestone(std::size_t pi) {
    GProject& gp = projects_[pi];
    const Date pend = *gp.row.end_date;
    // A milestone is one day: its end is its start (the rule every apply of a document keeps).
    Date start = ww::roll_to_workday(pend - 3);
    model::Task t;
    t.name = gp.row.name + " -- Go-Live Milestone";
    t.task_type = std::string("milestone");
    t.start_date = start;
    t.end_date = start;
    t.progress = 0.0;
    // Places the milestone after the stories, tasks and bugs, whose sort order starts at 0 in each
    // epic, and before the subtasks, which start at 1001.
    t.sort_order = 999;
    std::size_t idx = add_task(std::move(t), pi, std::nullopt);
    gp.milestone = idx;
    // A final story that ends too late for the milestone is left out, so the new links do not ask
    // the scheduler to move the milestone.
    for (auto si : gp.final_stories)
      if (ww::next_workday(tasks_[si].row.end_date) <= start) add_dependency(tasks_[idx], tasks_[si].row.id);
  }

  void create_subtasks() {
    // Fixed before the first subtask is added, so the loop visits the level-0 issues alone and
    // subtasks do not get subtasks of their own. Milestones are among the parents and have no epic
    // to pass on.
    const std::size_t level0 = tasks_.size();
    std::int64_t running = 0;
    std::vector<std::optional<std::size_t>> epic_of(level0);
    for (std::size_t ei = 0; ei < epics_.size(); ++ei)
      for (auto ti : epics_[ei].tasks) epic_of[ti] = ei;
    for (std::size_t pi = 0; pi < level0; ++pi) {
      // About three in ten issues get subtasks, and of those four in five get a single one.
      if (!rng_.chance(0.3)) continue;
      const auto n = rng_.chance(0.2) ? rng_.range(2, 4) : 1;
      for (std::int64_t k = 0; k < n; ++k) {
        // A copy, because add_task at the end of the loop body may move the storage of tasks_.
        const model::Task parent = tasks_[pi].row;
        const Date proj_end = *projects_[tasks_[pi].project].row.end_date;
        const long long pdays = parent.end_date - parent.start_date;
        model::Task t;
        t.name = rng_.choice(kSubtaskVerbs) + " " + rng_.choice(kTaskObjects);
        // Adding one day to the length lets the last day of the parent be drawn as a start as
        // well.
        Date start = parent.start_date + static_cast<long long>(rng_.unit() * static_cast<double>(pdays + 1));
        // Lasts one day plus up to a third of the parent's length, cut at the parent's end. The
        // steps below also cut it at the project's end and keep it from ending before it starts.
        Date end = std::min(
            start + 1 + static_cast<long long>(rng_.unit() * std::max(1.0, static_cast<double>(pdays) / 3.0)),
            parent.end_date);
        if (end < start) end = start + 1;
        end = std::min(end, proj_end);
        end = std::max(end, start);
        start = ww::roll_to_workday(start);
        // Rolling forward to a workday may lead past the parent's end; the start then goes back to
        // the last workday inside.
        if (start > parent.end_date) start = roll_back(parent.end_date);
        end = std::max(start, roll_back(end));
        t.task_type = std::string("subtask");
        t.parent_id = parent.id;
        t.epic_id = parent.epic_id;
        t.start_date = start;
        t.end_date = end;
        t.progress = progress_for(rng_, start, end, anchor_);
        // Counts on across the whole scenario, so no two subtasks share a sort order.
        t.sort_order = 1000 + ++running;
        add_task(std::move(t), tasks_[pi].project, epic_of[pi]);
      }
    }
  }

  // Its own generator, so the other steps' draws do not shift it.
  void draw_estimates() {
    DemoRandom rng(kEstimateSeed);
    static const std::vector<double> small = {0.5, 1.0, 1.5, 2.0, 3.0};
    for (auto& t : tasks_) {
      const std::string type = t.row.task_type.value_or("task");
      // Leaves without a draw; a milestone takes no effort, and without an estimate derive_plan
      // gives it none.
      if (type == "milestone") continue;
      if (type == "subtask") {
        if (rng.chance(0.4)) t.row.estimated_pd = rng.choice(small);
        continue;
      }
      if (!rng.chance(0.7)) continue;
      double raw = static_cast<double>(weekdays_in(t.row.start_date, t.row.end_date)) * rng.uniform(0.5, 1.2);
      // Rounds to half days with half a day as the least. Ten weekdays at a factor of 0.83 are
      // 8.3, doubled 16.6, rounded 17, which gives 8.5.
      t.row.estimated_pd = std::max(0.5, std::nearbyint(raw * 2.0) / 2.0);
    }
  }

  // Its own generator; every one of in_progress, done and blocked occurs in each set.
  void draw_status_and_priority() {
    DemoRandom rng(kStatusSeed);
    static const std::vector<std::string> priorities = {"low", "medium", "high", "critical"};
    static const std::vector<double> weights = {25, 45, 20, 10};
    auto draw = [&](std::string& status, std::string& priority) {
      double r = rng.unit();
      // One draw cut into bands: 10 percent in progress, 6 percent done, 4 percent blocked, 80
      // percent new. A draw of 0.12 is done.
      status = r < 0.1 ? "in_progress" : r < 0.16 ? "done" : r < 0.2 ? "blocked" : "new";
      priority = priorities[rng.weighted(weights)];
    };
    auto complete = [](std::vector<std::string*> statuses) {
      for (const char* wanted : {"in_progress", "done", "blocked"}) {
        bool seen = std::any_of(statuses.begin(), statuses.end(), [&](auto* s) { return *s == wanted; });
        if (seen) continue;
        // Fills a missing status by changing the last row that is still "new". Taking new rows
        // alone keeps a status that was already found from being lost again. If no row is new,
        // nothing changes.
        for (auto it = statuses.rbegin(); it != statuses.rend(); ++it) {
          if (**it == "new") {
            **it = wanted;
            break;
          }
        }
      }
    };
    // Pointers into tasks_, good because nothing is added to it while they are in use. The same
    // goes for the epics below.
    std::vector<std::string*> task_statuses;
    for (auto& t : tasks_) {
      draw(t.row.status, t.row.priority);
      task_statuses.push_back(&t.row.status);
    }
    complete(task_statuses);
    std::vector<std::string*> epic_statuses;
    for (auto& e : epics_) {
      draw(e.row.status, e.row.priority);
      epic_statuses.push_back(&e.row.status);
    }
    complete(epic_statuses);
  }

  // At most two links between projects, one build story each.
  void link_across_projects() {
    int links = 0;
    for (std::size_t pi = 0; pi < projects_.size() && links < 2; ++pi) {
      // Sorted in a copy, so the project's own list stays in the order of creation.
      auto builds = projects_[pi].build_stories;
      std::sort(builds.begin(), builds.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(tasks_[a].row.start_date, tasks_[a].row.id) < std::tie(tasks_[b].row.start_date, tasks_[b].row.id);
      });
      // The earliest build story with a fitting predecessor gets the link; the break then ends the
      // search for this project.
      for (auto bi : builds) {
        std::optional<std::size_t> best;
        for (std::size_t pj = 0; pj < projects_.size(); ++pj) {
          if (pj == pi) continue;
          for (auto fi : projects_[pj].final_stories) {
            const auto& f = tasks_[fi].row;
            // The same condition as inside a project: a final story of another project that ends
            // in time, so the link moves nothing by itself.
            if (ww::next_workday(f.end_date) > tasks_[bi].row.start_date) continue;
            if (!best || std::tie(f.end_date, f.id) > std::tie(tasks_[*best].row.end_date, tasks_[*best].row.id))
              best = fi;
          }
        }
        if (!best) continue;
        add_dependency(tasks_[bi], tasks_[*best].row.id);
        ++links;
        break;
      }
    }
  }

  void insert_epics_and_tasks() {
    // Epics go in first because tasks carry their epic's id. Tasks follow in the order of the
    // vector, in which a parent stands before its subtasks.
    for (auto& e : epics_) model::Epic::mapping().insert(s_, e.row);
    for (auto& t : tasks_) model::Task::mapping().insert(s_, t.row);
    // The links beyond a story chain pass the same checks as a user's edit.
    for (auto id : linked_) {
      // Checked after the inserts, since a link may name a task that comes later in the vector. A
      // refusal is not caught here and ends the build.
      const auto& t = tasks_[index_.at(id)].row;
      planning::validate_task_dependencies(s_, t.id, t.dependencies, scenario_.id);
    }
  }

  void link_epics() {
    std::vector<std::size_t> candidates;
    for (std::size_t pi = 0; pi < projects_.size(); ++pi)
      if (projects_[pi].epics.size() >= 2) candidates.push_back(pi);
    // Shuffled before the cut, so which three projects get a link inside is drawn and not given by
    // their order.
    rng_.shuffle(candidates);
    if (candidates.size() > 3) candidates.resize(3);
    for (auto pi : candidates) {
      const auto& list = projects_[pi].epics;
      // The epic with the earliest start becomes the predecessor, and one of those that start
      // strictly later is drawn as its successor.
      std::optional<std::size_t> first;
      for (auto ei : list) {
        const auto& e = epics_[ei].row;
        if (!e.start_date) continue;
        if (!first || std::tie(*e.start_date, e.id) < std::tie(*epics_[*first].row.start_date, epics_[*first].row.id))
          first = ei;
      }
      if (!first) continue;
      std::vector<std::size_t> later;
      for (auto ei : list)
        if (epics_[ei].row.start_date && *epics_[ei].row.start_date > *epics_[*first].row.start_date) later.push_back(ei);
      if (later.empty()) continue;
      try_epic_link(*first, rng_.choice(later));
    }
    std::vector<std::size_t> dated;
    for (std::size_t ei = 0; ei < epics_.size(); ++ei)
      if (epics_[ei].row.start_date) dated.push_back(ei);
    if (dated.size() < 2) return;
    // Draws pairs until one link between two projects is accepted. The limit ends the search when
    // no pair fits, and the scenario then goes without such a link.
    for (int attempt = 0; attempt < 50; ++attempt) {
      auto a = rng_.choice(dated);
      auto b = rng_.choice(dated);
      if (epics_[a].project == epics_[b].project) continue;
      if (!(*epics_[a].row.start_date < *epics_[b].row.start_date)) continue;
      auto deps = scheduling::parse_dependency_ids(epics_[b].row.dependencies.value_or(""));
      if (std::find(deps.begin(), deps.end(), epics_[a].row.id) != deps.end()) continue;
      if (try_epic_link(a, b)) break;
    }
  }

  bool try_epic_link(std::size_t pred, std::size_t succ) {
    auto& e = epics_[succ].row;
    auto ids = scheduling::parse_dependency_ids(e.dependencies.value_or(""));
    if (std::find(ids.begin(), ids.end(), epics_[pred].row.id) != ids.end()) return false;
    ids.push_back(epics_[pred].row.id);
    std::string text;
    try {
      // The check returns the text to store, which is used in place of the one built here. It
      // works on stored rows, so it must follow insert_epics_and_tasks.
      text = planning::validate_dependencies(s_, e.id, join_ids(ids), scenario_.id);
    } catch (const core::Error& err) {
      // Errors of another kind, such as a database failure, must end the build and not pass for a
      // refused link.
      if (err.kind() != core::ErrorKind::BadRequest) throw;
      return false;  // refused like a user's edit would be: no link
    }
    e.dependencies = text;
    // Written to the row in memory and to the database together, since align_weeks and schedule()
    // read the copy in memory.
    model::epics::set_dependencies(s_, e.id, text);
    return true;
  }

  // Epics that start before a predecessor ends move, with their tasks, by whole weeks.
  bool align_weeks() {
    std::map<std::int64_t, std::size_t> epic_index;
    for (std::size_t ei = 0; ei < epics_.size(); ++ei) epic_index[epics_[ei].row.id] = ei;
    std::set<std::size_t> moved_epics;
    std::set<std::size_t> moved_tasks;
    // Moving one epic can make it overrun its own successor, so the sweep repeats until nothing
    // moves. The number of sweeps is bounded by the number of epics plus one, which lets a shift
    // travel down the longest chain.
    for (std::size_t pass = 0; pass < epics_.size() + 1; ++pass) {
      bool moved = false;
      for (std::size_t ei = 0; ei < epics_.size(); ++ei) {
        auto& e = epics_[ei].row;
        if (!e.start_date) continue;
        std::optional<Date> latest;
        for (auto pid : scheduling::parse_dependency_ids(e.dependencies.value_or(""))) {
          auto it = epic_index.find(pid);
          if (it == epic_index.end()) continue;
          const auto& p = epics_[it->second].row;
          if (p.end_date && (!latest || *p.end_date > *latest)) latest = p.end_date;
        }
        // A start on the very day the predecessor ends is accepted here; moving anything finer is
        // left to the scheduler.
        if (!latest || !(*e.start_date < *latest)) continue;
        const long long gap = *latest - *e.start_date;
        // Rounds the gap up to full weeks: 1 to 7 days move by 7, 8 days by 14. Whole weeks keep
        // each date on its weekday, so an issue does not slide onto a weekend.
        const long long days = 7 * ((gap + 6) / 7);
        e.start_date = *e.start_date + days;
        if (e.end_date) e.end_date = *e.end_date + days;
        for (auto ti : epics_[ei].tasks) {
          tasks_[ti].row.start_date = tasks_[ti].row.start_date + days;
          tasks_[ti].row.end_date = tasks_[ti].row.end_date + days;
          moved_tasks.insert(ti);
        }
        moved_epics.insert(ei);
        moved = true;
      }
      if (!moved) break;
    }
    // The database is written once per moved row after the sweeps, with the final dates.
    for (auto ei : moved_epics) model::epics::set_dates(s_, epics_[ei].row.id, epics_[ei].row.start_date, epics_[ei].row.end_date);
    for (auto ti : moved_tasks) model::tasks::set_dates(s_, tasks_[ti].row.id, tasks_[ti].row.start_date, tasks_[ti].row.end_date);
    // Tells settle_epic_links whether the scheduler has to run again.
    return !moved_epics.empty();
  }

  // The task pass and the envelopes can stretch a predecessor epic past the start of its
  // successor; the same whole-week alignment and passes run again until the epic links hold.
  void settle_epic_links() {
    // The limit stops the rounds if alignment and scheduling keep undoing each other.
    for (int round = 0; round < 20; ++round) {
      // align_weeks judges the dates in memory, and the scheduler and the envelopes have changed
      // those in the database.
      reload();
      if (!align_weeks()) return;
      scheduling::apply_for_all_tasks(s_, scenario_.id);
      envelopes();
    }
    // After the last round the memory is behind again, and the steps that follow read their dates
    // from it.
    reload();
  }

  void envelopes() {
    for (const auto& gp : projects_) {
      // The project comes after its epics, so that its pass meets their stored dates.
      for (auto ei : gp.epics) scheduling::apply_envelope_for_epic(s_, epics_[ei].row.id);
      scheduling::apply_envelope_for_project(s_, gp.row.id);
    }
  }

  void schedule() {
    // An epic that an earlier call already shifted is not started from again. Epics without
    // predecessors are skipped too.
    std::set<std::int64_t> visited;
    for (const auto& ge : epics_) {
      const auto& e = ge.row;
      if (scheduling::parse_dependency_ids(e.dependencies.value_or("")).empty()) continue;
      if (visited.count(e.id)) continue;
      visited.insert(e.id);
      auto result = scheduling::apply_for_epic(s_, e.id);
      for (const auto& shift : result.epic_shifts) visited.insert(shift.epic_id);
    }
    scheduling::apply_for_all_tasks(s_, scenario_.id);
    envelopes();
  }

  void reload() {
    for (auto& t : model::tasks::of_scenario(s_, scenario_.id)) {
      // The row is replaced in place, so positions held by epics and projects stay valid. A task
      // that was not planned here is passed over, while an unknown epic or project would throw
      // from at().
      auto it = index_.find(t.id);
      if (it != index_.end()) tasks_[it->second].row = std::move(t);
    }
    std::map<std::int64_t, std::size_t> epic_index;
    for (std::size_t ei = 0; ei < epics_.size(); ++ei) epic_index[epics_[ei].row.id] = ei;
    for (auto& e : model::epics::of_scenario(s_, scenario_.id)) epics_[epic_index.at(e.id)].row = std::move(e);
    std::map<std::int64_t, std::size_t> project_index;
    for (std::size_t pi = 0; pi < projects_.size(); ++pi) project_index[projects_[pi].row.id] = pi;
    for (auto& p : model::projects::of_scenario(s_, scenario_.id)) projects_[project_index.at(p.id)].row = std::move(p);
  }

  void assign() {
    static const std::vector<double> allocations = {30, 50, 60, 80, 100};
    std::vector<std::vector<std::size_t>> tasks_of(projects_.size());
    // Includes milestones and subtasks, so people can be assigned to those too.
    for (std::size_t ti = 0; ti < tasks_.size(); ++ti) tasks_of[tasks_[ti].project].push_back(ti);
    std::vector<std::size_t> project_ids(projects_.size());
    for (std::size_t pi = 0; pi < projects_.size(); ++pi) project_ids[pi] = pi;
    // Allows one assignment per task and person.
    std::set<std::pair<std::int64_t, std::int64_t>> pairs;
    assignees_.assign(tasks_.size(), {});
    for (std::size_t i = 0; i < employees_.size(); ++i) {
      // Three groups of employees: the first 12 work in one to three projects, the next 5 in one
      // or two, and the last 3 in three to five. book_issue_actuals uses the same borders of 12
      // and 17.
      std::int64_t k = i < 12 ? rng_.range(1, 3) : i < 17 ? rng_.range(1, 2) : rng_.range(3, std::min(5, 6));
      auto chosen = rng_.sample(project_ids, static_cast<std::size_t>(k));
      for (auto pi : chosen) {
        const auto n = static_cast<std::int64_t>(tasks_of[pi].size());
        // Between a quarter and half of the project's tasks, but at least one. With 30 tasks that
        // is 7 to 15.
        auto m = rng_.range(std::max<std::int64_t>(1, n / 4), std::max<std::int64_t>(1, n / 2));
        for (auto ti : rng_.sample(tasks_of[pi], static_cast<std::size_t>(m))) {
          const double allocation = rng_.choice(allocations);
          if (!pairs.emplace(tasks_[ti].row.id, employees_[i].id).second) continue;
          model::Assignment a;
          a.task_id = tasks_[ti].row.id;
          a.employee_id = employees_[i].id;
          a.allocation = allocation;
          model::Assignment::mapping().insert(s_, a);
          // Kept in the order of insertion; derive_plan reads the list, and the risk note takes
          // its first entry as the owner.
          assignees_[ti].push_back(a.employee_id);
          ++assignment_count_;
        }
      }
    }
  }

  // Absences do not exist yet, so the plain kernel is the whole derivation.
  void derive_plan() {
    std::map<std::int64_t, scheduling::effort::Contribution> merged;
    contributions_.assign(tasks_.size(), {});
    const calendar::IntervalMap no_absences;
    for (std::size_t ti = 0; ti < tasks_.size(); ++ti) {
      const auto& t = tasks_[ti].row;
      // Effort needs both people and an estimate. Otherwise the task's entry stays empty, and
      // book_issue_actuals books nothing on it.
      if (assignees_[ti].empty() || !t.estimated_pd) continue;
      contributions_[ti] = scheduling::effort::contribution_for_range(t.start_date, t.end_date, t.estimated_pd,
                                                                      assignees_[ti], no_absences);
      auto& cells = merged[t.project_id];
      for (const auto& [key, pd] : contributions_[ti]) cells[key] += pd;
    }
    for (auto& [project_id, cells] : merged) {
      // Rounded after summing, so small parts do not get lost: three times 0.333 gives 1.00, while
      // rounding each part first would give 0.99. The values per task in contributions_ stay
      // unrounded.
      for (auto& [key, pd] : cells) pd = core::round_half_even(pd, 2);
      // The empty set stands for the contribution before the change, as nothing was planned for
      // these projects yet.
      scheduling::effort::apply_contribution_change(s_, project_id, {}, cells);
    }
  }

  void book_issue_actuals() {
    std::map<std::int64_t, double> factor;
    for (std::size_t i = 0; i < employees_.size(); ++i) {
      // How each group books against its plan: the first 12 close to it, the next 5 well below,
      // the last 3 above. The factor is drawn once per person, so it is the same in all their
      // months.
      double lo = i < 12 ? 0.85 : i < 17 ? 0.55 : 1.1;
      double hi = i < 12 ? 1.1 : i < 17 ? 0.85 : 1.35;
      factor[employees_[i].id] = rng_.uniform(lo, hi);
    }
    const core::Month now = anchor_.month_of();
    std::set<std::int64_t> touched;
    for (std::size_t ti = 0; ti < tasks_.size(); ++ti) {
      for (const auto& [key, plan] : contributions_[ti]) {
        if (plan <= 0) continue;
        const auto& [employee, year, month] = key;
        const core::Month m{year, month};
        // Months after the anchor's month have no actuals yet.
        if (now < m) continue;
        // The current month is only partly worked, so 30 to 60 percent of its plan is booked. A
        // plan of 4 days with a factor of 1.1 gives 4.40 in a past month, and 2.20 in the current
        // one at a share of 0.5.
        const double share = m == now ? rng_.uniform(0.3, 0.6) : 1.0;
        const double pd = core::round_half_even(plan * share * factor.at(employee), 2);
        // Tested after rounding as well, since a tiny share can become 0.00 and should leave no
        // row.
        if (pd <= 0) continue;
        model::TaskActual a;
        a.task_id = tasks_[ti].row.id;
        a.employee_id = employee;
        a.year = year;
        a.month = month;
        a.pd = pd;
        model::TaskActual::mapping().insert(s_, a);
        touched.insert(tasks_[ti].row.project_id);
      }
    }
    // Once per project after its rows are in, so the totals are not worked out anew for each
    // booking.
    for (auto pid : touched) scheduling::effort::recompute_project_issue_actuals(s_, pid);
  }

  // Three budget states: under, over and none.
  void set_budgets() {
    auto costs = planning::costs_by_project(s_, scenario_.id);
    for (std::size_t pi = 0; pi < projects_.size(); ++pi) {
      auto& p = projects_[pi].row;
      auto it = costs.find(p.id);
      // A project without an entry counts as zero cost and ends up without a budget.
      const double plan = it == costs.end() ? 0.0 : it->second.plan_cost;
      const double actual = it == costs.end() ? 0.0 : it->second.ist_cost;
      std::optional<double> budget;
      // A quarter above the higher of plan and actual, rounded up to 5000, so the project stays
      // under it: 42000 gives 52500 and then 55000.
      if (pi % 3 == 0) {
        const double m = std::max(plan, actual);
        if (m > 5000) budget = std::ceil(m * 1.25 / 5000.0) * 5000.0;
      } else if (pi % 3 == 1) {
        // At most 80 percent of what was spent, rounded down to 5000, so the project is over it:
        // 42000 gives 33600 and then 30000. Below 5000 no budget is set.
        const double b = std::floor(actual * 0.8 / 5000.0) * 5000.0;
        if (b >= 5000) budget = b;
      }
      if (!budget) continue;
      p.budget = budget;
      model::Project::mapping().update(s_, p);
    }
  }

  // Notes through the notes service, so their mentions are reconciled like a user's.
  void write_notes() {
    DemoRandom rng(kNotesSeed);
    for (std::size_t i = 0; i < projects_.size(); ++i) write_project_notes(rng, i);
  }

  // Returns a pointer into employees_, which no longer grows once notes are written, or null for
  // an unknown id.
  const model::Employee* employee(std::int64_t id) const {
    for (const auto& e : employees_)
      if (e.id == id) return &e;
    return nullptr;
  }

  std::string label_name(std::int64_t id) const {
    for (const auto* list : {&function_labels_, &priority_labels_, &portfolio_labels_})
      for (const auto& l : *list)
        if (l.id == id) return l.name;
    return {};
  }

  void write_project_notes(DemoRandom& rng, std::size_t i) {
    ProjectNotes project(*this, rng, i);
    project.meeting_on_first_epic();
    // The drawn issue is passed on to extras(), which picks a different one for its decision. The
    // calls share one generator, so changing their order changes the notes.
    auto risk_task = project.risk_on_an_issue();
    project.decision();
    project.general();
    project.extras(risk_task);
  }

  // The notes of one project, written in the order their draws come from the notes generator.
  struct ProjectNotes {
    using Mention = notes::Mention;

    ProjectNotes(Builder& owner, DemoRandom& generator, std::size_t index)
        : builder(owner), rng(generator), i(index), gp(owner.projects_[index]), p(gp.row), pstart(*p.start_date),
          pend(*p.end_date) {
      // The people: the manager, then the first assignees met in the project's issues.
      auto add_person = [&](std::int64_t id) {
        // Three people at most, without repeats and in the order found, so person(0) is the
        // manager where there is one.
        if (people.size() >= 3) return;
        for (auto* e : people)
          if (e->id == id) return;
        if (const auto* e = builder.employee(id)) people.push_back(e);
      };
      if (p.manager_id) add_person(*p.manager_id);
      for (std::size_t ti = 0; ti < builder.tasks_.size(); ++ti) {
        if (builder.tasks_[ti].project != i) continue;
        for (auto e : builder.assignees_[ti]) add_person(e);
        // Level-0 issues of the project, the milestone included; users of the list that do not
        // want it must leave it out themselves.
        if (builder.tasks_[ti].row.task_type != "subtask") level0.push_back(ti);
      }
      // These pointers lead into the Builder's vectors, so nothing may be added to them while this
      // object lives.
      first_epic = gp.epics.empty() ? nullptr : &builder.epics_[gp.epics.front()];
      milestone = gp.milestone ? &builder.tasks_[*gp.milestone] : nullptr;
    }

    Date clamp(Date d) const { return std::clamp(d, pstart, pend); }
    // The draw takes place before the clamp. For a project that starts after the anchor, a range
    // that ends at the anchor puts the note on the project's first day.
    Date note_date(int lo, int hi) { return clamp(builder.anchor_ + rng.range(lo, hi)); }
    // Wraps around, so asking for the second person of a project that has just one returns the
    // first. The list must not be empty, which holds because create_projects gives every project a
    // manager.
    const model::Employee* person(std::size_t k) const { return people[k % people.size()]; }
    static Mention mention_person(const model::Employee* e) { return Mention{"employee", e->id, e->name}; }

    void meeting_on_first_epic() {
      if (first_epic) {
        notes::NoteCreate n;
        n.title = kMeetingTitles[i % 4];
        n.category = "meeting";
        n.note_date = note_date(-21, 0);
        n.epic_id = first_epic->row.id;
        const auto* a = person(0);
        const auto* b = person(1);
        // Names marked with @ in the text and the entries in n.mentions belong together: whoever
        // changes one must change the other, with the same name.
        n.body_markdown = "Attendees: @" + a->name + ", @" + b->name + ".\n\nWalked through @" + p.name +
                          " with a focus on @" + first_epic->row.name + ": scope, owners and the next milestones.";
        n.mentions = std::vector<Mention>{mention_person(a), mention_person(b), Mention{"project", p.id, p.name},
                                          Mention{"epic", first_epic->row.id, first_epic->row.name}};
        builder.add_note(p.id, n);
      }
    }

    // A risk on a drawn story, task or bug; the drawn issue, if there was one to draw.
    std::optional<std::size_t> risk_on_an_issue() {
      std::optional<std::size_t> risk_task;
      std::vector<std::size_t> issues;
      for (auto ti : level0)
        if (builder.tasks_[ti].row.task_type != "milestone") issues.push_back(ti);
      if (!issues.empty()) {
        risk_task = rng.choice(issues);
        const auto& t = builder.tasks_[*risk_task].row;
        notes::NoteCreate n;
        n.title = kRiskTitles[i % 4];
        n.category = "risk";
        n.note_date = note_date(-14, 0);
        n.task_id = t.id;
        n.risk_state = "active";
        n.impact_date = t.start_date;
        // Between 10000 and 60000 in steps of 2500.
        n.estimated_cost = 2500.0 * static_cast<double>(rng.range(4, 24));
        const std::string label = builder.label_name(gp.priority_label);
        std::vector<Mention> mentions{Mention{"task", t.id, t.name}};
        std::string body = "@" + t.name + " could slip";
        // An issue without assignees gets the same risk without the sentence about an owner.
        if (!builder.assignees_[*risk_task].empty()) {
          const auto* owner = builder.employee(builder.assignees_[*risk_task].front());
          body += ": @" + owner->name + " is the only one who knows this part";
          mentions.push_back(mention_person(owner));
        }
        body += ". Tracked under @" + label + ".";
        mentions.push_back(Mention{"label", gp.priority_label, label});
        n.body_markdown = body;
        n.mentions = mentions;
        builder.add_note(p.id, n);
      }
      // Empty when the project has no issue besides its milestone.
      return risk_task;
    }

    // A decision on the project itself.
    void decision() {
      notes::NoteCreate n;
      n.title = kDecisionTitles[i % 4];
      n.category = "decision";
      n.note_date = note_date(-30, -1);
      const auto* owner = person(0);
      std::vector<Mention> mentions;
      std::string body;
      if (milestone) {
        body = "Agreed ahead of @" + milestone->row.name + ". ";
        mentions.push_back(Mention{"milestone", milestone->row.id, milestone->row.name});
      }
      body += "Owner: @" + owner->name + ".";
      mentions.push_back(mention_person(owner));
      n.body_markdown = body;
      n.mentions = mentions;
      builder.add_note(p.id, n);
    }

    // A note without mentions.
    void general() {
      notes::NoteCreate n;
      n.title = kGeneralTitles[i % 4];
      n.category = "general";
      n.note_date = note_date(-45, 0);
      n.body_markdown = "Kept up to date by the project lead.";
      builder.add_note(p.id, n);
    }

    // The notes only some projects get, by their place in the list.
    void extras(std::optional<std::size_t> risk_task) {
      // With six projects, the even ones get this epic review and the odd ones a retrospective.
      // Projects 0 and 3 add the budget risk, 1 and 4 the decision on building, 2 and 5 the status
      // update, and 3 the go-live checklist.
      if (i % 2 == 0 && gp.epics.size() >= 2) {
        const auto& e = builder.epics_[gp.epics[1]].row;
        notes::NoteCreate n;
        n.title = "Epic review: " + e.name;
        n.category = "meeting";
        n.note_date = note_date(-10, 0);
        n.epic_id = e.id;
        const auto* a = person(0);
        n.body_markdown = "Reviewed @" + e.name + " with @" + a->name + ".";
        n.mentions = std::vector<Mention>{Mention{"epic", e.id, e.name}, mention_person(a)};
        builder.add_note(p.id, n);
      }
      if (i % 2 == 1 && !gp.epics.empty()) {
        const auto& e = builder.epics_[gp.epics.back()].row;
        notes::NoteCreate n;
        n.title = "Sprint retrospective";
        n.category = "meeting";
        n.note_date = note_date(-7, 0);
        n.epic_id = e.id;
        const auto* a = person(1);
        n.body_markdown = "What went well on @" + e.name + ", what to change next sprint. Facilitated by @" + a->name + ".";
        n.mentions = std::vector<Mention>{Mention{"epic", e.id, e.name}, mention_person(a)};
        builder.add_note(p.id, n);
      }
      if (i % 3 == 0) {
        notes::NoteCreate n;
        n.title = "Budget burn ahead of plan";
        n.category = "risk";
        n.note_date = note_date(-5, 0);
        // The first project's budget risk is the one example of an inactive risk.
        n.risk_state = i == 0 ? "inactive" : "active";
        n.impact_date = pend;
        n.estimated_cost = 5000.0 * static_cast<double>(rng.range(10, 40));
        const auto* a = person(0);
        n.body_markdown = "Spend on @" + p.name + " runs ahead of the plan; @" + a->name + " reviews the forecast.";
        n.mentions = std::vector<Mention>{Mention{"project", p.id, p.name}, mention_person(a)};
        builder.add_note(p.id, n);
      }
      if (i % 3 == 1 && level0.size() >= 2) {
        std::size_t next = level0.front();
        if (risk_task) {
          // Takes the issue after the one with the risk, so the two notes sit on different issues,
          // and wraps to the first at the end of the list.
          auto it = std::find(level0.begin(), level0.end(), *risk_task);
          next = (it == level0.end() || it + 1 == level0.end()) ? level0.front() : *(it + 1);
        }
        const auto& t = builder.tasks_[next].row;
        notes::NoteCreate n;
        n.title = "Build vs buy settled";
        n.category = "decision";
        n.note_date = note_date(-20, 0);
        n.task_id = t.id;
        const auto* a = person(0);
        n.body_markdown = "We build @" + t.name + " in-house; @" + a->name + " signed off.";
        // The following issue can be the milestone, which is mentioned under a kind of its own.
        n.mentions = std::vector<Mention>{Mention{milestone && t.id == milestone->row.id ? "milestone" : "task", t.id, t.name},
                                          mention_person(a)};
        builder.add_note(p.id, n);
      }
      if (i % 3 == 2) {
        notes::NoteCreate n;
        n.title = "Monthly status update";
        n.category = "meeting";
        n.note_date = note_date(-3, 0);
        const auto* a = person(0);
        n.body_markdown = "Status from @" + a->name +
                          ":\n\n| Area | State |\n| --- | --- |\n| Scope | stable |\n| Schedule | " +
                          p.status.value_or("on_track") + " |\n| Budget | watched |\n";
        n.mentions = std::vector<Mention>{mention_person(a)};
        builder.add_note(p.id, n);
      }
      if (i % 4 == 3 && milestone) {
        notes::NoteCreate n;
        n.title = "Go-live checklist";
        n.category = "general";
        // Uses the milestone's date and makes no draw from the generator.
        n.note_date = clamp(milestone->row.start_date);
        n.task_id = milestone->row.id;
        n.body_markdown = "Before @" + milestone->row.name + ":\n\n- [ ] Runbook reviewed\n- [ ] Rollback tested\n- [ ] Support briefed";
        n.mentions = std::vector<Mention>{Mention{"milestone", milestone->row.id, milestone->row.name}};
        builder.add_note(p.id, n);
      }
    }

    Builder& builder;
    DemoRandom& rng;
    std::size_t i;
    const GProject& gp;
    const model::Project& p;
    Date pstart;
    Date pend;
    std::vector<const model::Employee*> people;
    std::vector<std::size_t> level0;
    const GEpic* first_epic = nullptr;
    const GTask* milestone = nullptr;
  };

  void add_note(std::int64_t project_id, const notes::NoteCreate& n) {
    notes::create_note(s_, project_id, n);
    ++note_count_;
  }

  void pin_baseline_and_drift() {
    // The snapshot is taken before the first change below, so the comparison shows the drift.
    // Without the option the drift still happens, and the snapshot id stays 0.
    if (options_.baseline_snapshot) {
      snapshot_id_ = documents::create_snapshot_row(s_, scenario_.id, kBaselineName, "manual");
      documents::pin_baseline(s_, scenario_.id, snapshot_id_);
    }
    reload();

    std::map<std::int64_t, std::size_t> epic_index;
    for (std::size_t ei = 0; ei < epics_.size(); ++ei) epic_index[epics_[ei].row.id] = ei;
    std::set<std::int64_t> has_successor;
    std::set<std::int64_t> has_children;
    for (const auto& t : tasks_) {
      for (auto d : scheduling::parse_dependency_ids(t.row.dependencies.value_or(""))) has_successor.insert(d);
      if (t.row.parent_id) has_children.insert(*t.row.parent_id);
    }
    // True when the epic has both dates and they enclose its tasks. Rows are moved inside such
    // epics only, so the move does not stretch the epic as well.
    auto brackets = [&](std::size_t ei) {
      const auto& e = epics_[ei].row;
      if (!e.start_date || !e.end_date) return false;
      for (auto ti : epics_[ei].tasks)
        if (tasks_[ti].row.start_date < *e.start_date || tasks_[ti].row.end_date > *e.end_date) return false;
      return true;
    };
    // Rows that can move alone: no milestone, no predecessor, no successor, and an epic that
    // encloses its tasks. Moving one cannot push another through a dependency.
    std::vector<std::size_t> leaves;
    for (std::size_t ti = 0; ti < tasks_.size(); ++ti) {
      const auto& t = tasks_[ti].row;
      if (t.task_type == "milestone") continue;
      if (!scheduling::parse_dependency_ids(t.dependencies.value_or("")).empty() || has_successor.count(t.id)) continue;
      if (t.epic_id && !brackets(epic_index.at(*t.epic_id))) continue;
      leaves.push_back(ti);
    }
    // Sort order comes before project, so the picks spread over the projects before going deeper
    // into one. The id makes the order complete and the choice repeatable.
    std::sort(leaves.begin(), leaves.end(), [&](std::size_t a, std::size_t b) {
      const auto& x = tasks_[a].row;
      const auto& y = tasks_[b].row;
      return std::tie(x.sort_order, x.project_id, x.id) < std::tie(y.sort_order, y.project_id, y.id);
    });
    std::set<std::size_t> used;
    // The new range must stay within the project and, if there is one, the epic, so a drift does
    // not spread to their dates. A range that ends before it starts is refused, which rules out
    // shortening a task that is too short.
    auto inside = [&](std::size_t ti, Date start, Date end) {
      const auto& t = tasks_[ti].row;
      const auto& p = projects_[tasks_[ti].project].row;
      if (end < start) return false;
      if (start < *p.start_date || end > *p.end_date) return false;
      if (t.epic_id) {
        const auto& e = epics_[epic_index.at(*t.epic_id)].row;
        if (start < *e.start_date || end > *e.end_date) return false;
      }
      return true;
    };
    std::vector<std::int64_t> moved;
    // Applies a rule to the first unused row that it fits, and writes the new dates to both
    // database and memory, because later checks read the memory. Each row drifts once. The caller
    // counts the result.
    auto pick = [&](bool subtask, bool no_children, auto&& new_range) {
      for (auto ti : leaves) {
        if (used.count(ti)) continue;
        const auto& t = tasks_[ti].row;
        if ((t.task_type == "subtask") != subtask) continue;
        if (no_children && has_children.count(t.id)) continue;
        auto [start, end] = new_range(t);
        if (!inside(ti, start, end)) continue;
        used.insert(ti);
        model::tasks::set_dates(s_, t.id, start, end);
        tasks_[ti].row.start_date = start;
        tasks_[ti].row.end_date = end;
        moved.push_back(t.id);
        return;
      }
      // Ends the build, since the reported counts promise that each rule found its row.
      throw core::Error(core::ErrorKind::Internal, "demo_data: a drift rule found no eligible row");
    };
    // Three issues finish 2, 4 and 7 workdays late with the start unchanged.
    for (int n : {2, 4, 7}) {
      pick(false, false, [&](const model::Task& t) { return std::pair{t.start_date, later_workdays(t.end_date, n)}; });
      ++late_;
    }
    for (int n : {3, 5}) {
      // Two issues slip as a whole: the start moves by 3 or 5 workdays and shifted_range supplies
      // the new end.
      pick(false, false, [&](const model::Task& t) {
        auto r = scheduling::shifted_range(t.start_date, t.end_date, later_workdays(t.start_date, n));
        return std::pair{r.start, r.end};
      });
      ++late_;
    }
    for (int n : {2, 3}) {
      // Two issues finish early. Those with subtasks are left out, as a child could otherwise end
      // after its parent.
      pick(false, true, [&](const model::Task& t) { return std::pair{t.start_date, earlier_weekdays(t.end_date, n)}; });
      ++early_;
    }
    pick(true, false, [&](const model::Task& t) { return std::pair{t.start_date, later_workdays(t.end_date, 2)}; });
    ++late_;

    // One epic slips.
    std::set<std::int64_t> epic_has_successor;
    // An epic that others wait for must not slip, because the delay would pass on to them.
    for (const auto& ge : epics_)
      for (auto d : scheduling::parse_dependency_ids(ge.row.dependencies.value_or(""))) epic_has_successor.insert(d);
    std::vector<std::size_t> epic_order(epics_.size());
    for (std::size_t ei = 0; ei < epics_.size(); ++ei) epic_order[ei] = ei;
    std::sort(epic_order.begin(), epic_order.end(), [&](std::size_t a, std::size_t b) {
      return std::tie(epics_[a].row.project_id, epics_[a].row.id) < std::tie(epics_[b].row.project_id, epics_[b].row.id);
    });
    std::optional<std::int64_t> slipped;
    for (auto ei : epic_order) {
      auto& e = epics_[ei].row;
      if (epic_has_successor.count(e.id) || !brackets(ei)) continue;
      // The end alone moves, by 3 workdays and within the project, so the epic still encloses its
      // tasks and none of them has to move.
      const Date end = later_workdays(*e.end_date, 3);
      if (end > *projects_[epics_[ei].project].row.end_date) continue;
      e.end_date = end;
      model::epics::set_dates(s_, e.id, e.start_date, e.end_date);
      slipped = e.id;
      ++epic_late_;
      break;
    }
    if (!slipped) throw core::Error(core::ErrorKind::Internal, "demo_data: a drift rule found no eligible row");

    // The task added after the baseline.
    for (auto ei : epic_order) {
      const auto& e = epics_[ei].row;
      // brackets() is asked first because it also makes sure both dates are set before they are
      // read. Fourteen days leave room for the added task.
      if (!brackets(ei) || *e.end_date - *e.start_date < 14) continue;
      Date end = *e.end_date;
      while (!is_weekday(end)) end = end - 1;
      Date start = end;
      // Steps back over five weekdays: from a Friday end this reaches the Friday before. The next
      // line holds the start inside the epic.
      for (int counted = 0; counted < 5;) {
        start = start - 1;
        if (is_weekday(start)) ++counted;
      }
      start = std::max(start, *e.start_date);
      model::Task t;
      t.project_id = e.project_id;
      t.epic_id = e.id;
      t.name = kHardeningTaskName;
      t.task_type = std::string("task");
      t.start_date = start;
      t.end_date = end;
      t.progress = 0.0;
      t.estimated_pd = 4.0;
      t.status = "new";
      t.priority = "high";
      // Sorts just before the milestone's 999.
      t.sort_order = 998;
      model::Task::mapping().insert(s_, t);
      // The new task is not added to tasks_; its id goes to the final settling together with the
      // moved rows.
      moved.push_back(t.id);
      ++added_;
      break;
    }
    if (!added_) throw core::Error(core::ErrorKind::Internal, "demo_data: a drift rule found no eligible row");

    // Run once over the moved tasks and the slipped epic after the last change. The search above
    // has thrown if no epic slipped, so the value is there.
    scheduling::settle_moved_tasks(s_, moved, {*slipped}, {});
  }

  DemoCounts counts() {
    // Runs a count with the scenario id as its single bound value, so each statement passed in
    // must have exactly one placeholder.
    auto count = [&](const std::string& sql) {
      auto v = s_.query_value(sql, scenario_.id);
      return v ? v->as_int() : std::int64_t{0};
    };
    DemoCounts c;
    c.scenario_id = scenario_.id;
    c.projects = count("SELECT COUNT(*) FROM projects WHERE scenario_id = ?");
    c.employees = count("SELECT COUNT(*) FROM employees WHERE scenario_id = ?");
    c.labels = model::labels::count_in_scenario(s_, scenario_.id);
    c.epics = count("SELECT COUNT(*) FROM epics e JOIN projects p ON p.id = e.project_id WHERE p.scenario_id = ?");
    c.tasks = count("SELECT COUNT(*) FROM tasks t JOIN projects p ON p.id = t.project_id WHERE p.scenario_id = ?");
    c.subtasks = count(
        "SELECT COUNT(*) FROM tasks t JOIN projects p ON p.id = t.project_id WHERE p.scenario_id = ? AND t.task_type = "
        "'subtask'");
    c.assignments = count(
        "SELECT COUNT(*) FROM assignments a JOIN tasks t ON t.id = a.task_id JOIN projects p ON p.id = t.project_id "
        "WHERE p.scenario_id = ?");
    c.project_allocations = count(
        "SELECT COUNT(*) FROM project_allocations a JOIN projects p ON p.id = a.project_id WHERE p.scenario_id = ?");
    c.tasks_with_estimate = count(
        "SELECT COUNT(*) FROM tasks t JOIN projects p ON p.id = t.project_id WHERE p.scenario_id = ? AND "
        "t.estimated_pd IS NOT NULL");
    c.assignment_pd_rows = count(
        "SELECT COUNT(*) FROM project_allocations a JOIN projects p ON p.id = a.project_id WHERE p.scenario_id = ? "
        "AND a.assignment_pd > 0");
    // Notes and drift are counted while they are made, the figures above are read from the
    // database.
    c.project_notes = note_count_;
    c.baseline_snapshot_id = snapshot_id_;
    c.baseline_late = late_;
    c.baseline_early = early_;
    c.baseline_new = added_;
    c.baseline_epic_late = epic_late_;
    return c;
  }

  db::Session& s_;
  const Date anchor_;
  // A reference, so the request must outlive the Builder; build_demo_scenario keeps it in a local
  // for that reason.
  const DemoRequest& in_;
  const BuildOptions options_;
  DemoRandom rng_;
  model::Scenario scenario_;
  std::vector<model::Label> function_labels_, priority_labels_, portfolio_labels_;
  std::vector<model::Employee> employees_;
  // Projects, epics and tasks refer to each other by position in these three vectors. Append to
  // them, but do not sort them or remove entries.
  std::vector<GProject> projects_;
  std::vector<GEpic> epics_;
  std::vector<GTask> tasks_;
  std::map<std::int64_t, std::size_t> index_;
  std::set<std::int64_t> linked_;
  // This list and the next run parallel to tasks_, one entry per task at the same position. They
  // are sized in assign() and derive_plan(), so tasks must not be added after that.
  std::vector<std::vector<std::int64_t>> assignees_;
  std::vector<scheduling::effort::Contribution> contributions_;
  std::int64_t task_id_ = 1;
  std::int64_t epic_id_ = 1;
  std::int64_t assignment_count_ = 0;
  std::int64_t note_count_ = 0;
  std::int64_t snapshot_id_ = 0;
  std::int64_t late_ = 0, early_ = 0, added_ = 0, epic_late_ = 0;
};

// One mutex for the process, created on first use. It orders threads here; a second process is
// stopped by the index on the demo flag.
std::mutex& build_lock() {
  static std::mutex m;
  return m;
}

std::optional<model::Scenario> find_demo(db::Session& s) {
  auto rows = model::scenarios::demos(s);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

// Turns a blank name and an empty colour into absent ones, so the Builder falls back to its
// defaults. Running it twice changes nothing more, which matters because both entry points call
// it.
DemoRequest normalised(const DemoRequest& in) {
  DemoRequest out = in;
  if (out.name) {
    std::string trimmed(core::trim(*out.name));
    out.name = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
  }
  if (out.color && out.color->empty()) out.color.reset();
  return out;
}

// SQLite reports a broken unique index by its columns in the message and not always by name, so
// the text is searched when the constraint name does not match.
bool lost_single_demo_race(const db::DbError& e) {
  if (e.constraint() == kSingleDemoIndex) return true;
  return e.is_constraint() && std::string_view(e.what()).find("scenarios.is_demo") != std::string_view::npos;
}

}  // namespace

Date resolve_anchor() {
  // Fixes the day the demo is built around. An unset or empty variable means today; a value that
  // is no date is logged and also falls back to today.
  auto raw = core::env("SEED_TODAY");
  if (raw && !raw->empty()) {
    if (auto d = Date::parse(*raw)) return *d;
    kLog.warning("{}", kAnchorWarning);
  }
  return Date::today();
}

DemoCounts build_demo_scenario(db::Session& s, Date anchor, const DemoRequest& in, const BuildOptions& options) {
  // Neither begins nor commits a transaction, and does not look for an existing demo; both are up
  // to the caller.
  const DemoRequest request = normalised(in);
  Builder builder(s, anchor, request, options);
  return builder.run();
}

DemoOutcome ensure_demo_scenario(db::Session& s, const DemoRequest& raw, std::optional<Date> anchor) {
  const DemoRequest in = normalised(raw);
  // Taken before the write transaction, so a second thread waits here and then finds the finished
  // demo in place of building its own.
  std::lock_guard lock(build_lock());
  s.begin_write();
  if (auto existing = find_demo(s)) {
    // Nothing was written; the commit just ends the transaction and gives up the write lock.
    s.commit();
    return DemoOutcome{*existing, false, std::nullopt};
  }
  // Checked before the build, so a taken name is answered as a bad request and not as a constraint
  // error halfway through.
  if (in.name && model::scenarios::name_taken(s, *in.name))
    throw core::Error(core::ErrorKind::BadRequest, planning::kScenarioNameInUse);
  const Date day = anchor ? *anchor : resolve_anchor();
  try {
    DemoCounts counts = build_demo_scenario(s, day, in);
    // Inside the try block, so a constraint error raised by the commit is treated like one raised
    // during the build.
    s.commit();
    return DemoOutcome{planning::get_scenario(s, counts.scenario_id), true, counts};
  } catch (const db::DbError& e) {
    if (!lost_single_demo_race(e)) throw;
    // Discards the partly built scenario. The new transaction is needed to see the demo that the
    // other writer has committed.
    s.rollback();
    s.begin_write();
    auto winner = find_demo(s);
    // Rethrows the original database error if the other demo is gone by now.
    if (!winner) throw;
    s.commit();
    // Reported as not created and without counts, just like a demo found at the start.
    return DemoOutcome{*winner, false, std::nullopt};
  }
}

}  // namespace demo
