/*
 * Talks to OpenAI-style HTTP APIs in two dialects, Chat Completions and Responses, and lists the
 * models of OpenAI and OpenRouter. Each chat call checks the key, turns the neutral history into a
 * request body, posts it through open_stream, and feeds the received bytes through a line or SSE
 * reader into a parser object. The parser translates events into neutral chunks for the caller's
 * sink and keeps the state needed for the closing chunk, which finish() sends last. The OpenRouter
 * part also fills a mutex-guarded table of context lengths while listing, which later lookups
 * read.
 */
#include "llm/openai.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "llm/config.h"
#include "llm/rules.h"
#include "llm/transport.h"
#include "net/lines.h"

namespace llm::openai {

namespace {

const core::log::Logger kLog("llm.openai");

// Strips repeated slashes, so that "host/v1//" becomes "host/v1" and appending a path such as
// "/models" gives no double slash.
std::string strip_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string base_of(const std::string& base_url) { return strip_slash(std::string(core::trim(base_url))); }

// Returns a reference to the member, or to one shared null when obj is not an object or lacks the
// key. Lookups can therefore be chained without checks, as in field(field(x, "a"), "b"). The
// result may point into obj, so obj must outlive it; do not keep a reference taken from a
// temporary.
const Json& field(const Json& obj, const char* key) {
  static const Json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

// Uses the call's own id, else builds one from its name and index, falling back to its place in
// the list. A call "read" at position 2 with neither id nor index becomes "call_synth_read_2". The
// stream parsers build the same form, and since the result depends on the history alone,
// rebuilding the same history gives the same ids.
std::string call_id(const Json& fn, const std::string& name, std::size_t position) {
  std::string id = text_of(fn, "id");
  if (!id.empty()) return id;
  const Json& ix = field(fn, "index");
  long long index = ix.is_number_integer() ? ix.get<long long>() : static_cast<long long>(position);
  return "call_synth_" + name + "_" + std::to_string(index);
}

// Content that is absent or not a string counts as empty text, so the message builders need no
// type check.
std::string content_text(const Json& m) {
  const Json& c = field(m, "content");
  return c.is_string() ? c.get<std::string>() : std::string();
}

// The call id a tool result answers, when the history issued that call; a result whose call is
// unknown would be refused by the provider, so it is dropped with a warning.
std::optional<std::string> answered_call_id(const Json& m, const std::set<std::string>& issued) {
  // The callers fill `issued` while walking the history in order, so a result placed before its
  // call counts as unknown too.
  std::string id = text_of(m, "tool_use_id");
  if (id.empty() || !issued.count(id)) {
    kLog.warning("Dropping a tool result without a known call id ('{}')", id);
    return std::nullopt;
  }
  return id;
}

// The upstream detail OpenRouter adds under error.metadata.
std::string upstream_detail(const Json& error, const std::string& message) {
  // Appends to a message that the caller has already chosen. With raw "busy" and provider "X" the
  // suffix is " — busy (upstream provider: X)". Raw text equal to the message is left out so that
  // the user does not read it twice.
  const Json& meta = field(error, "metadata");
  if (!meta.is_object()) return {};
  std::string out;
  const Json& raw = field(meta, "raw");
  if (!raw.is_null()) {
    std::string text = raw.is_string() ? raw.get<std::string>() : core::dump_json(raw);
    text = first_chars(std::string(core::trim(text)), 300);
    if (!core::is_blank(text) && text != message) out += " \u2014 " + text;
  }
  std::string provider = text_of(meta, "provider_name");
  if (!provider.empty()) out += " (upstream provider: " + provider + ")";
  return out;
}

// Picks the most specific text available: error.message, then error.type, then the first 300
// characters of the body, then "no details". A body that is not JSON, such as a proxy's HTML page,
// goes straight to the cut body text.
std::string error_detail(const std::string& body) {
  auto j = parse_json(body);
  std::string head = first_chars(body, 300);
  if (j && j->is_object() && field(*j, "error").is_object()) {
    const Json& e = (*j)["error"];
    std::string msg = text_of(e, "message");
    if (msg.empty()) msg = text_of(e, "type");
    if (msg.empty()) msg = head;
    if (msg.empty()) msg = "no details";
    return msg + upstream_detail(e, msg);
  }
  return head.empty() ? std::string("no details") : head;
}

// Formats an error that arrives inside a stream whose HTTP status was already 200, so the code has
// to come from the payload. For label "OpenRouter", {"code": 429, "message": "slow down"} gives
// "OpenRouter stream error (HTTP 429): slow down". An error that is not an object is shown as
// text, cut to 300 characters.
std::string stream_error(const std::string& label, const Json& error) {
  if (!error.is_object()) {
    std::string text = error.is_string() ? error.get<std::string>() : core::dump_json(error);
    return label + " stream error: " + first_chars(text, 300);
  }
  std::vector<std::string> parts;
  const Json& code = field(error, "code");
  if (!code.is_null()) parts.push_back("HTTP " + (code.is_string() ? code.get<std::string>() : core::dump_json(code)));
  std::string etype = text_of(field(error, "metadata"), "error_type");
  if (!etype.empty()) parts.push_back(etype);
  std::string msg = text_of(error, "message");
  if (msg.empty()) msg = text_of(error, "type");
  if (msg.empty()) msg = "no details";
  std::string qualifier;
  for (const auto& p : parts) qualifier += (qualifier.empty() ? "" : ", ") + p;
  return label + " stream error" + (qualifier.empty() ? std::string() : " (" + qualifier + ")") + ": " + msg +
         upstream_detail(error, msg);
}

// Whole seconds, rounded down: 1500 ms reads as "1".
std::string seconds_text(Millis m) { return std::to_string(m.count() / 1000); }

// Works on a copy of each entry, so the caller's catalogue keeps its flags. Entries without a
// function name are skipped, and the result may be empty, in which case chat_body sends no "tools"
// field.
Json tools_for_chat(const Json& tools) {
  Json out = Json::array();
  if (!tools.is_array()) return out;
  for (const auto& t : tools) {
    if (text_of(field(t, "function"), "name").empty()) continue;
    Json copy = t;
    // Deferred loading is an Anthropic tool-search flag; this dialect has no such field.
    copy.erase("defer_loading");
    out.push_back(std::move(copy));
  }
  return out;
}

// Sleeps in 20 ms slices, so a cancel takes effect soon after it is set instead of after the whole
// wait. False means cancelled. The check after the loop covers a wait of zero and a cancel during
// the last slice.
bool sleep_unless_cancelled(double seconds, const std::atomic<bool>* cancel) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  while (std::chrono::steady_clock::now() < until) {
    if (cancel && cancel->load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !(cancel && cancel->load());
}

// Posts and streams, retrying once on a short rate-limit wait (nothing was yielded yet then).
// on_line sees the lines of a 200 answer. Returns the stream outcome; throws OpenAIError.
Streamed open_stream(const ChatRequest& rq, const std::string& path, const Json& body, const std::string& label,
                     bool responses_wording, const std::function<bool(std::string_view)>& on_data,
                     const std::function<bool()>& on_end) {
  const auto& c = config();
  std::string base = base_of(rq.base_url);
  net::HttpRequest req = json_post(base + path, core::dump_json(body), c.connect_timeout, c.openai_read_timeout);
  req.headers = {{"Authorization", "Bearer " + rq.api_key}, {"Content-Type", "application/json"}};
  // An extra header replaces a default of the same name. Names are compared in lower case because
  // HTTP header names ignore case; otherwise "authorization" and "Authorization" would both be
  // sent.
  for (const auto& [k, v] : rq.extra_headers) {
    auto same = [&](const auto& h) { return core::lower_ascii(h.first) == core::lower_ascii(k); };
    req.headers.erase(std::remove_if(req.headers.begin(), req.headers.end(), same), req.headers.end());
    req.headers.emplace_back(k, v);
  }
  req.carries_credentials = true;
  req.fresh_connection = true;
  req.cancel = rq.control.cancel;
  std::string who = responses_wording ? std::string("OpenAI") : label;
  // Runs at most twice: the single `continue` below needs attempt 0, and the other paths return or
  // throw.
  for (int attempt = 0;; ++attempt) {
    Streamed res;
    try {
      res = stream_body(http(), req, on_data, on_end);
    } catch (const net::HttpError& e) {
      // No connection and timeout get wording of their own; other transport errors carry the
      // library's text, which goes through scrub with the key before it can reach a user or a log.
      if (is_no_connection(e))
        throw OpenAIError("Could not connect to " + who + " at " + base + ". Check your network or proxy settings.");
      if (is_timeout(e)) throw OpenAIError(who + " read timeout after " + seconds_text(c.openai_read_timeout) + "s.");
      std::string detail = e.what();
      throw OpenAIError(scrub(who + " HTTP error (" + transport_kind(e) + "): " + (detail.empty() ? "no details" : detail),
                              rq.api_key));
    }
    // A stop comes first, whatever the status: when the sink or a cancel ended the transfer, the
    // caller must see a stop and not an API error.
    if (res.stopped || res.status == 200) return res;
    if (res.status == 429 && attempt == 0) {
      std::string header;
      if (auto it = res.headers.find("Retry-After"); it != res.headers.end()) header = it->second;
      double wait = retry_after_seconds(header);
      // A wait above the configured maximum is not slept through; the 429 is then reported at
      // once. The wait is in seconds and the limit in milliseconds, hence the factor 1000.
      if (wait * 1000 <= static_cast<double>(c.max_retry_wait.count())) {
        kLog.warning("{} rate limit hit; retrying once in {} s", label, wait);
        bool waited = c.retry_sleep ? c.retry_sleep(wait, rq.control.cancel)
                                    : sleep_unless_cancelled(wait, rq.control.cancel);
        // A cancel during the wait is reported as a stopped stream, so the caller returns false
        // just as it does for a cancel while reading.
        if (!waited) {
          res.stopped = true;
          return res;
        }
        continue;
      }
    }
    throw OpenAIError(scrub(status_message(label, res.status, res.error_body), rq.api_key));
  }
}

// Runs before a body is built or a connection opened, so a blank key produces advice for the user
// instead of a 401 from the provider.
void require_key(const ChatRequest& rq) {
  if (core::is_blank(rq.api_key))
    throw OpenAIError(
        "OpenAI API key is not set. Open chat settings and paste a key, or switch the provider back to Ollama.");
}

}  // namespace

// Compares the parsed host, not the whole URL, so a gateway that has "openrouter.ai" somewhere in
// its path still gets the generic label. A blank URL stands for OpenAI itself.
std::string provider_label(const std::string& base_url) {
  if (core::is_blank(base_url)) return "OpenAI";
  std::string host = core::lower_ascii(net::url_host(std::string(core::trim(base_url))));
  if (host == "openrouter.ai") return "OpenRouter";
  if (host == "api.openai.com") return "OpenAI";
  return "OpenAI-compatible API";
}

// Falls back to 2 seconds when the header is empty, is not a plain finite number, or is out of
// range, which includes the HTTP date form. Negative values become 0. So "1.5" gives 1.5, "5s"
// gives 2 because stod leaves the "s" unread, and "-3" gives 0.
double retry_after_seconds(const std::string& header) {
  std::string t(core::trim(header));
  if (t.empty()) return 2;
  try {
    std::size_t used = 0;
    double d = std::stod(t, &used);
    if (used != t.size() || !std::isfinite(d)) return 2;
    return d < 0 ? 0 : d;
  } catch (...) {
    return 2;
  }
}

// A 401 gets fixed text and ignores the body. For a 429, trailing full stops are removed from the
// detail because the sentence goes on: "Slow down." becomes "...: Slow down. Wait a minute and try
// again", without a doubled stop.
std::string status_message(const std::string& label, int status, const std::string& body) {
  if (status == 401) return "Invalid " + label + " API key (HTTP 401). Check the key in chat settings.";
  std::string detail = error_detail(body);
  if (status == 429) {
    std::string d = detail;
    while (!d.empty() && d.back() == '.') d.pop_back();
    return label + " rate limit hit (HTTP 429): " + d + ". Wait a minute and try again, or pick another model.";
  }
  return label + " API error (HTTP " + std::to_string(status) + "): " + detail;
}

// ---------------------------------------------------------------- Chat Completions

Json chat_messages(const Json& messages, const std::string& style, const std::string& model) {
  // Cache marks apply to Anthropic models reached in the "openrouter" style. There the system text
  // must be an array of parts, since cache_control hangs on a part and not on a plain string.
  // Blank system text keeps the plain form.
  bool mark_system = style == "openrouter" && core::lower_ascii(core::trim(model)).rfind("anthropic/", 0) == 0;
  Json out = Json::array();
  std::set<std::string> issued;
  std::vector<std::pair<std::size_t, std::vector<std::string>>> assistant_calls;  // out index -> ids
  for (const auto& m : messages) {
    if (!m.is_object()) continue;
    std::string role = text_of(m, "role");
    if (role == "system" || role == "user") {
      std::string text = content_text(m);
      if (role == "system" && mark_system && !core::is_blank(text)) {
        out.push_back(Json{{"role", "system"},
                           {"content", Json::array({Json{{"type", "text"},
                                                         {"text", text},
                                                         {"cache_control", {{"type", "ephemeral"}}}}})}});
      } else {
        out.push_back(Json{{"role", role}, {"content", text}});
      }
      continue;
    }
    if (role == "assistant") {
      Json calls = Json::array();
      std::vector<std::string> ids;
      const Json& list = field(m, "tool_calls");
      if (list.is_array()) {
        std::size_t position = 0;
        for (const auto& c : list) {
          // The position advances before nameless calls are skipped, so a synthesised id reflects
          // the place in the stored list and does not shift with the filtering.
          std::size_t pos = position++;
          const Json& fn = field(c, "function");
          std::string name = text_of(fn, "name");
          if (name.empty()) continue;
          std::string id = call_id(fn, name, pos);
          calls.push_back(Json{{"id", id},
                               {"type", "function"},
                               {"function", {{"name", name}, {"arguments", arguments_text(field(fn, "arguments"))}}}});
          ids.push_back(id);
        }
      }
      if (!calls.empty()) {
        std::string text(core::trim(content_text(m)));
        Json msg = {{"role", "assistant"}, {"tool_calls", calls}};
        // A turn that consists of calls alone sends null content rather than an empty string.
        msg["content"] = text.empty() ? Json(nullptr) : Json(text);
        issued.insert(ids.begin(), ids.end());
        // out.size() is the index this message is about to get, so it must be read before the
        // push_back below.
        assistant_calls.emplace_back(out.size(), ids);
        out.push_back(std::move(msg));
      } else {
        out.push_back(Json{{"role", "assistant"}, {"content", content_text(m)}});
      }
      continue;
    }
    if (role == "tool") {
      if (auto id = answered_call_id(m, issued))
        out.push_back(Json{{"role", "tool"}, {"tool_call_id", *id}, {"content", content_text(m)}});
    }
  }
  std::set<std::string> answered;
  for (const auto& m : out)
    if (text_of(m, "role") == "tool") answered.insert(text_of(m, "tool_call_id"));
  // From the back, so earlier indexes stay valid while inserting.
  for (auto it = assistant_calls.rbegin(); it != assistant_calls.rend(); ++it) {
    std::vector<std::string> missing;
    for (const auto& id : it->second)
      if (!answered.count(id)) missing.push_back(id);
    if (missing.empty()) continue;
    std::string names;
    for (const auto& id : missing) names += (names.empty() ? "" : ", ") + id;
    kLog.warning("Adding interrupted results for unanswered tool calls: {}", names);
    auto at = out.begin() + static_cast<std::ptrdiff_t>(it->first + 1);
    // Inserting in reverse at one fixed spot restores the original order: for missing ids a and b,
    // b goes in first and a then lands before it. `at` must be reassigned because insert
    // invalidates the old iterator. The added results end up right behind the assistant message,
    // ahead of real ones.
    for (auto id = missing.rbegin(); id != missing.rend(); ++id)
      at = out.insert(at, Json{{"role", "tool"}, {"tool_call_id", *id}, {"content", kInterruptedCallText}});
  }
  return out;
}

Json chat_body(const ChatRequest& rq) {
  // Any style other than "openrouter" counts as OpenAI style. The flag decides where the effort
  // goes, whether a cache key is sent, and whether the routing options are added.
  bool openai_style = rq.effort_style != "openrouter";
  bool reasoning = openai_style && is_openai_reasoning_model(rq.model);
  Json body = Json::object();
  body["model"] = rq.model;
  body["messages"] = chat_messages(rq.messages, rq.effort_style, rq.model);
  // Streams even for chat_completions_full, which folds the chunks afterwards, so there is one
  // response format to parse.
  body["stream"] = true;
  // Asks for a closing event with empty choices that carries the token counts; the parser's branch
  // for empty choices turns it into the usage chunk.
  body["stream_options"] = Json{{"include_usage", true}};
  // OpenAI's reasoning models refuse max_tokens and want max_completion_tokens, which covers the
  // hidden reasoning as well. The same flag drops the temperature below.
  body[reasoning ? "max_completion_tokens" : "max_tokens"] = rq.max_tokens;
  if (rq.temperature) {
    if (reasoning)
      kLog.debug("Reasoning model '{}' takes no temperature; leaving it out", rq.model);
    else
      body["temperature"] = *rq.temperature;
  }
  if (rq.tools) {
    Json tools = tools_for_chat(*rq.tools);
    if (!tools.empty()) body["tools"] = std::move(tools);
  }
  // The prefix includes the dot: "gpt-5.1" gets the field, while "gpt-5" and "gpt-5-mini" do not.
  if (rq.cache_retention == "24h" && rq.model.rfind("gpt-5.", 0) == 0) body["prompt_cache_retention"] = "24h";
  if (rq.cache_key && openai_style) body["prompt_cache_key"] = *rq.cache_key;
  // Tells OpenRouter to route only to providers that support the parameters sent; otherwise tools
  // or an effort setting could be ignored silently.
  if (!openai_style) body["provider"] = Json{{"require_parameters", true}};
  if (rq.effort) {
    // The neutral "off" is spelled "none" in the API; other values pass through unchanged.
    std::string value = *rq.effort == "off" ? "none" : *rq.effort;
    if (openai_style)
      body["reasoning_effort"] = value;
    else
      body["reasoning"] = Json{{"effort", value}};
  }
  return body;
}

namespace {

// Turns Chat Completions lines into neutral chunks. Text goes to the sink at once, while tool
// calls are gathered until the choice finishes. The sink is held by reference and must outlive the
// parser.
class ChatStreamParser {
 public:
  ChatStreamParser(const std::string& label, const ChunkSink& sink) : label_(label), sink_(sink) {}

  // Returns false to stop the reader, either because the sink refused a chunk or because "[DONE]"
  // arrived; ended_ tells the two apart. Blank lines, SSE comments starting with ":", fields other
  // than data and unreadable JSON are skipped without ending the stream.
  bool on_line(std::string_view line) {
    if (line.empty() || line.front() == ':') return true;
    if (line.substr(0, 5) != "data:") return true;
    std::string_view data = core::trim(line.substr(5));
    if (data == "[DONE]") {
      ended_ = true;
      return false;
    }
    auto j = parse_json(data);
    if (!j || !j->is_object()) return true;
    const Json& ev = *j;
    if (ev.contains("error")) throw OpenAIError(stream_error(label_, ev["error"]));
    const Json& choices = field(ev, "choices");
    // Events without choices matter here only for their usage. Missing completion or cached counts
    // become 0, so the usage chunk always has the same three fields.
    if (!choices.is_array() || choices.empty()) {
      const Json& usage = field(ev, "usage");
      if (usage.is_object() && usage.contains("prompt_tokens")) {
        const Json& cached = field(field(usage, "prompt_tokens_details"), "cached_tokens");
        Json u = {{"prompt_tokens", usage["prompt_tokens"]},
                  {"completion_tokens", usage.contains("completion_tokens") ? usage["completion_tokens"] : Json(0)},
                  {"cache_read_tokens", cached.is_number() ? cached : Json(0)}};
        return sink_(Json{{"usage", u}});
      }
      return true;
    }
    const Json& choice = choices[0];
    const Json& finish = field(choice, "finish_reason");
    bool finished = finish.is_string() && !finish.get_ref<const std::string&>().empty();
    // Kept for finish(), since the closing chunk is sent only after the usage event, which follows
    // the finish reason.
    if (finished) finish_reason_ = finish;
    const Json& delta = field(choice, "delta");
    std::string text = text_of(delta, "content");
    if (!text.empty()) {
      yielded_ = true;
      if (!sink_(Json{{"message", {{"content", text}}}, {"done", false}})) return false;
    }
    const Json& calls = field(delta, "tool_calls");
    if (calls.is_array()) {
      for (const auto& c : calls) {
        const Json& ix = field(c, "index");
        long long index = ix.is_number_integer() ? ix.get<long long>() : 0;
        // Calls arrive in fragments matched by index. The first non-empty id and name win, while
        // argument pieces are joined in order: "{\"pa" and "th\":1}" make one JSON text. A
        // fragment without an index goes to slot 0.
        Buffered& b = buffer_[index];
        if (b.id.empty()) b.id = text_of(c, "id");
        const Json& fn = field(c, "function");
        if (b.name.empty()) b.name = text_of(fn, "name");
        b.arguments += text_of(fn, "arguments");
      }
    }
    if (ev.contains("usage") && ev["usage"].is_object())
      kLog.debug("Usage on a choice event (cached tokens: {})",
                 core::dump_json(field(field(ev["usage"], "prompt_tokens_details"), "cached_tokens")));
    // The arguments are complete only once a finish reason arrives, so the calls are sent then,
    // together in one chunk and in index order, which the map provides. Clearing the buffer keeps
    // a second finishing event from sending them again.
    if (finished && !buffer_.empty()) {
      Json list = Json::array();
      for (const auto& [index, b] : buffer_) {
        if (b.name.empty()) continue;
        std::string id = b.id.empty() ? "call_synth_" + b.name + "_" + std::to_string(index) : b.id;
        list.push_back(Json{{"function", {{"index", index}, {"name", b.name}, {"arguments", b.arguments}, {"id", id}}}});
      }
      buffer_.clear();
      if (!list.empty()) {
        yielded_ = true;
        if (!sink_(Json{{"message", {{"tool_calls", list}}}, {"done", false}})) return false;
      }
    }
    return true;
  }

  // Sends the closing chunk; call it once, after reading is over and not after the sink has
  // stopped the stream. done_reason stays null when no finish reason was seen.
  bool finish() {
    if (!yielded_) kLog.warning("{} answered with neither text nor a tool call", label_);
    return sink_(Json{{"done", true}, {"done_reason", finish_reason_}});
  }

  bool ended_ = false;

 private:
  struct Buffered {
    std::string id, name, arguments;
  };
  std::string label_;
  const ChunkSink& sink_;
  std::map<long long, Buffered> buffer_;
  Json finish_reason_ = nullptr;
  bool yielded_ = false;
};

}  // namespace

bool chat_completions(const ChatRequest& rq, const ChunkSink& sink) {
  require_key(rq);
  std::string label = provider_label(rq.base_url);
  ChatStreamParser parser(label, sink);
  net::LineReader lines([&](std::string_view line) { return parser.on_line(line); });
  Streamed res = open_stream(
      rq, "/chat/completions", chat_body(rq), label, false, [&](std::string_view d) { return lines.feed(d); },
      [&] { return lines.finish(); });
  // "[DONE]" also makes the reader stop, so res.stopped alone does not mean an abort. Only a stop
  // without ended_ comes from the sink or a cancel, and then no closing chunk may follow.
  if (res.stopped && !parser.ended_) return false;
  return parser.finish();
}

// Drives the same parser and line reader over a recorded body, with the same rule for telling a
// regular end from a stop by the sink.
bool parse_chat_stream(std::string_view body, const ChunkSink& sink) {
  ChatStreamParser parser("OpenAI", sink);
  net::LineReader lines([&](std::string_view line) { return parser.on_line(line); });
  bool ran = lines.feed(body) && lines.finish();
  if (!ran && !parser.ended_) return false;
  return parser.finish();
}

Json chat_completions_full(const ChatRequest& request) {
  ChunkFolder folder;
  // This sink never refuses a chunk, so the call ends early only by cancel or exception. After a
  // cancel the result holds what was folded up to then.
  chat_completions(request, [&](const Json& chunk) {
    folder.add(chunk);
    return true;
  });
  Json r = folder.result();
  r.erase("provider_blocks");
  return r;
}

// ---------------------------------------------------------------- Responses

Json responses_input(const Json& messages, const std::string& model) {
  // Builds a flat list of items: unlike the chat dialect, an assistant turn is split into
  // reasoning items, a text message and separate function_call items, in that order. Results refer
  // to calls by call_id and pass the same known-id check as in chat_messages.
  Json out = Json::array();
  std::set<std::string> issued;
  for (const auto& m : messages) {
    if (!m.is_object()) continue;
    std::string role = text_of(m, "role");
    if (role == "system" || role == "user") {
      out.push_back(Json{{"role", role}, {"content", content_text(m)}});
      continue;
    }
    if (role == "assistant") {
      Json calls = Json::array();
      const Json& list = field(m, "tool_calls");
      if (list.is_array()) {
        std::size_t position = 0;
        for (const auto& c : list) {
          std::size_t pos = position++;
          const Json& fn = field(c, "function");
          std::string name = text_of(fn, "name");
          if (name.empty()) continue;
          std::string id = call_id(fn, name, pos);
          calls.push_back(Json{{"type", "function_call"},
                               {"call_id", id},
                               {"name", name},
                               {"arguments", arguments_text(field(fn, "arguments"))}});
          issued.insert(id);
        }
      }
      std::string text(core::trim(content_text(m)));
      // A turn with neither calls nor text is dropped whole, including its stored reasoning, so no
      // reasoning item is left without the output it led to.
      if (calls.empty() && text.empty()) continue;
      const Json& env = field(m, "provider_blocks");
      // Stored reasoning is replayed only to the same provider dialect and the exact same model
      // name, as encrypted content means nothing to another. After a model switch the turn keeps
      // its text and calls but loses these items.
      if (env.is_object() && text_of(env, "provider") == "openai_responses" && text_of(env, "model") == model &&
          field(env, "blocks").is_array()) {
        for (const auto& b : env["blocks"]) {
          // An item needs both its id and its encrypted content to be usable. It is rebuilt from
          // four fields, so anything else stored on the block stays out of the request, and a
          // missing summary becomes an empty array.
          if (text_of(b, "type") == "reasoning" && !text_of(b, "id").empty() && !text_of(b, "encrypted_content").empty()) {
            const Json& summary = field(b, "summary");
            out.push_back(Json{{"type", "reasoning"},
                               {"id", text_of(b, "id")},
                               {"summary", summary.is_array() ? summary : Json::array()},
                               {"encrypted_content", text_of(b, "encrypted_content")}});
          } else {
            kLog.debug("Not replaying a provider block that is not an encrypted reasoning item");
          }
        }
      }
      if (!text.empty()) out.push_back(Json{{"role", "assistant"}, {"content", text}});
      for (auto& c : calls) out.push_back(std::move(c));
      continue;
    }
    if (role == "tool") {
      if (auto id = answered_call_id(m, issued))
        out.push_back(Json{{"type", "function_call_output"}, {"call_id", *id}, {"output", content_text(m)}});
    }
  }
  std::set<std::string> answered;
  for (const auto& item : out)
    if (text_of(item, "type") == "function_call_output") answered.insert(text_of(item, "call_id"));
  std::vector<std::string> filled;
  // The size is read anew on each pass because the list grows. With calls a and b of which only b
  // is answered, the output for a goes right behind a, giving call a, output a, call b, output b.
  // The extra ++i steps over the inserted item.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (text_of(out[i], "type") != "function_call") continue;
    std::string id = text_of(out[i], "call_id");
    if (answered.count(id)) continue;
    // Marking the id as answered means a call id that occurs twice is filled once.
    answered.insert(id);
    filled.push_back(id);
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i + 1),
               Json{{"type", "function_call_output"}, {"call_id", id}, {"output", kInterruptedCallText}});
    ++i;
  }
  if (!filled.empty()) {
    std::string names;
    for (const auto& id : filled) names += (names.empty() ? "" : ", ") + id;
    kLog.warning("Adding interrupted results for unanswered tool calls: {}", names);
  }
  return out;
}

Json responses_body(const ChatRequest& rq) {
  Json body = Json::object();
  body["model"] = rq.model;
  body["input"] = responses_input(rq.messages, rq.model);
  body["stream"] = true;
  // The server keeps no copy of the response, so reasoning has to travel with the history. The
  // include below asks for its encrypted form, ResponsesParser::finish() hands that out as
  // provider_blocks, and responses_input sends it back on the next turn.
  body["store"] = false;
  body["include"] = Json::array({"reasoning.encrypted_content"});
  body["max_output_tokens"] = rq.max_tokens;
  if (rq.tools && rq.tools->is_array()) {
    Json tools = Json::array();
    for (const auto& t : *rq.tools) {
      const Json& fn = field(t, "function");
      std::string name = text_of(fn, "name");
      if (name.empty()) continue;
      const Json& params = field(fn, "parameters");
      // Tools are flat here, with the name beside the type and not under "function". Since just
      // these fields are copied, catalogue flags such as defer_loading drop out by themselves. A
      // tool without parameters gets an empty object schema.
      tools.push_back(Json{{"type", "function"},
                           {"name", name},
                           {"description", text_of(fn, "description")},
                           {"parameters", params.is_object() ? params : Json{{"type", "object"}, {"properties", Json::object()}}},
                           {"strict", false}});
    }
    if (!tools.empty()) body["tools"] = std::move(tools);
  }
  if (rq.temperature) kLog.debug("The Responses API takes no temperature; leaving it out");
  if (rq.cache_retention == "24h" && rq.model.rfind("gpt-5.", 0) == 0) body["prompt_cache_retention"] = "24h";
  if (rq.cache_key) body["prompt_cache_key"] = *rq.cache_key;
  if (rq.effort) body["reasoning"] = Json{{"effort", *rq.effort == "off" ? std::string("none") : *rq.effort}};
  return body;
}

namespace {

// Turns Responses events into neutral chunks. Function calls live in slots keyed by output_index
// until they are complete, and reasoning items are collected by id for finish(). Both the request
// and the sink are held by reference and must outlive the parser.
class ResponsesParser {
 public:
  ResponsesParser(const ChatRequest& rq, const ChunkSink& sink) : rq_(rq), sink_(sink) {}

  // As with the chat parser, false stops the reader and the flags say why: ended_ for a regular
  // end, stopped_ for a sink that refused the usage chunk after that end. Event types not handled
  // here are ignored.
  bool on_event(const net::SseEvent& ev) {
    if (ended_) return false;
    if (core::trim(ev.data) == "[DONE]") {
      ended_ = true;
      return false;
    }
    auto j = parse_json(ev.data);
    if (!j || !j->is_object()) return true;
    const Json& d = *j;
    std::string type = text_of(d, "type");
    // The payload's own type takes precedence; the SSE event name serves when the payload has
    // none.
    if (type.empty()) type = ev.event;
    if (type == "response.output_text.delta") {
      std::string delta = text_of(d, "delta");
      if (delta.empty()) return true;
      yielded_ = true;
      return sink_(Json{{"message", {{"content", delta}}}, {"done", false}});
    }
    if (type == "response.output_item.added") {
      const Json& item = field(d, "item");
      if (text_of(item, "type") == "function_call") {
        // Opens the slot that later argument events find by output_index. The ordinal counts calls
        // alone, so it stays dense when reasoning or text items take up output indexes in between.
        Slot s;
        s.ordinal = next_ordinal_++;
        s.call_id = text_of(item, "call_id");
        s.name = text_of(item, "name");
        s.arguments = text_of(item, "arguments");
        slots_[output_index(d)] = std::move(s);
      } else {
        capture(item);
      }
      return true;
    }
    if (type == "response.function_call_arguments.delta") {
      if (auto it = slots_.find(output_index(d)); it != slots_.end()) it->second.arguments += text_of(d, "delta");
      return true;
    }
    if (type == "response.function_call_arguments.done") {
      // The done event carries the full argument text, so it replaces the joined deltas; appending
      // it would double the JSON.
      if (auto it = slots_.find(output_index(d)); it != slots_.end() && field(d, "arguments").is_string())
        it->second.arguments = d["arguments"].get<std::string>();
      return true;
    }
    if (type == "response.output_item.done") {
      const Json& item = field(d, "item");
      if (text_of(item, "type") == "function_call") return flush(output_index(d), &item);
      capture(item);
      return true;
    }
    if (type == "response.completed" || type == "response.incomplete") {
      const Json& resp = field(d, "response");
      const Json& output = field(resp, "output");
      // The final response repeats the output items, which gives capture() a last chance to see
      // encrypted content that earlier events lacked. Function calls are skipped here because they
      // are sent from their slots.
      if (output.is_array())
        for (const auto& item : output)
          if (text_of(item, "type") != "function_call") capture(item);
      // Sends calls that never got their own done event. flush() erases the slot even when it
      // sends nothing, which is what ends this loop. If the sink refuses, ended_ is still false,
      // so the caller sees a plain stop.
      while (!slots_.empty())
        if (!flush(slots_.begin()->first, nullptr)) return false;
      const Json& usage = field(resp, "usage");
      kLog.debug("Responses usage: cached {} reasoning {}",
                 core::dump_json(field(field(usage, "input_tokens_details"), "cached_tokens")),
                 core::dump_json(field(field(usage, "output_tokens_details"), "reasoning_tokens")));
      terminal_ = (type == "response.incomplete" || text_of(resp, "status") == "incomplete") ? "incomplete" : "completed";
      incomplete_reason_ = text_of(field(resp, "incomplete_details"), "reason");
      ended_ = true;
      if (usage.is_object() && usage.contains("input_tokens") && !usage["input_tokens"].is_null()) {
        const Json& cached = field(field(usage, "input_tokens_details"), "cached_tokens");
        Json u = {{"prompt_tokens", usage["input_tokens"]},
                  {"completion_tokens", usage.contains("output_tokens") ? usage["output_tokens"] : Json(0)},
                  {"cache_read_tokens", cached.is_number() ? cached : Json(0)}};
        if (!sink_(Json{{"usage", u}})) {
          // ended_ is already true at this point, so without this flag the refusal would look like
          // a regular end and finish() would go on sending to a sink that had stopped.
          stopped_ = true;
          return false;
        }
      }
      return false;
    }
    if (type == "response.failed") {
      const Json& resp = field(d, "response");
      Json err = field(resp, "error").is_object() ? resp["error"] : field(d, "error");
      std::string code = text_of(err, "code"), msg = text_of(err, "message");
      throw OpenAIError("OpenAI Responses error: " + (code.empty() ? std::string("response_failed") : code) + ": " +
                        (msg.empty() ? std::string("no detail") : msg));
    }
    if (type == "error") {
      // The error may sit under "error" or be spread over the event itself, so both shapes are
      // read. A numeric code is turned into text; a missing one shows as "?".
      const Json& err = field(d, "error").is_object() ? d["error"] : d;
      std::string code = text_of(err, "code"), msg = text_of(err, "message");
      if (code.empty() && field(err, "code").is_number()) code = core::dump_json(err["code"]);
      throw OpenAIError("OpenAI Responses stream error: " + (code.empty() ? std::string("?") : code) + ": " +
                        (msg.empty() ? std::string("no detail") : msg));
    }
    return true;
  }

  bool finish() {
    Json blocks = Json::array();
    // Walks the ids in order of first appearance, since the map itself sorts by id. Items without
    // encrypted content are left out because responses_input would not replay them.
    for (const auto& id : reasoning_order_) {
      const Json& item = reasoning_[id];
      if (!text_of(item, "encrypted_content").empty()) blocks.push_back(item);
    }
    if (!blocks.empty()) {
      Json env = {{"provider_blocks", {{"provider", "openai_responses"}, {"model", rq_.model}, {"blocks", blocks}}}};
      // The envelope has to go out before the closing chunk, after which a consumer expects
      // nothing more.
      if (!sink_(env)) return false;
    }
    Json reason = nullptr;
    // Maps the API's ending to the neutral reasons of the chat dialect: "max_output_tokens"
    // becomes "length", another incomplete reason is passed on as it is, and a completed answer
    // gives "tool_calls" if a call was sent, else "stop". Without a terminal event the reason
    // stays null.
    if (terminal_ == "incomplete") {
      if (incomplete_reason_ == "max_output_tokens")
        reason = "length";
      else
        reason = incomplete_reason_.empty() ? std::string("incomplete") : incomplete_reason_;
    } else if (terminal_ == "completed") {
      reason = calls_ ? "tool_calls" : "stop";
    } else {
      kLog.warning("The Responses stream ended without a terminal event");
    }
    if (!yielded_) kLog.warning("OpenAI answered with neither text nor a tool call");
    return sink_(Json{{"done", true}, {"done_reason", reason}});
  }

  bool ended_ = false;
  bool stopped_ = false;

 private:
  struct Slot {
    long long ordinal = 0;
    std::string call_id, name, arguments;
  };

  static long long output_index(const Json& d) {
    const Json& ix = field(d, "output_index");
    return ix.is_number_integer() ? ix.get<long long>() : 0;
  }

  // The same reasoning item can arrive when added, when done and in the final response. The latest
  // version wins, except that one with encrypted content is never replaced by one without, which
  // would make the item impossible to replay. Items without an id are ignored.
  void capture(const Json& item) {
    if (text_of(item, "type") != "reasoning") return;
    std::string id = text_of(item, "id");
    if (id.empty()) return;
    auto it = reasoning_.find(id);
    if (it == reasoning_.end()) {
      reasoning_order_.push_back(id);
      reasoning_[id] = item;
      return;
    }
    bool had = !text_of(it->second, "encrypted_content").empty();
    bool has = !text_of(item, "encrypted_content").empty();
    if (had && !has) return;
    it->second = item;
  }

  // Sends one call and removes its slot. Values from the finished item take precedence over those
  // gathered in the slot; a null item, as passed at the terminal event, means the slot is the only
  // source. A call without a name is dropped and reported as true, so the stream continues.
  bool flush(long long index, const Json* item) {
    Slot s;
    auto it = slots_.find(index);
    bool found = it != slots_.end();
    if (found) {
      s = it->second;
      slots_.erase(it);
    }
    std::string name = item ? text_of(*item, "name") : "";
    if (name.empty()) name = s.name;
    if (name.empty()) return true;
    // A done event without a preceding added event still gets the next ordinal. This comes after
    // the name check so that a dropped call uses up no number.
    if (!found) s.ordinal = next_ordinal_++;
    std::string id = item ? text_of(*item, "call_id") : "";
    if (id.empty()) id = s.call_id;
    if (id.empty()) id = "call_synth_" + name + "_" + std::to_string(s.ordinal);
    std::string args = item && field(*item, "arguments").is_string() ? (*item)["arguments"].get<std::string>() : s.arguments;
    calls_ = true;
    yielded_ = true;
    // "index" is the ordinal, not the output index: with reasoning at output 0 and calls at 1 and
    // 2, the calls are numbered 0 and 1.
    Json call = {{"function", {{"index", s.ordinal}, {"name", name}, {"arguments", args}, {"id", id}}}};
    return sink_(Json{{"message", {{"tool_calls", Json::array({call})}}}, {"done", false}});
  }

  const ChatRequest& rq_;
  const ChunkSink& sink_;
  std::map<long long, Slot> slots_;
  long long next_ordinal_ = 0;
  std::map<std::string, Json> reasoning_;
  std::vector<std::string> reasoning_order_;
  std::string terminal_;
  std::string incomplete_reason_;
  bool calls_ = false;
  bool yielded_ = false;
};

}  // namespace

bool responses(const ChatRequest& rq, const ChunkSink& sink) {
  require_key(rq);
  ResponsesParser parser(rq, sink);
  net::SseReader sse([&](const net::SseEvent& ev) { return parser.on_event(ev); });
  Streamed res = open_stream(
      rq, "/responses", responses_body(rq), "OpenAI", true, [&](std::string_view d) { return sse.feed(d); },
      [&] { return sse.finish(); });
  // Must be tested on its own: ended_ is true in this case, so the check below would let it
  // through to finish().
  if (parser.stopped_) return false;
  if (res.stopped && !parser.ended_) return false;
  return parser.finish();
}

// Replays a recorded body without a network call. The request holds nothing but the model, which
// finish() writes into the provider_blocks envelope; it is declared before the parser because the
// parser keeps a reference to it.
bool parse_responses_stream(std::string_view body, const std::string& model, const ChunkSink& sink) {
  ChatRequest rq;
  rq.model = model;
  ResponsesParser parser(rq, sink);
  net::SseReader sse([&](const net::SseEvent& ev) { return parser.on_event(ev); });
  bool ran = sse.feed(body) && sse.finish();
  if (parser.stopped_ || (!ran && !parser.ended_)) return false;
  return parser.finish();
}

// Keeps provider_blocks in the result, unlike chat_completions_full, because the caller has to
// store them for the next turn's reasoning replay.
Json responses_full(const ChatRequest& request) {
  ChunkFolder folder;
  responses(request, [&](const Json& chunk) {
    folder.add(chunk);
    return true;
  });
  return folder.result();
}

// ---------------------------------------------------------------- OpenAI listing

Json list_models(const std::string& api_key, const std::string& base_url) {
  if (core::is_blank(api_key)) throw OpenAIError("API key required to list models.");
  const auto& c = config();
  std::string base = base_of(base_url);
  std::string label = provider_label(base_url);
  net::HttpRequest req;
  req.url = base + "/models";
  req.headers = {{"Authorization", "Bearer " + api_key}};
  req.carries_credentials = true;
  req.fresh_connection = true;
  // One short limit serves connecting, reading and the whole exchange, so a server that trickles
  // bytes cannot hold up the listing beyond it.
  req.connect_timeout = c.listing_timeout;
  req.read_timeout = c.listing_timeout;
  req.total_timeout = c.listing_timeout;
  net::HttpResponse res;
  try {
    res = http().send(req);
  } catch (const net::HttpError& e) {
    if (is_no_connection(e)) throw OpenAIError("Could not connect to " + label + " at " + base + " for /models.");
    if (is_timeout(e)) throw OpenAIError("Timed out listing OpenAI models (" + transport_kind(e) + ").");
    throw OpenAIError("HTTP error listing OpenAI models: " + transport_kind(e));
  }
  if (res.status != 200) throw OpenAIError(scrub(status_message(label, res.status, res.body), api_key));
  auto j = parse_json(res.body);
  static const char* const patterns[] = {"embedding", "audio", "realtime", "tts",        "whisper",   "dall-e",  "davinci",
                                         "babbage",   "curie", "ada",      "search",     "similarity", "instruct", "moderation"};
  std::vector<std::string> ids;
  // A 200 answer that is not JSON or has no data array gives an empty list rather than an error.
  if (j && j->is_object() && field(*j, "data").is_array())
    for (const auto& m : (*j)["data"]) {
      std::string id = text_of(m, "id");
      // Two filters: the id must start with "gpt-", and its lower-case form must contain none of
      // the patterns. "gpt-4o" stays, while "gpt-4o-audio-preview" falls to "audio".
      if (id.rfind("gpt-", 0) != 0) continue;
      std::string low = core::lower_ascii(id);
      bool skip = false;
      for (auto p : patterns)
        if (low.find(p) != std::string::npos) skip = true;
      if (!skip) ids.push_back(id);
    }
  // Descending text order, which puts "gpt-5" ahead of "gpt-4o".
  std::sort(ids.begin(), ids.end(), std::greater<>());
  Json out = Json::array();
  for (const auto& id : ids) out.push_back(Json{{"id", id}});
  return out;
}

}  // namespace llm::openai

namespace llm::openrouter {

namespace {

// Guards context_lengths, which listing, lookups and forget_memos may touch from different
// threads.
std::mutex mu;
// Model id to context length in tokens. Filled only by a successful list_models, so lookups find
// nothing before the first listing.
std::map<std::string, long long> context_lengths;

// Shared GET for the key check and the listing. It turns transport failures into OpenRouterError,
// with base and verb used just for the wording, and leaves the HTTP status to the caller.
net::HttpResponse get(const std::string& url, const std::string& key, bool content_type, const std::string& base,
                      const std::string& verb) {
  const auto& c = config();
  net::HttpRequest req;
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + key}};
  if (content_type) req.headers.emplace_back("Content-Type", "application/json");
  req.carries_credentials = true;
  req.fresh_connection = true;
  req.connect_timeout = c.listing_timeout;
  req.read_timeout = c.listing_timeout;
  req.total_timeout = c.listing_timeout;
  try {
    return http().send(req);
  } catch (const net::HttpError& e) {
    if (is_no_connection(e)) throw OpenRouterError(scrub("Could not connect to " + base + ": " + e.what(), key));
    if (is_timeout(e)) throw OpenRouterError("Timed out contacting " + base);
    throw OpenRouterError("HTTP error " + verb + ": " + transport_kind(e));
  }
}

// Called after parse_json has failed without saying why, so it parses again to obtain the parser's
// message. The depth check comes first so that text nested too deeply is reported as such and
// never reaches the plain parser.
std::string parse_error_text(const std::string& body) {
  if (core::json_too_deep_at(body)) return "JSON nested more than " + std::to_string(core::kMaxJsonDepth) + " levels deep";
  try {
    Json parsed = Json::parse(body);
    (void)parsed;
  } catch (const std::exception& e) {
    return e.what();
  }
  return "unexpected payload";
}

}  // namespace

Json verify_key(const std::string& api_key, const std::string& base_url) {
  if (core::is_blank(api_key)) throw OpenRouterError("API key required.");
  std::string base(core::trim(base_url));
  while (!base.empty() && base.back() == '/') base.pop_back();
  net::HttpResponse res = get(base + "/auth/key", api_key, false, base, "verifying key");
  if (res.status == 401) throw OpenRouterError("Invalid OpenRouter API key (HTTP 401).");
  if (res.status != 200) throw OpenRouterError("OpenRouter key check returned HTTP " + std::to_string(res.status) + ".");
  auto j = parse_json(res.body);
  if (!j) throw OpenRouterError("Could not parse OpenRouter key check response: " + parse_error_text(res.body));
  // Returns the key's data object. A 200 answer without one still counts as a valid key and gives
  // an empty object, so callers must not rely on particular fields.
  if (j->is_object() && (*j).contains("data") && (*j)["data"].is_object()) return (*j)["data"];
  return Json::object();
}

Json list_models(const std::string& api_key, const std::string& base_url) {
  // Checks the key first and ignores the returned data; a refused key throws here, before the
  // models are requested.
  verify_key(api_key, base_url);
  std::string base(core::trim(base_url));
  while (!base.empty() && base.back() == '/') base.pop_back();
  net::HttpResponse res = get(base + "/models", api_key, true, base, "fetching models");
  if (res.status == 401) throw OpenRouterError("Invalid OpenRouter API key (HTTP 401).");
  if (res.status != 200) throw OpenRouterError("OpenRouter models API returned HTTP " + std::to_string(res.status) + ".");
  auto j = parse_json(res.body);
  if (!j) throw OpenRouterError("Could not parse OpenRouter models response: " + parse_error_text(res.body));
  static const char* const patterns[] = {":image", ":embedding", ":moderation", "embedding",
                                         "dall-e", "tts",        "whisper",     "realtime"};
  std::vector<std::string> ids;
  if (j->is_object() && (*j).contains("data") && (*j)["data"].is_array()) {
    // Taken after the network call, so a slow server does not block context_length_for; it covers
    // just the loop that writes the table.
    std::lock_guard lock(mu);
    for (const auto& m : (*j)["data"]) {
      std::string id = text_of(m, "id");
      if (id.empty()) continue;
      std::string low = core::lower_ascii(id);
      bool skip = false;
      for (auto p : patterns)
        if (low.find(p) != std::string::npos) skip = true;
      if (skip) continue;
      ids.push_back(id);
      if (m.contains("context_length")) {
        const Json& n = m["context_length"];
        // Missing, non-numeric, zero and negative lengths are not stored, so a lookup yields
        // either a positive value or nothing. Entries from earlier listings stay unless
        // overwritten here. The key is trimmed, as it is in the lookup.
        if (n.is_number() && !n.is_boolean() && n.get<double>() > 0)
          context_lengths[std::string(core::trim(id))] = static_cast<long long>(n.get<double>());
      }
    }
  }
  std::sort(ids.begin(), ids.end());
  Json out = Json::array();
  for (const auto& id : ids) out.push_back(Json{{"id", id}});
  return out;
}

// Ignores white space around the name but is case-sensitive. nullopt means that no listing so far
// gave a usable length for this model, not that the model does not exist.
std::optional<long long> context_length_for(const std::string& model) {
  std::lock_guard lock(mu);
  auto it = context_lengths.find(std::string(core::trim(model)));
  if (it == context_lengths.end()) return std::nullopt;
  return it->second;
}

void forget_memos() {
  std::lock_guard lock(mu);
  context_lengths.clear();
}

}  // namespace llm::openrouter
