#pragma once
// Saved filter presets of the Gantt and the utilisation view: a name, a list of filter tags (copies
// of what the client showed, never references) and a free text, per scenario. Tags are stored as
// JSON the server writes itself from validated values. Takes the open session, never commits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "planning/projects.h"

namespace db {
class Session;
}

namespace planning {

inline const std::vector<std::string> kFilterViews{"gantt", "utilization"};

// One tag of a filter; id is the client's own (text or a whole number), color may be null.
struct FilterTag {
  Json id;
  std::string name;
  std::string type;
  std::optional<std::string> color;
};

struct SavedFilter {
  std::int64_t id = 0;
  std::int64_t scenario_id = 0;
  std::string name;
  std::vector<FilterTag> tags;
  std::string text;
  std::string created_at;  // ISO date-time, UTC
  std::string view;
};

struct FilterCreate {
  std::string name;
  std::vector<FilterTag> tags;
  std::string text;
  std::string view = "gantt";
};

struct FilterChanges {
  Patch<std::string> name;  // null counts as blank
  std::optional<std::vector<FilterTag>> tags;  // replaces the whole list
  std::optional<std::string> text;
};

// The tags as stored: [{"id", "name", "type", "color"}] in that key order.
std::string tags_to_json(const std::vector<FilterTag>& tags);
// Stored text back to tags; entries that are not tag objects are left out.
std::vector<FilterTag> tags_from_json(const std::string& text);

// NotFound "Scenario not found". By creation time.
std::vector<SavedFilter> list_filters(db::Session& s, std::int64_t scenario_id, const std::optional<std::string>& view);
// NotFound "Scenario not found"; BadRequest "Name is required." / "A filter named '{name}' already exists.".
SavedFilter create_filter(db::Session& s, std::int64_t scenario_id, const FilterCreate& in);
// The same, and NotFound "Filter not found".
SavedFilter update_filter(db::Session& s, std::int64_t scenario_id, std::int64_t filter_id, const FilterChanges& in);
void delete_filter(db::Session& s, std::int64_t scenario_id, std::int64_t filter_id);

}  // namespace planning
