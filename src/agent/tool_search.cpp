/*
 * Decides which tool definitions go into a model request and ranks the catalogue for a search.
 * Client mode works through the chat history: search_catalog writes the names it found under
 * "loaded", loaded_tool_order reads them back from the stored result later, and
 * select_tools_for_turn then adds their definitions. Native mode sends the catalogue with the
 * non-core tools marked as deferred, and off mode sends it unmarked. The list of loaded tools is
 * worked out from the history each time, not stored here.
 */
#include "agent/tool_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "llm/ollama.h"
#include "llm/rules.h"
#include "tools/catalogue.h"
#include "tools/tool_settings.h"

namespace agent {

namespace {

constexpr std::size_t kDefaultResults = 5;
constexpr std::size_t kMaxResults = 10;
constexpr std::size_t kMoreNames = 5;
// Tokens shorter than this have to match exactly, so "id" does not match "identifier".
constexpr std::size_t kMinPrefix = 3;

constexpr std::string_view kNoMatchHint =
    "No tool matched. Try other words for the action or entity (tasks, epics, projects, employees, labels, notes, "
    "allocations, dependencies, dashboards, charts).";

const std::set<std::string, std::less<>>& stop_words() {
  // Compared before stemming, which is why "tool" and "tools" are both listed.
  static const std::set<std::string, std::less<>> s{
      "a",   "i",   "an",  "as",  "at",   "be",   "by",   "do",   "in",   "is",   "it",   "me",
      "my",  "of",  "on",  "or",  "to",   "us",   "we",   "all",  "and",  "are",  "for",  "the",
      "you", "from", "need", "that", "this", "tool", "want", "with", "tools", "please"};
  return s;
}

bool is_core(std::string_view name) {
  const auto& core = core_tools();
  return std::find(core.begin(), core.end(), name) != core.end();
}

// Accepts an entry wrapped in "function" as well as a bare one. The result refers into `entry`,
// which has to outlive it.
const Json& function_of(const Json& entry) {
  auto it = entry.find("function");
  return it != entry.end() && it->is_object() ? *it : entry;
}

std::string name_of(const Json& entry) {
  const Json& fn = function_of(entry);
  auto it = fn.find("name");
  return it != fn.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string text_at(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Brings related forms to one spelling, not to a real word: "create", "created", "creating" and
// "creation" all end as "creat". The first rule that fits wins and only one is applied, so longer
// endings stand before the shorter ones they contain, as "ations" before "ions" and "s".
std::string stem(std::string token) {
  struct Rule {
    std::string_view suffix, replacement;
  };
  static constexpr std::array<Rule, 9> kRules{{{"ations", "at"},
                                               {"ation", "at"},
                                               {"ies", "y"},
                                               {"ions", ""},
                                               {"ion", ""},
                                               {"ing", ""},
                                               {"ed", ""},
                                               {"es", ""},
                                               {"s", ""}}};
  for (const auto& r : kRules) {
    // At least three characters remain in front of the ending, so "used" is left alone.
    if (token.size() >= r.suffix.size() + 3 &&
        token.compare(token.size() - r.suffix.size(), r.suffix.size(), r.suffix) == 0) {
      token.resize(token.size() - r.suffix.size());
      token += r.replacement;
      break;
    }
  }
  if (token.size() > 4 && token.back() == 'e') token.pop_back();
  return token;
}

// Runs of ASCII letters and digits, lower-cased and stemmed; stop words dropped when asked.
std::vector<std::string> tokens(std::string_view text, bool drop_stop_words) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    if (cur.empty()) return;
    if (!drop_stop_words || !stop_words().count(cur)) out.push_back(stem(cur));
    cur.clear();
  };
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      cur.push_back(c);
    } else if (c >= 'A' && c <= 'Z') {
      cur.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      // Anything else, the underscore and non-ASCII bytes included, ends the token: "list_tasks"
      // gives "list" and "task".
      flush();
    }
  }
  flush();
  return out;
}

// The names and descriptions of a schema's properties, with those of array items and nested objects.
void parameter_text(const Json& schema, std::string& out, int depth = 0) {
  // The depth limit bounds the recursion; text nested deeper is left out of the search.
  if (!schema.is_object() || depth > 8) return;
  if (auto props = schema.find("properties"); props != schema.end() && props->is_object()) {
    for (const auto& [key, prop] : props->items()) {
      out += ' ';
      out += key;
      out += ' ';
      out += text_at(prop, "description");
      parameter_text(prop, out, depth + 1);
    }
  }
  if (auto items = schema.find("items"); items != schema.end()) parameter_text(*items, out, depth + 1);
}

// A prefix counts in either direction, which also evens out uneven stems: "notes" becomes "not"
// while "note" stays "note", and the two still match.
bool matches(const std::string& q, const std::string& t) {
  if (q == t) return true;
  if (q.size() >= kMinPrefix && t.size() >= q.size() && t.compare(0, q.size(), q) == 0) return true;
  return t.size() >= kMinPrefix && q.size() >= t.size() && q.compare(0, t.size(), t) == 0;
}

bool any_match(const std::string& q, const std::vector<std::string>& ts) {
  return std::any_of(ts.begin(), ts.end(), [&](const std::string& t) { return matches(q, t); });
}

std::size_t result_limit(const Json& limit) {
  if (!limit.is_number()) return kDefaultResults;
  double v = limit.get<double>();
  if (!std::isfinite(v)) return kDefaultResults;
  v = std::trunc(v);
  // Clamped before the cast, because converting a double outside the range of size_t is undefined.
  // 0 and -3 give 1, 2.9 gives 2 and 50 gives 10.
  if (v < 1) return 1;
  if (v > static_cast<double>(kMaxResults)) return kMaxResults;
  return static_cast<std::size_t>(v);
}

std::set<std::string, std::less<>> names_in(const Json& defs) {
  std::set<std::string, std::less<>> out;
  if (defs.is_array())
    for (const auto& d : defs) out.insert(name_of(d));
  return out;
}

}  // namespace

std::string_view mode_name(SearchMode m) {
  switch (m) {
    case SearchMode::Native:
      return "native";
    case SearchMode::Client:
      return "client";
    case SearchMode::Off:
      break;
  }
  return "off";
}

const std::vector<std::string>& core_tools() {
  static const std::vector<std::string> core{"search_entities",    "list_projects",          "list_tasks",
                                             "list_employees",     "get_project_summary",    "get_employee_utilization",
                                             "ask_user_choice",    "ask_user_text"};
  return core;
}

bool tool_search_enabled() { return tools::feature_enabled("tool_search"); }

SearchMode mode_for(std::string_view provider, std::string_view model) {
  if (!tool_search_enabled()) return SearchMode::Off;
  if (core::lower_ascii(core::trim(provider)) == "anthropic" && llm::anthropic_rules::supports_tool_search(model))
    return SearchMode::Native;
  return SearchMode::Client;
}

// Names are collected in the order they first appear, so a growing history only adds at the end
// and the tools sent earlier keep their places. A tool counts as loaded if the assistant called it
// or a search result listed it under "loaded"; names under "more" do not count.
std::vector<std::string> loaded_tool_order(const Json& history) {
  std::vector<std::string> out;
  auto add = [&](const std::string& name) {
    if (!name.empty() && name != kSearchToolName && std::find(out.begin(), out.end(), name) == out.end())
      out.push_back(name);
  };
  if (!history.is_array()) return out;
  for (const auto& m : history) {
    if (!m.is_object()) continue;
    const std::string role = text_at(m, "role");
    if (role == "assistant") {
      auto calls = m.find("tool_calls");
      if (calls == m.end() || !calls->is_array()) continue;
      for (const auto& c : *calls) {
        if (!c.is_object()) continue;
        std::string name = text_at(function_of(c), "name");
        if (name.empty()) name = text_at(c, "name");
        add(name);
      }
    } else if (role == "tool") {
      auto content = m.find("content");
      if (content == m.end()) continue;
      // A tool message may hold its result as JSON text or as a parsed value; text that does not
      // parse fails the object test below and is skipped.
      Json body = content->is_string() ? core::parse_json(content->get<std::string>()) : *content;
      if (!body.is_object() || text_at(body, "tool") != kSearchToolName) continue;
      auto loaded = body.find("loaded");
      if (loaded == body.end() || !loaded->is_array()) continue;
      for (const auto& n : *loaded)
        if (n.is_string()) add(n.get<std::string>());
    }
  }
  return out;
}

std::vector<std::string> loadable_tool_names(const std::set<std::string, std::less<>>& disabled,
                                             const std::vector<std::string>& loaded) {
  std::vector<std::string> out;
  for (const auto& t : tools::catalogue()) {
    if (is_core(t.name) || t.name == kSearchToolName || disabled.count(t.name)) continue;
    if (std::find(loaded.begin(), loaded.end(), t.name) != loaded.end()) continue;
    out.emplace_back(t.name);
  }
  return out;
}

// Only client mode reads `history`. A disabled tool is left out in each mode, even if it was
// loaded earlier.
Json select_tools_for_turn(std::string_view /*provider*/, std::string_view /*model*/, const Json& history,
                           const std::set<std::string, std::less<>>& disabled, SearchMode mode) {
  const Json& defs = tools::definitions();
  Json out = Json::array();
  if (mode == SearchMode::Client) {
    std::set<std::string, std::less<>> included;
    for (const auto& d : defs) {
      const std::string name = name_of(d);
      if (disabled.count(name) || !(is_core(name) || name == kSearchToolName)) continue;
      out.push_back(d);
      included.insert(name);
    }
    for (const auto& name : loaded_tool_order(history)) {
      if (included.count(name) || disabled.count(name)) continue;
      auto it = std::find_if(defs.begin(), defs.end(), [&](const Json& d) { return name_of(d) == name; });
      // The history can hold a name the catalogue lacks, such as one the model made up, and there
      // is no definition to send for it.
      if (it == defs.end()) continue;
      out.push_back(*it);
      included.insert(name);
    }
    return out;
  }
  for (const auto& d : defs) {
    const std::string name = name_of(d);
    if (name == kSearchToolName || disabled.count(name)) continue;
    if (mode == SearchMode::Native && !is_core(name)) {
      // The shared definitions are const, so the mark goes on a copy.
      Json copy = d;
      copy["defer_loading"] = true;
      out.push_back(std::move(copy));
    } else {
      out.push_back(d);
    }
  }
  return out;
}

// Each query token scores once, at the best place it matches: 3 in the name, 1 more if it matches
// the name's first word, 2 in the description, 1 in the parameters. For "create task" a tool named
// create_task gets 4 + 3 = 7. Equal scores go to the name with fewer words the query did not ask
// for, so a create_task_note, also at 7, would come after it. An empty query, or one of stop words
// only, scores nothing and returns the hint.
Json search_catalog(std::string_view query, const Json& definitions, const Json& limit) {
  const std::size_t n = result_limit(limit);
  const auto query_tokens = tokens(query, true);
  struct Hit {
    std::size_t order;
    int score;
    int unmatched;
  };
  std::vector<Hit> hits;
  if (definitions.is_array()) {
    for (std::size_t i = 0; i < definitions.size(); ++i) {
      const Json& fn = function_of(definitions[i]);
      const auto name_tokens = tokens(text_at(fn, "name"), false);
      const auto desc_tokens = tokens(text_at(fn, "description"), false);
      std::string params;
      if (auto p = fn.find("parameters"); p != fn.end()) parameter_text(*p, params);
      const auto param_tokens = tokens(params, false);
      int score = 0;
      for (const auto& q : query_tokens) {
        if (any_match(q, name_tokens)) {
          score += 3;
          if (!name_tokens.empty() && matches(q, name_tokens.front())) score += 1;
        } else if (any_match(q, desc_tokens)) {
          score += 2;
        } else if (any_match(q, param_tokens)) {
          score += 1;
        }
      }
      if (score <= 0) continue;
      int unmatched = 0;
      for (const auto& t : name_tokens)
        if (std::none_of(query_tokens.begin(), query_tokens.end(), [&](const std::string& q) { return matches(q, t); }))
          ++unmatched;
      hits.push_back({i, score, unmatched});
    }
  }
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.unmatched != b.unmatched) return a.unmatched < b.unmatched;
    // The catalogue position settles what is still tied, so the same query gives the same ranking.
    return a.order < b.order;
  });
  Json loaded = Json::array(), found = Json::array(), more = Json::array();
  // With the default limit of 5, hits 1 to 5 go into "loaded" and "tools", hits 6 to 10 appear in
  // "more" by name only, and the rest are dropped.
  for (std::size_t k = 0; k < hits.size() && k < n + kMoreNames; ++k) {
    const Json& fn = function_of(definitions[hits[k].order]);
    const std::string name = text_at(fn, "name");
    if (k < n) {
      loaded.push_back(name);
      found.push_back(Json{{"name", name}, {"description", llm::ollama::first_sentence(text_at(fn, "description"))}});
    } else {
      more.push_back(name);
    }
  }
  Json out{{"tool", kSearchToolName}, {"loaded", std::move(loaded)}, {"tools", std::move(found)}, {"more", std::move(more)}};
  if (hits.empty()) out["hint"] = kNoMatchHint;
  return out;
}

Json widen_to_full_catalog(const Json& current, const std::set<std::string, std::less<>>& disabled) {
  // The entries already there keep their content and place, and missing tools are appended in the
  // order of the definitions. A value that is not an array counts as an empty list.
  Json out = current.is_array() ? current : Json::array();
  auto have = names_in(out);
  for (const auto& d : tools::definitions()) {
    const std::string name = name_of(d);
    if (have.count(name) || disabled.count(name)) continue;
    out.push_back(d);
    have.insert(name);
  }
  return out;
}

}  // namespace agent
