/*
 * Parses stored dependency lists, words the messages for moved tasks and computes a moved task's
 * new dates. The two entry points at the end build a task graph from the session and leave the
 * moves to it: one cascades from a single task, the other settles a scenario or the whole
 * database.
 */
#include "scheduling/dependencies.h"

#include <charconv>

#include "calendar/workweek.h"
#include "db/session.h"
#include "scheduling/task_graph.h"

namespace scheduling {

namespace ww = calendar::workweek;

namespace {

std::string_view trim(std::string_view v) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
  return v;
}

// An integer part as the stored lists write it: optional sign, digits only.
std::optional<std::int64_t> parse_int(std::string_view part) {
  if (part.empty()) return std::nullopt;
  std::string_view digits = part;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    // from_chars accepts no plus sign, so the sign is taken off first and applied at the end.
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // A part such as 12a stops early and a number beyond 64 bits reports an error; both are dropped
  // rather than cut short.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return negative ? -v : v;
}

}  // namespace

std::vector<std::int64_t> parse_dependency_ids(std::string_view text) {
  std::vector<std::int64_t> out;
  std::size_t pos = 0;
  // pos may equal the size, so an empty text or a trailing comma yields one last empty part, which
  // is dropped. The text "3, ,x,7" gives 3 and 7.
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view part = trim(text.substr(pos, comma - pos));
    if (auto id = parse_int(part)) out.push_back(*id);
    pos = comma + 1;
  }
  return out;
}

std::string task_shift_message(std::string_view task_name, core::Date old_start, core::Date new_start,
                               core::Date old_end, core::Date new_end, std::string_view suffix) {
  std::string out = "Task '" + std::string(task_name) + "' shifted: ";
  bool any = false;
  if (old_start != new_start) {
    out += "start_date " + old_start.iso() + " → " + new_start.iso();
    any = true;
  }
  if (old_end != new_end) {
    if (any) out += ", ";
    out += "end_date " + old_end.iso() + " → " + new_end.iso();
  }
  out += suffix;
  return out;
}

std::string fs_cascade_suffix(const std::optional<std::string>& predecessor_name) {
  if (!predecessor_name || predecessor_name->empty()) return " (FS cascade from predecessor)";
  return " (FS cascade from '" + *predecessor_name + "')";
}

DateRange shifted_range(core::Date old_start, core::Date old_end, core::Date new_start) {
  core::Date start = ww::roll_to_workday(new_start);
  // With weekends off, Thursday to Monday is three workdays; moved to a Saturday, the task runs
  // Monday to Wednesday.
  long long n = ww::workday_count(old_start, old_end);
  // A Saturday-to-Sunday task has no workday to count, so it keeps its distance of one day and
  // becomes Monday to Tuesday.
  if (n == 0) return {start, start + (old_end - old_start)};
  return {start, ww::advance_workdays(start, n)};
}

std::vector<DependencyShift> apply_for_task(db::Session& s, std::int64_t task_id) {
  auto graph = detail::TaskGraph::partial_for_task(s, task_id);
  return graph.cascade(s, task_id);
}

std::int64_t apply_for_all_tasks(db::Session& s, std::optional<std::int64_t> scenario_id) {
  auto graph = scenario_id ? detail::TaskGraph::load_scenario(s, *scenario_id) : detail::TaskGraph::load_all(s);
  return graph.settle_all(s);
}

}  // namespace scheduling
