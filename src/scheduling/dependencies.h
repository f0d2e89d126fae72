#pragma once
// The task finish-to-start rule: a task starts no earlier than the next workday after the latest
// end of its predecessors. Writers call apply_for_task after changing a task's dates or
// dependency list; apply_for_all_tasks repairs a whole scenario. Both run in the caller's
// transaction, never commit, and only ever move tasks later.
//
// Every function here loads the scenario's tasks once (dates, names, dependency lists) into an
// in-memory graph and writes each move through it, so a cascade costs one read plus one UPDATE
// per moved task, however many tasks it visits. Callers write their own row before calling.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/date.h"

namespace db {
class Session;
}

namespace scheduling {

// One task a cascade moved.
struct DependencyShift {
  std::int64_t task_id = 0;
  std::string task_name;
  std::string message;
  core::Date old_start;
  core::Date new_start;
  core::Date old_end;
  core::Date new_end;
  // The predecessor whose end set the new start (absent for moves without one, e.g. epic drags).
  std::optional<std::int64_t> predecessor_id;
  std::optional<std::string> predecessor_name;
  // Every predecessor that counted, in the order read.
  std::vector<std::int64_t> predecessor_ids;
  std::vector<std::string> predecessor_names;
  std::vector<core::Date> predecessor_end_dates;
  // Per predecessor: the next workday after its end lies after the task's old start.
  std::vector<bool> predecessor_is_blocker;
  // Where the moved task lives, so callers can note its containers without reading it again.
  std::int64_t project_id = 0;
  std::optional<std::int64_t> epic_id;
};

// Predecessor task id → successor task ids, in row order; a successor appears once per time it
// names the predecessor.
using SuccessorMap = std::unordered_map<std::int64_t, std::vector<std::int64_t>>;

// The ids of a stored dependency list: comma-separated, trimmed, empty and non-integer parts
// dropped, order and duplicates kept.
std::vector<std::int64_t> parse_dependency_ids(std::string_view text);

// "Task '{name}' shifted: start_date a → b, end_date c → d" with only the halves that changed,
// followed by suffix (for example " (FS cascade from 'X')").
std::string task_shift_message(std::string_view task_name, core::Date old_start, core::Date new_start,
                               core::Date old_end, core::Date new_end, std::string_view suffix);
// The suffix of a finish-to-start move: " (FS cascade from '{name}')" or " (FS cascade from predecessor)".
std::string fs_cascade_suffix(const std::optional<std::string>& predecessor_name);

// The dates a task gets when it must start at new_start: the start rolled to a workday; the end
// keeps the task's workday count, or its calendar span when it has no workday.
struct DateRange {
  core::Date start;
  core::Date end;
};
DateRange shifted_range(core::Date old_start, core::Date old_end, core::Date new_start);

// Enforces the rule on the task and cascades depth-first to its successors (each task evaluated
// once, at its first visit). Returns the moves in the order they happened; nothing for an unknown
// task. Does not commit.
std::vector<DependencyShift> apply_for_task(db::Session& s, std::int64_t task_id);

// One topological pass over every task of the scenario (every task of the database when none is
// given); tasks in or behind a cycle are left alone and logged. Returns how many tasks moved.
// Does not commit.
std::int64_t apply_for_all_tasks(db::Session& s, std::optional<std::int64_t> scenario_id = std::nullopt);

}  // namespace scheduling
