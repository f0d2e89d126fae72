#pragma once
// Date rules above the task scheduler: grow-only envelopes of epics and projects, the epic
// finish-to-start rule (same day allowed, calendar moves that drag the epic's tasks along), the
// settle step after bulk task moves, and container moves of an epic or a project by N days.
// All of it runs in the caller's transaction and never commits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/date.h"
#include "core/error.h"
#include "model/rows.h"
#include "scheduling/dependencies.h"
#include "scheduling/plan_pins.h"

namespace db {
class Session;
}

namespace scheduling {

// The word written in change messages for an old date that was not set.
inline constexpr const char* kUnsetDateWord = "unset";

// A container whose range was extended to enclose its children.
struct EnvelopeChange {
  std::string entity_type;  // "epic" or "project"
  std::int64_t entity_id = 0;
  std::string entity_name;
  std::string message;  // "Auto-extended Epic 'X': start_date a → b, end_date c → d"
  std::string field;    // "start_date", "end_date" or "start_date,end_date"
  std::optional<core::Date> old_start;
  std::optional<core::Date> new_start;  // null: the start did not change
  std::optional<core::Date> old_end;
  std::optional<core::Date> new_end;  // null: the end did not change
};

// An epic moved by the epic finish-to-start rule.
struct EpicDependencyShift {
  std::int64_t epic_id = 0;
  std::string epic_name;
  std::string message;
  core::Date old_start;
  core::Date new_start;
  std::optional<core::Date> old_end;
  std::optional<core::Date> new_end;
};

// What the epic cascade moved: epics, then the tasks dragged along and pushed by the settle step.
struct EpicCascadeResult {
  std::vector<EpicDependencyShift> epic_shifts;
  std::vector<DependencyShift> task_shifts;
};

// What a container move changed.
struct ContainerMoveResult {
  std::vector<model::Task> tasks_moved;          // the re-snapped task rows, as finally stored
  std::vector<DependencyShift> dependency_shifts;  // the knock-on finish-to-start cascade
  std::vector<PlanPinCleared> plan_overrides_cleared;
};

// The refusal of validate_project_shrink (answered as a validation error).
class ShrinkError : public core::Error {
 public:
  explicit ShrinkError(std::string message) : core::Error(core::ErrorKind::Unprocessable, std::move(message)) {}
  const char* type_name() const noexcept override { return "ValueError"; }
};

// Extends the epic's range to enclose its tasks (subtasks included). An epic without dates is
// transparent and stays so; a half-set epic gets its missing date from its tasks. Empty or one record.
std::vector<EnvelopeChange> apply_envelope_for_epic(db::Session& s, std::int64_t epic_id);

// Extends the project's range to enclose its tasks and the set dates of its epics. An unknown
// project logs a warning and changes nothing. Empty or one record.
std::vector<EnvelopeChange> apply_envelope_for_project(db::Session& s, std::int64_t project_id);

// Throws ShrinkError "Cannot shrink project: the following children fall outside the new range
// (s – e): ..." when the proposed range (the stored dates where none is given) would leave tasks
// or epic dates of the project outside. Writes nothing.
void validate_project_shrink(db::Session& s, std::int64_t project_id, std::optional<core::Date> new_start,
                             std::optional<core::Date> new_end);

// The epic finish-to-start cascade from this epic: an epic may start on the day its latest
// predecessor ends; a violating epic and all its tasks move by the same calendar delta, then the
// moved tasks are settled. Pins cleared by the Plan lane recompute are appended to cleared.
EpicCascadeResult apply_for_epic(db::Session& s, std::int64_t epic_id, std::vector<PlanPinCleared>* cleared = nullptr);

// After a bulk repositioning of tasks: cascades the finish-to-start rule from each moved task,
// extends the envelopes of the touched epics and projects (ascending id), recomputes the Plan lane
// of the touched projects. Returns one folded shift record per task the cascades moved.
std::vector<DependencyShift> settle_moved_tasks(db::Session& s, const std::vector<std::int64_t>& moved_task_ids,
                                                const std::vector<std::int64_t>& extra_epic_ids,
                                                const std::vector<std::int64_t>& extra_project_ids,
                                                std::vector<PlanPinCleared>* cleared = nullptr);

// Moves the epic's dates by days calendar days and re-snaps its tasks to the workday grid, then
// settles. days == 0 writes nothing and returns empty lists. NotFound "Not found" for an unknown epic.
ContainerMoveResult shift_epic(db::Session& s, std::int64_t epic_id, std::int64_t days);

// The same for a project: its dates and its epics' dates move by days; its tasks are re-snapped.
ContainerMoveResult shift_project(db::Session& s, std::int64_t project_id, std::int64_t days);

}  // namespace scheduling
