/*
 * Finds project_allocations rows that still hold a positive planned_pd, sets them to zero and
 * counts how many are zero. Around that it collects evidence about tasks: audit entries, the task
 * behind an assignment or override, task facts and dependency texts. Only zero_planned writes;
 * what to do with the rows is left to the caller.
 */
#include "model/legacy_plan.h"

#include "db/session.h"

namespace model::legacy_plan {

namespace {
AuditRow audit_row(const db::Row& r) {
  AuditRow a;
  a.id = r.get<std::int64_t>(0);
  // The time-bounded queries below cannot return a null created_at, because a comparison with null
  // is not true.
  a.created_at = r.is_null(1) ? std::string() : r.get<std::string>(1);
  a.entity_type = r.get<std::string>(2);
  a.entity_id = r.get<std::optional<std::int64_t>>(3);
  a.action = r.get<std::string>(4);
  a.snapshot = r.get<std::optional<std::string>>(5);
  return a;
}
// The column order must match audit_row. The text ends in a space so that a WHERE clause can be
// appended directly.
constexpr const char* kAuditColumns = "SELECT id, created_at, entity_type, entity_id, action, entity_snapshot_json FROM audit_log ";
}  // namespace

std::vector<LegacyRow> legacy_rows(db::Session& s) {
  std::vector<LegacyRow> out;
  for (auto& r : s.query(
           "SELECT a.id, a.project_id, a.employee_id, p.scenario_id, a.planned_pd FROM project_allocations a "
           "JOIN projects p ON p.id = a.project_id WHERE a.planned_pd > 0 AND a.employee_id IS NOT NULL ORDER BY a.id"))
    out.push_back({r.get<std::int64_t>(0), r.get<std::int64_t>(1), r.get<std::int64_t>(2), r.get<std::int64_t>(3),
                   r.get<double>(4)});
  return out;
}

// Null counts as zero and a missing row does not count. For rows holding 0, null and 2.5 the
// result is 2. An id listed twice is counted twice.
std::int64_t zeroed_count(db::Session& s, const std::vector<std::int64_t>& row_ids) {
  std::int64_t n = 0;
  auto st = s.prepare("SELECT 1 FROM project_allocations WHERE id = ? AND coalesce(planned_pd, 0) = 0");
  for (auto id : row_ids) {
    // A statement that has been stepped must be reset before it can take the next id.
    st.reset();
    st.bind(1, id);
    if (st.step()) ++n;
  }
  return n;
}

// Updates run one by one with no transaction opened here, so a caller that needs all or nothing
// must provide it. Repeating the call leaves the same zeros.
void zero_planned(db::Session& s, const std::vector<std::int64_t>& row_ids) {
  for (auto id : row_ids) s.exec("UPDATE project_allocations SET planned_pd = 0 WHERE id = ?", id);
}

// Both bounds are included. Give them in the stored timestamp format: as text, a bare date sorts
// before the same date with a time, so as an upper bound it would drop that day.
std::vector<AuditRow> system_task_creations(db::Session& s, const std::string& from, const std::string& to) {
  std::vector<AuditRow> out;
  for (auto& r : s.query(std::string(kAuditColumns) +
                             "WHERE entity_type = 'Task' AND action = 'create' AND actor_kind = 'system' "
                             "AND entity_id IS NOT NULL AND created_at >= ? AND created_at <= ? ORDER BY id",
                         from, to))
    out.push_back(audit_row(r));
  return out;
}

// There is no upper bound, and entity_id may be empty here, unlike in system_task_creations.
std::vector<AuditRow> user_edits_since(db::Session& s, const std::string& from) {
  std::vector<AuditRow> out;
  for (auto& r : s.query(std::string(kAuditColumns) +
                             "WHERE entity_type IN ('Task', 'Assignment', 'TaskPlanOverride') "
                             "AND actor_kind != 'system' AND created_at >= ? ORDER BY id",
                         from))
    out.push_back(audit_row(r));
  return out;
}

std::optional<std::int64_t> task_of_assignment(db::Session& s, std::int64_t id) {
  auto v = s.query_value("SELECT task_id FROM assignments WHERE id = ?", id);
  // A missing assignment and one with a null task_id both give nullopt, so the caller cannot tell
  // them apart. task_of_plan_override works the same way.
  if (!v || v->is_null()) return std::nullopt;
  return v->as_int();
}

std::optional<std::int64_t> task_of_plan_override(db::Session& s, std::int64_t id) {
  auto v = s.query_value("SELECT task_id FROM task_plan_overrides WHERE id = ?", id);
  if (!v || v->is_null()) return std::nullopt;
  return v->as_int();
}

std::optional<TaskFacts> task_facts(db::Session& s, std::int64_t task_id) {
  // The EXISTS tests keep this to one row however many children or notes there are. A null
  // estimated_pd reads as 0, so unset and zero look alike.
  auto r = s.query_one(
      "SELECT t.id, t.project_id, p.scenario_id, t.epic_id, t.parent_id, t.allocation_for_employee_id, "
      "coalesce(t.estimated_pd, 0), "
      "EXISTS (SELECT 1 FROM tasks c WHERE c.parent_id = t.id), "
      "EXISTS (SELECT 1 FROM project_notes n WHERE n.task_id = t.id) "
      "FROM tasks t JOIN projects p ON p.id = t.project_id WHERE t.id = ?",
      task_id);
  if (!r) return std::nullopt;
  TaskFacts f;
  f.id = r->get<std::int64_t>(0);
  f.project_id = r->get<std::int64_t>(1);
  f.scenario_id = r->get<std::int64_t>(2);
  f.epic_id = r->get<std::optional<std::int64_t>>(3);
  f.parent_id = r->get<std::optional<std::int64_t>>(4);
  f.allocation_for_employee_id = r->get<std::optional<std::int64_t>>(5);
  f.estimated_pd = r->get<double>(6);
  f.has_children = r->get<std::int64_t>(7) != 0;
  f.has_note = r->get<std::int64_t>(8) != 0;
  // Assignees need their own query, since joining them would repeat the task row for each one.
  for (auto& a : s.query("SELECT employee_id FROM assignments WHERE task_id = ?", task_id))
    f.assignees.insert(a.get<std::int64_t>(0));
  return f;
}

std::vector<std::pair<std::int64_t, std::string>> scenario_dependencies(db::Session& s, std::int64_t scenario_id) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  // Tasks with null or empty dependencies are left out, and the text is returned unparsed, in no
  // set order.
  for (auto& r : s.query("SELECT t.id, coalesce(t.dependencies, '') FROM tasks t JOIN projects p ON p.id = t.project_id "
                         "WHERE p.scenario_id = ? AND coalesce(t.dependencies, '') != ''",
                         scenario_id))
    out.emplace_back(r.get<std::int64_t>(0), r.get<std::string>(1));
  return out;
}

}  // namespace model::legacy_plan
