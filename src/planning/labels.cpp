#include "planning/labels.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <unordered_map>

#include "core/error.h"
#include "db/session.h"
#include "model/allocations.h"
#include "model/employees.h"
#include "model/epics.h"
#include "model/projects.h"
#include "model/rules.h"
#include "model/tasks.h"
#include "model/vocab.h"
#include "planning/figures.h"

namespace planning {

namespace {

using model::Label;

[[noreturn]] void fail(core::ErrorKind kind, std::string message) { throw core::Error(kind, std::move(message)); }

bool blank(const std::string& t) { return t.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

Label load_label(db::Session& s, std::int64_t id, const char* message) {
  auto row = Label::mapping().find(s, id);
  if (!row) fail(core::ErrorKind::NotFound, message);
  return *row;
}

bool name_taken(db::Session& s, const std::string& name, std::optional<std::int64_t> scenario_id,
                std::optional<std::int64_t> except_id) {
  return s
      .query_one("SELECT 1 FROM labels WHERE name = ? AND scenario_id IS ? AND id != ?", name,
                 scenario_id ? db::Value(*scenario_id) : db::Value(), except_id.value_or(0))
      .has_value();
}

void check_color(const std::optional<std::string>& color) {
  if (color && !model::is_hex_color(*color)) fail(core::ErrorKind::Unprocessable, std::string(model::kHexColorMessage));
}

Json label_head(const std::optional<Label>& l) {
  if (!l) return Json{{"id", nullptr}, {"name", "Unlabeled"}, {"color", "#94a3b8"}};
  return Json{{"id", l->id}, {"name", l->name}, {"color", l->color ? Json(*l->color) : Json()}};
}

Json opt_date(const std::optional<std::string>& d) { return d ? Json(*d) : Json(); }

Json project_head(const model::projects::Head& p) {
  auto color = p.color.value_or("");
  return Json{{"id", p.id},
              {"name", p.name},
              {"color", color.empty() ? std::string(kDefaultLabelColor) : color},
              {"status", p.status ? Json(*p.status) : Json()},
              {"start_date", opt_date(p.start_date)},
              {"end_date", opt_date(p.end_date)}};
}

using MonthSums = std::map<std::pair<int, int>, std::pair<double, double>>;

Json months_json(const MonthSums& m) {
  Json out = Json::array();
  for (const auto& [ym, v] : m)
    out.push_back(Json{{"year", ym.first}, {"month", ym.second}, {"actual_pd", v.first}, {"assignment_pd", v.second}});
  return out;
}

// Employees of a dashboard, accumulated in reading order and listed by Plan, ties in that order.
struct EmployeeSums {
  struct Entry {
    Json head;
    double actual = 0.0, assignment = 0.0;
  };
  std::vector<std::int64_t> order;
  std::unordered_map<std::int64_t, Entry> by_id;

  Entry& at(std::int64_t id, const std::function<Json()>& head) {
    auto [it, added] = by_id.try_emplace(id);
    if (added) {
      order.push_back(id);
      it->second.head = head();
    }
    return it->second;
  }
  Json sorted() {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::int64_t a, std::int64_t b) { return by_id[a].assignment > by_id[b].assignment; });
    Json out = Json::array();
    for (auto id : order) {
      auto e = by_id[id].head;
      e["total_actual"] = by_id[id].actual;
      e["assignment_pd"] = by_id[id].assignment;
      out.push_back(std::move(e));
    }
    return out;
  }
};

}  // namespace

std::vector<Label> list_labels(db::Session& s, std::optional<std::int64_t> scenario_id) {
  return scenario_id ? Label::mapping().where(s, "scenario_id = ?", *scenario_id) : Label::mapping().where(s, "");
}

Label create_label(db::Session& s, const LabelCreate& in) {
  check_color(in.color);
  if (in.scenario_id && !model::Scenario::mapping().find(s, *in.scenario_id))
    fail(core::ErrorKind::NotFound, "Scenario not found");
  if (name_taken(s, in.name, in.scenario_id, std::nullopt))
    fail(core::ErrorKind::BadRequest, "Label name already exists in this scenario");
  Label row;
  row.name = in.name;
  row.color = in.color;
  row.scenario_id = in.scenario_id;
  Label::mapping().insert(s, row);
  return row;
}

Label update_label(db::Session& s, std::int64_t id, const LabelChanges& c) {
  Label row = load_label(s, id, "Not found");
  if (c.name && (!*c.name || blank(**c.name))) fail(core::ErrorKind::Unprocessable, "name must not be blank");
  if (c.color) check_color(*c.color);
  if (c.name && **c.name != row.name && name_taken(s, **c.name, row.scenario_id, id))
    fail(core::ErrorKind::BadRequest, "Label name already in use in this scenario");
  if (c.name) row.name = **c.name;
  if (c.color) row.color = *c.color;
  Label::mapping().update(s, row);
  return row;
}

void delete_label(db::Session& s, std::int64_t id) {
  load_label(s, id, "Not found");
  Label::mapping().remove(s, id);
}

Json label_detail(db::Session& s, std::optional<std::int64_t> label_id, std::optional<std::int64_t> scenario_id) {
  std::optional<Label> label;
  if (label_id) label = load_label(s, *label_id, "Label not found");

  Json projects = Json::array();
  std::vector<std::int64_t> project_ids;
  std::map<std::int64_t, std::string> project_names;
  for (const auto& p :
       model::projects::heads_by_label(s, label ? std::optional(label->id) : std::nullopt, scenario_id)) {
    projects.push_back(project_head(p));
    project_ids.push_back(p.id);
    project_names[p.id] = p.name;
  }

  EmployeeSums employees;
  MonthSums monthly;
  double plan_cost = 0.0, ist_cost = 0.0;
  Json tasks = Json::array(), milestones = Json::array();
  double progress_sum = 0.0;
  Json epics = Json::array();
  if (!project_ids.empty()) {
    const double price = price_per_pd(s);
    for (const auto& r : model::allocations::staff_rows(s, project_ids, scenario_id)) {
      auto rate = r.daily_rate;
      auto& e = employees.at(r.employee_id, [&] {
        return Json{{"employee_id", r.employee_id},
                    {"employee_name", r.name},
                    {"employee_role", r.role ? Json(*r.role) : Json()},
                    {"daily_rate", rate.value_or(0.0)}};
      });
      double actual = r.actual_pd.value_or(0.0);
      double assignment = r.assignment_pd.value_or(0.0);
      e.actual += actual;
      e.assignment += assignment;
      auto& m = monthly[{r.year, r.month}];
      m.first += actual;
      m.second += assignment;
      const double eff = effective_daily_rate(rate, price);
      plan_cost += assignment * eff;
      ist_cost += actual * eff;
    }

    auto task_rows = model::tasks::of_projects_in_order(s, project_ids);
    std::map<std::int64_t, std::int64_t> epic_task_count;
    for (const auto& t : task_rows) {
      const double progress = t.progress.value_or(0.0);
      if (t.task_type && *t.task_type == model::vocab::kMilestone) {
        milestones.push_back(
            Json{{"id", t.id}, {"name", t.name}, {"start_date", t.start_date.iso()}, {"progress", progress}});
        continue;
      }
      progress_sum += progress;
      if (t.epic_id) ++epic_task_count[*t.epic_id];
      tasks.push_back(Json{{"id", t.id},
                           {"name", t.name},
                           {"task_type", t.task_type ? Json(*t.task_type) : Json()},
                           {"start_date", t.start_date.iso()},
                           {"end_date", t.end_date.iso()},
                           {"progress", static_cast<std::int64_t>(progress)},
                           {"epic_id", t.epic_id ? Json(*t.epic_id) : Json()},
                           {"project_id", t.project_id}});
    }
    auto epic_rows = model::epics::of_projects_in_order(s, project_ids);
    auto epic_pd = effective_epic_pd(s, epic_rows);
    for (const auto& e : epic_rows) {
      const auto& pd = epic_pd[e.id];
      auto color = e.color.value_or("");
      epics.push_back(Json{{"id", e.id},
                           {"name", e.name},
                           {"color", color.empty() ? std::string("#7c3aed") : color},
                           {"estimated_pd", pd.plan},
                           {"spent_pd", pd.actual ? Json(*pd.actual) : Json()},
                           {"task_count", epic_task_count[e.id]},
                           {"project_name", project_names[e.project_id]}});
    }
  }
  const auto task_count = static_cast<std::int64_t>(tasks.size());
  const auto milestone_count = static_cast<std::int64_t>(milestones.size());
  return Json{{"label", label_head(label)},
              {"projects", std::move(projects)},
              {"employees", employees.sorted()},
              {"monthly_totals", months_json(monthly)},
              {"tasks", std::move(tasks)},
              {"milestones", std::move(milestones)},
              {"epics", std::move(epics)},
              {"task_count", task_count},
              {"milestone_count", milestone_count},
              {"progress_pct", task_count ? round_to(progress_sum / static_cast<double>(task_count), 2) : 0.0},
              {"plan_cost", round_to(plan_cost, 2)},
              {"ist_cost", round_to(ist_cost, 2)}};
}

Json label_employee_detail(db::Session& s, std::int64_t label_id, std::optional<std::int64_t> scenario_id) {
  auto label = load_label(s, label_id, "Label not found");
  EmployeeSums employees;
  std::map<std::int64_t, std::optional<double>> rates;
  for (const auto& r : model::employees::with_label(s, label_id, scenario_id)) {
    rates[r.id] = r.daily_rate;
    employees.at(r.id, [&] {
      return Json{{"employee_id", r.id},
                  {"employee_name", r.name},
                  {"employee_role", r.role ? Json(*r.role) : Json()},
                  {"daily_rate", r.daily_rate.value_or(0.0)},
                  {"capacity", r.capacity.value_or(0.0)}};
    });
  }

  struct Proj {
    Json head;
    double actual = 0.0, assignment = 0.0;
  };
  std::vector<std::int64_t> project_order;
  std::unordered_map<std::int64_t, Proj> projects;
  MonthSums monthly;
  double plan_cost = 0.0, ist_cost = 0.0;
  if (!rates.empty()) {
    std::vector<std::int64_t> ids;
    for (const auto& [id, rate] : rates) ids.push_back(id);
    const double price = price_per_pd(s);
    for (const auto& r : model::allocations::project_rows_of_employees(s, ids, scenario_id)) {
      auto eid = r.employee_id;
      double actual = r.actual_pd.value_or(0.0);
      double assignment = r.assignment_pd.value_or(0.0);
      auto& e = employees.by_id[eid];
      e.actual += actual;
      e.assignment += assignment;
      auto& m = monthly[{r.year, r.month}];
      m.first += actual;
      m.second += assignment;
      auto pid = r.project.id;
      auto [it, added] = projects.try_emplace(pid);
      if (added) {
        project_order.push_back(pid);
        it->second.head = project_head(r.project);
      }
      it->second.actual += actual;
      it->second.assignment += assignment;
      const double eff = effective_daily_rate(rates[eid], price);
      plan_cost += assignment * eff;
      ist_cost += actual * eff;
    }
  }
  std::stable_sort(project_order.begin(), project_order.end(), [&](std::int64_t a, std::int64_t b) {
    return projects[a].assignment > projects[b].assignment;
  });
  Json project_list = Json::array();
  for (auto pid : project_order) {
    auto p = projects[pid];
    p.head["actual_pd"] = p.actual;
    p.head["assignment_pd"] = p.assignment;
    project_list.push_back(std::move(p.head));
  }
  return Json{{"label", label_head(label)},
              {"employees", employees.sorted()},
              {"projects", std::move(project_list)},
              {"monthly_totals", months_json(monthly)},
              {"plan_cost", round_to(plan_cost, 2)},
              {"ist_cost", round_to(ist_cost, 2)}};
}

}  // namespace planning
