/*
 * Turns stored chat rows into the messages a model is given and shrinks that list to a token
 * budget. Rows become entries through history_entry(); prepare_history() then cuts the window,
 * swaps old tool results for short summaries, drops the oldest chunks and removes the internal
 * markers, in that order. It works on a copy, so the caller keeps the full history for the next
 * iteration. When the front is cut, tool messages go together with the message before them, so no
 * result is left without its call.
 */
#include "agent/chat_history.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/text.h"
#include "model/chat_store.h"

namespace agent {

namespace {

const core::log::Logger& logger() {
  static const core::log::Logger l("agent.history");
  return l;
}

std::optional<Json> parse(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  Json j = core::parse_json(*text);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

void spaced(const Json& v, std::string& out) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += Json(it.key()).dump();
      out += ": ";
      spaced(it.value(), out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& x : v) {
      if (!first) out += ", ";
      first = false;
      spaced(x, out);
    }
    out += ']';
  } else {
    // Invalid UTF-8 in a value is replaced rather than thrown on, so an odd tool result can still
    // be stored and measured.
    out += v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  }
}

// Zero, an empty string and an empty array or object count as false, so a result carrying "error":
// "" is not summarised as an error.
bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<long long>() != 0;
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();
}

std::string text_form(const Json& v) { return v.is_string() ? v.get<std::string>() : spaced_json(v); }

bool is_real_user(const Json& m) { return m.value("role", "") == "user" && !m.contains("ephemeral"); }

}  // namespace

Json history_entry(const model::chat::MessageRow& row) {
  Json m = Json::object();
  m["role"] = row.role;
  m["content"] = row.content.value_or("");
  if (auto calls = parse(row.tool_calls_json)) m["tool_calls"] = *calls;
  if (row.tool_use_id) m["tool_use_id"] = *row.tool_use_id;
  // Provider blocks are kept only as an object whose "blocks" is an array; a row with unreadable
  // or differently shaped JSON still gives a usable entry without them.
  if (auto blocks = parse(row.provider_blocks_json); blocks && blocks->is_object()) {
    auto b = blocks->find("blocks");
    if (b != blocks->end() && b->is_array()) m["provider_blocks"] = *blocks;
  }
  return m;
}

std::string spaced_json(const Json& value) {
  std::string out;
  spaced(value, out);
  return out;
}

// The round trip through nlohmann::json, whose objects are ordered by key, does the sorting:
// {"b":1,"a":2} becomes {"a": 2, "b": 1}. Array order is kept.
std::string sorted_json(const Json& value) { return spaced_json(Json(nlohmann::json(value))); }

std::string mention_preamble(const std::vector<MentionRef>& mentions) {
  if (mentions.empty()) return {};
  // Characters that give the preamble its structure are swapped for full-width look-alikes and
  // line breaks for spaces, so a name cannot start another reference or end the line.
  auto defang = [](const std::string& name) {
    std::string out;
    for (char c : name) {
      switch (c) {
        case '[': out += "\uFF3B"; break;
        case ']': out += "\uFF3D"; break;
        case '@': out += "\uFF20"; break;
        case '=': out += "\uFF1D"; break;
        case ';': out += "\uFE14"; break;
        case '\r':
        case '\n': out += ' '; break;
        default: out += c;
      }
    }
    return out;
  };
  std::string out = "[refs] ";
  const std::size_t shown = std::min(mentions.size(), kMentionCap);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) out += "; ";
    out += "@" + defang(mentions[i].name) + " = " + mentions[i].type + "#" + std::to_string(mentions[i].id);
  }
  // With 23 mentions, 20 are listed and the line ends in "; +3 more (truncated)".
  if (mentions.size() > kMentionCap) out += "; +" + std::to_string(mentions.size() - kMentionCap) + " more (truncated)";
  out += "\n";
  return out;
}

long long estimate_tokens(const Json& m) {
  std::size_t chars = 0;
  if (auto c = m.find("content"); c != m.end() && c->is_string()) chars += core::code_points(c->get_ref<const std::string&>());
  if (auto t = m.find("tool_calls"); t != m.end() && !t->is_null()) chars += core::code_points(spaced_json(*t));
  if (auto b = m.find("provider_blocks"); b != m.end() && !b->is_null()) chars += core::code_points(spaced_json(*b));
  // The parts are summed before the integer division: 10 characters give 10 / 4 + 1 = 3.
  return static_cast<long long>(chars / kCharsPerToken) + 1;
}

long long estimate_tokens_all(const Json& messages) {
  long long total = 0;
  for (const auto& m : messages) total += estimate_tokens(m);
  return total;
}

Json trim_to_budget(const Json& messages, long long budget) {
  std::vector<long long> sizes;
  long long total = 0;
  std::size_t ephemeral = 0;
  for (const auto& m : messages) {
    sizes.push_back(estimate_tokens(m));
    total += sizes.back();
    if (m.contains("ephemeral")) ++ephemeral;
  }
  if (total <= budget) return messages;
  const std::size_t n = messages.size();
  // Ephemeral messages widen the protected tail so they do not use up its places: 4 becomes 6
  // after one rescue retry, which adds two.
  const std::size_t tail = std::min(n, kProtectedTail + ephemeral);
  std::size_t start = 0;
  // A chunk is one message plus the tool messages right after it. With 10 messages and a tail of
  // 4, a chunk covering 5 to 7 would pass index 6, so the loop stops there and the result may stay
  // above the budget.
  while (total > budget && n - start > tail) {
    std::size_t end = start + 1;
    while (end < n && messages[end].value("role", "") == "tool") ++end;
    if (end > n - tail) break;  // the chunk reaches into the protected tail
    for (std::size_t i = start; i < end; ++i) total -= sizes[i];
    start = end;
  }
  Json out = Json::array();
  for (std::size_t i = start; i < n; ++i) out.push_back(messages[i]);
  return out;
}

std::string stale_summary(const std::string& content) {
  Json parsed = core::parse_json(content);
  Json s = Json::object();
  s["truncated"] = true;
  if (parsed.is_discarded()) {
    s["preview_chars"] = core::code_points(content);
    return spaced_json(s);
  }
  if (!parsed.is_object()) return spaced_json(s);
  if (auto e = parsed.find("error"); e != parsed.end() && truthy(*e)) {
    s["errored"] = true;
    s["error_preview"] = std::string(core::cut(text_form(*e), kStalePreviewChars));
    return spaced_json(s);
  }
  if (auto ok = parsed.find("success"); ok != parsed.end() && truthy(*ok)) {
    const Json data = parsed.contains("data") ? parsed["data"] : Json(nullptr);
    // A page with returned 50 and total 120 is summarised as "returned 50 of 120 items"; a null
    // total is shown as "?".
    if (data.is_object() && data.contains("items") && data.contains("total")) {
      const Json& returned = data.contains("returned") ? data["returned"] : Json(0);
      const Json& total = data["total"];
      s["summary"] = "returned " + text_form(returned) + " of " + (total.is_null() ? std::string("?") : text_form(total)) +
                     " items";
      s["total"] = total;
      s["has_more"] = data.contains("has_more") ? data["has_more"] : Json(nullptr);
    } else if (data.is_array()) {
      s["summary"] = "returned " + std::to_string(data.size()) + " items";
    } else if (data.is_object()) {
      s["summary"] = "returned object data";
    } else {
      s["summary"] = "succeeded";
    }
  }
  return spaced_json(s);
}

Json stub_stale_tool_results(const Json& messages, std::optional<std::size_t> before) {
  std::optional<std::size_t> boundary = before;
  if (!boundary) {
    for (std::size_t i = messages.size(); i-- > 0;) {
      if (is_real_user(messages[i])) {
        boundary = i;
        break;
      }
    }
  }
  // Without an earlier turn there is nothing stale, so the messages come back unchanged.
  if (!boundary || *boundary == 0) return messages;
  Json out = messages;
  for (std::size_t i = 0; i < *boundary && i < out.size(); ++i) {
    if (out[i].value("role", "") != "tool") continue;
    const Json& c = out[i]["content"];
    out[i]["content"] = stale_summary(c.is_string() ? c.get<std::string>() : spaced_json(c));
  }
  return out;
}

Json lazy_stub_to_budget(const Json& messages, long long budget) {
  if (estimate_tokens_all(messages) <= budget) return messages;
  std::vector<std::size_t> users;
  for (std::size_t i = 0; i < messages.size(); ++i)
    if (is_real_user(messages[i])) users.push_back(i);
  if (users.size() < 2) return messages;
  // With 10 user messages the boundaries tried are users[4] and users[8]; if neither fits, every
  // turn before the last user message is stubbed. Even that may exceed the budget, and
  // prepare_history() trims afterwards.
  for (std::size_t k = kLazyStubStep; k < users.size() - 1; k += kLazyStubStep) {
    Json stubbed = stub_stale_tool_results(messages, users[k]);
    if (estimate_tokens_all(stubbed) <= budget) return stubbed;
  }
  return stub_stale_tool_results(messages);
}

std::size_t drop_leading_tool_messages(Json& messages) {
  std::size_t n = 0;
  while (n < messages.size() && messages[n].value("role", "") == "tool") ++n;
  if (n) messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

Json prepare_history(const Json& history, long long budget, bool ollama) {
  Json window = Json::array();
  const std::size_t from = history.size() > model::chat::kMaxHistory ? history.size() - model::chat::kMaxHistory : 0;
  for (std::size_t i = from; i < history.size(); ++i) window.push_back(history[i]);
  if (std::size_t n = drop_leading_tool_messages(window))
    logger().warning("Dropped {} tool message(s) whose assistant message fell outside the history window", n);
  window = ollama ? lazy_stub_to_budget(window, budget) : stub_stale_tool_results(window);
  window = trim_to_budget(window, budget);
  drop_leading_tool_messages(window);
  // The markers go last because finding the real user messages and sizing the protected tail both
  // read them.
  for (auto& m : window) m.erase("ephemeral");
  return window;
}

}  // namespace agent
