#pragma once
// Every statement on the projects table, as named reads and typed writes; reads over many
// projects are one query each.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/date.h"
#include "model/rows.h"

namespace db {
class Session;
}

namespace model::projects {

// In id order; unknown ids are left out.
std::vector<Project> by_ids(db::Session& s, const std::vector<std::int64_t>& ids);
std::vector<Project> of_scenario(db::Session& s, std::int64_t scenario_id);
std::vector<Project> all(db::Session& s);
std::vector<std::int64_t> all_ids(db::Session& s);
std::vector<std::int64_t> ids_in_scenario(db::Session& s, std::int64_t scenario_id);

// nullopt when the project does not exist; otherwise its scenario (null: none).
std::optional<std::optional<std::int64_t>> scenario_of(db::Session& s, std::int64_t project_id);
// (id, scenario) of the found projects, no order.
std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> scenarios_of(db::Session& s,
                                                                               const std::vector<std::int64_t>& ids);

// What the date rules read of a project.
struct Dates {
  std::string name;
  std::optional<std::int64_t> scenario_id;
  std::optional<core::Date> start;
  std::optional<core::Date> end;
};
std::optional<Dates> dates(db::Session& s, std::int64_t project_id);

// A project as the dashboards head it (dates as stored).
struct Head {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color;
  std::optional<std::string> status;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
};
// The projects not ignored that carry the label (none given: that carry no label at all), of the
// scenario when given, in id order.
std::vector<Head> heads_by_label(db::Session& s, std::optional<std::int64_t> label_id,
                                 std::optional<std::int64_t> scenario_id);

// The Gantt's per-project figures of a project (takes precedence), a scenario or everything, id order.
struct GanttMeta {
  std::int64_t id = 0;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<double> budget;
};
std::vector<GanttMeta> gantt_meta(db::Session& s, std::optional<std::int64_t> scenario_id,
                                  std::optional<std::int64_t> project_id);

// The projects of every scenario (those without one left out), id order.
struct PortfolioEntry {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> status;
  std::optional<std::string> color;
  std::int64_t scenario_id = 0;
};
std::vector<PortfolioEntry> in_scenarios(db::Session& s);

// ---- writes ----

void set_dates(db::Session& s, std::int64_t id, std::optional<core::Date> start, std::optional<core::Date> end);
void set_ignored(db::Session& s, std::int64_t id, bool ignored);

}  // namespace model::projects
