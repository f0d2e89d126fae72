#include <algorithm>

#include "db/session.h"
#include "scheduling/envelopes.h"
#include "scheduling/settle.h"

namespace scheduling {

namespace {

std::optional<core::Date> date_of(const db::Value& v) {
  const std::string* text = v.if_text();
  if (!text) return std::nullopt;
  return core::Date::parse(*text);
}

db::Value moved_date(const db::Value& stored, std::int64_t days) {
  auto d = date_of(stored);
  return d ? db::Value((*d + days).iso()) : db::Value();
}

std::string id_array(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

// Re-snaps the tasks to the workday grid after a container moved by days: the start moves by
// the raw delta and rolls forward, the end keeps the workday count.
std::vector<std::int64_t> resnap(db::Session& s, detail::TaskGraph& graph, const std::vector<std::int64_t>& ids,
                                 std::int64_t days) {
  std::vector<std::int64_t> moved;
  for (std::int64_t id : ids) {
    detail::TaskNode* t = graph.find(id);
    if (!t->dated) {
      detail::warn_undated(*t);
      continue;
    }
    DateRange r = shifted_range(t->start, t->end, t->start + days);
    graph.write_dates(s, *t, r.start, r.end);
    moved.push_back(id);
  }
  return moved;
}

ContainerMoveResult finish(db::Session& s, detail::GraphSet& graphs, const std::vector<std::int64_t>& moved,
                           std::set<std::int64_t> epics, std::set<std::int64_t> projects) {
  ContainerMoveResult out;
  out.dependency_shifts = detail::settle(s, graphs, moved, std::move(epics), std::move(projects),
                                         &out.plan_overrides_cleared);
  if (!moved.empty())
    out.tasks_moved = model::Task::mapping().where(s, "id IN (SELECT value FROM json_each(?))", id_array(moved));
  return out;
}

std::optional<std::int64_t> scenario_of_project(db::Session& s, std::int64_t project_id) {
  auto row = s.query_one("SELECT scenario_id FROM projects WHERE id = ?", project_id);
  return row ? row->get<std::optional<std::int64_t>>(0) : std::nullopt;
}

}  // namespace

std::vector<DependencyShift> settle_moved_tasks(db::Session& s, const std::vector<std::int64_t>& moved_task_ids,
                                                const std::vector<std::int64_t>& extra_epic_ids,
                                                const std::vector<std::int64_t>& extra_project_ids,
                                                std::vector<PlanPinCleared>* cleared) {
  detail::GraphSet graphs(s);
  return detail::settle(s, graphs, moved_task_ids, {extra_epic_ids.begin(), extra_epic_ids.end()},
                        {extra_project_ids.begin(), extra_project_ids.end()}, cleared);
}

ContainerMoveResult shift_epic(db::Session& s, std::int64_t epic_id, std::int64_t days) {
  auto row = s.query_one("SELECT project_id, start_date, end_date FROM epics WHERE id = ?", epic_id);
  if (!row) throw core::Error(core::ErrorKind::NotFound, "Not found");
  if (days == 0) return {};
  std::int64_t project_id = row->get<std::int64_t>(0);
  s.exec("UPDATE epics SET start_date = ?, end_date = ? WHERE id = ?", moved_date((*row)[1], days),
         moved_date((*row)[2], days), epic_id);

  detail::GraphSet graphs(s);
  auto& graph = graphs.scenario(scenario_of_project(s, project_id));
  auto moved = resnap(s, graph, graph.tasks_of_epic(epic_id), days);
  return finish(s, graphs, moved, {epic_id}, {project_id});
}

ContainerMoveResult shift_project(db::Session& s, std::int64_t project_id, std::int64_t days) {
  auto row = s.query_one("SELECT scenario_id, start_date, end_date FROM projects WHERE id = ?", project_id);
  if (!row) throw core::Error(core::ErrorKind::NotFound, "Not found");
  if (days == 0) return {};
  s.exec("UPDATE projects SET start_date = ?, end_date = ? WHERE id = ?", moved_date((*row)[1], days),
         moved_date((*row)[2], days), project_id);
  std::set<std::int64_t> epics;
  for (const auto& e : s.query("SELECT id, start_date, end_date FROM epics WHERE project_id = ? ORDER BY id",
                               project_id)) {
    std::int64_t id = e.get<std::int64_t>(0);
    epics.insert(id);
    if (e.is_null(1) && e.is_null(2)) continue;
    s.exec("UPDATE epics SET start_date = ?, end_date = ? WHERE id = ?", moved_date(e[1], days),
           moved_date(e[2], days), id);
  }

  detail::GraphSet graphs(s);
  auto& graph = graphs.scenario(row->get<std::optional<std::int64_t>>(0));
  auto moved = resnap(s, graph, graph.tasks_of_project(project_id), days);
  return finish(s, graphs, moved, std::move(epics), {project_id});
}

}  // namespace scheduling
