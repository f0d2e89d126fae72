/*
 * Keeps the named filter presets of a scenario. List, create, update and delete each check first
 * that the scenario exists, then work on stored rows whose tags are one JSON text; whatever goes
 * back to the caller passes through one shared conversion. Create and update settle the name
 * before they write, so a refused name leaves the stored rows as they were.
 */
#include "planning/gantt_filters.h"

#include "core/json.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/text.h"
#include "db/session.h"
#include "model/gantt_filters.h"
#include "model/rows.h"
#include "planning/employees.h"

namespace planning {

namespace {

namespace store = model::gantt_filters;

[[noreturn]] void fail(core::ErrorKind kind, std::string message) { throw core::Error(kind, std::move(message)); }

void require_scenario(db::Session& s, std::int64_t scenario_id) {
  if (!model::Scenario::mapping().find(s, scenario_id)) fail(core::ErrorKind::NotFound, "Scenario not found");
}

// The stored form of a name, refused when blank.
std::string checked_name(const std::optional<std::string>& raw) {
  // A null name and one of blanks alone both end up empty here, so a single test refuses both. The
  // trimmed text is what gets stored.
  std::string name = raw ? std::string(core::trim(*raw)) : std::string();
  if (name.empty()) fail(core::ErrorKind::BadRequest, "Name is required.");
  return name;
}

// Names compare lower-cased (any script) after trimming; a rename skips the filter itself.
void check_unique(db::Session& s, std::int64_t scenario_id, const std::string& name,
                  std::optional<std::int64_t> self) {
  const std::string key = fold_case(name);
  // The lookup takes no view, so a name has to be unique across all views of the scenario: "Plan"
  // in one view blocks "plan" in another.
  for (const auto& [id, other] : store::names_in_scenario(s, scenario_id)) {
    // Without this skip a filter could not be saved under its current name, nor change only its
    // case, as from "plan" to "Plan".
    if (self && id == *self) continue;
    if (fold_case(core::trim(other)) == key)
      fail(core::ErrorKind::BadRequest, "A filter named '" + name + "' already exists.");
  }
}

SavedFilter served(const store::Filter& f) {
  SavedFilter out;
  out.id = f.id;
  out.scenario_id = f.scenario_id;
  out.name = f.name;
  out.tags = tags_from_json(f.tags_json);
  out.text = f.text;
  out.created_at = f.created_at;
  // Turns the first space into the ISO separator: "2024-05-01 10:00:00" is served as
  // "2024-05-01T10:00:00". Text without a space passes unchanged.
  if (auto sp = out.created_at.find(' '); sp != std::string::npos) out.created_at[sp] = 'T';
  out.view = f.view;
  return out;
}

}  // namespace

std::string tags_to_json(const std::vector<FilterTag>& tags) {
  Json out = Json::array();
  for (const auto& t : tags)
    out.push_back(Json{{"id", t.id}, {"name", t.name}, {"type", t.type}, {"color", t.color ? Json(*t.color) : Json()}});
  return core::dump_json(out);
}

std::vector<FilterTag> tags_from_json(const std::string& text) {
  std::vector<FilterTag> out;
  Json parsed = core::parse_json(text);
  if (!parsed.is_array()) return out;
  for (const auto& j : parsed) {
    if (!j.is_object()) continue;
    auto id = j.find("id");
    auto name = j.find("name");
    auto type = j.find("type");
    // Id, name and type are required: an entry that lacks one, or has a fractional id such as 1.5,
    // is dropped while its neighbours are kept.
    if (id == j.end() || !(id->is_string() || id->is_number_integer())) continue;
    if (name == j.end() || !name->is_string() || type == j.end() || !type->is_string()) continue;
    FilterTag t{*id, name->get<std::string>(), type->get<std::string>(), std::nullopt};
    // A missing, null or non-text color does not cost the tag; it is read back as no color.
    if (auto c = j.find("color"); c != j.end() && c->is_string()) t.color = c->get<std::string>();
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<SavedFilter> list_filters(db::Session& s, std::int64_t scenario_id, const std::optional<std::string>& view) {
  require_scenario(s, scenario_id);
  std::vector<SavedFilter> out;
  std::optional<std::string_view> v;
  if (view) v = *view;
  for (const auto& f : store::of_scenario(s, scenario_id, v)) out.push_back(served(f));
  return out;
}

SavedFilter create_filter(db::Session& s, std::int64_t scenario_id, const FilterCreate& in) {
  require_scenario(s, scenario_id);
  store::Filter row;
  row.scenario_id = scenario_id;
  row.name = checked_name(in.name);
  check_unique(s, scenario_id, row.name, std::nullopt);
  row.tags_json = tags_to_json(in.tags);
  row.text = in.text;
  row.created_at = core::utc_timestamp(core::clock().now());
  row.view = in.view;
  // Insert runs before the conversion, which copies the row's id; nothing else here sets it.
  store::insert(s, row);
  return served(row);
}

SavedFilter update_filter(db::Session& s, std::int64_t scenario_id, std::int64_t filter_id, const FilterChanges& in) {
  require_scenario(s, scenario_id);
  auto row = store::find_in_scenario(s, scenario_id, filter_id);
  if (!row) fail(core::ErrorKind::NotFound, "Filter not found");
  // A field left out of the changes keeps its stored value. A name sent as null still enters this
  // branch and is refused as blank.
  if (in.name) {
    row->name = checked_name(*in.name);
    check_unique(s, scenario_id, row->name, filter_id);
  }
  if (in.tags) row->tags_json = tags_to_json(*in.tags);
  if (in.text) row->text = *in.text;
  store::update(s, *row);
  return served(*row);
}

void delete_filter(db::Session& s, std::int64_t scenario_id, std::int64_t filter_id) {
  require_scenario(s, scenario_id);
  // The removal below goes by filter id alone, so this lookup is what keeps a filter of another
  // scenario from being deleted through this one.
  if (!store::find_in_scenario(s, scenario_id, filter_id)) fail(core::ErrorKind::NotFound, "Filter not found");
  store::remove(s, filter_id);
}

}  // namespace planning
