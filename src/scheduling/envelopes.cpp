/*
 * Keeps the date range of an epic or a project wide enough for what it contains, and refuses a
 * project range that is too narrow. The apply functions read the stored range, ask the model layer
 * for the span of the children and hand both to extend, which writes only when a bound has to move
 * outwards. The project span includes epic dates, so a caller that touches both levels must extend
 * the epics first. The shrink check compares the children with a proposed range instead, and
 * throws without writing.
 */
#include "scheduling/envelopes.h"

#include "core/log.h"
#include "db/session.h"
#include "model/epics.h"
#include "model/projects.h"
#include "model/tasks.h"

namespace scheduling {

namespace {

const core::log::Logger& log() {
  static const core::log::Logger logger("scheduling.envelopes");
  return logger;
}

std::string text_of(const std::optional<core::Date>& d) { return d ? d->iso() : std::string(kUnsetDateWord); }

// A missing date means no bound, so the other one wins, and null comes back only when both are
// missing. Taking the minimum of the optionals themselves would rank null below a real date and
// lose the bound.
std::optional<core::Date> earlier(std::optional<core::Date> a, std::optional<core::Date> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::optional<core::Date> later(std::optional<core::Date> a, std::optional<core::Date> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

using DateWriter = void (*)(db::Session&, std::int64_t, std::optional<core::Date>, std::optional<core::Date>);

// Grows [start, end] to enclose [lo, hi]; writes the row and returns the record when anything changed.
std::vector<EnvelopeChange> extend(db::Session& s, const char* type, DateWriter write, std::int64_t id,
                                   const std::string& name, std::optional<core::Date> start,
                                   std::optional<core::Date> end, std::optional<core::Date> lo,
                                   std::optional<core::Date> hi) {
  EnvelopeChange c;
  c.entity_type = type;
  c.entity_id = id;
  c.entity_name = name;
  c.old_start = start;
  c.old_end = end;
  // Each bound is judged alone: with 10–20 March stored and children on 12–25 March, new_start
  // stays null and new_end becomes the 25th. A stored null takes the child's date.
  if (lo && (!start || *lo < *start)) c.new_start = lo;
  if (hi && (!end || *hi > *end)) c.new_end = hi;
  if (!c.new_start && !c.new_end) return {};

  std::string label = type;
  label[0] = static_cast<char>(label[0] - 'a' + 'A');
  c.message = "Auto-extended " + label + " '" + name + "': ";
  if (c.new_start) {
    c.field = "start_date";
    c.message += "start_date " + text_of(c.old_start) + " → " + c.new_start->iso();
  }
  if (c.new_end) {
    if (c.new_start) {
      c.field += ",";
      c.message += ", ";
    }
    c.field += "end_date";
    c.message += "end_date " + text_of(c.old_end) + " → " + c.new_end->iso();
  }
  // The writer takes both dates, so an unchanged bound is passed again with its old value. A null
  // new_start or new_end in the record means no change and must not reach the writer in its place.
  auto final_start = c.new_start ? c.new_start : start;
  auto final_end = c.new_end ? c.new_end : end;
  write(s, id, final_start, final_end);
  return {std::move(c)};
}

}  // namespace

std::vector<EnvelopeChange> apply_envelope_for_epic(db::Session& s, std::int64_t epic_id) {
  auto epic = model::epics::dates(s, epic_id);
  if (!epic) return {};
  // An epic without dates has no range of its own and stays that way.
  if (!epic->start && !epic->end) return {};
  auto span = model::tasks::span_of_epic(s, epic_id);
  if (!span.lo) return {};
  return extend(s, "epic", model::epics::set_dates, epic_id, epic->name, epic->start, epic->end, span.lo, span.hi);
}

std::vector<EnvelopeChange> apply_envelope_for_project(db::Session& s, std::int64_t project_id) {
  auto project = model::projects::dates(s, project_id);
  if (!project) {
    log().warning("apply_envelope_for_project: project_id={} not found", project_id);
    return {};
  }
  auto span = model::tasks::span_of_project(s, project_id);
  auto epics = model::epics::span_of_project(s, project_id);
  span.lo = earlier(span.lo, epics.lo);
  span.hi = later(span.hi, epics.hi);
  if (!span.lo && !span.hi) return {};
  return extend(s, "project", model::projects::set_dates, project_id, project->name, project->start, project->end,
                span.lo, span.hi);
}

void validate_project_shrink(db::Session& s, std::int64_t project_id, std::optional<core::Date> new_start,
                             std::optional<core::Date> new_end) {
  auto project = model::projects::dates(s, project_id);
  if (!project) return;
  // A null argument means that side keeps its stored date, so it cannot express a wish to clear
  // it.
  auto start = new_start ? new_start : project->start;
  auto end = new_end ? new_end : project->end;
  // Dates equal to a bound are inside, and a bound that is null even after the fallback does not
  // limit its side.
  auto outside = [&](const std::optional<core::Date>& d) { return d && ((start && *d < *start) || (end && *d > *end)); };

  constexpr std::size_t kMaxListed = 5;
  std::vector<std::string> offenders;
  for (const auto& t : model::tasks::dated_of_project(s, project_id)) {
    if (offenders.size() == kMaxListed) break;
    // A task with only one date is passed over, while an epic is tested below on whichever dates
    // it has.
    if (!t.start || !t.end) continue;
    if ((start && *t.start < *start) || (end && *t.end > *end))
      offenders.push_back("Task '" + t.name + "' (" + t.start->iso() + " – " + t.end->iso() + ")");
  }
  for (const auto& e : model::epics::ranges_of_project(s, project_id)) {
    // Tasks and epics share the limit: once five tasks are listed no epic is named, but the shrink
    // is refused all the same.
    if (offenders.size() == kMaxListed) break;
    if (outside(e.start) || outside(e.end))
      offenders.push_back("Epic '" + e.name + "' (" + text_of(e.start) + " – " + text_of(e.end) + ")");
  }
  if (offenders.empty()) return;
  std::string msg = "Cannot shrink project: the following children fall outside the new range (" + text_of(start) +
                    " – " + text_of(end) + "): ";
  for (std::size_t i = 0; i < offenders.size(); ++i) {
    if (i) msg += "; ";
    msg += offenders[i];
  }
  throw ShrinkError(msg);
}

}  // namespace scheduling
