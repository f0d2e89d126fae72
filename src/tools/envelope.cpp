/*
 * Turns the failures of a tool call into JSON envelopes and picks a hint and a code for those that
 * carry only a message. A ToolError brings its code and perhaps a hint, a MultipleMatchError
 * brings candidates, and the rest go through untyped_failure, where hint_for and classify_code
 * search the text. Both searches stop at the first match, so reordering rules can change the
 * answer for messages that fit several. The success check at the end reads an envelope back and
 * decides whether the dispatcher commits.
 */
#include "tools/envelope.h"

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "tools/catalogue.h"

namespace tools {

namespace {

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through intact.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool has(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

ToolError::ToolError(std::string message, std::string_view code, std::optional<std::string> hint)
    : ToolError(std::move(message), code, std::move(hint), Json::object()) {}

// An extra that is not an object is replaced by an empty one, so typed_failure can walk its keys
// without checking.
ToolError::ToolError(std::string message, std::string_view code, std::optional<std::string> hint, const Json& extra)
    : core::Error(core::ErrorKind::BadRequest, std::move(message)),
      tool_code_(code),
      hint_(std::move(hint)),
      extra_(std::make_shared<const Json>(extra.is_object() ? extra : Json::object())) {}

const Json& ToolError::extra() const noexcept { return *extra_; }

MultipleMatchError::MultipleMatchError(std::string argument, std::string query, std::vector<Candidate> candidates)
    : std::runtime_error("Multiple matches for " + argument + "='" + query + "'"),
      argument_(std::move(argument)),
      query_(std::move(query)),
      candidates_(std::move(candidates)) {
  // The first eight in the order given are kept, so that order decides which candidates the picker
  // can show.
  if (candidates_.size() > 8) candidates_.resize(8);
}

std::string hint_for(std::string_view message) {
  const std::string m = lower(message);
  struct Rule {
    std::string_view needle;
    std::string_view hint;
  };
  static constexpr Rule kFirst[] = {
      {"missing required argument", "Include the required reference argument (e.g. project_id or project_name)."},
      {"project not found", "Call list_projects() to see valid project names."},
      {"employee not found", "Call list_employees() to see valid employee names."},
      {"task not found", "Call list_tasks() to see valid task names."},
      {"epic not found", "Call list_tasks(task_type='epic') to see valid epic names."},
      {"label not found", "Call list_labels() to see valid label names."},
      {"no default employee configured", "Set default_employee_id in Settings before using 'me'."},
  };
  // The specific needles have to be tried before the loose ones. "Missing required argument:
  // 'name' is required" stops here, although the bare "required" rule at the end of kRest fits it
  // too.
  for (const auto& r : kFirst) {
    if (has(m, r.needle)) return std::string(r.hint);
  }
  if (has(m, "could not parse") || (has(m, "date") && has(m, "parse")))
    return "Use YYYY-MM-DD (e.g. 2026-04-19), 'in 3 days', 'today + 14 days', 'Q2 2026', or '30.06.2026'";
  if (has(m, "before start_date") || (has(m, "start") && has(m, "end"))) return "Swap the dates or adjust so end >= start.";
  static constexpr Rule kRest[] = {
      {"invalid status", "Valid statuses are on_track, at_risk, off_track."},
      {"invalid filter", "Valid filters are all, overloaded, underused, available."},
      {"invalid month", "Use YYYY-MM format (e.g. 2026-03)."},
      {"invalid window", "Valid windows are overdue, this_week, this_month, this_quarter, next_30_days, next_90_days."},
      {"invalid chart_type", "Valid chart types are bar, line, pie, doughnut, stacked_bar."},
      {"render_chart called without",
       "Do NOT retry render_chart with placeholder data. Either skip the chart entirely and answer in prose, or call a "
       "get_* analytics tool first to fetch real values."},
      {"no assignment found",
       "The employee isn't assigned to that task. Call get_project_summary or get_employee_summary to see current "
       "assignments."},
      {"required", "A required field is missing — re-check the tool's parameter schema."},
  };
  for (const auto& r : kRest) {
    if (has(m, r.needle)) return std::string(r.hint);
  }
  return "Check the error message and correct the arguments before retrying.";
}

// The flags come first, then the narrow phrases, then the loose ones. "Missing required argument:
// 'title'" gives the invalid-argument code, "estimated_cost must be a number" gives validation,
// and text that fits nothing gives internal.
std::string_view classify_code(std::string_view message, bool declined, bool cancelled) {
  if (declined) return code::kDeclined;
  if (cancelled) return code::kCancelled;
  const std::string m = lower(message);
  if (has(m, "not found")) return code::kNotFound;
  if (has(m, "multiple_matches") || has(m, "multiple matches")) return code::kMultipleMatches;
  // The date pattern is searched in the original message, because lower-casing has turned it into
  // yyyy-mm-dd in m.
  if ((has(m, "could not parse") && has(m, "date")) || has(message, "YYYY-MM-DD")) return code::kInvalidDate;
  if (has(m, "invalid date")) return code::kInvalidDate;
  if (has(m, "missing required argument") || (has(m, "required") && has(m, "argument"))) return code::kInvalidArgument;
  if (has(m, "must be") || has(m, "cannot be") || has(m, "swap") || has(m, ">=") || has(m, "<=") ||
      m.starts_with("invalid "))
    return code::kValidation;
  return code::kInternal;
}

// Sets no success key, which is what makes succeeded answer false for it.
Json failure(std::string_view message, std::string_view hint, std::string_view code) {
  Json out = Json::object();
  out["error"] = message;
  out["error_hint"] = hint;
  out["error_code"] = code;
  return out;
}

Json untyped_failure(std::string_view message) {
  return failure(message, hint_for(message), classify_code(message));
}

// Here error holds the code itself rather than a sentence, and there is no error_hint; the
// candidates take its place.
Json ambiguity(const MultipleMatchError& e) {
  Json out = Json::object();
  out["error"] = code::kMultipleMatches;
  out["error_code"] = code::kMultipleMatches;
  out["argument"] = e.argument();
  out["query"] = e.query();
  Json list = Json::array();
  for (const auto& c : e.candidates()) list.push_back({{"id", c.id}, {"name", c.name}, {"meta", c.meta}});
  out["candidates"] = std::move(list);
  return out;
}

Json typed_failure(const ToolError& e) {
  Json out = failure(e.message(), e.hint() ? *e.hint() : hint_for(e.message()), e.tool_code());
  // Merged last, so a key in extra replaces a standard one of the same name.
  for (const auto& [k, v] : e.extra().items()) out[k] = v;
  return out;
}

// Halves round away from zero: 2.5 seconds reads "3s" and 0.4 reads "0s".
Json timeout_failure(std::string_view tool, double seconds) {
  Json out = failure("Tool '" + std::string(tool) + "' timed out after " +
                               std::to_string(static_cast<long long>(std::llround(seconds))) + "s.",
                           "The operation took longer than the per-tool budget. Try a narrower query or ask the user "
                           "whether to retry.",
                           code::kTimeout);
  out["timed_out"] = true;
  return out;
}

// find returns end() on a value that is not an object, so null or a list counts as no success. The
// boolean test keeps get from throwing on another type.
bool succeeded(const Json& envelope) {
  auto it = envelope.find("success");
  return it != envelope.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace tools
