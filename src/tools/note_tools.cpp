// list_notes and manage_notes: the project notes of the scenario, read and written through the
// notes service with the tool's own checks (ISO-only list windows, mentions that must exist, a
// note's link fixed at creation).
#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/text.h"
#include "model/employees.h"
#include "model/epics.h"
#include "model/projects.h"
#include "model/rows.h"
#include "model/tasks.h"
#include "notes/notes.h"
#include "planning/labels.h"
#include "tools/allocation_tools.h"
#include "tools/catalogue.h"
#include "tools/crud_support.h"
#include "tools/dispatcher.h"
#include "tools/envelope.h"
#include "tools/resolve.h"

namespace tools::booking {
namespace {

constexpr std::int64_t kDefaultNotesLimit = 20;
constexpr std::int64_t kMaxNotesLimit = 50;
constexpr std::int64_t kVerboseNotesLimit = 10;
// Length limit for the body of a verbose row; the excerpt has its own limit in the notes service.
constexpr std::size_t kVerboseBodyChars = 2000;

// A ToolError carries the code and hint chosen here, so the dispatcher doesn't infer them from the
// wording.
[[noreturn]] void invalid(const std::string& message, const std::string& hint) {
  throw ToolError(message, code::kInvalidArgument, hint);
}
[[noreturn]] void missing(const std::string& message, const std::string& hint) {
  throw ToolError(message, code::kNotFound, hint);
}

// An empty optional becomes JSON null, so its key stays in the row instead of disappearing.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }
Json opt(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(); }
Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(); }
Json opt(const std::optional<core::Date>& v) { return v ? Json(v->iso()) : Json(); }

// Renders an argument for an error message: a missing one reads null, a string appears without
// quotes, and other values appear as JSON, so 12 reads 12.
std::string echo(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

// Keyed by id so that note_row can find a project's name without a query for each note.
std::map<std::int64_t, model::Project> scenario_projects(db::Session& s, std::int64_t scenario_id) {
  std::map<std::int64_t, model::Project> out;
  for (auto& p : model::projects::of_scenario(s, scenario_id)) out.emplace(p.id, std::move(p));
  return out;
}

// The risk block is null unless the category is risk, and a risk note without a stored state is
// shown as active. A project that is not in the map leaves project_name null.
Json note_row(const notes::ServedNote& n, const std::map<std::int64_t, model::Project>& projects, bool verbose) {
  auto p = projects.find(n.project_id);
  Json risk;
  if (n.category == "risk")
    risk = {{"state", n.risk_state.value_or("active")}, {"impact_date", opt(n.impact_date)},
            {"estimated_cost", opt(n.estimated_cost)}};
  Json row{{"id", n.id},
           {"project_id", n.project_id},
           {"project_name", p == projects.end() ? Json() : Json(p->second.name)},
           {"epic_id", opt(n.epic_id)},
           {"task_id", opt(n.task_id)},
           {"linked_issue_name", opt(n.linked_issue_name)},
           {"category", n.category},
           {"title", n.title},
           {"note_date", n.note_date.iso()},
           {"excerpt", opt(notes::flatten_note_body(n, notes::kNoteExcerptChars))},
           {"risk", risk}};
  // Brief rows end here, which spares them the second, longer flattening of the body.
  if (!verbose) return row;
  row["body"] = opt(notes::flatten_note_body(n, kVerboseBodyChars));
  Json mentions = Json::array();
  for (const auto& m : n.mentions) mentions.push_back({{"type", m.type}, {"id", m.id}, {"name", m.name}});
  row["mentions"] = std::move(mentions);
  Json files = Json::array();
  for (const auto& a : n.attachments) files.push_back(a.filename);
  row["attachment_names"] = std::move(files);
  row["created_at"] = opt(n.created_at);
  row["updated_at"] = opt(n.updated_at);
  return row;
}

// Gives create and update the same row shape that list_notes returns with verbose set, so a caller
// reads one format for all three.
Json verbose_row(db::Session& s, std::int64_t scenario_id, const model::ProjectNote& note) {
  return note_row(notes::serialize_note(s, note), scenario_projects(s, scenario_id), true);
}

// The note service's failures as the tool reports them.
template <class Fn>
auto through_service(Fn&& fn) {
  // ToolError is itself a core::Error, so it must be caught first to keep its code and hint.
  // NotFound keeps its meaning and gains a hint about the link, and the other kinds become
  // validation failures. Exceptions that are not core::Error pass on to the dispatcher. Returning
  // fn() directly also works for a callable that returns nothing.
  try {
    return fn();
  } catch (const ToolError&) {
    throw;
  } catch (const core::Error& e) {
    if (e.kind() == core::ErrorKind::NotFound)
      throw ToolError(e.what(), code::kNotFound,
                      "The epic/task must belong to the note's project. Call list_tasks(project_id=…) to find one.");
    throw ToolError(e.what(), code::kValidation, "Fix the rejected field and call manage_notes again.");
  }
}

// Missing, null and blank values mean no bound on that side. Text that doesn't parse is refused
// instead of ignored, because dropping the bound would quietly widen the list.
std::optional<core::Date> iso_window(const Json& args, const char* field) {
  auto it = args.find(field);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    invalid("Invalid " + std::string(field) + ": expected an ISO date string (YYYY-MM-DD)", "Pass the date as YYYY-MM-DD.");
  const std::string text = it->get<std::string>();
  if (core::is_blank(text)) return std::nullopt;
  auto d = core::Date::parse(core::trim(text));
  if (!d)
    invalid("Invalid " + std::string(field) + ": '" + text + "' is not an ISO date (YYYY-MM-DD)",
            "Compute the date yourself and pass it as YYYY-MM-DD; phrases like 'last week' are not accepted.");
  return d;
}

bool is_category(const std::string& c) {
  const auto& all = notes::categories();
  return std::find(all.begin(), all.end(), c) != all.end();
}

// A flexible date of a note field; unreadable: the invalid-date failure.
std::optional<core::Date> note_day(const Json& args, const char* field) {
  try {
    return crud::read_date(args, field);
  } catch (const core::Error& e) {
    throw ToolError(e.what(), code::kInvalidDate, "Use YYYY-MM-DD.");
  }
}

// ---- mentions ----

struct Named {
  std::int64_t id;
  std::string name;
};

// The last branch takes any type not named above and reads tasks. Callers must therefore pass one
// of these kinds or "task"; resolve_mentions turns milestone into task first.
std::vector<Named> pool_of(db::Session& s, std::int64_t scenario_id, const std::string& type) {
  std::vector<Named> out;
  if (type == "project")
    for (const auto& p : model::projects::of_scenario(s, scenario_id)) out.push_back({p.id, p.name});
  else if (type == "employee")
    for (const auto& e : model::employees::heads(s, scenario_id)) out.push_back({e.id, e.name});
  else if (type == "label")
    for (const auto& l : planning::list_labels(s, scenario_id)) out.push_back({l.id, l.name});
  else if (type == "epic")
    for (const auto& e : model::epics::of_scenario(s, scenario_id)) out.push_back({e.id, e.name});
  else
    for (const auto& t : model::tasks::of_scenario(s, scenario_id)) out.push_back({t.id, t.name});
  return out;
}

// " Anna " and "anna" become equal. Only ASCII case is folded, so letters such as Ä and ä still
// differ.
std::string folded(std::string_view text) { return core::lower_ascii(core::trim(text)); }

// Checks the items in order and keeps that order in the result, dropping null items. A malformed
// item throws at once, while targets that can't be found are collected in bad, so one failure
// names them all. For a known type the id is tried first, then the text as an exact name.
std::vector<notes::Mention> resolve_mentions(db::Session& s, std::int64_t scenario_id, const Json& items) {
  if (!items.is_array())
    throw ToolError("Invalid mentions: expected a list of {type, id, text} objects", code::kValidation,
                    "mentions items are {type, id, text} with type one of project|employee|label|epic|milestone|task.");
  // Filled when a kind first appears, so many mentions of employees share one loaded list.
  std::map<std::string, std::vector<Named>> pools;
  std::vector<notes::Mention> out;
  std::vector<std::string> bad;
  // Always throws, and the code after each call relies on that when it reads the type, id or text.
  // Item numbers count from 0.
  auto shape_failure = [](std::size_t i, const std::string& what) {
    throw ToolError("Invalid mentions: item " + std::to_string(i) + " " + what, code::kValidation,
                    "mentions items are {type, id, text} with type one of project|employee|label|epic|milestone|task.");
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Json& item = items[i];
    if (item.is_null()) continue;
    if (!item.is_object()) shape_failure(i, "is not an object");
    const Json type = item.value("type", Json());
    const Json id = item.value("id", Json());
    const Json text = item.value("text", Json());
    if (!type.is_string()) shape_failure(i, "has no text 'type'");
    if (!text.is_null() && !text.is_string()) shape_failure(i, "has a 'text' that is not a string");
    const std::string t = type.get<std::string>();
    const std::string tx = text.is_string() ? text.get<std::string>() : std::string();
    const bool int_id = id.is_number_integer();
    // A type the notes service doesn't list has no pool to search, so the item is passed on as
    // given, provided its id is an integer.
    if (!notes::is_mention_type(t)) {
      if (!int_id) shape_failure(i, "has no integer 'id'");
      out.push_back({t, id.get<std::int64_t>(), tx});
      continue;
    }
    // Milestones are searched among the tasks, and both kinds share one pool. The mention itself
    // keeps the type milestone.
    const std::string pool_key = t == "milestone" ? "task" : t;
    auto& pool = pools.try_emplace(pool_key, std::vector<Named>()).first->second;
    if (pool.empty()) pool = pool_of(s, scenario_id, pool_key);
    // A matching id settles it, and the text is not compared with the entity's name.
    if (int_id && std::any_of(pool.begin(), pool.end(), [&](const Named& n) { return n.id == id.get<std::int64_t>(); })) {
      out.push_back({t, id.get<std::int64_t>(), tx});
      continue;
    }
    if (core::is_blank(tx)) {
      if (!int_id) shape_failure(i, "has no integer 'id'");
      out.push_back({t, id.get<std::int64_t>(), tx});
      continue;
    }
    // The name replaces an id that is missing or unknown. With id 99 unknown and text "anna", a
    // single employee Anna with id 7 gives a mention of 7. Two employees named Anna give two hits,
    // and the item is reported as ambiguous rather than guessed.
    std::vector<std::int64_t> hits;
    for (const auto& n : pool)
      if (folded(n.name) == folded(tx)) hits.push_back(n.id);
    if (hits.size() == 1) {
      out.push_back({t, hits.front(), tx});
      continue;
    }
    bad.push_back("item " + std::to_string(i) + " (" + t + " id=" + echo(id) + " text='" + tx + "'): " +
                  (hits.empty() ? "no such id and no entity with that exact name" : "ambiguous name"));
  }
  if (!bad.empty()) {
    std::string message = "Unknown mention target(s): ";
    for (std::size_t i = 0; i < bad.size(); ++i) message += (i ? "; " : "") + bad[i];
    invalid(message + ".",
            "Every mention id must exist in this scenario. Look ids up with search_entities, list_employees, "
            "list_projects, list_labels or list_tasks — never guess an id.");
  }
  return out;
}

// ---- links ----

std::optional<Match> epic_in(db::Session& s, std::int64_t scenario_id, std::int64_t project_id, const Json& args) {
  return resolve(s, Kind::Epic, scenario_id, crud::opt_int(args, "epic_id"), crud::opt_text(args, "epic_name"), project_id);
}
std::optional<Match> task_in(db::Session& s, std::int64_t scenario_id, std::int64_t project_id, const Json& args) {
  return resolve(s, Kind::Task, scenario_id, crud::opt_int(args, "task_id"), crud::opt_text(args, "task_name"), project_id);
}

// Null counts as absent, but any other value counts as given, even 0 or an empty string.
bool given(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && !it->is_null();
}

// The row is found by id alone, so its scenario is checked through its project. A note of another
// scenario looks the same to the caller as one that doesn't exist.
std::optional<model::ProjectNote> note_of_scenario(db::Session& s, std::int64_t scenario_id, std::int64_t id) {
  auto note = model::ProjectNote::mapping().find(s, id);
  if (!note) return std::nullopt;
  auto scenario = model::projects::scenario_of(s, note->project_id);
  if (!scenario || *scenario != std::optional<std::int64_t>(scenario_id)) return std::nullopt;
  return note;
}

// Throws when the id is missing or unknown, so update and remove can use the note without further
// checks.
model::ProjectNote required_note(db::Session& s, std::int64_t scenario_id, const Json& args, const std::string& action) {
  auto id = crud::opt_int(args, "note_id");
  if (!id)
    invalid("Missing required argument: provide 'note_id' for action='" + action + "'.",
            "Call list_notes() to find the note's id.");
  auto note = note_of_scenario(s, scenario_id, *id);
  if (!note) missing("Note not found: id=" + std::to_string(*id), "Call list_notes() for valid ids.");
  return *note;
}

// Collects both problems before throwing. A cost of -5 with the category "idea" is answered in one
// message, joined by "; ", so the caller can correct both at once. Absent fields pass.
void check_payload(const Json& args) {
  std::vector<std::string> problems;
  if (auto it = args.find("estimated_cost"); it != args.end() && it->is_number() && it->get<double>() < 0)
    problems.push_back("estimated_cost must be a number >= 0");
  if (auto c = crud::opt_text(args, "category"); c && !is_category(*c))
    problems.push_back("category must be one of meeting, risk, decision, general");
  if (problems.empty()) return;
  std::string message = "Invalid note payload: ";
  for (std::size_t i = 0; i < problems.size(); ++i) message += (i ? "; " : "") + problems[i];
  throw ToolError(message, code::kValidation, "estimated_cost is a number ≥ 0; category is meeting|risk|decision|general.");
}

// Everything is resolved and checked before create_note, the only write here, so a refused call
// has stored nothing. The project comes first because the epic and the task are looked up within
// it.
ToolResult create(db::Session& s, std::int64_t scenario_id, const Json& args) {
  const auto title = crud::opt_text(args, "title");
  if (!title || core::is_blank(*title))
    invalid("Missing required argument: 'title' is required for action='create'.",
            "Pass a short title; the body goes in body_markdown.");
  auto pm = resolve(s, Kind::Project, scenario_id, crud::opt_int(args, "project_id"), crud::opt_text(args, "project_name"));
  if (!pm)
    missing("Project not found: id=" + echo(args.value("project_id", Json())) +
                ", name=" + echo(args.value("project_name", Json())),
            "Call list_projects() to see valid project ids and names.");
  notes::NoteCreate in;
  in.title = *title;
  // Once a link is asked for, failing to find it is an error. Without that the note would be
  // stored unlinked, and update refuses to add a link later.
  if (given(args, "epic_id") || given(args, "epic_name")) {
    auto e = epic_in(s, scenario_id, pm->id, args);
    if (!e)
      missing("Epic not found in project '" + pm->name + "': id=" + echo(args.value("epic_id", Json())) +
                  ", name=" + echo(args.value("epic_name", Json())),
              "Call list_tasks(task_type='epic', project_id=…) to see the project's epics.");
    in.epic_id = e->id;
  }
  if (given(args, "task_id") || given(args, "task_name")) {
    auto t = task_in(s, scenario_id, pm->id, args);
    if (!t)
      missing("Task not found in project '" + pm->name + "': id=" + echo(args.value("task_id", Json())) +
                  ", name=" + echo(args.value("task_name", Json())),
              "Call list_tasks(project_id=…) to see the project's tasks.");
    in.task_id = t->id;
  }
  if (auto it = args.find("mentions"); it != args.end() && !it->is_null())
    in.mentions = resolve_mentions(s, scenario_id, *it);
  // Applied before check_payload, which reads the arguments themselves and so accepts a missing
  // category.
  in.category = crud::opt_text(args, "category").value_or("general");
  in.note_date = note_day(args, "note_date");
  in.impact_date = note_day(args, "impact_date");
  check_payload(args);
  in.body_markdown = crud::opt_text(args, "body_markdown");
  in.risk_state = crud::opt_text(args, "risk_state");
  if (auto it = args.find("estimated_cost"); it != args.end() && it->is_number()) in.estimated_cost = it->get<double>();
  const auto note = through_service([&] { return notes::create_note(s, pm->id, in); });
  return verbose_row(s, scenario_id, note);
}

// Counts code points rather than bytes, so a multi-byte character is not split. A body of 120 is
// returned whole, and one of 121 becomes its first 120 followed by an ellipsis.
std::string cut_body(const std::optional<std::string>& body) {
  if (!body) return std::string();
  if (core::code_points(*body) <= 120) return *body;
  return std::string(core::cut(*body, 120)) + "…";
}

// Works in a fixed order: find the note, refuse link arguments that differ, collect the given
// fields, check them, write, and build the diff. The write comes after all the checks, so a
// refusal leaves the note as it was.
ToolResult update(db::Session& s, std::int64_t scenario_id, const Json& args) {
  const auto note = required_note(s, scenario_id, args, "update");
  const auto project = *model::Project::mapping().find(s, note.project_id);

  // Link arguments may repeat the current link and are refused only when they differ. For a note
  // in project 3, project_id 3 passes and 4 is listed here, and all differing names are reported
  // together.
  std::vector<std::string> differing;
  if (auto id = crud::opt_int(args, "project_id"); id && *id != note.project_id) differing.push_back("project_id");
  if (auto name = crud::opt_text(args, "project_name")) {
    // Compared by the id the name resolves to, not by spelling. A name that resolves to nothing
    // counts as differing.
    auto m = resolve(s, Kind::Project, scenario_id, std::nullopt, name);
    if (!m || m->id != note.project_id) differing.push_back("project_name");
  }
  // Compares optionals, so any epic_id differs when the note has no epic.
  if (auto id = crud::opt_int(args, "epic_id"); id && std::optional<std::int64_t>(*id) != note.epic_id)
    differing.push_back("epic_id");
  if (auto name = crud::opt_text(args, "epic_name")) {
    // Without an epic on the note, m stays empty and the name counts as differing. The test below
    // then stops at !m and never reads the absent epic_id. The task check further down works the
    // same way.
    auto m = note.epic_id ? resolve(s, Kind::Epic, scenario_id, std::nullopt, name, note.project_id) : std::nullopt;
    if (!m || m->id != *note.epic_id) differing.push_back("epic_name");
  }
  if (auto id = crud::opt_int(args, "task_id"); id && std::optional<std::int64_t>(*id) != note.task_id)
    differing.push_back("task_id");
  if (auto name = crud::opt_text(args, "task_name")) {
    auto m = note.task_id ? resolve(s, Kind::Task, scenario_id, std::nullopt, name, note.project_id) : std::nullopt;
    if (!m || m->id != *note.task_id) differing.push_back("task_name");
  }
  if (!differing.empty()) {
    // Describes the current link for the message. The task is looked up last, so it replaces the
    // epic when the note has both.
    std::string link = "no epic/task";
    if (note.epic_id)
      if (auto e = model::Epic::mapping().find(s, *note.epic_id)) link = "epic '" + e->name + "'";
    if (note.task_id)
      if (auto t = model::Task::mapping().find(s, *note.task_id)) link = "task '" + t->name + "'";
    std::string names;
    for (const auto& d : differing) names += (names.empty() ? "" : ", ") + d;
    invalid(names + " cannot change on update: the note already belongs to project '" + project.name + "' (" + link +
                ") and the link is fixed at creation. To relink, delete the note and create it again; to keep it "
                "where it is, drop the argument.",
            "Drop the link arguments (they may repeat the current project/link), or use action='delete' then "
            "action='create' to relink.");
  }

  notes::NoteUpdate up;
  // Names of the fields that were given, in the order of the checks below; the diff lists its
  // changes in this order. Each branch must both set the field in up and add its name here, or the
  // write and the diff would disagree.
  std::vector<std::string> applied;
  if (auto v = crud::opt_text(args, "title")) up.title = std::optional<std::string>(*v), applied.push_back("title");
  if (auto v = crud::opt_text(args, "category")) up.category = std::optional<std::string>(*v), applied.push_back("category");
  if (auto d = note_day(args, "note_date")) up.note_date = std::optional<core::Date>(*d), applied.push_back("note_date");
  if (auto v = crud::opt_text(args, "body_markdown"))
    up.body_markdown = std::optional<std::string>(*v), applied.push_back("body_markdown");
  if (auto v = crud::opt_text(args, "risk_state")) up.risk_state = std::optional<std::string>(*v), applied.push_back("risk_state");
  if (auto d = note_day(args, "impact_date")) up.impact_date = std::optional<core::Date>(*d), applied.push_back("impact_date");
  if (auto it = args.find("estimated_cost"); it != args.end() && it->is_number())
    up.estimated_cost = std::optional<double>(it->get<double>()), applied.push_back("estimated_cost");
  // Null leaves the mentions alone, while an empty list counts as an update that removes them all.
  if (auto it = args.find("mentions"); it != args.end() && !it->is_null()) {
    up.mentions = std::optional<std::vector<notes::Mention>>(resolve_mentions(s, scenario_id, *it));
    applied.push_back("mentions");
  }
  // Link arguments that merely repeat the current link don't count as fields, so a call with only
  // those ends here.
  if (applied.empty())
    invalid("Nothing to update: pass at least one of title, category, note_date, body_markdown, risk_state, "
            "impact_date, estimated_cost or mentions.",
            "Call list_notes(verbose=true) to see the note, then pass the fields to change.");
  check_payload(args);
  // note is const and keeps the old values, so it can serve as the before side once the service
  // has returned the new state.
  const auto after = through_service([&] { return notes::update_note(s, note, up); });

  // Reads one field of a note under the name used in applied, once for the old note and once for
  // the new. The final return serves mentions, so a field added to applied needs its own branch
  // here or its change would show the mentions instead.
  auto field = [&](const std::string& f, const model::ProjectNote& n) -> Json {
    if (f == "title") return n.title;
    if (f == "category") return n.category;
    if (f == "note_date") return n.note_date.iso();
    // Both sides of a body change are shortened, so a change beyond the first 120 characters can
    // show the same text twice.
    if (f == "body_markdown") return n.body_markdown ? Json(cut_body(n.body_markdown)) : Json();
    if (f == "risk_state") return opt(n.risk_state);
    if (f == "impact_date") return opt(n.impact_date);
    if (f == "estimated_cost") return opt(n.estimated_cost);
    // With exceptions turned off, stored text that is not valid JSON gives a discarded value
    // instead of throwing after the write. A note without stored mentions reads as an empty list.
    return n.mentions_json ? Json::parse(*n.mentions_json, nullptr, false) : Json::array();
  };
  Json changes = Json::array();
  for (const auto& f : applied) changes.push_back({{"field", f}, {"before", field(f, note)}, {"after", field(f, after)}});
  Json diff{{"entity_type", "note"}, {"entity_id", after.id}, {"entity_name", after.title}, {"changes", changes}};
  return ToolResult(verbose_row(s, scenario_id, after), std::move(diff), Json::array(), Json::array());
}

ToolResult remove(db::Session& s, std::int64_t scenario_id, const Json& args) {
  const auto note = required_note(s, scenario_id, args, "delete");
  // Serialised before the deletion, because the answer reports how many attachments the note had.
  const auto served = notes::serialize_note(s, note);
  through_service([&] { return notes::delete_note(s, note); });
  return Json{{"deleted", note.title},
              {"note_id", note.id},
              {"project_id", note.project_id},
              {"attachments_removed", served.attachments.size()}};
}

}  // namespace

// Validates the filters, loads all matching rows, cuts the page in memory and serialises only that
// page. A filter that names something unknown is a failure, so an empty list means that nothing
// matched.
ToolResult list_notes(db::Session& s, std::int64_t scenario_id, const Json& args) {
  notes::NoteFilters f;
  if (auto c = crud::opt_text(args, "category")) {
    if (!is_category(*c)) invalid("Invalid category: '" + *c + "'", "Use one of: decision, general, meeting, risk.");
    f.category = *c;
  }
  const std::string risk = crud::opt_text(args, "risk_state").value_or("");
  if (!risk.empty() && risk != "active" && risk != "inactive" && risk != "all")
    invalid("Invalid risk_state: '" + risk + "'", "Use one of: active, all, inactive.");
  // Leaving the state out means active, so inactive risks have to be asked for with inactive or
  // all.
  f.risk_state = risk.empty() ? "active" : risk;
  f.since = iso_window(args, "since");
  f.until = iso_window(args, "until");
  // Equal dates pass and make a window of a single day.
  if (f.since && f.until && *f.until < *f.since)
    invalid("Invalid date window: since " + f.since->iso() + " is after until " + f.until->iso(),
            "Swap the two dates or drop one of them.");
  const auto projects = scenario_projects(s, scenario_id);
  // The id takes precedence: when project_id is given, project_name is not read. Looking it up in
  // the scenario's own map refuses projects of other scenarios.
  if (auto id = crud::opt_int(args, "project_id")) {
    if (!projects.count(*id))
      missing("Project not found: id=" + std::to_string(*id), "Call list_projects() to see valid project ids and names.");
    f.project_id = *id;
  } else if (auto name = crud::opt_text(args, "project_name")) {
    auto m = resolve(s, Kind::Project, scenario_id, std::nullopt, name);
    if (!m) missing("Project not found: name='" + *name + "'", "Call list_projects() to see valid project names.");
    f.project_id = m->id;
  }
  if (auto id = crud::opt_int(args, "epic_id")) {
    // Checks that the epic belongs to this scenario; it is not compared with the project filter.
    // The task below is treated alike.
    auto scenario = model::epics::scenario_of(s, *id);
    if (!scenario || *scenario != std::optional<std::int64_t>(scenario_id))
      missing("Epic not found: id=" + std::to_string(*id), "Call list_tasks(task_type='epic') to see valid epic ids.");
    f.epic_id = *id;
  }
  if (auto id = crud::opt_int(args, "task_id")) {
    auto scenario = model::tasks::scenario_of(s, *id);
    if (!scenario || *scenario != std::optional<std::int64_t>(scenario_id))
      missing("Task not found: id=" + std::to_string(*id), "Call list_tasks() to see valid task ids.");
    f.task_id = *id;
  }
  if (auto q = crud::opt_text(args, "query"); q && !core::is_blank(*q)) f.query = std::string(core::trim(*q));

  const bool verbose = crud::flag(args, "verbose");
  std::int64_t limit = crud::opt_int(args, "limit").value_or(0);
  // No limit, 0 or a negative one gives 20, and 200 is cut to 50. Verbose then caps the result at
  // 10, so a verbose call without a limit also gets 10. A negative offset becomes 0.
  limit = limit <= 0 ? kDefaultNotesLimit : std::min(limit, kMaxNotesLimit);
  if (verbose) limit = std::min(limit, kVerboseNotesLimit);
  const std::int64_t offset = std::max<std::int64_t>(0, crud::opt_int(args, "offset").value_or(0));

  const auto rows = notes::list_note_rows(s, scenario_id, f);
  const auto total = static_cast<std::int64_t>(rows.size());
  std::vector<model::ProjectNote> page;
  // With 45 rows, offset 40 and limit 20, this takes indexes 40 to 44. That makes returned 5 and
  // has_more false, since 40 + 5 is not below 45. An offset past the end gives an empty page.
  for (std::int64_t i = offset; i < total && i < offset + limit; ++i) page.push_back(rows[static_cast<std::size_t>(i)]);
  Json items = Json::array();
  for (const auto& n : notes::serialize_notes(s, page)) items.push_back(note_row(n, projects, verbose));
  // Counted before items is moved into the answer, where it could no longer be measured.
  const auto returned = static_cast<std::int64_t>(items.size());
  // total counts all matches, not just the page, and limit and offset are the values actually
  // applied. A caller can add returned to offset to ask for the next page.
  return Json{{"items", std::move(items)}, {"total", total},  {"returned", returned},
              {"offset", offset},          {"limit", limit},  {"has_more", offset + returned < total}};
}

ToolResult manage_notes(db::Session& s, std::int64_t scenario_id, const Json& args) {
  // A missing action becomes an empty string and ends in the failure at the bottom. That one is a
  // plain core::Error, so its opening word "Invalid" is what earns it the validation code in
  // classify_code.
  const std::string action = crud::opt_text(args, "action").value_or("");
  if (action == "create") return create(s, scenario_id, args);
  if (action == "update") return update(s, scenario_id, args);
  if (action == "delete") return remove(s, scenario_id, args);
  throw core::Error(core::ErrorKind::BadRequest,
                    "Invalid action '" + action + "' for manage_notes. Use 'create', 'update', or 'delete'.");
}

}  // namespace tools::booking
