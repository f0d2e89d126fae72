// The scenario document on a generated scenario of 10 000 tasks in 50 projects (250 epics), 300
// employees and about 30 000 assignments over 24 months, each figure next to a floor measured in
// the same run on the same database file.
//
//   serialize   serialize_scenario of the scenario, dumped to text as a snapshot stores it; floor:
//               the same rows read by plain prepared statements and dumped as arrays of objects
//   apply       apply_data of that document over an empty scenario (rolled back, untimed); floor:
//               the same rows inserted by plain prepared statements in one transaction (rolled back)
//   clone       POST /api/scenarios/1/clone (HTTP), the copy deleted again untimed; floor: the
//               serialize floor's reads plus the apply floor's inserts, committed
//   memory      the peak RSS over the clones, the document's size, and the RSS of an idle server on
//               an empty database measured before generating
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_server.h"
#include "process_memory.h"
#include "calendar/workweek.h"
#include "core/date.h"
#include "core/json.h"
#include "core/log.h"
#include "db/pool.h"
#include "db/session.h"
#include "floor_rows.h"
#include "model/rows.h"
#include "documents/document.h"
#include "scheduling/effort.h"

namespace {

namespace ww = calendar::workweek;

constexpr int kProjects = 50;
constexpr int kEpicsPerProject = 5;
// Divided by kProjects this gives 200 tasks per project, which generate() uses to derive the
// project from the task id.
constexpr int kTasks = 10000;
constexpr int kEmployees = 300;
constexpr int kLabels = 12;

using bench::status_kb;
using bench::reset_peak;

// These four carry results between steps: measure_idle() sets the idle figure, World the
// document's size and clone() the other two. memory() and main() only report them, and a step that
// did not run leaves its figure at zero.
double g_idle_rss_mb = 0.0;
double g_clone_peak_mb = 0.0;
double g_clone_before_mb = 0.0;
double g_doc_mb = 0.0;

// Fills scenario 1 from a constant seed, so repeated runs of one build see the same rows.
// Employees, labels, projects and epics get explicit ids, because later rows work out the ids they
// refer to by arithmetic.
void generate(db::Session& s) {
  db::UntrackedScope quiet(s);
  // Scenario 2 stays empty here. It is the target of apply() and of both floors that insert.
  s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'Bench'), (2, 'Target')");
  std::mt19937 rng(7);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int l = 1; l <= kLabels; ++l)
    s.exec("INSERT INTO labels (id, name, color, scenario_id) VALUES (?, ?, '#06b6d4', 1)", l, "Label " + std::to_string(l));
  for (int e = 1; e <= kEmployees; ++e) {
    // The first ten employees have no resource manager and the others point at one of those ten,
    // so employee 23 gets manager 4. The managers are inserted first, so the reference exists when
    // it is written.
    s.exec("INSERT INTO employees (id, name, email, role, capacity, daily_rate, scenario_id, resource_manager_id) "
           "VALUES (?, ?, ?, 'Engineer', ?, ?, 1, ?)",
           e, "Employee " + std::to_string(e), "e" + std::to_string(e) + "@example.org", e % 5 == 0 ? 80.0 : 100.0,
           400.0 + (e % 7) * 50.0, e > 10 ? db::Value(std::int64_t{1 + e % 10}) : db::Value());
    // The remainder plus one stays within labels 1 to 12; employee 12 gets label 1 and employee 13
    // label 2.
    s.exec("INSERT INTO employee_labels (employee_id, label_id) VALUES (?, ?)", e, 1 + e % kLabels);
    if (e % 3 == 0)
      s.exec("INSERT INTO employee_absences (employee_id, kind, start_date, end_date) VALUES (?, 'vacation', "
             "'2026-08-03', '2026-08-14')",
             e);
  }
  for (int p = 1; p <= kProjects; ++p) {
    s.exec("INSERT INTO projects (id, name, scenario_id, start_date, end_date, budget, manager_id) VALUES (?, ?, 1, "
           "'2026-01-01', '2027-12-31', ?, ?)",
           p, "Project " + std::to_string(p), 100000.0 * p, 1 + p % kEmployees);
    s.exec("INSERT INTO project_labels (project_id, label_id) VALUES (?, ?)", p, 1 + p % kLabels);
    // Epic ids are consecutive across projects: project 3 gets 11 to 15. The task loop below
    // relies on this formula.
    for (int k = 0; k < kEpicsPerProject; ++k)
      s.exec("INSERT INTO epics (id, project_id, name, sort_order) VALUES (?, ?, ?, ?)", (p - 1) * kEpicsPerProject + k + 1,
             p, "Epic " + std::to_string(k + 1), k);
  }
  auto task = s.prepare(
      "INSERT INTO tasks (id, project_id, epic_id, name, start_date, end_date, estimated_pd, progress, dependencies) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  auto assign = s.prepare("INSERT INTO assignments (task_id, employee_id, allocation) VALUES (?, ?, ?)");
  auto actual = s.prepare("INSERT INTO task_actuals (task_id, employee_id, year, month, pd) VALUES (?, ?, ?, ?, ?)");
  const core::Date base = *core::Date::parse("2026-01-05");
  const int per_project = kTasks / kProjects;
  std::map<int, core::Date> last_end;  // per project: the previous task's end
  for (std::int64_t id = 1; id <= kTasks; ++id) {
    // Ids 1 to 200 belong to project 1, and id 201 starts project 2.
    const int project = 1 + static_cast<int>((id - 1) / per_project);
    // The offset reaches 675 days, so the latest start before rolling is 2027-11-11.
    core::Date start = ww::roll_to_workday(base + uniform(0, 24 * 30 - 45));
    core::Date end = ww::advance_workdays(start, uniform(2, 59));
    // Every fourth task follows the one before it, which already ends before it starts.
    std::string deps;
    // Looked up before last_end is overwritten below, or the task would be compared with its own
    // end. A project's first task finds no entry and gets no dependency.
    auto prev = last_end.find(project);
    if (id % 4 == 0 && prev != last_end.end() && prev->second < start) deps = std::to_string(id - 1);
    last_end[project] = end;
    // Eight in ten tasks get an epic of their own project, for project 2 one of 6 to 10. Zero
    // stands for none and is bound as NULL.
    const int epic = uniform(0, 9) < 8 ? (project - 1) * kEpicsPerProject + uniform(1, kEpicsPerProject) : 0;
    task.reset();
    task.bind(1, id).bind(2, project).bind(3, epic ? db::Value(std::int64_t{epic}) : db::Value());
    task.bind(4, "Task " + std::to_string(id)).bind(5, start.iso()).bind(6, end.iso());
    task.bind(7, static_cast<double>(uniform(2, 40))).bind(8, static_cast<double>(uniform(0, 10) * 10)).bind(9, deps);
    task.run();
    // The set makes the employees of a task distinct, so the loop repeats a draw that hits a
    // chosen one. One to five per task average three, which gives about 30 000 assignments.
    std::set<int> chosen;
    const int n = uniform(1, 5);
    while (static_cast<int>(chosen.size()) < n) chosen.insert(uniform(1, kEmployees));
    for (int e : chosen) {
      assign.reset();
      // About a quarter of the assignments are half allocations.
      assign.bind(1, id).bind(2, e).bind(3, uniform(0, 3) == 0 ? 50.0 : 100.0);
      assign.run();
    }
    // This gives 500 actuals, each in the month its task starts. The set is ordered, so its first
    // element is the lowest employee id on the task.
    if (id % 20 == 0) {
      actual.reset();
      actual.bind(1, id).bind(2, *chosen.begin()).bind(3, start.year()).bind(4, static_cast<int>(start.month()));
      actual.bind(5, 1.5);
      actual.run();
    }
  }
  // Epics enclose their tasks, as every write keeps them.
  s.exec("UPDATE epics SET start_date = (SELECT MIN(start_date) FROM tasks WHERE epic_id = epics.id), end_date = "
         "(SELECT MAX(end_date) FROM tasks WHERE epic_id = epics.id)");
  // Each project gets two notes that mention the employee with the project's own number, which
  // exists because there are more employees than projects.
  for (int p = 1; p <= kProjects; ++p)
    for (int n = 0; n < 2; ++n)
      s.exec("INSERT INTO project_notes (project_id, category, title, note_date, body_markdown, mentions_json) VALUES "
             "(?, 'general', 'Status', '2026-03-02', 'See @Employee', ?)",
             p, "[{\"type\":\"employee\",\"id\":" + std::to_string(p) + ",\"text\":\"Employee\"}]");
  // Runs after all tasks and assignments are in. The update that follows works on
  // project_allocations rows, which this function does not insert itself, so it has to come after
  // this.
  for (std::int64_t p = 1; p <= kProjects; ++p) scheduling::effort::recompute_project_assignment_pd(s, p);
  s.exec("UPDATE project_allocations SET actual_pd = 2.0 WHERE id % 7 = 0");
  s.commit();
}

// A plain SQLite connection beside the app's pool on the same file. It owns each statement it
// prepares; callers only borrow the pointers and must not use them once the Floor is gone.
class Floor {
 public:
  explicit Floor(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
    // Apart from the WAL mode, which stays with the file, these settings belong to the connection.
    // The busy timeout lets it wait up to five seconds for a lock that the app's pool holds.
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000; PRAGMA foreign_keys=ON");
  }
  ~Floor() {
    // Statements are finalized first, because sqlite3_close refuses to close a connection that
    // still has some.
    for (auto* st : statements_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db_));
    statements_.push_back(st);
    return st;
  }
  void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  // Has to be read directly after the insert, before another one on this connection replaces it.
  std::int64_t last_id() { return sqlite3_last_insert_rowid(db_); }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

// Members are initialised in the order of declaration, so the server has generated its data before
// app and port are taken from it and before the constructor serialises scenario 1. The document is
// then shared by apply() and the inserting floors.
struct World {
  bench::BenchServer server{"quorvin-documents-bench", [](db::Session& s) { generate(s); }};
  app::ServerApp* app = &server.app();
  int port = server.port();
  Json doc;
  World() {
    db::Session s(app->pool());
    doc = documents::serialize_scenario(s, 1);
    g_doc_mb = static_cast<double>(core::dump_json(doc).size()) / (1024.0 * 1024.0);
  }
  std::string file() const { return server.file(); }
};

World& world() {
  // Built on the first call, which each benchmark that needs it makes ahead of its loop, so
  // generating the data is not timed.
  static World w;
  return w;
}

// The figure is the memory of the whole process, so this has to run before world() generates
// anything. The idle server is gone again when the function returns.
void measure_idle() {
  bench::BenchServer idle("quorvin-documents-idle", nullptr);
  g_idle_rss_mb = static_cast<double>(status_kb("VmRSS")) / 1024.0;
}

// The rows the document is made of, read by plain statements, as one JSON text.
const std::vector<std::pair<const char*, const char*>> kRows = {
    {"labels", "SELECT id, name, color FROM labels WHERE scenario_id = ?1 ORDER BY id"},
    {"employees",
     "SELECT id, name, email, role, capacity, daily_rate, resource_manager_id FROM employees WHERE scenario_id = ?1 "
     "ORDER BY id"},
    {"employee_labels",
     "SELECT k.employee_id, k.label_id FROM employee_labels k JOIN employees e ON e.id = k.employee_id WHERE "
     "e.scenario_id = ?1"},
    {"absences",
     "SELECT a.employee_id, a.kind, a.start_date, a.end_date, a.note FROM employee_absences a JOIN employees e ON e.id "
     "= a.employee_id WHERE e.scenario_id = ?1 ORDER BY a.start_date, a.id"},
    {"projects",
     "SELECT id, name, description, color, status, ignored, manager_id, budget, start_date, end_date FROM projects "
     "WHERE scenario_id = ?1 ORDER BY id"},
    {"project_labels",
     "SELECT k.project_id, k.label_id FROM project_labels k JOIN projects p ON p.id = k.project_id WHERE p.scenario_id "
     "= ?1"},
    {"epics",
     "SELECT e.id, e.project_id, e.name, e.description, e.color, e.sort_order, e.estimated_pd, e.spent_pd, "
     "e.start_date, e.end_date, e.dependencies, e.status, e.priority FROM epics e JOIN projects p ON p.id = "
     "e.project_id WHERE p.scenario_id = ?1 ORDER BY e.id"},
    {"tasks",
     "SELECT t.id, t.project_id, t.name, t.epic_id, t.parent_id, t.task_type, t.start_date, t.end_date, t.progress, "
     "t.dependencies, t.sort_order, t.estimated_pd, t.status, t.priority, t.allocation_for_employee_id FROM tasks t "
     "JOIN projects p ON p.id = t.project_id WHERE p.scenario_id = ?1 ORDER BY t.id"},
    {"assignments",
     "SELECT a.task_id, a.employee_id, a.allocation, a.plan_weight FROM assignments a JOIN tasks t ON t.id = a.task_id "
     "JOIN projects p ON p.id = t.project_id WHERE p.scenario_id = ?1 ORDER BY a.id"},
    {"pins",
     "SELECT o.task_id, o.employee_id, o.year, o.month, o.pd FROM task_plan_overrides o JOIN tasks t ON t.id = "
     "o.task_id JOIN projects p ON p.id = t.project_id WHERE p.scenario_id = ?1 ORDER BY o.id"},
    {"actuals",
     "SELECT a.task_id, a.employee_id, a.year, a.month, a.pd FROM task_actuals a JOIN tasks t ON t.id = a.task_id JOIN "
     "projects p ON p.id = t.project_id WHERE p.scenario_id = ?1 ORDER BY a.id"},
    {"notes",
     "SELECT n.id, n.project_id, n.epic_id, n.task_id, n.category, n.title, n.note_date, n.body_markdown, "
     "n.mentions_json, n.risk_state, n.impact_date, n.estimated_cost, n.created_at FROM project_notes n JOIN projects "
     "p ON p.id = n.project_id WHERE p.scenario_id = ?1 ORDER BY n.id"},
    {"allocations",
     "SELECT a.project_id, a.employee_id, a.year, a.month, a.week, a.actual_pd, a.issue_actual_pd, a.preliminary_pd "
     "FROM project_allocations a JOIN projects p ON p.id = a.project_id WHERE p.scenario_id = ?1 ORDER BY a.id"},
};

// The statements must be prepared from kRows in its order, since each result is stored under the
// key at the same index. The document is dumped to text, so the floor pays for serialising as well
// as for reading.
std::size_t floor_read(Floor& f, const std::vector<sqlite3_stmt*>& statements) {
  nlohmann::json doc = nlohmann::json::object();
  for (std::size_t i = 0; i < statements.size(); ++i) doc[kRows[i].first] = bench::rows_json(statements[i], 1);
  return doc.dump().size();
}

// The document's rows inserted into scenario 2 with plain statements, ids remapped as the apply does.
struct FloorInsert {
  // The statements are prepared through the parameter f, because f_ is declared last and is not
  // yet bound at this point.
  explicit FloorInsert(Floor& f)
      : employee(f.prepare("INSERT INTO employees (name, email, role, capacity, daily_rate, scenario_id) VALUES "
                           "(?, ?, ?, ?, ?, 2)")),
        label(f.prepare("INSERT INTO labels (name, color, scenario_id) VALUES (?, ?, 2)")),
        project(f.prepare("INSERT INTO projects (name, description, color, status, manager_id, budget, start_date, "
                          "end_date, scenario_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 2)")),
        epic(f.prepare("INSERT INTO epics (project_id, name, start_date, end_date, sort_order) VALUES (?, ?, ?, ?, ?)")),
        task(f.prepare("INSERT INTO tasks (project_id, epic_id, name, task_type, start_date, end_date, progress, "
                       "estimated_pd, dependencies) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")),
        assignment(f.prepare("INSERT INTO assignments (task_id, employee_id, allocation) VALUES (?, ?, ?)")),
        actual(f.prepare("INSERT INTO task_actuals (task_id, employee_id, year, month, pd) VALUES (?, ?, ?, ?, ?)")),
        note(f.prepare("INSERT INTO project_notes (project_id, title, note_date, body_markdown, mentions_json) VALUES "
                       "(?, ?, ?, ?, ?)")),
        allocation(f.prepare("INSERT INTO project_allocations (project_id, employee_id, year, month, week, actual_pd, "
                             "issue_actual_pd, preliminary_pd) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")),
        f_(f) {}

  // A JSON null, or anything else that is not a string, is stored as NULL.
  static void text(sqlite3_stmt* st, int i, const Json& v) {
    if (v.is_string()) sqlite3_bind_text(st, i, v.get_ref<const std::string&>().c_str(), -1, SQLITE_TRANSIENT);
    else sqlite3_bind_null(st, i);
  }
  // Integers pass is_number too and are bound as doubles.
  static void number(sqlite3_stmt* st, int i, const Json& v) {
    if (v.is_number()) sqlite3_bind_double(st, i, v.get<double>());
    else sqlite3_bind_null(st, i);
  }
  // Translates an id of the document into the one its row got in scenario 2. A null or an id
  // missing from the map becomes NULL, so a task without an epic keeps none.
  static void id(sqlite3_stmt* st, int i, const std::unordered_map<std::int64_t, std::int64_t>& m, const Json& v) {
    auto it = v.is_number_integer() ? m.find(v.get<std::int64_t>()) : m.end();
    if (it == m.end()) sqlite3_bind_null(st, i);
    else sqlite3_bind_int64(st, i, it->second);
  }
  // Runs an insert and returns the new row's id. The reset keeps the old bindings, so callers bind
  // every parameter each time, or a value of the previous row would slip into the next.
  std::int64_t run(sqlite3_stmt* st) {
    sqlite3_step(st);
    sqlite3_reset(st);
    return f_.last_id();
  }

  // The order matters: each map must be filled before rows refer to it. Employees come before
  // projects for manager_id, a project's epics before its tasks, and allocations last because they
  // need both projects and employees.
  void insert(const Json& doc) {
    std::unordered_map<std::int64_t, std::int64_t> emp, lab, proj, ep, tk;
    for (const auto& e : doc["employees"]) {
      text(employee, 1, e["name"]), text(employee, 2, e["email"]), text(employee, 3, e["role"]);
      number(employee, 4, e["capacity"]), number(employee, 5, e["daily_rate"]);
      emp[e["id"].get<std::int64_t>()] = run(employee);
    }
    for (const auto& l : doc["labels"]) {
      text(label, 1, l["name"]), text(label, 2, l["color"]);
      lab[l["id"].get<std::int64_t>()] = run(label);
    }
    for (const auto& p : doc["projects"]) {
      text(project, 1, p["name"]), text(project, 2, p["description"]), text(project, 3, p["color"]);
      text(project, 4, p["status"]), id(project, 5, emp, p["manager_id"]), number(project, 6, p["budget"]);
      text(project, 7, p["start_date"]), text(project, 8, p["end_date"]);
      const std::int64_t pid = run(project);
      proj[p["id"].get<std::int64_t>()] = pid;
      for (const auto& e : p["epics"]) {
        sqlite3_bind_int64(epic, 1, pid);
        text(epic, 2, e["name"]), text(epic, 3, e["start_date"]), text(epic, 4, e["end_date"]);
        // Read directly and not through number(), so the value has to be a number: get throws on a
        // null.
        sqlite3_bind_int64(epic, 5, e["sort_order"].get<std::int64_t>());
        ep[e["id"].get<std::int64_t>()] = run(epic);
      }
      for (const auto& t : p["tasks"]) {
        sqlite3_bind_int64(task, 1, pid);
        id(task, 2, ep, t["epic_id"]), text(task, 3, t["name"]), text(task, 4, t["task_type"]);
        text(task, 5, t["start_date"]), text(task, 6, t["end_date"]), number(task, 7, t["progress"]);
        number(task, 8, t["estimated_pd"]), text(task, 9, t["dependencies"]);
        const std::int64_t tid = run(task);
        tk[t["id"].get<std::int64_t>()] = tid;
        for (const auto& a : t["assignments"]) {
          sqlite3_bind_int64(assignment, 1, tid);
          id(assignment, 2, emp, a["employee_id"]), number(assignment, 3, a["allocation"]);
          run(assignment);
        }
        for (const auto& a : t["actuals"]) {
          sqlite3_bind_int64(actual, 1, tid);
          id(actual, 2, emp, a["employee_id"]);
          sqlite3_bind_int64(actual, 3, a["year"].get<std::int64_t>());
          sqlite3_bind_int64(actual, 4, a["month"].get<std::int64_t>());
          number(actual, 5, a["pd"]);
          run(actual);
        }
      }
      for (const auto& n : p["notes"]) {
        sqlite3_bind_int64(note, 1, pid);
        text(note, 2, n["title"]), text(note, 3, n["note_date"]), text(note, 4, n["body_markdown"]);
        text(note, 5, n["mentions_json"]);
        run(note);
      }
    }
    for (const auto& a : doc["allocations"]) {
      id(allocation, 1, proj, a["project_id"]), id(allocation, 2, emp, a["employee_id"]);
      // Parameters 3, 4 and 5 take year, month and week in turn.
      for (int i = 0; i < 3; ++i) sqlite3_bind_int64(allocation, 3 + i, a[i == 0 ? "year" : i == 1 ? "month" : "week"].get<std::int64_t>());
      number(allocation, 6, a["actual_pd"]), number(allocation, 7, a["issue_actual_pd"]);
      number(allocation, 8, a["preliminary_pd"]);
      run(allocation);
    }
  }

  // Borrowed from the Floor, which finalizes them, so it has to outlive this object.
  sqlite3_stmt *employee, *label, *project, *epic, *task, *assignment, *actual, *note, *allocation;
  Floor& f_;
};

void serialize(benchmark::State& state) {
  auto& w = world();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new session for each pass, so opening and closing it is part of the figure, as is the dump
    // to text.
    db::Session s(w.app->pool(), db::Access::Read);
    bytes = core::dump_json(documents::serialize_scenario(s, 1)).size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void serialize_floor(benchmark::State& state) {
  auto& w = world();
  Floor f(w.file());
  std::vector<sqlite3_stmt*> statements;
  for (const auto& [key, sql] : kRows) statements.push_back(f.prepare(sql));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // One transaction around the 13 selects lets them all read the same state of the database.
    f.exec("BEGIN");
    bytes = floor_read(f, statements);
    f.exec("COMMIT");
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void apply(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    db::Session s(w.app->pool(), db::Access::Write);
    // find() is dereferenced without a test, which relies on generate() having created scenario 2.
    auto target = *model::Scenario::mapping().find(s, 2);
    documents::apply_data(s, target, w.doc);
    state.PauseTiming();
    // Leaves scenario 2 empty for the next pass. The session itself is closed at the end of the
    // loop body, after timing has resumed.
    s.rollback();
    state.ResumeTiming();
  }
}

void apply_floor(benchmark::State& state) {
  auto& w = world();
  Floor f(w.file());
  // Prepared once ahead of the loop, so the floor times running the inserts and not compiling
  // them.
  FloorInsert insert(f);
  for (auto _ : state) {
    // Takes the write lock at once, so the inserts cannot fail later on upgrading from a read.
    f.exec("BEGIN IMMEDIATE");
    insert.insert(w.doc);
    state.PauseTiming();
    // Undoes the inserts untimed, so the next pass finds scenario 2 empty again.
    f.exec("ROLLBACK");
    state.ResumeTiming();
  }
}

void clone(benchmark::State& state) {
  auto& w = world();
  httplib::Client c("127.0.0.1", w.port);
  c.set_read_timeout(600, 0);
  // The high-water mark starts afresh here, so that generating the data and the earlier benchmarks
  // do not count towards the clone's peak.
  reset_peak();
  g_clone_before_mb = static_cast<double>(status_kb("VmRSS")) / 1024.0;
  for (auto _ : state) {
    auto r = c.Post("/api/scenarios/1/clone", "", "application/json");
    if (!r || r->status != 201) {
      state.SkipWithError(("clone answered " + (r ? std::to_string(r->status) + " " + r->body : std::string("nothing"))).c_str());
      return;
    }
    state.PauseTiming();
    // Read before the copy is deleted, so it covers the clone alone. The largest value over all
    // passes is kept.
    g_clone_peak_mb = std::max(g_clone_peak_mb, static_cast<double>(status_kb("VmHWM")) / 1024.0);
    auto id = nlohmann::json::parse(r->body)["id"].get<std::int64_t>();
    c.Delete("/api/scenarios/" + std::to_string(id));
    // Deleting can raise the mark as well, so it is cleared again before the next clone.
    reset_peak();
    state.ResumeTiming();
  }
  state.counters["peak_rss_mb"] = g_clone_peak_mb;
}

void clone_floor(benchmark::State& state) {
  auto& w = world();
  Floor f(w.file());
  std::vector<sqlite3_stmt*> statements;
  for (const auto& [key, sql] : kRows) statements.push_back(f.prepare(sql));
  FloorInsert insert(f);
  for (auto _ : state) {
    f.exec("BEGIN IMMEDIATE");
    // Reading and inserting share one transaction. The inserts take their rows from the document
    // in memory, while the text read here is only measured for its size.
    benchmark::DoNotOptimize(floor_read(f, statements));
    insert.insert(w.doc);
    // Part of the timing, unlike in apply_floor(), because the route it is compared with leaves a
    // stored copy too.
    f.exec("COMMIT");
    state.PauseTiming();
    f.exec("BEGIN IMMEDIATE");
    // The copy is committed and cannot be rolled back, so it is deleted by hand. Employees can
    // refer to each other as managers and projects refer to employees, so both kinds of reference
    // go before the employees do.
    f.exec("UPDATE employees SET resource_manager_id = NULL WHERE scenario_id = 2");
    f.exec("DELETE FROM projects WHERE scenario_id = 2");
    f.exec("DELETE FROM employees WHERE scenario_id = 2");
    f.exec("DELETE FROM labels WHERE scenario_id = 2");
    f.exec("COMMIT");
    state.ResumeTiming();
  }
}

void memory(benchmark::State& state) {
  // The loop does no work of its own; it only gives the library an iteration to run, so that the
  // counters below are reported.
  for (auto _ : state) benchmark::DoNotOptimize(g_clone_peak_mb);
  state.counters["clone_peak_rss_mb"] = g_clone_peak_mb;
  state.counters["rss_before_clones_mb"] = g_clone_before_mb;
  state.counters["document_mb"] = g_doc_mb;
  state.counters["idle_rss_mb"] = g_idle_rss_mb;
}

// Benchmarks run in the order they are registered. memory() has to stay behind clone(), whose
// figures it reports.
BENCHMARK(serialize)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(serialize_floor)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(apply)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(apply_floor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(clone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(clone_floor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(memory)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  core::log::setup(core::log::Level::Warning);
  // Must stay ahead of the benchmarks, the first of which builds the large database in this same
  // process.
  measure_idle();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // With a filter that leaves out the clone benchmark, both clone figures print as zero.
  std::printf("idle server RSS: %.1f MB; document: %.1f MB; RSS before the clones: %.1f MB; clone peak RSS: %.1f MB\n",
              g_idle_rss_mb, g_doc_mb, g_clone_before_mb, g_clone_peak_mb);
  return 0;
}
