/*
 * Judges an assistant's answer in two ways that share no mutable state. The chart pass is pure
 * text work: tokens are deleted, the rest is split into paragraphs and sentences, offending
 * sentences are dropped and the remainder is joined again. The critique gathers the last user
 * question and the tool results after it, puts them with the answer into a prompt, calls the model
 * and parses its JSON verdict. A rejecting verdict must still pass a guard that compares its
 * wording with the tool results. Whatever goes wrong on that path ends in a verdict with ok set,
 * so the answer stands.
 */
#include "agent/critique.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/text.h"
#include "llm/dispatch.h"
#include "llm/types.h"

namespace agent {

namespace {

const core::log::Logger kLog("agent.critique");

constexpr std::size_t kAnswerLimit = 4000;
// Compared with a count of code points, not bytes, in cut_result.
constexpr std::size_t kToolResultLimit = 2000;
constexpr std::size_t kQuestionLimit = 2000;
constexpr std::size_t kIssuesLimit = 500;
constexpr double kCritiqueTemperature = 0.1;

// The same seven names are spelled out in kCritiquePrompt; change both together, or the model will
// judge chart wording by another list than is_chart_tool.
constexpr std::array<std::string_view, 7> kChartTools = {
    "render_chart",         "get_risk_dashboard",      "get_project_summary",      "get_schedule_health",
    "get_employee_summary", "get_allocation_overview", "get_employee_utilization",
};

// Searched as plain substrings of lower-cased text, so entries must be lower-case. The longer
// forms matter beside "not found": each phrase is looked up in both texts, so a revision with "was
// not found" is caught even if the answer had a bare "not found".
constexpr std::array<std::string_view, 9> kContradictionPhrases = {
    "not found",         "(missing)",      "were not found", "was not found", "could not be found",
    "does not exist",    "do not exist",   "not applied",    "failed to",
};

// Offers to draw a chart keep their sentence. Written lower-case, words separated by one blank.
constexpr std::array<std::string_view, 12> kOfferPhrases = {
    "would you like", "want me to",      "should i",         "shall i",
    "let me know if", "i can show",      "i can render",     "i can create",
    "i can generate", "here's where you would", "heres where you would", "here where you would",
};

// Matched case-sensitively; "[chart]" is not removed as a token, though its sentence still counts
// as speaking of a chart.
constexpr std::string_view kChartToken = "[CHART]";

// Bytes from 0x80 up count as word characters, so a UTF-8 letter touching a phrase prevents a
// match. The cast is needed because std::isalnum is undefined for negative char values.
bool is_word_byte(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) || c == '_';
}

// Lower-cased, white-space runs as one blank, typographic apostrophes as "'".
std::string fold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool blank = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The three bytes are U+2019 in UTF-8. Two are skipped here and the third by the loop's own
    // increment. Without this, "here’s where you would" would miss its entry in kOfferPhrases.
    if (s.compare(i, 3, "\xE2\x80\x99") == 0) {
      out += '\'';
      i += 2;
      blank = false;
      continue;
    }
    char c = s[i];
    if (core::is_space(c)) {
      if (!blank) out += ' ';
      blank = true;
      continue;
    }
    blank = false;
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

// Whether the folded text holds the phrase with a word boundary on both sides.
bool has_words(std::string_view folded, std::string_view phrase) {
  // A hit that fails the boundary test does not end the search: in "flowchart, chart" the first
  // "chart" has a letter on its left, and the second one matches. The phrase must not be empty,
  // since front() and back() are read.
  for (std::size_t at = folded.find(phrase); at != std::string_view::npos; at = folded.find(phrase, at + 1)) {
    bool left = at == 0 || !is_word_byte(folded[at - 1]) || !is_word_byte(phrase.front());
    std::size_t end = at + phrase.size();
    bool right = end == folded.size() || !is_word_byte(folded[end]) || !is_word_byte(phrase.back());
    if (left && right) return true;
  }
  return false;
}

// The plural needs its own lookup because the word boundary rejects "chart" inside "charts".
// "charting" and "flowchart" match neither.
bool speaks_of_chart(std::string_view folded) { return has_words(folded, "chart") || has_words(folded, "charts"); }

bool is_offer(std::string_view folded) {
  return std::any_of(kOfferPhrases.begin(), kOfferPhrases.end(), [&](auto p) { return has_words(folded, p); });
}

std::string remove_chart_tokens(std::string_view text) {
  // For example "[CH[CHART]ART]" first becomes "[CHART]" and then nothing. Every pass shortens the
  // text, so the loop ends.
  std::string out(text);
  // Repeated, so that a token formed by removing an inner one goes too.
  for (std::size_t at = out.find(kChartToken); at != std::string::npos; at = out.find(kChartToken))
    out.erase(at, kChartToken.size());
  return out;
}

// Paragraphs at runs of two or more line feeds.
std::vector<std::string_view> paragraphs(std::string_view text) {
  // The views point into the caller's text, which must outlive them. A single line feed stays
  // inside its paragraph, and the last piece is added even when empty, so the result has at least
  // one element.
  std::vector<std::string_view> out;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back(text.substr(start, i - start));
      while (i < text.size() && text[i] == '\n') ++i;
      start = i;
      continue;
    }
    ++i;
  }
  out.push_back(text.substr(start));
  return out;
}

// Sentences end after ".", "!" or "?" followed by white space (the white space is the cut).
std::vector<std::string_view> sentences(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t start = 0, i = 0;
  while (i < p.size()) {
    char c = p[i];
    // The white-space condition keeps "3.5" whole and lets "Wait... ok" split only after the third
    // dot.
    if ((c == '.' || c == '!' || c == '?') && i + 1 < p.size() && core::is_space(p[i + 1])) {
      out.push_back(p.substr(start, i + 1 - start));
      i += 1;
      while (i < p.size() && core::is_space(p[i])) ++i;
      start = i;
      continue;
    }
    ++i;
  }
  // Catches a last sentence with nothing after its punctuation, or with none at all. When trailing
  // white space was consumed, start equals the size and no empty piece is added.
  if (start < p.size()) out.push_back(p.substr(start));
  return out;
}

std::string message_text(const Json& m) {
  auto c = m.find("content");
  if (c == m.end()) return {};
  if (c->is_string()) return c->get<std::string>();
  if (c->is_array()) {  // content parts
    std::string out;
    for (const auto& part : *c)
      if (part.is_object() && part.contains("text") && part["text"].is_string()) out += part["text"].get<std::string>();
    return out;
  }
  return {};
}

std::string role_of(const Json& m) {
  auto r = m.find("role");
  return r != m.end() && r->is_string() ? r->get<std::string>() : std::string();
}

bool is_ephemeral(const Json& m) {
  auto e = m.find("ephemeral");
  return e != m.end() && e->is_boolean() && e->get<bool>();
}

// Accepts both {"function": {"name": ...}} and a flat {"name": ...}. The flat name is also tried
// when the nested one is missing or not a string; an empty result means no usable name.
std::string call_name(const Json& call) {
  if (!call.is_object()) return {};
  if (auto fn = call.find("function"); fn != call.end() && fn->is_object()) {
    auto n = fn->find("name");
    if (n != fn->end() && n->is_string()) return n->get<std::string>();
  }
  auto n = call.find("name");
  return n != call.end() && n->is_string() ? n->get<std::string>() : std::string();
}

std::optional<Json> parse_object(std::string_view text) {
  Json j = core::parse_json(text);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// Only the JSON boolean true counts; the string "true" or the number 1 does not.
bool success_true(const Json& obj) {
  auto s = obj.find("success");
  return s != obj.end() && s->is_boolean() && s->get<bool>();
}

// Success is tested before "error", so an object holding both is reported as a success. It must
// see the uncut result, because a cut object no longer parses.
std::string envelope_kind(std::string_view result) {
  auto obj = parse_object(result);
  if (!obj) return "unknown";
  if (success_true(*obj)) return "success: true";
  if (obj->contains("error")) return "error";
  return "unknown";
}

// A result of 2500 code points ends in "500 more chars" plus its envelope kind, which tells the
// model the outcome even if the deciding key was cut off. result_succeeded searches for the start
// of this marker, so the two spellings must agree.
std::string cut_result(std::string_view result) {
  std::size_t n = core::code_points(result);
  if (n <= kToolResultLimit) return std::string(result);
  return std::string(core::cut(result, kToolResultLimit)) + " …[truncated, " + std::to_string(n - kToolResultLimit) +
         " more chars; envelope: " + envelope_kind(result) + "]";
}

// Takes text already passed through cut_result. The marker is removed first; an uncut object then
// parses and its success field decides. A cut object does not parse, so only its opening
// characters are left as evidence, and they must match this exact spelling.
bool result_succeeded(std::string_view shown) {
  std::string_view head = shown.substr(0, std::min(shown.size(), shown.find(" …[truncated")));
  if (auto obj = parse_object(head)) return success_true(*obj);
  return core::trim(head).starts_with(R"({"success": true)");
}

// The two lists are not paired by index: calls without a name and blank results are left out, each
// from its own list.
struct Evidence {
  std::string question;
  std::vector<std::string> tools;
  std::vector<std::string> results;  // each already cut
};

std::optional<Evidence> gather_evidence(const Json& history) {
  if (!history.is_array()) return std::nullopt;
  std::optional<std::size_t> last_user;
  // Ephemeral user messages are passed over, so one placed in mid-turn does not hide the tool
  // results before it. The decrement inside the condition lets the unsigned index stop cleanly at
  // zero.
  for (std::size_t i = history.size(); i-- > 0;) {
    const Json& m = history[i];
    if (m.is_object() && role_of(m) == "user" && !is_ephemeral(m)) {
      last_user = i;
      break;
    }
  }
  if (!last_user) return std::nullopt;
  Evidence ev;
  ev.question = message_text(history[*last_user]);
  for (std::size_t i = *last_user + 1; i < history.size(); ++i) {
    const Json& m = history[i];
    if (!m.is_object()) continue;
    std::string role = role_of(m);
    if (role == "assistant") {
      if (auto calls = m.find("tool_calls"); calls != m.end() && calls->is_array())
        for (const auto& c : *calls)
          if (auto name = call_name(c); !name.empty()) ev.tools.push_back(std::move(name));
    } else if (role == "tool") {
      std::string text = message_text(m);
      if (!core::is_blank(text)) ev.results.push_back(cut_result(text));
    }
  }
  return ev;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The keys ok, issues and revised named here are the ones parse_critique_reply reads, and
// "envelope" refers to the marker written by cut_result.
const char* const kCritiquePrompt =
    "You are a fact-checking critique layer for an AI assistant.\n"
    "\n"
    "Your job: check whether the assistant's final answer is grounded in the tool results of the same turn. "
    "Look for hallucinations, wrong counts, or claims that contradict the data.\n"
    "\n"
    "Return ONLY a JSON object, no prose:\n"
    "- {\"ok\": true} when the answer is consistent with the tool results (stylistic tweaks are not issues);\n"
    "- {\"ok\": false, \"issues\": \"<short note on what's wrong>\", \"revised\": \"<full corrected answer>\"} only "
    "for a factual mistake that could mislead the user: wrong counts, names, statuses, percentages, or claims "
    "about data the tools did not return.\n"
    "\n"
    "Rules:\n"
    "- Be conservative: when unsure, return {\"ok\": true}.\n"
    "- Tool results are ground truth. A result whose envelope says \"success\": true happened: its writes "
    "happened, and its ids and names are real. Only a result with \"error\" is a failure. A truncated result is "
    "judged on what is shown.\n"
    "- Ghost chart references must be flagged: a chart renders only when render_chart or one of the six analytics "
    "tools (get_risk_dashboard, get_project_summary, get_schedule_health, get_employee_summary, "
    "get_allocation_overview, get_employee_utilization) was called this turn. Chart wording or [CHART] markers "
    "without such a tool are a hallucination to remove. Creating tasks, projects or milestones makes no chart.\n"
    "- \"revised\" is a complete, self-contained answer for the user, without meta-commentary, and may hold "
    "[CHART] tokens only when a chart tool was called.\n"
    "- Output only the JSON object: no code fences, no preamble.";

// The inside of a reply that is entirely one fenced block; the reply itself otherwise.
std::string_view unfence(std::string_view s) {
  // Six characters are the least that hold two separate fences; a shorter text such as "```" would
  // match both ends with the same backticks.
  if (s.size() < 6 || !s.starts_with("```") || !s.ends_with("```")) return s;
  std::string_view inner = s.substr(3, s.size() - 6);
  // A further fence inside means more than one block, so the text is left whole for first_object
  // to search.
  if (inner.find("```") != std::string_view::npos) return s;
  // Drops the "json" of "```json" in any letter case. Another tag stays, which does no harm
  // because first_object skips ahead to the first brace.
  std::string_view tag = inner.substr(0, std::min(inner.size(), inner.find_first_of(" \t\r\n")));
  if (core::lower_ascii(tag) == "json") inner.remove_prefix(tag.size());
  return core::trim(inner);
}

// The first JSON object of the text (an object delimits itself, so what follows it is ignored).
std::optional<Json> first_object(std::string_view text) {
  std::size_t at = text.find('{');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at);
  if (core::json_too_deep_at(rest)) return std::nullopt;
  try {
    // Stream extraction stops after one complete value, so {"ok": true} followed by prose is still
    // read. Malformed JSON throws and ends as nullopt; no later brace is tried.
    std::istringstream in{std::string(rest)};
    Json j;
    in >> j;
    if (j.is_object()) return j;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::string string_field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool is_chart_tool(std::string_view name) {
  return std::find(kChartTools.begin(), kChartTools.end(), name) != kChartTools.end();
}

bool turn_used_chart_tool(const std::vector<std::string>& tool_names) {
  return std::any_of(tool_names.begin(), tool_names.end(), [](const std::string& n) { return is_chart_tool(n); });
}

// Does not look at which tools ran; that decision is the caller's. The result can be empty when
// every sentence speaks of a chart.
std::string strip_ghost_chart_references(std::string_view text) {
  if (text.empty()) return std::string(text);
  std::string clean = remove_chart_tokens(text);
  std::vector<std::string> kept_paragraphs;
  for (std::string_view p : paragraphs(clean)) {
    std::vector<std::string_view> all = sentences(p);
    std::vector<std::string> kept;
    bool dropped = false;
    for (std::string_view s : all) {
      std::string_view t = core::trim(s);
      std::string f = fold(t);
      if (speaks_of_chart(f) && !t.ends_with('?') && !is_offer(f)) {
        dropped = true;
        continue;
      }
      if (!t.empty()) kept.emplace_back(t);
    }
    std::string para = dropped ? join(kept, " ") : std::string(core::trim(p));
    if (!para.empty()) kept_paragraphs.push_back(std::move(para));
  }
  return std::string(core::trim(join(kept_paragraphs, "\n\n")));
}

std::optional<Json> build_critique_messages(const Json& history, std::string_view answer) {
  auto ev = gather_evidence(history);
  // Blank results were already left out, so a turn whose tools returned only blank text gets no
  // critique either.
  if (!ev || ev->results.empty()) return std::nullopt;
  std::string user = "## User's question\n" + core::cut_ellipsis(ev->question, kQuestionLimit);
  user += "\n\n## Tools called this turn\n" + (ev->tools.empty() ? std::string("(none)") : join(ev->tools, ", "));
  user += "\n\n## Tool results (evidence from this turn)\n";
  for (std::size_t i = 0; i < ev->results.size(); ++i) {
    if (i) user += "\n\n";
    user += "[Tool result " + std::to_string(i + 1) + "]\n" + ev->results[i];
  }
  user += "\n\n## Assistant's final answer (under review)\n" + core::cut_ellipsis(answer, kAnswerLimit);
  user += "\n\nReturn the JSON verdict.";
  Json messages = Json::array();
  messages.push_back(Json{{"role", "system"}, {"content", kCritiquePrompt}});
  messages.push_back(Json{{"role", "user"}, {"content", std::move(user)}});
  return messages;
}

CritiqueVerdict parse_critique_reply(std::string_view reply) {
  CritiqueVerdict v;
  std::string_view text = core::trim(reply);
  if (text.empty()) return v;
  auto obj = first_object(unfence(text));
  if (!obj) return v;
  auto ok = obj->find("ok");
  // A missing or non-boolean "ok" is read like true: only an explicit false can lead to a
  // replacement.
  if (ok == obj->end() || !ok->is_boolean() || ok->get<bool>()) return v;
  std::string revised(core::trim(string_field(*obj, "revised")));
  // An objection without replacement text is treated as approval, so a verdict with ok false has a
  // non-empty revised text.
  if (revised.empty()) return v;
  v.ok = false;
  v.revised = std::move(revised);
  v.issues = std::string(core::cut(core::trim(string_field(*obj, "issues")), kIssuesLimit));
  return v;
}

CritiqueVerdict critique_response(const Json& history, std::string_view answer, const llm::LLMSettings& settings) {
  CritiqueVerdict v;
  try {
    auto messages = build_critique_messages(history, answer);
    if (!messages) return v;
    // Works on a copy, so the lower temperature applies to this call alone. It is set only where
    // custom temperatures are supported.
    llm::LLMSettings s = settings;
    if (llm::supports_custom_temperature(settings)) s.temperature = kCritiqueTemperature;
    llm::CallOptions options;
    options.source = "critique";
    std::string reply;
    try {
      Json full = llm::chat_completion_full(*messages, std::nullopt, s, options);
      reply = llm::text_of(full, "content");
    } catch (const llm::LLMError& e) {
      // Handled apart from the outer catch so that the provider's name reaches the reason; ok
      // stays true.
      v.errored = true;
      v.error_reason = e.provider() + ": " + e.what();
      kLog.warning("Answer critique failed: {}", v.error_reason);
      return v;
    }
    CritiqueVerdict parsed = parse_critique_reply(reply);
    if (parsed.ok) return v;
    // Collected a second time because build_critique_messages returns only the finished prompt.
    // The results list cannot be empty here, since that case returned before the call; all_of
    // would otherwise be true for it.
    auto ev = gather_evidence(history);
    bool all_succeeded = ev && std::all_of(ev->results.begin(), ev->results.end(),
                                           [](const std::string& r) { return result_succeeded(r); });
    if (all_succeeded) {
      std::string revised = core::lower_ascii(parsed.revised);
      std::string reviewed = core::lower_ascii(answer);
      for (auto phrase : kContradictionPhrases) {
        // Only a denial the revision introduces counts. If all tools succeeded and the answer said
        // "Created task 7", a revision saying "Task 7 was not found" is dropped. Had the answer
        // itself used each matching phrase, the revision would pass.
        if (revised.find(phrase) != std::string::npos && reviewed.find(phrase) == std::string::npos) {
          kLog.warning("Dropping a critique revision that says '{}' although every tool result of the turn succeeded",
                       phrase);
          return v;
        }
      }
    }
    return parsed;
  } catch (const std::exception& e) {
    v = CritiqueVerdict{};
    v.errored = true;
    v.error_reason = "unexpected: " + core::log::exception_type_name(e);
  } catch (...) {
    v = CritiqueVerdict{};
    v.errored = true;
    v.error_reason = "unexpected: unknown";
  }
  kLog.warning("Answer critique failed: {}", v.error_reason);
  return v;
}

}  // namespace agent
