/*
 * Deletes rows of the issue link table when the tasks or epics they point to go away. Two hooks
 * handed to model::linked_rows do the work, one for a list of ids of one kind and one for a whole
 * scenario, and both do nothing when the table is absent.
 */
#include "imports/issue_links.h"

#include <string>

#include "db/migrations.h"
#include "db/session.h"
#include "model/linked_rows.h"
#include "model/lists.h"

namespace imports {

namespace {

constexpr const char* kTable = "jira_issue_map";

// The table is not created by this build's schema yet, so only a database that has it holds links.
bool has_links(db::Session& s) { return db::table_exists(s, kTable); }

std::int64_t remove_links(db::Session& s, std::string_view kind, const std::vector<std::int64_t>& ids) {
  if (!has_links(s)) return 0;
  return s.exec("DELETE FROM jira_issue_map WHERE entity_kind = ? AND entity_id IN (SELECT value FROM json_each(?))",
                std::string(kind), model::detail::id_array(ids));
}

// The rows are found through tasks, epics and projects, so this must run while those still exist;
// afterwards the subqueries would match nothing.
void clear_scenario_links(db::Session& s, std::int64_t scenario_id) {
  if (!has_links(s)) return;
  s.exec("DELETE FROM jira_issue_map WHERE entity_kind = 'task' AND entity_id IN (SELECT id FROM tasks WHERE project_id "
         "IN (SELECT id FROM projects WHERE scenario_id = ?1))",
         scenario_id);
  s.exec("DELETE FROM jira_issue_map WHERE entity_kind = 'epic' AND entity_id IN (SELECT id FROM epics WHERE project_id "
         "IN (SELECT id FROM projects WHERE scenario_id = ?1))",
         scenario_id);
}

}  // namespace

void register_issue_link_hooks() {
  model::linked_rows::on_entities_removed(kTable, remove_links);
  model::linked_rows::on_scenario_cleared(kTable, clear_scenario_links);
}

}  // namespace imports
