/*
 * Answers two questions about a captured row change: how undo treats its type, and which scenario
 * it belongs to. The first comes from fixed name lists. The second is found by walking foreign
 * keys upward, from the row to its task, note or project and on to the scenario. ParentCache is
 * the shared state of that walk: remember feeds it from captured rows and link adds what it had to
 * read, so one cache should live as long as the operation it serves.
 */
#include <algorithm>
#include <array>

#include "db/registry.h"
#include "db/session.h"
#include "history/detail.h"

namespace history::detail {

namespace {

// The position in this list is the rank that type_rank returns: Project is 0 and NoteAttachment is
// 9. A new type has to stand after every type it refers to, or rows would be inserted before their
// parents.
constexpr std::array<std::string_view, 10> kTypeOrder = {
    "Project",         "Epic",         "Task",      "Assignment",  "TaskPlanOverride",
    "TaskActual",      "ProjectAllocation", "EmployeeAbsence", "ProjectNote", "NoteAttachment"};

// Attachments are no longer tracked, but entries recorded by earlier versions may still name them.
constexpr std::array<std::string_view, 9> kTracked = {"Project",    "Epic",       "Task",
                                                      "Assignment", "TaskPlanOverride", "TaskActual",
                                                      "ProjectAllocation", "ProjectNote", "EmployeeAbsence"};

// A type named neither here nor in kTracked ends up as a barrier in classify, so a new table that
// undo should pass over has to be added here.
constexpr std::array<std::string_view, 14> kIgnored = {
    "AuditLog",          "UndoEntry",          "ChatSession",  "ChatMessage",   "ToolCallStat",
    "DestructiveOpLog",  "PlanningDraft",      "GanttSavedFilter", "NoteAttachmentBlob", "NoteAttachment",
    "PublicHoliday",     "HolidayFetch",       "ScenarioBaseline", "ProjectNoteDigest"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

// The lists are tried first and the named barriers next. Whatever is left becomes a barrier whose
// reason carries the type name, so an unlisted "Foo" gives "unsupported_entity:Foo".
Classification classify(std::string_view t) {
  if (in(kTracked, t)) return {TypeClass::Tracked, {}};
  if (in(kIgnored, t)) return {TypeClass::Ignored, {}};
  if (t == "Scenario") return {TypeClass::Barrier, "scenario_lifecycle"};
  if (t == "ScenarioSnapshot" || t == "ScenarioTemplate") return {TypeClass::Barrier, "coarse_restore"};
  if (t == "Setting") return {TypeClass::Barrier, "credentials"};
  return {TypeClass::Barrier, "unsupported_entity:" + std::string(t)};
}

int type_rank(std::string_view t) {
  auto it = std::find(kTypeOrder.begin(), kTypeOrder.end(), t);
  return it == kTypeOrder.end() ? -1 : static_cast<int>(it - kTypeOrder.begin());
}

// The rank test comes first, so a registered type outside kTypeOrder, such as Scenario, still
// gives null. Link tables and tables without a primary key are skipped because an operation names
// its row by a single id.
std::shared_ptr<const db::TableDef> operation_table(std::string_view type_name) {
  if (type_rank(type_name) < 0) return nullptr;
  for (const auto& t : db::all_tables()) {
    if (t->type_name == type_name && !t->association && !t->primary_key.empty()) return t;
  }
  return nullptr;
}

// A missing column, an SQL null and a value of another type all come back as nullopt, so callers
// need only one test.
std::optional<std::int64_t> as_int(const db::Value* v) {
  if (!v) return std::nullopt;
  if (const auto* i = v->if_int()) return *i;
  return std::nullopt;
}

// With create false a lookup leaves the cache unchanged. The returned pointer refers to an element
// of an unordered_map, so it stays valid when later rows are added.
ParentCache::Link* ParentCache::find(std::string_view table, std::int64_t id, std::string_view column, bool create) {
  const bool scenario = column == "scenario_id";
  if (!scenario && column != "project_id") return nullptr;
  auto t = rows_.find(table);
  if (t == rows_.end()) {
    if (!create) return nullptr;
    t = rows_.emplace(std::string(table), std::unordered_map<std::int64_t, Slot>{}).first;
  }
  auto r = t->second.find(id);
  if (r == t->second.end()) {
    if (!create) return nullptr;
    r = t->second.emplace(id, Slot{}).first;
  }
  return scenario ? &r->second.scenario_id : &r->second.project_id;
}

void ParentCache::remember(const db::RowChange& row) {
  const auto& name = row.table_name();
  // These are the tables resolve_scenario looks up as parents. Epics are absent because a task
  // reaches its project directly.
  if (name != "projects" && name != "tasks" && name != "employees" && name != "project_notes") return;
  auto id = as_int(&row.pk);
  if (!id) return;
  for (const char* col : {"scenario_id", "project_id"}) {
    // A null link is not recorded, so link can still look for a value in the row image or the
    // database. A later capture of the same row overwrites the earlier value.
    if (const db::Value* v = row.current(col); v && !v->is_null()) {
      Link* l = find(name, *id, col, true);
      l->known = true;
      l->value = as_int(v);
    }
  }
}

std::optional<std::int64_t> ParentCache::link(db::Session& s, std::string_view table, std::int64_t id,
                                              std::string_view column) {
  if (const Link* l = find(table, id, column, false); l && l->known) return l->value;
  // What was read is kept: a cascade resolves thousands of rows against a handful of parents.
  auto keep = [&](std::optional<std::int64_t> v) {
    if (Link* l = find(table, id, column, true)) {
      l->known = true;
      l->value = v;
    }
    return v;
  };
  // An image that lacks the column or holds no integer there does not end the search; the database
  // is asked next.
  if (auto img = s.row_image(table, db::Value(id))) {
    if (auto v = as_int(img->get(column))) return keep(v);
  }
  auto def = db::find_table(table);
  // The column name is joined into the SQL text, so it must first be found in the table
  // definition. Only the id is bound as a parameter.
  if (!def || !def->column(column)) return std::nullopt;
  auto v = s.query_value("SELECT " + std::string(column) + " FROM " + def->name + " WHERE " + def->primary_key + " = ?",
                         id);
  // A row that does not exist is not cached and will be queried again, whereas an existing row
  // with a null column is kept as known without a value.
  if (!v) return std::nullopt;
  return keep(as_int(&*v));
}

std::optional<db::Value> row_value(db::Session& s, const db::RowChange& row, std::string_view column) {
  if (!row.table->column(column)) return std::nullopt;
  // Once either image exists it is decisive: a column absent from it gives nullopt rather than a
  // database read.
  if (!row.old_row.empty() || !row.new_row.empty()) {
    const db::Value* v = row.current(column);
    return v ? std::optional<db::Value>(*v) : std::nullopt;
  }
  if (row.table->primary_key.empty()) return std::nullopt;
  return s.query_value("SELECT " + std::string(column) + " FROM " + row.table->name + " WHERE " +
                           row.table->primary_key + " = ?",
                       row.pk);
}

// A TaskActual with task_id 7 is resolved by reading project_id 3 from task 7 and then scenario_id
// 2 from project 3, which gives 2. A missing link at any step gives nullopt.
std::optional<std::int64_t> resolve_scenario(db::Session& s, const db::RowChange& row, ParentCache& cache) {
  // The row's own column: current value, else the loaded one; a row touched only through its link
  // table has no image and is read back.
  auto own = [&](std::string_view column) -> std::optional<std::int64_t> {
    if (!row.table->column(column)) return std::nullopt;
    if (row.old_row.empty() && row.new_row.empty()) {
      auto id = as_int(&row.pk);
      return id ? cache.link(s, row.table_name(), *id, column) : std::nullopt;
    }
    return as_int(row.current(column));
  };
  auto of_project = [&](std::optional<std::int64_t> pid) -> std::optional<std::int64_t> {
    return pid ? cache.link(s, "projects", *pid, "scenario_id") : std::nullopt;
  };
  const auto& t = row.type_name();
  if (t == "Project") return own("scenario_id");
  if (t == "Epic" || t == "Task" || t == "ProjectAllocation" || t == "ProjectNote") return of_project(own("project_id"));
  if (t == "Assignment" || t == "TaskPlanOverride" || t == "TaskActual") {
    auto tid = own("task_id");
    return tid ? of_project(cache.link(s, "tasks", *tid, "project_id")) : std::nullopt;
  }
  if (t == "EmployeeAbsence") {
    auto eid = own("employee_id");
    return eid ? cache.link(s, "employees", *eid, "scenario_id") : std::nullopt;
  }
  if (t == "NoteAttachment") {
    auto nid = own("note_id");
    return nid ? of_project(cache.link(s, "project_notes", *nid, "project_id")) : std::nullopt;
  }
  // Types without a rule above use their own scenario_id, and own gives nullopt when the table has
  // no such column.
  return own("scenario_id");
}

}  // namespace history::detail
