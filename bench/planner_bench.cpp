// The planning agent on a generated scenario of 10 000 tasks in 50 projects, 300 employees and about
// 30 000 assignments over 24 months, with a model answer of 6 epics × 10 stories (1 to 3 assignees
// each, a chain of dependencies, prose around the JSON).
//
//   PostProcess60Stories    the answer read, the team and frame enforced, capacity and budget
//                           checked against the scenario's live data (goal: under 50 ms)
//   ApplyDraft60Stories     apply of that plan in one transaction (rolled back each time)
//   RestRows60Stories       the floor: the same rows made through the services behind the REST
//                           routes (create project, epics, tasks, dependencies, assignments) in one
//                           transaction (goal: apply at most 1.5 × this)
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/planner_drafts.h"
#include "agent/planner_plan.h"
#include "app/composition.h"
#include "core/date.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "history/audit.h"
#include "history/undo.h"
#include "large_plan.h"
#include "model/planning_drafts.h"
#include "planning/assignments.h"
#include "planning/epics.h"
#include "planning/projects.h"
#include "planning/tasks.h"
#include "scheduling/effort.h"

namespace {

namespace pl = agent::planner;

std::string model_answer() {
  std::mt19937 rng(5);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Json epics = Json::array();
  const core::Date base(2026, 3, 2);
  for (int e = 1; e <= 6; ++e) {
    Json stories = Json::array();
    for (int s = 1; s <= 10; ++s) {
      const core::Date start = base + uniform(0, 300);
      Json who = Json::array();
      for (int k = uniform(1, 3); k > 0; --k)
        who.push_back({{"employee_id", uniform(1, 40)}, {"employee_name", nullptr}, {"allocation", 100}, {"rationale", "fit"}});
      Json deps = Json::array();
      if (s > 1) deps.push_back("story-" + std::to_string(e) + "." + std::to_string(s - 1));
      stories.push_back({{"temp_id", "story-" + std::to_string(e) + "." + std::to_string(s)},
                         {"name", "Story " + std::to_string(e) + "." + std::to_string(s)},
                         {"description", "Detail of the story, a sentence or two long, as a model writes it."},
                         {"task_type", "task"},
                         {"start_date", start.iso()},
                         {"end_date", (start + uniform(5, 60)).iso()},
                         {"estimated_pd", uniform(2, 30)},
                         {"dependencies", deps},
                         {"assignments", who},
                         {"capacity_warnings", Json::array()}});
    }
    epics.push_back({{"temp_id", "epic-" + std::to_string(e)},
                     {"name", "Epic " + std::to_string(e)},
                     {"description", nullptr},
                     {"color", "#7c3aed"},
                     {"estimated_pd", 100},
                     {"stories", stories}});
  }
  Json plan = {{"version", 1},
               {"project", {{"name", "Bench plan"}, {"start_date", "2026-03-01"}, {"end_date", "2027-03-31"}}},
               {"epics", epics},
               {"rationale", "Generated."},
               {"warnings", Json::array()}};
  return "Here is the plan:\n" + plan.dump() + "\nThat is all.";
}

struct World {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "qv_planner_bench";
  std::shared_ptr<db::Pool> pool;
  std::string answer = model_answer();
  Json plan;
  std::int64_t draft_id = 0;
  World() {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    app::register_schema();
    history::register_audit_recorder();
    history::register_undo_recorder();
    pool = db::Pool::open("sqlite:///" + (dir / "bench.db").string());
    db::run_migrations(*pool);
    db::Session s(*pool, db::Access::Write);
    bench::generate_large_plan(s);
    plan = pl::normalise_plan(pl::extract_json(answer));
    db::Session w(*pool, db::Access::Write);
    model::planning_drafts::Draft d;
    d.scenario_id = 1;
    d.markdown_input = "Bench brief";
    d.plan_json = plan.dump();
    d.status = "analyzed";
    model::planning_drafts::insert(w, d);
    w.commit();
    draft_id = d.id;
  }
};

World& world() {
  static World w;
  return w;
}

void PostProcess60Stories(benchmark::State& state) {
  auto& w = world();
  std::vector<pl::TeamMember> team;
  for (int i = 1; i <= 40; ++i) team.push_back({i, "Employee " + std::to_string(i)});
  for (auto _ : state) {
    db::Session s(*w.pool, db::Access::Read);
    Json plan = pl::normalise_plan(pl::extract_json(w.answer));
    pl::apply_frame(plan, core::Date(2026, 3, 1), core::Date(2027, 3, 31));
    pl::constrain_to_team(plan, team);
    pl::annotate_plan(s, 1, plan, 500000.0);
    benchmark::DoNotOptimize(plan);
  }
}

void ApplyDraft60Stories(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    db::Session s(*w.pool, db::Access::Write);
    auto out = pl::apply_draft(s, w.draft_id, core::Date(2026, 3, 2));
    benchmark::DoNotOptimize(out);
    s.rollback();
  }
}

// What a client creating the same rows through the REST routes runs, in one transaction.
void RestRows60Stories(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    db::Session s(*w.pool, db::Access::Write);
    history::UndoGroupScope undo;
    planning::ProjectCreate pc;
    pc.name = "Bench plan";
    pc.scenario_id = 1;
    pc.start_date = core::Date(2026, 3, 1);
    pc.end_date = core::Date(2027, 3, 31);
    const auto pid = planning::create_project(s, pc).row.id;
    std::map<std::string, std::int64_t> ids;
    for (const auto& epic : w.plan["epics"]) {
      planning::EpicCreate ec;
      ec.name = epic["name"].get<std::string>();
      ec.project_id = pid;
      const auto eid = planning::create_epic(s, ec).epic.row.id;
      for (const auto& story : epic["stories"]) {
        planning::TaskCreate tc;
        tc.name = story["name"].get<std::string>();
        tc.project_id = pid;
        tc.epic_id = eid;
        tc.start_date = core::Date::parse(story["start_date"].get<std::string>());
        tc.end_date = core::Date::parse(story["end_date"].get<std::string>());
        tc.estimated_pd = story["estimated_pd"].get<double>();
        const auto tid = planning::create_task(s, tc).id;
        ids[story["temp_id"].get<std::string>()] = tid;
        std::set<std::int64_t> seen;
        for (const auto& a : story["assignments"])
          if (seen.insert(a["employee_id"].get<std::int64_t>()).second)
            planning::create_assignment(s, tid, a["employee_id"].get<std::int64_t>(), 100.0);
      }
    }
    for (const auto& epic : w.plan["epics"])
      for (const auto& story : epic["stories"]) {
        std::string deps;
        for (const auto& d : story["dependencies"]) deps += (deps.empty() ? "" : ",") + std::to_string(ids[d.get<std::string>()]);
        if (deps.empty()) continue;
        planning::TaskChanges c;
        c.dependencies = std::optional<std::string>(deps);
        planning::update_task(s, ids[story["temp_id"].get<std::string>()], c);
      }
    s.flush();
    s.rollback();
  }
}

BENCHMARK(PostProcess60Stories)->Unit(benchmark::kMillisecond);
BENCHMARK(ApplyDraft60Stories)->Unit(benchmark::kMillisecond);
BENCHMARK(RestRows60Stories)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
