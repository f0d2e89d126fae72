#pragma once
// Every statement on the gantt_saved_filters table (named filter presets of the Gantt and the
// utilisation view, per scenario), and the table's registration.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Session;
}

namespace model {

namespace table {
inline constexpr std::string_view kGanttSavedFilters = "gantt_saved_filters";
}

// Registers gantt_saved_filters with the database layer. Idempotent.
void register_gantt_filter_tables();
// Registers the column files from before the utilisation view's filters lack (`view`).
void register_gantt_filter_upkeep();

namespace gantt_filters {

struct Filter {
  std::int64_t id = 0;
  std::int64_t scenario_id = 0;
  std::string name;
  std::string tags_json = "[]";
  std::string text;
  std::string created_at;  // "YYYY-MM-DD HH:MM:SS.ffffff", UTC
  std::string view = "gantt";
};

// The scenario's filters (of one view when given) by created_at, then id.
std::vector<Filter> of_scenario(db::Session& s, std::int64_t scenario_id, std::optional<std::string_view> view);
// The filter when it belongs to the scenario.
std::optional<Filter> find_in_scenario(db::Session& s, std::int64_t scenario_id, std::int64_t id);
// (id, name) of every filter of the scenario.
std::vector<std::pair<std::int64_t, std::string>> names_in_scenario(db::Session& s, std::int64_t scenario_id);

// Inserts the row and stores its new id in it.
void insert(db::Session& s, Filter& row);
// Writes name, tags_json and text of the row.
void update(db::Session& s, const Filter& row);
void remove(db::Session& s, std::int64_t id);

}  // namespace gantt_filters
}  // namespace model
