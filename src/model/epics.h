#pragma once
// Every statement on the epics table, as named reads and typed writes; reads over many epics are
// one query each.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/date.h"
#include "model/rows.h"
#include "model/tasks.h"

namespace db {
class Session;
}

namespace model::epics {

// In id order.
std::vector<Epic> of_project(db::Session& s, std::int64_t project_id);
std::vector<Epic> of_scenario(db::Session& s, std::int64_t scenario_id);
std::vector<Epic> all(db::Session& s);
// In display order: sort order, then id.
std::vector<Epic> of_project_in_order(db::Session& s, std::int64_t project_id);
std::vector<Epic> of_projects_in_order(db::Session& s, const std::vector<std::int64_t>& project_ids);

// The found ids among the given ones, no order.
std::vector<std::int64_t> existing_ids(db::Session& s, const std::vector<std::int64_t>& ids);
std::vector<std::int64_t> ids_in_projects(db::Session& s, const std::vector<std::int64_t>& project_ids);
std::vector<std::int64_t> ids_in_scenario(db::Session& s, std::int64_t scenario_id);
std::optional<std::int64_t> project_of(db::Session& s, std::int64_t epic_id);
// nullopt when the epic does not exist; otherwise its project's scenario (null: none).
std::optional<std::optional<std::int64_t>> scenario_of(db::Session& s, std::int64_t epic_id);
// One past the highest sort order of the project's epics.
std::int64_t next_sort_order(db::Session& s, std::int64_t project_id);

// What the date rules read of one epic.
struct Dates {
  std::string name;
  std::int64_t project_id = 0;
  std::optional<core::Date> start;
  std::optional<core::Date> end;
};
std::optional<Dates> dates(db::Session& s, std::int64_t epic_id);

// An epic's dates as a container move reads them; `undated` when both are stored as null.
struct Stored {
  std::int64_t id = 0;
  std::optional<core::Date> start;
  std::optional<core::Date> end;
  bool undated = false;
};
// The epics of a project in id order.
std::vector<Stored> dates_of_project(db::Session& s, std::int64_t project_id);
// Earliest start and latest end over the set dates of the project's epics.
DateSpan span_of_project(db::Session& s, std::int64_t project_id);
// Name and dates of the project's epics in id order.
std::vector<NamedRange> ranges_of_project(db::Session& s, std::int64_t project_id);

// One epic as the epic cascade reads it.
struct ScheduleRow {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::optional<core::Date> start;
  std::optional<core::Date> end;
  std::optional<std::string> dependencies;
};
// The epics whose project belongs to the scenario (null: projects without one), id order.
std::vector<ScheduleRow> schedule_of_scenario(db::Session& s, std::optional<std::int64_t> scenario_id);

// The same facts a task dependency list check needs, for epic lists; unknown ids are left out.
std::vector<tasks::DependencyFacts> dependency_facts(db::Session& s, const std::vector<std::int64_t>& ids);
// As tasks::dependency_lists.
std::vector<std::pair<std::int64_t, std::string>> dependency_lists(db::Session& s,
                                                                   const std::vector<std::string>& containing);

// ---- writes ----

void set_dates(db::Session& s, std::int64_t id, std::optional<core::Date> start, std::optional<core::Date> end);
void set_dependencies(db::Session& s, std::int64_t id, const std::string& dependencies);
void set_sort_order(db::Session& s, std::int64_t id, std::int64_t sort_order);

}  // namespace model::epics
