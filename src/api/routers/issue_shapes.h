/*
 * Copies stored rows and planning results into plain structs and pairs each struct with a table
 * that ties output names to its members. A handler fills a struct through its converter, from() or
 * list(), and the table returned by shape() tells the encoder which members to write and under
 * what names. The structs hold values, not references, so they stay valid after the row or view
 * they came from is gone. The converters fill them by position, which makes the declaration order
 * of the members something the converters depend on. The tables are function-local statics, built
 * on the first call and shared afterwards.
 */
#pragma once
// Output shapes of labels, projects, epics and tasks, shared by every router that answers with them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shape/shape.h"
#include "shape/shape_date.h"
#include "model/rows.h"
#include "planning/epics.h"
#include "planning/projects.h"
#include "scheduling/envelopes.h"

namespace api::planning_common {

using shape::Shape;

// Filled by position in two places, from() and ProjectOut::from. A member appended here compiles
// with both lists untouched and silently keeps its default, so a new one needs an edit in both
// lists and in shape().
struct LabelOut {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color;
  std::optional<std::int64_t> scenario_id;
  static LabelOut from(const model::Label& l) { return {l.id, l.name, l.color, l.scenario_id}; }
  static const Shape<LabelOut>& shape() {
    // The quoted names are what clients see and are separate from the member names, so renaming a
    // member leaves the output alone while editing a string changes it.
    static const auto s = Shape<LabelOut>("LabelOut")
                              .field("id", &LabelOut::id)
                              .field("name", &LabelOut::name)
                              .field("color", &LabelOut::color)
                              .field("scenario_id", &LabelOut::scenario_id);
    return s;
  }
};

struct ProjectOut {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> color;
  std::optional<std::int64_t> scenario_id;
  std::optional<std::string> status;
  std::optional<core::Date> start_date;
  std::optional<core::Date> end_date;
  std::optional<std::int64_t> manager_id;
  bool ignored = false;
  std::optional<double> budget;
  std::vector<LabelOut> labels;

  static ProjectOut from(const planning::ProjectView& v) {
    const auto& p = v.row;
    // The trailing {} starts labels empty; the loop below then fills it from the view, in the
    // view's order. A project without labels therefore ends with an empty vector. start_date and
    // end_date share a type, so swapping them in this list would still compile.
    ProjectOut o{p.id,         p.name,       p.description, p.color,   p.scenario_id, p.status,
                 p.start_date, p.end_date,   p.manager_id,  p.ignored, p.budget,      {}};
    for (const auto& l : v.labels) o.labels.push_back(LabelOut{l.id, l.name, l.color, l.scenario_id});
    return o;
  }
  static const Shape<ProjectOut>& shape() {
    static const auto s = Shape<ProjectOut>("ProjectOut")
                              .field("id", &ProjectOut::id)
                              .field("name", &ProjectOut::name)
                              .field("description", &ProjectOut::description)
                              .field("color", &ProjectOut::color)
                              .field("scenario_id", &ProjectOut::scenario_id)
                              .field("status", &ProjectOut::status)
                              .field("start_date", &ProjectOut::start_date)
                              .field("end_date", &ProjectOut::end_date)
                              .field("manager_id", &ProjectOut::manager_id)
                              .field("ignored", &ProjectOut::ignored)
                              .field("budget", &ProjectOut::budget)
                              .field("labels", &ProjectOut::labels);
    return s;
  }
};

struct EpicOut {
  std::int64_t id = 0;
  std::string name;
  std::int64_t project_id = 0;
  std::optional<std::string> description;
  std::optional<std::string> color;
  std::optional<core::Date> start_date;
  std::optional<core::Date> end_date;
  std::optional<std::string> dependencies;
  // Not taken from the epic's own row: from() puts the view's plan_pd here. It is a plain double,
  // so an epic has a number here where a task may have none.
  double estimated_pd = 0.0;  // the derived Plan PD
  std::optional<double> spent_pd;
  std::string status;
  std::string priority;
  std::int64_t sort_order = 0;

  // Mixes two sources: v.plan_pd is computed outside the row, while the other twelve values come
  // from v.row. The list must follow the declaration order, with plan_pd between dependencies and
  // spent_pd.
  static EpicOut from(const planning::EpicView& v) {
    const auto& e = v.row;
    return EpicOut{e.id,           e.name,     e.project_id, e.description, e.color,    e.start_date, e.end_date,
                   e.dependencies, v.plan_pd, e.spent_pd,   e.status,      e.priority, e.sort_order};
  }
  // Kept apart from shape() so that the same list can be applied to another builder. S needs a
  // chainable field() that takes a name and a pointer to an EpicOut member and returns S&.
  template <class S>
  static S& fields(S& s) {
    return s.field("id", &EpicOut::id)
        .field("name", &EpicOut::name)
        .field("project_id", &EpicOut::project_id)
        .field("description", &EpicOut::description)
        .field("color", &EpicOut::color)
        .field("start_date", &EpicOut::start_date)
        .field("end_date", &EpicOut::end_date)
        .field("dependencies", &EpicOut::dependencies)
        .field("estimated_pd", &EpicOut::estimated_pd)
        .field("spent_pd", &EpicOut::spent_pd)
        .field("status", &EpicOut::status)
        .field("priority", &EpicOut::priority)
        .field("sort_order", &EpicOut::sort_order);
  }
  static const Shape<EpicOut>& shape() {
    // fields() takes a non-const reference, which a temporary cannot bind to, so the lambda builds
    // a named shape first and returns it to initialise the static once.
    static const auto s = [] {
      Shape<EpicOut> sh("EpicOut");
      fields(sh);
      return sh;
    }();
    return s;
  }
};

struct TaskOut {
  std::int64_t id = 0;
  std::string name;
  std::int64_t project_id = 0;
  std::optional<std::int64_t> epic_id;
  std::optional<std::int64_t> parent_id;
  std::optional<std::string> task_type;
  // Both dates are plain values here, unlike the optional dates of projects and epics, so a task
  // goes out with a start and an end.
  core::Date start_date;
  core::Date end_date;
  std::optional<double> progress;
  std::optional<std::string> dependencies;
  std::optional<double> estimated_pd;
  std::string status;
  std::string priority;
  std::int64_t sort_order = 0;
  std::optional<std::int64_t> allocation_for_employee_id;

  // Fifteen values by position. Neighbours of the same type, such as epic_id and parent_id or
  // status and priority, can be swapped without a compile error, so check the order by hand when a
  // member is added or moved.
  static TaskOut from(const model::Task& t) {
    return TaskOut{t.id,         t.name,          t.project_id,   t.epic_id,  t.parent_id,
                   t.task_type,  t.start_date,    t.end_date,     t.progress, t.dependencies,
                   t.estimated_pd, t.status,      t.priority,     t.sort_order, t.allocation_for_employee_id};
  }
  // Templated for the same reason as EpicOut::fields: one list of names can serve more than one
  // builder.
  template <class S>
  static S& fields(S& s) {
    return s.field("id", &TaskOut::id)
        .field("name", &TaskOut::name)
        .field("project_id", &TaskOut::project_id)
        .field("epic_id", &TaskOut::epic_id)
        .field("parent_id", &TaskOut::parent_id)
        .field("task_type", &TaskOut::task_type)
        .field("start_date", &TaskOut::start_date)
        .field("end_date", &TaskOut::end_date)
        .field("progress", &TaskOut::progress)
        .field("dependencies", &TaskOut::dependencies)
        .field("estimated_pd", &TaskOut::estimated_pd)
        .field("status", &TaskOut::status)
        .field("priority", &TaskOut::priority)
        .field("sort_order", &TaskOut::sort_order)
        .field("allocation_for_employee_id", &TaskOut::allocation_for_employee_id);
  }
  static const Shape<TaskOut>& shape() {
    static const auto s = [] {
      Shape<TaskOut> sh("TaskOut");
      fields(sh);
      return sh;
    }();
    return s;
  }
};

// One task a finish-to-start cascade moved.
struct DependencyShiftOut {
  std::int64_t task_id = 0;
  std::string task_name;
  std::string message;
  core::Date old_start;
  core::Date new_start;
  core::Date old_end;
  core::Date new_end;
  // The four dates run old start, new start, old end, new end, not old pair then new pair. They
  // share one type, so only the order of this list keeps them apart.
  static DependencyShiftOut from(const scheduling::DependencyShift& d) {
    return {d.task_id, d.task_name, d.message, d.old_start, d.new_start, d.old_end, d.new_end};
  }
  // Keeps the order of the input, one output for each shift; an empty input gives an empty vector.
  static std::vector<DependencyShiftOut> list(const std::vector<scheduling::DependencyShift>& in) {
    std::vector<DependencyShiftOut> out;
    out.reserve(in.size());
    for (const auto& d : in) out.push_back(from(d));
    return out;
  }
  static const Shape<DependencyShiftOut>& shape() {
    static const auto s = Shape<DependencyShiftOut>("DependencyShiftOut")
                              .field("task_id", &DependencyShiftOut::task_id)
                              .field("task_name", &DependencyShiftOut::task_name)
                              .field("message", &DependencyShiftOut::message)
                              .field("old_start", &DependencyShiftOut::old_start)
                              .field("new_start", &DependencyShiftOut::new_start)
                              .field("old_end", &DependencyShiftOut::old_end)
                              .field("new_end", &DependencyShiftOut::new_end);
    return s;
  }
};

// A container stretched to enclose its children; a null new date did not change.
struct EnvelopeChangeOut {
  std::string entity_type;
  std::int64_t entity_id = 0;
  std::string entity_name;
  std::string message;
  // A text value copied from the change, not a nested object; it shares its name with the field()
  // method of the shape only by coincidence.
  std::string field;
  std::optional<core::Date> old_start;
  std::optional<core::Date> new_start;
  std::optional<core::Date> old_end;
  std::optional<core::Date> new_end;
  static std::vector<EnvelopeChangeOut> list(const std::vector<scheduling::EnvelopeChange>& in) {
    std::vector<EnvelopeChangeOut> out;
    out.reserve(in.size());
    // Converts in place, without a separate from(). The braces fill the nine members by position,
    // with the dates again in the order old start, new start, old end, new end; an empty optional
    // is copied as empty.
    for (const auto& e : in)
      out.push_back({e.entity_type, e.entity_id, e.entity_name, e.message, e.field, e.old_start, e.new_start,
                     e.old_end, e.new_end});
    return out;
  }
  static const Shape<EnvelopeChangeOut>& shape() {
    static const auto s = Shape<EnvelopeChangeOut>("EnvelopeChangeOut")
                              .field("entity_type", &EnvelopeChangeOut::entity_type)
                              .field("entity_id", &EnvelopeChangeOut::entity_id)
                              .field("entity_name", &EnvelopeChangeOut::entity_name)
                              .field("message", &EnvelopeChangeOut::message)
                              .field("field", &EnvelopeChangeOut::field)
                              .field("old_start", &EnvelopeChangeOut::old_start)
                              .field("new_start", &EnvelopeChangeOut::new_start)
                              .field("old_end", &EnvelopeChangeOut::old_end)
                              .field("new_end", &EnvelopeChangeOut::new_end);
    return s;
  }
};

}  // namespace api::planning_common
