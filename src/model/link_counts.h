#pragma once
// How many rows hang off an entity, for the confirmation shown before deleting it.
#include <cstdint>

namespace db {
class Session;
}

namespace model::link_counts {

struct LabelLinks {
  std::int64_t projects = 0, employees = 0;
};
struct EmployeeLinks {
  std::int64_t assignments = 0, allocations = 0, labels = 0;
};
struct ProjectLinks {
  std::int64_t epics = 0, tasks = 0, assignments = 0, allocations = 0, labels = 0;
};

LabelLinks of_label(db::Session& s, std::int64_t label_id);
EmployeeLinks of_employee(db::Session& s, std::int64_t employee_id);
ProjectLinks of_project(db::Session& s, std::int64_t project_id);
std::int64_t task_assignments(db::Session& s, std::int64_t task_id);
std::int64_t epic_tasks(db::Session& s, std::int64_t epic_id);
std::int64_t note_attachments(db::Session& s, std::int64_t note_id);

}  // namespace model::link_counts
