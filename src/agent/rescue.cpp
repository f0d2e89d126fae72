/*
 * Pulls JSON objects out of model prose and decides for each whether it is a call to run, a
 * failure to report to the model, or text to ignore. scan_text_for_tool_calls gathers the fenced
 * candidates, then the tagged ones, and takes them one by one through parsing, name lookup, the
 * disabled and offered checks, the placeholder check and the removal of repeats. Accepted calls
 * therefore come out fenced first, whatever their order in the text. build_rescue_correction words
 * the rejections and relies on how the scan fills `detail` for each reason.
 */
#include "agent/rescue.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>

#include "agent/tool_search.h"
#include "core/text.h"
#include "tools/arguments.h"

namespace agent {

namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kOpenTag = "<tool_call>";
constexpr std::string_view kCloseTag = "</tool_call>";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

struct Candidate {
  std::string text;
  bool tagged;
};

// ``` [json] [white space] {…} [white space] ``` — the object runs to the last "}" before the
// next fence and holds no fence itself.
void fenced(std::string_view text, std::vector<Candidate>& out) {
  std::size_t p = text.find(kFence);
  while (p != std::string_view::npos) {
    std::size_t i = p + kFence.size();
    if (text.substr(i, 4) == "json") i += 4;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i < text.size() && text[i] == '{') {
      const std::size_t close = text.find(kFence, i);
      // No fence follows the brace, so neither this block nor a later one could be closed.
      if (close == std::string_view::npos) return;
      std::size_t end = close;
      while (end > i && is_space(text[end - 1])) --end;
      if (end > i && text[end - 1] == '}') {
        out.push_back({std::string(text.substr(i, end - i)), false});
        // Resumes after the closing fence, which would otherwise be read as the opening of a new
        // block.
        p = text.find(kFence, close + kFence.size());
        continue;
      }
    }
    // One character on rather than three: in a run of four backticks the first match is followed
    // by another backtick, and only the second match has the brace or "json" after it.
    p = text.find(kFence, p + 1);
  }
}

void tagged(std::string_view text, std::vector<Candidate>& out) {
  std::size_t p = text.find(kOpenTag);
  while (p != std::string_view::npos) {
    const std::size_t start = p + kOpenTag.size();
    const std::size_t end = text.find(kCloseTag, start);
    // With no closing tag from here on, later opening tags have none either, so the scan ends and
    // the unfinished block yields no candidate.
    if (end == std::string_view::npos) return;
    out.push_back({std::string(text.substr(start, end - start)), true});
    p = text.find(kOpenTag, end + kCloseTag.size());
  }
}

// One capital letter, then at least four capitals, digits or underscores (TASK_ID).
bool is_placeholder(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if (s.size() < 5 || !is_upper(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) { return is_upper(c) || (c >= '0' && c <= '9') || c == '_'; });
}

// A lower-case letter, lower-case letters or digits, then one or more "_" + lower-case letters or digits.
bool is_snake_case(std::string_view s) {
  if (s.empty() || !(s[0] >= 'a' && s[0] <= 'z')) return false;
  bool group = false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '_') {
      // Each underscore needs a letter or digit after it, so "list_" and "list__tasks" fail;
      // "list" fails at the end because no group was seen.
      if (i + 1 >= s.size() || !is_lower_or_digit(s[i + 1])) return false;
      group = true;
    } else if (!is_lower_or_digit(s[i])) {
      return false;
    }
  }
  return group;
}

bool contains(const std::vector<std::string>& v, std::string_view s) { return std::find(v.begin(), v.end(), s) != v.end(); }

std::string first_part(std::string_view name) { return std::string(name.substr(0, name.find('_'))); }

// The verbs that undo `verb`: with "un"/"re" put in front or taken away.
bool inverse_verb(const std::string& verb, const std::string& other) {
  // Tried in both directions, so "assign" and "unassign" are inverses of each other. The test goes
  // by spelling alone, which makes "move" and "remove" a pair too.
  for (std::string_view pre : {"un", "re"}) {
    if (other == std::string(pre) + verb) return true;
    if (verb.size() > pre.size() && verb.compare(0, pre.size(), pre) == 0 && other == verb.substr(pre.size()))
      return true;
  }
  return false;
}

// An exact pool name comes back alone, and build_rescue_correction reads a single suggestion equal
// to the name as "exists but is not loaded". Otherwise names with the opposite verb are removed
// first, because "unassign_task" contains "assign_task" and would be suggested for it. The sort
// makes the three names kept independent of the pool's order.
std::vector<std::string> suggestions(const std::string& name, const std::vector<std::string>& pool) {
  if (contains(pool, name)) return {name};
  const std::string lowered = core::lower_ascii(name);
  const std::string verb = first_part(lowered);
  std::vector<std::string> eligible;
  for (const auto& p : pool)
    if (!inverse_verb(verb, first_part(core::lower_ascii(p)))) eligible.push_back(p);
  std::sort(eligible.begin(), eligible.end());
  std::vector<std::string> out;
  for (const auto& p : eligible) {
    const std::string lp = core::lower_ascii(p);
    if (lp.find(lowered) != std::string::npos || lowered.find(lp) != std::string::npos) out.push_back(p);
    if (out.size() == 3) break;
  }
  if (!out.empty()) return out;
  return tools::close_matches(lowered, eligible, 3, 0.6);
}

std::string call_id() {
  // One generator per thread, seeded on that thread's first call, so concurrent scans share no
  // state and need no lock.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "call_rescue_";
  std::uniform_int_distribution<int> digit(0, 15);
  for (int i = 0; i < 12; ++i) id.push_back(kHex[digit(gen)]);
  return id;
}

// nlohmann::json keeps object keys sorted, so the round trip gives {"b":1,"a":2} and {"a":2,"b":1}
// the same text.
std::string sorted_dump(const Json& v) { return nlohmann::json::parse(v.dump()).dump(); }

}  // namespace

RescueScan scan_text_for_tool_calls(std::string_view text, const std::vector<std::string>& offered,
                                    const std::optional<std::vector<std::string>>& catalogue,
                                    const std::set<std::string, std::less<>>& disabled) {
  std::vector<Candidate> candidates;
  fenced(text, candidates);
  tagged(text, candidates);

  std::vector<std::string> pool;
  // Disabled names never enter the pool, so they are never suggested.
  auto add_pool = [&](const std::string& n) {
    if (!disabled.count(n) && !contains(pool, n)) pool.push_back(n);
  };
  for (const auto& n : offered) add_pool(n);
  if (catalogue)
    for (const auto& n : *catalogue) add_pool(n);

  RescueScan scan;
  scan.calls = Json::array();
  std::vector<std::string> seen_calls;
  auto reject = [&](RescueRejection r) {
    if (std::find(scan.rejected.begin(), scan.rejected.end(), r) == scan.rejected.end())
      scan.rejected.push_back(std::move(r));
  };

  for (const auto& c : candidates) {
    Json obj = core::parse_json(c.text);
    if (obj.is_discarded() || !obj.is_object()) {
      // A fenced block that is not a JSON object is taken for ordinary code and passed over; the
      // tag states an intent to call, so there the failure is reported.
      if (c.tagged) reject({"invalid_json", std::nullopt, {}});
      continue;
    }
    const Json* raw_name = nullptr;
    // "tool" wins over "name" unless it is null or an empty string. Any other value that is not a
    // string is still picked here and then ends the candidate below, without a look at "name".
    if (auto t = obj.find("tool"); t != obj.end() && !(t->is_string() && t->get_ref<const std::string&>().empty()) &&
                                   !t->is_null())
      raw_name = &*t;
    else if (auto n = obj.find("name"); n != obj.end())
      raw_name = &*n;
    if (!raw_name || !raw_name->is_string() || raw_name->get_ref<const std::string&>().empty()) continue;
    const std::string name = raw_name->get<std::string>();

    Json args;
    if (auto p = obj.find("parameters"); p != obj.end()) {
      args = *p;
    } else if (auto a = obj.find("arguments"); a != obj.end()) {
      args = *a;
    } else {
      args = Json::object();
      for (const auto& [k, v] : obj.items())
        if (k != "tool" && k != "name") args[k] = v;
    }
    if (!args.is_object()) args = Json::object();
    std::vector<std::string> placeholders;
    for (const auto& [k, v] : args.items())
      if (is_placeholder(v)) placeholders.push_back(k + "=" + v.get<std::string>());

    const bool is_offered = contains(offered, name);
    const auto suggested = is_offered ? std::vector<std::string>{} : suggestions(name, pool);
    const bool known = is_offered || disabled.count(name) || contains(pool, name);
    // Decides whether the object was meant as a call. A fenced {"name": "Apollo", "status":
    // "open"} has none of the marks and draws no rejection, while a bare "name" counts once it is
    // snake case and known or close to a known tool. An offered name goes on without this test.
    const bool intent = c.tagged || obj.contains("tool") || obj.contains("parameters") || obj.contains("arguments") ||
                        (is_snake_case(name) && (known || !suggested.empty()));

    // Comes before the offered check, so a disabled tool is not rescued even if the request
    // offered it.
    if (disabled.count(name)) {
      if (intent) reject({"disabled_tool", name, {}});
      continue;
    }
    if (!is_offered) {
      if (!intent) continue;
      reject({"unknown_tool", name, suggested});
      // The tool exists but is not loaded; reporting its placeholders as well lets one correction
      // cover both problems.
      if (contains(pool, name) && !placeholders.empty()) reject({"placeholder_argument", name, placeholders});
      continue;
    }
    if (!placeholders.empty()) {
      reject({"placeholder_argument", name, placeholders});
      continue;
    }
    // The key has to be built before `args` is moved below. The same call written twice, say once
    // fenced and once tagged, or with its keys in another order, is kept once.
    const std::string key = name + "\n" + sorted_dump(args);
    if (contains(seen_calls, key)) continue;
    seen_calls.push_back(key);
    Json fn = Json::object();
    fn["name"] = name;
    fn["arguments"] = std::move(args);
    fn["index"] = static_cast<std::int64_t>(scan.calls.size());
    fn["id"] = call_id();
    Json entry = Json::object();
    entry["function"] = std::move(fn);
    scan.calls.push_back(std::move(entry));
  }
  return scan;
}

std::string build_rescue_correction(const std::vector<RescueRejection>& rejected,
                                    const std::vector<std::string>& offered) {
  const bool can_search = contains(offered, kSearchToolName);
  const bool can_find = contains(offered, "search_entities");
  std::vector<std::string> lines{"Your previous reply described tool calls, but none of them ran:"};
  for (const auto& r : rejected) {
    const std::string name = r.name.value_or("");
    if (r.reason == "disabled_tool") {
      lines.push_back("- `" + name + "` is disabled in Settings — answer without it.");
    } else if (r.reason == "unknown_tool") {
      // Such a tool needs loading, not another name; searching is proposed only if the search tool
      // is itself in the request.
      if (r.detail.size() == 1 && r.detail[0] == name) {
        lines.push_back("- `" + name + "` is not loaded — " +
                        (can_search ? std::string("call `search_tools` to load it, then call it.")
                                    : std::string("it is not available.")));
        continue;
      }
      // For `list_task` with `list_tasks` offered, the pieces join to: - `list_task` is not a tool
      // (did you mean `list_tasks`?). The loading advice goes inside the brackets when a suggested
      // tool is missing from the request.
      std::string line = "- `" + name + "` is not a tool";
      if (!r.detail.empty()) {
        line += " (did you mean ";
        for (std::size_t i = 0; i < r.detail.size(); ++i) line += (i ? ", `" : "`") + r.detail[i] + "`";
        line += "?";
        const bool unloaded = std::any_of(r.detail.begin(), r.detail.end(),
                                          [&](const std::string& s) { return !contains(offered, s); });
        if (can_search && unloaded) line += " — load it with `search_tools` first";
        line += ")";
      }
      lines.push_back(line + ".");
    } else if (r.reason == "placeholder_argument") {
      for (const auto& pair : r.detail) {
        const auto eq = pair.find('=');
        const std::string key = pair.substr(0, eq), value = eq == std::string::npos ? "" : pair.substr(eq + 1);
        lines.push_back("- `" + key + "` = `" + value + "` is a placeholder, not a real id" +
                        (can_find ? " — call `search_entities` first and use the id it returns" : "") + ".");
      }
    } else if (r.reason == "invalid_json") {
      lines.push_back("- A `<tool_call>` block was not valid JSON.");
    }
  }
  lines.push_back(
      "Call the tools now with real values, or answer without tools if none are needed. Do not describe steps you "
      "have not executed.");
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

}  // namespace agent
