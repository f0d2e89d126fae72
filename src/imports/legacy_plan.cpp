/*
 * Moves planned person-days stored on legacy rows into the current plan, or drops them, and lets a
 * past conversion be reviewed and taken back. Two stored markers carry the state between calls:
 * while the conversion marker reads "pending", convert and discard apply; once it holds a time and
 * no review marker exists, remove_converted and keep apply. status reports which of the two stages
 * is open, with totals. The review stage rests on review_findings, which rebuilds the set of
 * converted tasks from the audit rows. An action called outside its stage returns with applied
 * unset and writes nothing.
 */
#include "imports/legacy_plan.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/clock.h"
#include "core/number.h"
#include "core/text.h"
#include "db/migrations.h"
#include "db/session.h"
#include "history/backup.h"
#include "history/undo.h"
#include "model/legacy_plan.h"
#include "model/rows.h"
#include "planning/booking.h"
#include "scheduling/effort.h"
#include "settings/store.h"

namespace imports::legacy {

namespace lp = model::legacy_plan;
using TimePoint = std::chrono::system_clock::time_point;

namespace {

std::optional<std::int64_t> json_int(const Json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key)) return std::nullopt;
  // The contains check above must come first: indexing a const Json with an absent key is
  // undefined behaviour.
  const Json& v = obj[key];
  // A JSON true is a boolean, not the id 1.
  if (!v.is_number_integer()) return std::nullopt;
  return v.get<std::int64_t>();
}

// Absent text and JSON that is no object both give a null Json, which json_int turns into nullopt,
// so callers need no check of their own.
Json parse_object(const std::optional<std::string>& text) {
  if (!text) return Json();
  Json j = core::parse_json(*text);
  return j.is_object() ? j : Json();
}

std::optional<TimePoint> stored_time(const std::string& text) { return history::backup::parse_iso(text); }

// The created_at of audit rows as text, for a coarse filter before the exact comparison.
std::string coarse_bound(TimePoint t) {
  // Floored and moved back a second, so the text filter lets through slightly too much rather than
  // too little: 10:00:05.7 becomes 10:00:04. Callers must still compare the parsed time.
  return core::utc_timestamp(std::chrono::floor<std::chrono::seconds>(t) - std::chrono::seconds(1)).substr(0, 19);
}

// Predecessor ids of a stored dependency list ("12, 15"); parts that are no number are skipped.
std::vector<std::int64_t> predecessors(const std::string& list) {
  std::vector<std::int64_t> out;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing comma is handled: for "12," start ends up at 3, the
  // size, where substr is still valid and yields an empty part.
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    std::string_view part = core::trim(std::string_view(list).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    std::int64_t v = 0;
    // Reads leading digits and ignores what follows them, so "12x" gives 12. The limit of 18
    // digits keeps v inside 64 bits.
    std::size_t i = 0;
    while (i < part.size() && part[i] >= '0' && part[i] <= '9' && i < 18) v = v * 10 + (part[i++] - '0');
    if (i > 0) out.push_back(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string now_text() { return core::utc_iso(core::clock().now()); }

void set_marker(db::Session& s, std::string_view key, const std::string& value) { db::write_marker(s, key, value); }

// The flush sends the session's waiting changes to the database before the barrier is set on the
// undo entries. The actions call this after their plan changes.
std::int64_t barrier(db::Session& s) {
  s.flush();
  return history::barrier_all_undo_entries(s, history::kUpgradeBarrier);
}

bool pending(db::Session& s) { return core::trim(settings::get_raw(s, kConversionMarker).value_or("")) == "pending"; }

// Applied to finished sums, not to single addends, so rounding errors don't add up. Ties go to the
// even digit: 0.25 gives 0.2 and 0.75 gives 0.8.
double round1(double v) { return core::round_half_even(v, 1); }

}  // namespace

// Sorts the tasks of a past conversion into removable ids and a count of edited ones; it changes
// nothing. Any review marker ends it early, and so does a conversion marker that is no time. As
// convert writes both markers itself, its own results are not offered for review here.
ReviewFindings review_findings(db::Session& s) {
  ReviewFindings out;
  auto marker = settings::get_raw(s, kConversionMarker);
  if (!marker || settings::get_raw(s, kReviewMarker)) return out;
  auto t0 = stored_time(*marker);
  if (!t0) return out;
  out.applies = true;
  // Both ends of the window count: with a marker of 12:00:00, creations from 11:00:00 up to and
  // including 12:00:00 qualify.
  const TimePoint from = *t0 - std::chrono::hours(1);

  // Candidates: the first system creation per task inside the hour before the marker.
  std::map<std::int64_t, lp::TaskFacts> candidates;
  std::set<std::int64_t> seen;
  for (const auto& row : lp::system_task_creations(s, coarse_bound(from), core::utc_timestamp(*t0 + std::chrono::seconds(1)))) {
    auto at = stored_time(row.created_at);
    if (!at || *at < from || *at > *t0) continue;
    // The id is recorded before the snapshot is checked, so a later creation row of the same task
    // can't make it a candidate after the first one failed.
    if (!seen.insert(*row.entity_id).second) continue;
    Json snap = parse_object(row.snapshot);
    auto employee = json_int(snap, "allocation_for_employee_id");
    auto project = json_int(snap, "project_id");
    if (!employee || !project) continue;
    auto facts = lp::task_facts(s, *row.entity_id);
    // A task that is gone, or now belongs to another employee or project than at its creation,
    // drops out entirely and is not counted as edited. Passing this test also guarantees that the
    // employee id is set, which the dereferences further down rely on.
    if (!facts || facts->allocation_for_employee_id != employee || facts->project_id != *project) continue;
    candidates.emplace(facts->id, std::move(*facts));
  }
  if (candidates.empty()) return out;

  // Touched since the marker by anyone but the system.
  std::set<std::int64_t> touched;
  // Set when an edit can't be traced to a task. It might concern any candidate, so all of them
  // then count as edited and none is removable.
  bool all_touched = false;
  for (const auto& row : lp::user_edits_since(s, coarse_bound(*t0))) {
    auto at = stored_time(row.created_at);
    if (!at || *at < *t0) continue;
    if (row.entity_type == "Task") {
      if (row.entity_id) touched.insert(*row.entity_id);
      continue;
    }
    std::optional<std::int64_t> task;
    // The snapshot names the task here, since a deleted row can no longer be looked up. Other
    // actions go through the live row.
    if (row.action == "create" || row.action == "delete") {
      task = json_int(parse_object(row.snapshot), "task_id");
    } else if (row.entity_id) {
      task = row.entity_type == "Assignment" ? lp::task_of_assignment(s, *row.entity_id)
                                             : lp::task_of_plan_override(s, *row.entity_id);
    }
    if (!task) {
      all_touched = true;
      break;
    }
    touched.insert(*task);
  }

  // Removable: untouched and still as the conversion left it.
  std::map<std::int64_t, std::set<std::int64_t>> predecessors_by_scenario;
  // Tells whether another task of the same scenario depends on this one. Each scenario's lists are
  // read once, on first need, and kept for the following candidates; a task that lists itself
  // doesn't count.
  auto is_predecessor = [&](const lp::TaskFacts& f) {
    auto it = predecessors_by_scenario.find(f.scenario_id);
    if (it == predecessors_by_scenario.end()) {
      std::set<std::int64_t> ids;
      for (const auto& [task_id, list] : lp::scenario_dependencies(s, f.scenario_id))
        for (auto p : predecessors(list))
          if (p != task_id) ids.insert(p);
      it = predecessors_by_scenario.emplace(f.scenario_id, std::move(ids)).first;
    }
    return it->second.count(f.id) > 0;
  };
  for (const auto& [id, f] : candidates) {
    bool removable = !all_touched && !touched.count(id) && !f.epic_id && !f.parent_id && !f.has_children &&
                     !f.has_note && f.assignees == std::set<std::int64_t>{*f.allocation_for_employee_id} &&
                     !is_predecessor(f);
    if (removable) {
      out.removable.push_back(id);
    } else {
      ++out.edited;
    }
  }
  return out;
}

// Pending rows take precedence over a review. With nothing to decide, the default Status is
// returned, also when the marker is pending but no legacy rows remain.
Status status(db::Session& s) {
  Status st;
  if (pending(s)) {
    auto rows = lp::legacy_rows(s);
    if (rows.empty()) return st;
    std::set<std::pair<std::int64_t, std::int64_t>> pairs;
    std::set<std::int64_t> employees, projects, scenarios;
    double total = 0.0;
    for (const auto& r : rows) {
      pairs.insert({r.project_id, r.employee_id});
      employees.insert(r.employee_id);
      projects.insert(r.project_id);
      scenarios.insert(r.scenario_id);
      total += r.planned_pd;
    }
    st.state = "pending";
    st.pairs = static_cast<std::int64_t>(pairs.size());
    st.resources = static_cast<std::int64_t>(employees.size());
    st.projects = static_cast<std::int64_t>(projects.size());
    st.scenarios = static_cast<std::int64_t>(scenarios.size());
    st.total_pd = round1(total);
    return st;
  }
  auto review = review_findings(s);
  if (!review.applies || review.removable.empty()) return st;
  std::set<std::int64_t> employees, projects, scenarios;
  double total = 0.0;
  for (auto id : review.removable) {
    auto f = lp::task_facts(s, id);
    if (!f) continue;
    employees.insert(*f->allocation_for_employee_id);
    projects.insert(f->project_id);
    scenarios.insert(f->scenario_id);
    total += f->estimated_pd;
  }
  st.state = "converted_review";
  // Each removable task stands for one project and employee pair, so both counts are the same.
  st.pairs = st.allocation_tasks = static_cast<std::int64_t>(review.removable.size());
  st.resources = static_cast<std::int64_t>(employees.size());
  st.projects = static_cast<std::int64_t>(projects.size());
  st.scenarios = static_cast<std::int64_t>(scenarios.size());
  st.total_pd = round1(total);
  st.edited_tasks = review.edited;
  return st;
}

// Books the legacy plan as allocation tasks and closes both stages. With no legacy rows left it
// still writes the markers, so the pending state ends.
ActionResult convert(db::Session& s) {
  ActionResult out;
  out.action = "convert";
  if (!pending(s)) return out;
  history::mark_group_non_undoable(history::kUpgradeBarrier);
  // Row ids are collected before the conversion because zeroed_count needs them afterwards.
  // Project ids are added once per row and may repeat.
  auto rows = lp::legacy_rows(s);
  std::vector<std::int64_t> row_ids, project_ids;
  for (const auto& r : rows) {
    row_ids.push_back(r.id);
    project_ids.push_back(r.project_id);
  }
  auto result = planning::convert_planned_pd(s, project_ids);
  // A set, because several pairs may name the same task, which must count once.
  std::set<std::int64_t> tasks;
  double booked = 0.0, covered = 0.0;
  for (const auto& p : result.pairs) {
    if (p.skipped) ++out.skipped;
    if (p.task_id) tasks.insert(*p.task_id);
    booked += p.booked_pd;
    covered += p.covered_pd;
  }
  out.allocation_tasks = static_cast<std::int64_t>(tasks.size());
  out.rows_zeroed = lp::zeroed_count(s, row_ids);
  out.booked_pd = round1(booked);
  out.covered_pd = round1(covered);
  out.plan_overrides_cleared = std::move(result.plan_overrides_cleared);
  out.undo_barriered = barrier(s);
  const std::string now = now_text();
  // The bare time ends the pending state; the review marker beside it stops review_findings from
  // offering these tasks for removal.
  set_marker(s, kConversionMarker, now);
  set_marker(s, kReviewMarker, "converted:" + now);
  out.applied = true;
  return out;
}

ActionResult discard(db::Session& s) {
  ActionResult out;
  out.action = "discard";
  if (!pending(s)) return out;
  history::mark_group_non_undoable(history::kUpgradeBarrier);
  std::vector<std::int64_t> row_ids;
  for (const auto& r : lp::legacy_rows(s)) row_ids.push_back(r.id);
  lp::zero_planned(s, row_ids);
  out.rows_zeroed = static_cast<std::int64_t>(row_ids.size());
  out.undo_barriered = barrier(s);
  // The prefix keeps the value from being a plain time, so a discarded plan doesn't open the
  // review stage.
  set_marker(s, kConversionMarker, "discarded:" + now_text());
  out.applied = true;
  return out;
}

ActionResult remove_converted(db::Session& s) {
  ActionResult out;
  out.action = "remove-converted";
  auto review = review_findings(s);
  if (!review.applies || review.removable.empty()) return out;
  history::mark_group_non_undoable(history::kUpgradeBarrier);
  std::set<std::int64_t> projects;
  double estimates = 0.0;
  for (auto id : review.removable) {
    // Read before the removal, since the project and estimate are needed after the task is gone.
    auto f = lp::task_facts(s, id);
    if (!f) continue;
    projects.insert(f->project_id);
    estimates += f->estimated_pd;
    model::Task::mapping().remove(s, id);
  }
  // Runs after all removals, once per affected project, so the recomputed assignments no longer
  // include any removed task.
  for (auto project_id : projects) {  // ascending
    auto cleared = scheduling::effort::recompute_project_assignment_pd(s, project_id);
    out.plan_overrides_cleared.insert(out.plan_overrides_cleared.end(), cleared.begin(), cleared.end());
  }
  out.allocation_tasks = static_cast<std::int64_t>(review.removable.size());
  out.skipped = review.edited;
  out.booked_pd = round1(estimates);
  out.undo_barriered = barrier(s);
  set_marker(s, kReviewMarker, "removed:" + now_text());
  out.applied = true;
  return out;
}

// Closes the review without touching plan rows, which is why it sets no undo barrier, unlike the
// other actions.
ActionResult keep(db::Session& s) {
  ActionResult out;
  out.action = "keep";
  auto review = review_findings(s);
  if (!review.applies || review.removable.empty()) return out;
  set_marker(s, kReviewMarker, "kept:" + now_text());
  out.applied = true;
  return out;
}

}  // namespace imports::legacy
