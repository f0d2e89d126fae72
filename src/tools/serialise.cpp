/*
 * Builds the JSON objects for projects, employees, tasks, epics and labels, cuts lists into pages,
 * and checks values before they are written. The row builders share day, opt and id_names, so a
 * missing optional value appears as null and the set of keys stays the same for every row of a
 * kind. The validators return the accepted value or throw, and they keep no state.
 */
#include "tools/serialise.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tools/arguments.h"
#include "tools/catalogue.h"
#include "tools/envelope.h"

namespace tools {

namespace {

Json day(const std::optional<core::Date>& d) { return d ? Json(d->iso()) : Json(nullptr); }
template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json id_names(const std::vector<IdName>& list) {
  // Starting from an array makes an empty list come out as [] and not as null.
  Json out = Json::array();
  for (const auto& [id, name] : list) out.push_back({{"id", id}, {"name", name}});
  return out;
}

}  // namespace

Json project_skinny(const model::Project& p) { return {{"id", p.id}, {"name", p.name}, {"status", opt(p.status)}}; }

// manager_name is shown only when the project has a manager_id; a name passed without one is
// replaced by null.
Json project_full(const model::Project& p, const std::optional<std::string>& manager_name, const std::vector<IdName>& labels) {
  return {{"id", p.id},
          {"name", p.name},
          {"description", opt(p.description)},
          {"color", opt(p.color)},
          {"status", opt(p.status)},
          {"start_date", day(p.start_date)},
          {"end_date", day(p.end_date)},
          {"budget", opt(p.budget)},
          {"manager_id", opt(p.manager_id)},
          {"manager_name", p.manager_id ? opt(manager_name) : Json(nullptr)},
          {"labels", id_names(labels)}};
}

Json employee_skinny(const model::Employee& e) { return {{"id", e.id}, {"name", e.name}, {"role", opt(e.role)}}; }

Json employee_full(const model::Employee& e, const std::vector<IdName>& labels) {
  return {{"id", e.id},           {"name", e.name},
          {"email", e.email},     {"role", opt(e.role)},
          {"capacity", opt(e.capacity)}, {"daily_rate", opt(e.daily_rate)},
          {"labels", id_names(labels)}};
}

Json task_skinny(const model::Task& t) {
  return {{"id", t.id}, {"name", t.name}, {"task_type", opt(t.task_type)}, {"project_id", t.project_id},
          {"parent_id", opt(t.parent_id)}};
}

// An empty status or priority is shown as "new" or "medium", the same defaults issue_status and
// issue_priority give for an absent value.
Json task_full(const model::Task& t) {
  return {{"id", t.id},
          {"name", t.name},
          {"project_id", t.project_id},
          {"epic_id", opt(t.epic_id)},
          {"parent_id", opt(t.parent_id)},
          {"task_type", opt(t.task_type)},
          {"start_date", t.start_date.iso()},
          {"end_date", t.end_date.iso()},
          {"progress", opt(t.progress)},
          {"status", t.status.empty() ? "new" : t.status},
          {"priority", t.priority.empty() ? "medium" : t.priority},
          {"estimated_pd", opt(t.estimated_pd)}};
}

Json epic_skinny(const model::Epic& e) { return {{"id", e.id}, {"name", e.name}, {"project_id", e.project_id}}; }

// Unlike the other optional fields, absent dependencies become an empty string, so readers of that
// key always get text.
Json epic_full(const model::Epic& e) {
  return {{"id", e.id},
          {"name", e.name},
          {"project_id", e.project_id},
          {"description", opt(e.description)},
          {"color", opt(e.color)},
          {"start_date", day(e.start_date)},
          {"end_date", day(e.end_date)},
          {"dependencies", e.dependencies.value_or("")},
          {"status", e.status.empty() ? "new" : e.status},
          {"priority", e.priority.empty() ? "medium" : e.priority}};
}

Json label_skinny(const model::Label& l) { return {{"id", l.id}, {"name", l.name}}; }
Json label_full(const model::Label& l) { return {{"id", l.id}, {"name", l.name}, {"color", opt(l.color)}}; }

// Takes the rows by value because it moves the page's items out of them. With 120 rows, offset 100
// and limit 50 it returns 20 items and has_more is false, since 100 + 20 is not below 120.
Json list_page(std::vector<Json> rows, std::optional<std::int64_t> limit, std::optional<std::int64_t> offset) {
  const std::int64_t total = static_cast<std::int64_t>(rows.size());
  const std::int64_t off = std::max<std::int64_t>(0, offset.value_or(0));
  // 0 means the default and not "no rows"; a negative limit is raised to 1 and 500 is lowered to
  // 200.
  const std::int64_t lim = !limit || *limit == 0 ? kDefaultListLimit : std::clamp<std::int64_t>(*limit, 1, kMaxListLimit);
  Json items = Json::array();
  // The test against total comes first, so an offset past the end gives an empty page and off +
  // lim is never computed for it.
  for (std::int64_t i = off; i < total && i < off + lim; ++i) items.push_back(std::move(rows[static_cast<std::size_t>(i)]));
  // Counted before items is moved into the result; afterwards its size could not be relied on.
  const std::int64_t returned = static_cast<std::int64_t>(items.size());
  return {{"items", std::move(items)}, {"total", total},  {"returned", returned},
          {"offset", off},             {"limit", lim},    {"has_more", off + returned < total}};
}

// Only an absent value gets the default. The comparison is exact, so "" and "Done" are both
// refused.
std::string issue_status(const std::optional<std::string>& value) {
  if (!value) return "new";
  for (const char* s : {"new", "in_progress", "done", "blocked"})
    if (*value == s) return *value;
  throw ToolError("Invalid status '" + *value + "'. Use: new | in_progress | done | blocked", code::kValidation,
                  "Valid issue statuses are new, in_progress, done, blocked.");
}

std::string issue_priority(const std::optional<std::string>& value) {
  if (!value) return "medium";
  for (const char* s : {"low", "medium", "high", "critical"})
    if (*value == s) return *value;
  throw ToolError("Invalid priority '" + *value + "'. Use: low | medium | high | critical", code::kValidation,
                  "Valid priorities are low, medium, high, critical.");
}

// Projects have their own set of words and no default: "done" is valid for an issue but refused
// here.
std::string project_status(const std::string& value) {
  for (const char* s : {"on_track", "at_risk", "off_track"})
    if (value == s) return value;
  throw ToolError("Invalid status '" + value + "'. Use: on_track | at_risk | off_track", code::kValidation,
                  "Valid project statuses are on_track, at_risk, off_track.");
}

std::optional<double> non_negative(std::string_view field, const Json& value) {
  if (value.is_null()) return std::nullopt;
  const std::string f(field);
  // JSON booleans are not numbers to is_number, so true is refused here and not read as 1.
  if (!value.is_number())
    throw ToolError(f + " must be a number ≥ 0, got " + python_literal(value), code::kValidation,
                    "Pass " + f + " as a plain number, e.g. 3.5.");
  const double d = value.get<double>();
  // Zero passes; only values below it are refused.
  if (d < 0) throw ToolError(f + " must be ≥ 0, got " + python_literal(value), code::kValidation);
  return d;
}

std::string hex_colour(const std::string& value) {
  // The length includes the "#", and the size tests run before value[0] is read, so an empty
  // string is refused without touching it.
  bool ok = value.size() >= 4 && value.size() <= 9 && value[0] == '#';
  // The cast is needed because isxdigit is undefined for negative char values, which bytes of
  // non-ASCII text can be. Any count from 3 to 8 digits passes, 5 and 7 included.
  for (std::size_t i = 1; ok && i < value.size(); ++i) ok = std::isxdigit(static_cast<unsigned char>(value[i])) != 0;
  if (!ok) throw std::invalid_argument("color must be a hex literal like #06b6d4");
  return value;
}

}  // namespace tools
