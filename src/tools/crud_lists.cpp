// list_projects, list_employees and list_tasks: the scenario's rows, filtered, one page of them.
#include <algorithm>
#include <array>
#include <map>

#include <nlohmann/json.hpp>

#include "core/date.h"
#include "core/text.h"
#include "model/employees.h"
#include "planning/employees.h"
#include "planning/epics.h"
#include "planning/projects.h"
#include "planning/tasks.h"
#include "tools/crud_lists.h"
#include "tools/crud_support.h"
#include "planning/labels.h"
#include "tools/catalogue.h"
#include "tools/envelope.h"
#include "tools/resolve.h"
#include "tools/serialise.h"

namespace tools::crud {
namespace {

// Answers the three list tools by one route: resolve the filters to ids, read the scenario's rows
// from the planning service, drop those that fail a filter, serialise the rest and cut out one
// page. Filtering comes before paging, so limit and offset count matching rows only. A label,
// project or epic name that resolves to nothing throws instead of giving an empty list. The
// verbose flag chooses between the short and the full form of each row.
std::vector<IdName> label_pairs(const std::vector<model::Label>& labels) {
  std::vector<IdName> out;
  for (const auto& l : labels) out.emplace_back(l.id, l.name);
  return out;
}

// The label filter of a list: none, or the label's id (unknown fails).
std::optional<std::int64_t> label_filter(db::Session& s, std::int64_t scenario_id, const Json& args) {
  auto id = opt_int(args, "label_id");
  auto name = opt_text(args, "label_name");
  // No value means "do not filter", which callers must keep apart from a label that nobody
  // carries.
  if (!id && !name) return std::nullopt;
  auto m = resolve(s, Kind::Label, scenario_id, id, name);
  if (!m) not_found("Label", args, "label_id", "label_name");
  return m->id;
}

bool has_label(const std::vector<model::Label>& labels, std::int64_t id) {
  return std::any_of(labels.begin(), labels.end(), [&](const model::Label& l) { return l.id == id; });
}

// An absent limit or offset is passed on as no value, leaving the defaults to list_page.
Json page(std::vector<Json> rows, const Json& args) {
  return list_page(std::move(rows), opt_int(args, "limit"), opt_int(args, "offset"));
}

// Gives a form for comparing words: " Busy\n" has b=1 and e=4, so four characters are kept and
// become "busy". Text that is all whitespace returns empty before e is used. The unsigned char
// cast is needed because std::tolower is undefined for negative values.
std::string lower_trimmed(std::string_view text) {
  std::string out;
  std::size_t b = text.find_first_not_of(" \t\r\n");
  std::size_t e = text.find_last_not_of(" \t\r\n");
  if (b == std::string_view::npos) return out;
  for (char c : text.substr(b, e - b + 1)) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

// Entries must be lower case and trimmed, as they are compared with lower_trimmed output. Keep the
// size in step with the words: a spare slot would be an empty entry, which a blank label_name
// would match.
constexpr std::array<std::string_view, 11> kAvailabilityWords = {
    "busy", "free", "idle", "spare", "capacity", "available", "overbooked", "overloaded", "unassigned", "unallocated",
    "availability"};

}  // namespace

ToolResult list_projects(db::Session& s, std::int64_t scenario_id, const Json& args) {
  std::optional<std::string> status;
  if (auto st = opt_text(args, "status")) status = project_status(*st);
  const auto label = label_filter(s, scenario_id, args);
  const bool verbose = flag(args, "verbose");
  // Filled only for verbose rows, the only ones that show a manager, and read once so that each
  // project costs a map lookup and not another query.
  std::map<std::int64_t, std::string> people;
  if (verbose)
    for (const auto& h : model::employees::heads(s, scenario_id)) people[h.id] = h.name;
  std::vector<Json> rows;
  for (const auto& v : planning::list_projects(s, scenario_id)) {
    // The comparison is with the result of project_status, not with the text the caller typed.
    if (status && v.row.status != *status) continue;
    if (label && !has_label(v.labels, *label)) continue;
    if (!verbose) {
      rows.push_back(project_skinny(v.row));
      continue;
    }
    std::optional<std::string> manager;
    if (v.row.manager_id) {
      auto it = people.find(*v.row.manager_id);
      // A manager id with no entry in people leaves the name unset; the project is still listed.
      if (it != people.end()) manager = it->second;
    }
    rows.push_back(project_full(v.row, manager, label_pairs(v.labels)));
  }
  return page(std::move(rows), args);
}

ToolResult list_employees(db::Session& s, std::int64_t scenario_id, const Json& args) {
  auto name = opt_text(args, "label_name");
  // Catches a label_name such as "Free" that is really a question about workload and points the
  // caller to the utilisation tool. A label_id skips the check, and so does a real label of that
  // name, compared without regard to case or outer spaces.
  if (name && !opt_int(args, "label_id")) {
    const std::string word = lower_trimmed(*name);
    if (std::find(kAvailabilityWords.begin(), kAvailabilityWords.end(), word) != kAvailabilityWords.end()) {
      const auto labels = planning::list_labels(s, scenario_id);
      const bool named = std::any_of(labels.begin(), labels.end(),
                                     [&](const model::Label& l) { return lower_trimmed(l.name) == word; });
      if (!named)
        throw ToolError("'" + word + "' is not a label.", code::kInvalidArgument,
                        "For who is free / available / overloaded call get_employee_utilization(month=..., "
                        "filter='available'|'overloaded') — one call for the whole team.");
    }
  }
  const auto label = label_filter(s, scenario_id, args);
  const bool verbose = flag(args, "verbose");
  std::vector<Json> rows;
  for (const auto& v : planning::list_employees(s, scenario_id)) {
    if (label && !has_label(v.labels, *label)) continue;
    rows.push_back(verbose ? employee_full(v.row, label_pairs(v.labels)) : employee_skinny(v.row));
  }
  return page(std::move(rows), args);
}

ToolResult list_tasks(db::Session& s, std::int64_t scenario_id, const Json& args) {
  std::optional<std::int64_t> project;
  auto pid = opt_int(args, "project_id");
  auto pname = opt_text(args, "project_name");
  if (pid || pname) {
    // The id wins: when both are passed the name is dropped, so a mismatched name cannot affect
    // the lookup.
    auto m = resolve(s, Kind::Project, scenario_id, pid, pid ? std::nullopt : pname);
    if (!m) not_found("Project", args, "project_id", "project_name");
    project = m->id;
  }
  const bool verbose = flag(args, "verbose");
  const bool overdue = flag(args, "overdue");
  // Read once, so every row is judged against the same day even if midnight passes during the
  // loop.
  const core::Date today = core::Date::today();
  const auto type = opt_text(args, "task_type");
  std::vector<Json> rows;
  // Epics come from their own service call, and this branch returns without reading epic_id or
  // epic_name.
  if (type && *type == "epic") {
    for (const auto& v : planning::list_epics(s, project, scenario_id)) {
      // An epic with no end date is never overdue, and one that ends today is not overdue yet.
      if (overdue && !(v.row.end_date && *v.row.end_date < today)) continue;
      rows.push_back(verbose ? epic_full(v.row) : epic_skinny(v.row));
    }
    return page(std::move(rows), args);
  }
  // An epic_id is used as given, without a lookup, and makes epic_name irrelevant. A name is
  // resolved with the chosen project, if there is one, passed along.
  std::optional<std::int64_t> epic = opt_int(args, "epic_id");
  if (!epic) {
    if (auto ename = opt_text(args, "epic_name")) {
      auto m = resolve(s, Kind::Epic, scenario_id, std::nullopt, ename, project);
      if (!m) not_found("Epic", args, "epic_id", "epic_name");
      epic = m->id;
    }
  }
  for (const auto& t : planning::list_tasks(s, project, scenario_id)) {
    if (epic && t.epic_id != epic) continue;
    if (type && t.task_type != *type) continue;
    if (overdue && !(t.end_date < today)) continue;
    rows.push_back(verbose ? task_full(t) : task_skinny(t));
  }
  return page(std::move(rows), args);
}

}  // namespace tools::crud
