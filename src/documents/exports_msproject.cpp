// MS Project XML (MSPDI) straight from the rows: the scenario as the summary row, then each
// project, its epics and their tasks with subtasks, outlined as the Gantt shows them.
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/number.h"
#include "core/text.h"
#include "calendar/workweek.h"
#include "model/assignments.h"
#include "model/employee_absences.h"
#include "model/employees.h"
#include "model/epics.h"
#include "model/projects.h"
#include "model/tasks.h"
#include "documents/exports.h"
#include "documents/exports_flat.h"
#include "planning/read_models.h"
#include "planning/scenarios.h"

namespace documents::exports {

using planning::get_scenario;

namespace {

constexpr const char* kNamespace = "http://schemas.microsoft.com/project";

using flat::xml_text;

// A working day runs 08:00 to 17:00 with an hour's break: 8 hours, as MS Project's standard.
constexpr std::int64_t kMinutesPerDay = 480;

// Custom task fields that carry what the outline cannot: a summary row's own dates (readers
// compute a summary's dates from its rows) and the task type.
constexpr std::int64_t kOwnDatesField = 188743731;  // Text1
constexpr std::int64_t kTypeField = 188743734;      // Text2
// The field ids and aliases are paired once in the project's definitions; the task rows then refer
// to the ids alone, so both places must use the same constants.
constexpr const char* kOwnDatesAlias = "Own dates";
constexpr const char* kTypeAlias = "Task type";

std::string start_of(core::Date d) { return d.iso() + "T08:00:00"; }
// The end of the last working day: a reader takes a finish at midnight as that day's first instant.
std::string finish_of(core::Date d) { return d.iso() + "T17:00:00"; }

// Whole working days times 8, so a count of 5 gives 40 hours. The count comes from the shared
// workweek rules, which keeps durations in line with the rest of the program.
long long hours_between(core::Date start, core::Date finish) {
  return calendar::workweek::workday_count(start, finish) * (kMinutesPerDay / 60);
}

// Working hours in the only form every reader parses: PT8H0M0S.
std::string duration(long long hours) { return "PT" + std::to_string(hours) + "H0M0S"; }

// Fractional hours to whole minutes and seconds: PT12H30M0S.
std::string duration_hours(double hours) {
  // Rounds to whole seconds before splitting, so no part can come out as 60. 6.4 hours are 23040
  // seconds and give PT6H24M0S; negative hours give zero.
  const long long seconds = std::llround(std::max(0.0, hours) * 3600.0);
  return "PT" + std::to_string(seconds / 3600) + "H" + std::to_string(seconds / 60 % 60) + "M" +
         std::to_string(seconds % 60) + "S";
}

// A task without a type is an ordinary task.
bool is_milestone(const model::Task& t) { return t.task_type && *t.task_type == "milestone"; }

std::int64_t priority_value(const std::string& p) {
  if (p == "low") return 300;
  if (p == "high") return 700;
  if (p == "critical") return 900;
  // Any other text, an empty one included, gets the middle value.
  return 500;
}

// ISO 4217 for the currency setting: the common symbols, a three-letter code as written, else EUR.
std::string currency_code(const std::string& symbol) {
  static const std::pair<const char*, const char*> known[] = {
      {"€", "EUR"}, {"$", "USD"}, {"US$", "USD"}, {"£", "GBP"}, {"¥", "JPY"}, {"CHF", "CHF"},
      {"Fr.", "CHF"}, {"kr", "SEK"}, {"zł", "PLN"}, {"Kč", "CZK"}, {"₹", "INR"}, {"A$", "AUD"}, {"C$", "CAD"}};
  // The match is exact and case-sensitive. "NOK" is not in the table but passes the test below as
  // a code; "nok" fails both and ends as EUR.
  for (const auto& [sym, code] : known)
    if (symbol == sym) return code;
  if (symbol.size() == 3 && std::all_of(symbol.begin(), symbol.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    return symbol;
  return "EUR";
}

// Elements are appended in call order, so the order of the child() calls below is the order of the
// elements in the file.
void child(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).text().set(text.c_str());
}
// Integer literals, 0 included, choose this overload, because widening an int ranks ahead of
// building a string from a null pointer.
void child(pugi::xml_node parent, const char* name, std::int64_t value) {
  child(parent, name, std::to_string(value));
}

// Units as a fraction of a full day; a missing or zero percentage counts as 100.
double fraction(std::optional<double> percent) {
  return ((!percent || *percent == 0.0) ? 100.0 : *percent) / 100.0;
}
// 80 percent becomes "0.8"; a missing percentage becomes "1.0".
std::string units(std::optional<double> percent) { return flat::shortest_decimal(fraction(percent)); }

// Reads a comma-separated list of task ids, blanks allowed around each. "3, x5, 7" gives 3 and 7:
// a part that is not a whole number is dropped without failing the export. Duplicates are kept,
// and whether an id exists is for the caller to check.
std::vector<std::int64_t> predecessor_ids(const std::optional<std::string>& list) {
  std::vector<std::int64_t> out;
  if (!list) return out;
  std::string_view text(*list);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view part = core::trim(text.substr(pos, comma - pos));
    std::int64_t id = 0;
    // The number must use up the whole part, hence the comparison of ptr below; otherwise "12a"
    // would count as 12.
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), id);
    if (!part.empty() && ec == std::errc() && ptr == part.data() + part.size()) out.push_back(id);
    pos = comma + 1;
  }
  return out;
}

// One row of the walk, before it is written.
struct Entry {
  enum class Kind { Project, Epic, Task };
  Kind kind;
  // Written as both UID and ID. Numbers are handed out in walk order from 1, since 0 belongs to
  // the scenario's summary row.
  std::int64_t uid = 0;
  int level = 0;
  // These point into the vectors loaded by ms_project_xml, which must be neither resorted nor
  // resized while entries exist. The project is set on all kinds of row, the epic and the task
  // only on their own kind.
  const model::Project* project = nullptr;
  const model::Epic* epic = nullptr;
  const model::Task* task = nullptr;
  bool subtask = false;
  std::string number;    // OutlineNumber
  bool summary = false;  // has rows under it
  // own_start and own_finish come from the record; start and finish are what the row is written
  // with, which for a summary is the span of the rows under it.
  std::optional<core::Date> start, finish, own_start, own_finish;
};

// The id settles equal sort orders, so the outline comes out the same each time although std::sort
// is not stable.
bool display_order(const model::Task* a, const model::Task* b) {
  return a->sort_order != b->sort_order ? a->sort_order < b->sort_order : a->id < b->id;
}

// pugixml hands over its output in pieces, so each call must append.
class StringWriter : public pugi::xml_writer {
 public:
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
  std::string out;
};

}  // namespace

// Works in phases that depend on each other: load the scenario's records, index them by parent,
// walk them depth first into rows with UIDs and outline numbers, compute the dates from the bottom
// up, then write the XML. Links between tasks need the UIDs of the whole walk, and the document's
// dates need all spans, so nothing is written before both are complete. The indexes and rows hold
// pointers into the loaded vectors, which therefore stay unchanged until the end.
std::string ms_project_xml(db::Session& s, std::int64_t scenario_id, core::Date today) {
  const model::Scenario scenario = get_scenario(s, scenario_id);
  const auto projects = model::projects::of_scenario(s, scenario_id);
  auto epics = model::epics::of_scenario(s, scenario_id);
  const auto tasks = model::tasks::of_scenario(s, scenario_id);
  const auto employees = model::employees::of_scenario(s, scenario_id);
  const auto assignments = model::assignments::list(s, std::nullopt, scenario_id, std::nullopt);
  model::employee_absences::Filter absence_filter;
  absence_filter.scenario_id = scenario_id;
  const auto absences = model::employee_absences::list(s, absence_filter);
  const bool weekends = calendar::workweek::include_weekends();
  const std::string currency = planning::get_currency(s);

  // The earliest and latest date met so far. Project dates go in first and the rows' spans later,
  // so read the pair only after the date pass.
  std::optional<core::Date> first, last;
  auto widen = [&](core::Date d) {
    if (!first || d < *first) first = d;
    if (!last || d > *last) last = d;
  };
  for (const auto& p : projects)
    for (const auto& d : {p.start_date, p.end_date})
      if (d) widen(*d);

  // Where each row goes: epics by project, top-level tasks by (project, epic), subtasks by parent.
  std::stable_sort(epics.begin(), epics.end(), [](const model::Epic& a, const model::Epic& b) {
    return a.sort_order != b.sort_order ? a.sort_order < b.sort_order : a.id < b.id;
  });
  // Filled after the sort above, because it keeps addresses of elements: sorting later would leave
  // them pointing at other epics. Each project's list inherits the sorted order.
  std::unordered_map<std::int64_t, std::vector<const model::Epic*>> epics_of;
  std::unordered_map<std::int64_t, std::int64_t> epic_project;
  for (const auto& e : epics) {
    epics_of[e.project_id].push_back(&e);
    epic_project[e.id] = e.project_id;
  }
  std::unordered_map<std::int64_t, const model::Task*> task_by_id;
  task_by_id.reserve(tasks.size());
  for (const auto& t : tasks) task_by_id[t.id] = &t;
  // Ordered map, since std::pair has no standard hash.
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<const model::Task*>> top_level;  // epic 0: none
  std::unordered_map<std::int64_t, std::vector<const model::Task*>> children;
  for (const auto& t : tasks) {
    // A parent that is no task of the scenario leaves the task at the top.
    if (t.parent_id && *t.parent_id != t.id && task_by_id.count(*t.parent_id)) {
      // A task that names itself as its parent fails the test above and stays at the top level.
      children[*t.parent_id].push_back(&t);
      continue;
    }
    // A task whose epic is not one of its project's own is listed with the tasks without an epic.
    std::int64_t epic = 0;
    if (t.epic_id) {
      // Without this check such a task would be filed under a pair of project and epic that the
      // walk never asks for, as it visits epics only under their own project.
      auto it = epic_project.find(*t.epic_id);
      if (it != epic_project.end() && it->second == t.project_id) epic = *t.epic_id;
    }
    top_level[{t.project_id, epic}].push_back(&t);
  }
  // Both groups are sorted before the walk because outline numbers and UIDs follow the list order.
  for (auto& [_, list] : top_level) std::sort(list.begin(), list.end(), display_order);
  for (auto& [_, list] : children) std::sort(list.begin(), list.end(), display_order);

  // The walk, depth first: every row after its parent, children numbered under it.
  std::vector<Entry> rows;
  rows.reserve(projects.size() + epics.size() + tasks.size());
  // Maps a task's id to its UID in the file. The walk fills it completely before any predecessor
  // link is written, so a task may depend on one further down.
  std::unordered_map<std::int64_t, std::int64_t> task_uid;
  task_uid.reserve(tasks.size());
  std::unordered_map<std::int64_t, bool> placed;
  std::int64_t next_uid = 1;
  std::vector<int> counters;  // the last number used at each level
  auto number_at = [&](int level) {
    // Cutting the list to the level forgets deeper counters, and a new level starts at 0 before
    // the increment. After 1.2.3, a row at level 2 gets 1.3 and a row below it 1.3.1. The level
    // must be at least 1, or back() would have no element.
    counters.resize(static_cast<std::size_t>(level), 0);
    ++counters.back();
    std::string out;
    for (int n : counters) out += (out.empty() ? "" : ".") + std::to_string(n);
    return out;
  };
  // A task whose parent chain loops back is placed once, where the walk meets it first.
  std::function<void(const model::Project&, const model::Task*, int)> add_task =
      [&](const model::Project& p, const model::Task* t, int level) {
        // Also ends the recursion when parents form a loop.
        if (placed[t->id]) return;
        placed[t->id] = true;
        Entry e{Entry::Kind::Task, next_uid, level, &p, nullptr, t, t->parent_id.has_value()};
        e.number = number_at(level);
        task_uid[t->id] = next_uid++;
        // An index and not a reference: the recursion below appends to rows, and a growing vector
        // may move its elements.
        const std::size_t at = rows.size();
        rows.push_back(e);
        auto kids = children.find(t->id);
        if (kids == children.end()) return;
        for (const model::Task* k : kids->second) add_task(p, k, level + 1);
        // Tests for rows actually added, not for listed children. If A and B are each other's
        // parent and A is placed first, B finds A already placed and stays a plain row.
        rows[at].summary = rows.size() > at + 1;
      };
  // Pass 0 as the epic for the tasks filed without one.
  auto add_tasks = [&](const model::Project& p, std::int64_t epic, int level) {
    auto it = top_level.find({p.id, epic});
    if (it == top_level.end()) return;
    for (const model::Task* t : it->second) add_task(p, t, level);
  };
  for (const auto& p : projects) {
    Entry pe{Entry::Kind::Project, next_uid++, 1, &p, nullptr, nullptr, false};
    pe.number = number_at(1);
    // Projects and epics count as summaries even with nothing under them; the date pass then falls
    // back to their own dates.
    pe.summary = true;
    rows.push_back(pe);
    auto es = epics_of.find(p.id);
    if (es != epics_of.end())
      for (const model::Epic* e : es->second) {
        Entry ee{Entry::Kind::Epic, next_uid++, 2, &p, e, nullptr, false};
        ee.number = number_at(2);
        ee.summary = true;
        rows.push_back(ee);
        add_tasks(p, e->id, 3);
      }
    // Tasks without an epic follow the project's epics, at the same level as these.
    add_tasks(p, 0, 2);
  }
  // Tasks that the walk never met (a parent loop with no way in) go at the end of their project's
  // list of tasks without an epic, so every task is written once.
  for (const auto& t : tasks)
    if (!placed[t.id]) {
      for (const auto& p : projects)
        if (p.id == t.project_id) {
          add_task(p, &t, 2);
          break;
        }
    }

  // Each row's own dates, then each summary's span over its rows (what outline readers compute).
  for (auto& r : rows) {
    if (r.kind == Entry::Kind::Task) {
      r.own_start = r.task->start_date;
      // A milestone is a point in time, so its end date is ignored.
      r.own_finish = is_milestone(*r.task) ? r.task->start_date : r.task->end_date;
      continue;
    }
    r.own_start = r.project->start_date;
    r.own_finish = r.project->end_date;
    if (r.kind == Entry::Kind::Epic) {
      // Each date is taken over separately: an epic with just a start date keeps it and borrows
      // the project's end.
      if (r.epic->start_date) r.own_start = r.epic->start_date;
      if (r.epic->end_date) r.own_finish = r.epic->end_date;
    }
  }
  // Runs backwards because children stand after their parent: by the time a summary is reached,
  // the spans of its children are final.
  for (std::size_t i = rows.size(); i-- > 0;) {
    Entry& r = rows[i];
    if (!r.summary) {
      r.start = r.own_start;
      r.finish = r.own_finish;
    }
    bool any = false;
    // The rows under r are the unbroken run of deeper levels after it; the first row at the same
    // or a higher level ends it.
    for (std::size_t j = i + 1; j < rows.size() && rows[j].level > r.level; ++j) {
      // Direct children are enough, as their spans already cover whatever lies below them.
      // Children without a start do not count.
      if (rows[j].level != r.level + 1 || !rows[j].start) continue;
      if (!any) {
        r.start = rows[j].start;
        r.finish = rows[j].finish;
        any = true;
        continue;
      }
      // Children from 3 to 5 March and from 4 to 10 March give the parent 3 to 10 March.
      if (*rows[j].start < *r.start) r.start = rows[j].start;
      if (*rows[j].finish > *r.finish) r.finish = rows[j].finish;
    }
    // No dated row below, so the summary shows its own dates; with a start alone it lasts that one
    // day.
    if (r.summary && !any) {
      r.start = r.own_start;
      r.finish = r.own_finish ? r.own_finish : r.own_start;
    }
    // An end before the start is raised to the start, so no row is written with a reversed span.
    if (r.start && r.finish && *r.finish < *r.start) r.finish = r.start;
    // Takes the final spans into the document's range, so its start and finish enclose the rows.
    if (r.start) widen(*r.start);
    if (r.finish) widen(*r.finish);
  }

  std::unordered_map<std::int64_t, std::vector<const model::Assignment*>> assignments_of;
  for (const auto& a : assignments) assignments_of[a.task_id].push_back(&a);

  pugi::xml_document doc;
  // With a declaration of its own in the tree, pugixml does not add its default one, which would
  // lack the encoding.
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  auto root = doc.append_child("Project");
  root.append_attribute("xmlns") = kNamespace;
  const std::string name = xml_text(scenario.name);
  // An unnamed scenario keeps an empty Name, but its title and summary row read "Project".
  const std::string project_name = name.empty() ? std::string("Project") : name;
  // Must follow the date pass, which still widens the range. A scenario without any dates is
  // placed on today.
  const core::Date doc_start = first.value_or(today), doc_finish = last.value_or(today);
  child(root, "SaveVersion", "14");
  child(root, "Name", name);
  child(root, "Title", project_name);
  child(root, "ScheduleFromStart", "1");
  child(root, "StartDate", start_of(doc_start));
  child(root, "FinishDate", finish_of(doc_finish));
  child(root, "CurrencySymbol", xml_text(currency));
  child(root, "CurrencyCode", currency_code(currency));
  child(root, "CalendarUID", 1);
  child(root, "DefaultStartTime", "08:00:00");
  child(root, "DefaultFinishTime", "17:00:00");
  child(root, "MinutesPerDay", kMinutesPerDay);
  // 5 days give 2400 minutes, 7 days 3360.
  child(root, "MinutesPerWeek", kMinutesPerDay * (weekends ? 7 : 5));
  child(root, "DaysPerMonth", weekends ? 30 : 20);
  child(root, "DurationFormat", 7);
  child(root, "WorkFormat", 2);
  child(root, "WeekStartDay", 1);
  auto attributes = root.append_child("ExtendedAttributes");
  for (const auto& [field, alias] : {std::pair{kOwnDatesField, kOwnDatesAlias}, std::pair{kTypeField, kTypeAlias}}) {
    auto def = attributes.append_child("ExtendedAttribute");
    child(def, "FieldID", field);
    child(def, "FieldName", std::string(field == kOwnDatesField ? "Text1" : "Text2"));
    child(def, "Alias", std::string(alias));
  }

  // The working week as the base calendar; each absent person's days off in a calendar of their own.
  auto calendars = root.append_child("Calendars");
  {
    auto cal = calendars.append_child("Calendar");
    child(cal, "UID", 1);
    child(cal, "Name", "Standard");
    child(cal, "IsBaseCalendar", "1");
    // The standard calendar has no base of its own; the personal calendars below name it by its
    // UID, 1.
    child(cal, "BaseCalendarUID", -1);
    auto days = cal.append_child("WeekDays");
    for (int day_type = 1; day_type <= 7; ++day_type) {
      // Day types 1 and 7 are the weekend, worked only when the workweek setting includes it.
      const bool working = weekends || (day_type != 1 && day_type != 7);
      auto wd = days.append_child("WeekDay");
      child(wd, "DayType", day_type);
      child(wd, "DayWorking", working ? "1" : "0");
      if (!working) continue;
      auto times = wd.append_child("WorkingTimes");
      // Two spans of four hours. They must add up to kMinutesPerDay and agree with the hours in
      // start_of and finish_of, or durations and dates would contradict each other.
      for (const auto& [from, to] : {std::pair{"08:00:00", "12:00:00"}, std::pair{"13:00:00", "17:00:00"}}) {
        auto wt = times.append_child("WorkingTime");
        child(wt, "FromTime", from);
        child(wt, "ToTime", to);
      }
    }
  }
  std::unordered_map<std::int64_t, std::vector<const model::employee_absences::Absence*>> absences_of;
  for (const auto& a : absences) absences_of[a.employee_id].push_back(&a);
  std::unordered_map<std::int64_t, std::int64_t> calendar_uid;
  // 1 is taken by the standard calendar.
  std::int64_t next_calendar = 2;
  for (const auto& e : employees) {
    auto it = absences_of.find(e.id);
    if (it == absences_of.end()) continue;
    auto cal = calendars.append_child("Calendar");
    // Remembered for the resource entries, which refer to the calendar by this UID. People without
    // absences get no entry here and no calendar.
    calendar_uid[e.id] = next_calendar;
    child(cal, "UID", next_calendar++);
    child(cal, "Name", xml_text(e.name));
    child(cal, "IsBaseCalendar", "0");
    child(cal, "BaseCalendarUID", 1);
    auto exceptions = cal.append_child("Exceptions");
    for (const auto* a : it->second) {  // listed by start date
      auto ex = exceptions.append_child("Exception");
      child(ex, "EnteredByOccurrences", "0");
      auto period = ex.append_child("TimePeriod");
      child(period, "FromDate", a->start_date.iso() + "T00:00:00");
      // An absence whose end lies before its start counts as its first day alone. The last day is
      // covered up to 23:59.
      child(period, "ToDate", std::max(a->start_date, a->end_date).iso() + "T23:59:00");
      child(ex, "Occurrences", 1);
      child(ex, "Name", xml_text(a->kind));
      child(ex, "Type", 1);
      child(ex, "DayWorking", "0");
    }
  }

  // Numbered before the tasks are written, because their work sums must already know which
  // employees will appear as resources.
  std::unordered_map<std::int64_t, std::int64_t> resource_uid;
  {
    std::int64_t next_resource = 1;
    for (const auto& e : employees) resource_uid[e.id] = next_resource++;
  }
  // The hours of all people assigned to a task. Over five working days (40 hours), one person at
  // 50 percent and one at 100 give 20 + 40 = 60. It uses the task's own dates, not the span of its
  // subtasks, and skips people who are no resource, so the sum follows the same rules as the
  // assignment entries further down. Projects, epics, milestones and unassigned tasks give 0.
  auto work_of = [&](const Entry& r) {
    double sum = 0.0;
    if (r.kind != Entry::Kind::Task || is_milestone(*r.task)) return sum;
    auto it = assignments_of.find(r.task->id);
    if (it == assignments_of.end()) return sum;
    const double hours = static_cast<double>(hours_between(*r.own_start, *r.own_finish));
    for (const auto* a : it->second)
      if (resource_uid.count(a->employee_id)) sum += fraction(a->allocation) * hours;
    return sum;
  };

  auto tasks_node = root.append_child("Tasks");
  // The scenario itself as row 0, above the projects at level 1; it spans the whole range of the
  // document.
  auto summary = tasks_node.append_child("Task");
  child(summary, "UID", 0);
  child(summary, "ID", 0);
  child(summary, "Name", project_name);
  child(summary, "Type", 1);
  child(summary, "OutlineNumber", "0");
  child(summary, "OutlineLevel", 0);
  child(summary, "Start", start_of(doc_start));
  child(summary, "Finish", finish_of(doc_finish));
  child(summary, "Duration", duration(hours_between(doc_start, doc_finish)));
  child(summary, "DurationFormat", 7);
  child(summary, "Milestone", "0");
  child(summary, "Summary", "1");
  for (const auto& r : rows) {
    auto node = tasks_node.append_child("Task");
    const bool task = r.kind == Entry::Kind::Task;
    // A milestone with subtasks is written as a summary, because it then has a span. Its work
    // stays 0 all the same, since work_of looks at the task type alone.
    const bool milestone = task && !r.summary && is_milestone(*r.task);
    child(node, "UID", r.uid);
    child(node, "ID", r.uid);
    if (task)
      child(node, "Name", xml_text(r.task->name));
    else if (r.kind == Entry::Kind::Epic)
      child(node, "Name", xml_text(r.epic->name));
    else
      child(node, "Name", xml_text(r.project->name));
    child(node, "Type", 1);  // fixed duration: the dates stand, the people fit into them
    child(node, "OutlineNumber", r.number);
    child(node, "OutlineLevel", r.level);
    if (task) child(node, "Priority", priority_value(r.task->priority));
    // A row without dates is put on the first day of the document; without a finish it ends on the
    // day it starts.
    const core::Date start = r.start.value_or(doc_start);
    const core::Date finish = r.finish.value_or(start);
    child(node, "Start", start_of(start));
    // A milestone ends at the very instant it starts, in keeping with its zero duration.
    child(node, "Finish", milestone ? start_of(start) : finish_of(finish));
    child(node, "Duration", duration(milestone ? 0 : hours_between(start, finish)));
    child(node, "DurationFormat", 7);
    child(node, "Work", duration_hours(work_of(r)));
    child(node, "Milestone", milestone ? "1" : "0");
    child(node, "Summary", r.summary ? "1" : "0");
    if (task) {
      const double progress = core::round_half_even(r.task->progress.value_or(0.0), 0);
      // Missing progress counts as 0, and values outside 0 to 100 are cut to that range.
      child(node, "PercentComplete", static_cast<std::int64_t>(std::llround(std::clamp(progress, 0.0, 100.0))));
    }
    // Summary rows get no constraint, as their dates follow from the rows below them.
    if (!r.summary) {
      // Start no earlier than the planned start: a reader that schedules keeps the date.
      child(node, "ConstraintType", 4);
      child(node, "CalendarUID", -1);
      child(node, "ConstraintDate", start_of(start));
    }
    // The note appears just where the span hides something: own dates of 1 to 10 March over
    // subtasks from 3 to 12 March are noted, matching ones are not.
    if (r.summary && r.own_start && (r.own_start != r.start || r.own_finish != r.finish))
      child(node, "Notes", "Own dates: " + r.own_start->iso() + " to " + r.own_finish.value_or(*r.own_start).iso());
    if (task)
      for (std::int64_t pred : predecessor_ids(r.task->dependencies)) {
        // Dependencies name task ids, the file needs UIDs. An id without a row in this export is
        // left out, and so is a task that depends on itself.
        auto uid = task_uid.find(pred);
        if (uid == task_uid.end() || uid->second == r.uid) continue;
        auto link = node.append_child("PredecessorLink");
        child(link, "PredecessorUID", uid->second);
        child(link, "Type", 1);
        child(link, "CrossProject", "0");
        child(link, "LinkLag", 0);
        child(link, "LagFormat", 7);
      }
    // Unlike the note, this is written even when the own dates equal the span, so a reader of the
    // field need not compare. A missing finish repeats the start.
    if (r.own_start) {
      auto attr = node.append_child("ExtendedAttribute");
      child(attr, "FieldID", kOwnDatesField);
      child(attr, "Value", r.own_start->iso() + "/" + r.own_finish.value_or(*r.own_start).iso());
    }
    // Tells the kinds of row apart, which the outline level cannot: an epic and a task without an
    // epic both stand at level 2.
    auto type = node.append_child("ExtendedAttribute");
    child(type, "FieldID", kTypeField);
    child(type, "Value", task ? xml_text(r.task->task_type.value_or("task"))
                              : std::string(r.kind == Entry::Kind::Epic ? "epic" : "project"));
  }

  auto resources = root.append_child("Resources");
  for (const auto& e : employees) {
    auto node = resources.append_child("Resource");
    const std::int64_t uid = resource_uid[e.id];
    child(node, "UID", uid);
    child(node, "ID", uid);
    child(node, "Name", xml_text(e.name));
    child(node, "Type", 1);
    if (!e.email.empty()) child(node, "EmailAddress", xml_text(e.email));
    // Capacity follows the same rule as allocation, so a missing or zero capacity means full time.
    child(node, "MaxUnits", units(e.capacity));
    // Money per hour of a day of kMinutesPerDay, shown per day.
    child(node, "StandardRate", flat::shortest_decimal(e.daily_rate.value_or(0.0) / (kMinutesPerDay / 60.0)));
    child(node, "StandardRateFormat", 3);
    // Present only for people with absences, who got a calendar above.
    auto cal = calendar_uid.find(e.id);
    if (cal != calendar_uid.end()) child(node, "CalendarUID", cal->second);
    if (e.role && !e.role->empty()) child(node, "Notes", xml_text(*e.role));
  }

  auto assignments_node = root.append_child("Assignments");
  std::int64_t next_assignment = 1;
  // A second pass over the rows, in the same order as the tasks, so each entry can point to a task
  // UID already written.
  for (const auto& r : rows) {
    if (r.kind != Entry::Kind::Task) continue;
    auto it = assignments_of.find(r.task->id);
    if (it == assignments_of.end()) continue;
    // A parent's own people work over its own dates, whatever span its subtasks give the row.
    const bool milestone = is_milestone(*r.task);
    const core::Date start = *r.own_start, finish = r.own_finish.value_or(start);
    // A milestone keeps its people but gives them no hours.
    const long long hours = milestone ? 0 : hours_between(start, finish);
    for (const auto* a : it->second) {
      auto ru = resource_uid.find(a->employee_id);
      // The same exclusion as in work_of; if the two differed, a task's work would no longer match
      // the sum of its assignments.
      if (ru == resource_uid.end()) continue;
      auto node = assignments_node.append_child("Assignment");
      // Counted only after the check above, so skipped assignments leave no gap in the numbers.
      child(node, "UID", next_assignment++);
      child(node, "TaskUID", r.uid);
      child(node, "ResourceUID", ru->second);
      child(node, "Finish", milestone ? start_of(start) : finish_of(finish));
      child(node, "Start", start_of(start));
      child(node, "Units", units(a->allocation));
      // Half allocation over 40 hours gives PT20H0M0S.
      child(node, "Work", duration_hours(fraction(a->allocation) * static_cast<double>(hours)));
    }
  }

  StringWriter writer;
  doc.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
  // A member of a local object is not moved on return by itself; without std::move the whole text
  // would be copied.
  return std::move(writer.out);
}

}  // namespace documents::exports
