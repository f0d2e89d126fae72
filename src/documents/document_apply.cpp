// Applying a scenario document over a scenario: the set-based clear, then every row of the
// document inserted under a new id, links remapped, and the date rules and the derived Plan lane
// brought in line, in a fixed order.
#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "calendar/absences.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/log.h"
#include "core/number.h"
#include "core/text.h"
#include "db/session.h"
#include "history/audit.h"
#include "history/undo.h"
#include "model/allocations.h"
#include "model/epics.h"
#include "model/label_links.h"
#include "model/note_attachments.h"
#include "model/notes.h"
#include "model/plan_overrides.h"
#include "model/rules.h"
#include "model/scenario_clear.h"
#include "model/task_actuals.h"
#include "model/tasks.h"
#include "model/vocab.h"
#include "notes/attachments.h"
#include "notes/mentions.h"
#include "notes/notes.h"
#include "planning/booking.h"
#include "documents/document.h"
#include "scheduling/dependencies.h"
#include "scheduling/effort.h"
#include "scheduling/envelopes.h"

namespace documents {

using planning::convert_planned_pd;

namespace {

const core::log::Logger kLog("planning.document");

constexpr const char* kLabelColor = "#06b6d4";
constexpr const char* kProjectColor = "#0891b2";
constexpr const char* kEpicColor = "#7c3aed";

using IdMap = std::unordered_map<std::int64_t, std::int64_t>;

[[noreturn]] void corrupted() { throw core::Error(core::ErrorKind::BadRequest, kSnapshotCorrupted); }

const Json& array_at(const Json& obj, const char* key) {
  static const Json empty = Json::array();
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return empty;
  if (!it->is_array()) corrupted();
  return *it;
}

const Json* field(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> text(const Json& obj, const char* key) {
  const Json* v = field(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A text that must be there (names, e-mails).
std::string required_text(const Json& obj, const char* key) {
  auto v = text(obj, key);
  if (!v) corrupted();
  return *v;
}

std::string text_or(const Json& obj, const char* key, const char* fallback) {
  auto v = text(obj, key);
  return v && !v->empty() ? *v : std::string(fallback);
}

std::optional<double> number(const Json& obj, const char* key) {
  const Json* v = field(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// A whole number inside the 64-bit range, whatever its JSON form; nothing otherwise (a float
// such as 1e300 has no integer to be cast to).
std::optional<std::int64_t> whole(const Json& v, bool cut_fraction) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (!v.is_number_float()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  if (cut_fraction) d = std::trunc(d);
  // -2^63 is exact as a double; 2^63 is the first value past the range.
  if (d != std::floor(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// An id written by the document's writer (an integer). A number that is no id an integer can
// hold means the document was not written by a writer of this system.
std::optional<std::int64_t> id_of(const Json& obj, const char* key) {
  const Json* v = field(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  auto id = whole(*v, false);
  if (!id && (!v->is_number_float() || v->get<double>() == std::floor(v->get<double>()))) corrupted();
  return id;
}

std::optional<std::int64_t> mapped(const IdMap& map, std::optional<std::int64_t> old_id) {
  if (!old_id) return std::nullopt;
  auto it = map.find(*old_id);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// A date in a place read strictly: absent, null or empty is no date; anything else must be ISO.
std::optional<core::Date> strict_date(const Json& obj, const char* key) {
  const Json* v = field(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) corrupted();
  const auto& s = v->get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  auto d = core::Date::parse(s);
  if (!d) corrupted();
  return d;
}

// A loose date (absences): nothing when it does not parse.
std::optional<core::Date> loose_date(const Json& obj, const char* key) {
  auto s = text(obj, key);
  if (!s) return std::nullopt;
  return core::Date::parse(*s);
}

std::string color_or(const Json& obj, const char* fallback) {
  auto c = text(obj, "color");
  return c && model::is_hex_color(*c) ? *c : std::string(fallback);
}

// Integer conversion as a month cell reads it: whole numbers, floats cut toward zero, integer text.
std::optional<std::int64_t> to_int(const Json& v) {
  if (v.is_number()) return whole(v, true);
  if (v.is_string()) {
    std::string_view t = core::trim(v.get_ref<const std::string&>());
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    std::int64_t out = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::optional<double> to_number(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    std::string_view t = core::trim(v.get_ref<const std::string&>());
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double out = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

struct MonthCell {
  std::int64_t employee_id = 0;
  std::int64_t year = 0;
  std::int64_t month = 0;
  double pd = 0.0;
};

// A pin or actual entry: mapped employee, whole year and month (1 to 12), a number.
std::optional<MonthCell> month_cell(const Json& entry, const IdMap& employees) {
  if (!entry.is_object()) return std::nullopt;
  const Json* e = field(entry, "employee_id");
  const Json* y = field(entry, "year");
  const Json* m = field(entry, "month");
  const Json* pd = field(entry, "pd");
  if (!e || !y || !m || !pd) return std::nullopt;
  auto eid = to_int(*e);
  auto year = to_int(*y);
  auto month = to_int(*m);
  auto value = to_number(*pd);
  if (!eid || !year || !month || !value) return std::nullopt;
  auto emp = mapped(employees, eid);
  if (!emp || *month < 1 || *month > 12 || *year < 1 || *year > 9999) return std::nullopt;
  return MonthCell{*emp, *year, *month, *value};
}

std::string remap_dependencies(const std::string& text, const IdMap& map) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string_view part = core::trim(std::string_view(text).substr(start, comma - start));
    std::int64_t id = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), id);
    if (!part.empty() && ec == std::errc() && p == part.data() + part.size()) {
      auto it = map.find(id);
      if (it != map.end()) {
        if (!out.empty()) out += ",";
        out += std::to_string(it->second);
      }
    }
    start = comma + 1;
  }
  return out;
}

struct Maps {
  IdMap employees, labels, projects, epics, tasks;
};

std::optional<std::string> remap_mentions(const std::optional<std::string>& raw, const Maps& maps) {
  auto list = notes::parse_mentions(raw);
  if (list.empty()) return std::nullopt;
  for (auto& m : list) {
    const IdMap* map = &maps.tasks;
    if (m.type == "project") map = &maps.projects;
    else if (m.type == "employee") map = &maps.employees;
    else if (m.type == "label") map = &maps.labels;
    else if (m.type == "epic") map = &maps.epics;
    auto it = map->find(m.id);
    if (it != map->end()) m.id = it->second;
  }
  return notes::mentions_json(list);
}

// "YYYY-MM-DD[T| ]HH:MM:SS[.f+][Z|±HH:MM]" as the stored UTC form; nothing for anything else.
std::optional<std::string> stored_created_at(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  std::string_view t = *raw;
  auto digits = [&](std::size_t pos, std::size_t n) {
    if (pos + n > t.size()) return -1;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return -1;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  if (t.size() < 19 || (t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':') return std::nullopt;
  auto date = core::Date::parse(t.substr(0, 10));
  int hh = digits(11, 2), mm = digits(14, 2), ss = digits(17, 2);
  if (!date || hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 59) return std::nullopt;
  std::size_t pos = 19;
  std::string fraction = "000000";
  if (pos < t.size() && t[pos] == '.') {
    std::size_t end = pos + 1;
    while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
    if (end == pos + 1) return std::nullopt;
    std::string f(t.substr(pos + 1, end - pos - 1));
    f.resize(6, '0');
    fraction = f;
    pos = end;
  }
  long long offset_minutes = 0;
  if (pos < t.size()) {
    if (t[pos] == 'Z' && pos + 1 == t.size()) {
    } else if ((t[pos] == '+' || t[pos] == '-') && pos + 6 == t.size() && t[pos + 3] == ':') {
      int oh = digits(pos + 1, 2), om = digits(pos + 4, 2);
      if (oh < 0 || om < 0 || oh > 23 || om > 59) return std::nullopt;
      offset_minutes = (oh * 60 + om) * (t[pos] == '-' ? -1 : 1);
    } else {
      return std::nullopt;
    }
  }
  long long total = date->days() * 1440 + hh * 60 + mm - offset_minutes;
  core::Date day = core::Date::from_days(total >= 0 ? total / 1440 : -((-total + 1439) / 1440));
  long long minute = total - day.days() * 1440;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s %02lld:%02lld:%02d.%s", day.iso().c_str(), minute / 60, minute % 60, ss,
                fraction.c_str());
  return std::string(buf);
}

std::string now_stored() { return core::utc_timestamp(core::clock().now()); }

// Restores a note's attachments; returns how many entries were skipped.
std::int64_t restore_attachments(db::Session& s, std::int64_t note_id, const Json& entries) {
  std::int64_t skipped = 0;
  std::size_t accepted = 0;
  std::uint64_t total = 0;
  if (!entries.is_array()) return 0;
  for (const Json& entry : entries) {
    auto sha = entry.is_object() ? text(entry, "sha256") : std::nullopt;
    if (!sha || sha->empty()) {
      ++skipped;
      continue;
    }
    const std::string name = notes::sanitise_filename(text(entry, "filename").value_or(""));
    auto type = notes::content_type_for(name);
    if (!type || accepted >= notes::kMaxFilesPerNote) {
      ++skipped;
      continue;
    }
    std::uint64_t size = 0;
    const Json* b64 = field(entry, "data_b64");
    const bool inline_bytes = b64 && !(b64->is_string() && b64->get_ref<const std::string&>().empty());
    if (inline_bytes) {
      if (!b64->is_string()) {
        ++skipped;
        continue;
      }
      const auto& encoded = b64->get_ref<const std::string&>();
      // The caps are judged on the text's length before a byte is decoded.
      if (encoded.size() > kMaxAttachmentBase64 || encoded.size() % 4 != 0) {
        ++skipped;
        continue;
      }
      std::uint64_t expected = encoded.size() / 4 * 3;
      if (encoded.back() == '=') --expected;
      if (encoded.size() > 1 && encoded[encoded.size() - 2] == '=') --expected;
      if (expected > notes::kMaxFileBytes || total + expected > notes::kMaxNoteBytes) {
        ++skipped;
        continue;
      }
      std::vector<std::uint8_t> bytes;
      if (!base64_decode_strict(encoded, bytes) || notes::sha256_hex(bytes.data(), bytes.size()) != *sha) {
        ++skipped;
        continue;
      }
      size = bytes.size();
      notes::ensure_blob(s, *sha, std::move(bytes));
    } else {
      auto head = model::note_attachments::blob_head(s, *sha);
      if (!head || head->byte_size < 0 || static_cast<std::uint64_t>(head->byte_size) > notes::kMaxFileBytes ||
          total + static_cast<std::uint64_t>(head->byte_size) > notes::kMaxNoteBytes) {
        ++skipped;
        continue;
      }
      size = static_cast<std::uint64_t>(head->byte_size);
    }
    model::note_attachments::Attachment row;
    row.note_id = note_id;
    row.filename = name;
    row.content_type = *type;
    row.byte_size = static_cast<std::int64_t>(size);
    row.sha256 = *sha;
    row.created_at = now_stored();
    model::note_attachments::insert(s, row);
    ++accepted;
    total += size;
  }
  return skipped;
}

// The date check over every project, epic and task of the document, before any project exists.
void check_date_ranges(const Json& projects) {
  Json violations = Json::array();
  auto check = [&](const char* entity, const Json& obj) {
    auto start = strict_date(obj, "start_date");
    auto end = strict_date(obj, "end_date");
    if (start && end && *end < *start)
      violations.push_back(Json{{"entity", entity},
                                {"old_id", field(obj, "id") ? *field(obj, "id") : Json()},
                                {"name", text(obj, "name").value_or("")},
                                {"start_date", start->iso()},
                                {"end_date", end->iso()}});
  };
  for (const Json& p : projects) {
    if (!p.is_object()) corrupted();
    check("project", p);
    for (const Json& e : array_at(p, "epics")) {
      if (!e.is_object()) corrupted();
      check("epic", e);
    }
    for (const Json& t : array_at(p, "tasks")) {
      if (!t.is_object()) corrupted();
      check("task", t);
    }
  }
  if (!violations.empty())
    throw core::Error(core::ErrorKind::BadRequest, kDocumentDateViolations, {},
                      Json{{"detail", kDocumentDateViolations}, {"violations", std::move(violations)}});
}

// The widths the routes allow for the texts of the rows a document brings; longer texts are cut
// to them, as no row the routes write is longer.
constexpr std::size_t kNameWidth = 100;
constexpr std::size_t kLabelNameWidth = 50;
constexpr std::size_t kEmailWidth = 120;
constexpr std::size_t kRoleWidth = 100;

std::string within(std::string text, std::size_t width) {
  if (core::code_points(text) > width) text = std::string(core::cut(text, width));
  return text;
}

// One run of the apply: the document, the maps from its ids to the new rows, and the rows each
// later step links or schedules. Each step is one member, called in the order of apply().
class Apply {
 public:
  Apply(db::Session& s, const model::Scenario& scenario, const Json& document,
        const std::vector<AllocationRow>* extra_allocations)
      : s_(s), scenario_(scenario), sid_(scenario.id), document_(document), extra_allocations_(extra_allocations) {}

  ApplyResult run() {
    if (!document_.is_object()) corrupted();
    mark_coarse();
    clear_content();
    // Everything below writes rows no undo entry can describe (the group is coarse already), so
    // none of it is captured row by row: a clone of a large scenario would otherwise hold every
    // inserted row in memory until the commit and write one audit row per entity.
    db::UntrackedScope untracked(s_);
    insert_employees();
    link_managers();
    insert_absences();
    insert_labels();
    link_employee_labels();
    // The recorders take the captured rows window by window, so no window grows with the whole
    // scenario.
    s_.flush();
    const Json& projects = array_at(document_, "projects");
    check_date_ranges(projects);
    for (const Json& p : projects) insert_project(p);
    link_dependencies();
    schedule();
    link_parents();
    s_.flush();
    insert_notes();
    s_.flush();
    insert_allocations();
    s_.flush();
    derive_plan_lanes();
    s_.flush();
    return std::move(result_);
  }

 private:
  struct NewEpic {
    std::int64_t id;
    std::string dependencies;
  };
  struct NewTask {
    std::int64_t id;
    std::int64_t project_id;
    std::string type;
    bool subtask;
    std::string dependencies;
    std::optional<std::int64_t> old_parent;
    std::int64_t sort_order;
    std::optional<std::int64_t> epic_id;
  };
  using CellKey = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

  // Nothing row-level can describe what follows.
  void mark_coarse() {
    history::mark_group_non_undoable("coarse_restore");
    history::pin_group_scenario(sid_);
  }

  // The set-based clear, with one coarse audit row per type it emptied.
  void clear_content() {
    std::vector<std::pair<std::string, std::int64_t>> cleared;
    {
      db::UntrackedScope untracked(s_);
      cleared = model::clear_scenario_content(s_, sid_);
    }
    for (const auto& [type, count] : cleared)
      history::record_bulk_write(s_, type, "delete", count,
                                 "Cleared " + std::to_string(count) + " " + type + " row(s) from scenario \"" +
                                     scenario_.name + "\"",
                                 sid_, {}, std::string("scenario_clear"));
  }

  void insert_employees() {
    for (const Json& e : array_at(document_, "employees")) {
      if (!e.is_object()) corrupted();
      model::Employee row;
      row.name = within(required_text(e, "name"), kNameWidth);
      row.email = within(required_text(e, "email"), kEmailWidth);
      row.role = within(text(e, "role").value_or(""), kRoleWidth);
      row.capacity = number(e, "capacity").value_or(100.0);
      row.daily_rate = number(e, "daily_rate").value_or(0.0);
      row.scenario_id = sid_;
      model::Employee::mapping().insert(s_, row);
      if (auto old = id_of(e, "id")) maps_.employees[*old] = row.id;
      employees_.emplace_back(&e, row.id);
    }
  }

  // An unmapped manager leaves the manager empty.
  void link_managers() {
    for (const auto& [e, id] : employees_) {
      auto manager = mapped(maps_.employees, id_of(*e, "resource_manager_id"));
      if (manager) s_.exec("UPDATE employees SET resource_manager_id = ? WHERE id = ?", *manager, id);
    }
  }

  // An absence whose dates do not parse is skipped; an end before the start is raised to it.
  void insert_absences() {
    for (const auto& [e, id] : employees_) {
      for (const Json& a : array_at(*e, "absences")) {
        if (!a.is_object()) continue;
        auto start = loose_date(a, "start_date");
        auto end = loose_date(a, "end_date");
        if (!start || !end) continue;
        calendar::NewAbsence row;
        row.employee_id = id;
        row.kind = text_or(a, "kind", "vacation");
        row.start_date = *start;
        row.end_date = std::max(*start, *end);
        auto note = text(a, "note");
        if (note && !note->empty()) row.note = note;
        calendar::insert_absence(s_, row);
      }
    }
  }

  void insert_labels() {
    for (const Json& l : array_at(document_, "labels")) {
      if (!l.is_object()) corrupted();
      model::Label row;
      row.name = within(required_text(l, "name"), kLabelNameWidth);
      row.color = color_or(l, kLabelColor);
      row.scenario_id = sid_;
      model::Label::mapping().insert(s_, row);
      if (auto old = id_of(l, "id")) maps_.labels[*old] = row.id;
    }
  }

  // Mapped label ids of a label list, each once.
  std::vector<std::int64_t> mapped_labels(const Json& owner) {
    std::vector<std::int64_t> out;
    std::set<std::int64_t> seen;
    for (const Json& lid : array_at(owner, "label_ids")) {
      auto label = mapped(maps_.labels, lid.is_number_integer() ? std::optional(lid.get<std::int64_t>()) : std::nullopt);
      if (label && seen.insert(*label).second) out.push_back(*label);
    }
    return out;
  }

  void link_employee_labels() {
    for (const auto& [e, id] : employees_)
      for (std::int64_t label : mapped_labels(*e)) model::insert_label_link(s_, model::kEmployeeLabelLinks, id, label);
  }

  // The project with its labels, epics and tasks.
  void insert_project(const Json& p) {
    model::Project row;
    row.name = within(required_text(p, "name"), kNameWidth);
    row.description = text(p, "description").value_or("");
    row.color = color_or(p, kProjectColor);
    row.status = text_or(p, "status", "on_track");
    const Json* ignored = field(p, "ignored");
    row.ignored =
        ignored && (ignored->is_boolean() ? ignored->get<bool>() : ignored->is_number() && ignored->get<double>() != 0);
    row.manager_id = mapped(maps_.employees, id_of(p, "manager_id"));
    row.start_date = strict_date(p, "start_date");
    row.end_date = strict_date(p, "end_date");
    row.budget = number(p, "budget");
    row.scenario_id = sid_;
    model::Project::mapping().insert(s_, row);
    const std::int64_t pid = row.id;
    if (auto old = id_of(p, "id")) maps_.projects[*old] = pid;
    projects_.emplace_back(&p, pid);
    for (std::int64_t label : mapped_labels(p)) model::insert_label_link(s_, model::kProjectLabelLinks, pid, label);

    for (const Json& e : array_at(p, "epics")) insert_epic(e, pid);
    for (const Json& t : array_at(p, "tasks")) insert_task(t, pid);
    s_.flush();
  }

  // Keys of older documents such as jira_key are simply not read. Dependencies come later, once
  // every epic has its new id.
  void insert_epic(const Json& e, std::int64_t pid) {
    model::Epic epic;
    epic.project_id = pid;
    epic.name = within(required_text(e, "name"), kNameWidth);
    epic.description = text(e, "description").value_or("");
    epic.color = color_or(e, kEpicColor);
    epic.sort_order = id_of(e, "sort_order").value_or(0);
    epic.estimated_pd = number(e, "estimated_pd");
    epic.spent_pd = number(e, "spent_pd");
    epic.start_date = strict_date(e, "start_date");
    epic.end_date = strict_date(e, "end_date");
    epic.dependencies = "";
    epic.status = text_or(e, "status", "new");
    epic.priority = text_or(e, "priority", "medium");
    model::Epic::mapping().insert(s_, epic);
    if (auto old = id_of(e, "id")) maps_.epics[*old] = epic.id;
    epic_project_[epic.id] = pid;
    epics_.push_back(NewEpic{epic.id, text(e, "dependencies").value_or("")});
  }

  // The document's epic of a row of the project, when that epic belongs to the same project.
  std::optional<std::int64_t> epic_in_project(const Json& row, const char* key, std::int64_t pid) {
    auto epic = mapped(maps_.epics, id_of(row, key));
    if (epic && epic_project_[*epic] != pid) return std::nullopt;
    return epic;
  }

  // The task with its assignments, Plan pins and actuals. Dependencies and the parent come later.
  void insert_task(const Json& t, std::int64_t pid) {
    model::Task task;
    task.project_id = pid;
    task.name = within(required_text(t, "name"), kNameWidth);
    task.task_type = text_or(t, "task_type", "task");
    const bool milestone = task.task_type == model::vocab::kMilestone;
    auto start = strict_date(t, "start_date");
    auto end = strict_date(t, "end_date");
    // A milestone sits on one day: its start, else its end.
    if (milestone && !start) start = end;
    if (!start || (!milestone && !end))
      throw core::Error(core::ErrorKind::BadRequest, kDocumentMissingDates, {},
                        Json{{"detail", kDocumentMissingDates}, {"task_name", text(t, "name").value_or("")}});
    task.start_date = *start;
    task.end_date = milestone ? *start : *end;
    task.epic_id = epic_in_project(t, "epic_id", pid);
    task.progress = number(t, "progress").value_or(0.0);
    task.dependencies = "";
    task.sort_order = id_of(t, "sort_order").value_or(0);
    task.estimated_pd = number(t, "estimated_pd");
    task.status = text_or(t, "status", "new");
    task.priority = text_or(t, "priority", "medium");
    task.allocation_for_employee_id = mapped(maps_.employees, id_of(t, "allocation_for_employee_id"));
    model::Task::mapping().insert(s_, task);
    const std::int64_t tid = task.id;
    if (auto old = id_of(t, "id")) maps_.tasks[*old] = tid;
    tasks_.push_back(NewTask{tid, pid, *task.task_type, task.task_type == model::vocab::kSubtask,
                             text(t, "dependencies").value_or(""), id_of(t, "parent_id"), task.sort_order,
                             task.epic_id});

    insert_assignments(t, tid);
    insert_pins(t, tid);
    insert_actuals(t, tid);
  }

  // Assignments of unmapped employees are dropped. One employee is on a task once: a document
  // that assigns them twice says two things about one fact and is refused.
  void insert_assignments(const Json& t, std::int64_t tid) {
    std::set<std::int64_t> assigned;
    for (const Json& a : array_at(t, "assignments")) {
      if (!a.is_object()) continue;
      auto emp = mapped(maps_.employees, id_of(a, "employee_id"));
      if (!emp) continue;
      if (!assigned.insert(*emp).second) corrupted();
      model::Assignment row;
      row.task_id = tid;
      row.employee_id = *emp;
      row.allocation = number(a, "allocation").value_or(100.0);
      row.plan_weight = number(a, "plan_weight");
      model::Assignment::mapping().insert(s_, row);
    }
  }

  // A pin that does not convert, is negative or repeats an earlier (employee, year, month) of
  // the task is skipped: the first one wins.
  void insert_pins(const Json& t, std::int64_t tid) {
    std::set<CellKey> pinned;
    for (const Json& entry : array_at(t, "plan_overrides")) {
      auto cell = month_cell(entry, maps_.employees);
      if (!cell || cell->pd < 0 || !pinned.emplace(cell->employee_id, cell->year, cell->month).second) continue;
      model::plan_overrides::add(s_, tid, cell->employee_id, static_cast<int>(cell->year),
                                 static_cast<int>(cell->month), cell->pd);
    }
  }

  // Actuals above 0 are summed per (employee, year, month) and stored to 2 decimals.
  void insert_actuals(const Json& t, std::int64_t tid) {
    std::map<CellKey, double> actuals;
    for (const Json& entry : array_at(t, "actuals")) {
      auto cell = month_cell(entry, maps_.employees);
      if (!cell || !(cell->pd > 0)) continue;
      actuals[{cell->employee_id, cell->year, cell->month}] += cell->pd;
    }
    for (const auto& [key, pd] : actuals)
      model::task_actuals::add(s_, tid, std::get<0>(key), static_cast<int>(std::get<1>(key)),
                               static_cast<int>(std::get<2>(key)), core::round_half_even(pd, 2));
  }

  // Dependencies, now that every old id has its new one; parts naming no row of the document go.
  void link_dependencies() {
    for (auto& e : epics_) {
      e.dependencies = remap_dependencies(e.dependencies, maps_.epics);
      if (!e.dependencies.empty()) model::epics::set_dependencies(s_, e.id, e.dependencies);
    }
    for (const auto& t : tasks_) {
      std::string deps = remap_dependencies(t.dependencies, maps_.tasks);
      if (!deps.empty()) model::tasks::set_dependencies(s_, t.id, deps);
    }
  }

  // The finish-to-start pass over the whole scenario, the epic cascade from each epic with
  // predecessors that no earlier cascade moved, then the envelopes of the new projects.
  void schedule() {
    scheduling::apply_for_all_tasks(s_, sid_);

    std::set<std::int64_t> visited;
    std::size_t epics_moved = 0;
    std::size_t tasks_moved = 0;
    for (const auto& e : epics_) {
      if (e.dependencies.empty() || visited.count(e.id)) continue;
      auto moved = scheduling::apply_for_epic(s_, e.id);
      for (const auto& shift : moved.epic_shifts) visited.insert(shift.epic_id);
      epics_moved += moved.epic_shifts.size();
      tasks_moved += moved.task_shifts.size();
    }
    if (epics_moved > 0 || tasks_moved > 0)
      kLog.info("Snapshot import: epic FS cascade moved {} epic(s) and {} task(s).", epics_moved, tasks_moved);

    std::size_t extended = 0;
    for (const auto& [p, pid] : projects_) extended += scheduling::apply_envelope_for_project(s_, pid).size();
    if (extended > 0) kLog.info("Snapshot import: auto-extended {} project date(s) to fit child entities.", extended);
  }

  // Parent links, only after the scheduling passes, and only the links the task routes would
  // make: a sub-task under a task of its own project that may have sub-tasks. Any other link
  // (itself, each other, a sub-task, another project's task, no task of the document) is left
  // out and the task stays top-level.
  void link_parents() {
    std::unordered_map<std::int64_t, const NewTask*> by_id;
    for (const auto& t : tasks_) by_id[t.id] = &t;
    for (const auto& t : tasks_) {
      auto parent = mapped(maps_.tasks, t.old_parent);
      if (!parent || !t.subtask) continue;
      const NewTask& p = *by_id.at(*parent);
      if (p.project_id != t.project_id || !model::vocab::contains(model::vocab::kLevelZeroTaskTypes, p.type)) continue;
      model::tasks::set_position(s_, t.id, t.sort_order, t.epic_id, parent);
    }
  }

  // Notes with their mentions and files; links to an epic or task of another project go.
  void insert_notes() {
    const core::Date today = core::Date::today();
    std::unordered_map<std::int64_t, std::int64_t> task_project;
    for (const auto& t : tasks_) task_project[t.id] = t.project_id;
    for (const auto& [p, pid] : projects_) {
      for (const Json& n : array_at(*p, "notes")) {
        if (!n.is_object()) corrupted();
        model::ProjectNote note;
        note.project_id = pid;
        note.category = text_or(n, "category", "general");
        try {
          note.risk_state = notes::normalise_risk_state(note.category, text(n, "risk_state"));
        } catch (const core::Error&) {
          note.risk_state = notes::normalise_risk_state(note.category, std::nullopt);
        }
        note.epic_id = epic_in_project(n, "epic_id", pid);
        note.task_id = mapped(maps_.tasks, id_of(n, "task_id"));
        if (note.task_id && task_project[*note.task_id] != pid) note.task_id.reset();
        note.impact_date = strict_date(n, "impact_date");
        note.estimated_cost = number(n, "estimated_cost");
        note.title = text(n, "title").value_or("");
        note.note_date = strict_date(n, "note_date").value_or(today);
        note.body_markdown = text(n, "body_markdown");
        note.created_at = stored_created_at(text(n, "created_at")).value_or(now_stored());
        note.mentions_json = remap_mentions(text(n, "mentions_json"), maps_);
        model::notes::insert(s_, note);
        if (const Json* files = field(n, "attachments"))
          result_.skipped_attachments += restore_attachments(s_, note.id, *files);
      }
    }
  }

  // Rows of an unmapped project or employee are dropped. The passes above may already have
  // written the derived lane into some of these cells, so the document's figures go onto the row
  // that is there; two rows of the document for one cell would lose the first one's figures, so
  // such a document is refused.
  // A week outside 0 to 53 would be no row any view can place (0 marks the monthly row): refused
  // with the row named.
  void insert_allocations() {
    cells_.clear();
    std::size_t row = 0;
    for (const Json& a : array_at(document_, "allocations")) {
      ++row;
      if (!a.is_object()) corrupted();
      const std::int64_t given_week = id_of(a, "week").value_or(0);
      check_week(row, given_week);
      auto pid = mapped(maps_.projects, id_of(a, "project_id"));
      auto emp = mapped(maps_.employees, id_of(a, "employee_id"));
      if (!pid || !emp) continue;
      auto year = id_of(a, "year");
      auto month = id_of(a, "month");
      if (!year || !month) corrupted();
      put_allocation(*pid, *emp, *year, *month, given_week, number(a, "planned_pd").value_or(0.0),
                     number(a, "actual_pd").value_or(0.0), number(a, "issue_actual_pd").value_or(0.0),
                     number(a, "preliminary_pd"));
    }
    if (!extra_allocations_) return;
    for (const AllocationRow& a : *extra_allocations_) {
      ++row;
      check_week(row, a.week);
      auto pid = mapped(maps_.projects, a.project_id);
      auto emp = mapped(maps_.employees, a.employee_id);
      if (!pid || !emp) continue;
      put_allocation(*pid, *emp, a.year, a.month, a.week, a.planned_pd, a.actual_pd, a.issue_actual_pd,
                     a.preliminary_pd);
    }
  }

  static void check_week(std::size_t row, std::int64_t week) {
    if (week < 0 || week > 53)
      throw core::Error(core::ErrorKind::BadRequest, "Allocation row " + std::to_string(row) + " has week " +
                                                         std::to_string(week) + "; a week is 0 (monthly) or 1 to 53.");
  }

  void put_allocation(std::int64_t pid, std::int64_t emp, std::int64_t year, std::int64_t month, std::int64_t week,
                      double planned, double actual, double issue_actual, std::optional<double> preliminary) {
    if (!cells_.emplace(pid, emp, year, month, week).second) corrupted();
    model::allocations::upsert_figures(s_, pid, emp, year, month, week, planned, actual, issue_actual, preliminary);
  }

  // The derived Plan lane of every new project, then the legacy manual lane turned into
  // allocation tasks.
  void derive_plan_lanes() {
    std::vector<std::int64_t> pids;
    for (const auto& [p, pid] : projects_) {
      pids.push_back(pid);
      auto pins = scheduling::effort::recompute_project_assignment_pd(s_, pid);
      result_.plan_overrides_cleared.insert(result_.plan_overrides_cleared.end(), pins.begin(), pins.end());
    }
    if (pids.empty()) return;
    auto conversion = convert_planned_pd(s_, pids);
    for (const auto& pair : conversion.pairs)
      if (pair.task_id && !pair.skipped) ++result_.allocation_tasks_from_planned_pd;
    result_.plan_overrides_cleared.insert(result_.plan_overrides_cleared.end(),
                                          conversion.plan_overrides_cleared.begin(),
                                          conversion.plan_overrides_cleared.end());
  }

  db::Session& s_;
  const model::Scenario& scenario_;
  const std::int64_t sid_;
  const Json& document_;
  const std::vector<AllocationRow>* extra_allocations_;
  std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>> cells_;
  ApplyResult result_;
  Maps maps_;
  std::vector<std::pair<const Json*, std::int64_t>> employees_;
  std::vector<std::pair<const Json*, std::int64_t>> projects_;
  std::vector<NewEpic> epics_;
  std::vector<NewTask> tasks_;
  std::unordered_map<std::int64_t, std::int64_t> epic_project_;
};

}  // namespace

ApplyResult apply_data(db::Session& s, const model::Scenario& scenario, const Json& document) {
  return Apply(s, scenario, document, nullptr).run();
}

ApplyResult apply_data(db::Session& s, const model::Scenario& scenario, const Json& document,
                       const std::vector<AllocationRow>& allocations) {
  return Apply(s, scenario, document, &allocations).run();
}

}  // namespace documents

namespace documents {

void register_document_steps() {
  history::register_document_io(history::DocumentIo{
      [](db::Session& s, std::int64_t scenario_id) { return serialize_scenario(s, scenario_id).dump(); },
      [](db::Session& s, std::int64_t scenario_id, const std::string& text) {
        const auto scenario = model::Scenario::mapping().get(s, scenario_id, "Scenario not found");
        Json document = core::parse_json(text);
        if (document.is_discarded()) throw core::Error(core::ErrorKind::BadRequest, kSnapshotCorrupted);
        apply_data(s, scenario, document);
      }});
}

}  // namespace documents
