/*
 * Imports the issues found by a project's enabled queries as epics and tasks, books their worklogs
 * as monthly actuals, and records the outcome. A run reads the binding, then alternates network
 * calls made outside a database session with short write phases. Each phase enters the maintenance
 * gate, checks that the binding is still the same and reloads its maps. Issue keys are tied to
 * local rows through stored links, so a later run updates instead of duplicating. The service runs
 * at most one sync per project on its own thread, guarded by one mutex, and a coordinator starts
 * those that are due.
 */
#include "imports/jira_sync.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/context.h"
#include "core/date.h"
#include "core/error.h"
#include "core/gate.h"
#include "core/log.h"
#include "core/number.h"
#include "core/text.h"
#include "db/pool.h"
#include "db/session.h"
#include "db/unit_of_work.h"
#include "jobs/loop.h"
#include "model/allocations.h"
#include "model/assignments.h"
#include "model/employees.h"
#include "model/epics.h"
#include "model/jira.h"
#include "model/projects.h"
#include "model/rows.h"
#include "model/tasks.h"
#include "planning/issue_rules.h"
#include "scheduling/effort.h"
#include "settings/secrets.h"

namespace imports::jira {

namespace {

const core::log::Logger kLog("imports.jira");

// Missing, null and non-string values all become nullopt, so callers can chain fallbacks without
// checking the shape of the JSON themselves.
std::optional<std::string> text_of(const Json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Accepts JSON numbers only; a number sent as text, such as "3600", counts as absent.
std::optional<double> number_of(const Json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Reads the day from the first ten characters, so "2024-03-05T23:30:00.000+0000" gives 2024-03-05.
// The day is taken as written, without a time zone conversion.
std::optional<core::Date> date10(const std::optional<std::string>& s) {
  if (!s || s->size() < 10) return std::nullopt;
  return core::Date::parse(std::string_view(*s).substr(0, 10));
}

std::string cut(std::string_view s, std::size_t n) { return std::string(core::cut(s, n)); }

std::string cut_499(const std::string& s) { return cut(s, 499); }

// The separator goes before each part but the first, so an empty list gives "" and a single part
// stands alone.
std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

std::string now_ts() { return core::utc_timestamp(core::clock().now()); }

}  // namespace

// Turns one issue into plain facts without touching the database. Missing fields fall back to
// defaults instead of failing. An issue without a key gets an empty one, which the caller skips.
// The today argument must be a readable ISO date, because it is parsed and dereferenced below.
IssueFacts read_issue(const Json& issue, const std::string& today) {
  IssueFacts f;
  f.key = text_of(issue, "key").value_or("");
  // Static, so the reference taken on the next line stays valid when the issue has no fields
  // object.
  static const Json kEmpty = Json::object();
  const Json& fields = issue.contains("fields") && issue["fields"].is_object() ? issue["fields"] : kEmpty;
  std::string summary(core::trim(text_of(fields, "summary").value_or("")));
  // A blank summary falls back to the key, so the row still has a recognisable name.
  f.name = cut(summary.empty() ? f.key : summary, 100);

  std::string type_name;
  if (fields.contains("issuetype")) type_name = core::lower_ascii(text_of(fields["issuetype"], "name").value_or(""));
  // Both spellings of sub-task are folded into one type, and an unknown or missing type becomes a
  // story. The comparison works on the lower-cased name, so "Epic" and "EPIC" match as well.
  if (type_name == "epic") f.type = "epic";
  else if (type_name == "story" || type_name == "task" || type_name == "bug" || type_name == "milestone") f.type = type_name;
  else if (type_name == "sub-task" || type_name == "subtask") f.type = "subtask";
  else f.type = "story";

  f.epic_key = text_of(fields, "customfield_10014");
  // An empty key would be looked up as if it named an epic, so it is turned into none.
  if (f.epic_key && f.epic_key->empty()) f.epic_key.reset();
  if (fields.contains("parent")) f.parent_key = text_of(fields["parent"], "key");

  // Dates: the first sprint with a start and an end, else due date and created, else today.
  bool dated = false;
  if (fields.contains("customfield_10020")) {
    // The field is accepted as a list or as a single object; both are brought into one list of
    // pointers into the issue, which stays alive throughout.
    const Json& sprints = fields["customfield_10020"];
    std::vector<const Json*> list;
    if (sprints.is_array()) {
      for (const auto& sp : sprints) list.push_back(&sp);
    } else if (sprints.is_object()) {
      list.push_back(&sprints);
    }
    for (const Json* sp : list) {
      // Each date is tried under several names. completeDate serves as the end only when neither
      // end field is there.
      auto start = text_of(*sp, "startDate");
      if (!start) start = text_of(*sp, "start_date");
      auto end = text_of(*sp, "endDate");
      if (!end) end = text_of(*sp, "end_date");
      if (!end) end = text_of(*sp, "completeDate");
      auto s = date10(start), e = date10(end);
      // A sprint lacking either date is passed over, and the next one in the list gets its chance.
      if (!s || !e) continue;
      f.start = s->iso();
      // An end before the start is raised to the start, so a range is never reversed: 2024-05-10
      // to 2024-05-03 becomes the single day 2024-05-10.
      f.end = (*e < *s ? *s : *e).iso();
      dated = true;
      break;
    }
  }
  if (!dated) {
    // The creation date counts only together with a due date. Due 2024-05-20 and created
    // 2024-05-06 gives that range; due before created collapses to the day of creation.
    if (auto due = date10(text_of(fields, "duedate"))) {
      auto created = date10(text_of(fields, "created"));
      core::Date start = created ? *created : *core::Date::parse(today);
      f.start = start.iso();
      f.end = (*due < start ? start : *due).iso();
      dated = true;
    }
  }
  if (!dated) f.start = f.end = today;

  // A positive time estimate has priority and is converted from seconds, rounded to two decimals.
  // Zero or negative counts as not estimated and lets the story points speak.
  if (auto secs = number_of(fields, "timeoriginalestimate"); secs && *secs > 0) {
    f.estimate = core::round_half_even(*secs / kSecondsPerPd, 2);
  } else {
    auto sp = number_of(fields, "story_points");
    if (!sp || *sp <= 0) sp = number_of(fields, "customfield_10016");
    if (sp && *sp > 0) {
      // Points are taken over one to one, so 5 points become an estimate of 5. The flag lets the
      // run's summary say that this happened.
      f.estimate = *sp;
      f.from_story_points = true;
    }
  }
  if (fields.contains("assignee")) {
    if (auto mail = text_of(fields["assignee"], "emailAddress"); mail && !mail->empty())
      f.assignee_email = core::lower_ascii(*mail);
  }
  return f;
}

// Decides from the stored time alone whether a binding wants a scheduled sync. Intervals other
// than "hourly" and "daily" never do. A missing or unreadable last time counts as due, so a
// damaged value cannot block the schedule for good.
bool is_due(const std::string& interval, const std::optional<std::string>& last_sync_at,
            std::chrono::system_clock::time_point now) {
  if (interval != "hourly" && interval != "daily") return false;
  if (!last_sync_at || last_sync_at->size() < 19) return true;
  std::tm tm{};
  const std::string& t = *last_sync_at;
  // The %*c swallows whichever character stands between date and time, so both "2024-05-01
  // 10:00:00" and the form with 'T' are read. It is not counted, hence the six.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d%*c%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec) != 6)
    return true;
  // tm counts years from 1900 and months from 0. timegm then reads the fields as UTC, where mktime
  // would apply the local zone.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  auto last = std::chrono::system_clock::from_time_t(timegm(&tm));
  // The thresholds lie a little under the nominal interval, so the start does not slip later with
  // each round. A sync last recorded at 10:00:30 is due from 10:55:30, and a daily one after 23
  // hours.
  auto need = interval == "hourly" ? std::chrono::minutes(55) : std::chrono::minutes(23 * 60);
  return now - last >= need;
}

namespace {

// What a write phase of the run needs to know, re-read from the database it writes.
struct Phase {
  std::int64_t project_id = 0;
  std::optional<std::int64_t> scenario_id;
  // Keyed by issue key. Kept in step with the database by link() and mapped(), so an issue can
  // find rows written earlier in the same phase.
  std::unordered_map<std::string, model::jira::Link> links;
  std::unordered_map<std::int64_t, model::Epic> epics;
  std::unordered_map<std::int64_t, model::Task> tasks;
  std::unordered_map<std::string, std::int64_t> employees;  // lower-cased e-mail → id
  // Filled on the first need by no_epic(), so the search runs at most once per phase.
  std::optional<std::int64_t> no_epic;
  // The next free sort order for each pair of parent and epic, either of which may be null.
  std::map<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>, std::int64_t> next_order;
};

// Expects project_id to be set and fills the rest. A project that has disappeared since the run
// began raises NotFound.
void load_phase(db::Session& s, Phase& p) {
  auto project = model::Project::mapping().find(s, p.project_id);
  if (!project) throw core::Error(core::ErrorKind::NotFound, "Project " + std::to_string(p.project_id) + " not found");
  p.scenario_id = project->scenario_id;
  for (auto& l : model::jira::links_of_project(s, p.project_id)) p.links[l.jira_key] = l;
  for (auto& e : model::epics::of_project(s, p.project_id)) p.epics[e.id] = e;
  for (auto& t : model::tasks::of_project(s, p.project_id)) p.tasks[t.id] = t;
  // Employees come from the project's own scenario. If two share an e-mail, emplace keeps the
  // first one and ignores the second.
  for (auto& [id, mail] : model::employees::emails_in_scenario(s, p.scenario_id))
    if (mail && !mail->empty()) p.employees.emplace(core::lower_ascii(*mail), id);
}

// The mapped entity of a key, when the map row names a living row of that kind; a stale row is
// deleted and forgotten.
std::optional<std::int64_t> mapped(db::Session& s, Phase& p, const std::string& key, const char* kind) {
  auto it = p.links.find(key);
  if (it == p.links.end()) return std::nullopt;
  const auto& l = it->second;
  bool alive = l.entity_kind == kind &&
               (l.entity_kind == "epic" ? p.epics.count(l.entity_id) > 0 : p.tasks.count(l.entity_id) > 0);
  if (alive) return l.entity_id;
  // A link to the other kind is left in place and reported as no match; only a link whose row is
  // gone is removed.
  if (l.entity_kind != kind) return std::nullopt;
  // The link's id is read before the erase below, since l refers to the very entry that is erased.
  model::jira::delete_link(s, l.id);
  p.links.erase(it);
  return std::nullopt;
}

// Called after the row itself has been inserted, because the link needs its id. The id of the link
// is fetched straight after its own insert; another insert in between would make it the wrong one.
void link(db::Session& s, Phase& p, const std::string& key, const char* kind, std::int64_t id) {
  model::jira::insert_link(s, p.project_id, key, kind, id);
  p.links[key] = model::jira::Link{s.last_insert_id(), key, kind, id};
}

// Finds the epic that holds tasks without one of their own, in widening steps: the cached id, the
// linked row, an epic of that name, and last a new one.
std::int64_t no_epic(db::Session& s, Phase& p, ImportResult& r) {
  if (p.no_epic) return *p.no_epic;
  if (auto id = mapped(s, p, kNoEpicKey, "epic")) return *(p.no_epic = *id);
  for (const auto& [id, e] : p.epics) {
    // The map has no fixed order, so the lowest id is chosen; otherwise two epics of the same name
    // could take turns from run to run.
    if (e.name == kNoEpicName && (!p.no_epic || id < *p.no_epic)) p.no_epic = id;
  }
  if (!p.no_epic) {
    model::Epic e;
    e.project_id = p.project_id;
    e.name = kNoEpicName;
    e.color = "#6b7280";
    e.sort_order = model::epics::next_sort_order(s, p.project_id);
    e.start_date = e.end_date = core::Date::today();
    model::Epic::mapping().insert(s, e);
    p.epics[e.id] = e;
    p.no_epic = e.id;
    ++r.epics_created;
  }
  // Also reached when an existing epic was adopted by name, so the next run finds it by its link
  // even if it has been renamed.
  if (!p.links.count(kNoEpicKey)) link(s, p, kNoEpicKey, "epic", *p.no_epic);
  return *p.no_epic;
}

// Asks the database once per pair and then counts on in memory. If the database answers 4, three
// new tasks under the same parent get 4, 5 and 6.
std::int64_t next_order(db::Session& s, Phase& p, std::optional<std::int64_t> parent, std::optional<std::int64_t> epic) {
  auto k = std::make_pair(parent, epic);
  auto it = p.next_order.find(k);
  if (it == p.next_order.end()) it = p.next_order.emplace(k, model::tasks::next_sort_order(s, p.project_id, parent, epic)).first;
  return it->second++;
}

// One filter's issues written; returns their keys.
void apply_issues(db::Session& s, Phase& p, const std::vector<Json>& issues, ImportResult& r,
                  std::vector<std::string>& keys) {
  const std::string today = core::Date::today().iso();
  // The result accumulates over all filters of the run, so the totals are remembered here to tell
  // what this filter adds.
  const std::int64_t created_before = r.epics_created + r.tasks_created;
  bool changed = false;  // a task, an epic or an assignment written: the Plan lane needs its recompute
  std::vector<IssueFacts> epics, others, subtasks;
  for (const auto& issue : issues) {
    IssueFacts f = read_issue(issue, today);
    // Without a key an issue could not be linked, and each run would create it again.
    if (f.key.empty()) continue;
    keys.push_back(f.key);
    if (f.type == "epic") epics.push_back(std::move(f));
    else if (f.type == "subtask") subtasks.push_back(std::move(f));
    else others.push_back(std::move(f));
  }

  // Epics are written before the tasks, so that a task can resolve its epic key even when the epic
  // came later in the search result.
  for (const auto& f : epics) {
    // read_issue() fills both dates in each of its branches, so they are parsed without a check.
    auto start = *core::Date::parse(f.start), end = *core::Date::parse(f.end);
    if (auto id = mapped(s, p, f.key, "epic")) {
      model::Epic& e = p.epics[*id];
      // The row is written only if a mapped field differs. The counter below rises either way, so
      // "updated" means matched, not altered.
      if (e.name != f.name || e.start_date != start || e.end_date != end) {
        e.name = f.name;
        e.start_date = start;
        e.end_date = end;
        model::Epic::mapping().update(s, e);
        changed = true;
      }
      ++r.epics_updated;
      continue;
    }
    model::Epic e;
    e.project_id = p.project_id;
    e.name = f.name;
    e.color = "#7c3aed";
    e.sort_order = model::epics::next_sort_order(s, p.project_id);
    e.start_date = start;
    e.end_date = end;
    model::Epic::mapping().insert(s, e);
    // The id is set by the insert, so the copy and the link have to follow it.
    p.epics[e.id] = e;
    link(s, p, f.key, "epic", e.id);
    ++r.epics_created;
  }

  // Level-0 issues first, so a sub-task finds a parent listed after it.
  std::int64_t orphaned = 0;
  // Takes its own copy of the facts, because a sub-task without a usable parent is turned into a
  // story here.
  auto write_task = [&](IssueFacts f) {
    std::optional<std::int64_t> parent;
    std::optional<std::int64_t> epic;
    if (f.type == "subtask") {
      // mapped() sees tasks written a moment ago as well as those of earlier runs, so a parent
      // need not be part of this search.
      std::optional<std::int64_t> pid = f.parent_key ? mapped(s, p, *f.parent_key, "task") : std::nullopt;
      bool ok = false;
      if (pid) {
        const model::Task& pt = p.tasks[*pid];
        planning::ParentFacts facts{pt.id, pt.name, pt.task_type, pt.project_id, p.scenario_id, pt.epic_id};
        try {
          // Applies the planning rules for parents and reports a refusal by throwing. The refusal
          // is absorbed, and the sub-task is kept as a story instead of failing the filter.
          planning::check_parent("subtask", pid, facts, p.project_id, p.scenario_id);
          ok = true;
          parent = pid;
          // A sub-task takes the epic of its parent, ahead of any epic key of its own.
          epic = pt.epic_id;
        } catch (const core::Error&) {
        }
      }
      if (!ok) {
        f.type = "story";
        ++orphaned;
      }
    }
    // Order of choice: the parent's epic, the epic named by the issue if it is imported, else the
    // collecting epic from no_epic(). A task is therefore always written with an epic.
    if (!epic) {
      if (f.epic_key) epic = mapped(s, p, *f.epic_key, "epic");
      if (!epic) epic = no_epic(s, p, r);
    }
    auto start = *core::Date::parse(f.start), end = *core::Date::parse(f.end);
    if (f.from_story_points) r.used_story_points = true;
    if (auto id = mapped(s, p, f.key, "task")) {
      model::Task& t = p.tasks[*id];
      bool changed = t.name != f.name || t.task_type != f.type || t.epic_id != epic || t.parent_id != parent ||
                     t.start_date != start || t.end_date != end || (f.estimate && t.estimated_pd != f.estimate);
      if (changed) {
        t.name = f.name;
        t.task_type = f.type;
        t.epic_id = epic;
        t.parent_id = parent;
        t.start_date = start;
        t.end_date = end;
        // An issue without an estimate leaves the one stored on the task, so a figure entered
        // locally is not wiped.
        if (f.estimate) t.estimated_pd = f.estimate;
        model::Task::mapping().update(s, t);
        changed = true;
      }
      ++r.tasks_updated;
      return;
    }
    model::Task t;
    t.project_id = p.project_id;
    t.epic_id = epic;
    t.parent_id = parent;
    t.name = f.name;
    t.task_type = f.type;
    t.start_date = start;
    t.end_date = end;
    t.progress = 0.0;
    t.estimated_pd = f.estimate;
    // Sort order is given on creation and not altered on update, so a local arrangement of tasks
    // survives the next sync.
    t.sort_order = next_order(s, p, parent, epic);
    model::Task::mapping().insert(s, t);
    p.tasks[t.id] = t;
    link(s, p, f.key, "task", t.id);
    ++r.tasks_created;
  };
  // By the time the second loop runs, the parents written by the first are linked and can be
  // found.
  for (auto& f : others) write_task(f);
  for (auto& f : subtasks) write_task(f);
  if (orphaned) r.notes.push_back(std::to_string(orphaned) + " sub-task(s) without an imported parent stored as stories");

  // Assignees matched by e-mail, once per pair.
  std::set<std::pair<std::int64_t, std::int64_t>> pairs;
  // Starts from the assignments already stored, so a repeated run adds no second one.
  for (const auto& a : model::assignments::assignees_in_project(s, p.project_id)) pairs.emplace(a.task_id, a.employee_id);
  for (const auto* list : {&others, &subtasks}) {
    for (const auto& f : *list) {
      if (!f.assignee_email) continue;
      auto emp = p.employees.find(*f.assignee_email);
      if (emp == p.employees.end()) continue;
      auto link_it = p.links.find(f.key);
      // The key must lead to a task; one linked to an epic has no task to assign to.
      if (link_it == p.links.end() || link_it->second.entity_kind != "task") continue;
      // emplace reports false for a known pair, which covers both stored assignments and an issue
      // occurring twice in the result. Assignments are added here and not withdrawn when the
      // assignee changes.
      if (!pairs.emplace(link_it->second.entity_id, emp->second).second) continue;
      model::assignments::add(s, link_it->second.entity_id, emp->second, 100.0);
      changed = true;
    }
  }
  s.flush();
  // Nothing written: the lane is already in line with the tasks (the recompute is absolute).
  if (!changed && r.epics_created + r.tasks_created == created_before) return;
  auto cleared = scheduling::effort::recompute_project_assignment_pd(s, p.project_id);
  // Appended rather than assigned, since each filter's phase may clear some and the summary adds
  // them all up.
  r.plan_overrides_cleared.insert(r.plan_overrides_cleared.end(), cleared.begin(), cleared.end());
}

// written counts monthly cells, while the others count worklogs. A skipped worklog falls under the
// first reason that applies, so it is counted once.
struct BookingCounts {
  std::int64_t written = 0;
  std::int64_t no_employee = 0, no_day = 0, no_time = 0, unfetched = 0;
};

// Works in two passes: the worklogs are first added up in seconds per employee and month, then
// each sum is compared with its stored cell. The sum replaces the direct value instead of being
// added to it, so running the sync again does not book the time twice.
BookingCounts book_worklogs(db::Session& s, Phase& p, const std::vector<Json>& worklogs,
                            const std::unordered_set<std::string>& fetched) {
  BookingCounts c;
  std::map<std::tuple<std::int64_t, int, unsigned>, double> sums;
  for (const auto& w : worklogs) {
    // A worklog of an issue this run did not fetch is not the project's (a server that ignores
    // the issue filter must not book the whole account here).
    std::optional<std::string> key;
    // The issue may be an object holding a key, a plain string or a separate issueKey field; the
    // first form that yields a key is used.
    if (w.contains("issue")) {
      if (w["issue"].is_object()) key = text_of(w["issue"], "key");
      else if (w["issue"].is_string()) key = w["issue"].get<std::string>();
    }
    if (!key) key = text_of(w, "issueKey");
    if (key && !fetched.count(*key)) {
      ++c.unfetched;
      continue;
    }
    std::optional<std::string> mail;
    const Json* author = nullptr;
    // The person may stand under author or worker, as a plain string or as an object. The name
    // field is the last resort and matches only if it holds an employee's e-mail, as the lookup
    // knows nothing else.
    if (w.contains("author")) author = &w["author"];
    else if (w.contains("worker")) author = &w["worker"];
    if (author) {
      if (author->is_string()) {
        mail = author->get<std::string>();
      } else if (author->is_object()) {
        mail = text_of(*author, "emailAddress");
        if (!mail) mail = text_of(*author, "email");
        if (!mail) mail = text_of(*author, "name");
      }
    }
    auto emp = mail ? p.employees.find(core::lower_ascii(*mail)) : p.employees.end();
    if (emp == p.employees.end()) {
      ++c.no_employee;
      continue;
    }
    auto day_text = text_of(w, "startDate");
    if (!day_text) day_text = text_of(w, "dateStarted");
    if (!day_text) day_text = text_of(w, "date");
    auto day = date10(day_text);
    if (!day) {
      ++c.no_day;
      continue;
    }
    auto secs = number_of(w, "timeSpentSeconds");
    // The billable time stands in only when the time spent is missing. A time spent of zero is not
    // replaced and the worklog is skipped.
    if (!secs) secs = number_of(w, "billableSeconds");
    if (!secs || !(*secs > 0)) {
      ++c.no_time;
      continue;
    }
    // Adds up raw seconds: 7200 and 3600 in the same month make 10800. Rounding waits until the
    // sum is complete, so small entries do not each lose a fraction.
    sums[{emp->second, day->year(), day->month()}] += *secs;
  }
  for (const auto& [k, secs] : sums) {
    auto [emp, year, month] = k;
    double pd = core::round_half_even(secs / kSecondsPerPd, 3);
    auto cell = model::allocations::find_cell(s, p.project_id, emp, year, month, 0);
    if (cell) {
      // The cell's actual also has a part coming from issues. direct_actual() takes both values so
      // that the comparison concerns the direct part, which is the part written below.
      double direct = scheduling::effort::direct_actual(cell->actual_pd, cell->issue_actual_pd);
      // The tolerance absorbs floating-point noise. An equal value is neither written nor counted,
      // so an unchanged month leaves no trace.
      if (std::fabs(direct - pd) < 1e-9) continue;
      scheduling::effort::set_direct_actual(s, cell->id, pd);
    } else {
      model::ProjectAllocation row;
      row.project_id = p.project_id;
      row.employee_id = emp;
      row.year = year;
      row.month = month;
      // Must match the week passed to find_cell() above, or the next run would miss this row and
      // insert another.
      row.week = 0;
      row.planned_pd = 0.0;
      row.actual_pd = pd;
      model::ProjectAllocation::mapping().insert(s, row);
    }
    ++c.written;
  }
  return c;
}

// Describes the writer to the database layer: who acts, in which scenario, and under the trace id
// of the current thread, which ties the changes to the sync that made them.
core::OperationContext import_context(std::int64_t project_id, std::optional<std::int64_t> scenario_id,
                                      std::size_t filters) {
  auto actor = std::make_shared<core::ActorContext>();
  actor->actor_kind = "jira-import";
  actor->scenario_id = scenario_id;
  actor->user_prompt = cut("Jira import — " + std::to_string(filters) + " filter(s) for project " +
                               std::to_string(project_id),
                           500);
  core::OperationContext ctx;
  ctx.trace_id = core::current_trace_id();
  ctx.actor = std::move(actor);
  return ctx;  // no undo group: an import is not undoable
}

// Thrown when a write phase cannot start because a restore is running or replaced the binding.
struct PhaseRefused {
  // The struct does not derive from std::exception, so handlers for single filters and worklogs
  // cannot mistake it for an ordinary failure; it ends the whole run.
  std::string why;
};

}  // namespace

SyncService::SyncService(std::shared_ptr<db::Pool> pool, std::shared_ptr<net::HttpClient> http, SyncOptions options)
    : pool_(std::move(pool)), http_(std::move(http)), options_(std::move(options)) {
  // Points into this object, so the flag must outlive each client built from these options. The
  // destructor sees to that by waiting for the syncs to end.
  options_.client.cancel = &cancel_;
}

SyncService::~SyncService() { cancel_all(); }

std::filesystem::path SyncService::data_dir() const {
  return settings::secrets::data_dir_for(*pool_, options_.configured_data_dir);
}

// Runs one sync on the calling thread. Failures inside the try block come back in the result's
// error, not as exceptions. One filter's failure does not stop the others, whereas a refused phase
// stops everything.
ImportResult SyncService::run_import(std::int64_t project_id, const std::string& trigger) {
  ImportResult r;
  const std::string started = now_ts();
  const auto dir = data_dir();
  try {
    // Read the binding (a phase too: it must not read a file a restore is replacing).
    std::optional<model::jira::Config> config;
    std::vector<model::jira::Filter> filters;
    std::optional<std::int64_t> scenario_id;
    Credentials cred;
    {
      // The pass and the read session end with this block, so neither is held during the network
      // calls that follow.
      jobs::GatePass pass;
      if (!pass.entered()) throw PhaseRefused{"a restore is running"};
      db::run(*pool_, {.session = db::SessionKind::Read}, [&](db::Session& s) {
        config = model::jira::config_of_project(s, project_id);
        if (!config) return;
        for (auto& f : model::jira::filters_of(s, config->id))
          if (f.enabled) filters.push_back(std::move(f));
        if (auto pr = model::Project::mapping().find(s, project_id)) scenario_id = pr->scenario_id;
      });
    }
    // With no binding there is nowhere to record a status, so the run ends without a history
    // entry.
    if (!config) {
      r.error = "No Jira config for project_id=" + std::to_string(project_id);
      return r;
    }
    cred.cloud = config->deployment_type == "cloud";
    cred.base_url = config->base_url;
    cred.api_version = config->api_version.value_or("v2");
    cred.email = config->cloud_email.value_or("");
    cred.token = settings::secrets::reveal(dir, config->pat).value_or("");
    if (config->tempo_pat && !config->tempo_pat->empty())
      cred.tempo_token = settings::secrets::reveal(dir, *config->tempo_pat).value_or("");
    // Remembered to notice later that the binding was replaced: each write phase compares it with
    // the current one.
    const std::int64_t config_id = config->id;
    const auto ctx = [&] { return import_context(project_id, scenario_id, filters.size()); };
    Client client(http_, options_.client);

    // One write phase: the gate is entered, the binding checked, the map re-read.
    auto phase = [&](auto&& body) {
      // Entered anew for each phase, so a restore can take place between two phases and has to
      // wait for one phase at most, not for the whole run.
      jobs::GatePass pass;
      if (!pass.entered()) throw PhaseRefused{"a restore is running"};
      db::run(*pool_, {.session = db::SessionKind::Write, .context = ctx}, [&](db::Session& s) {
        auto now = model::jira::config_of_project(s, project_id);
        if (!now || now->id != config_id) throw PhaseRefused{"the Jira configuration was replaced during the sync"};
        Phase p;
        p.project_id = project_id;
        load_phase(s, p);
        body(s, p);
      });
    };

    std::vector<std::string> filter_errors;
    std::vector<std::string> all_keys;
    for (const auto& f : filters) {
      // Names the filter in messages; without a label, the start of its query does the job.
      std::string label = f.label && !f.label->empty() ? *f.label : cut(f.jql, 40);
      try {
        // The search is complete before the phase begins, so slow paging does not keep a write
        // session open.
        SearchOutcome found = client.search(cred, f.jql);
        if (found.used_current_endpoint) {
          std::string note = "Filter '" + label +
                             "': the search endpoint answered 410 Gone; used the current search endpoint "
                             "(/rest/api/3/search/jql)";
          kLog.info("jira: {}", note);
          r.notes.push_back(note);
        }
        if (found.issues.empty()) continue;
        std::vector<std::string> keys;
        phase([&](db::Session& s, Phase& p) { apply_issues(s, p, found.issues, r, keys); });
        // Reached only when the phase went through, so worklogs are not requested for issues whose
        // write failed.
        all_keys.insert(all_keys.end(), keys.begin(), keys.end());
      } catch (const PhaseRefused&) {
        throw;
      } catch (const std::exception& e) {
        filter_errors.push_back("Filter '" + label + "': " + cut(e.what(), 200));
      }
    }

    std::optional<std::string> warning;
    // With three filters, three failures make the run an error, while one failure gives "Partial
    // failure — 1 of 3 filter(s) failed". A binding without enabled filters is neither and ends as
    // an empty success.
    if (!filters.empty() && filter_errors.size() == filters.size()) {
      r.error = cut_499(join(filter_errors, "; "));
    } else if (!filter_errors.empty()) {
      std::string w = "Partial failure — " + std::to_string(filter_errors.size()) + " of " +
                      std::to_string(filters.size()) + " filter(s) failed: " + join(filter_errors, "; ");
      // Cutting at 497 leaves room for the ellipsis below the limit of 499.
      if (core::code_points(w) > 499) w = cut(w, 497) + "…";
      warning = w;
    }

    // Worklogs: only after a run without error that fetched something.
    std::sort(all_keys.begin(), all_keys.end());
    all_keys.erase(std::unique(all_keys.begin(), all_keys.end()), all_keys.end());
    if (!r.error && !all_keys.empty() && config->tempo_enabled) {
      std::optional<std::string> advisory;
      // The worklogs of a Cloud tracker need a Tempo token of their own, so the call is skipped
      // with an advisory instead of being made in vain.
      if (cred.cloud && cred.tempo_token.empty()) {
        advisory =
            "Tempo skipped: no Tempo API token configured for Cloud. Add a Tempo API token in the integration settings.";
      } else {
        try {
          auto worklogs = client.worklogs(cred, all_keys);
          std::unordered_set<std::string> fetched(all_keys.begin(), all_keys.end());
          BookingCounts c;
          phase([&](db::Session& s, Phase& p) { c = book_worklogs(s, p, worklogs, fetched); });
          r.allocations_written = c.written;
          if (c.unfetched) r.notes.push_back(std::to_string(c.unfetched) + " worklog(s) of issues not fetched skipped");
          if (c.no_employee) r.notes.push_back(std::to_string(c.no_employee) + " worklog(s) without a matching employee skipped");
          if (c.no_day) r.notes.push_back(std::to_string(c.no_day) + " worklog(s) without a readable day skipped");
          if (c.no_time) r.notes.push_back(std::to_string(c.no_time) + " worklog(s) without time spent skipped");
        } catch (const PhaseRefused&) {
          throw;
        } catch (const ClientError& e) {
          // Trouble with the worklogs is an advisory, not an error: the issues are already written
          // and the run still counts as a success.
          advisory = "Tempo unavailable: " + std::string(e.what());
        } catch (const std::exception& e) {
          advisory = "Tempo error: " + cut(e.what(), 200);
        }
      }
      if (advisory) {
        r.tempo_warning = advisory;
        warning = cut_499(warning ? *warning + " | " + *advisory : *advisory);
      }
    }

    // Status and history.
    std::optional<std::string> summary;
    if (!r.error) {
      // Gives, for example, "2 filter(s) run; 1 epics created; 0 epics updated; 5 tasks created; 3
      // tasks updated", with the optional parts after it.
      std::vector<std::string> parts{std::to_string(filters.size()) + " filter(s) run",
                                     std::to_string(r.epics_created) + " epics created",
                                     std::to_string(r.epics_updated) + " epics updated",
                                     std::to_string(r.tasks_created) + " tasks created",
                                     std::to_string(r.tasks_updated) + " tasks updated"};
      if (r.allocations_written) parts.push_back(std::to_string(r.allocations_written) + " allocation records written");
      if (r.used_story_points) parts.push_back("(some estimates from story points)");
      std::int64_t m = 0;
      for (const auto& c : r.plan_overrides_cleared) m += c.count;
      if (m) parts.push_back(std::to_string(m) + " typed month(s) in Utilisation removed");
      summary = cut_499(join(parts, "; "));
    }
    // Status and history entry are written in one phase, so both carry the same finishing time.
    phase([&](db::Session& s, Phase&) {
      const std::string at = now_ts();
      auto current = model::jira::config_of_project(s, project_id);
      if (r.error) {
        // A failed run hands back the warning already stored on the binding; a successful one puts
        // its own there, or none.
        model::jira::set_sync_status(s, config_id, at, std::nullopt, cut_499(*r.error), current->last_sync_warning);
      } else {
        model::jira::set_sync_status(s, config_id, at, summary, std::nullopt, warning);
      }
      model::jira::Run run;
      run.project_id = project_id;
      run.trigger = trigger;
      run.started_at = started;
      run.finished_at = at;
      run.summary = summary;
      run.error = r.error ? std::optional<std::string>(cut_499(*r.error)) : std::nullopt;
      run.warning = r.error ? std::nullopt : warning;
      // ConfigService::runs() splits this text at the newlines again to serve the notes.
      run.log = join(r.notes, "\n");
      model::jira::insert_run(s, run);
    });
  } catch (const PhaseRefused& e) {
    // The closing phase was not completed, so last_sync_at has not moved and a scheduled binding
    // is still due at the next tick.
    r.skipped = true;
    r.error = "Sync stopped: " + e.why + ".";
    kLog.warning("jira: sync of project {} stopped: {}", project_id, e.why);
  } catch (const std::exception& e) {
    r.error = "Sync failed: " + cut(e.what(), 200);
    kLog.exception("jira: sync of project " + std::to_string(project_id) + " failed", e);
  }
  return r;
}

// Returns false without starting anything when the service is shutting down or the project is
// already syncing. The lock is held until the thread is stored, so a sync that ends at once waits
// in finished() and still finds its entry.
bool SyncService::spawn_sync(std::int64_t project_id, const std::string& name, const std::string& trigger) {
  std::lock_guard lock(mu_);
  // Checked under the lock: cancel_all() sets the flag before it waits, so no sync can slip in
  // once it has seen the set empty.
  if (cancel_.load()) return false;
  if (running_.count(project_id)) return false;
  running_.insert(project_id);
  // Read on the caller's thread, because the new thread does not share its context; the trace id
  // is carried over by the capture.
  auto ctx = core::current_context();
  threads_[project_id] = std::jthread([this, project_id, name, trigger, trace = ctx.trace_id] {
    core::ContextScope scope(core::OperationContext{trace, nullptr, nullptr});
    try {
      if (core::maintenance_gate().is_closed()) {
        kLog.info("jira: {} skipped: a restore is running", name);
      } else {
        ImportResult r = run_import(project_id, trigger);
        if (r.error) kLog.warning("jira: {} ended with an error: {}", name, *r.error);
        else kLog.info("jira: {} done: {} epics created, {} updated; {} tasks created, {} updated", name, r.epics_created,
                       r.epics_updated, r.tasks_created, r.tasks_updated);
      }
    } catch (const std::exception& e) {
      kLog.exception("jira: " + name + " failed", e);
    }
    // Placed after the try block so that a failed sync is released too. Otherwise the project
    // would stay marked as running and cancel_all() would wait for ever.
    finished(project_id);
  });
  return true;
}

void SyncService::finished(std::int64_t project_id) {
  std::lock_guard lock(mu_);
  running_.erase(project_id);
  auto it = threads_.find(project_id);
  if (it != threads_.end()) {
    // A thread cannot join itself: it is parked and joined by the next spawn or the shutdown.
    done_.push_back(std::move(it->second));
    threads_.erase(it);
  }
  // Wakes wait_idle() and cancel_all(), which both wait for the running set to become empty.
  cv_.notify_all();
}

bool SyncService::is_running(std::int64_t project_id) const {
  std::lock_guard lock(mu_);
  return running_.count(project_id) > 0;
}

// True once no sync is running, false if the limit passes first. The lock is given up while
// waiting, so syncs can finish.
bool SyncService::wait_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return running_.empty(); });
}

// Raises the flag first, so that no new sync starts, then waits without a limit for the running
// ones. Must not be called from a sync thread, which would wait for itself.
void SyncService::cancel_all() {
  cancel_.store(true);
  std::vector<std::jthread> joining;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return running_.empty(); });
    // Taken out under the lock and joined after it is released, so other callers are not held up.
    // The join matters even though the set is empty: a thread leaves the set shortly before it
    // really ends.
    joining = std::move(done_);
    done_.clear();
  }
  for (auto& t : joining)
    if (t.joinable()) t.join();
}

// One scheduling turn. The due bindings are collected in a short read, and the syncs are started
// after the session and the pass are closed. Returns the projects that were really started; one
// still busy is left out.
std::vector<std::int64_t> SyncService::coordinator_tick() {
  std::vector<std::int64_t> started;
  if (core::maintenance_gate().is_closed()) return started;
  std::vector<model::jira::Config> due;
  {
    jobs::GatePass pass;
    if (!pass.entered()) return started;
    db::run(*pool_, {.session = db::SessionKind::Read}, [&](db::Session& s) {
      auto now = core::clock().now();
      for (auto& c : model::jira::scheduled_configs(s))
        if (is_due(c.sync_interval, c.last_sync_at, now)) due.push_back(std::move(c));
    });
  }
  for (const auto& c : due) {
    if (spawn_sync(c.project_id, "jira-sync-project-" + std::to_string(c.project_id), "scheduled"))
      started.push_back(c.project_id);
  }
  return started;
}

// The loop's task captures this service, so the loop must be stopped before the service is
// destroyed. A turn every 60 seconds means a due sync starts about a minute late at most.
std::unique_ptr<jobs::Loop> SyncService::make_coordinator(
    std::function<bool(const std::stop_token&, std::chrono::duration<double>)> wait) {
  jobs::Loop::Options o;
  o.name = "jira-sync-coordinator";
  o.initial_delay = std::chrono::seconds(60);
  o.interval = std::chrono::seconds(60);
  // The turn only reads and starts syncs; each sync enters the gate for its own write phases.
  o.gate_aware = false;
  o.wait = std::move(wait);
  return std::make_unique<jobs::Loop>(o, [this](const std::stop_token&) {
    try {
      coordinator_tick();
    } catch (const std::exception& e) {
      kLog.exception("jira_scheduler: tick failed", e);
    }
  });
}

}  // namespace imports::jira
