/*
 * Resolves lists of ids to names and scenarios through one shared reader, to which each public
 * function hands the SELECT for its own table. The reader relies on the column order id, name,
 * scenario and on a single placeholder for the JSON id list. Results are keyed by id, so the order
 * of the input is lost and duplicates collapse.
 */
#include "model/note_targets.h"

#include "db/session.h"
#include "model/lists.h"

namespace model::note_targets {

namespace {

// `select` yields (id, name, scenario_id) for the ids of json_each(?).
Targets read(db::Session& s, const std::string& select, const std::vector<std::int64_t>& ids) {
  Targets out;
  // Nothing to look up, so no query is run.
  if (ids.empty()) return out;
  for (const auto& r : s.query(select, detail::id_array(ids)))
    out.emplace(r.get<std::int64_t>(0),
                Target{r.get<std::optional<std::string>>(1).value_or(""), r.get<std::optional<std::int64_t>>(2)});
  return out;
}

}  // namespace

Targets projects(db::Session& s, const std::vector<std::int64_t>& ids) {
  return read(s, "SELECT id, name, scenario_id FROM projects WHERE id IN (SELECT value FROM json_each(?))", ids);
}

Targets employees(db::Session& s, const std::vector<std::int64_t>& ids) {
  return read(s, "SELECT id, name, scenario_id FROM employees WHERE id IN (SELECT value FROM json_each(?))", ids);
}

Targets labels(db::Session& s, const std::vector<std::int64_t>& ids) {
  return read(s, "SELECT id, name, scenario_id FROM labels WHERE id IN (SELECT value FROM json_each(?))", ids);
}

// The LEFT JOIN keeps an epic whose project row is gone; it is still found, with its scenario left
// as nullopt.
Targets epics(db::Session& s, const std::vector<std::int64_t>& ids) {
  return read(s,
              "SELECT e.id, e.name, p.scenario_id FROM epics e LEFT JOIN projects p ON p.id = e.project_id "
              "WHERE e.id IN (SELECT value FROM json_each(?))",
              ids);
}

// Joined like the epics, so a missing project costs a task its scenario but not its entry.
Targets tasks(db::Session& s, const std::vector<std::int64_t>& ids) {
  return read(s,
              "SELECT t.id, t.name, p.scenario_id FROM tasks t LEFT JOIN projects p ON p.id = t.project_id "
              "WHERE t.id IN (SELECT value FROM json_each(?))",
              ids);
}

}  // namespace model::note_targets
