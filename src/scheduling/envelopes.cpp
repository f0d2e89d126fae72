#include "scheduling/envelopes.h"

#include "core/log.h"
#include "db/session.h"

namespace scheduling {

namespace {

const core::log::Logger& log() {
  static const core::log::Logger logger("scheduling.envelopes");
  return logger;
}

std::optional<core::Date> date_of(const db::Value& v) {
  const std::string* text = v.if_text();
  if (!text) return std::nullopt;
  return core::Date::parse(*text);
}

std::string text_of(const std::optional<core::Date>& d) { return d ? d->iso() : std::string(kUnsetDateWord); }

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

// Grows [start, end] to enclose [lo, hi]; writes the row and returns the record when anything changed.
std::vector<EnvelopeChange> extend(db::Session& s, const char* type, const char* table, std::int64_t id,
                                   const std::string& name, std::optional<core::Date> start,
                                   std::optional<core::Date> end, std::optional<core::Date> lo,
                                   std::optional<core::Date> hi) {
  EnvelopeChange c;
  c.entity_type = type;
  c.entity_id = id;
  c.entity_name = name;
  c.old_start = start;
  c.old_end = end;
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
  auto final_start = c.new_start ? c.new_start : start;
  auto final_end = c.new_end ? c.new_end : end;
  s.exec(std::string("UPDATE ") + table + " SET start_date = ?, end_date = ? WHERE id = ?",
         final_start ? db::Value(final_start->iso()) : db::Value(),
         final_end ? db::Value(final_end->iso()) : db::Value(), id);
  return {std::move(c)};
}

struct Span {
  std::optional<core::Date> lo;
  std::optional<core::Date> hi;
};

Span task_span(db::Session& s, const char* column, std::int64_t id) {
  auto row = s.query_one(std::string("SELECT MIN(start_date), MAX(end_date) FROM tasks WHERE ") + column +
                             " = ? AND start_date IS NOT NULL AND end_date IS NOT NULL",
                         id);
  if (!row) return {};
  return {date_of((*row)[0]), date_of((*row)[1])};
}

}  // namespace

std::vector<EnvelopeChange> apply_envelope_for_epic(db::Session& s, std::int64_t epic_id) {
  auto row = s.query_one("SELECT name, start_date, end_date FROM epics WHERE id = ?", epic_id);
  if (!row) return {};
  auto start = date_of((*row)[1]);
  auto end = date_of((*row)[2]);
  // An epic without dates has no range of its own and stays that way.
  if (!start && !end) return {};
  Span span = task_span(s, "epic_id", epic_id);
  if (!span.lo) return {};
  return extend(s, "epic", "epics", epic_id, row->get<std::string>(0), start, end, span.lo, span.hi);
}

std::vector<EnvelopeChange> apply_envelope_for_project(db::Session& s, std::int64_t project_id) {
  auto row = s.query_one("SELECT name, start_date, end_date FROM projects WHERE id = ?", project_id);
  if (!row) {
    log().warning("apply_envelope_for_project: project_id={} not found", project_id);
    return {};
  }
  Span tasks = task_span(s, "project_id", project_id);
  auto epics = s.query_one("SELECT MIN(start_date), MAX(end_date) FROM epics WHERE project_id = ?", project_id);
  Span span{tasks.lo, tasks.hi};
  if (epics) {
    span.lo = earlier(span.lo, date_of((*epics)[0]));
    span.hi = later(span.hi, date_of((*epics)[1]));
  }
  if (!span.lo && !span.hi) return {};
  return extend(s, "project", "projects", project_id, row->get<std::string>(0), date_of((*row)[1]),
                date_of((*row)[2]), span.lo, span.hi);
}

void validate_project_shrink(db::Session& s, std::int64_t project_id, std::optional<core::Date> new_start,
                             std::optional<core::Date> new_end) {
  auto row = s.query_one("SELECT start_date, end_date FROM projects WHERE id = ?", project_id);
  if (!row) return;
  auto start = new_start ? new_start : date_of((*row)[0]);
  auto end = new_end ? new_end : date_of((*row)[1]);
  auto outside = [&](const std::optional<core::Date>& d) { return d && ((start && *d < *start) || (end && *d > *end)); };

  constexpr std::size_t kMaxListed = 5;
  std::vector<std::string> offenders;
  for (const auto& t : s.query("SELECT name, start_date, end_date FROM tasks WHERE project_id = ? "
                               "AND start_date IS NOT NULL AND end_date IS NOT NULL ORDER BY id",
                               project_id)) {
    if (offenders.size() == kMaxListed) break;
    auto ts = date_of(t[1]);
    auto te = date_of(t[2]);
    if (!ts || !te) continue;
    if ((start && *ts < *start) || (end && *te > *end))
      offenders.push_back("Task '" + t.get<std::string>(0) + "' (" + ts->iso() + " – " + te->iso() + ")");
  }
  for (const auto& e : s.query("SELECT name, start_date, end_date FROM epics WHERE project_id = ? ORDER BY id",
                               project_id)) {
    if (offenders.size() == kMaxListed) break;
    auto es = date_of(e[1]);
    auto ee = date_of(e[2]);
    if (outside(es) || outside(ee))
      offenders.push_back("Epic '" + e.get<std::string>(0) + "' (" + text_of(es) + " – " + text_of(ee) + ")");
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
