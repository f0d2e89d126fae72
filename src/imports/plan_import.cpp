// Plans from files: the export document of this system (JSON) and MS Project XML, each turned
// into a scenario document that the ordinary apply writes into a new scenario.
#include "imports/plan_import.h"

#include <pugixml.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "core/date.h"
#include "core/error.h"
#include "core/text.h"
#include "documents/document.h"
#include "history/audit.h"
#include "model/scenarios.h"
#include "planning/scenarios.h"

namespace imports::plan {

namespace {

// The reading code reports an unusable file through this one exit, as a BadRequest whose text goes
// out as given, so the wording has to make sense to the person who chose the file.
[[noreturn]] void refuse(const std::string& why) { throw core::Error(core::ErrorKind::BadRequest, why); }

std::string trimmed(std::string_view text) { return std::string(core::trim(text)); }

// The file name without folders and extension: "plans/Q3 plan.xml" gives "Q3 plan".
std::string stem(std::string_view file_name) {
  // Both slash kinds count as folder separators. The last extension alone is removed, so "a.b.xml"
  // gives "a.b", and a name whose only dot comes first, such as ".plan", keeps it.
  std::string_view n = file_name;
  const auto slash = n.find_last_of("/\\");
  if (slash != std::string_view::npos) n = n.substr(slash + 1);
  const auto dot = n.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0) n = n.substr(0, dot);
  return trimmed(n);
}

std::string cut(const std::string& text, std::size_t max) { return std::string(core::cut(text, max)); }

// ---------------------------------------------------------------------------------------------
// MS Project XML

constexpr const char* kOwnDatesAlias = "Own dates";
constexpr const char* kTypeAlias = "Task type";

// One predecessor entry as the file states it. The predecessor is a UID of the file, resolved to a
// row only after all rows are read, because a link may point to a row further down.
struct Link {
  std::int64_t predecessor = 0;
  int type = 1;  // 0 FF, 1 FS, 2 SF, 3 SS
  std::int64_t lag = 0;  // tenths of a minute
  bool cross_project = false;
};

// One task row of the XML before it is decided whether it becomes a project, an epic or a task.
// The dates are optional because a row without them is still needed to build the outline.
struct XRow {
  std::int64_t uid = 0;
  std::int64_t id = 0;
  std::size_t order = 0;
  std::string name;
  int level = 1;
  std::optional<core::Date> start, finish;
  bool milestone = false;
  double percent = 0.0;
  // Stays empty when the file gives no priority; the task then gets "medium".
  std::optional<std::int64_t> priority;
  std::string own_dates, type;
  std::vector<Link> links;
  // Filled by the outline.
  int parent = -1;  // index into rows
  // Marks a summary row. Together with the parent it decides the row's kind when the file carries
  // no type field.
  bool has_children = false;
};

// An object of the given keys and values, in their order, built in place: the braced form builds
// each member as a two-element array first.
inline void add_members(Json::object_t&) {}
// Takes one key and value off the front and recurses on the rest until the empty overload ends it.
// An odd number of arguments therefore fails to compile.
template <class V, class... Rest>
void add_members(Json::object_t& o, const char* key, V&& value, Rest&&... rest) {
  // Appends without looking for an equal key, so a caller has to pass each key once.
  o.emplace_back(key, Json(std::forward<V>(value)));
  add_members(o, std::forward<Rest>(rest)...);
}
// Builds a document object from alternating keys and values. The values are forwarded, so a caller
// can move strings and nested objects in instead of copying them.
template <class... Members>
Json object_of(Members&&... members) {
  Json out(Json::value_t::object);
  auto& o = out.get_ref<Json::object_t&>();
  // Half of the arguments are keys, so this reserves the exact number of members.
  o.reserve(sizeof...(Members) / 2);
  add_members(o, std::forward<Members>(members)...);
  return out;
}

// "2027-01-04T08:00:00" → the date; a finish at midnight stands for the day before.
std::optional<core::Date> date_part(std::string_view text, bool is_finish) {
  // Text shorter than a full date, which includes a missing element, yields no date instead of an
  // error; the callers decide what a missing date means.
  text = core::trim(text);
  if (text.size() < 10) return std::nullopt;
  auto d = core::Date::parse(text.substr(0, 10));
  if (!d) return std::nullopt;
  // A finish is the moment work stops: "2027-01-05T00:00:00" means the last day worked was
  // 2027-01-04. A start at midnight keeps its own day.
  if (is_finish && text.size() >= 19 && text.substr(10, 9) == "T00:00:00") return *d - 1;
  return d;
}

// Reads the two spellings of a true XML boolean. A missing element reads as empty text and so
// counts as false.
bool flag(pugi::xml_node n, const char* name) {
  const std::string v = trimmed(n.child_value(name));
  return v == "1" || v == "true";
}

// Hours of a PT…H…M…S duration; nullopt when it is none.
std::optional<double> duration_hours(std::string_view text) {
  text = core::trim(text);
  // Durations with a day part before the T, such as "P1DT2H", fail this test and count as
  // unreadable.
  if (text.size() < 3 || text.substr(0, 2) != "PT") return std::nullopt;
  double hours = 0.0, part = 0.0;
  bool any = false;
  std::string number;
  // Digits collect until a unit letter closes them: "PT12H30M0S" adds 12, then 30/60, then 0,
  // which gives 12.5 hours. A unit without digits before it makes the whole text invalid.
  for (char c : text.substr(2)) {
    if ((c >= '0' && c <= '9') || c == '.') {
      number += c;
      continue;
    }
    if (number.empty()) return std::nullopt;
    try {
      part = std::stod(number);
    } catch (...) {
      return std::nullopt;
    }
    number.clear();
    any = true;
    if (c == 'H') hours += part;
    else if (c == 'M') hours += part / 60.0;
    else if (c == 'S') hours += part / 3600.0;
    else return std::nullopt;
  }
  // Digits left over without a unit, as in "PT8", make the value unusable, so the result is
  // nullopt and not a partial sum.
  if (!any || !number.empty()) return std::nullopt;
  return hours;
}

// The text an element holds is kept as its value (no node of its own), so it counts one level
// below the element as a text node would.
int depth_of(const pugi::xml_document& doc) {
  // The walker reports depth 0 for the root element, hence the 1 added at the end. For a Project
  // holding a Title with text, Title is at depth 1, its text counts as 2, and the result is 3.
  int deepest = 0;
  struct Walker : pugi::xml_tree_walker {
    int* deepest;
    bool for_each(pugi::xml_node& n) override {
      const bool text = n.type() == pugi::node_element && *n.value() != '\0';
      *deepest = std::max(*deepest, depth() + (text ? 1 : 0));
      return true;
    }
  } w;
  w.deepest = &deepest;
  // traverse() is not a const member, hence the cast; the walker reads nodes and changes none.
  const_cast<pugi::xml_document&>(doc).traverse(w);
  return deepest + 1;
}

// Used for warning texts. The default covers 1, the normal type, and also a number outside 0 to 3.
const char* link_name(int type) {
  switch (type) {
    case 0:
      return "finish-to-finish";
    case 2:
      return "start-to-finish";
    case 3:
      return "start-to-start";
    default:
      return "finish-to-start";
  }
}

// The %g format drops trailing zeros, so a lag reads "2" or "0.5" and not "2.000000".
std::string days_text(double days) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", days);
  return buf;
}

// Turns MS Project XML into a scenario document in passes that depend on each other: rows,
// outline, kinds, projects with epics and tasks, then links, people and assignments. One id
// counter serves projects, epics, tasks and employees, so an id is unique across these lists. The
// text is taken by reference because the parser rewrites it in place.
Reading read_msproject(std::string& text, std::size_t offset, std::string_view file_name) {
  const std::string_view bytes = std::string_view(text).substr(offset);
  // No document type, so no entity of the file's own is ever defined, let alone expanded.
  if (bytes.find("<!DOCTYPE") != std::string_view::npos || bytes.find("<!ENTITY") != std::string_view::npos)
    refuse("The XML file declares a document type or entities, which a plan file never needs.");
  pugi::xml_document doc;
  // The parsed nodes point into the caller's buffer, which must outlive doc. The buffer is altered
  // by this call, so the view taken above must not be searched again afterwards.
  const auto parsed = doc.load_buffer_inplace(text.data() + offset, text.size() - offset,
                                              (pugi::parse_default | pugi::parse_embed_pcdata) & ~pugi::parse_doctype,
                                              pugi::encoding_auto);
  if (!parsed) refuse(std::string("The file is not well-formed XML: ") + parsed.description() + ".");
  // Checked right after parsing, before any of the content is read.
  if (depth_of(doc) > kMaxXmlDepth) refuse("The XML file is nested deeper than an MS Project file can be.");
  auto project = doc.document_element();
  if (std::string(project.name()) != "Project") refuse("The XML file is no MS Project file (its root is not Project).");
  // The parser accepts several top-level elements and document_element() returns just the first,
  // so further ones would be ignored silently without this count.
  int roots = 0;
  for (auto n : doc.children())
    if (n.type() == pugi::node_element) ++roots;
  if (roots != 1) refuse("The XML file holds more than one document.");

  Reading out;
  out.format = "msproject";
  out.name = trimmed(project.child_value("Title"));
  if (out.name.empty()) out.name = trimmed(project.child_value("Name"));
  if (out.name.empty()) out.name = stem(file_name);
  // Turns hours into days for durations, lags and rates. The default of 480 minutes is an 8 hour
  // day. The negated test also catches a NaN, which a plain "<= 0" would let through to the
  // divisions below.
  double minutes_per_day = project.child("MinutesPerDay").text().as_double(480.0);
  if (!(minutes_per_day > 0.0)) minutes_per_day = 480.0;
  const double hours_per_day = minutes_per_day / 60.0;

  std::string own_dates_field, type_field;
  // The file declares its extra fields here and gives each an id; the task rows refer to them by
  // that id. A name left empty means the file lacks the field, and the later steps test for that.
  for (auto a : project.child("ExtendedAttributes").children("ExtendedAttribute")) {
    const std::string alias = trimmed(a.child_value("Alias"));
    if (alias == kOwnDatesAlias) own_dates_field = trimmed(a.child_value("FieldID"));
    if (alias == kTypeAlias) type_field = trimmed(a.child_value("FieldID"));
  }

  // Rows in outline order (by ID when every row has one, else as written).
  std::vector<XRow> rows;
  // IDs are used for sorting only if all the rows that are kept have one. A single row without an
  // ID would get 0 and jump to the front, which would change the outline.
  bool all_ids = true;
  for (auto t : project.child("Tasks").children("Task")) {
    XRow r;
    r.uid = t.child("UID").text().as_llong(-1);
    if (flag(t, "IsNull")) continue;
    const std::string number = trimmed(t.child_value("OutlineNumber"));
    // The explicit level wins. Otherwise the dots of the outline number give it: "1.2.3" has two
    // dots and so level 3. With neither, the row keeps level 1.
    if (t.child("OutlineLevel")) r.level = t.child("OutlineLevel").text().as_int(1);
    else if (!number.empty()) r.level = 1 + static_cast<int>(std::count(number.begin(), number.end(), '.'));
    if (r.uid == 0 || r.level <= 0) continue;  // the project's summary row
    if (r.uid < 0) {
      out.warnings.push_back("A task without a UID was left out.");
      continue;
    }
    all_ids = all_ids && t.child("ID");
    r.id = t.child("ID").text().as_llong(0);
    r.order = rows.size();
    r.name = trimmed(t.child_value("Name"));
    // A row without a name is kept under a made-up one, since leaving it out would attach its
    // children to the wrong parent.
    if (r.name.empty()) r.name = "Task " + std::to_string(r.uid);
    r.start = date_part(t.child_value("Start"), false);
    r.finish = date_part(t.child_value("Finish"), true);
    r.milestone = flag(t, "Milestone");
    // The duration matters only when the row has a start but no finish.
    const auto hours = duration_hours(t.child_value("Duration"));
    if (r.start && !r.finish && hours) {
      // Working days from the start, the start counted.
      const long long days = std::max<long long>(1, std::llround(std::ceil(*hours / hours_per_day - 1e-9)));
      core::Date d = *r.start;
      // Steps over weekends, with weekday 5 and 6 as Saturday and Sunday: 3 days from Friday
      // 2027-01-08 give Monday the 11th, then Tuesday the 12th as the finish.
      for (long long left = days - 1; left > 0; --left) {
        d = d + 1;
        while (d.weekday() >= 5) d = d + 1;
      }
      r.finish = d;
    }
    // A row that starts and finishes at the same midnight needs this: the finish rule moves its
    // finish to the day before the start, and this line brings it back to the start day.
    if (r.start && r.finish && *r.finish < *r.start) r.finish = r.start;
    // The later status choice relies on this range: 100 means done, and anything above 0 means in
    // progress.
    r.percent = std::clamp(t.child("PercentComplete").text().as_double(0.0), 0.0, 100.0);
    if (t.child("Priority")) r.priority = t.child("Priority").text().as_llong(500);
    // A link without a type is finish-to-start. A missing predecessor becomes -1, which matches no
    // row because rows with a negative UID were left out, so the link is dropped later on.
    for (auto l : t.children("PredecessorLink")) {
      Link link;
      link.predecessor = l.child("PredecessorUID").text().as_llong(-1);
      link.type = l.child("Type") ? l.child("Type").text().as_int(1) : 1;
      link.lag = l.child("LinkLag").text().as_llong(0);
      link.cross_project = flag(l, "CrossProject");
      r.links.push_back(link);
    }
    for (auto a : t.children("ExtendedAttribute")) {
      const std::string field = trimmed(a.child_value("FieldID"));
      // The test for an empty field id matters: without it, an attribute that has no FieldID would
      // match a field the file never declared.
      if (!own_dates_field.empty() && field == own_dates_field) r.own_dates = trimmed(a.child_value("Value"));
      if (!type_field.empty() && field == type_field) r.type = trimmed(a.child_value("Value"));
    }
    rows.push_back(std::move(r));
  }
  // Equal IDs keep the order of the file. This has to come before the outline, because parents are
  // found by position and stored as row indexes.
  if (all_ids)
    std::stable_sort(rows.begin(), rows.end(), [](const XRow& a, const XRow& b) { return a.id < b.id; });
  // A row's parent is the nearest earlier row with a lower level.
  std::vector<int> stack;
  // The stack holds the chain of open ancestors with rising levels. For levels 1, 2, 3, 2 the last
  // row removes the two rows before it and gets row 0 as parent. A parent's index is thus always
  // lower than its child's, which the loops below rely on to find a parent already handled.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    while (!stack.empty() && rows[stack.back()].level >= rows[i].level) stack.pop_back();
    if (!stack.empty()) {
      rows[i].parent = stack.back();
      rows[stack.back()].has_children = true;
    }
    stack.push_back(static_cast<int>(i));
  }

  // What each row becomes. Files of this system say it in the type field; others by the
  // outline: summary rows at the top are projects, their summary children epics, the rest tasks.
  enum class Kind { Project, Epic, Task };
  // Rows begin as tasks and are raised to epic or project below.
  std::vector<Kind> kind(rows.size(), Kind::Task);
  const bool typed = !type_field.empty();
  // A single top-level row without children turns this off. Example: A with children beside a lone
  // B gives epic A and task B, both in one project named after the file, instead of A as a project
  // with B outside it.
  bool all_top_summaries = !rows.empty();
  for (const auto& r : rows)
    if (r.parent < 0 && !r.has_children) all_top_summaries = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const XRow& r = rows[i];
    if (typed && (r.type == "project" || r.type == "epic")) {
      kind[i] = r.type == "project" ? Kind::Project : Kind::Epic;
      continue;
    }
    // In a typed file the outline says nothing about the kind: a row not marked as project or epic
    // stays a task even when it has children.
    if (typed) continue;
    // The order of these tests matters. A summary becomes an epic only directly below a project
    // or, when the top level is mixed, at the top; deeper summaries stay tasks.
    if (all_top_summaries && r.parent < 0) kind[i] = Kind::Project;
    else if (r.has_children && r.parent >= 0 && kind[r.parent] == Kind::Project) kind[i] = Kind::Epic;
    else if (r.has_children && !all_top_summaries && r.parent < 0) kind[i] = Kind::Epic;
  }

  Json projects = Json::array();
  // Holds indexes and not pointers, because adding a project may move the ones already in the
  // array.
  std::unordered_map<int, std::size_t> project_at;  // row → index in projects
  std::int64_t next_id = 1;
  // The row's own dates take precedence over Start and Finish. "2027-01-04/2027-01-08" gives both
  // ends and a single date stands for both. If either part cannot be read, the pair is ignored as
  // a whole and Start and Finish are used.
  auto own_range = [](const XRow& r) -> std::pair<std::optional<core::Date>, std::optional<core::Date>> {
    if (!r.own_dates.empty()) {
      const auto slash = r.own_dates.find('/');
      auto a = core::Date::parse(std::string_view(r.own_dates).substr(0, slash));
      auto b = slash == std::string::npos ? a : core::Date::parse(std::string_view(r.own_dates).substr(slash + 1));
      if (a && b) return {a, b};
    }
    return {r.start, r.finish};
  };
  auto date_json = [](const std::optional<core::Date>& d) { return d ? Json(d->iso()) : Json(nullptr); };
  // Adds an empty project, whose epic and task lists the row loop fills, and returns its index in
  // the array.
  auto new_project = [&](const std::string& name, std::optional<core::Date> start, std::optional<core::Date> end) {
    projects.push_back(Json{{"id", next_id++},
                            {"name", cut(name, 200)},
                            {"description", ""},
                            {"color", "#0891b2"},
                            {"status", "on_track"},
                            {"ignored", false},
                            {"manager_id", nullptr},
                            {"budget", nullptr},
                            {"label_ids", Json::array()},
                            {"start_date", date_json(start)},
                            {"end_date", date_json(end)},
                            {"epics", Json::array()},
                            {"tasks", Json::array()},
                            {"notes", Json::array()}});
    return projects.size() - 1;
  };
  // Created on first need, so a file whose rows all sit inside project rows gets no extra project.
  std::optional<std::size_t> file_project;  // for rows outside any project row
  // Climbs to the nearest project above the row. The at() finds it because rows are handled in
  // order and that project came earlier.
  auto project_of = [&](int i) -> std::size_t {
    for (int p = rows[i].parent; p >= 0; p = rows[p].parent)
      if (kind[p] == Kind::Project) return project_at.at(p);
    if (!file_project) file_project = new_project(out.name, std::nullopt, std::nullopt);
    return *file_project;
  };
  // Epics and tasks share this map; whether an id belongs to a task is tested with task_json
  // further down.
  std::unordered_map<int, std::int64_t> doc_id;  // row → epic or task id in the document
  std::unordered_map<std::int64_t, int> row_of_uid;
  for (std::size_t i = 0; i < rows.size(); ++i) row_of_uid[rows[i].uid] = static_cast<int>(i);
  std::int64_t sort = 0;
  std::vector<std::string> flattened;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const XRow& r = rows[i];
    // For a project or epic these dates are stored as they are, and may be null; a task without a
    // start is left out below.
    auto [own_start, own_end] = own_range(r);
    if (kind[i] == Kind::Project) {
      project_at[static_cast<int>(i)] = new_project(r.name, own_start, own_end);
      continue;
    }
    const std::size_t p = project_of(static_cast<int>(i));
    if (kind[i] == Kind::Epic) {
      // Recorded before the counter moves on, so that the tasks below this epic find the id the
      // epic is about to get.
      doc_id[static_cast<int>(i)] = next_id;
      projects[p]["epics"].push_back(Json{{"id", next_id++},
                                          {"name", cut(r.name, 200)},
                                          {"description", ""},
                                          {"color", "#7c3aed"},
                                          {"sort_order", sort++},
                                          {"estimated_pd", nullptr},
                                          {"spent_pd", nullptr},
                                          {"start_date", date_json(own_start)},
                                          {"end_date", date_json(own_end)},
                                          {"dependencies", ""},
                                          {"status", "new"},
                                          {"priority", "medium"}});
      continue;
    }
    // The nearest epic above, and the nearest task above (the parent of a subtask).
    Json epic = nullptr, parent = nullptr;
    int task_parent = -1;
    // Climbs through any number of task rows, remembering the first, until an epic or a project
    // ends the search. A subtask therefore gets the same epic as the task it belongs to.
    for (int a = r.parent; a >= 0; a = rows[a].parent) {
      if (kind[a] == Kind::Task && task_parent < 0) task_parent = a;
      if (kind[a] == Kind::Epic) {
        epic = doc_id[a];
        break;
      }
      if (kind[a] == Kind::Project) break;
    }
    if (task_parent >= 0) {
      // Subtasks hang under a top-level task: deeper rows go to the topmost task above them.
      int top = task_parent;
      // For tasks A > B > C > D, row D starts at C and climbs to A. B is already directly below A,
      // so nothing changes for it, while C and D are reported as moved.
      for (int a = rows[task_parent].parent; a >= 0 && kind[a] == Kind::Task; a = rows[a].parent) top = a;
      if (top != task_parent) flattened.push_back(r.name);
      parent = doc_id[top];
    }
    if (!own_start) {
      out.warnings.push_back("\"" + r.name + "\" has no start date and was left out.");
      continue;
    }
    std::string type = r.type;
    static const std::set<std::string> kTypes = {"story", "task", "bug", "milestone", "subtask"};
    // The type named in the file is used if it is one of the five; otherwise the milestone flag
    // and the position in the outline decide.
    if (!kTypes.count(type)) type = r.milestone ? "milestone" : (task_parent >= 0 ? "subtask" : "task");
    // These two lines make the type agree with the position: any task below another becomes a
    // subtask, and a subtask with no task above it becomes a plain task. They must run before
    // milestones are counted, since a milestone below a task no longer is one.
    if (task_parent >= 0 && type != "subtask") type = "subtask";
    if (task_parent < 0 && type == "subtask") type = "task";
    if (type == "milestone") ++out.counts.milestones;
    std::string priority = "medium";
    // Maps the file's number to four steps: up to 399 is low, 400 to 599 stays medium, 600 to 799
    // is high, and 800 or more is critical. The test for critical must come before the one for
    // high, which would match the same numbers.
    if (r.priority) {
      if (*r.priority <= 399) priority = "low";
      else if (*r.priority >= 800) priority = "critical";
      else if (*r.priority >= 600) priority = "high";
    }
    doc_id[static_cast<int>(i)] = next_id;
    // A milestone lasts one day whatever its finish says, and a task without a finish ends on its
    // start day. This has to be worked out before type is moved into the object below.
    const std::string end_iso = (type == "milestone" ? own_start : own_end.value_or(*own_start))->iso();
    // The dependencies and assignments start empty and are filled later, once the ids of all tasks
    // are known. The row index serves as sort order, so the tasks keep the order of the outline.
    projects[p]["tasks"].push_back(object_of(
        "id", next_id++, "name", cut(r.name, 200), "epic_id", std::move(epic), "parent_id", std::move(parent),
        "task_type", std::move(type), "start_date", own_start->iso(), "end_date", end_iso, "progress", r.percent,
        "dependencies", "", "sort_order", static_cast<std::int64_t>(i), "estimated_pd", nullptr, "status",
        r.percent >= 100.0 ? "done" : (r.percent > 0.0 ? "in_progress" : "new"), "priority", std::move(priority),
        "allocation_for_employee_id", nullptr, "assignments", Json::array(), "plan_overrides", Json::array(),
        "actuals", Json::array()));
    ++out.counts.tasks;
  }
  if (!flattened.empty())
    out.warnings.push_back(std::to_string(flattened.size()) +
                           " task(s) nested below a subtask now sit under its top-level task: " + flattened.front() +
                           (flattened.size() > 1 ? ", …" : "") + ".");

  // Links: finish-to-start on the successor; other types and lags become plain FS.
  std::unordered_map<std::int64_t, Json*> task_json;
  // These pointers lead into the projects array and hold only as long as no project or task is
  // added, so this runs after the row loop. Later code changes members of existing tasks only.
  for (auto& p : projects)
    for (auto& t : p["tasks"]) task_json[t["id"].get<std::int64_t>()] = &t;
  std::vector<std::string> changed_links;
  std::size_t dropped_links = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto self = doc_id.find(static_cast<int>(i));
    // Projects, epics and rows that were left out have no task in the document, so links stored on
    // them are passed over.
    if (self == doc_id.end() || !task_json.count(self->second)) continue;
    std::string deps;
    for (const Link& l : rows[i].links) {
      auto pr = row_of_uid.find(l.predecessor);
      auto pid = pr == row_of_uid.end() ? doc_id.end() : doc_id.find(pr->second);
      // A link survives only if both ends are tasks of this document and differ. Links to other
      // files, unknown UIDs, project or epic rows and the row itself are counted and dropped.
      if (l.cross_project || pid == doc_id.end() || !task_json.count(pid->second) || pid->second == self->second) {
        ++dropped_links;
        continue;
      }
      // The link is still imported; this only records what was lost. The lag is in tenths of a
      // minute: 4800 / 600 is 8 hours, which is 1 day at 8 hours per day.
      if (l.type != 1 || l.lag != 0) {
        std::string what = rows[pr->second].name + " → " + rows[i].name + " (" + link_name(l.type);
        if (l.lag != 0) what += ", lag " + days_text(static_cast<double>(l.lag) / 600.0 / hours_per_day) + " d";
        changed_links.push_back(what + ")");
      }
      if (!deps.empty()) deps += ",";
      // Dependencies are document ids joined by commas, such as "12,15", the form find_violations
      // splits again.
      deps += std::to_string(pid->second);
      ++out.counts.links;
    }
    (*task_json[self->second])["dependencies"] = deps;
  }
  if (!changed_links.empty()) {
    std::string list;
    // The warning states the full number but names at most 20 links, which keeps its length
    // bounded.
    for (std::size_t k = 0; k < changed_links.size() && k < 20; ++k) list += (k ? "; " : "") + changed_links[k];
    if (changed_links.size() > 20) list += "; …";
    out.warnings.push_back(std::to_string(changed_links.size()) +
                           " link(s) of another type or with a lag were imported as finish-to-start without lag: " +
                           list + ".");
  }
  if (dropped_links)
    out.warnings.push_back(std::to_string(dropped_links) +
                           " link(s) to rows outside the plan's tasks (other files, projects or epics) were left out.");

  // Calendars: the exceptions where a person does not work become absences.
  std::unordered_map<std::int64_t, std::vector<std::pair<core::Date, core::Date>>> days_off;
  std::unordered_map<std::int64_t, std::vector<std::string>> off_names;
  // Both maps are filled together, so the name at position k belongs to the date range at position
  // k of the same calendar.
  for (auto c : project.child("Calendars").children("Calendar")) {
    const std::int64_t uid = c.child("UID").text().as_llong(-1);
    for (auto e : c.child("Exceptions").children("Exception")) {
      // An exception marked as working adds working time and is no absence. Without the element,
      // the exception counts as time off.
      if (e.child("DayWorking") && flag(e, "DayWorking")) continue;
      auto from = date_part(e.child("TimePeriod").child_value("FromDate"), false);
      auto to = date_part(e.child("TimePeriod").child_value("ToDate"), true);
      if (!from) continue;
      // A missing end means one day. The same repair serves a range that begins and ends at the
      // same midnight, whose end was moved to the day before.
      if (!to || *to < *from) to = from;
      days_off[uid].emplace_back(*from, *to);
      off_names[uid].push_back(trimmed(e.child_value("Name")));
    }
  }

  Json employees = Json::array();
  std::unordered_map<std::int64_t, std::int64_t> employee_of;
  std::size_t skipped_resources = 0;
  for (auto res : project.child("Resources").children("Resource")) {
    const std::int64_t uid = res.child("UID").text().as_llong(-1);
    const std::string name = trimmed(res.child_value("Name"));
    // Such entries are passed over without a warning. Their assignments are later skipped too,
    // because no employee is stored for the UID.
    if (uid <= 0 || name.empty() || flag(res, "IsNull")) continue;
    // Type 1 is a person who does work. Anything else is counted for a warning, and a missing type
    // is taken as work.
    if (res.child("Type") && res.child("Type").text().as_int(1) != 1) {
      ++skipped_resources;
      continue;
    }
    // Units are a share of full time, where 1.0 is 100 percent. They are turned into a percentage
    // with two decimals below, so 0.5 gives 50; a negative value becomes 0.
    const double units = res.child("MaxUnits") ? res.child("MaxUnits").text().as_double(1.0) : 1.0;
    // The file's rate is per hour and the document wants one per day: 62.5 at 8 hours gives 500.
    // Rounding to two decimals removes what the multiplication leaves behind.
    double rate = res.child("StandardRate").text().as_double(0.0) * hours_per_day;
    rate = std::round(rate * 100.0) / 100.0;
    std::string role = trimmed(res.child_value("Notes"));
    // The notes are used as the role only if they are one line of at most 100 characters; longer
    // text is dropped and not cut.
    if (role.find('\n') != std::string::npos || core::code_points(role) > 100) role.clear();
    Json absences = Json::array();
    const std::int64_t cal = res.child("CalendarUID").text().as_llong(-1);
    auto off = days_off.find(cal);
    if (off != days_off.end())
      for (std::size_t k = 0; k < off->second.size(); ++k) {
        const std::string& label = off_names[cal][k];
        static const std::set<std::string> kKinds = {"vacation", "sick", "training", "other"};
        // An exception whose name is one of the four kinds becomes that kind with an empty note.
        // Any other name is kept as the note of a vacation, so "Christmas" is not lost.
        const bool is_kind = kKinds.count(label) > 0;
        absences.push_back(Json{{"kind", is_kind ? label : std::string("vacation")},
                                {"start_date", off->second[k].first.iso()},
                                {"end_date", off->second[k].second.iso()},
                                {"note", is_kind ? std::string() : cut(label, 200)}});
        ++out.counts.absences;
      }
    // Only resources that became employees are entered here, which is how assignments to material
    // and cost resources fall away below.
    employee_of[uid] = next_id;
    employees.push_back(Json{{"id", next_id++},
                             {"name", cut(name, 200)},
                             {"email", cut(trimmed(res.child_value("EmailAddress")), 120)},
                             {"role", role},
                             {"capacity", std::round(std::max(0.0, units) * 10000.0) / 100.0},
                             {"daily_rate", rate},
                             {"resource_manager_id", nullptr},
                             {"label_ids", Json::array()},
                             {"absences", std::move(absences)}});
  }
  if (skipped_resources)
    out.warnings.push_back(std::to_string(skipped_resources) + " material or cost resource(s) were left out.");

  std::size_t summary_assignments = 0, duplicate_assignments = 0;
  std::set<std::pair<std::int64_t, std::int64_t>> taken;
  for (auto a : project.child("Assignments").children("Assignment")) {
    const std::int64_t task_uid = a.child("TaskUID").text().as_llong(-1);
    const std::int64_t resource_uid = a.child("ResourceUID").text().as_llong(-1);
    auto e = employee_of.find(resource_uid);
    auto r = row_of_uid.find(task_uid);
    if (e == employee_of.end() || r == row_of_uid.end()) continue;  // nobody, or an unknown row
    auto t = doc_id.find(r->second);
    // The row exists but has no task in the document, so there is nothing to attach the person to.
    if (t == doc_id.end() || !task_json.count(t->second)) {
      ++summary_assignments;
      continue;
    }
    // A person can be on a task once. The first assignment stays with its units, and later ones
    // are only counted.
    if (!taken.insert({t->second, e->second}).second) {
      ++duplicate_assignments;
      continue;
    }
    // The same conversion as for capacity: 1.0 is 100 percent, and missing units count as full
    // time.
    const double units = a.child("Units") ? a.child("Units").text().as_double(1.0) : 1.0;
    (*task_json[t->second])["assignments"].push_back(object_of(
        "employee_id", e->second, "allocation", std::round(std::max(0.0, units) * 10000.0) / 100.0, "plan_weight", nullptr));
    ++out.counts.assignments;
  }
  if (summary_assignments)
    out.warnings.push_back(std::to_string(summary_assignments) +
                           " assignment(s) on project or epic rows were left out (people work on tasks here).");
  if (duplicate_assignments)
    out.warnings.push_back(std::to_string(duplicate_assignments) + " repeated assignment(s) were merged.");

  // These counts must be taken before the arrays are moved into the document, since a moved array
  // no longer holds its entries. The project created for loose rows is included.
  out.counts.projects = static_cast<std::int64_t>(projects.size());
  for (const auto& p : projects) out.counts.epics += static_cast<std::int64_t>(p["epics"].size());
  out.counts.employees = static_cast<std::int64_t>(employees.size());
  out.document = std::make_shared<Json>(Json{{"labels", Json::array()},
                                             {"employees", std::move(employees)},
                                             {"projects", std::move(projects)},
                                             {"allocations", Json::array()}});
  return out;
}

// ---------------------------------------------------------------------------------------------
// The JSON export document

std::string text_of(const Json& j, const char* key) {
  // A missing key, a null and a value of another type all come back as empty text, so the callers
  // need one test for "not given".
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
Json value_or_null(const Json& j, const char* key) {
  // Hands the value on with whatever type it has; only a missing key is replaced, by null.
  auto it = j.find(key);
  return it == j.end() ? Json(nullptr) : *it;
}
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // Empty text gives no parts at all, while empty parts inside are kept: "1,,2" gives three and
  // "1," gives two.
  while (!text.empty() && pos <= text.size()) {
    std::size_t end = text.find(sep, pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Turns the export document into a scenario document. The export names things by text, people by
// email and projects, epics and labels by name, so each list fills a lookup table that the
// following ones use. The order labels, employees, projects, epics, tasks, assignments must stay.
Reading read_export(const Json& in, std::string_view file_name) {
  Reading out;
  out.format = "json";
  // Checked up front so that the loops below can rely on having lists. A missing list is allowed
  // and reads as empty.
  for (const char* key : {"labels", "employees", "projects", "epics", "tasks", "assignments", "allocations"}) {
    auto it = in.find(key);
    if (it != in.end() && !it->is_array()) refuse(std::string("The export file's \"") + key + "\" is not a list.");
  }
  auto list = [&](const char* key) -> const Json& {
    // Static, because the function returns a reference that has to stay valid after it ends.
    static const Json empty = Json::array();
    auto it = in.find(key);
    return it == in.end() ? empty : *it;
  };
  if (in.contains("scenario") && in["scenario"].is_object()) out.name = trimmed(text_of(in["scenario"], "name"));
  if (out.name.empty()) out.name = stem(file_name);

  std::int64_t next_id = 1;
  Json labels = Json::array();
  std::unordered_map<std::string, std::int64_t> label_id;
  for (const auto& l : list("labels")) {
    if (!l.is_object()) continue;
    const std::string name = text_of(l, "name");
    // The first label of a name wins; a repeat would leave two ids for one name.
    if (name.empty() || label_id.count(name)) continue;
    label_id[name] = next_id;
    labels.push_back(Json{{"id", next_id++}, {"name", name}, {"color", value_or_null(l, "color")}});
  }
  auto label_ids = [&](const Json& owner) {
    Json ids = Json::array();
    auto it = owner.find("labels");
    if (it == owner.end() || !it->is_array()) return ids;
    // Names that are not in the label list are left out without a warning.
    for (const auto& n : *it)
      if (n.is_string() && label_id.count(n.get<std::string>())) ids.push_back(label_id[n.get<std::string>()]);
    return ids;
  };

  Json employees = Json::array();
  std::unordered_map<std::string, std::int64_t> by_email;
  // Holds an employee's position with the manager's email until the whole list is read, because a
  // manager may appear after the people reporting to them.
  std::vector<std::pair<std::size_t, std::string>> managers;
  for (const auto& e : list("employees")) {
    if (!e.is_object() || text_of(e, "name").empty()) {
      out.warnings.push_back("An employee without a name was left out.");
      continue;
    }
    const std::string email = text_of(e, "email");
    // If two employees share an email, references go to the first. An empty email is not stored,
    // so an empty reference finds nobody.
    if (!email.empty() && !by_email.count(email)) by_email[email] = next_id;
    Json absences = e.contains("absences") && e["absences"].is_array() ? e["absences"] : Json::array();
    out.counts.absences += static_cast<std::int64_t>(absences.size());
    // The size before the entry is added is the index the new employee will have.
    managers.emplace_back(employees.size(), text_of(e, "resource_manager"));
    employees.push_back(Json{{"id", next_id++},
                             {"name", text_of(e, "name")},
                             {"email", email},
                             {"role", text_of(e, "role")},
                             {"capacity", e.contains("capacity") && e["capacity"].is_number() ? e["capacity"] : Json(100.0)},
                             {"daily_rate", e.contains("daily_rate") && e["daily_rate"].is_number() ? e["daily_rate"] : Json(0.0)},
                             {"resource_manager_id", nullptr},
                             {"label_ids", label_ids(e)},
                             {"absences", std::move(absences)}});
  }
  // An unknown or empty manager email leaves the null set above.
  for (const auto& [at, email] : managers)
    if (by_email.count(email)) employees[at]["resource_manager_id"] = by_email[email];
  auto employee_ref = [&](const Json& j, const char* key) -> Json {
    const std::string email = text_of(j, key);
    auto it = by_email.find(email);
    return it == by_email.end() ? Json(nullptr) : Json(it->second);
  };

  Json projects = Json::array();
  std::unordered_map<std::string, std::size_t> project_at;
  for (const auto& p : list("projects")) {
    if (!p.is_object() || text_of(p, "name").empty()) continue;
    const std::string name = text_of(p, "name");
    // The other lists refer to projects by name, so a second project of the same name could not be
    // told apart from the first.
    if (project_at.count(name)) {
      out.warnings.push_back("A second project named \"" + name + "\" was left out.");
      continue;
    }
    project_at[name] = projects.size();
    projects.push_back(Json{{"id", next_id++},
                            {"name", name},
                            {"description", text_of(p, "description")},
                            {"color", value_or_null(p, "color")},
                            {"status", text_of(p, "status").empty() ? std::string("on_track") : text_of(p, "status")},
                            {"ignored", false},
                            {"manager_id", employee_ref(p, "manager")},
                            {"budget", value_or_null(p, "budget")},
                            {"label_ids", label_ids(p)},
                            {"start_date", value_or_null(p, "start_date")},
                            {"end_date", value_or_null(p, "end_date")},
                            {"epics", Json::array()},
                            {"tasks", Json::array()},
                            {"notes", Json::array()}});
  }
  // Keyed by project and name, because two projects may each have an epic of the same name.
  std::map<std::pair<std::size_t, std::string>, std::int64_t> epic_id;
  std::int64_t sort = 0;
  for (const auto& e : list("epics")) {
    if (!e.is_object()) continue;
    auto p = project_at.find(text_of(e, "project"));
    if (p == project_at.end() || text_of(e, "name").empty()) continue;
    if (epic_id.count({p->second, text_of(e, "name")})) continue;
    epic_id[{p->second, text_of(e, "name")}] = next_id;
    projects[p->second]["epics"].push_back(Json{{"id", next_id++},
                                                {"name", text_of(e, "name")},
                                                {"description", text_of(e, "description")},
                                                {"color", value_or_null(e, "color")},
                                                {"sort_order", sort++},
                                                {"estimated_pd", nullptr},
                                                {"spent_pd", nullptr},
                                                {"start_date", nullptr},
                                                {"end_date", nullptr},
                                                {"dependencies", ""},
                                                {"status", text_of(e, "status")},
                                                {"priority", text_of(e, "priority")}});
    ++out.counts.epics;
  }

  // Tasks keep the file's ids (parents and links name them); names resolve when ids are missing.
  std::unordered_map<std::int64_t, std::int64_t> task_id;  // file id → document id
  std::unordered_map<std::string, std::int64_t> by_path;   // "project/name" → document id (unique ones)
  std::set<std::string> repeated_paths;
  std::unordered_map<std::int64_t, Json*> task_json;
  // What a task says about its parent and predecessors, kept until all tasks have their new ids,
  // since either may come later in the file.
  struct Pending {
    std::int64_t id;
    Json file_parent;
    std::string dependency_ids, dependencies;
  };
  std::vector<Pending> pending;
  std::size_t position = 0;
  for (const auto& t : list("tasks")) {
    // Counted before any entry is skipped, so the sort order is the place in the file and may have
    // gaps.
    ++position;
    if (!t.is_object()) continue;
    auto p = project_at.find(text_of(t, "project"));
    const std::string name = text_of(t, "name");
    if (p == project_at.end() || name.empty()) {
      out.warnings.push_back("Task \"" + name + "\" names no project of the file and was left out.");
      continue;
    }
    Json epic = nullptr;
    // An epic name not known in this project leaves the task without an epic; no warning is given.
    auto e = epic_id.find({p->second, text_of(t, "epic")});
    if (e != epic_id.end()) epic = e->second;
    const std::int64_t id = next_id++;
    if (t.contains("id") && t["id"].is_number_integer()) task_id[t["id"].get<std::int64_t>()] = id;
    const std::string path = text_of(t, "project") + "/" + name;
    // A path seen twice no longer points to one task. It is marked here and by_name refuses it, so
    // a link is reported as unresolved and not tied to an arbitrary one of the two.
    if (by_path.count(path)) repeated_paths.insert(path);
    by_path[path] = id;
    const std::string type = text_of(t, "task_type").empty() ? std::string("task") : text_of(t, "task_type");
    if (type == "milestone") ++out.counts.milestones;
    projects[p->second]["tasks"].push_back(Json{{"id", id},
                                                {"name", name},
                                                {"epic_id", epic},
                                                {"parent_id", nullptr},
                                                {"task_type", type},
                                                {"start_date", value_or_null(t, "start_date")},
                                                {"end_date", value_or_null(t, "end_date")},
                                                {"progress", t.contains("progress") && t["progress"].is_number() ? t["progress"] : Json(0.0)},
                                                {"dependencies", ""},
                                                {"sort_order", static_cast<std::int64_t>(position)},
                                                {"estimated_pd", nullptr},
                                                {"status", text_of(t, "status")},
                                                {"priority", text_of(t, "priority")},
                                                {"allocation_for_employee_id", employee_ref(t, "allocation_for")},
                                                {"assignments", Json::array()},
                                                {"plan_overrides", Json::array()},
                                                {"actuals", Json::array()}});
    pending.push_back(Pending{id, value_or_null(t, "parent_id"), text_of(t, "dependency_ids"), text_of(t, "dependencies")});
    ++out.counts.tasks;
  }
  // The pointers stay valid because no project or task is added from here on.
  for (auto& p : projects)
    for (auto& t : p["tasks"]) task_json[t["id"].get<std::int64_t>()] = &t;
  auto by_name = [&](const std::string& path) -> std::optional<std::int64_t> {
    if (repeated_paths.count(path)) return std::nullopt;
    auto it = by_path.find(path);
    return it == by_path.end() ? std::nullopt : std::optional(it->second);
  };
  std::size_t unresolved = 0;
  for (const auto& p : pending) {
    Json& t = *task_json[p.id];
    // Only a parent id that is given but unknown counts as unresolved; a null parent simply means
    // a top-level task.
    if (p.file_parent.is_number_integer()) {
      auto it = task_id.find(p.file_parent.get<std::int64_t>());
      if (it != task_id.end()) t["parent_id"] = it->second;
      else ++unresolved;
    }
    std::string deps;
    auto add = [&](std::int64_t id) {
      if (!deps.empty()) deps += ",";
      deps += std::to_string(id);
      ++out.counts.links;
    };
    // Ids are preferred because names may repeat. The list of "project/name" paths, separated by
    // semicolons, is used only when the task has no id list at all.
    if (!p.dependency_ids.empty()) {
      for (const auto& part : split(p.dependency_ids, ',')) {
        std::int64_t file_id = 0;
        try {
          // stoll throws on an empty or non-numeric part. That part is counted as unresolved, and
          // the rest of the list is still used.
          file_id = std::stoll(trimmed(part));
        } catch (...) {
          ++unresolved;
          continue;
        }
        auto it = task_id.find(file_id);
        if (it == task_id.end()) ++unresolved;
        else add(it->second);
      }
    } else {
      for (const auto& part : split(p.dependencies, ';')) {
        auto id = by_name(part);
        if (id) add(*id);
        else ++unresolved;
      }
    }
    t["dependencies"] = deps;
  }
  std::set<std::pair<std::int64_t, std::int64_t>> taken;
  for (const auto& a : list("assignments")) {
    if (!a.is_object()) continue;
    std::optional<std::int64_t> task;
    // Once an entry has an integer task id, that id alone decides; the task's name is not tried as
    // a second chance.
    if (a.contains("task_id") && a["task_id"].is_number_integer()) {
      auto it = task_id.find(a["task_id"].get<std::int64_t>());
      if (it != task_id.end()) task = it->second;
    } else {
      task = by_name(text_of(a, "task"));
    }
    Json employee = employee_ref(a, "employee");
    if (!task || employee.is_null()) {
      ++unresolved;
      continue;
    }
    // Only the first assignment of a person to a task is kept; repeats are passed over without
    // being counted.
    if (!taken.insert({*task, employee.get<std::int64_t>()}).second) continue;
    (*task_json[*task])["assignments"].push_back(
        Json{{"employee_id", employee}, {"allocation", value_or_null(a, "allocation")}, {"plan_weight", nullptr}});
    ++out.counts.assignments;
  }
  if (unresolved)
    out.warnings.push_back(std::to_string(unresolved) +
                           " reference(s) to tasks or people the file does not hold (or names twice) were left out.");

  Json allocations = Json::array();
  // One row per project, employee, year, month and week; the first in the file wins.
  std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>> cells;
  for (const auto& a : list("allocations")) {
    if (!a.is_object()) continue;
    auto p = project_at.find(text_of(a, "project"));
    Json employee = employee_ref(a, "employee");
    if (p == project_at.end() || employee.is_null()) continue;
    auto num = [&](const char* key) {
      // A missing or non-integer part becomes 0, so two rows that both lack the week share a cell.
      return a.contains(key) && a[key].is_number_integer() ? a[key].get<std::int64_t>() : std::int64_t{0};
    };
    const std::int64_t pid = projects[p->second]["id"].get<std::int64_t>();
    if (!cells.insert({pid, employee.get<std::int64_t>(), num("year"), num("month"), num("week")}).second) continue;
    allocations.push_back(Json{{"project_id", pid},
                               {"employee_id", employee},
                               {"year", num("year")},
                               {"month", num("month")},
                               {"week", num("week")},
                               {"actual_pd", a.contains("actual_pd") && a["actual_pd"].is_number() ? a["actual_pd"] : Json(0.0)},
                               {"issue_actual_pd", 0.0},
                               {"preliminary_pd", value_or_null(a, "preliminary_pd")}});
  }
  // Read before the moves below, which empty both arrays.
  out.counts.projects = static_cast<std::int64_t>(projects.size());
  out.counts.employees = static_cast<std::int64_t>(employees.size());
  out.document = std::make_shared<Json>(Json{{"labels", std::move(labels)},
                                             {"employees", std::move(employees)},
                                             {"projects", std::move(projects)},
                                             {"allocations", std::move(allocations)}});
  return out;
}

// Links whose successor starts before its predecessor ends: the scheduler moves these.
void find_violations(Reading& r) {
  // The pointers lead into the document held by r, which this function reads but does not change.
  // It works on the finished document and therefore serves both file formats.
  std::unordered_map<std::int64_t, const Json*> tasks;
  for (const auto& p : (*r.document)["projects"])
    for (const auto& t : p["tasks"]) tasks[t["id"].get<std::int64_t>()] = &t;
  for (const auto& [id, t] : tasks) {
    const std::string deps = text_of(*t, "dependencies");
    auto start = core::Date::parse(text_of(*t, "start_date"));
    // Without a readable start there is nothing to compare, so the task is skipped. A predecessor
    // without a readable end is passed over in the same way.
    if (!start) continue;
    for (const auto& part : split(deps, ',')) {
      std::int64_t pred = 0;
      try {
        pred = std::stoll(part);
      } catch (...) {
        continue;
      }
      auto it = tasks.find(pred);
      if (it == tasks.end()) continue;
      auto end = core::Date::parse(text_of(*it->second, "end_date"));
      // End dates include the day itself: with a predecessor ending on 2027-01-08, a start on the
      // 8th is a violation and one on the 9th is not.
      if (end && *start <= *end)
        r.violations.push_back("\"" + text_of(*t, "name") + "\" starts " + start->iso() + ", before \"" +
                               text_of(*it->second, "name") + "\" ends (" + end->iso() + ").");
    }
  }
  // The map above has no fixed order, so sorting makes the same file give the same list each time.
  std::sort(r.violations.begin(), r.violations.end());
}

}  // namespace

// Entry point for both formats: checks the size, tells the format by its first visible character,
// and has the matching reader build the document. The text is taken by value because the XML
// parser works inside it.
Reading read(std::string text, std::string_view file_name) {
  if (text.size() > kMaxFileBytes)
    refuse("The file is larger than " + std::to_string(kMaxFileBytes >> 20) + " MB.");
  std::string_view bytes(text);
  // Skips a UTF-8 byte order mark, which would otherwise hide the first character from the test
  // below.
  const std::size_t offset = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  bytes.remove_prefix(offset);
  // Only the first 64 bytes are searched for the opening character, so that many leading blanks or
  // more make the file unrecognised.
  const std::string_view head = core::trim(bytes.substr(0, std::min<std::size_t>(bytes.size(), 64)));
  Reading out;
  if (!head.empty() && head.front() == '<') {
    out = read_msproject(text, offset, file_name);
  } else if (!head.empty() && head.front() == '{') {
    Json doc = core::parse_json(bytes);
    // Broken JSON comes back as a discarded value, so it is turned into a refusal here.
    if (doc.is_discarded() || !doc.is_object()) refuse("The file is not valid JSON.");
    if (!doc.contains("tasks") && !doc.contains("projects"))
      refuse("The JSON file is no plan export (it has no projects or tasks).");
    out = read_export(doc, file_name);
  } else {
    refuse("The file is neither a plan export (JSON) nor an MS Project XML file.");
  }
  // A project without tasks is enough for an import; only a file with neither is refused.
  if (out.counts.tasks == 0 && out.counts.projects == 0) refuse("The file holds no projects or tasks.");
  find_violations(out);
  return out;
}

// A name the user asked for is taken as it is or refused when in use; it is not altered silently.
// A blank one counts as not given, and then the name from the file is made unique.
std::string scenario_name_for(db::Session& s, const Reading& reading, const std::optional<std::string>& asked) {
  std::string wanted = asked ? trimmed(*asked) : std::string();
  if (!wanted.empty()) {
    if (model::scenarios::name_taken(s, wanted))
      throw core::Error(core::ErrorKind::BadRequest, "Scenario name already in use");
    return wanted;
  }
  // The name is cut before a number is added, so the number that makes it unique cannot be cut
  // off.
  wanted = cut(reading.name.empty() ? std::string("Imported plan") : reading.name, 90);
  std::string unique = wanted;
  // Tries "Q3 plan", then "Q3 plan 2", "Q3 plan 3" and so on until one is free.
  for (int n = 2; model::scenarios::name_taken(s, unique); ++n) unique = wanted + " " + std::to_string(n);
  return unique;
}

Outcome import_plan(db::Session& s, std::string bytes, std::string_view file_name,
                    const std::optional<std::string>& name) {
  // The file is read completely before the session is used, so a refused file leaves no half-made
  // scenario behind.
  Outcome out{{}, read(std::move(bytes), file_name)};
  const std::string unique = scenario_name_for(s, out.reading, name);
  planning::ScenarioCreate create;
  create.name = unique;
  create.description = "Imported from " + cut(std::string(file_name), 200);
  out.scenario = planning::create_scenario(s, create);
  // Needs the scenario created just above, as the document is written into it.
  documents::apply_data(s, out.scenario, *out.reading.document);
  const auto& c = out.reading.counts;
  // The numbers come from the reading, so they tell what was taken over after rows were left out,
  // not what the file contained.
  history::record_bulk_write(s, "Scenario", "import", 1,
                             "Imported \"" + std::string(file_name) + "\" into scenario \"" + unique + "\": " +
                                 std::to_string(c.projects) + " project(s), " + std::to_string(c.tasks) +
                                 " task(s), " + std::to_string(c.employees) + " employee(s)",
                             out.scenario.id, {out.scenario.id}, std::string("plan_import"));
  return out;
}

}  // namespace imports::plan
