#pragma once
// A migrated database with helpers that insert plan rows directly and read task dates back, for
// the scheduling engine's tests. The working week is Monday to Friday unless a test switches it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "calendar/workweek.h"
#include "core/date.h"
#include "db/migrations.h"
#include "db/session.h"
#include "model/notes.h"
#include "model/tables.h"
#include "support/temp_db.h"

namespace qvtest {

inline core::Date D(const char* iso) { return *core::Date::parse(iso); }

class SchedulingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model::register_core_tables();
    // The Gantt reads the projects' risk notes.
    model::register_note_tables();
    db::run_migrations(tdb.pool());
    calendar::workweek::set_include_weekends(false);
    scenario = add_scenario("Plan");
    project = add_project("Apollo");
  }
  void TearDown() override { calendar::workweek::set_include_weekends(false); }

  std::int64_t add_scenario(const std::string& name) {
    s.exec("INSERT INTO scenarios (name) VALUES (?)", name);
    return s.last_insert_id();
  }
  std::int64_t add_project(const std::string& name, std::optional<std::int64_t> in_scenario = std::nullopt,
                           std::optional<std::string> start = std::nullopt, std::optional<std::string> end = std::nullopt) {
    s.exec("INSERT INTO projects (name, scenario_id, start_date, end_date) VALUES (?, ?, ?, ?)", name,
           in_scenario.value_or(scenario), start, end);
    return s.last_insert_id();
  }
  std::int64_t add_epic(const std::string& name, std::optional<std::string> start, std::optional<std::string> end,
                        const std::string& deps = "", std::optional<std::int64_t> in_project = std::nullopt) {
    s.exec("INSERT INTO epics (project_id, name, start_date, end_date, dependencies) VALUES (?, ?, ?, ?, ?)",
           in_project.value_or(project), name, start, end, deps);
    return s.last_insert_id();
  }
  std::int64_t add_task(const std::string& name, const std::string& start, const std::string& end,
                        const std::string& deps = "", std::optional<std::int64_t> epic = std::nullopt,
                        std::optional<std::int64_t> in_project = std::nullopt) {
    s.exec("INSERT INTO tasks (project_id, epic_id, name, start_date, end_date, dependencies) VALUES (?, ?, ?, ?, ?, ?)",
           in_project.value_or(project), epic, name, start, end, deps);
    return s.last_insert_id();
  }
  void set_task(std::int64_t id, const std::string& start, const std::string& end) {
    s.exec("UPDATE tasks SET start_date = ?, end_date = ? WHERE id = ?", start, end, id);
  }
  std::pair<std::string, std::string> dates(const char* table, std::int64_t id) {
    auto row = s.query_one(std::string("SELECT start_date, end_date FROM ") + table + " WHERE id = ?", id);
    return {row->get<std::optional<std::string>>(0).value_or("-"), row->get<std::optional<std::string>>(1).value_or("-")};
  }
  std::pair<std::string, std::string> task(std::int64_t id) { return dates("tasks", id); }
  std::pair<std::string, std::string> epic(std::int64_t id) { return dates("epics", id); }
  std::pair<std::string, std::string> project_dates(std::int64_t id) { return dates("projects", id); }

  TempDb tdb;
  db::Session s{tdb.pool()};
  std::int64_t scenario = 0;
  std::int64_t project = 0;
};

using Range = std::pair<std::string, std::string>;

}  // namespace qvtest
