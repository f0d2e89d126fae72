/*
 * Turns an id, a name or the word "me" into one Match of a scenario, or into the rows a loose name
 * search finds. Names pass through normalise_name and then staged, which loosens the search step
 * by step. resolve narrows the rows to one or throws with the candidates, while fuzzy_search hands
 * them back as they are. resolve_employee reads the JSON id through employee_reference first, so
 * "me" is settled before a name is looked at.
 */
#include "tools/resolve.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "model/settings.h"
#include "tools/catalogue.h"
#include "tools/envelope.h"

namespace tools {

namespace {

constexpr std::size_t kResolveLimit = 9;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (blank(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Letters, digits and underscore of any script: every byte of a non-ASCII character counts.
bool word_byte(unsigned char c) { return c >= 0x80 || std::isalnum(c) || c == '_'; }

// Only the ends are stripped: "(urgent)" gives "urgent", "R&D" stays whole and "-" becomes empty.
std::string strip_non_word(std::string_view w) {
  while (!w.empty() && !word_byte(static_cast<unsigned char>(w.front()))) w.remove_prefix(1);
  while (!w.empty() && !word_byte(static_cast<unsigned char>(w.back()))) w.remove_suffix(1);
  return std::string(w);
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é" (C3 A9) counts as one.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A later stage runs only if the one before found nothing, so loose hits never mix with closer
// ones. The name must already be normalised and not empty, as both callers ensure.
std::vector<Match> staged(db::Session& s, Kind kind, std::int64_t scenario_id, const std::string& name, std::size_t limit,
                          std::optional<std::int64_t> project_id) {
  namespace nm = model::name_match;
  auto found = nm::containing_all(s, kind, scenario_id, {name}, limit, project_id);
  if (!found.empty()) return found;
  const auto ws = words(name);
  // A single word ends here: the every-word search would only repeat the query just made.
  if (ws.size() < 2) return {};
  found = nm::containing_all(s, kind, scenario_id, ws, limit, project_id);
  if (!found.empty()) return found;
  std::vector<std::string> stripped;
  for (const auto& w : ws) {
    std::string x = strip_non_word(w);
    // "Fix - a login" leaves "Fix" and "login": "-" strips to nothing and "a" is one character.
    if (code_points(x) >= 2) stripped.push_back(std::move(x));
  }
  if (stripped.size() < 2) return {};
  return nm::containing_all(s, kind, scenario_id, stripped, limit, project_id);
}

}  // namespace

std::string normalise_name(std::string_view name) {
  std::string_view t = trim_blanks(name);
  if (t.starts_with('@')) t = trim_blanks(t.substr(1));
  std::string out;
  bool gap = false;
  for (char c : t) {
    if (blank(c)) {
      gap = true;
      continue;
    }
    // A run of blanks is held as a flag and written as one space before the next character, so "@
    // Ann   Lee" gives "Ann Lee".
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

std::vector<Match> fuzzy_search(db::Session& s, Kind kind, std::int64_t scenario_id, std::string_view text,
                                std::size_t limit, std::optional<std::int64_t> project_id) {
  const std::string name = normalise_name(text);
  if (name.empty()) return {};
  return staged(s, kind, scenario_id, name, limit, project_id);
}

std::string_view ambiguity_argument(Kind kind) {
  switch (kind) {
    case Kind::Project: return "project_name";
    case Kind::Employee: return "employee_name";
    case Kind::Task: return "task_name";
    case Kind::Epic: return "epic_name";
    case Kind::Label: return "label_name";
  }
  return "name";
}

std::optional<Match> resolve(db::Session& s, Kind kind, std::int64_t scenario_id, std::optional<std::int64_t> id,
                             const std::optional<std::string>& name, std::optional<std::int64_t> project_id) {
  // A non-zero id settles the result alone: if by_id finds nothing, the name is not tried.
  if (id && *id != 0) return model::name_match::by_id(s, kind, scenario_id, *id, project_id);
  if (!name) return std::nullopt;
  const std::string query = normalise_name(*name);
  if (query.empty()) return std::nullopt;
  auto found = staged(s, kind, scenario_id, query, kResolveLimit, project_id);
  if (found.empty()) return std::nullopt;
  if (found.size() == 1) return found.front();
  // With several rows, the first whose name equals the query wins, so "api" picks "API" over "API
  // docs". Only A to Z are folded; accented letters must match byte for byte.
  for (const auto& m : found)
    if (ascii_iequal(m.name, query)) return m;
  std::vector<Candidate> candidates;
  for (const auto& m : found) candidates.push_back({m.id, m.name, m.meta});
  throw MultipleMatchError(std::string(ambiguity_argument(kind)), query, std::move(candidates));
}

EmployeeRef employee_reference(db::Session& s, const Json& value) {
  if (value.is_number_integer()) return {value.get<std::int64_t>(), false};
  // Fractions, booleans, null, arrays and objects give an empty reference, so resolve_employee
  // falls back to the name.
  if (!value.is_string()) return {};
  const std::string text(trim_blanks(value.get_ref<const std::string&>()));
  if (text.empty()) return {};
  if (ascii_iequal(text, "me")) {
    auto v = model::settings::value(s, "default_employee_id");
    std::string stored = v && !v->is_null() ? std::string(trim_blanks(v->as_text())) : std::string();
    std::int64_t id = 0;
    bool digits = !stored.empty();
    for (char c : stored) digits = digits && c >= '0' && c <= '9';
    // The digit test comes first, so stoll never sees other text; a stored 0 counts as no default.
    if (!digits || (id = std::stoll(stored)) == 0)
      throw ToolError(
          "No default resource is set, so 'me' cannot be resolved. Do not retry with 'me': pass a numeric employee_id "
          "from list_employees, or ask the user which resource they mean.",
          code::kValidation);
    return {id, true};
  }
  // Eighteen digits stay below the int64 limit of about 9.2e18, so stoll below cannot overflow. A
  // sign is not a digit, so "-5" is refused.
  bool digits = text.size() <= 18;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (!digits)
    throw ToolError("Invalid employee_id '" + text + "': pass a numeric ID, or 'me' for the default employee.",
                    code::kValidation);
  return {std::stoll(text), false};
}

std::optional<Match> resolve_employee(db::Session& s, std::int64_t scenario_id, const Json& id,
                                      const std::optional<std::string>& name) {
  EmployeeRef ref = employee_reference(s, id);
  // employee_reference sets me only together with an id, so ref.id can be dereferenced.
  if (ref.me) return model::name_match::by_id(s, Kind::Employee, scenario_id, *ref.id);
  return resolve(s, Kind::Employee, scenario_id, ref.id, name);
}

std::string missing_reference_message(std::string_view entity) {
  const std::string e(entity);
  return "Missing required argument: " + e + " reference is required (pass " + e + "_id or " + e +
         "_name). This tool operates on a single " + e + "; it does not accept employee- or label-based filters.";
}

}  // namespace tools
