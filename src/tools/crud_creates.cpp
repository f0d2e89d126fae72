// create_task and create_epic through the task and epic services.
#include <nlohmann/json.hpp>

#include <cctype>

#include "core/error.h"
#include "db/session.h"
#include "planning/epics.h"
#include "planning/tasks.h"
#include "settings/store.h"
#include "tools/crud_lists.h"
#include "tools/crud_support.h"
#include "tools/envelope.h"
#include "tools/resolve.h"
#include "tools/serialise.h"

namespace tools::crud {
namespace {

// Relies on not_found throwing, since `m` is dereferenced straight after. The creators call this
// before they write, so an unknown project fails the whole call with nothing created.
std::int64_t project_of(db::Session& s, std::int64_t scenario_id, const Json& args) {
  auto m = resolve(s, Kind::Project, scenario_id, opt_int(args, "project_id"), opt_text(args, "project_name"));
  if (!m) not_found("Project", args, "project_id", "project_name");
  return m->id;
}

// The shared task builder: type, parent, estimate, dependencies, the dates (a milestone's one day,
// else today and the type's default length) and the epic; every check runs before the row is written.
planning::TaskCreate build_task(db::Session& s, std::int64_t scenario_id, std::int64_t project_id, const Json& item) {
  // Leaves name, status and priority unset; callers must fill them in before passing the result to
  // planning::create_task.
  planning::TaskCreate in;
  in.project_id = project_id;
  in.task_type = opt_text(item, "task_type").value_or("task");
  in.parent_id = opt_int(item, "parent_id");
  in.estimated_pd = non_negative("estimated_pd", item.value("estimated_pd", Json()));
  if (auto deps = opt_text(item, "dependencies"); deps && !deps->empty()) in.dependencies = *deps;
  const auto start = read_date(item, "start_date");
  const auto end = read_date(item, "end_date");
  const auto day = read_date(item, "date");
  const core::Date today = core::Date::today();
  if (in.task_type == "milestone") {
    // The order of preference is date, start_date, end_date, today. A milestone with only a start
    // of 2026-05-04 and an end of 2026-05-08 lands on 2026-05-04 for both fields.
    const core::Date d = day ? *day : start ? *start : end ? *end : today;
    in.start_date = d;
    in.end_date = d;
  } else {
    in.start_date = start.value_or(today);
    // The start must be set first, because the default end is worked out from it and the task
    // type. An end given without a start is kept, with today as the start.
    in.end_date = end ? *end : settings::default_end_date(s, *in.start_date, in.task_type);
  }
  // With a parent given, epic references are not even read. That is why create_items removes
  // parent_id when it places stories in an epic.
  if (!in.parent_id) {
    auto eid = opt_int(item, "epic_id");
    auto ename = opt_text(item, "epic_name");
    if (eid || ename) {
      // A reference that matches nothing leaves the task without an epic.
      if (auto m = resolve(s, Kind::Epic, scenario_id, eid, ename, project_id)) in.epic_id = m->id;
    }
  }
  // Progress that is not a number is ignored rather than refused, and the field keeps its default.
  if (auto p = item.find("progress"); p != item.end() && p->is_number()) in.progress = p->get<double>();
  return in;
}

std::string trimmed(const std::string& text) {
  const auto b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

// Chooses the hint for a failed item by looking for "parse" or "date" in the message, ignoring
// case. Rewording date errors elsewhere can therefore change which hint is returned.
bool about_dates(const std::string& message) {
  std::string lower;
  for (char c : message) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower.find("parse") != std::string::npos || lower.find("date") != std::string::npos;
}

constexpr const char* kDateHint =
    "Use YYYY-MM-DD (e.g. 2026-04-19), 'in 3 days', 'today + 14 days', 'Q2 2026', or '30.06.2026'";

// Builds and writes each item in a savepoint of its own: a failed item leaves nothing and is
// reported; an ambiguity fails the whole call.
void create_items(db::Session& s, std::int64_t scenario_id, std::int64_t project_id, const Json& items,
                  std::optional<std::int64_t> epic_id, const char* missing_name, const char* hint, Json& created,
                  Json& failed, Json& shifts, Json& envelopes) {
  if (!items.is_array()) return;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // An item that is not an object is replaced by an empty one, so it fails the name check below
    // and is reported like an unnamed item instead of ending the loop.
    const Json& item = items[i].is_object() ? items[i] : Json::object();
    const std::string name = trimmed(opt_text(item, "name").value_or(""));
    // Opened before the try block so that the handler can still reach it to roll the item back.
    db::Savepoint sp = s.savepoint();
    try {
      if (name.empty()) throw core::Error(core::ErrorKind::BadRequest, missing_name);
      const std::string status = issue_status(opt_text(item, "status"));
      const std::string priority = issue_priority(opt_text(item, "priority"));
      // Works on a copy, because the story's own epic and parent must give way to the epic just
      // created. A parent_id left in place would make build_task skip the epic.
      Json own = item;
      if (epic_id) {
        own["epic_id"] = *epic_id;
        own.erase("epic_name");
        own.erase("parent_id");
      }
      planning::TaskCreate in = build_task(s, scenario_id, project_id, own);
      in.name = name;
      in.status = status;
      in.priority = priority;
      planning::TaskWrite moved;
      // The row is serialised before the savepoint is released, so a failure while building the
      // JSON still undoes the write.
      Json row = task_full(planning::create_task(s, in, &moved));
      sp.release();
      created.push_back(std::move(row));
      // Side effects are added only after the release, so a rolled-back item reports no shifts or
      // envelope changes.
      for (const auto& d : moved.dependency_shifts) shifts.push_back(shift_json(d));
      for (const auto& e : moved.envelope_changes) envelopes.push_back(envelope_json(e));
    } catch (const MultipleMatchError&) {
      throw;
    } catch (const std::exception& e) {
      // Once release() has run there is nothing left to roll back, hence the check that the
      // savepoint is still active.
      if (sp.active()) sp.rollback();
      const std::string message = [&] {
        if (auto* ce = dynamic_cast<const core::Error*>(&e)) return ce->message();
        return std::string(e.what());
      }();
      // The index is the zero-based position in the input list, which lets the caller find the
      // item even when its name is empty.
      failed.push_back({{"index", i}, {"name", name}, {"error", message},
                        {"error_hint", about_dates(message) ? kDateHint : hint}});
    }
  }
}

std::string project_name(db::Session& s, std::int64_t scenario_id, std::int64_t project_id) {
  auto m = resolve(s, Kind::Project, scenario_id, project_id, std::nullopt);
  return m ? m->name : "";
}

}  // namespace

ToolResult create_tasks_bulk(db::Session& s, std::int64_t scenario_id, const Json& args) {
  // An unknown project fails the call here; later problems with single tasks end up in "failed"
  // instead. Without a "tasks" array the call succeeds with empty lists.
  const std::int64_t project_id = project_of(s, scenario_id, args);
  Json created = Json::array(), failed = Json::array(), shifts = Json::array(), envelopes = Json::array();
  create_items(s, scenario_id, project_id, args.value("tasks", Json::array()), std::nullopt, "Task 'name' is required",
               "Check required fields (name) and that the referenced epic exists.", created, failed, shifts, envelopes);
  return Json{{"created", std::move(created)},         {"failed", std::move(failed)},
              {"project_id", project_id},              {"project_name", project_name(s, scenario_id, project_id)},
              {"envelope_changes", std::move(envelopes)}, {"dependency_shifts", std::move(shifts)}};
}

// The epic's fields are checked and its row written first, because the stories need its id. Failed
// stories don't undo it: if every story fails, the epic remains and the errors are listed under
// "failed".
ToolResult create_epic_with_stories(db::Session& s, std::int64_t scenario_id, const Json& args) {
  const std::int64_t project_id = project_of(s, scenario_id, args);
  const std::string name = trimmed(opt_text(args, "epic_name").value_or(""));
  if (name.empty()) throw core::Error(core::ErrorKind::BadRequest, "epic_name is required");
  planning::EpicCreate in;
  in.project_id = project_id;
  in.name = name;
  in.status = issue_status(opt_text(args, "status"));
  in.priority = issue_priority(opt_text(args, "priority"));
  if (auto c = opt_text(args, "epic_color")) in.color = hex_colour(*c);
  in.description = opt_text(args, "epic_description");
  in.start_date = read_date(args, "start_date");
  in.end_date = read_date(args, "end_date");
  auto w = planning::create_epic(s, in);
  const std::int64_t epic_id = w.epic.row.id;

  Json created = Json::array(), failed = Json::array(), shifts = Json::array(), envelopes = Json::array();
  create_items(s, scenario_id, project_id, args.value("stories", Json::array()), epic_id, "Story 'name' is required",
               "Stories need a 'name' and valid dates.", created, failed, shifts, envelopes);

  auto epic = w.epic.row;
  // An epic given neither date takes the span of its created stories: 4 to 8 May and 6 to 20 May
  // give 4 to 20 May. One explicit date is enough to turn this off, and without created stories
  // the epic is left as it is.
  if (!in.start_date && !in.end_date) {
    std::optional<core::Date> first, last;
    for (const auto& t : created) {
      // Reads the dates from the created rows rather than the input, so starts and ends filled in
      // by default count too. A row lacking either date is passed over.
      auto a = core::Date::parse(t.value("start_date", ""));
      auto b = core::Date::parse(t.value("end_date", ""));
      if (!a || !b) continue;
      if (!first || *a < *first) first = a;
      if (!last || *last < *b) last = b;
    }
    if (first && last) {
      planning::EpicChanges ch;
      ch.start_date = std::optional<core::Date>(*first);
      ch.end_date = std::optional<core::Date>(*last);
      epic = planning::update_epic(s, epic_id, ch).epic.row;
    }
  }
  Json out{{"epic", epic_full(epic)},
           {"stories", {{"created", std::move(created)}, {"failed", std::move(failed)}}},
           {"project_id", project_id},
           {"project_name", project_name(s, scenario_id, project_id)},
           {"envelope_changes", std::move(envelopes)},
           {"dependency_shifts", std::move(shifts)}};
  add_pin_notice(s, out, w.plan_overrides_cleared);
  return out;
}

// Shares build_task with the bulk path but uses no savepoint and collects no errors: a failure
// leaves this function as an exception. Status, priority and project are settled before the task
// is built. The name is passed on untrimmed, and empty when absent, with no check here.
ToolResult create_task(db::Session& s, std::int64_t scenario_id, const Json& args) {
  const std::string status = issue_status(opt_text(args, "status"));
  const std::string priority = issue_priority(opt_text(args, "priority"));
  const std::int64_t project_id = project_of(s, scenario_id, args);
  planning::TaskCreate in = build_task(s, scenario_id, project_id, args);
  in.name = opt_text(args, "name").value_or("");
  in.status = status;
  in.priority = priority;
  planning::TaskWrite moved;
  Json out = task_full(planning::create_task(s, in, &moved));
  Json shifts = Json::array(), envelopes = Json::array();
  for (const auto& d : moved.dependency_shifts) shifts.push_back(shift_json(d));
  for (const auto& e : moved.envelope_changes) envelopes.push_back(envelope_json(e));
  out["envelope_changes"] = std::move(envelopes);
  out["dependency_shifts"] = std::move(shifts);
  return out;
}

// The arguments are read and converted before planning::create_epic writes the row. The keys are
// "color" and "description" here, without the "epic_" prefix that create_epic_with_stories
// expects, and dependencies are accepted as well.
ToolResult create_epic(db::Session& s, std::int64_t scenario_id, const Json& args) {
  planning::EpicCreate in;
  in.status = issue_status(opt_text(args, "status"));
  in.priority = issue_priority(opt_text(args, "priority"));
  if (auto c = opt_text(args, "color")) in.color = hex_colour(*c);
  in.project_id = project_of(s, scenario_id, args);
  in.name = opt_text(args, "name").value_or("");
  in.description = opt_text(args, "description");
  in.start_date = read_date(args, "start_date");
  in.end_date = read_date(args, "end_date");
  in.dependencies = opt_text(args, "dependencies");
  auto w = planning::create_epic(s, in);
  Json out = epic_full(w.epic.row);
  add_pin_notice(s, out, w.plan_overrides_cleared);
  return out;
}

}  // namespace tools::crud
