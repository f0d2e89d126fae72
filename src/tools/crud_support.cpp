/*
 * Supplies the argument readers, failure messages and result records that the entity and list
 * tools build on. The readers turn a wrongly typed argument into "not passed" instead of failing,
 * so each tool decides for itself what is required. The two not_found overloads end in one message
 * format. When planned months were cleared, add_pin_notice writes both the raw records and the
 * readable text from plan_overrides_notice into a reply.
 */
#include "tools/crud_support.h"

#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "model/employees.h"
#include "model/tasks.h"
#include "tools/date_phrase.h"

namespace tools::crud {

// Accepts JSON integers only: 12 is read, while "12" and 12.0 count as absent. Callers therefore
// cannot tell a wrong type from a missing key.
std::optional<std::int64_t> opt_int(const Json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// An empty string is returned as a value, so callers that want to treat "" as absent must test for
// it themselves.
std::optional<std::string> opt_text(const Json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a JSON true switches a flag on; the string "true" and the number 1 both read as false.
bool flag(const Json& args, std::string_view key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

std::optional<core::Date> read_date(const Json& args, std::string_view field) {
  auto text = opt_text(args, field);
  // This test also protects the trimming below, which relies on at least one character that is not
  // whitespace.
  if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  std::string trimmed = *text;
  trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
  // Cuts after the last visible character: "Q2 2026 " has it at index 6, so everything from 7 on
  // goes. The error further down quotes the untrimmed text, just as the caller sent it.
  trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
  if (auto d = parse_date(trimmed, core::Date::today())) return d;
  throw core::Error(core::ErrorKind::BadRequest,
                    "Could not parse " + std::string(field) + "='" + *text +
                        "'. Use YYYY-MM-DD (e.g. 2026-04-19), 'in 3 days', 'today + 14 days', 'Q2 2026', or "
                        "'30.06.2026'");
}

namespace {
// Strings are echoed without JSON quotes, so a label looked up by name reads "Label not found:
// id=null, name=Backend".
std::string echo(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_string()) return v.get<std::string>();
  return core::dump_json(v);
}
}  // namespace

void not_found(std::string_view entity, const Json& id, const Json& name) {
  throw core::Error(core::ErrorKind::NotFound,
                    std::string(entity) + " not found: id=" + echo(id) + ", name=" + echo(name));
}

void not_found(std::string_view entity, const Json& args, std::string_view id_key, std::string_view name_key) {
  // A key that is missing reads as null. args must be a JSON object, because value() throws on
  // other types.
  not_found(entity, args.value(id_key, Json()), args.value(name_key, Json()));
}

// Expects at least one entry, since the closing sentence with the task ids is added regardless;
// add_pin_notice returns early on an empty list.
std::string plan_overrides_notice(db::Session& s, const std::vector<scheduling::PlanPinCleared>& cleared) {
  std::vector<std::int64_t> task_ids;
  for (const auto& c : cleared) task_ids.push_back(c.task_id);
  // std::unique removes only neighbouring repeats, so the sort must come first: 9, 4, 9 becomes 4,
  // 9. The closing id list uses this order, while the sentences keep the order of cleared.
  std::sort(task_ids.begin(), task_ids.end());
  task_ids.erase(std::unique(task_ids.begin(), task_ids.end()), task_ids.end());
  std::map<std::int64_t, std::string> task_names;
  for (const auto& t : model::tasks::by_ids(s, task_ids)) task_names[t.id] = t.name;
  std::map<std::int64_t, std::string> people;
  for (const auto& h : model::employees::heads(s, std::nullopt)) people[h.id] = h.name;

  std::string out;
  for (const auto& c : cleared) {
    const bool one = c.count == 1;
    const std::string months = std::to_string(c.count) + (one ? " typed month" : " typed months");
    const std::string removed = one ? " was removed" : " were removed";
    auto tn = task_names.find(c.task_id);
    // A task or employee whose name was not found gets a neutral phrase, so the sentence still
    // reads properly.
    const std::string task = tn == task_names.end() ? "this task" : "\"" + tn->second + "\"";
    auto pn = people.find(c.employee_id);
    const std::string resource = pn == people.end() ? "a resource" : pn->second;
    std::string sentence = months + " on " + task + removed;
    // Reasons are matched by exact text, and an unknown one just ends the sentence. A count of 1
    // on "Design" gives: 1 typed month on "Design" was removed because the task's dates no longer
    // cover it.
    if (c.reason == "outside_task_dates")
      sentence += std::string(" because the task's dates no longer cover ") + (one ? "it." : "them.");
    else if (c.reason == "assignee_removed")
      sentence += " because " + resource + " is no longer assigned to it.";
    else if (c.reason == "estimate_cleared")
      sentence += " because its estimate was cleared.";
    else if (c.reason == "estimate_below_pinned")
      sentence += " because the estimate is now below their total; it is spread evenly again.";
    else if (c.reason == "no_unpinned_days")
      sentence +=
          " because no untyped working days are left to hold the rest of the estimate; it is spread evenly again.";
    else
      sentence += ".";
    if (!out.empty()) out += " ";
    out += sentence;
  }
  std::string ids;
  for (auto id : task_ids) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
  return out + " Affected task id(s): " + ids + ". Tell the user.";
}

Json shift_json(const scheduling::DependencyShift& d) {
  // Generic, so that one lambda serves optionals of different types; an unset one becomes null and
  // its key stays in the record.
  auto opt = [](const auto& v) { return v ? Json(*v) : Json(); };
  Json ends = Json::array();
  for (const auto& e : d.predecessor_end_dates) ends.push_back(e.iso());
  return {{"task_id", d.task_id},
          {"task_name", d.task_name},
          {"message", d.message},
          {"old_start", d.old_start.iso()},
          {"new_start", d.new_start.iso()},
          {"old_end", d.old_end.iso()},
          {"new_end", d.new_end.iso()},
          {"predecessor_id", opt(d.predecessor_id)},
          {"predecessor_name", opt(d.predecessor_name)},
          {"predecessor_ids", d.predecessor_ids},
          {"predecessor_names", d.predecessor_names},
          {"predecessor_end_dates", std::move(ends)},
          {"predecessor_is_blocker", d.predecessor_is_blocker}};
}

Json envelope_json(const scheduling::EnvelopeChange& e) {
  return {{"entity_type", e.entity_type}, {"entity_id", e.entity_id}, {"entity_name", e.entity_name},
          {"message", e.message}};
}


void add_pin_notice(db::Session& s, Json& data, const std::vector<scheduling::PlanPinCleared>& cleared) {
  // With nothing cleared neither key is added, so their presence alone tells a reader that months
  // were removed.
  if (cleared.empty()) return;
  Json list = Json::array();
  for (const auto& c : cleared)
    list.push_back({{"task_id", c.task_id}, {"employee_id", c.employee_id}, {"reason", c.reason}, {"count", c.count}});
  // Changes the caller's reply in place; data has to be an object or null, as indexing other JSON
  // types by key throws.
  data["plan_overrides_cleared"] = std::move(list);
  data["plan_overrides_notice"] = plan_overrides_notice(s, cleared);
}

}  // namespace tools::crud
