/*
 * Registers the column additions of the core tables and a one-time repair of inconsistent dates
 * with the database layer. Registering only hands over descriptions, made of SQL text, order keys
 * and one function; no statement runs at that point. The repair function opens its own session
 * when it is called and writes its marker after its changes are committed.
 */
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "model/tables.h"

namespace model {

namespace {

const core::log::Logger& log() {
  static const core::log::Logger logger{"db.schema"};
  return logger;
}

// Columns are given as name and statement pairs. The post statements are for work that needs the
// new columns to exist, such as an index on one of them.
db::ColumnAddition addition(std::string order, std::vector<std::string> tables,
                            std::vector<db::ColumnAddition::Column> columns, std::vector<std::string> post = {},
                            bool skip_missing_table = false) {
  db::ColumnAddition a;
  a.order = std::move(order);
  a.tables = std::move(tables);
  a.columns = std::move(columns);
  a.post_statements = std::move(post);
  a.skip_missing_table = skip_missing_table;
  return a;
}

db::ColumnAddition::Column column(std::string name, std::string statement) {
  db::ColumnAddition::Column c;
  c.name = std::move(name);
  c.statement = std::move(statement);
  return c;
}

// Rows written before the date rule existed may end before they start; milestones must have
// one date. Plain statements: schema upkeep is no user action, so no recorder sees them.
void repair_dates(db::Pool& pool) {
  db::Session s(pool);
  db::UntrackedScope untracked(s);
  // The table names are fixed literals, so joining them into the SQL is sound. A row starting on
  // the 10th and ending on the 8th becomes one day, the 10th; rows missing either date are left
  // alone.
  for (const char* t : {"tasks", "epics", "projects"}) {
    std::string table = t;
    auto n = s.exec("UPDATE " + table +
                    " SET end_date = start_date WHERE end_date < start_date AND end_date IS NOT NULL "
                    "AND start_date IS NOT NULL");
    log().info("Data repair: {} {} with end_date before start_date set to their start_date", n, table);
  }
  // Runs after the loop, so milestones that ended too early are already corrected and counted
  // there. What remains are those ending later: one from the 3rd to the 7th becomes the 3rd.
  auto milestones = s.exec(
      "UPDATE tasks SET end_date = start_date WHERE task_type = 'milestone' AND end_date != start_date "
      "AND start_date IS NOT NULL AND end_date IS NOT NULL");
  log().info("Data repair: {} milestones given one date", milestones);
  s.commit();
  // Only once the repairs are committed, so an interrupted start repeats them.
  db::write_marker(s, kDateRepairsMarker, "1");
  // If the process stops before this commit, the repairs run again without harm, since corrected
  // rows no longer match either condition.
  s.commit();
}

}  // namespace

void register_core_upkeep() {
  // The letters keep the fixed order of the whole sequence; tables owned by other subsystems
  // register the letters in between.
  db::register_column_addition(
      addition("b", {"epics", "tasks"}, {column("estimated_pd", "ALTER TABLE {table} ADD COLUMN estimated_pd FLOAT")}));
  db::register_column_addition(addition(
      "d", {"project_allocations"},
      {column("assignment_pd", "ALTER TABLE project_allocations ADD COLUMN assignment_pd REAL NOT NULL DEFAULT 0.0")}));
  db::register_column_addition(
      addition("e", {"projects"}, {column("budget", "ALTER TABLE projects ADD COLUMN budget REAL")}));
  // SQLite accepts a new NOT NULL column only with a non-null default, which also fills the rows
  // already present. The last argument sets skip_missing_table, which the other additions leave
  // false.
  db::register_column_addition(
      addition("k", {"epics", "tasks"},
               {column("status", "ALTER TABLE {table} ADD COLUMN status VARCHAR(20) NOT NULL DEFAULT 'new'"),
                column("priority", "ALTER TABLE {table} ADD COLUMN priority VARCHAR(20) NOT NULL DEFAULT 'medium'")},
               {}, true));
  // The partial unique index covers only rows with is_demo = 1, so at most one scenario can be the
  // demo while any number hold 0. Existing rows get 0 from the default and cannot collide when the
  // index is built.
  db::register_column_addition(addition(
      "l", {"scenarios"}, {column("is_demo", "ALTER TABLE scenarios ADD COLUMN is_demo BOOLEAN NOT NULL DEFAULT 0")},
      {"CREATE UNIQUE INDEX IF NOT EXISTS ux_scenarios_single_demo ON scenarios (is_demo) WHERE is_demo = 1"}));
  // Deleting an employee keeps the task and clears this link. SQLite requires a null default for
  // an added column with a foreign key when enforcement is on, so none is given. The index serves
  // lookups by employee.
  db::register_column_addition(addition(
      "m", {"tasks"},
      {column("allocation_for_employee_id",
              "ALTER TABLE tasks ADD COLUMN allocation_for_employee_id INTEGER REFERENCES employees(id) ON DELETE SET "
              "NULL")},
      {"CREATE INDEX IF NOT EXISTS ix_tasks_allocation_for_employee_id ON tasks (allocation_for_employee_id)"}));
  db::register_column_addition(
      addition("n", {"assignments"}, {column("plan_weight", "ALTER TABLE assignments ADD COLUMN plan_weight FLOAT")}));
  db::register_column_addition(
      addition("o", {"project_allocations"},
               {column("issue_actual_pd",
                       "ALTER TABLE project_allocations ADD COLUMN issue_actual_pd FLOAT NOT NULL DEFAULT 0.0")}));

  db::Repair dates;
  dates.order = "3";
  // Uses the same constant that repair_dates writes, so the registered marker and the stored one
  // stay equal.
  dates.marker = std::string(kDateRepairsMarker);
  dates.body = repair_dates;
  db::register_repair(std::move(dates));
}

}  // namespace model
