/*
 * Creates, edits, lists and deletes planning drafts, sums up team capacity and re-checks stored
 * plans. Writers load the row through get_draft or build a new one, run their checks on that
 * in-memory copy, and hand the whole row to planning_drafts at the end, so a refusal thrown midway
 * leaves the stored row as it was. Team and plan are kept in the row as JSON text: they are
 * checked on the way in and parsed again on the way out, where an unreadable plan shows as an
 * error status that is not written back.
 */
#include "agent/planner_drafts.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "agent/planner_plan.h"
#include "core/error.h"
#include "core/number.h"
#include "db/session.h"
#include "model/employees.h"
#include "model/rows.h"
#include "planning/figures.h"
#include "planning/read_models.h"

namespace agent::planner {

namespace {

[[noreturn]] void fail(core::ErrorKind kind, std::string message) { throw core::Error(kind, std::move(message)); }

constexpr const char* kUnreadablePlan = "The saved plan could not be read. Re-run the analysis.";

// A missing column, text that does not parse and JSON that is no array give nullopt alike.
// Elements that are not integers are skipped, so [3,"x",5] reads as 3 and 5.
std::optional<std::vector<std::int64_t>> stored_team(const Draft& d) {
  if (!d.team_employee_ids) return std::nullopt;
  Json j = core::parse_json(*d.team_employee_ids);
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  std::vector<std::int64_t> out;
  for (const auto& v : j)
    if (v.is_number_integer()) out.push_back(v.get<std::int64_t>());
  return out;
}

Json date_or_null(const std::optional<std::string>& d) { return d ? Json(*d) : Json(nullptr); }
template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Duplicates dropped (first wins), each an employee of the scenario; empty counts as none.
std::optional<std::string> checked_team(db::Session& s, std::int64_t scenario_id,
                                        const std::optional<std::vector<std::int64_t>>& ids) {
  // An empty list is stored as null, which is how update_draft clears a team.
  if (!ids || ids->empty()) return std::nullopt;
  auto in_scenario = model::employees::ids_in_scenario(s, scenario_id);
  const std::set<std::int64_t> known(in_scenario.begin(), in_scenario.end());
  std::set<std::int64_t> seen;
  Json out = Json::array();
  for (auto id : *ids) {
    // The result keeps the order of the request: ids 7, 3, 7 are stored as [7,3]. One unknown id
    // refuses the whole list.
    if (!seen.insert(id).second) continue;
    if (!known.count(id)) fail(core::ErrorKind::BadRequest, "Employee " + std::to_string(id) + " is not in this scenario");
    out.push_back(id);
  }
  return out.dump();
}

std::optional<std::string> iso(const std::optional<core::Date>& d) {
  return d ? std::optional<std::string>(d->iso()) : std::nullopt;
}

core::Date month_start(core::Date d) { return d.month_of().first_day(); }

}  // namespace

// The pairing test has to come first because the later tests read both dates. No dates at all is
// valid, and so is a frame that starts and ends on the same day.
std::optional<std::string> frame_problem(const std::optional<core::Date>& start, const std::optional<core::Date>& end) {
  if (start.has_value() != end.has_value()) return "proposed_start_date and proposed_end_date must be set together";
  if (!start) return std::nullopt;
  if (*end < *start) return "proposed_end_date must be on or after proposed_start_date";
  if (frame_too_long(*start, *end))
    return "the project frame may span at most " + std::to_string(kMaxFrameYears) + " years";
  return std::nullopt;
}

Json draft_summary(const Draft& d) {
  Json j = Json::object();
  j["id"] = d.id;
  j["scenario_id"] = d.scenario_id;
  j["project_id"] = or_null(d.project_id);
  j["proposed_project_name"] = or_null(d.proposed_project_name);
  j["proposed_project_budget"] = or_null(d.proposed_project_budget);
  std::string status = d.status;
  // The plan is parsed here just to learn whether it can be read. An applied draft keeps its
  // status whatever state its plan text is in.
  if (status != "applied" && d.plan_json && !read_stored_plan(d.plan_json)) status = "error";
  j["status"] = status;
  j["applied_project_id"] = or_null(d.applied_project_id);
  j["created_at"] = d.created_at;
  j["updated_at"] = d.updated_at;
  j["applied_at"] = or_null(d.applied_at);
  return j;
}

Json draft_out(const Draft& d) {
  Json j = Json::object();
  j["id"] = d.id;
  j["scenario_id"] = d.scenario_id;
  j["project_id"] = or_null(d.project_id);
  j["proposed_project_name"] = or_null(d.proposed_project_name);
  j["proposed_project_budget"] = or_null(d.proposed_project_budget);
  auto team = stored_team(d);
  // A stored array that holds no integers comes out as null, the same as no team.
  j["team_employee_ids"] = team && !team->empty() ? Json(*team) : Json(nullptr);
  j["proposed_start_date"] = date_or_null(d.proposed_start_date);
  j["proposed_end_date"] = date_or_null(d.proposed_end_date);
  j["markdown_input"] = d.markdown_input;
  std::string status = d.status;
  std::optional<std::string> error = d.error_message;
  Json plan = nullptr;
  if (d.plan_json) {
    if (auto p = read_stored_plan(d.plan_json)) {
      plan = std::move(*p);
    } else if (status != "applied") {
      // The status changes in the answer, not in the row. For an applied draft with an unreadable
      // plan this branch is passed over, and the plan is simply null.
      status = "error";
      // A message already stored with the draft wins over the general one.
      if (!error) error = kUnreadablePlan;
    }
  }
  j["plan_json"] = std::move(plan);
  j["status"] = status;
  j["notes"] = or_null(d.notes);
  j["applied_project_id"] = or_null(d.applied_project_id);
  j["error_message"] = or_null(error);
  j["created_at"] = d.created_at;
  j["updated_at"] = d.updated_at;
  j["applied_at"] = or_null(d.applied_at);
  return j;
}

Draft create_draft(db::Session& s, const DraftCreate& in) {
  if (!model::Scenario::mapping().find(s, in.scenario_id))
    fail(core::ErrorKind::NotFound, "Scenario " + std::to_string(in.scenario_id) + " not found");
  if (in.project_id) {
    auto p = model::Project::mapping().find(s, *in.project_id);
    // A project of another scenario gets the same answer as one that does not exist.
    if (!p || p->scenario_id != in.scenario_id)
      fail(core::ErrorKind::BadRequest, "Target project not found in this scenario");
  }
  Draft d;
  d.scenario_id = in.scenario_id;
  d.project_id = d.target_project_id = in.project_id;
  d.proposed_project_name = in.proposed_project_name;
  d.proposed_project_budget = in.proposed_project_budget;
  d.team_employee_ids = checked_team(s, in.scenario_id, in.team_employee_ids);
  d.proposed_start_date = iso(in.proposed_start_date);
  d.proposed_end_date = iso(in.proposed_end_date);
  d.markdown_input = in.markdown_input;
  model::planning_drafts::insert(s, d);
  return d;
}

std::vector<Draft> list_drafts(db::Session& s, std::int64_t scenario_id) {
  return model::planning_drafts::of_scenario(s, scenario_id);
}

// Throws instead of returning an empty value, so callers can use the draft without a test of their
// own.
Draft get_draft(db::Session& s, std::int64_t id) {
  auto d = model::planning_drafts::find(s, id);
  if (!d) fail(core::ErrorKind::NotFound, "Draft not found");
  return *d;
}

Draft update_draft(db::Session& s, std::int64_t id, const DraftUpdate& in) {
  Draft d = get_draft(s, id);
  if (d.status == "applied") fail(core::ErrorKind::Conflict, "Cannot edit a draft that has been applied");
  // Compares whether the two fields were sent, not what they hold; an explicit null counts as
  // sent. The date step further down reads the end date on the strength of this check.
  if (in.proposed_start_date.has_value() != in.proposed_end_date.has_value())
    fail(core::ErrorKind::Unprocessable, "proposed_start_date and proposed_end_date must be sent together");
  // Stays empty both for a plan that was not sent and for an explicit null; the last step tells
  // the two apart by looking at in.plan_json again.
  std::optional<std::string> plan_text;
  if (in.plan_json && *in.plan_json) {
    try {
      plan_text = normalise_plan(**in.plan_json).dump();
    } catch (const PlanError& e) {
      fail(core::ErrorKind::Unprocessable, std::string("plan_json: ") + e.what());
    }
  }
  // For notes, markdown and name an explicit null is treated like an absent field, so the old
  // value stays.
  if (in.notes && *in.notes) d.notes = **in.notes;
  if (in.markdown_input && *in.markdown_input) d.markdown_input = **in.markdown_input;
  if (in.proposed_project_name && *in.proposed_project_name) d.proposed_project_name = **in.proposed_project_name;
  // Here, and for the team and the dates, an explicit null clears the stored value.
  if (in.proposed_project_budget) d.proposed_project_budget = *in.proposed_project_budget;
  if (in.team_employee_ids) d.team_employee_ids = checked_team(s, d.scenario_id, *in.team_employee_ids);
  if (in.proposed_start_date) {
    d.proposed_start_date = iso(*in.proposed_start_date);
    d.proposed_end_date = iso(*in.proposed_end_date);
  }
  if (in.plan_json) {
    // An explicit null removes the plan but leaves the status alone. A plan sent for a draft still
    // in "draft" moves it to "analyzed"; other statuses are kept.
    d.plan_json = plan_text;
    if (plan_text && d.status == "draft") d.status = "analyzed";
  }
  model::planning_drafts::update(s, d);
  return d;
}

void delete_draft(db::Session& s, std::int64_t id) {
  // Called for its NotFound alone. The status is not looked at, so an applied draft can be deleted
  // too.
  get_draft(s, id);
  model::planning_drafts::remove(s, id);
}

Json team_capacity(db::Session& s, std::int64_t scenario_id, std::optional<core::Date> start,
                   std::optional<core::Date> end, core::Date today) {
  if (!model::Scenario::mapping().find(s, scenario_id)) fail(core::ErrorKind::NotFound, "Scenario not found");
  if (start.has_value() != end.has_value()) fail(core::ErrorKind::Unprocessable, "start and end must be given together");
  if (start) {
    if (*end < *start) fail(core::ErrorKind::Unprocessable, "end must be on or after start");
    if (frame_too_long(*start, *end))
      fail(core::ErrorKind::Unprocessable,
           "the window may span at most " + std::to_string(kMaxFrameYears) + " years");
  } else {
    // Without dates the window is six whole months, the current one included: on 15 March it runs
    // from 1 March to 31 August.
    start = month_start(today);
    end = today.month_of().add(5).last_day();
  }
  auto months = planning::monthly_free_capacity(s, scenario_id, *start, *end);
  Json employees = Json::array();
  for (const auto& e : model::employees::of_scenario(s, scenario_id)) {
    double cap = 0, plan = 0, free = 0;
    // An employee with no monthly figures is still listed, with zeros.
    if (auto it = months.find(e.id); it != months.end())
      for (const auto& m : it->second) {
        cap += m.capacity_pd;
        plan += m.plan_pd;
        free += m.free_pd;
      }
    // Rounding comes after summing, so small monthly amounts are not lost: three months of 0.04
    // give 0.1, where rounding each month first would give 0.
    employees.push_back({{"employee_id", e.id},
                         {"capacity_pd", core::round_half_even(cap, 1)},
                         {"plan_pd", core::round_half_even(plan, 1)},
                         {"free_pd", core::round_half_even(free, 1)}});
  }
  return Json{{"window_start", start->iso()}, {"window_end", end->iso()}, {"employees", std::move(employees)}};
}

// Collects names, rates and monthly load, then lets the two annotate steps write into the plan in
// place. The caller has to save the result, as recheck_draft does.
void annotate_plan(db::Session& s, std::int64_t scenario_id, Json& plan, std::optional<double> budget) {
  const auto employees = model::employees::of_scenario(s, scenario_id);
  LoadData load;
  Pricing pricing;
  pricing.price_per_pd = planning::price_per_pd(s);
  pricing.currency = planning::get_currency(s);
  pricing.budget = budget;
  std::set<std::int64_t> wanted;
  for (auto id : assigned_ids(plan)) wanted.insert(id);
  std::vector<std::int64_t> ids;
  for (const auto& e : employees) {
    pricing.rates[e.id] = planning::effective_daily_rate(e.daily_rate, pricing.price_per_pd);
    load[e.id].name = e.name;
    // Names and rates are gathered for the whole scenario, load just for people the plan assigns.
    // An assigned id outside the scenario never enters this list.
    if (wanted.count(e.id)) ids.push_back(e.id);
  }
  if (auto months = plan_months(plan); months && !ids.empty()) {
    // Whole months are asked for even if the plan starts or ends midway: work from February to
    // April is measured from 1 February to 30 April.
    auto free = planning::monthly_free_capacity(s, scenario_id, months->first.first_day(), months->second.last_day(), ids);
    for (const auto& [id, list] : free)
      for (const auto& m : list) {
        const core::Month key{m.year, m.month};
        load[id].capacity[key] = m.capacity_pd;
        load[id].existing[key] = m.plan_pd;
      }
  }
  annotate_capacity(plan, load);
  annotate_budget(plan, pricing);
}

Draft recheck_draft(db::Session& s, std::int64_t id) {
  Draft d = get_draft(s, id);
  if (d.status == "applied") fail(core::ErrorKind::Conflict, "Applied drafts cannot be rechecked");
  // A draft without a plan and one whose plan cannot be read are refused alike.
  auto plan = read_stored_plan(d.plan_json);
  if (!plan) fail(core::ErrorKind::BadRequest, "Draft has no plan to recheck");
  // For a draft tied to an existing project the budget in the plan is wiped before it is read
  // below, so the cost is checked with no budget, and the null is saved with the plan.
  if (d.project_id) (*plan)["project"]["budget"] = nullptr;
  std::optional<double> budget;
  // Indexing a non-const Json object adds a missing key as null, so a plan without a budget fails
  // the number test instead of throwing.
  if ((*plan)["project"]["budget"].is_number()) budget = (*plan)["project"]["budget"].get<double>();
  annotate_plan(s, d.scenario_id, *plan, budget);
  d.plan_json = plan->dump();
  model::planning_drafts::update(s, d);
  return d;
}

}  // namespace agent::planner
