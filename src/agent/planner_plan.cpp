/*
 * Turns the text of a model's answer into a checked plan document and then edits that document in
 * place. extract_json finds the JSON and normalise_plan rebuilds it field by field, so the later
 * steps can index keys such as assignments without testing that they exist. constrain_to_team
 * fills in employee ids from names, and assigned_ids, annotate_capacity and annotate_budget read
 * those ids, so it belongs before them. Warnings about the whole plan collect in one shared list,
 * while annotate_capacity writes to each story. A document that breaks the rules surfaces as
 * PlanError, except in read_stored_plan, which returns nullopt.
 */
#include "agent/planner_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "calendar/workweek.h"
#include "core/number.h"
#include "core/text.h"
#include "model/rules.h"
#include "planning/employees.h"

namespace agent::planner {

namespace {

// Being noreturn lets readers such as opt_number and opt_int end in a call to bad without
// returning a value.
[[noreturn]] void bad(const std::string& message) { throw PlanError(message); }

// Parses one slice; PlanError with the parser's own words.
Json parse_slice(std::string_view text) {
  // Depth is tested first, so text nested past the limit ends here as a PlanError and is not
  // handed to the parser.
  if (core::json_too_deep_at(text)) bad("the JSON nests too deeply");
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    // The library's messages start with a tag such as "[json.exception.parse_error.101] "; only
    // the text after the first "] " is kept. A message without the tag passes unchanged.
    if (auto p = what.find("] "); what.rfind("[json.exception", 0) == 0 && p != std::string::npos)
      what = what.substr(p + 2);
    bad(what);
  }
}

// Gives nullopt instead of throwing, so extract_json can move on to its next way of finding the
// object. Any JSON value is accepted here, not just an object; normalise_plan rejects the others.
std::optional<Json> try_parse(std::string_view text) {
  Json j = core::parse_json(text);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<Json> fenced_object(std::string_view text) {
  std::size_t at = text.find("```");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + 3;
  // The tag is optional and matched in lower case only. After another tag the next character is
  // not "{", so this gives up and extract_json falls back to its brace scan.
  if (text.substr(i, 4) == "json") i += 4;
  while (i < text.size() && core::is_space(text[i])) ++i;
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  // The shortest object up to a closing fence.
  for (std::size_t close = text.find('}', i); close != std::string_view::npos; close = text.find('}', close + 1)) {
    std::size_t k = close + 1;
    while (k < text.size() && core::is_space(text[k])) ++k;
    // A "}" ends the candidate only when nothing but whitespace separates it from a closing fence,
    // so the inner brace of {"a": {"b": 1}} is passed over.
    if (text.substr(k, 3) != "```") continue;
    if (auto j = try_parse(text.substr(i, close + 1 - i))) return j;
    // One failed candidate ends the search. The brace scan in extract_json then takes over, and
    // its parse_slice can report the parser's message.
    return std::nullopt;
  }
  return std::nullopt;
}

// ---- reading the document ----

std::string where(const std::string& path, const char* key) { return path.empty() ? key : path + "." + key; }

// A missing key and an explicit null both give nullopt, while a value of another type is an error
// and is not converted. An empty string is returned as it is.
std::optional<std::string> opt_text(const Json& obj, const char* key, const std::string& path) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) bad(where(path, key) + ": Input should be a valid string");
  return it->get<std::string>();
}

std::string req_text(const Json& obj, const char* key, const std::string& path) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) bad(where(path, key) + ": Field required");
  // Whole numbers are accepted as text, as in text_list, so a temp_id of 7 and a dependency on 7
  // both become "7" and still match.
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  if (!it->is_string()) bad(where(path, key) + ": Input should be a valid string");
  return it->get<std::string>();
}

std::optional<double> opt_number(const Json& obj, const char* key, const std::string& path) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (it->is_number() && !it->is_boolean()) {
    double v = it->get<double>();
    if (!std::isfinite(v)) bad(where(path, key) + ": Input should be a finite number");
    return v;
  }
  if (it->is_string()) {
    // The owned copy outlives the temporary string that was trimmed, and it gives strtod a
    // terminated buffer.
    const std::string t(core::trim(it->get<std::string>()));
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    // The whole text must be consumed: "2.5" passes, while "2.5 days" stops early and is rejected,
    // as are an empty text and "inf".
    if (!t.empty() && end == t.c_str() + t.size() && std::isfinite(v)) return v;
  }
  bad(where(path, key) + ": Input should be a valid number");
}

std::optional<std::int64_t> opt_int(const Json& obj, const char* key, const std::string& path) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    double v = it->get<double>();
    // A float counts as an integer only without a fraction: 3.0 gives 3, 3.5 fails. The bound
    // stays below 2^53, up to which a double holds every whole number exactly, and it keeps the
    // cast in range.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9e15) return static_cast<std::int64_t>(v);
  }
  if (it->is_string()) {
    const std::string t(core::trim(it->get<std::string>()));
    char* end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 10);
    if (!t.empty() && end == t.c_str() + t.size()) return v;
  }
  bad(where(path, key) + ": Input should be a valid integer");
}

// An absent date becomes null. A parsed one is written back through iso(), so the document holds a
// single spelling for date_of to read later.
Json opt_date(const Json& obj, const char* key, const std::string& path) {
  auto t = opt_text(obj, key, path);
  if (!t) return nullptr;
  auto d = core::Date::parse(core::trim(*t));
  if (!d) bad(where(path, key) + ": Input should be a valid date in the format YYYY-MM-DD");
  return d->iso();
}

// The length test allows 3 to 8 hex digits after the "#", so "#abc" and "#0891b2" both pass. The
// cast to unsigned char is needed because isxdigit is undefined for negative char values.
bool is_hex_colour(std::string_view c) {
  if (c.size() < 4 || c.size() > 9 || c[0] != '#') return false;
  return std::all_of(c.begin() + 1, c.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); });
}

// Colours are lenient where other fields are strict: a wrong type or an unreadable value becomes
// null instead of failing the plan, which is why path goes unused.
Json colour(const Json& obj, const char* key, const std::string& path) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  (void)path;
  const std::string c = it->get<std::string>();
  return is_hex_colour(c) ? Json(c) : Json(nullptr);
}

// A number the rows made from the plan must hold too: at least 0 and, when given, at most `most`.
std::optional<double> opt_bounded(const Json& obj, const char* key, const std::string& path,
                                  std::optional<double> most = std::nullopt) {
  // An absent value skips both limits and stays nullopt. The limits are inclusive, so 0 and `most`
  // itself are accepted.
  auto v = opt_number(obj, key, path);
  if (v && *v < 0) bad(where(path, key) + ": Input should be greater than or equal to 0");
  if (v && most && *v > *most) bad(where(path, key) + ": Input should be less than or equal to " + std::to_string(static_cast<long long>(*most)));
  return v;
}

Json number_or_null(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Returns a reference into obj, or to one shared empty array when the key is absent or null, so
// obj must outlive the result. The array is static because a local one would be gone after the
// return.
const Json& list_of(const Json& obj, const char* key, const std::string& path) {
  static const Json empty = Json::array();
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return empty;
  if (!it->is_array()) bad(where(path, key) + ": Input should be a valid list");
  return *it;
}

const Json& object_at(const Json& value, const std::string& path) {
  if (!value.is_object()) bad(path + ": Input should be a valid dictionary or object");
  return value;
}

// The position in an error counts from 0, so a bad third entry reads like
// "epics.0.stories.1.dependencies.2".
std::vector<std::string> text_list(const Json& obj, const char* key, const std::string& path) {
  std::vector<std::string> out;
  const Json& list = list_of(obj, key, path);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& v = list[i];
    if (v.is_string()) out.push_back(v.get<std::string>());
    else if (v.is_number_integer()) out.push_back(std::to_string(v.get<long long>()));
    else bad(where(path, key) + "." + std::to_string(i) + ": Input should be a valid string");
  }
  return out;
}

// Unknown words fall back to "task": " Bug " gives "bug", but "subtask" gives "task". Only a value
// that is not text fails.
std::string task_type(const Json& obj, const std::string& path) {
  auto t = opt_text(obj, "task_type", path);
  if (!t) return "task";
  std::string v = core::lower_ascii(core::trim(*t));
  if (v == "task" || v == "milestone" || v == "bug" || v == "story") return v;
  return "task";
}

Json read_assignment(const Json& raw, const std::string& path) {
  const Json& a = object_at(raw, path);
  Json out = Json::object();
  auto id = opt_int(a, "employee_id", path);
  out["employee_id"] = id ? Json(*id) : Json(nullptr);
  out["employee_name"] = text_or_null(opt_text(a, "employee_name", path));
  // A missing allocation means 100 percent, the same fallback that story_effort and
  // annotate_capacity use.
  out["allocation"] = opt_bounded(a, "allocation", path, model::kMaxPercent).value_or(100.0);
  out["rationale"] = text_or_null(opt_text(a, "rationale", path));
  return out;
}

// Builds a new object and sets its keys even where the input lacks them, as null, an empty list or
// a default. Input keys that are not read here are dropped. Fields are read in sequence, so the
// first bad one in this order is the one reported.
Json read_story(const Json& raw, const std::string& path) {
  const Json& s = object_at(raw, path);
  Json out = Json::object();
  out["temp_id"] = req_text(s, "temp_id", path);
  out["name"] = req_text(s, "name", path);
  out["description"] = text_or_null(opt_text(s, "description", path));
  out["task_type"] = task_type(s, path);
  out["start_date"] = opt_date(s, "start_date", path);
  out["end_date"] = opt_date(s, "end_date", path);
  out["estimated_pd"] = number_or_null(opt_bounded(s, "estimated_pd", path, model::kMaxEstimatePd));
  out["dependencies"] = text_list(s, "dependencies", path);
  Json assignments = Json::array();
  const Json& list = list_of(s, "assignments", path);
  for (std::size_t i = 0; i < list.size(); ++i)
    assignments.push_back(read_assignment(list[i], path + ".assignments." + std::to_string(i)));
  out["assignments"] = std::move(assignments);
  out["capacity_warnings"] = text_list(s, "capacity_warnings", path);
  return out;
}

Json read_epic(const Json& raw, const std::string& path) {
  const Json& e = object_at(raw, path);
  Json out = Json::object();
  out["temp_id"] = req_text(e, "temp_id", path);
  out["name"] = req_text(e, "name", path);
  out["description"] = text_or_null(opt_text(e, "description", path));
  out["color"] = colour(e, "color", path);
  out["estimated_pd"] = number_or_null(opt_bounded(e, "estimated_pd", path, model::kMaxEstimatePd));
  Json stories = Json::array();
  const Json& list = list_of(e, "stories", path);
  for (std::size_t i = 0; i < list.size(); ++i)
    stories.push_back(read_story(list[i], path + ".stories." + std::to_string(i)));
  out["stories"] = std::move(stories);
  return out;
}

Json read_project(const Json& raw) {
  const std::string path = "project";
  const Json& p = object_at(raw, path);
  Json out = Json::object();
  out["name"] = req_text(p, "name", path);
  out["description"] = text_or_null(opt_text(p, "description", path));
  out["color"] = colour(p, "color", path);
  out["start_date"] = opt_date(p, "start_date", path);
  out["end_date"] = opt_date(p, "end_date", path);
  auto existing = p.find("is_existing");
  // Anything but a literal true counts as false, including the text "true".
  out["is_existing"] = existing != p.end() && existing->is_boolean() && existing->get<bool>();
  auto budget = opt_bounded(p, "budget", path, model::kMaxBudget);
  out["budget"] = number_or_null(budget);
  // annotate_budget overwrites this field and unassigned_pd with its own results, so neither gets
  // the range check that the budget gets.
  out["estimated_cost"] = number_or_null(opt_number(p, "estimated_cost", path));
  out["unassigned_pd"] = number_or_null(opt_number(p, "unassigned_pd", path));
  out["budget_warning"] = text_or_null(opt_text(p, "budget_warning", path));
  return out;
}

std::optional<core::Date> date_of(const Json& story, const char* key) {
  auto it = story.find(key);
  if (it == story.end() || !it->is_string()) return std::nullopt;
  return core::Date::parse(it->get<std::string>());
}

double number_of(const Json& v, double fallback = 0.0) {
  return v.is_number() ? v.get<double>() : fallback;
}

// fmt must hold exactly one conversion, for a double. snprintf stops at the end of the buffer, so
// a text longer than 63 characters is cut short.
std::string printf_text(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// Sign and fraction are set aside so that only the whole part is grouped: "-1234567.50" splits
// into "-", "1234567" and ".50" and comes back as "-1,234,567.50".
std::string group_thousands(std::string digits) {
  std::string sign;
  if (!digits.empty() && digits[0] == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  std::string frac;
  if (auto dot = digits.find('.'); dot != std::string::npos) {
    frac = digits.substr(dot);
    digits.resize(dot);
  }
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the number of digits still to come is a multiple of three; in 12345
    // that is before index 2, with three left.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return sign + out + frac;
}

// Effort of a story for the capacity check.
double story_effort(const Json& story) {
  // A null estimate reads as 0, so a missing and a zero estimate both fall through to the dates.
  double pd = number_of(story["estimated_pd"]);
  if (pd > 0) return pd;
  auto start = date_of(story, "start_date"), end = date_of(story, "end_date");
  if (!start || !end || *end < *start) return 0.0;
  double alloc = 0.0;
  for (const auto& a : story["assignments"]) alloc += number_of(a["allocation"], 100.0);
  // Allocations add up across people: ten workdays with allocations of 100 and 50 give 10 × 150 /
  // 100 = 15 PD.
  return core::round_half_even(static_cast<double>(calendar::workweek::workday_count(*start, *end)) * alloc / 100.0, 2);
}

// Both end months are included, so 31 January to 1 March gives three. Reversed months give an
// empty list; annotate_capacity divides by the size and therefore rules out reversed dates first.
std::vector<core::Month> months_between(core::Date start, core::Date end) {
  std::vector<core::Month> out;
  for (core::Month m = start.month_of(); m <= end.month_of(); m = m.next()) out.push_back(m);
  return out;
}

std::string month_key(core::Month m) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u", m.year, m.month);
  return buf;
}

void add_warning(Json& plan, std::string text) {
  if (!plan.contains("warnings") || !plan["warnings"].is_array()) plan["warnings"] = Json::array();
  plan["warnings"].push_back(std::move(text));
}

}  // namespace

Json extract_json(std::string_view raw) {
  const std::string_view text = core::trim(raw);
  if (text.empty()) bad("empty response");
  // The whole text is tried first, so an answer that is pure JSON is not cut up because one of its
  // strings contains a fence.
  if (auto whole = try_parse(text)) return *whole;
  if (auto fenced = fenced_object(text)) return *fenced;
  const std::size_t open = text.find('{');
  if (open == std::string_view::npos) bad("no JSON object found in response");
  int depth = 0;
  bool in_string = false, escaped = false;
  // Tracks strings so that braces in them leave depth alone, and a backslash shields the next
  // character, so an escaped quote does not end the string. In {"a": "}"} the scan stops at the
  // last brace. Text after the matching brace is ignored.
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{') ++depth;
    else if (c == '}' && --depth == 0) return parse_slice(text.substr(open, i + 1 - open));
  }
  bad("unterminated JSON object in response");
}

// At the top level only project is mandatory: a missing version becomes 1 and missing epics an
// empty list. The result is a new object and raw stays unchanged.
Json normalise_plan(const Json& raw) {
  if (!raw.is_object()) bad("Input should be a valid dictionary or object");
  Json out = Json::object();
  auto version = opt_int(raw, "version", "");
  out["version"] = version.value_or(1);
  auto project = raw.find("project");
  if (project == raw.end() || project->is_null()) bad("project: Field required");
  out["project"] = read_project(*project);
  Json epics = Json::array();
  const Json& list = list_of(raw, "epics", "");
  for (std::size_t i = 0; i < list.size(); ++i) epics.push_back(read_epic(list[i], "epics." + std::to_string(i)));
  out["epics"] = std::move(epics);
  out["rationale"] = text_or_null(opt_text(raw, "rationale", ""));
  out["warnings"] = text_list(raw, "warnings", "");
  return out;
}

// Stored text passes through the same rules as a fresh answer, so a plan returned here has the
// keys that the later steps index. A stored JSON null counts as no plan.
std::optional<Json> read_stored_plan(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  Json j = core::parse_json(*text);
  if (j.is_discarded() || j.is_null()) return std::nullopt;
  try {
    return normalise_plan(j);
  } catch (const PlanError&) {
    return std::nullopt;
  }
}

bool frame_too_long(core::Date start, core::Date end) {
  int y = start.year() + kMaxFrameYears;
  unsigned m = start.month(), d = start.day();
  // 29 February may not exist ten years on, so the limit moves to the 28th: a start of 2024-02-29
  // allows an end up to and including 2034-02-28.
  if (m == 2 && d == 29) d = 28;
  // A limit beyond year 9999 is not built as a Date; such a frame is accepted.
  if (y > 9999) return false;
  return end > core::Date(y, m, d);
}

void constrain_to_team(Json& plan, const std::vector<TeamMember>& team) {
  std::set<std::int64_t> ids;
  // Holds pointers into team, which must stay unchanged while the map is in use. Names that fold
  // alike share an entry, and two members in one entry make that name ambiguous.
  std::map<std::string, std::vector<const TeamMember*>> by_name;
  for (const auto& m : team) {
    ids.insert(m.id);
    by_name[planning::fold_case(core::trim(m.name))].push_back(&m);
  }
  std::size_t dropped = 0;
  for (auto& epic : plan["epics"]) {
    for (auto& story : epic["stories"]) {
      Json kept = Json::array();
      std::set<std::int64_t> seen;
      for (auto& a : story["assignments"]) {
        std::optional<std::int64_t> who;
        // An id from the team wins even if the name beside it differs. An id outside the team is
        // not final, because the name is tried next.
        if (a["employee_id"].is_number_integer() && ids.count(a["employee_id"].get<std::int64_t>())) {
          who = a["employee_id"].get<std::int64_t>();
        } else if (a["employee_name"].is_string()) {
          auto it = by_name.find(planning::fold_case(core::trim(a["employee_name"].get<std::string>())));
          if (it != by_name.end() && it->second.size() == 1) {
            who = it->second.front()->id;
            a["employee_id"] = *who;
            a["employee_name"] = it->second.front()->name;
          }
        }
        // Unknown and ambiguous people are counted for the warning. A repeat of somebody already
        // kept is removed further down without being counted.
        if (!who) {
          ++dropped;
          continue;
        }
        if (seen.insert(*who).second) kept.push_back(a);
      }
      story["assignments"] = std::move(kept);
    }
  }
  if (dropped > 0)
    add_warning(plan, "Removed " + std::to_string(dropped) + " assignment(s) to people outside the selected team.");
}

void apply_frame(Json& plan, core::Date start, core::Date end) {
  plan["project"]["start_date"] = start.iso();
  plan["project"]["end_date"] = end.iso();
  std::size_t outside = 0;
  for (const auto& epic : plan["epics"])
    for (const auto& story : epic["stories"]) {
      auto s = date_of(story, "start_date"), e = date_of(story, "end_date");
      // A missing date cannot put a story outside, and dates equal to the frame's limits are
      // inside. The story's own dates are left as they are.
      if ((s && *s < start) || (e && *e > end)) ++outside;
    }
  if (outside > 0)
    add_warning(plan, std::to_string(outside) + (outside == 1 ? " story falls" : " stories fall") +
                          " outside the project's start/end dates you set in the wizard. Check their dates in Review.");
}

std::optional<std::pair<core::Month, core::Month>> plan_months(const Json& plan) {
  std::optional<std::pair<core::Month, core::Month>> out;
  for (const auto& epic : plan["epics"])
    for (const auto& story : epic["stories"]) {
      auto s = date_of(story, "start_date"), e = date_of(story, "end_date");
      // A story counts only with both dates in the right order, the same condition under which
      // annotate_capacity spreads its effort.
      if (!s || !e || *e < *s) continue;
      if (!out) out = std::pair{s->month_of(), e->month_of()};
      out->first = std::min(out->first, s->month_of());
      out->second = std::max(out->second, e->month_of());
    }
  return out;
}

// The set removes repeats, so ids come back unique and ascending. Assignments known only by name
// are left out.
std::vector<std::int64_t> assigned_ids(const Json& plan) {
  std::set<std::int64_t> ids;
  for (const auto& epic : plan["epics"])
    for (const auto& story : epic["stories"])
      for (const auto& a : story["assignments"])
        if (a["employee_id"].is_number_integer()) ids.insert(a["employee_id"].get<std::int64_t>());
  return {ids.begin(), ids.end()};
}

// Works in two passes: the first sums the load of all stories, the second writes the warnings.
// They cannot be merged, because the warning of an early story depends on load that later stories
// add in the same month.
void annotate_capacity(Json& plan, const LoadData& load) {
  // The load the whole plan adds, per employee and month.
  std::map<std::pair<std::int64_t, core::Month>, double> added;
  for (const auto& epic : plan["epics"])
    for (const auto& story : epic["stories"]) {
      auto s = date_of(story, "start_date"), e = date_of(story, "end_date");
      const double effort = story_effort(story);
      const Json& assignments = story["assignments"];
      if (!s || !e || *e < *s || effort <= 0 || assignments.empty()) continue;
      double alloc_sum = 0.0, id_alloc_sum = 0.0;
      for (const auto& a : assignments) {
        const double alloc = number_of(a["allocation"], 100.0);
        alloc_sum += alloc;
        if (a["employee_id"].is_number_integer()) id_alloc_sum += alloc;
      }
      // id_alloc_sum is a divisor below, so a story whose identified people have a total
      // allocation of 0 is passed over.
      if (alloc_sum <= 0 || id_alloc_sum <= 0) continue;
      const auto months = months_between(*s, *e);
      // Effort is spread evenly over the months, then shared by allocation among the people with
      // an id. For example, 12 PD over two months is 6 a month, of which allocations of 100 and 50
      // take 4 and 2.
      const double per_month = effort / static_cast<double>(months.size());
      for (const auto& m : months)
        for (const auto& a : assignments)
          if (a["employee_id"].is_number_integer())
            added[{a["employee_id"].get<std::int64_t>(), m}] +=
                per_month * number_of(a["allocation"], 100.0) / id_alloc_sum;
    }

  for (auto& epic : plan["epics"])
    for (auto& story : epic["stories"]) {
      Json warnings = Json::array();
      auto s = date_of(story, "start_date"), e = date_of(story, "end_date");
      // Without two dates in order the list is empty: the story can still get a team pool warning,
      // but no overload warning.
      const auto months = s && e && !(*e < *s) ? months_between(*s, *e) : std::vector<core::Month>{};
      for (const auto& a : story["assignments"]) {
        const LoadData::const_iterator who =
            a["employee_id"].is_number_integer() ? load.find(a["employee_id"].get<std::int64_t>()) : load.end();
        // A person without an id and one missing from load are treated alike. With no name either,
        // nothing is reported.
        if (who == load.end()) {
          if (a["employee_name"].is_string())
            warnings.push_back(a["employee_name"].get<std::string>() + " is not in this scenario's team pool.");
          continue;
        }
        for (const auto& m : months) {
          auto cap = who->second.capacity.find(m);
          const double capacity = cap == who->second.capacity.end() ? 0.0 : cap->second;
          // A month without capacity has no percentage to compute and would divide by zero.
          if (capacity <= 0) continue;
          auto ex = who->second.existing.find(m);
          const double existing = ex == who->second.existing.end() ? 0.0 : ex->second;
          auto ad = added.find({who->first, m});
          const double add = ad == added.end() ? 0.0 : ad->second;
          // With 10 PD existing, 14 added and a capacity of 20, this gives 120 percent.
          const double pct = (existing + add) / capacity * 100.0;
          if (pct > 100.0) {
            warnings.push_back(who->second.name + " would be at " + printf_text("%.0f", pct) + "% of capacity in " +
                               month_key(m) + " (" + one_decimal(existing) + " existing + " + one_decimal(add) +
                               " proposed vs " + one_decimal(capacity) + " PD/month).");
            // Months run in ascending order, so each assignment reports its first overloaded month
            // and no later ones.
            break;
          }
        }
      }
      story["capacity_warnings"] = std::move(warnings);
    }
}

void annotate_budget(Json& plan, const Pricing& p) {
  double cost = 0.0, unassigned = 0.0;
  for (const auto& epic : plan["epics"])
    for (const auto& story : epic["stories"]) {
      const double pd = number_of(story["estimated_pd"]);
      // Effort is not derived from the dates here, unlike in story_effort, so a story without an
      // estimate adds no cost.
      if (pd <= 0) continue;
      std::vector<double> rates;
      std::set<std::int64_t> seen;
      for (const auto& a : story["assignments"]) {
        if (!a["employee_id"].is_number_integer()) continue;
        auto id = a["employee_id"].get<std::int64_t>();
        auto r = p.rates.find(id);
        // An employee counts once per story, and one without a known rate is left out. If nobody
        // remains, the story is priced at the default rate and its effort counts as unassigned.
        if (r != p.rates.end() && seen.insert(id).second) rates.push_back(r->second);
      }
      if (rates.empty()) {
        cost += pd * p.price_per_pd;
        unassigned += pd;
        continue;
      }
      // The effort is split evenly and allocation plays no part: 10 PD at rates of 800 and 1200
      // cost 5 × 800 + 5 × 1200 = 10000.
      for (double rate : rates) cost += pd / static_cast<double>(rates.size()) * rate;
    }
  cost = core::round_half_even(cost, 2);
  unassigned = core::round_half_even(unassigned, 2);
  Json& project = plan["project"];
  project["estimated_cost"] = cost;
  project["unassigned_pd"] = unassigned;
  // The old text must leave the list before the field is cleared, since the field is what
  // identifies it there. This lets the function run again on the same plan without piling up
  // warnings.
  if (project["budget_warning"].is_string()) {
    const std::string old = project["budget_warning"].get<std::string>();
    Json kept = Json::array();
    for (const auto& w : plan["warnings"])
      if (!(w.is_string() && w.get<std::string>() == old)) kept.push_back(w);
    plan["warnings"] = std::move(kept);
  }
  project["budget_warning"] = nullptr;
  // Half a cent of tolerance keeps floating-point residue from raising a warning. Without a budget
  // there is nothing to compare.
  if (!p.budget || cost - *p.budget <= 0.005) return;
  const double budget = *p.budget, over = cost - budget;
  std::string text = "Estimated cost " + p.currency + thousands(cost) + " exceeds the budget of " + p.currency +
                     thousands(budget) + " by " + p.currency + thousands(over);
  // The percentage is left out for a budget of 0, which would divide by zero.
  if (budget > 0) text += " (" + printf_text("%.0f", over / budget * 100.0) + " %)";
  if (unassigned > 0) text += ", incl. " + shortest(unassigned) + " unassigned PD at the default rate";
  text += ". Trim scope or re-staff in Review.";
  project["budget_warning"] = text;
  add_warning(plan, text);
}

// Rounding comes before grouping, so 12345.6 becomes "12346" and then "12,346".
std::string thousands(double v) { return group_thousands(printf_text("%.0f", v)); }
std::string one_decimal(double v) { return printf_text("%.1f", v); }
// %g keeps six significant digits, so 1234567 comes out as 1.23457e+06.
std::string shortest(double v) { return printf_text("%g", v); }
std::string two_decimals_thousands(double v) { return group_thousands(printf_text("%.2f", v)); }

}  // namespace agent::planner
