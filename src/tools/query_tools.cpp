// Registration of the read-only query, dashboard and chart tools.
#include "tools/query_tools.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/number.h"
#include "model/allocations.h"
#include "model/projects.h"

#include "tools/chart_tool.h"
#include "core/date.h"
#include "tools/dispatcher.h"
#include "tools/utilization_tool.h"

namespace tools {
namespace {

double r1(double v) { return core::round_half_even(v, 1); }
Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }

// Plan and Actual per non-ignored project with allocation rows, largest plan first, then every
// other non-ignored project with zeros.
Json allocation_overview(db::Session& s, std::int64_t scenario_id) {
  struct Sum {
    double plan = 0.0, actual = 0.0;
    std::set<std::int64_t> employees;
  };
  std::map<std::int64_t, Sum> sums;
  for (const auto& r : model::allocations::of_active_projects(s, scenario_id)) {
    auto& sum = sums[r.project_id];
    sum.plan += r.assignment_pd.value_or(0.0);
    sum.actual += r.actual_pd.value_or(0.0);
    if (r.employee_id) sum.employees.insert(*r.employee_id);
  }
  struct Entry {
    double plan;
    Json row;
  };
  std::vector<Entry> with_rows;
  Json without_rows = Json::array();
  for (const auto& p : model::projects::of_scenario(s, scenario_id)) {
    if (p.ignored) continue;
    auto it = sums.find(p.id);
    const double plan = it == sums.end() ? 0.0 : r1(it->second.plan);
    Json row{{"project_id", p.id},
             {"project_name", p.name},
             {"status", opt_text(p.status)},
             {"planned_pd", plan},
             {"actual_pd", it == sums.end() ? 0.0 : r1(it->second.actual)},
             {"employee_count", it == sums.end() ? 0 : it->second.employees.size()}};
    if (it == sums.end())
      without_rows.push_back(std::move(row));
    else
      with_rows.push_back({plan, std::move(row)});
  }
  std::stable_sort(with_rows.begin(), with_rows.end(), [](const Entry& a, const Entry& b) { return a.plan > b.plan; });
  Json projects = Json::array();
  double total_plan = 0.0, total_actual = 0.0;
  for (auto& e : with_rows) {
    total_plan += e.row["planned_pd"].get<double>();
    total_actual += e.row["actual_pd"].get<double>();
    projects.push_back(std::move(e.row));
  }
  for (auto& row : without_rows) projects.push_back(std::move(row));
  const auto count = projects.size();
  return Json{{"projects", std::move(projects)},
              {"total_planned_pd", r1(total_plan)},
              {"total_actual_pd", r1(total_actual)},
              {"project_count", count}};
}

}  // namespace

void register_query_tools(Registry& registry) {
  registry.add("get_allocation_overview", [](db::Session& s, std::int64_t scenario, const Json&) -> ToolResult {
    return allocation_overview(s, scenario);
  });
  registry.add("get_employee_utilization", [](db::Session& s, std::int64_t scenario, const Json& args) -> ToolResult {
    return employee_utilization(s, scenario, args, core::Date::today());
  });
  registry.add("render_chart",
               [](db::Session&, std::int64_t, const Json& args) -> ToolResult { return render_chart(args); });
}

}  // namespace tools
